// Start-up and listing with host calls failing: each failure ends the run with
// the message and exit code the driver defines for that step, never a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tests/support/fault_injection.h"
#include "sfx/driver.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

class StartupFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(drive / "FIX.EXE",
               self_extractor(stored_archive({member("A.TXT", "alpha"), member("B.TXT", "b")})));
  }
  // Runs the plain stub's driver with its console on the error output, for
  // EXPECT_EXIT to match; argument 0 names the fixture directly.
  void run_listing() {
    dup2(2, 1);
    setenv("VEMO_DRIVE_C", drive.path().c_str(), 1);
    if (chdir(drive.path().c_str()) != 0) std::_Exit(99);
    char name[] = "C:\\FIX.EXE";
    char option[] = "-l";
    char* argv[] = {name, option, nullptr};
    sfx_main(2, argv, SfxProgram::plain);
  }
  TempDir drive;
  FaultInjection faults;
};

TEST_F(StartupFaults, EachStepReportsItsOwnFailure) {
  const struct {
    const char* call;
    long nth;
    const char* output;
    int exit_code;
  } cases[] = {
      // The first stream open, the second, and the low-level open.
      {"open", 1, "^Error opening file: C:\\\\FIX\\.EXE\nself extract cancelled\n$", 1},
      {"open", 2, "^\\* \\* \\* Error opening file: \\[C:\\\\FIX\\.EXE\\]\n$", 1},
      {"open", 3, "^\\* \\* \\* Error opening file: \\[C:\\\\FIX\\.EXE\\]\n$", 1},
      // The header read, then the magic read.
      {"read", 1, "^\\* \\* \\* Error reading file: C:\\\\FIX\\.EXE\n$", 1},
      {"read", 2, "^Error 1 in archive header record, extract cancelled\n$", 1},
      // Positioning at the payload.
      {"lseek", 1, "^Error 1 in archive header record, extract cancelled\n$", 1},
      // A record that cannot be read: the listing still ends with its totals,
      // and with the failure's exit code.
      {"read", 3, "VEK010E -> C:\\\\FIX\\.EXE, is not an archive, or is out of sync\\. VEK "
                  "cancelled\n.*Totals\n$", 1},
  };
  for (const auto& c : cases) {
    faults.clear();
    faults.fail(c.call, c.nth, EIO);
    EXPECT_EXIT(run_listing(), ::testing::ExitedWithCode(c.exit_code), c.output)
        << c.call << " #" << c.nth;
  }
}

TEST_F(StartupFaults, EveryCallFailingInTurnEndsInADefinedWay) {
  const char* const defined_endings =
      "^(Self Extracting File \\(C:\\\\FIX\\.EXE\\) Table of Contents\n.*Totals\n"
      "|Error opening file: .*\nself extract cancelled\n"
      "|\\* \\* \\* Error opening file: \\[C:\\\\FIX\\.EXE\\]\n"
      "|\\* \\* \\* Error reading file: C:\\\\FIX\\.EXE\n"
      "|Error 1 in archive header record, extract cancelled\n"
      "|ERROR - GetWorkPath\n|ERROR - GetWorkDrive\n)$";
  const auto defined_exit = [](int status) {
    return WIFEXITED(status) && WEXITSTATUS(status) <= 2;
  };
  for (const char* call : {"open", "close", "read", "lseek", "fstat", "stat", "lstat", "fcntl",
                           "getcwd", "realpath", "access", "opendir", "readdir"}) {
    for (long nth = 1; nth <= 8; ++nth) {
      faults.clear();
      faults.fail(call, nth, EIO, true);
      EXPECT_EXIT(run_listing(), defined_exit, defined_endings) << call << " #" << nth;
    }
  }
}

}  // namespace
