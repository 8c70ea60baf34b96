// The installer profile stand-in and the rundal stand-in, from files on the
// boot drive.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

// Mixes CRLF and LF line ends and ';' comment lines. It has spaces around '=' and around values, a
// section name padded inside its brackets, an empty value, and [Editor] twice, so the tests can
// check trimming, merging and exact matching.
constexpr const char* PROFILE_TEXT =
    "; installed products\r\n"
    "[Editor]\r\n"
    "ApplicationName = Vemo Editor \r\n"
    "Version=1.20\r\n"
    "FilePath=  D:\\APPS\\EDIT\r\n"
    "\r\n"
    "  [ Mail ]\n"
    "ApplicationName=Mail\n"
    "Version=2.0.1234567890\n"
    "Empty=\n"
    "; FilePath=D:\\commented\n"
    "[Tools]\n"
    "FilePath=C:\\TOOLS\n"
    "[Editor]\n"
    "Extra=more\n";

class HostProfileTest : public ::testing::Test {
 protected:
  // The anchor is obtained before the profile is opened, and TearDown closes and releases in the
  // reverse order. The profile sits at the path the host is asked to open on D:.
  void SetUp() override {
    make_dirs(d_ / "VEMO/SYSTEM");
    write_file(d_ / "VEMO/SYSTEM/QUMIS.INI", PROFILE_TEXT);
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    init();
    ASSERT_EQ(host_anchor_obtain(), HOST_OK);
    ASSERT_EQ(host_profile_open("D:\\VEMO\\SYSTEM\\QUMIS.INI", &profile_), HOST_OK);
  }
  void TearDown() override {
    EXPECT_EQ(host_profile_close(profile_), HOST_OK);
    EXPECT_EQ(host_anchor_release(), HOST_OK);
    unsetenv("VEMO_DRIVE_D");
    init();
  }
  static void init() {
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
  }
  // The buffer has one byte more than room and is filled with '#', so any write past room shows up
  // in the extra byte. The returned length must equal strlen, which means the value is
  // NUL-terminated within room. With room 0 nothing is written and the buffer has no NUL, so
  // strlen is skipped.
  std::string query(const char* application, const char* key, size_t room) {
    std::vector<char> buffer(room + 1, '#');
    size_t length = host_profile_query(profile_, application, key, buffer.data(), room);
    EXPECT_EQ(buffer[room], '#') << "wrote past the room";
    if (room > 0) {
      EXPECT_EQ(strlen(buffer.data()), length);
    }
    return std::string(buffer.data(), length);
  }

  TempDir d_;
  HostProfile* profile_ = nullptr;
};

// The room counts the terminator: room 10 yields the 9 characters "2.0.12345" plus NUL, and room 1
// yields only the NUL. Section names ignore the padding in "[ Mail ]", while key names must match
// exactly.
TEST_F(HostProfileTest, KeysAndTheRoomGiven) {
  EXPECT_EQ(query("Editor", "ApplicationName", 256), "Vemo Editor");
  EXPECT_EQ(query("Editor", "FilePath", 261), "D:\\APPS\\EDIT");
  EXPECT_EQ(query("Editor", "Extra", 100), "more");  // a second section of the same name
  EXPECT_EQ(query("Mail", "Version", 10), "2.0.12345");
  EXPECT_EQ(query("Mail", "Version", 1), "");
  EXPECT_EQ(query("Mail", "Empty", 10), "");
  EXPECT_EQ(query("Mail", "FilePath", 10), "");  // commented out
  EXPECT_EQ(query("Mail", "version", 10), "");   // names are exact
  EXPECT_EQ(query("Nothing", "Version", 10), "");
  EXPECT_EQ(query("Mail", "Version", 0), "");
}

// Each name appears once, in order of first appearance, each followed by NUL, with one more NUL at
// the end: 7 + 5 + 6 + 1 = 19 bytes.
TEST_F(HostProfileTest, ListOfApplications) {
  std::vector<char> buffer(100, '#');
  size_t used = host_profile_query(profile_, nullptr, nullptr, buffer.data(), buffer.size());
  EXPECT_EQ(std::string(buffer.data(), used), std::string("Editor\0Mail\0Tools\0\0", 19));

  // Cut to the room: whole names only, and always the empty name at the end.
  for (size_t room : {14u, 13u, 8u, 7u, 1u}) {
    std::fill(buffer.begin(), buffer.end(), '#');
    used = host_profile_query(profile_, nullptr, nullptr, buffer.data(), room);
    std::string expected = room >= 13   ? std::string("Editor\0Mail\0\0", 13)
                           : room >= 8  ? std::string("Editor\0\0", 8)
                                        : std::string("\0", 1);
    EXPECT_EQ(std::string(buffer.data(), used), expected) << room;
    EXPECT_EQ(buffer[room], '#') << room;
  }
}

// A missing file gives HOST_PATH_NOT_FOUND and leaves the handle null. No anchor is obtained here,
// and init runs again after D: is unmapped.
TEST(HostProfileFile, MissingProfile) {
  TempDir d;
  setenv("VEMO_DRIVE_D", d.path().c_str(), 1);
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
  HostProfile* profile = nullptr;
  EXPECT_EQ(host_profile_open("D:\\VEMO\\SYSTEM\\QUMIS.INI", &profile), HOST_PATH_NOT_FOUND);
  EXPECT_EQ(profile, nullptr);
  unsetenv("VEMO_DRIVE_D");
  host_init(1, argv);
}

// E: is mapped and named as the boot drive. Without a report, rundal exits 0 and prints nothing.
// With one, its output must equal the file byte for byte, with CRLFs and the byte 0x82 untouched.
TEST(Rundal, PrintsTheReportUnchanged) {
  TempDir boot;
  make_dirs(boot / "VEMO/SYSTEM");
  std::string report = "D:\\PROD\\LEVEL.LVL\r\nVemo Product\r\nVersion 1.2\r\ncaf\x82\r\n\r\n";
  ProcessOptions options;
  options.env = {{"VEMO_DRIVE_E", boot.path()}, {"VEMO_BOOT_DRIVE", "E"}};
  options.cwd = boot.path();

  ProcessResult none = run_process(bin_path("rundal"), {}, options);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(none.err, "");

  write_file(boot / "VEMO/SYSTEM/RUNDAL.RPT", report);
  ProcessResult result = run_process(bin_path("rundal"), {}, options);
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, report);
}

// A report exists, yet neither output may contain its text, so the options are handled without
// reading the report.
TEST(Rundal, HelpAndVersionReadNoReport) {
  TempDir boot;
  make_dirs(boot / "VEMO/SYSTEM");
  write_file(boot / "VEMO/SYSTEM/RUNDAL.RPT", "D:\\PROD\\LEVEL.LVL\r\n");
  ProcessOptions options;
  options.env = {{"VEMO_DRIVE_E", boot.path()}, {"VEMO_BOOT_DRIVE", "E"}};
  options.cwd = boot.path();
  const ProcessResult help = run_process(bin_path("rundal"), {"--help"}, options);
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_EQ(help.out.rfind("Usage: rundal\n", 0), 0u);
  const ProcessResult version = run_process(bin_path("rundal"), {"--version"}, options);
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("rundal ", 0), 0u);
  EXPECT_EQ(version.out.find("LEVEL"), std::string::npos);
}

}  // namespace
