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
// Directories hold no records of their own, so empty ones are not archived.
// ARCHIVE is always written anew, to a temporary file beside it that replaces
// it only when complete.
#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "host/host.h"
#include "pack/pack.h"
#include "sfx/archive.h"
#include "sfx/run_state.h"

constexpr int VEK_DONE = 0;
constexpr int VEK_INPUT_MISSING = 1;  // the archive was written without some input
constexpr int VEK_USAGE = 2;
constexpr int VEK_CANNOT_WRITE = 3;

constexpr uint64_t MAX_MEMBER_SIZE = 0xFFFFFFFFu;  // the record's 32-bit size fields
constexpr size_t MAX_LIST_LINE = 8192;             // characters in one line of a list file
constexpr uint32_t READ_CHUNK = 65536;
constexpr int TEMP_NAME_TRIES = 1000;
constexpr size_t TEMP_PATH_ROOM = 4352;  // host path of the temporary archive
// Hidden and system files are archived too: a backup must be complete.
constexpr uint32_t FIND_FILES = HOST_ATTR_HIDDEN | HOST_ATTR_SYSTEM;
constexpr uint32_t FIND_ALL = FIND_FILES | HOST_ATTR_DIRECTORY;

const char* const USAGE_LINE = "Usage: vek [-r] [-p | -P] [-0] [-q] [-Q] [-@ LIST] ARCHIVE [FILE...]\n";

struct VekOptions {
  bool recurse = false;
  bool store_paths = false;
  bool paths_from_root = false;
  bool store_only = false;
  bool quiet = false;
  bool no_banner = false;
  std::string list_file;
  std::string archive;
  std::vector<std::string> names;
};

struct VekRun {
  VekOptions options;
  std::string current_dir;  // full form: "D:\WORK", "D:\" at the root
  std::string archive_full;
  std::string temp_full;
  HostFile output = HOST_NO_FILE;
  std::unordered_set<std::string> archived_keys;  // full paths already archived, upper-cased
  int archived = 0;
  bool input_missing = false;
};

static VekRun vek;
// Host path of the temporary archive, ready for the signal handler.
static char temp_host_path[TEMP_PATH_ROOM];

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
  host_error_write("vek: " + text);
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
      "Files are Vemo paths (D:\\WORK\\a.txt) or names relative to the current directory;\n"
      "'*' and '?' in the last component select matching files.\n"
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
  for (; index < argc; ++index) options.names.push_back(argv[index]);
  if (options.names.empty() && options.list_file.empty()) {
    return usage_error("no files to archive%s\n", "");
  }
  return 0;
}

static std::string upper_ascii(const std::string& text) {
  std::string out = text;
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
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

// The member path of a file whose full directory is dir ("D:\PROD\bin\").
static std::string member_path_of(const std::string& dir) {
  if (!vek.options.store_paths || dir.size() < 3) return "";
  if (!vek.options.paths_from_root) {
    std::string prefix = vek.current_dir;
    if (prefix.back() != '\\') prefix += '\\';
    if (dir.size() >= prefix.size() && upper_ascii(dir.substr(0, prefix.size())) == upper_ascii(prefix)) {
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
  if (vek.output != HOST_NO_FILE) host_close(vek.output);
  if (!vek.temp_full.empty()) host_delete(vek.temp_full);
  host_exit(VEK_CANNOT_WRITE);
}

static void write_output(const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(bytes.size() - at, READ_CHUNK));
    uint32_t done = 0;
    const int rc = host_write(vek.output, bytes.data() + at, length, &done);
    if (rc != HOST_OK) fail_output("write", rc);
    if (done < length) fail_output("write", HOST_DISK_FULL);
    at += length;
  }
}

// Runs inside a signal handler: async-signal-safe calls only.
static void remove_temp_on_signal(int) {
  if (temp_host_path[0] != '\0') host_raw_unlink(temp_host_path);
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
  if (host_prepare_raw_path(vek.temp_full, temp_host_path, sizeof temp_host_path)) {
    for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) {
      host_signal_install(signal, remove_temp_on_signal);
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
  int rc = host_flush_file(vek.output);
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_close(vek.output);
  vek.output = HOST_NO_FILE;
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_move(vek.temp_full, vek.archive_full);
  if (rc != HOST_OK) fail_output("replace", rc);
  vek.temp_full.clear();
  temp_host_path[0] = '\0';
  for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) host_signal_default(signal);
}

static void input_not_archived(const char* format, const std::string& path) {
  error_line(format, path.c_str());
  vek.input_missing = true;
}

// Reads a whole file; 0, or a host error code (the file is then not archived).
static int read_input(const std::string& full, std::vector<uint8_t>& data, HostFileInfo& info,
                      bool& too_large) {
  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  int rc = host_open(full, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE,
                     0, &file, &action);
  if (rc != HOST_OK) return rc;
  uint64_t size = 0;
  rc = host_query_file_info(file, info);
  if (rc == HOST_OK) rc = host_set_position(file, 0, HOST_SEEK_END, &size);
  if (rc == HOST_OK && size > MAX_MEMBER_SIZE) too_large = true;
  if (rc == HOST_OK && !too_large) rc = host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);
  try {
    if (rc == HOST_OK && !too_large) {
      data.clear();
      data.reserve(static_cast<size_t>(size));
      uint8_t chunk[READ_CHUNK];
      for (;;) {
        uint32_t done = 0;
        rc = host_read(file, chunk, sizeof chunk, &done);
        if (rc != HOST_OK || done == 0) break;
        if (data.size() + done > MAX_MEMBER_SIZE) {  // grew while being read
          too_large = true;
          break;
        }
        data.insert(data.end(), chunk, chunk + done);
      }
    }
  } catch (const std::bad_alloc&) {
    host_close(file);
    throw;
  }
  host_close(file);
  return rc;
}

static void add_file(const std::string& full, const std::string& name_on_disk) {
  const std::string key = upper_ascii(full);
  if (key == upper_ascii(vek.archive_full) || key == upper_ascii(vek.temp_full)) return;
  if (vek.archived_keys.count(key) != 0) return;
  PackMember member;
  member.name = name_on_disk;
  member.path = member_path_of(directory_part(full));
  if (member.name.size() > MAX_MEMBER_NAME || member.path.size() > MAX_MEMBER_PATH) {
    input_not_archived("%s: name or path too long for an archive member; not archived\n", full);
    return;
  }
  HostFileInfo info;
  bool too_large = false;
  std::vector<uint8_t> record;
  uint8_t method = 0;
  try {
    const int rc = read_input(full, member.data, info, too_large);
    if (too_large) {
      input_not_archived("%s is larger than 4 GiB - 1 bytes, the most a member holds; not archived\n",
                         full);
      return;
    }
    if (rc != HOST_OK) {
      error_line("cannot read %s (Vemo rc=%d); not archived\n", full.c_str(), rc);
      vek.input_missing = true;
      return;
    }
    member.date = info.write_date;
    member.time = info.write_time;
    member.attributes = info.attributes & ~HOST_ATTR_DIRECTORY;
    method = pack_member(record, member,
                         vek.options.store_only ? PackMethod::stored : PackMethod::automatic);
  } catch (const std::bad_alloc&) {
    input_not_archived("not enough memory to archive %s; not archived\n", full);
    return;
  }
  write_output(record);
  vek.archived_keys.insert(key);
  ++vek.archived;
  if (!vek.options.quiet) {
    const std::string shown = member.path + member.name;
    if (method == METHOD_COMPRESSED) {
      const size_t header = 2 + FIXED_HEADER_SIZE + member.name.size() + 1 +
                            (member.path.empty() ? 0 : member.path.size() + 1);
      const uint64_t stored = record.size() - header;
      host_printf("  adding: %s (compressed to %u%%)\n", shown.c_str(),
                  static_cast<unsigned>(stored * 100 / member.data.size()));
    } else {
      host_printf("  adding: %s (stored)\n", shown.c_str());
    }
  }
}

static void add_directory(const std::string& directory) {
  // Also ends a walk that a directory link leads round in a circle.
  if (directory.size() > MAX_MEMBER_PATH) {
    input_not_archived("%s: path too long for an archive member; not archived\n", directory);
    return;
  }
  std::vector<HostFindResult> entries;
  const int rc = host_find_all(join_path(directory, "*"), FIND_ALL, entries);
  if (rc == HOST_NO_MORE_FILES) return;
  if (rc != HOST_OK) {
    error_line("cannot read directory %s (Vemo rc=%d); not archived\n", directory.c_str(), rc);
    vek.input_missing = true;
    return;
  }
  for (const HostFindResult& entry : entries) {
    const std::string child = join_path(directory, entry.name);
    if (entry.info.attributes & HOST_ATTR_DIRECTORY) {
      add_directory(child);
    } else {
      add_file(child, entry.name);
    }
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
    if (!has_wildcard(component) && host_find_first(spelled + component, FIND_ALL, found) == HOST_OK) {
      component = found.name;
    }
    spelled += component + "\\";
    at = end + 1;
  }
  return spelled;
}

static void add_input(const std::string& name) {
  std::string typed;
  if (host_full_path(name, typed) != HOST_OK) {
    input_not_archived("cannot find %s; not archived\n", name);
    return;
  }
  const std::string full = disk_spelling(directory_part(typed)) + typed.substr(typed.rfind('\\') + 1);
  if (has_wildcard(full)) {
    std::vector<HostFindResult> entries;
    const int rc = host_find_all(full, vek.options.recurse ? FIND_ALL : FIND_FILES, entries);
    bool matched = false;
    if (rc == HOST_OK) {
      const std::string directory = directory_part(full);
      for (const HostFindResult& entry : entries) {
        matched = true;
        if (entry.info.attributes & HOST_ATTR_DIRECTORY) {
          add_directory(directory + entry.name);
        } else {
          add_file(directory + entry.name, entry.name);
        }
      }
    }
    if (!matched) input_not_archived("no file matches %s; nothing archived for it\n", name);
    return;
  }
  HostFileInfo info;
  if (host_query_path_info(full, info) != HOST_OK) {
    input_not_archived("cannot find %s; not archived\n", name);
    return;
  }
  if (info.attributes & HOST_ATTR_DIRECTORY) {
    if (vek.options.recurse) {
      add_directory(full);
    } else {
      input_not_archived("%s is a directory; not archived (use -r)\n", name);
    }
    return;
  }
  // Store the name as it is spelled on disk, not as it was typed.
  HostFindResult found;
  std::string name_on_disk = full.substr(full.rfind('\\') + 1);
  if (host_find_first(full, FIND_FILES, found) == HOST_OK) name_on_disk = found.name;
  add_file(directory_part(full) + name_on_disk, name_on_disk);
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
    if (!line.empty()) add_input(line);
  }
  host_stream_close(stream);
}

int main(int argc, char** argv) {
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
  open_output();
  for (const std::string& name : vek.options.names) add_input(name);
  if (!vek.options.list_file.empty()) add_list_file(vek.options.list_file);
  finish_output();
  if (!vek.options.quiet) {
    host_printf("%d file%s archived into %s\n", vek.archived, vek.archived == 1 ? "" : "s",
                vek.archive_full.c_str());
  }
  host_exit(vek.input_missing ? VEK_INPUT_MISSING : VEK_DONE);
}
