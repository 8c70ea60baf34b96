// Files on real directories mapped as drives: open actions and share modes,
// attributes and stamps, directory search, streams and full disks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

// Action and mode pairs used throughout: open only an existing file, create or truncate, and read
// access that shares with everyone.
constexpr uint32_t OPEN_EXISTING = HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW;
constexpr uint32_t CREATE_OR_REPLACE = HOST_REPLACE_IF_EXISTS | HOST_CREATE_IF_NEW;
constexpr uint32_t READ_SHARED = HOST_ACCESS_READ | HOST_DENY_NONE;

// Packs a calendar date as years since 1980, month and day in bit fields, e.g. 2021-06-15 gives
// (41<<9)|(6<<5)|15 = 21199; nothing is range-checked, which lets tests build stamps such as Feb
// 30 or month 13 on purpose.
uint16_t pack_date(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
// Packs a time with the seconds halved, so 13:45:30 gives (13<<11)|(45<<5)|15 = 28079 and an odd
// second is lost.
uint16_t pack_time(int hour, int minute, int second) {
  return static_cast<uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

// A file system of its own on a temporary directory; mounted() is false
// where this process may not mount.
class Mount {
 public:
  // The file system type also serves as the mount source; without permission to mount, the call
  // fails and mounted_ stays false instead of failing the test.
  Mount(const char* type, const char* options) {
    mounted_ = mount(type, dir_.path().c_str(), type, 0, options) == 0;
  }
  // A lazy detach unmounts even while something is still open inside; the destructor body runs
  // before dir_ is destroyed, so the mount is gone before its directory is cleaned up.
  ~Mount() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

// D: is a fresh directory and the working directory.
class HostFiles : public ::testing::Test {
 protected:
  // The working directory is saved because map_d moves into the drive's root; "/" stands in when
  // getcwd fails.
  void SetUp() override {
    char buffer[PATH_MAX];
    saved_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
    map_d(d_.path());
  }
  // Restoring the directory, dropping the mapping and re-initialising keep one test's drive from
  // leaking into the next.
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    unsetenv("VEMO_DRIVE_D");
    init();
  }
  // host_init runs last so it sees both the new mapping and the new working directory, which makes
  // D: the current drive.
  void map_d(const std::string& root) {
    setenv("VEMO_DRIVE_D", root.c_str(), 1);
    ASSERT_EQ(chdir(root.c_str()), 0);
    init();
  }
  static void init() {
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
  }
  // Checks the return code against the expectation and hands back whatever handle host_open wrote,
  // which stays HOST_NO_FILE on failure.
  static HostFile open_file(const std::string& path, uint32_t action, uint32_t mode, int expected_rc = HOST_OK) {
    HostFile file = HOST_NO_FILE;
    uint32_t taken = 0;
    EXPECT_EQ(host_open(path, action, mode, 0, &file, &taken), expected_rc) << path;
    return file;
  }

  TempDir d_;
  std::string saved_cwd_;
};

TEST_F(HostFiles, OpenActionsTable) {
  make_dirs(d_ / "dir");
  // 300 characters in one name, for the name-too-long row.
  std::string long_name = "D:\\" + std::string(300, 'n');
  struct Case {
    const char* path;
    bool exists;
    uint32_t action;
    uint32_t mode;
    int rc;
    uint32_t taken;
  } cases[] = {
      {"D:\\F", true, OPEN_EXISTING, READ_SHARED, HOST_OK, HOST_FILE_EXISTED},
      {"D:\\F", true, HOST_FAIL_IF_EXISTS | HOST_CREATE_IF_NEW, READ_SHARED, HOST_FILE_EXISTS, 0},
      {"D:\\F", true, CREATE_OR_REPLACE, HOST_ACCESS_READWRITE | HOST_DENY_WRITE, HOST_OK, HOST_FILE_TRUNCATED},
      {"D:\\F", false, OPEN_EXISTING, READ_SHARED, HOST_FILE_NOT_FOUND, 0},
      {"D:\\F", false, HOST_OPEN_IF_EXISTS | HOST_CREATE_IF_NEW, HOST_ACCESS_WRITE | HOST_DENY_WRITE | HOST_NO_CACHE,
       HOST_OK, HOST_FILE_CREATED},
      {"D:\\NO\\F", false, CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_NONE, HOST_PATH_NOT_FOUND, 0},
      {"D:\\NO\\F", false, OPEN_EXISTING, READ_SHARED, HOST_PATH_NOT_FOUND, 0},
      {"D:\\dir", true, OPEN_EXISTING, READ_SHARED, HOST_ACCESS_DENIED, 0},
      {long_name.c_str(), false, CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_NONE, HOST_NAME_TOO_LONG, 0},
      {"Q:\\F", false, OPEN_EXISTING, READ_SHARED, HOST_INVALID_DRIVE, 0},
      {"D:\\F", true, HOST_FAIL_IF_EXISTS | HOST_FAIL_IF_NEW, READ_SHARED, HOST_INVALID_PARAMETER, 0},
      {"D:\\F", true, OPEN_EXISTING, HOST_ACCESS_READ, HOST_INVALID_PARAMETER, 0},  // no share mode
      {"D:\\F", true, OPEN_EXISTING, 0x0003 | HOST_DENY_NONE, HOST_INVALID_PARAMETER, 0},
  };
  // Each row starts from no F, recreated with "old data" only when the row says it exists, so
  // every case sees a known state.
  for (const Case& c : cases) {
    remove_tree(d_ / "F");
    if (c.exists) write_file(d_ / "F", "old data");
    HostFile file = HOST_NO_FILE;
    uint32_t taken = 0;
    EXPECT_EQ(host_open(c.path, c.action, c.mode, 0, &file, &taken), c.rc) << c.path << " " << c.action;
    // A refused open must leave the handle untouched.
    if (c.rc != HOST_OK) {
      EXPECT_EQ(file, HOST_NO_FILE);
      continue;
    }
    EXPECT_EQ(taken, c.taken) << c.path << " " << c.action;
    EXPECT_EQ(host_close(file), HOST_OK);
    // Only opening an existing file keeps its contents; a created or truncated file must be empty.
    EXPECT_EQ(read_file(d_ / "F"), c.taken == HOST_FILE_EXISTED ? "old data" : "");
  }
}

TEST_F(HostFiles, ReadWriteAndPosition) {
  HostFile file = open_file("d:\\data.bin", CREATE_OR_REPLACE, HOST_ACCESS_READWRITE | HOST_DENY_WRITE);
  uint32_t done = 0;
  ASSERT_EQ(host_write(file, "hello world", 11, &done), HOST_OK);
  EXPECT_EQ(done, 11u);
  uint64_t position = 0;
  ASSERT_EQ(host_set_position(file, 6, HOST_SEEK_BEGIN, &position), HOST_OK);
  EXPECT_EQ(position, 6u);
  char buffer[16] = {};
  ASSERT_EQ(host_read(file, buffer, sizeof buffer, &done), HOST_OK);  // a short count is the end
  EXPECT_EQ(std::string(buffer, done), "world");
  // After the five-byte read the position is 11, and 11 - 5 = 6.
  ASSERT_EQ(host_set_position(file, -5, HOST_SEEK_CURRENT, &position), HOST_OK);
  EXPECT_EQ(position, 6u);
  ASSERT_EQ(host_set_position(file, 0, HOST_SEEK_END, &position), HOST_OK);
  EXPECT_EQ(position, 11u);
  // 11 - 20 would land before the start; 7 is no seek origin.
  EXPECT_EQ(host_set_position(file, -20, HOST_SEEK_CURRENT, &position), HOST_INVALID_PARAMETER);
  EXPECT_EQ(host_set_position(file, 0, 7, &position), HOST_INVALID_PARAMETER);
  ASSERT_EQ(host_flush_file(file), HOST_OK);
  HostFileInfo info;
  ASSERT_EQ(host_query_file_info(file, info), HOST_OK);
  EXPECT_EQ(info.size, 11u);
  ASSERT_EQ(host_close(file), HOST_OK);
  EXPECT_EQ(read_file(d_ / "data.bin"), "hello world");
  // A closed handle is no longer valid, so a second close is refused.
  EXPECT_EQ(host_close(file), HOST_INVALID_PARAMETER);
}

TEST_F(HostFiles, NewFilesTakeProgramExecuteBits) {
  // With umask 027, files given execute bits come out 0777 & ~027 = 0750 and the rest 0666 & ~027
  // = 0640; the old umask is put back at the end.
  mode_t saved = umask(027);
  for (const char* name : {"tool.exe", "RUN.CMD", "x.Bat", "y.com", "plain.txt", "noext"}) {
    HostFile file = open_file(std::string("D:\\") + name, CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_WRITE);
    EXPECT_EQ(host_close(file), HOST_OK);
    struct stat st;
    ASSERT_EQ(stat((d_ / name).c_str(), &st), 0);
    std::string text = name;
    // The test's own rule: a name with a dot that does not end in ".txt" counts as a program, in
    // any case; "noext" has no dot and stays 0640.
    bool program = text.find('.') != std::string::npos && text.substr(text.size() - 4) != ".txt";
    EXPECT_EQ(st.st_mode & 0777, program ? 0750u : 0640u) << name;
  }
  umask(saved);
}

TEST_F(HostFiles, ReadOnlyAttributeHoldsForEveryUser) {
  write_file(d_ / "ro.txt", "keep");
  HostFileInfo info;
  info.attributes = HOST_ATTR_READONLY;
  ASSERT_EQ(host_set_path_info("D:\\RO.TXT", info), HOST_OK);
  struct stat st;
  ASSERT_EQ(stat((d_ / "ro.txt").c_str(), &st), 0);
  // Read-only clears the write bit for owner, group and others, not only the owner's.
  EXPECT_EQ(st.st_mode & 0222, 0u);

  // Every way of writing is refused: opening for write, replacing, deleting, and an append stream,
  // which reports EACCES through host_last_errno.
  open_file("D:\\ro.txt", OPEN_EXISTING, HOST_ACCESS_WRITE | HOST_DENY_WRITE, HOST_ACCESS_DENIED);
  open_file("D:\\ro.txt", CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_WRITE, HOST_ACCESS_DENIED);
  EXPECT_EQ(host_delete("D:\\ro.txt"), HOST_ACCESS_DENIED);
  EXPECT_EQ(host_stream_open("D:\\ro.txt", "ab"), nullptr);
  EXPECT_EQ(host_last_errno(), EACCES);
  HostFile file = open_file("D:\\ro.txt", OPEN_EXISTING, READ_SHARED);
  ASSERT_EQ(host_query_file_info(file, info), HOST_OK);
  EXPECT_EQ(info.attributes & HOST_ATTR_READONLY, HOST_ATTR_READONLY);
  EXPECT_EQ(host_close(file), HOST_OK);
  EXPECT_EQ(read_file(d_ / "ro.txt"), "keep");

  // An all-zero info clears the attribute; only the owner's write bit is checked as restored.
  info = HostFileInfo();
  ASSERT_EQ(host_set_path_info("D:\\ro.txt", info), HOST_OK);
  ASSERT_EQ(stat((d_ / "ro.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0200, 0200u);  // the owner may write again
  EXPECT_EQ(host_delete("D:\\ro.txt"), HOST_OK);
}

TEST_F(HostFiles, AttributesAndStampsRoundTrip) {
  write_file(d_ / "file.txt", "x");
  struct stat before;
  // Taken before the change so the access time can be compared afterwards.
  ASSERT_EQ(stat((d_ / "file.txt").c_str(), &before), 0);
  HostFile file = open_file("D:\\FILE.TXT", OPEN_EXISTING, HOST_ACCESS_READWRITE | HOST_DENY_WRITE);
  HostFileInfo info;
  info.write_date = pack_date(2021, 6, 15);
  info.write_time = pack_time(13, 45, 30);
  info.attributes = HOST_ATTR_HIDDEN | HOST_ATTR_SYSTEM | HOST_ATTR_ARCHIVE;
  ASSERT_EQ(host_set_file_info(file, info), HOST_OK);  // zero access stamp: unchanged
  EXPECT_EQ(host_close(file), HOST_OK);

  HostFileInfo back;
  ASSERT_EQ(host_query_path_info("D:\\file.txt", back), HOST_OK);
  EXPECT_EQ(back.write_date, info.write_date);
  EXPECT_EQ(back.write_time, info.write_time);
  EXPECT_EQ(back.attributes, info.attributes);
  EXPECT_EQ(back.size, 1u);
  struct stat after;
  ASSERT_EQ(stat((d_ / "file.txt").c_str(), &after), 0);
  EXPECT_EQ(after.st_atim.tv_sec, before.st_atim.tv_sec);
  struct tm local = {};
  // tm_year counts from 1900 and tm_mon from 0, so this is 2021-06-15; tm_isdst of -1 lets mktime
  // decide daylight time for that date.
  local.tm_year = 121, local.tm_mon = 5, local.tm_mday = 15, local.tm_hour = 13, local.tm_min = 45;
  local.tm_sec = 30, local.tm_isdst = -1;
  EXPECT_EQ(after.st_mtime, mktime(&local));  // local time
  char text[32] = {};
  // The attributes are kept as text in the user.DOSATTRIB extended attribute; reading one byte
  // fewer than the buffer keeps the zero-filled text terminated.
  ASSERT_GT(getxattr((d_ / "file.txt").c_str(), "user.DOSATTRIB", text, sizeof text - 1), 0);
  EXPECT_STREQ(text, "0x26");

  // A zero write stamp leaves the write stamp too.
  HostFileInfo attributes_only;
  attributes_only.attributes = HOST_ATTR_ARCHIVE;
  ASSERT_EQ(host_set_path_info("D:\\file.txt", attributes_only), HOST_OK);
  ASSERT_EQ(host_query_path_info("D:\\file.txt", back), HOST_OK);
  EXPECT_EQ(back.write_date, info.write_date);
  EXPECT_EQ(back.write_time, info.write_time);
  EXPECT_EQ(back.attributes, HOST_ATTR_ARCHIVE);

  // A stamp that names no day is refused and changes nothing.
  HostFileInfo bad;
  // Feb 30 and month 13 both fit the packed fields but name no day.
  bad.write_date = pack_date(2021, 2, 30);
  bad.write_time = pack_time(1, 0, 0);
  EXPECT_EQ(host_set_path_info("D:\\file.txt", bad), HOST_INVALID_PARAMETER);
  bad.write_date = pack_date(2021, 13, 1);
  EXPECT_EQ(host_set_path_info("D:\\file.txt", bad), HOST_INVALID_PARAMETER);
  ASSERT_EQ(host_query_path_info("D:\\file.txt", back), HOST_OK);
  EXPECT_EQ(back.write_date, info.write_date);

  // Before 1980 reads as the first moment a packed date can hold.
  struct timespec old_times[2] = {{100000000, 0}, {100000000, 0}};  // 1973
  // Sets both access and modification time to 100000000 seconds after the epoch.
  ASSERT_EQ(utimensat(AT_FDCWD, (d_ / "file.txt").c_str(), old_times, 0), 0);
  ASSERT_EQ(host_query_path_info("D:\\file.txt", back), HOST_OK);
  // The stamp is clamped to 1980-01-01 00:00:00 rather than wrapping.
  EXPECT_EQ(back.write_date, pack_date(1980, 1, 1));
  EXPECT_EQ(back.write_time, 0);

  make_dirs(d_ / "Sub");
  // The directory is found in another case and reports the directory attribute alone.
  ASSERT_EQ(host_query_path_info("D:\\sub", back), HOST_OK);
  EXPECT_EQ(back.attributes, HOST_ATTR_DIRECTORY);
  // A missing last name is file-not-found; a missing directory before it is path-not-found.
  EXPECT_EQ(host_query_path_info("D:\\none", back), HOST_FILE_NOT_FOUND);
  EXPECT_EQ(host_query_path_info("D:\\none\\x", back), HOST_PATH_NOT_FOUND);
}

// Attributes on a file system that keeps no extended attributes: read-only
// and directory survive, the rest is dropped without an error.
void expect_attributes_without_xattrs() {
  // The file is created with the hidden attribute, then given read-only, hidden and archive; only
  // read-only can come back, since it lives in the mode bits.
  HostFile file = HOST_NO_FILE;
  uint32_t taken;
  ASSERT_EQ(host_open("D:\\plain.txt", CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_WRITE,
                      HOST_ATTR_HIDDEN, &file, &taken),
            HOST_OK);
  EXPECT_EQ(host_close(file), HOST_OK);
  HostFileInfo info;
  info.attributes = HOST_ATTR_READONLY | HOST_ATTR_HIDDEN | HOST_ATTR_ARCHIVE;
  EXPECT_EQ(host_set_path_info("D:\\plain.txt", info), HOST_OK);
  HostFileInfo back;
  ASSERT_EQ(host_query_path_info("D:\\plain.txt", back), HOST_OK);
  EXPECT_EQ(back.attributes, HOST_ATTR_READONLY);
  std::vector<HostFindResult> found;
  // The search sees the same single attribute, and the one entry also shows the drive holds
  // nothing else.
  ASSERT_EQ(host_find_all("D:\\*", HOST_FILTER_NORMAL, found), HOST_OK);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].info.attributes, HOST_ATTR_READONLY);
}

TEST_F(HostFiles, FileSystemWithoutExtendedAttributes) {
  Mount ramfs("ramfs", "");
  if (!ramfs.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  write_file(ramfs.path() + "/probe", "");
  // If ramfs here does keep user extended attributes, the test would prove nothing and is skipped.
  if (setxattr((ramfs.path() + "/probe").c_str(), "user.DOSATTRIB", "0x0", 3, 0) == 0) {
    GTEST_SKIP() << "ramfs keeps user extended attributes on this kernel";
  }
  // The probe is removed so the later search finds exactly one file.
  unlink((ramfs.path() + "/probe").c_str());
  map_d(ramfs.path());
  expect_attributes_without_xattrs();
  // Moves D: and the working directory back out of the mount before the Mount destructor detaches
  // it.
  map_d(d_.path());
}

TEST_F(HostFiles, ExtendedAttributesUnsupportedByInjection) {
  FaultInjection faults;
  // All four extended-attribute calls are made to fail with ENOTSUP, so an ordinary directory
  // behaves like one without extended attributes.
  for (const char* call : {"fgetxattr", "getxattr", "fsetxattr", "setxattr"}) faults.fail(call, 1, ENOTSUP, true);
  expect_attributes_without_xattrs();
}

TEST_F(HostFiles, DenyWriteBetweenProcesses) {
  write_file(d_ / "shared.dat", "data");
  // ready carries the child's open result to the parent; done holds the child, and with it the
  // open file, until the parent has finished its checks.
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The writer: holds the file open for writing, denying writes to others.
    HostFile file = HOST_NO_FILE;
    uint32_t taken;
    int rc = host_open("D:\\shared.dat", OPEN_EXISTING, HOST_ACCESS_READWRITE | HOST_DENY_WRITE, 0, &file, &taken);
    char byte = rc == HOST_OK ? 'y' : 'n';
    if (write(ready[1], &byte, 1) != 1) _exit(2);
    // Blocks until the parent writes, keeping the handle open the whole time; _exit then ends the
    // child without running the test's cleanup.
    if (read(done[0], &byte, 1) < 0) _exit(2);
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  ASSERT_EQ(byte, 'y');

  // While another process writes and denies writing, a new open is refused if it asks to deny
  // writing, asks for write access, or would replace the file.
  open_file("D:\\shared.dat", OPEN_EXISTING, HOST_ACCESS_READ | HOST_DENY_WRITE, HOST_SHARING_VIOLATION);
  open_file("D:\\shared.dat", OPEN_EXISTING, HOST_ACCESS_WRITE | HOST_DENY_NONE, HOST_SHARING_VIOLATION);
  open_file("D:\\shared.dat", CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_WRITE, HOST_SHARING_VIOLATION);
  EXPECT_EQ(read_file(d_ / "shared.dat"), "data");  // the refused replace truncated nothing
  // A reader that denies nothing is compatible with the writer.
  HostFile reader = open_file("D:\\shared.dat", OPEN_EXISTING, READ_SHARED);
  EXPECT_EQ(host_close(reader), HOST_OK);

  ASSERT_EQ(write(done[1], "x", 1), 1);
  int status = 0;
  // Waiting for the child to end makes sure its hold on the file is gone before the next opens.
  waitpid(child, &status, 0);
  HostFile file = open_file("D:\\shared.dat", OPEN_EXISTING, HOST_ACCESS_READ | HOST_DENY_WRITE);
  // Two readers that deny writing share the file.
  HostFile second = open_file("D:\\shared.dat", OPEN_EXISTING, HOST_ACCESS_READ | HOST_DENY_WRITE);
  EXPECT_EQ(host_close(second), HOST_OK);
  EXPECT_EQ(host_close(file), HOST_OK);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(HostFiles, FindWithAttributeFilter) {
  write_file(d_ / "b.txt", "bb");
  write_file(d_ / "A.TXT", "a");
  write_file(d_ / "readme", "r");
  write_file(d_ / "h.txt", "h");
  make_dirs(d_ / "Sub");
  HostFileInfo hidden;
  hidden.attributes = HOST_ATTR_HIDDEN;
  // Marking h.txt hidden lets the filters below tell hidden files apart.
  ASSERT_EQ(host_set_path_info("D:\\h.txt", hidden), HOST_OK);

  auto names = [](const std::string& pattern, uint32_t filter) {
    std::vector<HostFindResult> found;
    std::string joined;
    int rc = host_find_all(pattern, filter, found);
    for (const HostFindResult& entry : found) joined += entry.name + " ";
    return rc == HOST_OK ? joined : "rc=" + std::to_string(rc);
  };
  // The normal filter leaves out the hidden file and the directory.
  EXPECT_EQ(names("D:\\*.txt", HOST_FILTER_NORMAL), "A.TXT b.txt ");
  // A pattern with no drive uses the current directory, and asking for hidden includes h.txt.
  EXPECT_EQ(names("*.TXT", HOST_ATTR_HIDDEN), "A.TXT b.txt h.txt ");
  // "*.*" also matches a name with no dot, such as readme.
  EXPECT_EQ(names("D:*.*", HOST_FILTER_NORMAL), "A.TXT b.txt readme ");
  EXPECT_EQ(names("D:\\?.txt", HOST_ATTR_DIRECTORY | HOST_ATTR_HIDDEN), "A.TXT b.txt h.txt ");
  // Sub is a directory, so the normal filter finds nothing, and no match is an error code rather
  // than an empty list.
  EXPECT_EQ(names("D:\\s*", HOST_FILTER_NORMAL), "rc=18");
  EXPECT_EQ(names("D:\\s*", HOST_ATTR_DIRECTORY), "Sub ");
  // A pattern that ends at the directory, with no name part, also matches nothing.
  EXPECT_EQ(names("D:\\", HOST_ATTR_DIRECTORY), "rc=18");
  // A missing directory, or a file used as a directory, fails with a different code from no match.
  EXPECT_EQ(names("D:\\missing\\*", HOST_FILTER_NORMAL), "rc=3");
  EXPECT_EQ(names("D:\\b.txt\\*", HOST_FILTER_NORMAL), "rc=3");

  HostFindResult first;
  ASSERT_EQ(host_find_first("d:\\*.TXT", HOST_FILTER_NORMAL, first), HOST_OK);
  EXPECT_EQ(first.name, "A.TXT");
  // An exact name in another case is reported as spelled on disk, with its size.
  ASSERT_EQ(host_find_first("D:\\B.TXT", HOST_FILTER_NORMAL, first), HOST_OK);
  EXPECT_EQ(first.name, "b.txt");
  EXPECT_EQ(first.info.size, 2u);
}

TEST_F(HostFiles, DirectoriesDeleteAndMove) {
  EXPECT_EQ(host_make_dir("D:\\New"), HOST_OK);
  // Names that differ only in case are the same directory.
  EXPECT_EQ(host_make_dir("D:\\NEW"), HOST_FILE_EXISTS);
  EXPECT_EQ(host_make_dir("D:\\no\\sub"), HOST_PATH_NOT_FOUND);
  EXPECT_TRUE(file_exists(d_ / "New"));

  write_file(d_ / "from", "new");
  write_file(d_ / "To", "old");
  EXPECT_EQ(host_move("D:\\from", "D:\\to"), HOST_OK);  // replaces the existing spelling
  EXPECT_EQ(read_file(d_ / "To"), "new");
  EXPECT_FALSE(file_exists(d_ / "from"));
  EXPECT_EQ(host_move("D:\\from", "D:\\x"), HOST_FILE_NOT_FOUND);
  EXPECT_EQ(host_move("D:\\to", "D:\\no\\x"), HOST_PATH_NOT_FOUND);

  EXPECT_EQ(host_delete("D:\\TO"), HOST_OK);
  EXPECT_EQ(host_delete("D:\\to"), HOST_FILE_NOT_FOUND);
  EXPECT_EQ(host_delete("D:\\no\\to"), HOST_PATH_NOT_FOUND);
  // host_delete refuses a directory.
  EXPECT_EQ(host_delete("D:\\new"), HOST_ACCESS_DENIED);
}

TEST_F(HostFiles, DriveAllocation) {
  HostAllocation allocation;
  ASSERT_EQ(host_drive_allocation(4, allocation), HOST_OK);
  struct statvfs figures;
  ASSERT_EQ(statvfs(d_.path().c_str(), &figures), 0);
  // Sectors are always reported as 512 bytes, so with, say, 4096-byte fragments a unit is 8
  // sectors.
  EXPECT_EQ(allocation.bytes_per_sector, 512u);
  EXPECT_EQ(uint64_t{allocation.sectors_per_unit} * 512, figures.f_frsize);
  EXPECT_GT(allocation.total_units, 0u);
  EXPECT_LE(allocation.free_units, allocation.total_units);
  EXPECT_EQ(host_drive_allocation(17, allocation), HOST_INVALID_DRIVE);
}

// Temporary files carry their maker's process number; a sweep removes only
// those that are plainly ours and whose maker has ended, and keeps
// everything that might be another's or a live process's.
TEST_F(HostFiles, StaleTemporaryFilesOfEndedProcesses) {
  // A child that exits at once and is reaped gives a process number whose maker has ended.
  const pid_t ended = fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) _exit(0);
  ASSERT_EQ(waitpid(ended, nullptr, 0), ended);
  char own[32], gone[32];
  // The temporary name prefix is VEK and the process number in seven digits, e.g. VEK0001234 for
  // process 1234.
  snprintf(own, sizeof own, "VEK%07d", static_cast<int>(getpid()));
  snprintf(gone, sizeof gone, "VEK%07d", static_cast<int>(ended));
  // The file name is replaced while the directory and extension stay; the counter is written in
  // five digits, so 100007 appears as 00007.
  EXPECT_EQ(host_temporary_path("D:\\DIR\\a.txt", 7), std::string("D:\\DIR\\") + own + "00007.txt");
  // A dot in a directory name is not taken as the file's extension.
  EXPECT_EQ(host_temporary_path("D:\\DIR\\a.b\\name", 100007), std::string("D:\\DIR\\a.b\\") + own + "00007");
  // An extension as long as "extension" is not carried over.
  EXPECT_EQ(host_temporary_path("long.extension", 0), std::string(own) + "00000");

  const std::string g = gone;
  // Names the sweep must remove: the ended maker's number, five digits, and no extension, three
  // characters or eight digits.
  const std::vector<std::string> removed = {g + "00001.TXT", g + "00002", g + "00003.12345678"};
  std::vector<std::string> kept = {
      std::string(own) + "00001.TXT",  // this process's
      "VEK000000100001.TXT",           // a process that exists (init)
      g + "0001.TXT",                  // not the form
      "vek" + g.substr(3) + "00004.TXT",
      g + "00005.123456789",
      g + "00006.A.B",
      g + "00007.",
  };
  for (const std::string& name : removed) write_file(d_ / name, "left");
  for (const std::string& name : kept) write_file(d_ / name, "kept");
  // Ended maker, but not plainly a file of ours: a link, a file with a
  // second name, another user's, a directory.
  write_file(d_ / "target", "t");
  ASSERT_EQ(symlink("target", (d_ / (g + "00010.TXT")).c_str()), 0);
  ASSERT_EQ(link((d_ / "target").c_str(), (d_ / (g + "00011.TXT")).c_str()), 0);
  write_file(d_ / (g + "00012.TXT"), "another user's");
  ASSERT_EQ(chown((d_ / (g + "00012.TXT")).c_str(), 65534, 65534), 0);
  make_dirs(d_ / (g + "00013"));
  for (const char* number : {"00010.TXT", "00011.TXT", "00012.TXT", "00013"}) kept.push_back(g + number);
  kept.push_back("target");

  host_remove_stale_temporaries("D:\\");
  for (const std::string& name : removed) EXPECT_FALSE(file_exists(d_ / name)) << name;
  for (const std::string& name : kept) {
    struct stat st;
    // lstat checks the link itself, not the file it points at.
    EXPECT_EQ(lstat((d_ / name).c_str(), &st), 0) << name;
  }
  // A directory that cannot be read is left alone.
  host_remove_stale_temporaries("D:\\MISSING\\");
}

TEST_F(HostFiles, FullDisk) {
  Mount tmpfs("tmpfs", "size=64k");
  if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a file system here";
  map_d(tmpfs.path());
  HostAllocation allocation;
  ASSERT_EQ(host_drive_allocation(4, allocation), HOST_OK);
  // The free space reported fits within the 64 KiB the file system was given.
  EXPECT_LE(uint64_t{allocation.free_units} * allocation.sectors_per_unit * 512, 64u * 1024);

  HostFile file = open_file("D:\\big", CREATE_OR_REPLACE, HOST_ACCESS_WRITE | HOST_DENY_WRITE);
  std::vector<char> data(256 * 1024, 'x');
  uint32_t done = 0;
  // What fits is written; the short count tells the rest did not fit.
  EXPECT_EQ(host_write(file, data.data(), static_cast<uint32_t>(data.size()), &done), HOST_OK);
  EXPECT_GT(done, 0u);
  EXPECT_LT(done, data.size());
  // Once the disk is full, a further write moves no bytes and reports the disk full.
  EXPECT_EQ(host_write(file, data.data(), 4096, &done), HOST_DISK_FULL);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(host_close(file), HOST_OK);

  HostStream* stream = host_stream_open("D:\\stream", "wb");
  ASSERT_NE(stream, nullptr);
  // Whatever part the buffer took, the close must report what was lost.
  (void)host_stream_write(stream, data.data(), data.size());
  // The close reports the loss as -1 with ENOSPC even though the write's own count was not
  // checked.
  EXPECT_EQ(host_stream_close(stream), -1);
  EXPECT_EQ(host_last_errno(), ENOSPC);
  // Leaves the mount before the Mount destructor detaches it.
  map_d(d_.path());
}

TEST_F(HostFiles, TextAndBinaryStreams) {
  HostStream* stream = host_stream_open("D:\\text.txt", "w");
  ASSERT_NE(stream, nullptr);
  // The count is the caller's eight bytes, although text mode writes ten to disk.
  EXPECT_EQ(host_stream_write(stream, "one\ntwo\n", 8), 8u);
  EXPECT_EQ(host_stream_close(stream), 0);
  EXPECT_EQ(read_file(d_ / "text.txt"), "one\r\ntwo\r\n");
  stream = host_stream_open("D:\\TEXT.TXT", "a");
  // A lone CR is written unchanged.
  EXPECT_EQ(host_stream_write(stream, "x\ry", 3), 3u);
  EXPECT_EQ(host_stream_close(stream), HOST_OK);

  stream = host_stream_open("D:\\text.txt", "r");
  ASSERT_NE(stream, nullptr);
  std::string line;
  std::vector<std::string> lines;
  while (host_stream_read_line(stream, line, 3)) lines.push_back(line);
  EXPECT_EQ(host_stream_close(stream), HOST_OK);
  // Lines are cut at the room given; a lone CR stays.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "\n", "two", "\n", "x\ry"}));

  stream = host_stream_open("D:\\text.txt", "rb");
  char buffer[64];
  // Binary mode shows the raw bytes, CR LF pairs included.
  size_t got = host_stream_read(stream, buffer, sizeof buffer);
  EXPECT_EQ(host_stream_close(stream), HOST_OK);
  EXPECT_EQ(std::string(buffer, got), "one\r\ntwo\r\nx\ry");

  // A CR LF split across the stream's buffer still reads as one line feed.
  std::string big(8191, 'a');
  write_file(d_ / "split.txt", big + "\r\nend");
  stream = host_stream_open("D:\\split.txt", "r");
  ASSERT_TRUE(host_stream_read_line(stream, line, 10000));
  EXPECT_EQ(line, big + "\n");
  ASSERT_TRUE(host_stream_read_line(stream, line, 10000));
  EXPECT_EQ(line, "end");
  // After the last line the read returns false.
  EXPECT_FALSE(host_stream_read_line(stream, line, 10000));
  EXPECT_EQ(host_stream_close(stream), HOST_OK);

  EXPECT_EQ(host_stream_open("D:\\none.txt", "r"), nullptr);
  EXPECT_EQ(host_last_errno(), ENOENT);
  // "r+" is not an accepted mode and is refused with EINVAL.
  EXPECT_EQ(host_stream_open("D:\\text.txt", "r+"), nullptr);
  EXPECT_EQ(host_last_errno(), EINVAL);
  EXPECT_EQ(host_error_text(ENOENT), "No such file or directory");
}

}  // namespace
