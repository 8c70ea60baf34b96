// Fuzz target: the whole extraction of an arbitrary payload.  The input is a
// bare archive that the plain extractor (the driver as unvek runs it, with
// -d -r: directories created, stored paths restored, files replaced) writes
// into a scratch destination, every member through the record reader,
// directories, method dispatch, decoder and member extraction.  Inputs of
// odd length take the selected walk (a name that selects every member),
// even ones the walk over all members.
//
// Scratch layout: drive C: is <scratch>/drive, the destination (and current
// directory) is C:\DEST.  A sentinel file lies beside the destination on C:
// and another outside the drive; after each input both must be unchanged,
// nothing but the archive, the sentinel and DEST may exist outside the
// destination, the run must have ended with a documented exit code, and no
// temporary member file may still be registered.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "sfx/driver.h"
#include "sfx/exit_codes.h"
#include "sfx/run_state.h"

namespace {

const std::string SENTINEL_TEXT = "sentinel: nothing may change me\n";
const std::set<int> DOCUMENTED_EXITS = {EXIT_OK,
                                        EXIT_FAILED,
                                        EXIT_CANCELLED,
                                        EXIT_NO_DRIVE_FIGURES,
                                        EXIT_ABEND,
                                        EXIT_DECODER_READ_ERROR,
                                        EXIT_DECODER_WRITE_ERROR,
                                        EXIT_NOT_ALL_EXTRACTED};

std::string scratch, drive, destination, archive_path;

std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

void check_outside_destination(const uint8_t* data, size_t size) {
  if (names_in(scratch) != std::set<std::string>{"drive", "OUTSIDE.TXT"})
    fuzz_fail("extraction", "a file appeared outside drive C:");
  if (names_in(drive) != std::set<std::string>{"ARCHIVE.VEK", "DEST", "SENTINEL.TXT"})
    fuzz_fail("extraction", "a file appeared outside the destination");
  if (fuzz_read_file(scratch + "/OUTSIDE.TXT") != SENTINEL_TEXT ||
      fuzz_read_file(drive + "/SENTINEL.TXT") != SENTINEL_TEXT)
    fuzz_fail("extraction", "a sentinel file changed");
  if (fuzz_read_file(archive_path) != std::string(reinterpret_cast<const char*>(data), size))
    fuzz_fail("extraction", "the archive changed");
  if (!std::filesystem::is_directory(destination))
    fuzz_fail("extraction", "the destination is no longer a directory");
}

int run_extraction(bool selected) {
  std::vector<std::string> words = {"unvek", "-d", "-r", "C:\\ARCHIVE.VEK"};
  if (selected) words.push_back("*.*");
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  run = RunState();
  try {
    sfx_main(static_cast<int>(words.size()), argv.data(), SfxProgram::unvek);
  } catch (const FuzzExit& stop) {
    return stop.code;
  }
}

}  // namespace

// Every run ends in a stop of the program, which by design frees nothing
// first (the process would end there); what it holds is not a leak.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  scratch = fuzz_scratch_dir();
  drive = scratch + "/drive";
  destination = drive + "/DEST";
  archive_path = drive + "/ARCHIVE.VEK";
  fuzz_make_dir(destination);
  const auto* sentinel = reinterpret_cast<const uint8_t*>(SENTINEL_TEXT.data());
  fuzz_write_file(scratch + "/OUTSIDE.TXT", sentinel, SENTINEL_TEXT.size());
  fuzz_write_file(drive + "/SENTINEL.TXT", sentinel, SENTINEL_TEXT.size());
  setenv("VEMO_DRIVE_C", drive.c_str(), 1);
  unsetenv("VEMO_BOOT_DRIVE");
  unsetenv("TMP");
  unsetenv("TEMP");
  if (chdir(destination.c_str()) != 0) fuzz_fail("extraction", "cannot enter the destination");
  fuzz_track_open_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz_write_file(archive_path, data, size);
  const int code = run_extraction(size % 2 == 1);
  fuzz_close_tracked_files();

  if (DOCUMENTED_EXITS.count(code) == 0)
    fuzz_fail("extraction", "undocumented exit code " + std::to_string(code));
  if (host_cleanup_registered(run.partial_output))
    fuzz_fail("extraction", "a temporary member file is still registered");
  check_outside_destination(data, size);
  fuzz_remove_tree_contents(destination);
  return 0;
}
