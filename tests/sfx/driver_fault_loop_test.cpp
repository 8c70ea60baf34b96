// Every system call of a fix-pack installation failed in turn.  The whole
// fix-pack stub (service list, backup, extraction over the product) runs in
// a forked child of this test with one entry of the host layer's system-call
// table replaced: its Nth call fails (once, or from then on).  N grows until
// a run no longer reaches an Nth call.  After every run the child must have
// ended by itself (no crash, no hang), every product file must be its old or
// its new version, whole, and no temporary member file may be left.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "host/syscalls.h"
#include "service/service.h"
#include "sfx/driver.h"
#include "tests/support/fault_injection.h"
#include "tests/support/reliability_fixture.h"
#include "tests/support/test_support.h"

// Every child ends without freeing what it holds, as the programs do, and
// every fork copies what the parent keeps in quarantine: under the address
// sanitizer, no leak check at each child's end and a small quarantine.
extern "C" const char* __asan_default_options() { return "detect_leaks=0:quarantine_size_mb=16"; }

namespace {

using reliability::member;

// What the child is to fail; the child's counts live in a fault table in
// memory shared with it (and with the children it starts for the tools).
struct Failure {
  const char* name = nullptr;  // system call; nullptr: none
  long nth = 0;
  bool persistent = false;
  bool short_transfer = false;  // read or write: move half of what is asked
  int error = EIO;
  int signal = 0;  // raised before the Nth call of any kind instead
  long signal_again = 0;  // the signal once more before this call; 0: not
  bool closed_output = false;  // the output is a pipe whose reader has gone
};

// The tools the backup runs: our archiver, and a converter that does
// nothing, so the stub checks the archive and tells the user where it lies.
const std::string NO_OP_TOOL = "#!/bin/sh\nexit 0\n";
const std::string ARCHIVER = "#!/bin/sh\nexec '" + bin_path("vek") + "' \"$@\" > /dev/null 2>&1\n";

std::string product_text(const std::string& what, int lines) {
  std::string text;
  for (int i = 0; i < lines; ++i) text += what + " line " + std::to_string(i) + "\n";
  return text;
}

// Drive C: with the fix pack in C:\WORK and the product in C:\PROD.
class FaultLoop : public testing::Test {
 protected:
  TempDir drive;
  TempDir logs;
  FaultTable* shared = nullptr;  // the child's counts, in memory shared with it
  std::map<std::string, std::string> old_files, new_files;

  void SetUp() override {
    void* memory = mmap(nullptr, sizeof(FaultTable), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    shared = new (memory) FaultTable();

    old_files = {{"APP.EXE", product_text("old app", 50)},
                 {"LIB/DATA.DAT", product_text("old data", 200)},
                 {"README.TXT", "old readme\n"}};
    new_files = {{"APP.EXE", product_text("new app", 60)},
                 {"LIB/DATA.DAT", product_text("new data", 400)},
                 {"README.TXT", "new readme\n"},
                 {"NEW.TXT", "a file the product did not have\n"},
                 {"DOC/GUIDE.TXT", "in a directory the product did not have\n"}};
    std::vector<uint8_t> archive;
    pack_magic(archive);
    pack_member(archive, member("svcinst.lis", "installAbsolute:C:\\PROD\nbuildName:APP.EXE\n"),
                PackMethod::stored);
    pack_member(archive, member("vek.exe", ARCHIVER), PackMethod::stored);
    for (const char* tool : {"unvek.exe", "vek2exe.exe"})
      pack_member(archive, member(tool, NO_OP_TOOL), PackMethod::stored);
    pack_member(archive, member("APP.EXE", new_files["APP.EXE"]), PackMethod::stored);
    pack_member(archive, member("DATA.DAT", new_files["LIB/DATA.DAT"], "LIB\\"),
                PackMethod::compressed);
    pack_member(archive, member("README.TXT", new_files["README.TXT"]), PackMethod::stored);
    pack_member(archive, member("NEW.TXT", new_files["NEW.TXT"]), PackMethod::stored);
    pack_member(archive, member("GUIDE.TXT", new_files["DOC/GUIDE.TXT"], "DOC\\"),
                PackMethod::stored);
    pack_end(archive);
    fix_pack = reliability::with_stub(archive);
  }

  void TearDown() override {
    if (shared) munmap(shared, sizeof(FaultTable));
    shared = nullptr;
  }

  void prepare_drive() {
    remove_tree(drive / "WORK");
    remove_tree(drive / "PROD");
    make_dirs(drive / "WORK");
    make_dirs(drive / "PROD/LIB");
    make_dirs(drive / "BIN");
    write_file(drive / "WORK/FIX.EXE", fix_pack);
    for (const auto& [path, content] : old_files) write_file(drive / ("PROD/" + path), content);
  }

  // Runs the installation in a child; its exit code, or KILLED + the signal
  // that ended it.
  static constexpr int KILLED = 1000;
  // fresh: the drive is laid anew first, else the run finds it as the last
  // one left it.
  int run_installation(const Failure& failure = {}, bool fresh = true) {
    if (fresh) prepare_drive();
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      // A group of its own, as a terminal's foreground job: an interrupt
      // reaches the programs it runs as well.
      setpgid(0, 0);
      alarm(60);  // a hang ends as a signal the parent sees
      const std::string log = logs / "run.log";
      FILE* out = freopen(log.c_str(), "w", stdout);
      if (!out || dup2(fileno(stdout), 2) < 0 || !freopen("/dev/null", "r", stdin)) _exit(120);
      int output[2];
      if (failure.closed_output && (pipe(output) != 0 || close(output[0]) != 0 || dup2(output[1], 1) < 0))
        _exit(122);
      signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline's programs
      if (chdir((drive / "WORK").c_str()) != 0) _exit(121);
      setenv("VEMO_DRIVE_C", drive.path().c_str(), 1);
      // An empty directory as PATH: nothing of this machine's is found.
      setenv("PATH", (drive / "BIN").c_str(), 1);
      unsetenv("VEMO_BOOT_DRIVE");
      unsetenv("TMP");
      unsetenv("TEMP");
      FaultInjection faults(shared);
      if (failure.signal) {
        faults.interrupt(failure.nth, failure.signal);
        faults.interrupt_again(failure.signal_again);
      }
      else if (failure.name && failure.short_transfer)
        faults.halve(failure.name, failure.nth, failure.persistent);
      else if (failure.name)
        faults.fail(failure.name, failure.nth, failure.error, failure.persistent);
      char arg0[] = "FIX.EXE";
      char* argv[] = {arg0, nullptr};
      sfx_main(1, argv, ServiceHooks{begin_service_mode, end_service_mode});
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A program it ran may still be finishing its own clean-up.
    for (int i = 0; i < 5000 && kill(-child, 0) == 0; ++i) usleep(1000);
    return WIFEXITED(status) ? WEXITSTATUS(status) : KILLED + WTERMSIG(status);
  }

  void expect_product_whole(const std::string& trace) {
    const std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
    for (const auto& [path, content] : new_files) {
      const auto found = product.find(path);
      const bool existed = old_files.count(path) != 0;
      if (found == product.end()) {
        EXPECT_FALSE(existed) << trace << ": " << path << " is gone";
        continue;
      }
      EXPECT_TRUE(found->second == content || (existed && found->second == old_files.at(path)))
          << trace << ": " << path << " is neither its old nor its new version";
    }
    const std::vector<std::string> temporary = reliability::temporary_files_under(drive.path());
    EXPECT_TRUE(temporary.empty()) << trace << ": " << temporary.front() << " was left";
  }

  // Fails the named call's Nth call for N = 1, 2, ... until a run makes no
  // Nth call; the number of runs.
  int fail_in_turn(const char* name, int error, bool persistent, bool short_transfer) {
    Failure failure{name, 0, persistent, short_transfer, error};
    int runs = 0;
    for (long n = 1;; ++n) {
      failure.nth = n;
      const int code = run_installation(failure);
      ++runs;
      const std::string trace = std::string(name) + (short_transfer ? " moving half" : "") +
                                (persistent ? " failing from" : " failing at") + " call " +
                                std::to_string(n) + ", exit " + std::to_string(code);
      EXPECT_LT(code, KILLED) << trace << ": the run did not end by itself\n"
                           << read_file(logs / "run.log");
      expect_product_whole(trace);
      if (!shared->fired) {
        // The run that got past every call must have installed everything.
        EXPECT_EQ(code, 0) << trace;
        break;
      }
      if (n > 5000) {
        ADD_FAILURE() << trace << ": the calls do not come to an end";
        break;
      }
      if (testing::Test::HasFailure()) break;
    }
    return runs;
  }

  void interrupt_in_turn(long step, long (*second_after)(long n));

  std::vector<uint8_t> fix_pack;
};

struct FailureKind {
  const char* name;
  int error;
  bool short_transfer;
  bool persistent;
};

// Every call in the table fails with an I/O error; the calls that move or
// make data also fail as a full disk, reads and writes also move half, and
// starting a program also fails for lack of processes.  Each once, and each
// from then on.
std::vector<FailureKind> failure_kinds() {
  std::vector<FailureKind> kinds;
  for (bool persistent : {false, true}) {
    for (int id = 0; id < HOST_SYSCALL_COUNT; ++id)
      kinds.push_back({host_syscalls[id].name, EIO, false, persistent});
    for (const char* name : {"open", "write", "mkdir", "rename", "fsync", "fdatasync", "fsetxattr"})
      kinds.push_back({name, ENOSPC, false, persistent});
    kinds.push_back({"read", 0, true, persistent});
    kinds.push_back({"write", 0, true, persistent});
    kinds.push_back({"fork", EAGAIN, false, persistent});
  }
  return kinds;
}

std::string kind_text(const FailureKind& kind) {
  const std::string how = kind.short_transfer ? "Short"
                          : kind.error == ENOSPC ? "NoSpace"
                          : kind.error == EAGAIN ? "NoProcess"
                                                 : "IoError";
  return std::string(kind.name) + how + (kind.persistent ? "FromThenOn" : "Once");
}

std::string kind_name(const testing::TestParamInfo<FailureKind>& info) { return kind_text(info.param); }

void PrintTo(const FailureKind& kind, std::ostream* out) { *out << kind_text(kind); }

TEST_F(FaultLoop, InstallsWithoutFaults) {
  ASSERT_EQ(run_installation(), 0) << read_file(logs / "run.log");
  const std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
  for (const auto& [path, content] : new_files) EXPECT_EQ(product.at(path), content) << path;
}

// An interrupt just before each system call of an installation in turn:
// the run ends as interrupted (or had finished), every product file is
// whole, no temporary file is left, and every member finished before the
// interrupt (the next one had begun) is in place, also those still waiting
// to be moved.  Once the extraction has begun, the user is told that the
// product may be partly updated and how the backup puts it back.  With
// second_after, the interrupt comes once more that many calls later: while
// the first one is served, the clean-up's settle too.
void FaultLoop::interrupt_in_turn(long step, long (*second_after)(long n)) {
  const std::string restore_hint =
      "Abnormal termination.\n\n"
      "The fix pack was interrupted while it replaced the product's files:\n"
      "the product may be partly updated.  To put back the files it had,\n"
      "issue the following commands:\nC:\nCD \\\nC:\\WORK\\unvek -cdr C:\\WORK\\svcbak.vek\n\n";
  const std::string begun_line = "Extracting: C:\\PROD\\";
  for (long n = 1;; n += step) {
    Failure failure;
    failure.nth = n;
    failure.signal = SIGINT;
    if (second_after) failure.signal_again = n + second_after(n);
    const int code = run_installation(failure);
    const std::string log = read_file(logs / "run.log");
    const std::string trace = "interrupt before call " + std::to_string(n) +
                              (second_after ? " and " + std::to_string(failure.signal_again) : "") +
                              ", exit " + std::to_string(code);
    expect_product_whole(trace);
    if (!shared->fired) {
      EXPECT_EQ(code, 0) << trace << "\n" << log;
      break;
    }
    // Before the clean-up handler is installed, the signal ends the process.
    EXPECT_TRUE(code == 128 + SIGINT || code == KILLED + SIGINT) << trace << "\n" << log;
    std::vector<std::string> begun;
    for (size_t at = log.find(begun_line); at != std::string::npos; at = log.find(begun_line, at + 1)) {
      const size_t start = at + begun_line.size();
      std::string path = log.substr(start, log.find_first_of(" \n", start) - start);
      std::replace(path.begin(), path.end(), '\\', '/');
      begun.push_back(path);
    }
    if (!begun.empty()) {
      EXPECT_NE(log.find(restore_hint), std::string::npos) << trace << "\n" << log;
    }
    const std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
    for (size_t i = 0; i + 1 < begun.size(); ++i) {
      if (new_files.count(begun[i]) == 0) continue;
      const auto found = product.find(begun[i]);
      EXPECT_TRUE(found != product.end() && found->second == new_files.at(begun[i]))
          << trace << ": " << begun[i] << " was finished but is not in place";
    }
    if (testing::Test::HasFailure() || n > 20000) break;
  }
}

TEST_F(FaultLoop, InterruptBeforeEveryCall) { interrupt_in_turn(1, nullptr); }

// A second interrupt 1 to 24 calls after the first (varied with the first's
// call, which comes before every third call): it must not cut the settle of
// the waiting members, nor the removal of what the run made, short.
TEST_F(FaultLoop, SecondInterruptWhileTheFirstIsServed) {
  interrupt_in_turn(3, [](long n) { return 1 + (n / 3) % 24; });
}

// The output's reader goes away before the run writes a line (as with
// `| head`): the installation goes on without its output and completes.
TEST_F(FaultLoop, ClosedOutputCostsNoFile) {
  Failure failure;
  failure.closed_output = true;
  const int code = run_installation(failure);
  EXPECT_EQ(code, 0) << read_file(logs / "run.log");
  expect_product_whole("closed output");
  const std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
  for (const auto& [path, content] : new_files) {
    const auto found = product.find(path);
    EXPECT_TRUE(found != product.end() && found->second == content) << path;
  }
}

// A run killed outright (no handler runs) before every 9th system call in
// turn leaves its temporary files; the next run into the same directories
// (once the user has moved away what it names in the work directory)
// removes them, as their maker no longer exists, and installs.
TEST_F(FaultLoop, NextRunRemovesWhatAKilledRunLeft) {
  bool left_some = false;
  for (long n = 1;; n += 9) {
    Failure failure;
    failure.nth = n;
    failure.signal = SIGKILL;
    const int code = run_installation(failure);
    const bool fired = shared->fired;
    if (!fired) {
      EXPECT_EQ(code, 0);
      break;
    }
    EXPECT_EQ(code, KILLED + SIGKILL);
    left_some = left_some || !reliability::temporary_files_under(drive / "PROD").empty();
    const std::string trace = "killed before call " + std::to_string(n) + ", then run again";
    // The user moves away what the fix pack names in the work directory
    // (its list, helpers and backup); the temporary files stay for the run.
    for (const auto& [path, content] : reliability::files_under(drive / "WORK"))
      if (path != "FIX.EXE" && !reliability::is_temporary_name(path)) std::filesystem::remove(drive / ("WORK/" + path));
    EXPECT_EQ(run_installation({}, false), 0) << trace << "\n" << read_file(logs / "run.log");
    expect_product_whole(trace);
    if (testing::Test::HasFailure() || n > 20000) break;
  }
  EXPECT_TRUE(left_some) << "no kill came while a member was written or waited";
}

class EveryCall : public FaultLoop, public testing::WithParamInterface<FailureKind> {};

TEST_P(EveryCall, FailingInTurn) {
  const FailureKind& kind = GetParam();
  fail_in_turn(kind.name, kind.error, kind.persistent, kind.short_transfer);
}

INSTANTIATE_TEST_SUITE_P(Installation, EveryCall, testing::ValuesIn(failure_kinds()), kind_name);

}  // namespace
