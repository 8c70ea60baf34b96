// Backup of the files a fix pack replaces, and entering the install directory.
#include <algorithm>
#include <string>
#include <vector>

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

// A listed file that is there before the backup: its full path, and the
// member the archiver makes of it with -P (the path without its drive and
// root, in upper case).
struct BackedUpFile {
  std::string full_path;
  std::string member;
};

std::vector<BackedUpFile> files_to_back_up(const ServiceState& state, const ServiceFileList& list) {
  std::vector<BackedUpFile> present;
  size_t count = state.entry_index > 0 ? static_cast<size_t>(state.entry_index) : 0;
  count = std::min(count, list.size());
  for (size_t i = 0; i < count; ++i) {
    std::string full;
    HostFileInfo info;
    if (host_full_path(state.install_path + "\\" + list[i].path, full) != HOST_OK ||
        host_query_path_info(full, info) != HOST_OK || (info.attributes & HOST_ATTR_DIRECTORY))
      continue;
    present.push_back({full, ascii_upper_text(full.size() > 3 ? full.substr(3) : std::string())});
  }
  return present;
}

// Walks the archive in file with the record reader and collects its members
// ("PATH\NAME" in upper case).  False when a record cannot be read or the
// end record is missing; the reader has then printed why, naming the file.
bool read_backup_members(const std::string& path, HostFile file, std::vector<std::string>& members) {
  const std::string own_path = run.own_path;
  const bool end_record_seen = run.end_record_seen;
  run.own_path = path;
  run.end_record_seen = false;
  MemberHeader header;
  int result;
  while ((result = read_member_header(header, file)) == 1) {
    members.push_back(ascii_upper_text(header.path + header.name));
    uint64_t position = 0;
    if (host_set_position(file, header.stored_size, HOST_SEEK_CURRENT, &position) != HOST_OK) {
      result = -1;
      break;
    }
  }
  run.own_path = own_path;
  run.end_record_seen = end_record_seen;
  return result == 0;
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

// The backup the restore instructions will name must be a readable archive
// that holds every listed file that was there before the tools ran.  When it
// is not, the installation stops here, before the install directory is
// touched: the helper tools and the service list go, and nothing is applied.
void check_backup(const ServiceState& state, ServiceFileList& list, const std::string& backup,
                  bool self_extracting, const std::vector<BackedUpFile>& wanted) {
  HostFileInfo info;
  bool good = false;
  if (host_query_path_info(backup, info) != HOST_OK) {
    host_printf("\nThe backup archive %s was not made.\n", backup.c_str());
  } else {
    HostFile file = HOST_NO_FILE;
    std::vector<std::string> members;
    if (!open_backup_archive(backup, self_extracting, &file)) {
      host_printf("\nThe backup archive %s cannot be read.\n", backup.c_str());
    } else {
      const bool readable = read_backup_members(backup, file, members);
      (void)host_close(file);  // only read
      if (!readable) host_printf("\nThe backup archive %s cannot be read.\n", backup.c_str());
      good = readable;
      for (const BackedUpFile& file_wanted : wanted) {
        if (!good || std::find(members.begin(), members.end(), file_wanted.member) != members.end())
          continue;
        host_printf("\nThe backup archive %s does not hold %s.\n", backup.c_str(),
                    file_wanted.full_path.c_str());
        good = false;
      }
    }
  }
  if (good) return;
  host_printf("The fix pack has not been applied; no installed file has been changed.\n");
  // Removals ignore failure: what stays is only left over.
  for (const char* tool : {"unvek.exe", "vek.exe", "vek2exe.exe"})
    (void)host_delete(state.work_directory + "\\" + tool);
  (void)host_delete(state.service_list_path);
  fatal_service_error(EXIT_BACKUP_FAILED, &list);
}

// Writes the backup list: one line per entry, install path and entry path.
// False, with the runtime's error number in err, when the file could not be
// created or written completely; a list that lost lines would back up fewer
// files than it claims, so it goes.
bool write_backup_list(const std::string& list_path, const ServiceState& state,
                       const ServiceFileList& list, int& err) {
  HostStream* stream = host_stream_open(list_path, "w");
  if (!stream) {
    err = host_last_errno();
    return false;
  }
  size_t count = state.entry_index > 0 ? static_cast<size_t>(state.entry_index) : 0;
  count = std::min(count, list.size());
  bool written = true;
  for (size_t i = 0; i < count && written; ++i) {
    std::string line = state.install_path + "\\" + list[i].path + "\n";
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

  // An interrupt from here on takes the list with it.
  remember_backup_list_path(list_path);
  int err = 0;
  if (!write_backup_list(list_path, state, list, err)) {
    remember_backup_list_path("");
    host_printf("Unable to create a backup list file (%s)\n%s", list_path.c_str(),
                host_error_text(err).c_str());
    return;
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

  const std::vector<BackedUpFile> wanted = files_to_back_up(state, list);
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
    // Removals ignore failure: what stays is only left over.
    (void)host_delete(backup + ".vek");
    (void)host_delete(state.work_directory + "\\unvek.exe");
  } else {
    host_printf(
        "\nAfter the fix pack has been applied, you can remove the changes by\n"
        "moving the file %s.vek to the directory %s\nand execute the command\n"
        "'unvek -cdr %s.vek'\n",
        backup.c_str(), state.install_path.c_str(), backup.c_str());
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
