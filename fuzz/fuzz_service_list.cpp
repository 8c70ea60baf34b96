// Fuzz target: the service list reader.  The input is a service list file
// (svcinst.lis), read into a fresh ServiceState and file list as the
// installer prepares them.  Afterwards every text field must fit its room
// and the entry count must describe the list.
//
// Drive C: is a scratch directory that holds an installer profile, so that
// installQUMINST searches a real one; the environment holds a few variables
// for installEnvKey and %NAME% references, one of them referring to itself.
// Starting programs is refused through the host's system-call table, so
// installRUNDAL finds an empty report instead of running a program for
// every input; PATH names only an empty directory, so that looking for the
// program does not read the system's directories every time.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/syscalls.h"
#include "service/service_state.h"

namespace {

std::string list_path;

pid_t refuse_fork() {
  errno = EAGAIN;
  return -1;
}

void check_room(const std::string& field, size_t room, const char* name) {
  if (field.size() > room - 1) fuzz_fail("service list", std::string(name) + " exceeds its room");
}

void check_state(const ServiceState& state, const ServiceFileList& list) {
  check_room(state.service_name, SERVICE_NAME_ROOM, "service name");
  check_room(state.install_path, PATH_ROOM, "install path");
  check_room(state.backup_path, PATH_ROOM, "backup path");
  check_room(state.product_name, PRODUCT_NAME_ROOM, "product name");
  check_room(state.product_version, VERSION_ROOM, "product version");
  check_room(state.minimum_version, VERSION_ROOM, "minimum version");
  check_room(state.product_level, VERSION_ROOM, "product level");
  if (state.entry_index < 0 || static_cast<size_t>(state.entry_index) > list.size() ||
      list.size() != state.capacity)
    fuzz_fail("service list", "entry count " + std::to_string(state.entry_index) + " for a list of " +
                                  std::to_string(list.size()));
  for (int32_t i = 0; i < state.entry_index; ++i) {
    check_room(list[i].name, ENTRY_NAME_ROOM, "entry name");
    check_room(list[i].path, ENTRY_PATH_ROOM, "entry path");
    check_room(list[i].change_level, CHANGE_LEVEL_ROOM, "change level");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  const std::string drive = fuzz_scratch_dir() + "/drive";
  const std::string work = drive + "/WORK";
  fuzz_make_dir(work);
  fuzz_make_dir(drive + "/VEMO/SYSTEM");
  fuzz_make_dir(drive + "/BIN");
  const std::string profile =
      "[SampleApp]\nApplicationName=SampleProduct\nVersion=12\nFilePath=C:\\PROD\\BIN\n"
      "[Other]\nApplicationName=Other\nVersion=1\nFilePath=\n";
  fuzz_write_file(drive + "/VEMO/SYSTEM/QUMIS.INI", reinterpret_cast<const uint8_t*>(profile.data()),
                  profile.size());
  list_path = work + "/svcinst.lis";

  setenv("VEMO_DRIVE_C", drive.c_str(), 1);
  unsetenv("VEMO_BOOT_DRIVE");
  setenv("TMP", "C:\\WORK", 1);
  setenv("PATH", (drive + "/BIN").c_str(), 1);
  setenv("FIXDIR", "C:\\FIX", 1);
  setenv("PRODUCT_HOME", "C:\\PROD\\%FIXDIR%", 1);
  setenv("LOOP", "%LOOP%%LOOP%", 1);
  if (chdir(work.c_str()) != 0) fuzz_fail("service list", "cannot enter the work directory");
  char arg0[] = "FIX.EXE";
  char* host_argv[] = {arg0, nullptr};
  host_init(1, host_argv);
  if (host_syscall_set("fork", reinterpret_cast<HostSyscallPtr>(&refuse_fork)) != HOST_OK)
    fuzz_fail("set-up", "no fork in the system-call table");
  fuzz_track_open_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(list_path, data, size);

  service_state.command_name = "C:\\WORK\\FIX.EXE";
  service_state.install_drive.clear();
  service_state.install_path_found = false;
  service_state.backup_query = false;
  service_state.backup_wanted = true;
  service_state.last_entry_line = -1;
  for (std::string& path : service_state.level_paths) path.clear();
  service_state.level_alternatives = 0;
  service_state.level_multiple = false;

  ServiceState state;
  state.work_directory = "C:\\WORK";
  state.service_list_path = "C:\\WORK\\svcinst.lis";
  state.install_path = state.work_directory;
  state.backup_path = "C:\\WORK\\svcbak";
  ServiceFileList list(state.capacity);
  try {
    read_service_list(state.service_list_path, state, list);
  } catch (const FuzzExit&) {
    fuzz_close_tracked_files();
    return 0;
  }
  if (fuzz_tracked_file_count() != 0) fuzz_fail("service list", "a file was left open");
  check_state(state, list);
  return 0;
}
