// Fuzz target: the '@' list file.  The input is a list file that the
// selection reads as the driver has it read in extract mode; the entries are
// then sorted and thinned as the driver does, and every pattern is matched
// against a few member names.  Afterwards the list must be in order and not
// hold the stub's own name, and every entry's directory must end in a
// backslash.  (Neighbours with equal patterns may stay: when the own name
// stood between them, the thinning has passed them already.)
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "host/ascii.h"
#include "select/select.h"
#include "sfx/run_state.h"

namespace {

std::string list_host_path;

const char* const MEMBER_NAMES[] = {"README.TXT", "a.b", "ab", "x.tar.gz", "FIX.EXE", ""};

void check_selection() {
  const auto& list = run.spec_list;
  for (size_t i = 0; i < list.size(); ++i) {
    const FileSpec& spec = list[i];
    if (spec.directory_prefix.empty() || spec.directory_prefix.back() != '\\')
      fuzz_fail("list file", "directory prefix '" + spec.directory_prefix + "'");
    if (equal_ignoring_ascii_case(spec.name_pattern, run.base_name))
      fuzz_fail("list file", "the stub's own name is selected");
    if (i + 1 < list.size() && compare_file_specs(spec, list[i + 1]) > 0)
      fuzz_fail("list file", "entries out of order");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  const std::string drive = fuzz_scratch_dir() + "/drive";
  fuzz_make_dir(drive + "/WORK");
  list_host_path = drive + "/WORK/LIST.LST";
  setenv("VEMO_DRIVE_C", drive.c_str(), 1);
  unsetenv("VEMO_BOOT_DRIVE");
  if (chdir((drive + "/WORK").c_str()) != 0) fuzz_fail("list file", "cannot enter the work directory");
  char arg0[] = "FIX.EXE";
  char* host_argv[] = {arg0, nullptr};
  host_init(1, host_argv);
  fuzz_track_open_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(list_host_path, data, size);
  run.dest_drive = "C:";
  run.dest_dir = "\\WORK\\";
  run.base_name = "FIX";
  run.list_file_name = "LIST.LST";
  run.spec_list.clear();

  try {
    if (add_file_spec(run.list_file_name, SpecSource::list_file) != 0) fuzz_fail("list file", "the list file was not found");
  } catch (const FuzzExit& stop) {
    fuzz_fail("list file", "stopped with exit code " + std::to_string(stop.code));
  }
  if (fuzz_tracked_file_count() != 0) fuzz_fail("list file", "the list file was left open");

  std::stable_sort(run.spec_list.begin(), run.spec_list.end(),
                   [](const FileSpec& a, const FileSpec& b) { return compare_file_specs(a, b) < 0; });
  remove_duplicate_specs();
  check_selection();
  for (const FileSpec& spec : run.spec_list) {
    for (const char* name : MEMBER_NAMES) match_name(name, spec.name_pattern);
    match_name(spec.name_pattern, spec.name_pattern);
  }
  return 0;
}
