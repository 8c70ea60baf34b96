// Path translation both ways and its cost along deep paths, on real
// directories mapped as drives.
#include <gtest/gtest.h>

#include <string>

#include "host/host.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

class HostPaths : public TwoMappedDrives {};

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

// A member stored below thousands of directories took tens of seconds: the
// host resolved each new path component by component, one look-up per
// component, for every directory along the path.  The leading components
// that exist are now found by halving.
TEST(HostPathsDeep, DeepPathsResolveWithFewLookUps) {
  TempDir drive;
  map_drive_x(drive.path().c_str(), "FIX.EXE");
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
