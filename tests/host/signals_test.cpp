// The four signals: install and chaining, the mapping to POSIX signals, a
// second signal inside a handler, and the async-signal-safe helpers.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

// Handlers receive only the signal number, so results go into globals. first adds 100 and second
// adds 200, which makes the order of calls visible in seen.
std::vector<int> seen;
// Holds the handler that was in force before second was installed, so that second can call it.
HostSignalHandler before_second = nullptr;
// Tracks how deeply nested handles the signal right now; deepest keeps the maximum reached.
int depth = 0;
int deepest = 0;

void first(int host_signal) { seen.push_back(100 + host_signal); }

// Records first, then chains, so with HOST_SIG_INTERRUPT equal to 2 (as the expected {202, 102}
// shows) the order is 202 then 102.
void second(int host_signal) {
  seen.push_back(200 + host_signal);
  if (before_second) before_second(host_signal);
}

void record(int host_signal) { seen.push_back(host_signal); }

// Raises its signal once more from inside itself.
void nested(int host_signal) {
  // Only the outer call raises again. The inner call sees depth 2, records and returns, and then
  // the outer call records, which gives two entries and deepest 2. deepest stays 1 if the second
  // signal is held until the first handler returns.
  ++depth;
  deepest = std::max(deepest, depth);
  if (depth == 1) raise(SIGINT);
  seen.push_back(host_signal);
  --depth;
}

void init() {
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
}

TEST(HostSignals, HandlerChainsToTheOneBefore) {
  seen.clear();
  // install returns the handler it replaces, and nullptr when the default was in force, including
  // after host_signal_default.
  EXPECT_EQ(host_signal_install(HOST_SIG_INTERRUPT, first), nullptr);  // the default was in force
  before_second = host_signal_install(HOST_SIG_INTERRUPT, second);
  EXPECT_EQ(before_second, &first);
  raise(SIGINT);
  EXPECT_EQ(seen, (std::vector<int>{202, 102}));
  host_signal_default(HOST_SIG_INTERRUPT);
  EXPECT_EQ(host_signal_install(HOST_SIG_INTERRUPT, first), nullptr);
  host_signal_default(HOST_SIG_INTERRUPT);
}

TEST(HostSignals, EachHostSignalHasItsPosixSignal) {
  struct Case {
    int host_signal;
    int posix_signal;
  } cases[] = {{HOST_SIG_ABORT, SIGABRT}, {HOST_SIG_BREAK, SIGQUIT}, {HOST_SIG_INTERRUPT, SIGINT},
               {HOST_SIG_TERM, SIGTERM}};
  // The handler gets the host number, not the POSIX one, so seen must hold c.host_signal.
  for (const Case& c : cases) {
    seen.clear();
    (void)host_signal_install(c.host_signal, record);  // the default is put back below
    raise(c.posix_signal);
    host_signal_default(c.host_signal);
    EXPECT_EQ(seen, std::vector<int>{c.host_signal}) << c.posix_signal;
  }
  EXPECT_EQ(host_signal_install(HOST_SIGNAL_COUNT, record), nullptr);  // no such signal
}

TEST(HostSignals, SecondSignalReachesTheRunningHandler) {
  seen.clear();
  depth = deepest = 0;
  (void)host_signal_install(HOST_SIG_INTERRUPT, nested);  // the default is put back below
  raise(SIGINT);
  host_signal_default(HOST_SIG_INTERRUPT);
  EXPECT_EQ(deepest, 2);
  EXPECT_EQ(seen, (std::vector<int>{HOST_SIG_INTERRUPT, HOST_SIG_INTERRUPT}));
}

// The raw write appears at once, while "buffered " reaches the pipe only because host_exit flushes
// before it exits with 0.
void clean_up_and_end(int) {
  host_raw_write("Abnormal termination.\n");
  host_printf("buffered ");
  host_exit(0);
}

TEST(HostSignals, SignalFromAnotherProcessEndsCleanly) {
  int out[2], ready[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child installs its handler and flushes "started " before sending the ready byte, so the
  // parent's SIGTERM cannot arrive before the handler is in place. The child exits with 3 if that
  // byte cannot be sent.
  if (child == 0) {
    dup2(out[1], 1);
    (void)host_signal_install(HOST_SIG_TERM, clean_up_and_end);  // the child ends through it
    host_printf("started ");
    host_console_flush();
    if (write(ready[1], "r", 1) != 1) _exit(3);
    for (;;) pause();
  }
  close(out[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  kill(child, SIGTERM);
  std::string text;
  char buffer[256];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(text, "started Abnormal termination.\nbuffered ");
  for (int fd : {out[0], ready[0], ready[1]}) close(fd);
}

TEST(HostSignals, RawHelpers) {
  TempDir d;
  char saved_cwd[PATH_MAX];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  make_dirs(d / "Sub");
  setenv("VEMO_DRIVE_D", d.path().c_str(), 1);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  init();

  for (const char* name : {"vek.exe", "VEK.EXE", "Vek.exe", "caf\xc3\xa9.exe"}) write_file(d / name, "x");
  // The name is given as Vemo text. "vek.exe" removes both "vek.exe" and "VEK.EXE" but leaves
  // "Vek.exe", and "caf\x82.exe" removes the UTF-8 café.exe.
  host_raw_unlink_name("vek.exe");
  host_raw_unlink_name("caf\x82.exe");
  EXPECT_FALSE(file_exists(d / "vek.exe"));
  EXPECT_FALSE(file_exists(d / "VEK.EXE"));
  EXPECT_TRUE(file_exists(d / "Vek.exe"));
  EXPECT_FALSE(file_exists(d / "caf\xc3\xa9.exe"));

  EXPECT_EQ(chdir(saved_cwd), 0);
  unsetenv("VEMO_DRIVE_D");
  init();
}

}  // namespace
