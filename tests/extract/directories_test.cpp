// Destination directories and the check of unsafe member names and paths.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "sfx/archive.h"
#include "tests/support/fault_injection.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

// Maps drive letter X to a fresh temporary directory for each test, so paths like X:\A land inside
// it; TearDown drops the mapping so later tests do not see it.
class Directories : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(dir.path().c_str());
  }
  void TearDown() override { unsetenv("VEMO_DRIVE_X"); }

  // True only when the path below the temporary directory exists and is a directory; a plain file
  // of that name gives false.
  bool is_dir(const std::string& relative) {
    struct stat st;
    return stat((dir / relative).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  TempDir dir;
};

TEST_F(Directories, CreatesEveryMissingDirectoryAlongThePath) {
  const struct {
    const char* path;
    std::vector<std::string> made;
  } cases[] = {
      {"X:\\A\\B\\", {"A", "A/B"}},
      {"X:\\C\\D", {"C", "C/D"}},  // no trailing backslash: the last one too
      {"X:\\E\\\\F\\", {"E", "E/F"}},  // an empty component adds nothing
      {"X:\\G\\H.1\\I\\", {"G", "G/H.1", "G/H.1/I"}},
  };
  // All cases share one directory, so each uses its own top-level names to keep its checks apart.
  for (const auto& c : cases) {
    EXPECT_EQ(make_directories(c.path), 0);
    for (const auto& d : c.made) EXPECT_TRUE(is_dir(d)) << c.path << " " << d;
  }
}

TEST_F(Directories, CreatesNothingForTheFirstComponent) {
  EXPECT_EQ(make_directories("X:\\"), 0);
  // The first component of a relative path is never created.
  EXPECT_EQ(make_directories("REL\\"), 0);
  EXPECT_FALSE(file_exists(dir / "REL"));
  // Neither call may have made anything, so the mapped directory stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(Directories, LeavesWhatExistsAlone) {
  make_dirs(dir / "A/B");
  write_file(dir / "A/B/keep", "kept");
  write_file(dir / "F", "a plain file");
  struct stat before;
  ASSERT_EQ(stat((dir / "A/B").c_str(), &before), 0);
  // Only C is missing, so only it is made; A\B and its file are untouched.
  EXPECT_EQ(make_directories("X:\\A\\B\\C\\"), 0);
  EXPECT_TRUE(is_dir("A/B/C"));
  EXPECT_EQ(read_file(dir / "A/B/keep"), "kept");
  // A plain file in the way stays a file; nothing is made below it.
  EXPECT_EQ(make_directories("X:\\F\\G\\"), 0);
  EXPECT_EQ(read_file(dir / "F"), "a plain file");
  EXPECT_FALSE(file_exists(dir / "F/G"));
}

// Directories that exist are never made again, however deep: only the
// missing ones are, each with one mkdir.
TEST_F(Directories, OnlyMissingDirectoriesAreMade) {
  // The host side holds Deep plus 59 levels d1 to d59, while the drive path names DEEP plus 63
  // levels; names match regardless of case, so only D60 to D63 are missing and the deep case
  // expects 4 mkdirs.
  std::string deep_existing = "Deep", deep_path = "X:\\DEEP";
  for (int i = 1; i < 60; ++i) deep_existing += "/d" + std::to_string(i);
  for (int i = 1; i < 64; ++i) deep_path += "\\D" + std::to_string(i);
  make_dirs(dir / "A/B/C");
  make_dirs(dir / deep_existing);
  const struct {
    std::string path;
    long mkdirs;
  } cases[] = {
      {"X:\\A\\B\\C\\", 0},
      {"X:\\a\\b\\", 0},
      {"X:\\A\\B\\C\\D\\E\\", 2},
      {"X:\\A\\B\\C\\D\\E\\", 0},
      {"X:\\N\\", 1},
      {deep_path + "\\", 4},
      {deep_path, 0},
  };
  for (const auto& c : cases) {
    // A fresh counter per case counts only that case's mkdir calls; the repeated A\B\C\D\E case
    // gives 0 because the case before made them.
    FaultInjection faults;
    EXPECT_EQ(make_directories(c.path), 0);
    EXPECT_EQ(faults.calls("mkdir"), c.mkdirs) << c.path;
  }
  EXPECT_TRUE(is_dir("A/B/C/D/E"));
  EXPECT_TRUE(is_dir(deep_existing + "/D60/D61/D62/D63"));
}

TEST_F(Directories, PresenceCountsPlainFilesAndDriveRootsOnly) {
  make_dirs(dir / "D");
  write_file(dir / "F", "x");
  // The drive root and a plain file give 0, with or without a trailing backslash; a missing name
  // or a directory gives 1.
  EXPECT_EQ(directory_present("X:\\"), 0);
  EXPECT_EQ(directory_present("X:\\F"), 0);
  EXPECT_EQ(directory_present("X:\\F\\"), 0);
  // An existing directory does not pass the plain-file filter.
  EXPECT_EQ(directory_present("X:\\D"), 1);
  EXPECT_EQ(directory_present("X:\\MISSING"), 1);
}

TEST_F(Directories, OverlongPathsStopAtTheLimitWithoutCutting) {
  const std::string long_name(200, 'L');
  std::string path = "X:";
  for (int i = 0; i < 25; ++i) path += "\\" + long_name;  // 5,027 characters
  // Success is reported even though the whole 25-level path cannot be made.
  EXPECT_EQ(make_directories(path + "\\"), 0);
  // Whatever was made holds whole components only.
  std::string host = dir.path();
  // Walks down the chain that was made, one 200-character level at a time; at most 20 levels of
  // 201 characters each may exist.
  int levels = 0;
  while (is_dir(host.substr(dir.path().size()) + "/" + long_name)) {
    host += "/" + long_name;
    ++levels;
  }
  EXPECT_LE(levels, 20);
  // The deepest level made may hold only the full long name, so no component was cut short to fit.
  for (const auto& entry : std::filesystem::directory_iterator(host))
    EXPECT_EQ(entry.path().filename().string(), long_name);
}

class UnsafeMembers : public Directories {};

TEST_F(UnsafeMembers, NamesAndPathsThatLeaveTheDestination) {
  // Unsafe: a separator or colon in the name, a name of '.' or '..', a '..' component in the path
  // with either separator or at its end, and any colon in the path; other dots and a rooted path
  // are allowed.
  const struct {
    const char* name;
    const char* path;
    bool unsafe;
  } cases[] = {
      {"file.txt", "", false},
      {"file.txt", "SUB\\DIR\\", false},
      {"file.txt", "\\ROOTED\\", false},  // stays under the destination
      {"..file", "..A\\B..\\.C\\", false},
      {"a\\b", "", true},
      {"a/b", "", true},
      {"c:x", "", true},
      {".", "", true},
      {"..", "", true},
      {"file", "..\\", true},
      {"file", "A\\..\\", true},
      {"file", "A/../", true},
      {"file", "A\\..", true},
      {"file", "C:\\WINDOWS\\", true},
      {"file", "D:", true},
      {"file", "A\\B:C\\", true},
  };
  for (const auto& c : cases) {
    // Each case rewrites and reopens the 100-byte archive, so the read position starts at 0.
    write_file(dir / "archive", std::string(100, 'd'));
    HostFile archive = HOST_NO_FILE;
    uint32_t action = 0;
    ASSERT_EQ(host_open("X:\\archive", HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                        &archive, &action),
              HOST_OK);
    archive_take(archive);
    MemberHeader member;
    member.name = c.name;
    member.path = c.path;
    // An unsafe member's 60 stored bytes are passed over, so the archive then stands at 60; a safe
    // one leaves it at 0.
    member.stored_size = 60;
    testing::internal::CaptureStdout();
    const int result = reject_unsafe_member(archive, member);
    // Flushes the console so its message reaches the captured output before capture ends.
    host_console_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    const uint64_t position = archive_position(archive);
    EXPECT_EQ(host_close(archive), HOST_OK);
    if (c.unsafe) {
      EXPECT_EQ(result, 1) << c.path << c.name;
      EXPECT_EQ(position, 60u) << c.path << c.name;
      EXPECT_EQ(out, std::string(" * * * Unsafe name in archive: '") + c.path + c.name +
                         "', skipping extract\n");
    } else {
      EXPECT_EQ(result, 0) << c.path << c.name;
      EXPECT_EQ(position, 0u) << c.path << c.name;
      EXPECT_EQ(out, "");
    }
  }
}

}  // namespace
