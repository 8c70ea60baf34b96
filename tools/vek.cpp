// vek: the archiver.  Writes an archive in the payload format (magic, member
// records, end record) from the files named on the command line and in an '@'
// list file; the fix-pack installer runs it to back up the files it replaces.
//
//   vek [options] ARCHIVE [FILE...]
//
// Files are Vemo paths or names relative to the current directory; '*' and
// '?' in the last component select the matching files, hidden and system
// files included.  Stored paths:
//   (no -p)  none: each member is its file name alone;
//   -p       the file's directory relative to the current directory, or,
//            for a file outside it, relative to its drive's root;
//   -P       the file's directory relative to its drive's root (implies -p):
//            D:\PROD\bin\b.dll is stored as path "PROD\bin\", name "b.dll".
// Directories hold no records of their own, so empty ones are not archived
// (and reported).  A symbolic link to a file is archived as the file; a link
// to a directory is followed only when named on the command line, never
// inside a walk.  Every input not archived is named on the error output,
// as given, with the reason, and makes the exit code 1.
// Files pass in blocks: memory stays the same whatever their size.
// ARCHIVE is always written anew, to a temporary file beside it that replaces
// it only when complete.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "host/host.h"
#include "pack/pack.h"
#include "sfx/archive.h"
#include "sfx/run_state.h"
#include "tools/progress.h"
#include "tools/version.h"

constexpr int VEK_DONE = 0;
constexpr int VEK_INPUT_MISSING = 1;  // the archive was written without some input
constexpr int VEK_USAGE = 2;
constexpr int VEK_CANNOT_WRITE = 3;

constexpr uint64_t MAX_MEMBER_SIZE = 0xFFFFFFFFu;  // the record's 32-bit size fields
constexpr size_t MAX_LIST_LINE = 8192;             // characters in one line of a list file
constexpr uint32_t BLOCK_SIZE = 1u << 20;          // bytes read and compressed at a time
constexpr uint32_t WRITE_CHUNK = 65536;
constexpr int TEMP_NAME_TRIES = 1000;
// Hidden and system files are archived too: a backup must be complete.

const char* const USAGE_LINE = "Usage: vek [-r] [-p | -P] [-0] [-q] [-Q] [-@ LIST] ARCHIVE [FILE...]\n";

// A name to archive: the Vemo form, and the form the user gave (UTF-8),
// which every message about it shows.
struct VekName {
  std::string vemo;
  std::string given;
};

struct MemberSource {
  std::string member;  // path and name as stored
  std::string shown;   // the input it came from, as the user named it
};

struct VekOptions {
  bool recurse = false;
  bool store_paths = false;
  bool paths_from_root = false;
  bool store_only = false;
  bool quiet = false;
  bool no_banner = false;
  std::string list_file;
  std::string archive;
  std::vector<VekName> names;
};

struct VekRun {
  VekOptions options;
  std::vector<std::string> given_arguments;  // the command line as the host gave it (UTF-8)
  std::string current_dir;  // full form: "D:\WORK", "D:\" at the root
  std::string archive_full;
  std::string temp_full;
  HostFile output = HOST_NO_FILE;
  int temp_cleanup = HOST_NO_CLEANUP;  // the temporary archive on the clean-up list
  HostFileId output_id;
  uint64_t output_size = 0;                        // bytes of the archive written so far
  std::unordered_set<std::string> archived_files;  // full paths as spelled on disk
  // Member (path and name) upper-cased -> the member and its input.
  std::unordered_map<std::string, MemberSource> member_sources;
  std::vector<HostFileId> open_directories;  // the walk's directories, outermost first
  std::vector<uint8_t> block;                // one block of input
  std::vector<uint8_t> codes;                // the codes made from it
  Progress progress;
  int archived = 0;
  bool input_missing = false;
};

static VekRun vek;

static void error_line(const char* format, ...) __attribute__((format(printf, 1, 2)));
static void error_line(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  int length = vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) return;
  std::string text;
  if (static_cast<size_t>(length) < sizeof small) {
    text.assign(small, static_cast<size_t>(length));
  } else {
    text.resize(static_cast<size_t>(length) + 1);
    va_start(args, format);
    vsnprintf(text.data(), text.size(), format, args);
    va_end(args);
    text.resize(static_cast<size_t>(length));
  }
  progress_clear(vek.progress);
  host_error_write("vek: " + text);
}

// Names reach the terminal as given, but a control character in one is
// shown as '?' so that it cannot act on the terminal.
static void input_not_archived(const std::string& shown, const std::string& reason) {
  progress_clear(vek.progress);
  std::string line = "vek: ";
  for (char c : shown) line += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
  host_error_write_utf8(line + ": " + reason + "\n");
  vek.input_missing = true;
}

static void print_help() {
  host_console_write(USAGE_LINE);
  host_console_write(
      "Writes ARCHIVE anew from the files named and those listed in LIST.\n"
      "  -@ LIST  also archive the files listed in LIST, one path a line (also -@LIST)\n"
      "  -r       archive the contents of named directories and their subdirectories\n"
      "  -p       store directory paths relative to the current directory\n"
      "           (relative to the drive root for files outside it)\n"
      "  -P       store directory paths relative to the drive root\n"
      "  -0       store only, do not compress\n"
      "  -q       quiet: no progress lines\n"
      "  -Q       no banner\n"
      "  -h, --help  show this text\n"
      "  --version   show the version\n"
      "Files are Vemo paths (D:\\WORK\\a.txt) or names relative to the current directory;\n"
      "'*' and '?' in the last component select matching files.  A link to a file is\n"
      "archived as the file; a link to a directory is followed only when named.\n"
      "Every input not archived is named on the error output with the reason.\n"
      "Exit codes: 0 done, 1 some input not archived, 2 usage, 3 archive not written.\n");
}

static int usage_error(const char* format, const std::string& detail) {
  error_line(format, detail.c_str());
  host_error_write(USAGE_LINE);
  return VEK_USAGE;
}

// 0 to go on, VEK_USAGE after a usage error, -1 after the help text.
static int scan_command_line(int argc, char** argv) {
  VekOptions& options = vek.options;
  int index = 1;
  while (index < argc) {
    const std::string arg = argv[index];
    if (arg == "--help") {
      print_help();
      return -1;
    }
    if (arg == "--version") {
      host_printf("vek %s\n", VEMO_VERSION);
      return -1;
    }
    if (arg == "--") {
      ++index;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg[1] == '-') return usage_error("invalid option %s\n", arg);
    ++index;
    for (size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      switch (letter) {
        case 'r': options.recurse = true; break;
        case 'p': options.store_paths = true; break;
        case 'P': options.store_paths = options.paths_from_root = true; break;
        case '0': options.store_only = true; break;
        case 'q': options.quiet = true; break;
        case 'Q': options.no_banner = true; break;
        case 'h':
        case '?':
          print_help();
          return -1;
        case '@':
          if (at + 1 < arg.size()) {
            options.list_file = arg.substr(at + 1);
          } else if (index < argc) {
            options.list_file = argv[index++];
          } else {
            return usage_error("option -@ needs a list file%s\n", "");
          }
          at = arg.size();
          break;
        default:
          return usage_error("invalid option -%s\n", std::string(1, letter));
      }
    }
  }
  if (index >= argc) return usage_error("no archive named%s\n", "");
  options.archive = argv[index++];
  for (; index < argc; ++index) options.names.push_back({argv[index], vek.given_arguments.at(index)});
  if (options.names.empty() && options.list_file.empty()) {
    return usage_error("no files to archive%s\n", "");
  }
  return 0;
}

static bool has_wildcard(const std::string& name) {
  return name.find_first_of("*?") != std::string::npos;
}

// "D:\A\" for "D:\A\b.txt": everything up to and including the last '\'.
static std::string directory_part(const std::string& full) {
  const size_t last = full.rfind('\\');
  return last == std::string::npos ? std::string() : full.substr(0, last + 1);
}

static std::string join_path(const std::string& directory, const std::string& name) {
  if (!directory.empty() && directory.back() == '\\') return directory + name;
  return directory + "\\" + name;
}

// The name of an entry inside a directory shown as the user named it.
static std::string join_shown(const std::string& directory, const std::string& disk_name) {
  if (directory.empty()) return disk_name;
  const char last = directory.back();
  if (last == '/' || last == '\\' || last == ':') return directory + disk_name;
  return directory + (directory.find('\\') != std::string::npos ? "\\" : "/") + disk_name;
}

// "data/" for "data/*.txt": what the user wrote before the last component.
static std::string shown_directory_part(const std::string& given) {
  const size_t last = given.find_last_of("/\\:");
  return last == std::string::npos ? std::string() : given.substr(0, last + 1);
}

// The member path of a file whose full directory is dir ("D:\PROD\bin\").
static std::string member_path_of(const std::string& dir) {
  if (!vek.options.store_paths || dir.size() < 3) return "";
  if (!vek.options.paths_from_root) {
    std::string prefix = vek.current_dir;
    if (prefix.back() != '\\') prefix += '\\';
    if (dir.size() >= prefix.size() && ascii_upper_text(dir.substr(0, prefix.size())) == ascii_upper_text(prefix)) {
      return dir.substr(prefix.size());
    }
  }
  return dir.substr(3);  // after "D:\"
}

[[noreturn]] static void fail_output(const char* what, int rc) {
  if (rc == HOST_DISK_FULL) {
    error_line("cannot write %s: disk full; no archive written\n", vek.archive_full.c_str());
  } else {
    error_line("cannot %s %s (Vemo rc=%d); no archive written\n", what, vek.archive_full.c_str(), rc);
  }
  // The half-written archive goes; removals ignore failure.
  if (vek.output != HOST_NO_FILE) (void)host_close(vek.output);
  if (!vek.temp_full.empty()) (void)host_delete(vek.temp_full);
  host_exit(VEK_CANNOT_WRITE);
}

static void write_output(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  while (at < size) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - at, WRITE_CHUNK));
    uint32_t done = 0;
    const int rc = host_write(vek.output, bytes + at, length, &done);
    if (rc != HOST_OK) fail_output("write", rc);
    if (done < length) fail_output("write", HOST_DISK_FULL);
    at += length;
  }
  vek.output_size += size;
}

static void write_output(const std::vector<uint8_t>& bytes) { write_output(bytes.data(), bytes.size()); }

// Moves the end of the archive back to size: a member taken back is
// overwritten by what follows, and the file is cut at the end.
static void rewind_output(uint64_t size) {
  const int rc = host_set_position(vek.output, static_cast<int64_t>(size), HOST_SEEK_BEGIN, nullptr);
  if (rc != HOST_OK) fail_output("write", rc);
  vek.output_size = size;
}

// Runs inside a signal handler: async-signal-safe calls only.
static void remove_temp_on_signal(int) {
  host_cleanup_remove_all();
  host_raw_write("vek: interrupted; no archive written\n");
  std::_Exit(VEK_CANNOT_WRITE);
}

static void open_output() {
  int rc = host_full_path(vek.options.archive, vek.archive_full);
  if (rc != HOST_OK) {
    error_line("cannot write %s (Vemo rc=%d); no archive written\n", vek.options.archive.c_str(), rc);
    host_exit(VEK_CANNOT_WRITE);
  }
  const std::string directory = directory_part(vek.archive_full);
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    char name[16];
    snprintf(name, sizeof name, "VEK%05d.TMP", attempt);
    const std::string candidate = directory + name;
    uint32_t action = 0;
    rc = host_open(candidate, HOST_FAIL_IF_EXISTS | HOST_CREATE_IF_NEW,
                   HOST_ACCESS_WRITE | HOST_DENY_WRITE, 0, &vek.output, &action);
    if (rc == HOST_FILE_EXISTS) continue;
    if (rc != HOST_OK) {
      vek.output = HOST_NO_FILE;
      fail_output("create a temporary file beside", rc);
    }
    vek.temp_full = candidate;
    break;
  }
  if (vek.temp_full.empty()) fail_output("create a temporary file beside", HOST_FILE_EXISTS);
  rc = host_file_id(vek.output, vek.output_id);
  if (rc != HOST_OK) fail_output("write", rc);
  vek.temp_cleanup = host_cleanup_register(vek.temp_full);
  if (vek.temp_cleanup != HOST_NO_CLEANUP) {
    // This handler stays to the end: the one before it is not needed again.
    for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) {
      (void)host_signal_install(signal, remove_temp_on_signal);
    }
  }
  std::vector<uint8_t> magic;
  pack_magic(magic);
  write_output(magic);
}

static void finish_output() {
  std::vector<uint8_t> end;
  pack_end(end);
  write_output(end);
  // Bytes of a member taken back may still lie behind the end record.
  int rc = host_set_file_size(vek.output, vek.output_size);
  if (rc == HOST_OK) rc = host_flush_file(vek.output);
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_close(vek.output);
  vek.output = HOST_NO_FILE;
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_move(vek.temp_full, vek.archive_full);
  if (rc != HOST_OK) fail_output("replace", rc);
  vek.temp_full.clear();
  host_cleanup_unregister(vek.temp_cleanup);
  vek.temp_cleanup = HOST_NO_CLEANUP;
  for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) host_signal_default(signal);
}

// Reads up to length bytes; false on a read error.
static bool read_block(HostFile file, uint32_t length, uint32_t& done) {
  done = 0;
  while (done < length) {
    uint32_t got = 0;
    if (host_read(file, vek.block.data() + done, length - done, &got) != HOST_OK) return false;
    if (got == 0) break;
    done += got;
  }
  return true;
}

enum class MemberData { written, changed, unreadable };

// The member's data compressed, in blocks, behind its header; gives up as
// soon as the codes reach the original size (the member is then stored).
static MemberData write_compressed(HostFile file, uint64_t size, const std::string& shown, uint16_t& crc,
                                   uint64_t& stored, bool& smaller) {
  LzwCompression compression;
  lzw_compress_start(compression);
  uint64_t read = 0;
  smaller = true;
  MemberData result = MemberData::written;
  while (read < size) {
    uint32_t done = 0;
    if (!read_block(file, static_cast<uint32_t>(std::min<uint64_t>(size - read, BLOCK_SIZE)), done)) {
      result = MemberData::unreadable;
      break;
    }
    if (done == 0) {
      result = MemberData::changed;
      break;
    }
    read += done;
    progress_advance(vek.progress, done, shown);
    crc = crc16_update(crc, vek.block.data(), done);
    vek.codes.clear();
    lzw_compress_block(compression, vek.block.data(), done, vek.codes);
    if (stored + vek.codes.size() >= size) {
      smaller = false;
      break;
    }
    write_output(vek.codes);
    stored += vek.codes.size();
  }
  vek.codes.clear();
  lzw_compress_finish(compression, vek.codes);
  if (result != MemberData::written || !smaller) return result;
  if (stored + vek.codes.size() >= size) {
    smaller = false;
    return result;
  }
  write_output(vek.codes);
  stored += vek.codes.size();
  return result;
}

static MemberData write_stored(HostFile file, uint64_t size, const std::string& shown, uint16_t& crc) {
  uint64_t read = 0;
  while (read < size) {
    uint32_t done = 0;
    if (!read_block(file, static_cast<uint32_t>(std::min<uint64_t>(size - read, BLOCK_SIZE)), done)) {
      return MemberData::unreadable;
    }
    if (done == 0) return MemberData::changed;
    read += done;
    progress_advance(vek.progress, done, shown);
    crc = crc16_update(crc, vek.block.data(), done);
    write_output(vek.block.data(), done);
  }
  return MemberData::written;
}

// Writes the member record of an open file; the header is written first and
// completed once the data are through.
static void write_member(HostFile file, PackMember& member, uint64_t size, const std::string& shown) {
  const uint64_t record_start = vek.output_size;
  std::vector<uint8_t> header;
  pack_member_header(header, METHOD_STORED, member, 0, 0, 0);
  const uint64_t data_start = record_start + header.size();
  write_output(header);

  uint8_t method = METHOD_STORED;
  uint16_t crc = 0;
  uint64_t stored = 0;
  MemberData result = MemberData::written;
  bool smaller = false;
  if (!vek.options.store_only && size > 0) {
    result = write_compressed(file, size, shown, crc, stored, smaller);
    if (result == MemberData::written && smaller) method = METHOD_COMPRESSED;
  }
  if (result == MemberData::written && method == METHOD_STORED) {
    crc = 0;
    rewind_output(data_start);
    int rc = host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);
    result = rc == HOST_OK ? write_stored(file, size, shown, crc) : MemberData::unreadable;
    stored = size;
  }
  if (result != MemberData::written) {
    rewind_output(record_start);
    input_not_archived(shown, result == MemberData::changed ? "changed size while being read; not archived"
                                                            : "cannot be read; not archived");
    return;
  }
  const uint64_t record_end = vek.output_size;
  header.clear();
  pack_member_header(header, method, member, static_cast<uint32_t>(size), static_cast<uint32_t>(stored), crc);
  rewind_output(record_start);
  write_output(header);
  rewind_output(record_end);

  ++vek.archived;
  if (!vek.options.quiet) {
    progress_clear(vek.progress);
    const std::string member_name = member.path + member.name;
    if (method == METHOD_COMPRESSED) {
      host_printf("  adding: %s (compressed to %u%%)\n", member_name.c_str(),
                  static_cast<unsigned>(stored * 100 / size));
    } else {
      host_printf("  adding: %s (stored)\n", member_name.c_str());
    }
  }
}

// The member a file becomes must be one the extractor writes, and one no
// other input of this run has taken, in any A-Z case (the drives the
// extractor writes to do not tell case apart).
static bool member_acceptable(const PackMember& member, const std::string& shown) {
  if (member.name.size() > MAX_MEMBER_NAME || member.path.size() > MAX_MEMBER_PATH) {
    input_not_archived(shown, "name or path too long for an archive member; not archived");
    return false;
  }
  if (member_is_unsafe(member.name, member.path)) {
    input_not_archived(shown,
                       "the extractor refuses a name holding '\\', '/' or ':' or named . or ..; not archived");
    return false;
  }
  const std::string member_name = member.path + member.name;
  const auto [place, added] = vek.member_sources.emplace(ascii_upper_text(member_name), MemberSource{member_name, shown});
  if (!added) {
    const bool case_only = place->second.member != member_name;
    input_not_archived(shown, "same archive member as " + place->second.shown +
                                  (case_only ? " but for letter case (the extractor's drives make them one file)"
                                             : "") +
                                  "; not archived");
    return false;
  }
  return true;
}

static void add_file(const std::string& full, const HostEntry& entry, const std::string& shown) {
  if (ascii_upper_text(full) == ascii_upper_text(vek.archive_full) || entry.id == vek.output_id) return;
  if (!vek.archived_files.insert(full).second) return;  // named twice
  if (!entry.name_fits) {
    input_not_archived(shown, "name not representable in code page 850; not archived");
    return;
  }
  PackMember member;
  member.name = entry.name;
  member.path = member_path_of(directory_part(full));
  if (!member_acceptable(member, shown)) return;

  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  int rc = host_open(full, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                     &file, &action);
  HostFileInfo info;
  HostFileId id;
  uint64_t size = 0;
  if (rc == HOST_OK) rc = host_query_file_info(file, info);
  if (rc == HOST_OK) rc = host_file_id(file, id);
  if (rc == HOST_OK) rc = host_set_position(file, 0, HOST_SEEK_END, &size);
  if (rc == HOST_OK) rc = host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);
  if (rc != HOST_OK) {
    if (file != HOST_NO_FILE) (void)host_close(file);  // only read
    vek.member_sources.erase(ascii_upper_text(member.path + member.name));
    input_not_archived(shown, "cannot be read (Vemo rc=" + std::to_string(rc) + "); not archived");
    return;
  }
  if (id == vek.output_id) {  // the archive being written, reached through a link
    (void)host_close(file);     // only read
    vek.member_sources.erase(ascii_upper_text(member.path + member.name));
    return;
  }
  if (size > MAX_MEMBER_SIZE) {
    (void)host_close(file);  // only read
    vek.member_sources.erase(ascii_upper_text(member.path + member.name));
    input_not_archived(shown, std::to_string(size) +
                                  " bytes, 4 GiB or more; an archive member holds at most 4294967295 bytes; "
                                  "not archived");
    return;
  }
  member.date = info.write_date;
  member.time = info.write_time;
  member.attributes = info.attributes & ~HOST_ATTR_DIRECTORY;
  write_member(file, member, size, shown);
  // Only read: a failed close loses nothing.
  (void)host_close(file);
}

static void add_entry(const std::string& full, const HostEntry& entry, const std::string& shown,
                      bool named);

static void add_directory(const std::string& directory, const HostFileId& id, const std::string& shown) {
  if (std::find(vek.open_directories.begin(), vek.open_directories.end(), id) != vek.open_directories.end()) {
    input_not_archived(shown, "directory loop (it contains itself); not followed");
    return;
  }
  if (directory.size() > MAX_MEMBER_PATH) {
    input_not_archived(shown, "path too long for an archive member; not archived");
    return;
  }
  std::vector<HostEntry> entries;
  const int rc = host_list_entries(join_path(directory, "*"), entries);
  if (rc == HOST_NO_MORE_FILES) {
    input_not_archived(shown, "empty directory; an archive holds files only, so it is not stored");
    return;
  }
  if (rc != HOST_OK) {
    input_not_archived(shown, "directory cannot be read (Vemo rc=" + std::to_string(rc) + "); not archived");
    return;
  }
  vek.open_directories.push_back(id);
  for (const HostEntry& entry : entries) {
    add_entry(join_path(directory, entry.name), entry, join_shown(shown, entry.disk_name), false);
  }
  vek.open_directories.pop_back();
}

// One entry found on disk; named when the user named it (not a wildcard or
// a walk), which lets a link to a directory be followed.
static void add_entry(const std::string& full, const HostEntry& entry, const std::string& shown,
                      bool named) {
  switch (entry.kind) {
    case HostEntryKind::broken_link:
      input_not_archived(shown, "symbolic link to nothing; not archived");
      return;
    case HostEntryKind::link_loop:
      input_not_archived(shown, "symbolic link loop; not archived");
      return;
    case HostEntryKind::special:
      input_not_archived(shown, "special file (device, pipe or socket); not archived");
      return;
    case HostEntryKind::link_to_directory:
      if (!named) {
        input_not_archived(shown, "symbolic link to a directory; not followed");
        return;
      }
      [[fallthrough]];
    case HostEntryKind::directory:
      if (!vek.options.recurse) {
        input_not_archived(shown, "is a directory; not archived (use -r)");
      } else if (!entry.name_fits) {
        input_not_archived(shown, "name not representable in code page 850; directory not archived");
      } else {
        add_directory(full, entry.id, shown);
      }
      return;
    case HostEntryKind::file:
    case HostEntryKind::link_to_file:
      add_file(full, entry, shown);
      return;
  }
}

// A full directory ("D:\A\B\") with each component as spelled on disk, so
// that members keep the spelling of the files they came from.
static std::string disk_spelling(const std::string& directory) {
  std::string spelled = directory.substr(0, 3);  // "D:\"
  size_t at = 3;
  while (at < directory.size()) {
    const size_t end = directory.find('\\', at);
    std::string component = directory.substr(at, end - at);
    HostFindResult found;
    if (!has_wildcard(component) &&
        host_find_first(spelled + component, HOST_ATTR_HIDDEN | HOST_ATTR_SYSTEM | HOST_ATTR_DIRECTORY, found) ==
            HOST_OK) {
      component = found.name;
    }
    spelled += component + "\\";
    at = end + 1;
  }
  return spelled;
}

static void add_input(const VekName& name) {
  if (!host_text_fits_code_page(name.given)) {
    input_not_archived(name.given, "name not representable in code page 850; not archived");
    return;
  }
  std::string typed;
  if (host_full_path(name.vemo, typed) != HOST_OK) {
    input_not_archived(name.given, "not found; not archived");
    return;
  }
  const size_t last = typed.rfind('\\');
  const std::string directory = disk_spelling(directory_part(typed));
  const std::string leaf = typed.substr(last + 1);
  if (leaf.empty()) {  // a drive's root
    HostFileInfo info;
    HostEntry root;
    root.kind = HostEntryKind::directory;
    if (host_query_path_info(typed, info) != HOST_OK) {
      input_not_archived(name.given, "not found; not archived");
    } else {
      add_entry(typed, root, name.given, true);
    }
    return;
  }
  std::vector<HostEntry> entries;
  const int rc = host_list_entries(directory + leaf, entries);
  if (has_wildcard(leaf)) {
    if (rc != HOST_OK) {
      input_not_archived(name.given, "no file matches; nothing archived for it");
      return;
    }
    const std::string shown_dir = shown_directory_part(name.given);
    for (const HostEntry& entry : entries) {
      add_entry(directory + entry.name, entry, shown_dir + entry.disk_name, false);
    }
    return;
  }
  if (rc != HOST_OK) {
    input_not_archived(name.given, "not found; not archived");
    return;
  }
  // The entry spelled as typed, else the one that differs only in case;
  // the member keeps the spelling on disk.
  auto chosen = std::find_if(entries.begin(), entries.end(), [&](const HostEntry& e) { return e.name == leaf; });
  if (chosen == entries.end()) chosen = entries.begin();
  add_entry(directory + chosen->name, *chosen, name.given, true);
}

static void trim_blanks(std::string& line) {
  const size_t first = line.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    line.clear();
    return;
  }
  line.erase(0, first);
  line.erase(line.find_last_not_of(" \t\r\n") + 1);
}

// List files hold Vemo text, as the installer writes them.
static void add_list_file(const std::string& list_file) {
  HostStream* stream = host_stream_open(list_file, "rb");
  if (!stream) {
    const int err = host_last_errno();
    error_line("cannot open list file %s: %s\n", list_file.c_str(), host_error_text(err).c_str());
    vek.input_missing = true;
    return;
  }
  std::string line;
  long line_number = 0;
  while (host_stream_read_line(stream, line, MAX_LIST_LINE)) {
    ++line_number;
    if (line.size() == MAX_LIST_LINE && line.back() != '\n') {
      error_line("line %ld of %s is longer than %zu characters; not archived\n", line_number,
                 list_file.c_str(), MAX_LIST_LINE);
      vek.input_missing = true;
      while (host_stream_read_line(stream, line, MAX_LIST_LINE) && line.back() != '\n') {
      }
      continue;
    }
    trim_blanks(line);
    if (!line.empty()) add_input({line, host_text_to_utf8(line)});
  }
  (void)host_stream_close(stream);  // only read
}

int main(int argc, char** argv) {
  // The names as given, before the host turns them into Vemo text.
  vek.given_arguments.assign(argv, argv + argc);
  host_init(argc, argv);
  const int scanned = scan_command_line(argc, argv);
  if (scanned < 0) host_exit(VEK_DONE);
  if (scanned != 0) host_exit(scanned);
  if (!vek.options.no_banner) host_console_write("VEK archiver 1.0 for Vemo self-extractors\n");
  const int rc = host_current_full_dir(vek.current_dir);
  if (rc != HOST_OK) {
    error_line("the current directory lies on no Vemo drive (Vemo rc=%d); no archive written\n", rc);
    host_exit(VEK_CANNOT_WRITE);
  }
  vek.block.resize(BLOCK_SIZE);
  progress_start(vek.progress, "vek: ", 0);
  vek.codes.reserve(BLOCK_SIZE / 2 * 3 + 6);
  open_output();
  for (const VekName& name : vek.options.names) add_input(name);
  if (!vek.options.list_file.empty()) add_list_file(vek.options.list_file);
  finish_output();
  progress_clear(vek.progress);
  if (!vek.options.quiet) {
    host_printf("%d file%s archived into %s\n", vek.archived, vek.archived == 1 ? "" : "s",
                vek.archive_full.c_str());
  }
  host_exit(vek.input_missing ? VEK_INPUT_MISSING : VEK_DONE);
}
