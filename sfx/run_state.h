// The process-wide run state of the self-extractor and the member record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"

// Limits of the archive's member record.
constexpr int MAX_MEMBER_NAME = 256;   // characters in a member name
constexpr int MAX_MEMBER_PATH = 4096;  // characters in a member path

// Work buffers of extract mode.
constexpr uint32_t BUFFER_SIZE = 1457664;                   // bytes per buffer
constexpr uint32_t CODE_CAPACITY = (BUFFER_SIZE / 4) * 2;   // 728,832 codes
constexpr uint32_t READ_BLOCK_SIZE = (BUFFER_SIZE / 4) * 3; // 1,093,248 bytes
constexpr int DICTIONARY_SIZE = 4096;
// How much of a member's data one read and one write move through those
// buffers.  Not behaviour: chosen by measurement, for speed and for how much
// of the buffers is ever touched (untouched pages never become resident).
// A read holds whole groups of two codes (three bytes).
constexpr uint32_t DATA_READ_SIZE = 96 * 1024;
constexpr uint32_t DATA_WRITE_SIZE = 256 * 1024;
static_assert(DATA_READ_SIZE % 3 == 0 && DATA_READ_SIZE <= READ_BLOCK_SIZE);
static_assert(DATA_WRITE_SIZE <= BUFFER_SIZE);

// The record reader's buffer (sfx/archive.cpp): the bytes of `file` that
// follow where the reader stands, so that a walk past members costs a few
// reads per buffer rather than some per record.
constexpr uint32_t RECORD_BUFFER_SIZE = 32 * 1024;
struct RecordBuffer {
  HostFile file = HOST_NO_FILE;
  uint32_t at = 0;              // the next byte the reader takes
  uint32_t end = 0;             // bytes held
  uint64_t skip = 0;            // bytes to pass over after those held
  uint64_t file_position = 0;   // where the file stands, past the bytes held
  bool position_known = false;  // file_position is asked for once, when wanted
  uint8_t bytes[RECORD_BUFFER_SIZE];
};

// The member record most recently read.
struct MemberHeader {
  int16_t name_length = 0;
  int16_t path_length = 0;
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t original_size = 0;
  uint32_t stored_size = 0;
  uint32_t attributes = 0;
  uint16_t crc = 0;
  std::string name;
  std::string path;
};

// One selection entry: where matching members go and what they must match.
struct FileSpec {
  std::string directory_prefix;
  std::string name_pattern;
};

// Decoder tables: 4096 entries of two 16-bit values each.
struct CodeEntry {
  int16_t prefix;
  int16_t suffix;
};
struct LeafEntry {
  int16_t prev;
  int16_t next;
};
// Where an entry's string was last written in the output buffer, beside the
// prefix links of the code table.  A byte code's string is its own value;
// its offset 0 always lies in the buffer.
struct StringPlace {
  int32_t offset;   // into the output buffer; -1 once written out
  uint16_t length;  // 1 to the longest string (3,840)
  uint8_t first;
  uint8_t last;     // known from the step after the one that made the entry
};
// Room of the decoder's queue of leaf entries.
constexpr uint32_t LEAF_QUEUE_SIZE = 8192;

// Which program the driver runs as.
enum class SfxProgram {
  fixpack,  // every extraction is a fix-pack installation
  plain,    // the same stub without the service installation
  unvek,    // the plain extractor: the archive is the first name, not argument 0
};

// A finished member whose file waits in the host's pending list (same
// order) to be moved into place.
struct PendingMember {
  std::string path;
  std::string key;     // full path in upper case: which target it takes
  std::string temp_key;  // the same for its temporary file
  bool existed = false;
  bool replace = false;
  bool counted = false;  // the walk counted it as extracted already
};

struct RunState {
  SfxProgram program = SfxProgram::fixpack;

  std::string own_path;
  std::string base_name;
  std::string dest_drive;  // "C:"
  std::string dest_dir;    // "\" or "\WORK\"
  HostFile payload_file = HOST_NO_FILE;
  uint32_t payload_offset = 0;

  char mode = 'X';
  bool create_dirs = false;
  bool restore_paths = false;
  bool update_only = false;
  bool replace_existing = false;
  bool quiet = false;
  std::string list_file_name;

  // Option scanner.
  int option_index = 1;
  const char* option_position = nullptr;  // nullptr: no cluster open
  const char* option_argument = nullptr;

  std::vector<FileSpec> spec_list;  // spec_count is spec_list.size()
  bool list_all = false;

  // Extract mode only; allocated once by the driver.
  std::unique_ptr<uint8_t[]> input_buffer;
  std::unique_ptr<uint8_t[]> output_buffer;
  std::unique_ptr<LeafEntry[]> leaf_list;
  std::unique_ptr<CodeEntry[]> code_table;
  // The decoder's working tables (see extract/lzw_expand.cpp), filled by it
  // before each member.
  StringPlace string_places[DICTIONARY_SIZE];
  uint16_t leaf_queue[LEAF_QUEUE_SIZE];

  int extracted_count = 0;
  // Chosen members of this walk that failed (not counting those skipped
  // because they exist or are not newer).
  int failed_count = 0;
  // Listing totals, wide enough that many 32-bit sizes cannot wrap them.
  uint64_t total_original = 0;
  uint64_t total_stored = 0;

  MemberHeader member;
  RecordBuffer record_buffer;
  uint8_t current_method = 0;
  bool end_record_seen = false;

  std::string output_path;
  uint16_t running_crc = 0;
  bool short_write_flag = false;

  // Clean-up list entry of the temporary file a member is being written to;
  // HOST_NO_CLEANUP when none.
  int partial_output = HOST_NO_CLEANUP;
  // Where the search for a free temporary name starts: the one after the
  // last taken, so that waiting members' names are not tried again.
  int next_temp_number = 0;
  // While a walk runs, finished members wait here to be moved into place
  // together; otherwise each is moved when it is finished.
  bool batching = false;
  std::vector<PendingMember> pending;
  uint64_t pending_bytes = 0;
  // Keys of the directories that a temporary file was made in: each is
  // cleared of other runs' leftovers once.
  std::vector<std::string> swept_directories;
};

extern RunState run;

// How allocate_work_areas went.
enum class WorkAreas { ready, no_buffers, no_tables };
// Allocates the two work buffers and the two decoder tables of extract mode,
// once: areas already there are kept.
[[nodiscard]] WorkAreas allocate_work_areas();
