// Drives: current drive and directories per drive, and the boot drive, on
// real directories mapped as drives.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

class HostDrives : public TwoMappedDrives {};

// The fixture leaves D: current at WORK\Sub and E: at its root, as the first expectations show;
// drives count from 1 for A, so 4 is D, 5 is E and 17 is an unmapped Q, while 0 asks for the
// current drive.
TEST_F(HostDrives, CurrentDirectoriesPerDrive) {
  int drive = 0;
  std::string dir;
  ASSERT_EQ(host_current_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 4);
  ASSERT_EQ(host_current_dir(0, dir), HOST_OK);
  EXPECT_EQ(dir, "WORK\\Sub");
  ASSERT_EQ(host_current_dir(5, dir), HOST_OK);
  EXPECT_EQ(dir, "");
  EXPECT_EQ(host_current_dir(17, dir), HOST_INVALID_DRIVE);
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "D:\\WORK\\Sub");

  // Typed in any case, reported as spelled on disk; the process follows.
  ASSERT_EQ(host_set_current_dir("\\work\\SUB\\.."), HOST_OK);
  ASSERT_EQ(host_current_dir(0, dir), HOST_OK);
  EXPECT_EQ(dir, "WORK");
  EXPECT_EQ(working_dir(), d_ / "WORK");

  // Another drive's directory changes without moving the process.
  ASSERT_EQ(host_set_current_dir("e:\\DIR"), HOST_OK);
  EXPECT_EQ(working_dir(), d_ / "WORK");
  ASSERT_EQ(host_set_current_drive(5), HOST_OK);
  EXPECT_EQ(working_dir(), e_ / "dir");
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "E:\\dir");
  // A drive letter with no backslash is relative to that drive's own current directory, WORK, so
  // "..\x" climbs to the root.
  ASSERT_EQ(host_full_path("D:..\\x", dir), HOST_OK);
  EXPECT_EQ(dir, "D:\\x");
  // Setting D:'s directory while E: is current leaves both the reported full directory and the
  // working directory on E: until the drive itself changes.
  ASSERT_EQ(host_set_current_dir("D:\\"), HOST_OK);
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "E:\\dir");
  ASSERT_EQ(host_set_current_drive(4), HOST_OK);
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "D:\\");
  EXPECT_EQ(working_dir(), d_.path());

  // A missing directory and a plain file both fail the same way, and no failed call moves the
  // process.
  EXPECT_EQ(host_set_current_dir("D:\\missing"), HOST_PATH_NOT_FOUND);
  write_file(d_ / "file", "x");
  EXPECT_EQ(host_set_current_dir("D:\\file"), HOST_PATH_NOT_FOUND);
  EXPECT_EQ(host_set_current_drive(17), HOST_INVALID_DRIVE);
  EXPECT_EQ(working_dir(), d_.path());
}

// With the working directory outside every mapped root, the current-drive queries fail, while a
// mapped drive named by number still answers.
TEST_F(HostDrives, WorkingDirectoryOnNoDriveFailsTheQueries) {
  TempDir elsewhere;
  ASSERT_EQ(chdir(elsewhere.path().c_str()), 0);
  setenv("VEMO_DRIVE_C", e_.path().c_str(), 1);
  init("test");
  int drive = 0;
  std::string dir;
  EXPECT_EQ(host_current_drive(&drive), HOST_INVALID_DRIVE);
  EXPECT_EQ(host_current_dir(0, dir), HOST_INVALID_DRIVE);
  EXPECT_EQ(host_current_full_dir(dir), HOST_INVALID_DRIVE);
  ASSERT_EQ(host_current_dir(3, dir), HOST_OK);  // C: itself is mapped, at its root
  EXPECT_EQ(dir, "");
}

TEST_F(HostDrives, BootDrive) {
  int drive = 0;
  ASSERT_EQ(host_boot_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 3);
  // The environment names the boot drive by a lower-case letter; without it the boot drive is C:.
  setenv("VEMO_BOOT_DRIVE", "e", 1);
  init("test");
  ASSERT_EQ(host_boot_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 5);
}

}  // namespace
