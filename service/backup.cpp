// Backup of the files a fix pack replaces, and entering the install directory.
#include <algorithm>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "host/host.h"
#include "service/service_state.h"
#include "service/text_utils.h"
#include "sfx/archive.h"
#include "sfx/exit_codes.h"
#include "sfx/run_state.h"

namespace {

constexpr uint32_t EXE_HEADER_BYTES = 6;

// A tool's command line is built whole, however long its paths are: a line
// cut short would hand the tool another file's name.  Whether the tool did
// its work is judged afterwards by what it left (check_backup).
void run_tool(const std::string& command) {
  int status = 0;
  (void)host_run_command(command, &status);
}

// A set of texts, each found by its part up to the first NUL (its name) in
// about one comparison: open addressing over indexes into the texts.
struct NameSet {
  std::vector<std::string> texts;
  std::vector<int32_t> slots;  // -1 free, else an index into texts
};

size_t name_hash(const std::string& text, size_t length) {
  size_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) hash = (hash ^ static_cast<uint8_t>(text[i])) * 16777619u;
  return hash;
}

size_t name_length(const std::string& text) {
  const size_t end = text.find('\0');
  return end == std::string::npos ? text.size() : end;
}

// The slot that holds name, or the free slot where it would go.
size_t name_slot(const NameSet& set, const std::string& name, size_t length) {
  const size_t mask = set.slots.size() - 1;
  size_t slot = name_hash(name, length) & mask;
  while (set.slots[slot] >= 0) {
    const std::string& text = set.texts[static_cast<size_t>(set.slots[slot])];
    if (name_length(text) == length && text.compare(0, length, name, 0, length) == 0) break;
    slot = (slot + 1) & mask;
  }
  return slot;
}

// Makes the slots for the texts gathered; a name twice keeps its first text.
void name_set_build(NameSet& set) {
  size_t size = 16;
  while (size < 2 * set.texts.size()) size *= 2;
  set.slots.assign(size, -1);
  for (size_t i = 0; i < set.texts.size(); ++i) {
    const size_t slot = name_slot(set, set.texts[i], name_length(set.texts[i]));
    if (set.slots[slot] < 0) set.slots[slot] = static_cast<int32_t>(i);
  }
}

// The text whose name is name; nullptr when there is none.
const std::string* name_set_find(const NameSet& set, const std::string& name) {
  const int32_t index = set.slots[name_slot(set, name, name.size())];
  return index < 0 ? nullptr : &set.texts[static_cast<size_t>(index)];
}

// A file the backup must hold: its full path, the member the archiver
// makes of it with -P (the path without its drive and root, in upper case),
// and whether an entry of the service list names it.
struct BackedUpFile {
  std::string full_path;
  std::string member;
  bool named_by_entry = false;
};

std::string member_of(const std::string& full_path) {
  return ascii_upper_text(full_path.size() > 3 ? full_path.substr(3) : std::string());
}

size_t entry_count(const ServiceState& state, const ServiceFileList& list) {
  const size_t count = state.entry_index > 0 ? static_cast<size_t>(state.entry_index) : 0;
  return std::min(count, list.size());
}

// The full paths of the files the extraction writes into the install
// directory: every member of the payload at its stored path.
std::vector<std::string> payload_targets(const ServiceState& state) {
  std::vector<std::string> targets;
  targets.reserve(state.payload_members.size());
  for (const std::string& member : state.payload_members) {
    const size_t skip = !member.empty() && member[0] == '\\' ? 1 : 0;
    std::string full;
    if (host_full_path(state.install_path + "\\" + member.substr(skip), full) == HOST_OK)
      targets.push_back(full);
  }
  return targets;
}

// Every file that is there now and that the installation replaces: what the
// entries name and what else the payload brings.  Directories are not files
// to back up.
std::vector<BackedUpFile> files_to_back_up(const ServiceState& state, const ServiceFileList& list,
                                           const std::vector<std::string>& targets) {
  std::vector<BackedUpFile> present;
  NameSet named;  // upper case
  auto add_if_present = [&present](const std::string& full, bool by_entry) {
    HostFileInfo info;
    if (host_query_path_info(full, info) == HOST_OK && !(info.attributes & HOST_ATTR_DIRECTORY))
      present.push_back({full, member_of(full), by_entry});
  };
  for (size_t i = 0; i < entry_count(state, list); ++i) {
    std::string full;
    if (host_full_path(state.install_path + "\\" + list[i].path, full) != HOST_OK) continue;
    named.texts.push_back(ascii_upper_text(full));
    add_if_present(full, true);
  }
  name_set_build(named);
  for (const std::string& target : targets)
    if (name_set_find(named, ascii_upper_text(target)) == nullptr) add_if_present(target, false);
  return present;
}

// What the test of the backup found: one text for each member, its name in
// upper case, a NUL (which no name holds) and the size and CRC of its bytes
// (size_and_crc); and the first member that failed.
struct BackupContents {
  NameSet members;
  std::string failed;
};

std::string size_and_crc(uint32_t size, uint16_t crc) {
  const uint8_t bytes[6] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                            static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24),
                            static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8)};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void note_backup_member(const MemberHeader& member, MemberCheck outcome, uint64_t, void* context) {
  BackupContents& contents = *static_cast<BackupContents*>(context);
  if (outcome != MemberCheck::good) {
    if (contents.failed.empty()) contents.failed = member.path + member.name;
    return;
  }
  contents.members.texts.push_back(ascii_upper_text(member.path + member.name) + '\0' +
                                   size_and_crc(member.original_size, member.crc));
}

// Tests every member of the archive in file; false when a record cannot be
// read or the end record is missing (the reader has printed why, naming
// the file) or a member fails its check.
bool test_backup(const std::string& path, HostFile file, BackupContents& contents) {
  const std::string own_path = run.own_path;
  const bool end_record_seen = run.end_record_seen;
  run.own_path = path;
  HostFile sink = HOST_NO_FILE;
  const bool readable = host_open_sink(&sink) == HOST_OK &&
                        verify_members(file, sink, note_backup_member, &contents) == 0;
  run.own_path = own_path;
  run.end_record_seen = end_record_seen;
  name_set_build(contents.members);
  if (readable && !contents.failed.empty())
    host_printf("\nThe backup archive %s is damaged: %s fails its check.\n", path.c_str(),
                contents.failed.c_str());
  return readable && contents.failed.empty();
}

// Whether the file at path has the size and CRC the backup holds for it
// (held: its name, a NUL, size_and_crc).  A file that cannot be read does not.
bool file_has(const std::string& path, const std::string& held) {
  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  if (host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                &file, &action) != HOST_OK)
    return false;
  uint8_t* buffer = run.output_buffer.get();
  uint16_t crc = 0;
  uint32_t size = 0;
  uint32_t done = 0;
  int rc;
  bool fits = true;  // a file beyond 4 GiB is no member of the archive
  while ((rc = host_read(file, buffer, DATA_WRITE_SIZE, &done)) == HOST_OK && done > 0 && fits) {
    crc = crc16_update(crc, buffer, done);
    fits = size <= UINT32_MAX - done;
    size += done;
  }
  (void)host_close(file);  // only read
  const std::string facts = size_and_crc(size, crc);
  return rc == HOST_OK && fits && held.size() >= facts.size() &&
         held.compare(held.size() - facts.size(), facts.size(), facts) == 0;
}

// Opens the backup and places it at its archive: a self-extractor's through
// its header, a bare archive's at its start.
bool open_backup_archive(const std::string& path, bool self_extracting, HostFile* file) {
  uint32_t action = 0;
  if (host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_WRITE,
                0, file, &action) != HOST_OK)
    return false;
  uint32_t offset = 0;
  if (self_extracting) {
    uint8_t header[EXE_HEADER_BYTES] = {};
    uint32_t done = 0;
    if (host_read(*file, header, EXE_HEADER_BYTES, &done) != HOST_OK || done != EXE_HEADER_BYTES) {
      (void)host_close(*file);  // only read
      return false;
    }
    offset = payload_offset_from_header(header);
  }
  uint64_t position = 0;
  if (host_set_position(*file, offset, HOST_SEEK_BEGIN, &position) != HOST_OK ||
      check_payload_magic(*file) != 0) {
    (void)host_close(*file);  // only read
    return false;
  }
  return true;
}

// The installation stops before the install directory is touched: the
// helper tools and the service list go, and nothing is applied.
[[noreturn]] void stop_without_backup(const ServiceState& state, ServiceFileList& list) {
  host_printf("The fix pack has not been applied; no installed file has been changed.\n");
  // Removals ignore failure: what stays is only left over.
  for (const char* tool : {"unvek.exe", "vek.exe", "vek2exe.exe"})
    (void)host_delete(state.work_directory + "\\" + tool);
  (void)host_delete(state.service_list_path);
  fatal_service_error(EXIT_BACKUP_FAILED, &list);
}

// The backup's files (B.lst, B.vek, B.exe) must be new files of this run
// that nothing else of the installation writes or removes: a path cut
// short, a file already there (an earlier backup above all) or a file of
// the installation stops it before anything is written.
void refuse_backup_path(const ServiceState& state, ServiceFileList& list,
                        const std::vector<std::string>& targets) {
  const std::string& backup = state.backup_path;
  if (backup.size() > PATH_ROOM - 1) {
    host_printf("\nThe path %s is longer than %d characters.\n", backup.c_str(),
                static_cast<int>(PATH_ROOM - 1));
    stop_without_backup(state, list);
  }
  // Full paths in upper case.
  std::vector<std::string> written;
  written.reserve(targets.size() + 8);
  for (const std::string& target : targets) written.push_back(ascii_upper_text(target));
  auto add_written = [&written](const std::string& path) {
    std::string full;
    if (host_full_path(path, full) == HOST_OK) written.push_back(ascii_upper_text(full));
  };
  for (const char* name : {"svcinst.lis", "vek.exe", "unvek.exe", "vek2exe.exe"})
    add_written(state.work_directory + "\\" + name);
  for (const char* name : {"vek.exe", "vek2exe.exe", "svcinst.pkg", "unvek.exe"})
    add_written(state.install_path + "\\" + name);
  for (const char* extension : {".lst", ".vek", ".exe"}) {
    const std::string path = backup + extension;
    std::string full;
    if (host_full_path(path, full) == HOST_OK &&
        std::find(written.begin(), written.end(), ascii_upper_text(full)) != written.end()) {
      host_printf(
          "\nThe backup file %s is a file that the installation writes or removes.\n"
          "Give the backup another path.\n",
          path.c_str());
      stop_without_backup(state, list);
    }
    HostFileInfo info;
    if (host_query_path_info(path, info) == HOST_OK) {
      host_printf(
          "\nThe backup file %s already exists; it is left as it is.\n"
          "Move it elsewhere, or give the backup another path, and run the fix pack again.\n",
          path.c_str());
      stop_without_backup(state, list);
    }
  }
}

// The backup the restore instructions will name must be a readable archive
// whose every member decodes, and that holds every file to be replaced with
// the bytes it has now.  When it is not, what this run made of it goes and
// the installation stops.
void check_backup(const ServiceState& state, ServiceFileList& list, const std::string& backup,
                  bool self_extracting, const std::vector<BackedUpFile>& wanted) {
  HostFileInfo info;
  bool good = false;
  if (host_query_path_info(backup, info) != HOST_OK) {
    host_printf("\nThe backup archive %s was not made.\n", backup.c_str());
  } else {
    HostFile file = HOST_NO_FILE;
    BackupContents contents;
    if (!open_backup_archive(backup, self_extracting, &file)) {
      host_printf("\nThe backup archive %s cannot be read.\n", backup.c_str());
    } else {
      good = test_backup(backup, file, contents);
      (void)host_close(file);  // only read
      for (const BackedUpFile& file_wanted : wanted) {
        if (!good) break;
        const std::string* held = name_set_find(contents.members, file_wanted.member);
        if (held == nullptr) {
          host_printf("\nThe backup archive %s does not hold %s.\n", backup.c_str(),
                      file_wanted.full_path.c_str());
          good = false;
        } else if (!file_has(file_wanted.full_path, *held)) {
          host_printf("\nThe backup archive %s does not hold the present bytes of %s.\n",
                      backup.c_str(), file_wanted.full_path.c_str());
          good = false;
        }
      }
    }
  }
  if (good) return;
  // Made by this run (refuse_backup_path saw neither), and of no use.
  (void)host_delete(state.backup_path + ".exe");
  (void)host_delete(state.backup_path + ".vek");
  stop_without_backup(state, list);
}

// Writes the backup list: one line per entry, install path and entry path,
// then each other file the payload replaces, by its full path.  False, with
// the runtime's error number in err, when the file could not be created or
// written completely; a list that lost lines would back up fewer files than
// it claims, so it goes.
bool write_backup_list(const std::string& list_path, const ServiceState& state,
                       const ServiceFileList& list, const std::vector<BackedUpFile>& wanted,
                       int& err) {
  HostStream* stream = host_stream_open(list_path, "w");
  if (!stream) {
    err = host_last_errno();
    return false;
  }
  const size_t count = entry_count(state, list);
  bool written = true;
  for (size_t i = 0; i < count && written; ++i) {
    std::string line = state.install_path + "\\" + list[i].path + "\n";
    written = host_stream_write(stream, line.data(), line.size()) == line.size();
  }
  for (size_t i = 0; i < wanted.size() && written; ++i) {
    if (wanted[i].named_by_entry) continue;
    std::string line = wanted[i].full_path + "\n";
    written = host_stream_write(stream, line.data(), line.size()) == line.size();
  }
  if (host_stream_close(stream) != 0) written = false;
  if (written) return true;
  err = host_last_errno();
  (void)host_delete(list_path);  // removals ignore failure
  return false;
}

}  // namespace

void make_backup(ServiceState& state, ServiceFileList& list) {
  const std::string& backup = state.backup_path;
  const std::string list_path = backup + ".lst";
  state.restore_commands.clear();

  const std::vector<std::string> targets = payload_targets(state);
  refuse_backup_path(state, list, targets);
  const std::vector<BackedUpFile> wanted = files_to_back_up(state, list, targets);

  // An interrupt from here on takes the list with it.
  remember_backup_list_path(list_path);
  int err = 0;
  if (!write_backup_list(list_path, state, list, wanted, err)) {
    remember_backup_list_path("");
    host_printf("Unable to create a backup list file (%s)\n%s\n", list_path.c_str(),
                host_error_text(err).c_str());
    stop_without_backup(state, list);
  }

  if (!state.backup_query) {
    host_printf(
        "A backup archive, %s.Z, is being created that will contain the files being "
        "replaced.\n\nPress 'Enter' to continue",
        backup.c_str());
    host_console_flush();
    // At the end of input there is nobody to wait for: go on.
    std::string ignored;
    (void)host_console_read_line(ignored);
  }

  // Paths are quoted so that a blank or a redirection sign in them stays part
  // of the path.
  run_tool(host_quote_argument(state.work_directory + "\\vek") + " -Q -p -P -@ " +
           host_quote_argument(list_path) + " " + host_quote_argument(backup + ".vek"));
  run_tool(host_quote_argument(state.work_directory + "\\vek2exe") + " -q " +
           host_quote_argument(backup + ".vek") + " " + host_quote_argument(backup + ".exe"));

  const std::string self_extracting = backup + ".exe";
  HostFileInfo info;
  const bool converted = host_query_path_info(self_extracting, info) == HOST_OK;
  check_backup(state, list, converted ? self_extracting : backup + ".vek", converted, wanted);
  if (converted) {
    host_printf(
        "***PLEASE RECORD THESE INSTRUCTION IN CASE YOU WISH TO RESTORE THESE FILES***\n\n"
        "After the fix pack has been applied, you can restore the backed up files\n"
        "by issuing the following commands:\n%s\nCD \\\n%s -Qdr\n\nto restore the backup.\n\n"
        "Where %s is the drive on which the product is installed.\n"
        "The -r flag allows the backup utility to replace existing files.\n"
        "The -d flag uses stored directory path relative to the root directory\n"
        "to determine where to restore the files.\n"
        "***IT IS IMPORTANT TO RUN THE BACKUP EXEC FROM\n"
        "***FROM THE ROOT DIRECTORY OF THE INSTALL DRIVE\n",
        state.install_drive.c_str(), self_extracting.c_str(), state.install_drive.c_str());
    state.restore_commands =
        state.install_drive + "\nCD \\\n" + host_quote_argument(self_extracting) + " -Qdr\n";
    // Removals ignore failure: what stays is only left over.
    (void)host_delete(backup + ".vek");
    (void)host_delete(state.work_directory + "\\unvek.exe");
  } else {
    // The archive's paths start at the root of the install drive, and the
    // extractor stays in the work directory: the commands restore from there.
    state.restore_commands = state.install_drive + "\nCD \\\n" +
                             host_quote_argument(state.work_directory + "\\unvek") + " -cdr " +
                             host_quote_argument(backup + ".vek") + "\n";
    host_printf(
        "\nAfter the fix pack has been applied, you can remove the changes by\n"
        "issuing the following commands:\n%s"
        "\nKeep %s.vek and %s\\unvek.exe until then.\n",
        state.restore_commands.c_str(), backup.c_str(), state.work_directory.c_str());
  }

  (void)host_delete(list_path);  // removals ignore failure
  remember_backup_list_path("");
}

void enter_install_path(ServiceState& state, ServiceFileList& list) {
  std::string& path = state.install_path;
  size_t last_separator = path.rfind('\\');

  // A bare drive (C:) has no directory to test; it becomes the root.
  bool append_separator = last_separator == std::string::npos;
  if (!append_separator) {
    HostFileInfo info;
    if (host_query_path_info(path, info) != HOST_OK ||
        (info.attributes & HOST_ATTR_DIRECTORY) == 0) {
      int err = host_last_errno();
      host_printf("The install path, %s, is not a valid directory.\n", path.c_str());
      fatal_service_error(err, &list);
    }
  }

  host_printf(
      "\nPlease make sure that no executable or service associated with\n"
      "this product is still running, otherwise some files might not be updated.\n\n"
      "Press 'Enter' to apply the fix pack\n");
  host_console_flush();
  // At the end of input there is nobody to wait for: go on.
  (void)host_console_read_char();

  if (append_separator && path.size() < PATH_ROOM - 1) path += '\\';

  if (host_set_current_dir(path) != HOST_OK) {
    int err = host_last_errno();
    host_printf("Unable to change to the directory %s.\n%s\n", path.c_str(),
                host_error_text(err).c_str());
    fatal_service_error(err, &list);
  }
}
