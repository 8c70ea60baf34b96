// Hints: one line on the error output for each setting of the drive mapping
// that cannot be what the user meant, at start-up, and for each unmapped
// drive a path named, when the process ends.  The programs' own texts on
// standard output stay as they are; these only say why what follows may fail.
#include <climits>
#include <cstdlib>
#include <string>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

// After the messages that named them: each unmapped drive once, with the
// variable that maps it.
void report_unmapped_drives() {
  for (int d = 1; d <= DRIVE_COUNT; ++d) {
    const uint32_t bit = 1u << (d - 1);
    if (!(host_state.unmapped_drives_met & bit) || (host_state.drives_hinted & bit)) continue;
    host_state.drives_hinted |= bit;
    const std::string letter(1, drive_letter_of(d));
    host_error_write_utf8("hint: " + letter + ": is not mapped (set VEMO_DRIVE_" + letter +
                          " to the host directory that stands for it)\n");
  }
}

}  // namespace

void host_note_unmapped_drive(int drive) {
  if (drive < 1 || drive > DRIVE_COUNT) return;
  host_state.unmapped_drives_met |= 1u << (drive - 1);
  // Registered once for the process, whatever runs it has: the report reads
  // the current state.
  static const bool registered = atexit(report_unmapped_drives) == 0;
  (void)registered;  // without it the hint is lost, nothing else
}

void host_report_mapping_hints() {
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    char name[] = "VEMO_DRIVE_?";
    name[sizeof name - 2] = drive_letter_of(d + 1);
    const char* value = getenv(name);
    if (value && *value && value[0] != '/') {
      host_error_write_utf8(std::string("hint: ") + name + "=" + value +
                            " is not an absolute path and is ignored\n");
    }
  }
  const char* boot = getenv("VEMO_BOOT_DRIVE");
  const int drive = host_state.boot_drive;
  if (boot && is_ascii_letter(boot[0]) && host_state.drives[drive - 1].root.empty()) {
    const char letter = drive_letter_of(drive);
    host_error_write_utf8(std::string("hint: VEMO_BOOT_DRIVE names ") + letter +
                          ":, which is not mapped (set VEMO_DRIVE_" + letter + ")\n");
    host_state.drives_hinted |= 1u << (drive - 1);
  }
  // A working directory that cannot be read at all gets the programs' own
  // message, not this one.
  char cwd[PATH_MAX];
  if (host_state.current_drive == 0 && sys<HOST_SYS_GETCWD>()(cwd, sizeof cwd) != nullptr) {
    host_error_write_utf8(std::string("hint: ") + cwd +
                          " lies on no Vemo drive; start in a directory below one (VEMO_DRIVE_C, / when unset)\n");
  }
}
