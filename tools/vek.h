// The archiver's parts: the record of a run and the routines they share.
//   vek_run.cpp      the run from start to end, and its messages
//   vek_options.cpp  the command line and the environment
//   vek_inputs.cpp   the names given, the walk over directories, the members
//   vek_output.cpp   the archive written: records, data, the temporary file
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host.h"
#include "pack/pack.h"
#include "tools/progress.h"

constexpr int VEK_DONE = 0;
constexpr int VEK_INPUT_MISSING = 1;  // the archive was written without some input
constexpr int VEK_USAGE = 2;
constexpr int VEK_CANNOT_WRITE = 3;

constexpr uint64_t MAX_MEMBER_SIZE = 0xFFFFFFFFu;  // the record's 32-bit size fields
constexpr size_t MAX_LIST_LINE = 8192;             // characters in one line of a list file
constexpr uint32_t BLOCK_SIZE = 1u << 20;          // bytes read and compressed at a time

// A name to archive: the Vemo form, and the form the user gave (UTF-8),
// which every message about it shows.
struct VekName {
  std::string vemo;
  std::string given;
};

struct VekOptions {
  bool recurse = false;
  bool store_paths = false;
  bool paths_from_root = false;
  bool store_only = false;
  bool quiet = false;
  bool no_banner = false;
  // SOURCE_DATE_EPOCH as a member's date and time: no member is dated later.
  bool clamp_dates = false;
  uint16_t latest_date = 0;
  uint16_t latest_time = 0;
  std::string list_file;
  std::string archive;
  std::vector<VekName> names;
};

// Every file the run has reached, for passing over a file reached twice and
// for finding an input that would make a member taken already.  Found by
// the hash of its member name folded to upper case (the extractor's drives
// do not tell case apart); kept compact, since a walk may reach hundreds of
// thousands of files: per file a flag, its directory's number, its name
// and the input as shown, packed in one text.
struct FileTable {
  std::vector<std::string> directories;  // as spelled on disk, "D:\WORK\"
  std::unordered_map<std::string, uint32_t> directory_numbers;
  std::string records;           // per file: taken ('1' or '0'), 4 bytes of directory number, name NUL, shown NUL
  std::vector<uint32_t> slots;   // offset of a record plus one; 0 is empty
  std::vector<uint32_t> hashes;  // the folded member name's hash of each slot's file
  size_t count = 0;
};

struct VekRun {
  VekOptions options;
  std::vector<std::string> given_arguments;  // the command line as the host gave it (UTF-8)
  std::string current_dir;  // full form: "D:\WORK", "D:\" at the root
  std::string archive_full;
  bool archive_existed = false;  // a file stood at archive_full when the run began
  std::string temp_full;
  HostFile output = HOST_NO_FILE;
  int temp_cleanup = HOST_NO_CLEANUP;  // the temporary archive on the clean-up list
  HostFileId output_id;
  HostFileId old_archive_id;                // of the file the archive replaces, when there is one
  uint64_t output_size = 0;                 // bytes of the archive written so far
  FileTable files;
  std::vector<HostFileId> open_directories;  // the walk's directories, outermost first
  std::vector<uint8_t> block;                // one block of input
  std::vector<uint8_t> codes;                // the codes made from it
  Progress progress;
  int archived = 0;
  bool input_missing = false;
};

extern VekRun vek;

// vek_run.cpp
// The whole run; ends the process with the exit code.
[[noreturn]] void vek_run(int argc, char** argv);
void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
// An input left out: named as shown, with the reason; the exit code becomes 1.
void input_not_archived(const std::string& shown, const std::string& reason);

// vek_options.cpp
// 0 to go on, VEK_USAGE after a usage error, -1 after the help text.
int scan_command_line(int argc, char** argv);
// Reads SOURCE_DATE_EPOCH; false (after a message) when it is no date.
bool read_date_limit();

// vek_inputs.cpp
// "D:\A\" for "D:\A\b.txt": everything up to and including the last '\'.
std::string directory_part(const std::string& full);
void add_input(const VekName& name);
void add_list_file(const std::string& list_file);

// vek_output.cpp
void open_output();
// Writes the end record and puts the archive in place of the old one.
void finish_output();
// Leaves the old archive as it is and removes the temporary file.
void abandon_output();
// Writes the member record of an open file, or names the input as not
// archived when its data cannot be read whole.
void write_member(HostFile file, PackMember& member, uint64_t size, const std::string& shown);
