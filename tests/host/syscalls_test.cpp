// System calls failing on purpose through the host layer's table, and the
// host error codes that every errno ends as.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "host/host.h"
#include "host/syscalls.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

// Every code the host layer may return. The tests check each result for membership here.
const std::set<int> DOCUMENTED_CODES = {HOST_OK,
                                        HOST_FILE_NOT_FOUND,
                                        HOST_PATH_NOT_FOUND,
                                        HOST_TOO_MANY_OPEN_FILES,
                                        HOST_ACCESS_DENIED,
                                        HOST_INVALID_DRIVE,
                                        HOST_NO_MORE_FILES,
                                        HOST_SHARING_VIOLATION,
                                        HOST_HANDLE_EOF,
                                        HOST_FILE_EXISTS,
                                        HOST_CANNOT_MAKE,
                                        HOST_INVALID_PARAMETER,
                                        HOST_DISK_FULL,
                                        HOST_NAME_TOO_LONG};

// The open action and the access and sharing mode used by most opens in this file.
constexpr uint32_t CREATE_OR_REPLACE = HOST_REPLACE_IF_EXISTS | HOST_CREATE_IF_NEW;
constexpr uint32_t WRITE_DENY_WRITE = HOST_ACCESS_WRITE | HOST_DENY_WRITE;

void init() {
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
}

class HostFaults : public ::testing::Test {
 protected:
  // Maps D: to a fresh directory and makes it the working directory before init, and TearDown
  // undoes both. FaultInjection objects live inside the tests, so the table is back to its
  // defaults before TearDown runs init.
  void SetUp() override {
    char buffer[PATH_MAX];
    saved_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    ASSERT_EQ(chdir(d_.path().c_str()), 0);
    init();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    unsetenv("VEMO_DRIVE_D");
    init();
  }

  TempDir d_;
  std::string saved_cwd_;
};

TEST(HostErrors, EveryErrnoEndsAsADocumentedCode) {
  // Every errno from 0 to 199 must map to some listed code. Several share one: EACCES, EROFS and
  // EISDIR give 5, EAGAIN and ETXTBSY give 32, ENOSPC and EDQUOT give 112.
  for (int err = 0; err < 200; ++err) {
    EXPECT_EQ(DOCUMENTED_CODES.count(host_error_from_errno(err)), 1u) << err;
  }
  struct Case {
    int err;
    int code;
  } cases[] = {{ENOENT, 2},  {ENOTDIR, 3}, {EMFILE, 4},  {EACCES, 5},      {EROFS, 5},
               {EISDIR, 5},  {ENODEV, 15}, {EAGAIN, 32}, {ETXTBSY, 32},    {EEXIST, 80},
               {EINVAL, 87}, {ENOSPC, 112}, {EDQUOT, 112}, {ENAMETOOLONG, 206}};
  for (const Case& c : cases) EXPECT_EQ(host_error_from_errno(c.err), c.code) << c.err;
}

TEST(HostSyscallTable, NamesAndDefaults) {
  int count = 0;
  // host_syscall_next(nullptr) yields the first name, each name yields the next, and nullptr ends
  // the walk; the walk must visit HOST_SYSCALL_COUNT names. An unknown name is rejected by set and
  // gives nullptr from get. A FaultInjection swaps the entries while it lives and puts them back
  // when it goes out of scope.
  for (const char* name = host_syscall_next(nullptr); name; name = host_syscall_next(name)) {
    ASSERT_NE(host_syscall_get(name), nullptr) << name;
    ++count;
  }
  EXPECT_EQ(count, HOST_SYSCALL_COUNT);
  EXPECT_EQ(host_syscall_set("no_such_call", nullptr), HOST_INVALID_PARAMETER);
  EXPECT_EQ(host_syscall_get("no_such_call"), nullptr);
  HostSyscallPtr write_default = host_syscall_get("write");
  {
    FaultInjection faults;
    EXPECT_NE(host_syscall_get("write"), write_default);
  }
  EXPECT_EQ(host_syscall_get("write"), write_default);
}

TEST_F(HostFaults, DiskFullDuringWrite) {
  HostFile file = HOST_NO_FILE;
  uint32_t taken, done = 0;
  ASSERT_EQ(host_open("D:\\out.bin", CREATE_OR_REPLACE, WRITE_DENY_WRITE, 0, &file, &taken), HOST_OK);
  {
    FaultInjection faults;
    // The first write call transfers only 100 bytes, and the second fails with ENOSPC. The first
    // host_write then returns OK with 100 done. The second host_write also fails (the third write
    // call), nothing is done, and it returns HOST_DISK_FULL. The file keeps the 100 bytes.
    faults.short_transfer("write", 1, 100);
    faults.fail("write", 2, ENOSPC, true);
    char data[1000] = {};
    // Part written, the rest did not fit: done with the short count.
    EXPECT_EQ(host_write(file, data, sizeof data, &done), HOST_OK);
    EXPECT_EQ(done, 100u);
    // Nothing written at all: the disk is full.
    EXPECT_EQ(host_write(file, data, sizeof data, &done), HOST_DISK_FULL);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(host_last_errno(), ENOSPC);
    EXPECT_EQ(faults.calls("write"), 3);
  }
  EXPECT_EQ(host_close(file), HOST_OK);
  EXPECT_EQ(read_file(d_ / "out.bin").size(), 100u);
}

TEST_F(HostFaults, ShortReadsAreReadOn) {
  write_file(d_ / "in.bin", std::string(5000, 'z'));
  HostFile file = HOST_NO_FILE;
  uint32_t taken, done = 0;
  ASSERT_EQ(host_open("D:\\in.bin", HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_WRITE, 0, &file, &taken),
            HOST_OK);
  FaultInjection faults;
  // Each read returns at most 7 bytes, so 100 bytes take 14 calls of 7 (98) plus a 15th for the
  // last 2. Failing call 16 with EIO gives HOST_ACCESS_DENIED, and the errno stays readable
  // afterwards.
  faults.short_transfer("read", 1, 7, true);
  char buffer[100];
  EXPECT_EQ(host_read(file, buffer, sizeof buffer, &done), HOST_OK);
  EXPECT_EQ(done, 100u);
  EXPECT_EQ(faults.calls("read"), 15);
  faults.fail("read", 16, EIO);
  EXPECT_EQ(host_read(file, buffer, sizeof buffer, &done), HOST_ACCESS_DENIED);
  EXPECT_EQ(host_last_errno(), EIO);
  EXPECT_EQ(host_close(file), HOST_OK);
}

TEST_F(HostFaults, ChosenErrnoBecomesItsCode) {
  FaultInjection faults;
  HostFile file = HOST_NO_FILE;
  uint32_t taken;
  // Counts start with this FaultInjection. EMFILE on the first open gives
  // HOST_TOO_MANY_OPEN_FILES, and ENOSPC on the second gives HOST_CANNOT_MAKE rather than
  // HOST_DISK_FULL. The third open succeeds, but its fcntl lock fails with EAGAIN, giving a
  // sharing violation; the handle stays HOST_NO_FILE and the new file is removed.
  faults.fail("open", 1, EMFILE);
  EXPECT_EQ(host_open("D:\\a", CREATE_OR_REPLACE, WRITE_DENY_WRITE, 0, &file, &taken), HOST_TOO_MANY_OPEN_FILES);
  faults.fail("open", 2, ENOSPC);
  EXPECT_EQ(host_open("D:\\a", CREATE_OR_REPLACE, WRITE_DENY_WRITE, 0, &file, &taken), HOST_CANNOT_MAKE);
  faults.fail("fcntl", 1, EAGAIN);
  EXPECT_EQ(host_open("D:\\a", CREATE_OR_REPLACE, WRITE_DENY_WRITE, 0, &file, &taken), HOST_SHARING_VIOLATION);
  EXPECT_EQ(file, HOST_NO_FILE);
  EXPECT_FALSE(file_exists(d_ / "a"));  // a failed open leaves no file it made
  faults.fail("opendir", 1, EACCES, true);
  HostFindResult found;
  EXPECT_EQ(host_find_first("D:\\*", HOST_FILTER_NORMAL, found), HOST_ACCESS_DENIED);
  faults.fail("mkdir", 1, EROFS);
  EXPECT_EQ(host_make_dir("D:\\dir"), HOST_ACCESS_DENIED);
  faults.fail("statvfs", 1, EIO);
  HostAllocation allocation;
  EXPECT_EQ(host_drive_allocation(4, allocation), HOST_ACCESS_DENIED);
  // x.cmd exists, yet a failed fork gives HOST_SHARING_VIOLATION and a nonzero status, with
  // "command not found" on stderr.
  faults.fail("fork", 1, EAGAIN);
  int status = 0;
  write_file(d_ / "x.cmd", "exit 0\n");
  testing::internal::CaptureStderr();
  EXPECT_EQ(host_run_command("x", &status), HOST_SHARING_VIOLATION);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "x: command not found\n");
  EXPECT_NE(status, 0);
  // getcwd fails during init, so the host knows no current drive and reports HOST_INVALID_DRIVE.
  faults.fail("getcwd", 1, EACCES);
  init();
  int drive = 0;
  EXPECT_EQ(host_current_drive(&drive), HOST_INVALID_DRIVE);  // the working directory is unknown
}

// Writes a stamped file through the host; the result of the first failure.
int write_stamped_file(const std::string& path) {
  // Returns the first failing code. A short write counts as HOST_DISK_FULL. After a successful
  // open, close runs on every path, and its result is returned only when all else succeeded. The
  // date packs 41, 6 and 15 into bits 9 and up, bits 5–8 and bits 0–4: 20992 + 192 + 15 = 21199.
  HostFile file = HOST_NO_FILE;
  uint32_t taken, done;
  int rc = host_open(path, CREATE_OR_REPLACE, HOST_ACCESS_READWRITE | HOST_DENY_WRITE, 0, &file, &taken);
  if (rc != HOST_OK) return rc;
  rc = host_write(file, "payload", 7, &done);
  if (rc == HOST_OK && done != 7) rc = HOST_DISK_FULL;
  HostFileInfo info;
  info.write_date = (41 << 9) | (6 << 5) | 15;
  info.attributes = HOST_ATTR_ARCHIVE;
  if (rc == HOST_OK) rc = host_set_file_info(file, info);
  int closed = host_close(file);
  return rc != HOST_OK ? rc : closed;
}

// Every call of the operation fails in turn: each failure ends as a
// documented code, and a success leaves the whole file.
TEST_F(HostFaults, EachCallFailingInTurn) {
  // Pairs of call name and call count from one successful run. They set the range of call numbers
  // that the failure loop then fails one by one.
  std::vector<std::pair<std::string, long>> counts;
  {
    FaultInjection faults;
    ASSERT_EQ(write_stamped_file("D:\\file.dat"), HOST_OK);
    for (const char* name = host_syscall_next(nullptr); name; name = host_syscall_next(name)) {
      if (faults.calls(name) > 0) counts.emplace_back(name, faults.calls(name));
    }
  }
  ASSERT_FALSE(counts.empty());
  int failures = 0;
  for (const auto& [name, calls] : counts) {
    for (long n = 1; n <= calls; ++n) {
      // Each run starts without the file and with a new FaultInjection that fails only call n of
      // one name with EIO. A run that still succeeds must leave the whole payload, and at least
      // one run must fail.
      unlink((d_ / "file.dat").c_str());
      FaultInjection faults;
      faults.fail(name.c_str(), n, EIO);
      int rc = write_stamped_file("D:\\file.dat");
      EXPECT_EQ(DOCUMENTED_CODES.count(rc), 1u) << name << " #" << n;
      if (rc == HOST_OK) {
        EXPECT_EQ(read_file(d_ / "file.dat"), "payload") << name << " #" << n;
      } else {
        ++failures;
      }
    }
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
