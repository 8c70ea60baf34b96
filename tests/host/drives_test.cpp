// Drives, path translation both ways, current directories and the command
// name, on real directories mapped as drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

std::string working_dir() {
  char buffer[PATH_MAX];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

// D: and E: are fresh directories; the process works in D:\WORK\Sub.
class HostPaths : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_cwd_ = working_dir();
    make_dirs(d_ / "WORK/Sub");
    make_dirs(e_ / "dir");
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    setenv("VEMO_DRIVE_E", e_.path().c_str(), 1);
    unsetenv("VEMO_DRIVE_C");
    unsetenv("VEMO_BOOT_DRIVE");
    ASSERT_EQ(chdir((d_ / "WORK/Sub").c_str()), 0);
    init("test");
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    for (const char* name : {"VEMO_DRIVE_C", "VEMO_DRIVE_D", "VEMO_DRIVE_E", "VEMO_BOOT_DRIVE"}) unsetenv(name);
    init("test");
  }
  void init(const std::string& argv0) {
    arg0_ = argv0;
    char* argv[] = {arg0_.data(), nullptr};
    host_init(1, argv);
  }
  std::string host(const std::string& vemo) {
    std::string out;
    EXPECT_EQ(host_path_of(vemo, out), HOST_OK) << vemo;
    return out;
  }

  TempDir d_, e_;
  std::string saved_cwd_, arg0_;
};

TEST_F(HostPaths, VemoToHostTable) {
  make_dirs(d_ / "WORK/Sub/ReadMe.txt");
  make_dirs(d_ / "Abc");
  make_dirs(d_ / "aBC");
  make_dirs(d_ / "caf\xc3\xa9");
  struct Case {
    const char* vemo;
    std::string host;
  } cases[] = {
      {"D:\\WORK\\FILE.TXT", d_ / "WORK/FILE.TXT"},
      {"x.txt", d_ / "WORK/Sub/x.txt"},
      {"D:x.txt", d_ / "WORK/Sub/x.txt"},
      {".", d_ / "WORK/Sub"},
      {"d:\\WORK\\.\\Sub\\..\\y", d_ / "WORK/y"},
      {"..\\..\\..\\..\\z", d_ / "z"},
      {"D:\\..\\a", d_ / "a"},
      {"D:/WORK\\\\Sub//x", d_ / "WORK/Sub/x"},
      {"d:\\work\\SUB\\readme.TXT", d_ / "WORK/Sub/ReadMe.txt"},
      {"D:\\ABC", d_ / "Abc"},  // the first spelling in byte order
      {"D:\\abc\\New", d_ / "Abc/New"},
      {"D:\\CAF\x82", d_ / "caf\xc3\xa9"},
      {"D:\\caf\x90", d_ / "caf\xc3\x89"},  // only A-Z fold: É stays É
      {"E:x", e_ / "x"},
      {"E:\\", e_.path()},
  };
  for (const Case& c : cases) EXPECT_EQ(host(c.vemo), c.host) << c.vemo;

  std::string out;
  EXPECT_EQ(host_path_of("Q:\\x", out), HOST_INVALID_DRIVE);
  EXPECT_EQ(host_path_of("", out), HOST_FILE_NOT_FOUND);
}

TEST_F(HostPaths, HostToVemo) {
  std::string vemo;
  ASSERT_EQ(host_vemo_path_of(d_ / "WORK/Sub/caf\xc3\xa9.txt", vemo), HOST_OK);
  EXPECT_EQ(vemo, "D:\\WORK\\Sub\\caf\x82.txt");
  ASSERT_EQ(host_vemo_path_of("../x", vemo), HOST_OK);
  EXPECT_EQ(vemo, "D:\\WORK\\x");
  ASSERT_EQ(host_vemo_path_of(d_.path() + "/", vemo), HOST_OK);
  EXPECT_EQ(vemo, "D:\\");
  ASSERT_EQ(host_vemo_path_of("/usr/bin", vemo), HOST_OK);  // C: is / by default
  EXPECT_EQ(vemo, "C:\\usr\\bin");

  // The longest root owns a path, by whole components.
  setenv("VEMO_DRIVE_F", (d_ / "WORK").c_str(), 1);
  init("test");
  ASSERT_EQ(host_vemo_path_of(d_ / "WORK/Sub", vemo), HOST_OK);
  EXPECT_EQ(vemo, "F:\\Sub");
  make_dirs(d_ / "WORKS");
  ASSERT_EQ(host_vemo_path_of(d_ / "WORKS", vemo), HOST_OK);
  EXPECT_EQ(vemo, "D:\\WORKS");
  int drive = 0;
  ASSERT_EQ(host_current_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 6);
  unsetenv("VEMO_DRIVE_F");

  // With C: mapped elsewhere, a path under no root has no Vemo name.
  setenv("VEMO_DRIVE_C", e_.path().c_str(), 1);
  init("test");
  EXPECT_EQ(host_vemo_path_of("/usr/bin", vemo), HOST_FILE_NOT_FOUND);
}

TEST_F(HostPaths, CurrentDirectoriesPerDrive) {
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
  ASSERT_EQ(host_full_path("D:..\\x", dir), HOST_OK);
  EXPECT_EQ(dir, "D:\\x");
  ASSERT_EQ(host_set_current_dir("D:\\"), HOST_OK);
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "E:\\dir");
  ASSERT_EQ(host_set_current_drive(4), HOST_OK);
  ASSERT_EQ(host_current_full_dir(dir), HOST_OK);
  EXPECT_EQ(dir, "D:\\");
  EXPECT_EQ(working_dir(), d_.path());

  EXPECT_EQ(host_set_current_dir("D:\\missing"), HOST_PATH_NOT_FOUND);
  write_file(d_ / "file", "x");
  EXPECT_EQ(host_set_current_dir("D:\\file"), HOST_PATH_NOT_FOUND);
  EXPECT_EQ(host_set_current_drive(17), HOST_INVALID_DRIVE);
  EXPECT_EQ(working_dir(), d_.path());
}

TEST_F(HostPaths, WorkingDirectoryOnNoDriveFailsTheQueries) {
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

TEST_F(HostPaths, BootDrive) {
  int drive = 0;
  ASSERT_EQ(host_boot_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 3);
  setenv("VEMO_BOOT_DRIVE", "e", 1);
  init("test");
  ASSERT_EQ(host_boot_drive(&drive), HOST_OK);
  EXPECT_EQ(drive, 5);
}

TEST_F(HostPaths, CommandNameAndArguments) {
  struct Case {
    std::string argv0;
    std::string expected;
  } cases[] = {
      {d_ / "FIX.EXE", "D:\\FIX.EXE"},
      {"./FIX.EXE", ".\\FIX.EXE"},
      {"sub/FIX", "sub\\FIX"},
      {"FIX", "FIX"},
      {"caf\xc3\xa9", "caf\x82"},
  };
  for (const Case& c : cases) {
    init(c.argv0);
    EXPECT_EQ(host_command_name(), c.expected) << c.argv0;
  }
  // Arguments arrive as Vemo text.
  std::string arg0 = "prog", arg1 = "\xc3\xa4.txt", arg2 = "\xe2\x82\xac", arg3 = "raw\xe4";
  char* argv[] = {arg0.data(), arg1.data(), arg2.data(), arg3.data(), nullptr};
  host_init(4, argv);
  EXPECT_STREQ(argv[1], "\x84.txt");
  EXPECT_STREQ(argv[2], "?");         // no such character in code page 850
  EXPECT_STREQ(argv[3], "raw\xe4");   // not UTF-8: left as it is
}

// A member stored below thousands of directories took tens of seconds: the
// host resolved each new path component by component, one look-up per
// component, for every directory along the path.  The leading components
// that exist are now found by halving.
TEST(HostPathsDeep, DeepPathsResolveWithFewLookUps) {
  TempDir drive;
  setenv("VEMO_DRIVE_X", drive.path().c_str(), 1);
  char arg0[] = "FIX.EXE";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
  constexpr int DEPTH = 300;
  std::string host_dir = drive.path();
  std::string vemo_path = "X:";
  for (int i = 0; i < DEPTH; ++i) {
    host_dir += "/D";
    vemo_path += "\\D";
  }
  make_dirs(host_dir);

  FaultInjection counting;
  std::string host;
  ASSERT_EQ(host_path_of(vemo_path + "\\NEW.TXT", host), HOST_OK);
  EXPECT_EQ(host, host_dir + "/NEW.TXT");
  EXPECT_LT(counting.calls("lstat"), 20);

  // A component spelled in another case along the way still resolves to
  // its spelling on disk.
  std::string mixed = vemo_path;
  mixed[mixed.size() - 1] = 'd';
  ASSERT_EQ(host_path_of(mixed + "\\NEW.TXT", host), HOST_OK);
  EXPECT_EQ(host, host_dir + "/NEW.TXT");
  unsetenv("VEMO_DRIVE_X");
}

}  // namespace
