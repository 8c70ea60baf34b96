// Stands in for the Vemo process start-up: the command line and the command
// name as the program receives them, the drive mapping and the current drive
// and directory read once, the console's character set.
#include <langinfo.h>
#include <unistd.h>

#include <clocale>
#include <cstring>

#include "host/host_internal.h"

HostState host_state;

namespace {

void take_working_dir() {
  std::string cwd;
  int drive = 0;
  std::vector<std::string> rest;
  if (!read_working_dir(cwd) || !locate_on_drive(cwd, drive, rest)) return;
  std::string dir;
  for (const std::string& part : rest) {
    if (!dir.empty()) dir += '\\';
    dir += utf8_to_cp850(part);
  }
  host_state.current_drive = drive;
  host_state.drives[drive - 1].current_dir = dir;
}

bool locale_is_utf8() {
  // Only asked here; the process's own locale stays as it was.
  const char* current = setlocale(LC_CTYPE, nullptr);
  std::string saved = current ? current : "C";
  if (!setlocale(LC_CTYPE, "")) return false;
  std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return codeset == "UTF-8";
}

void convert_arguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    // The code page 850 form is never longer than the UTF-8 form.
    std::string text = utf8_to_cp850(argv[i]);
    memcpy(argv[i], text.c_str(), text.size() + 1);
  }
}

}  // namespace

void host_init(int argc, char** argv) {
  host_state = HostState();
  if (argc > 0 && argv && argv[0]) host_state.command_name = argv[0];
  map_drives();
  take_working_dir();
  host_report_mapping_hints();
  bool utf8 = locale_is_utf8();
  host_state.convert_output = utf8 && isatty(1);
  host_state.convert_errors = utf8 && isatty(2);
  host_state.convert_input = utf8 && isatty(0);
  host_state.output_is_terminal = isatty(1);
  host_state.errors_is_terminal = isatty(2);
  convert_arguments(argc, argv);
  ignore_file_size_signal(true);
}

std::string host_command_name() {
  const std::string& name = host_state.command_name;
  if (name.find('/') == std::string::npos) return utf8_to_cp850(name);
  if (name[0] == '/') {
    std::string vemo;
    if (host_vemo_path_of(name, vemo) == HOST_OK) return vemo;
  }
  std::string vemo = utf8_to_cp850(name);
  for (char& c : vemo) {
    if (c == '/') c = '\\';
  }
  return vemo;
}
