// Backup of the files a fix pack replaces, and entering the install directory.
#include <algorithm>
#include <string>

#include "host/host.h"
#include "service/service_state.h"
#include "service/text_utils.h"

namespace {

// Room of the field a tool's command line is built in.
constexpr size_t COMMAND_ROOM = 360;

void run_tool(std::string command) {
  cut_to_room(command, COMMAND_ROOM);
  int status = 0;
  host_run_command(command, &status);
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
  host_delete(list_path);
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

  if (!service_state.backup_query) {
    host_printf(
        "A backup archive, %s.Z, is being created that will contain the files being "
        "replaced.\n\nPress 'Enter' to continue",
        backup.c_str());
    host_console_flush();
    // At the end of input there is nobody to wait for: go on.
    std::string ignored;
    host_console_read_line(ignored);
  }

  // Paths are quoted so that a blank or a redirection sign in them stays part
  // of the path.
  run_tool(host_quote_argument(state.work_directory + "\\vek") + " -Q -p -P -@ " +
           host_quote_argument(list_path) + " " + host_quote_argument(backup + ".vek"));
  run_tool(host_quote_argument(state.work_directory + "\\vek2exe") + " -q " +
           host_quote_argument(backup + ".vek") + " " + host_quote_argument(backup + ".exe"));

  const std::string self_extracting = backup + ".exe";
  HostFileInfo info;
  if (host_query_path_info(self_extracting, info) == HOST_OK) {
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
        service_state.install_drive.c_str(), self_extracting.c_str(), service_state.install_drive.c_str());
    host_delete(backup + ".vek");
    host_delete(state.work_directory + "\\unvek.exe");
  } else {
    host_printf(
        "\nAfter the fix pack has been applied, you can remove the changes by\n"
        "moving the file %s.vek to the directory %s\nand execute the command\n"
        "'unvek -cdr %s.vek'\n",
        backup.c_str(), state.install_path.c_str(), backup.c_str());
  }

  host_delete(list_path);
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
  host_console_read_char();

  if (append_separator && path.size() < PATH_ROOM - 1) path += '\\';

  if (host_set_current_dir(path) != HOST_OK) {
    int err = host_last_errno();
    host_printf("Unable to change to the directory %s.\n%s\n", path.c_str(),
                host_error_text(err).c_str());
    fatal_service_error(err, &list);
  }
}
