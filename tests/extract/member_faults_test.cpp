// Extraction under failure: the free-space test on a small disk, the fatal
// stops, interrupts, and every host call failing in turn.  In every case an
// existing file is either left as it was or wholly replaced, and no
// temporary file stays behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "host/syscalls.h"
#include "pack/pack.h"
#include "service/service_state.h"
#include "sfx/archive.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint8_t> patterned(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>((i * 31) ^ (i >> 8));
  return data;
}

PackMember make_member(const std::string& name, const std::vector<uint8_t>& data) {
  PackMember m;
  m.name = name;
  m.data = data;
  return m;
}

// A tmpfs of the given size (or a file system of another type) mounted on
// a fresh directory; unmounted at the end.  mounted() is false where
// mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size, const char* type = "tmpfs") {
    const std::string options = "size=" + size;
    ok_ = mount(type, dir_.path().c_str(), type, 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (ok_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  bool mounted() const { return ok_; }
  const std::string& path() const { return dir_.path(); }
  uint64_t free_bytes() const {
    struct statvfs s;
    statvfs(dir_.path().c_str(), &s);
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  }

 private:
  TempDir dir_;
  bool ok_ = false;
};

// X: is the drive written to (a plain directory or a small disk), Y: holds
// the archive.
class Failures : public ::testing::Test {
 protected:
  void map_drives(const std::string& target_root) {
    setenv("VEMO_DRIVE_X", target_root.c_str(), 1);
    setenv("VEMO_DRIVE_Y", archive_dir.path().c_str(), 1);
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
    ASSERT_EQ(allocate_work_areas(), WorkAreas::ready);
    run.program = SfxProgram::fixpack;
    run.update_only = run.replace_existing = false;
    run.quiet = true;
    run.dest_drive = "X:";
    run.end_record_seen = false;
    target_dir = target_root;
  }
  void TearDown() override {
    if (run.payload_file != HOST_NO_FILE) (void)host_close(run.payload_file);  // only read
    run.payload_file = HOST_NO_FILE;
    unsetenv("VEMO_DRIVE_X");
    unsetenv("VEMO_DRIVE_Y");
  }

  // Writes the archive and reads its first record.
  void open_archive(std::vector<uint8_t> bytes, bool end_record = true) {
    if (end_record) pack_end(bytes);
    write_file(archive_dir / "archive.vek", bytes);
    uint32_t action = 0;
    ASSERT_EQ(host_open("Y:\\archive.vek", HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_NONE,
                        0, &run.payload_file, &action),
              HOST_OK);
    ASSERT_EQ(check_payload_magic(run.payload_file), 0);
    ASSERT_EQ(read_member_header(run.member, run.payload_file), 1);
  }

  std::vector<uint8_t> archive_of(const std::vector<uint8_t>& data, PackMethod method) {
    std::vector<uint8_t> bytes;
    pack_magic(bytes);
    pack_member(bytes, make_member("F.DAT", data), method);
    return bytes;
  }

  std::vector<std::string> names_in(const std::string& host_dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(host_dir))
      names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir archive_dir;
  std::string target_dir;
};

// Runs statement in a child with its console on the error output, for
// EXPECT_EXIT to match.
#define EXPECT_STOP(statement, code, text)                 \
  EXPECT_EXIT(                                             \
      {                                                    \
        dup2(2, 1);                                        \
        statement;                                         \
      },                                                   \
      ::testing::ExitedWithCode(code), text)

TEST_F(Failures, FreeSpaceTest) {
  SmallDisk disk("1m");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  map_drives(disk.path());
  for (int extra : {0, 1}) {
    // A member of exactly the free space fits; one byte more does not.
    const uint64_t free_space = disk.free_bytes();
    const std::vector<uint8_t> data(free_space + extra, 'd');
    open_archive(archive_of(data, PackMethod::stored));
    testing::internal::CaptureStdout();
    const int result = extract_member("X:\\F.DAT");
    host_console_flush();
    const std::string out = testing::internal::GetCapturedStdout();
    (void)host_close(run.payload_file);  // only read
    run.payload_file = HOST_NO_FILE;
    if (extra == 0) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(out, "");
      EXPECT_EQ(read_file(disk.path() + "/F.DAT"), std::string(data.begin(), data.end()));
      std::filesystem::remove(disk.path() + "/F.DAT");
    } else {
      EXPECT_EQ(result, 1);
      EXPECT_EQ(out, "-------->|Insufficient space for file: 'X:\\F.DAT'.  Skipping extract\n"
                     "-------->|File space needed: " +
                         std::to_string(free_space + 1) +
                         ", Space available: " + std::to_string(free_space) + "\n");
      EXPECT_FALSE(file_exists(disk.path() + "/F.DAT"));
    }
  }
}

// A file system that counts no blocks (ramfs: every figure 0) has no free
// space to trust: the member is extracted.
TEST_F(Failures, FileSystemWithoutBlockCounts) {
  SmallDisk disk("1m", "ramfs");
  if (!disk.mounted()) GTEST_SKIP() << "ramfs cannot be mounted here";
  struct statvfs figures;
  ASSERT_EQ(statvfs(disk.path().c_str(), &figures), 0);
  if (figures.f_blocks != 0) GTEST_SKIP() << "this ramfs counts blocks";
  map_drives(disk.path());
  open_archive(archive_of({'d', 'a', 't', 'a'}, PackMethod::stored));
  testing::internal::CaptureStdout();
  EXPECT_EQ(extract_member("X:\\F.DAT"), 0);
  host_console_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(read_file(disk.path() + "/F.DAT"), "data");
}

TEST_F(Failures, EmptyMemberFitsOnAFullDisk) {
  SmallDisk disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  map_drives(disk.path());
  write_file(disk.path() + "/FILLER", std::string(64 * 1024, 'f'));
  ASSERT_EQ(disk.free_bytes(), 0u);
  open_archive(archive_of({}, PackMethod::stored));
  EXPECT_EQ(extract_member("X:\\F.DAT"), 0);
  EXPECT_EQ(read_file(disk.path() + "/F.DAT"), "");
}

// More than 4 GiB free: the product of the allocation figures must not wrap.
TEST_F(Failures, FreeSpaceBeyondFourGiB) {
  SmallDisk disk("5g");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  map_drives(disk.path());
  open_archive(archive_of({'x'}, PackMethod::stored));
  run.member.original_size = 0xFFFFFFFFu;  // 4 GiB - 1; a 32-bit product sees 1 GiB
  // The member passes the test, and is then found damaged: its data end
  // before that size.
  testing::internal::CaptureStdout();
  EXPECT_EQ(extract_member("X:\\F.DAT"), 1);
  host_console_flush();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ERROR: File F.DAT fails CRC check, extract cancelled\n");
}

// A disk that fills while the data are written: the stop of each method, and
// the installed file stays.  The target's directory is a link to the small
// disk, so that the free-space test, which asks about the drive's root,
// lets the member through.
TEST_F(Failures, DiskFullWhileWriting) {
  SmallDisk disk("64k");
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  TempDir root;
  ASSERT_EQ(symlink(disk.path().c_str(), (root / "SUB").c_str()), 0);
  map_drives(root.path());
  write_file(disk.path() + "/F.DAT", "installed");
  const std::vector<uint8_t> data = patterned(400000);
  open_archive(archive_of(data, PackMethod::stored));
  EXPECT_STOP(extract_member("X:\\SUB\\F.DAT"), 99,
              "^\n\nABEND-\\(CPYNOPK\\)-Write failed, disk full, Archive program terminated\n$");
  EXPECT_EQ(read_file(disk.path() + "/F.DAT"), "installed");
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>({"F.DAT"}));

  (void)host_close(run.payload_file);  // only read
  open_archive(archive_of(data, PackMethod::compressed));
  EXPECT_STOP(extract_member("X:\\SUB\\F.DAT"), 300 & 0xFF, "^Out of space on drive: X:....$");
  EXPECT_EQ(read_file(disk.path() + "/F.DAT"), "installed");
  EXPECT_EQ(names_in(disk.path()), std::vector<std::string>({"F.DAT"}));
}

// A stored member cut short by the end of the archive stops with the host's
// end-of-file code, before anything past the data could be written.
TEST_F(Failures, TruncatedStoredMember) {
  TempDir target;
  map_drives(target.path());
  write_file(target / "F.DAT", "installed");
  std::vector<uint8_t> bytes = archive_of(patterned(BUFFER_SIZE + 5000), PackMethod::stored);
  bytes.resize(bytes.size() - 100);
  open_archive(bytes, false);
  EXPECT_STOP(extract_member("X:\\F.DAT"), 99,
              "^\n\nABEND-\\(CPYNOPK\\)-Read failed, RetCode = 38, Archive program terminated\n$");
  EXPECT_EQ(read_file(target / "F.DAT"), "installed");
  EXPECT_EQ(names_in(target.path()), std::vector<std::string>({"F.DAT"}));
}

TEST_F(Failures, ArchiveReadErrorWhileDecoding) {
  TempDir target;
  map_drives(target.path());
  write_file(target / "F.DAT", "installed");
  open_archive(archive_of(patterned(400000), PackMethod::compressed));
  // A handle that cannot read stands in for a failing disk, once the record
  // reader's buffer is used up.
  ASSERT_GT(run.member.stored_size, RECORD_BUFFER_SIZE);
  ASSERT_EQ(host_close(run.payload_file), HOST_OK);
  uint32_t action = 0;
  ASSERT_EQ(host_open("Y:\\archive.vek", HOST_OPEN_IF_EXISTS, HOST_ACCESS_WRITE | HOST_DENY_NONE,
                      0, &run.payload_file, &action),
            HOST_OK);
  EXPECT_STOP(extract_member("X:\\F.DAT"), 200,
              "^Error reading archive file, execution cancelled\n$");
  EXPECT_EQ(read_file(target / "F.DAT"), "installed");
  EXPECT_EQ(names_in(target.path()), std::vector<std::string>({"F.DAT"}));
}

// An interrupt while a member is being written: the clean-up handler
// removes the temporary file and the installed file stays.  The archive is
// a pipe that delivers the record and then nothing, so the extraction waits
// inside the copy until the interrupt comes.
TEST_F(Failures, InterruptWhileWriting) {
  TempDir target;
  map_drives(target.path());
  write_file(target / "F.DAT", "installed");
  const std::string pipe_path = archive_dir / "pipe";
  ASSERT_EQ(mkfifo(pipe_path.c_str(), 0600), 0);
  std::vector<uint8_t> bytes = archive_of(patterned(100000), PackMethod::stored);
  // The record and what fills the record reader's buffer, no more.
  bytes.resize(bytes.size() - 100000 + RECORD_BUFFER_SIZE);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, 1);
    if (chdir(target.path().c_str()) != 0) _exit(90);
    // Opened directly: the host never opens a FIFO as a file.
    run.payload_file = open(pipe_path.c_str(), O_RDONLY);
    if (run.payload_file < 0 || check_payload_magic(run.payload_file) != 0 ||
        read_member_header(run.member, run.payload_file) != 1)
      _exit(91);
    install_cleanup_handler(abnormal_termination);
    extract_member("X:\\F.DAT");
    _exit(92);
  }
  const int writer = open(pipe_path.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  // Wait for the temporary file to appear beside the installed one.
  bool writing = false;
  for (int i = 0; i < 3000 && !writing; ++i) {
    writing = names_in(target.path()).size() == 2;
    if (!writing) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(writing);
  kill(child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  close(writer);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
  EXPECT_EQ(read_file(target / "F.DAT"), "installed");
  EXPECT_EQ(names_in(target.path()), std::vector<std::string>({"F.DAT"}));
}

// ---- every host call failing in turn -------------------------------------------

struct InjectedCall {
  const char* name;  // as in the host layer's system-call table
  const char* what;
  bool short_transfer;  // read or write half, instead of failing
  int error;
};

const InjectedCall injected_calls[] = {
    {"open", "open", false, EIO},
    {"open", "open, no space", false, ENOSPC},
    {"close", "close", false, EIO},
    {"read", "read", false, EIO},
    {"read", "read, short", true, 0},
    {"write", "write", false, EIO},
    {"write", "write, no space", false, ENOSPC},
    {"write", "write, short", true, 0},
    {"lseek", "lseek", false, EIO},
    {"fsync", "fsync", false, EIO},
    {"fdatasync", "fdatasync", false, EIO},
    {"fdatasync", "fdatasync, no space", false, ENOSPC},
    {"fstat", "fstat", false, EIO},
    {"stat", "stat", false, EIO},
    {"lstat", "lstat", false, EIO},
    {"rename", "rename", false, EIO},
    {"rename", "rename, no space", false, ENOSPC},
    {"fcntl", "fcntl", false, EIO},
    {"fchmod", "fchmod", false, EIO},
    {"fsetxattr", "fsetxattr", false, EIO},
    {"fgetxattr", "fgetxattr", false, EIO},
    {"futimens", "futimens", false, EIO},
    {"statvfs", "statvfs", false, EIO},
    {"opendir", "opendir", false, EIO},
};

// The codes a failed call may end the run with: member written (0), member
// not written (1), allocation query failed (9), stored copy stopped (99),
// decoder stopped (200, 300).
constexpr int NOT_FIRED = 77;

TEST_F(Failures, EveryHostCallFailingInTurn) {
  TempDir target;
  map_drives(target.path());
  const std::vector<uint8_t> data = patterned(BUFFER_SIZE + 3000);
  const std::string new_content(data.begin(), data.end());
  for (PackMethod method : {PackMethod::stored, PackMethod::compressed}) {
    const std::vector<uint8_t> bytes = archive_of(data, method);
    for (const auto& call : injected_calls) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(call.what) + " #" + std::to_string(n) +
                     (method == PackMethod::stored ? ", stored" : ", compressed"));
        ASSERT_LT(n, 200);
        for (const auto& name : names_in(target.path())) std::filesystem::remove(target / name);
        write_file(target / "F.DAT", "installed");
        open_archive(bytes);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          const int null_fd = open("/dev/null", O_WRONLY);
          dup2(null_fd, 1);
          FaultInjection faults;
          if (call.short_transfer)
            faults.halve(call.name, n);
          else
            faults.fail(call.name, n, call.error);
          const int result = extract_member("X:\\F.DAT");
          _exit(faults.fired() ? result : NOT_FIRED);
        }
        int status = 0;
        waitpid(child, &status, 0);
        (void)host_close(run.payload_file);  // only read
        run.payload_file = HOST_NO_FILE;
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        const std::string content = read_file(target / "F.DAT");
        EXPECT_EQ(names_in(target.path()), std::vector<std::string>({"F.DAT"}));
        if (code == NOT_FIRED) {
          EXPECT_TRUE(content == new_content);
          break;
        }
        EXPECT_TRUE(code == 0 || code == 1 || code == 9 || code == 99 || code == 200 ||
                    code == (300 & 0xFF))
            << code;
        if (code == 0)
          EXPECT_TRUE(content == new_content);
        else
          EXPECT_EQ(content, "installed");
      }
    }
  }
}

}  // namespace
