// The installer's clean-up: the fatal stop and the signal handler, each run
// in a forked child so that it can end its process.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "host/host.h"
#include "service/service_state.h"
#include "sfx/run_state.h"
#include "tests/support/child.h"
#include "tests/support/test_support.h"

namespace {

// Runs body as FIX.EXE with D: mapped to drive_root and the current
// directory cwd; standard output and error are caught together.
ProcessResult run_in_child(const std::string& drive_root, const std::string& cwd,
                           const std::function<void()>& body) {
  ChildOptions options;
  options.cwd = cwd;
  options.env["VEMO_DRIVE_D"] = drive_root;
  options.host_argv0 = "FIX.EXE";
  options.merge_stderr = true;
  options.exit_code_if_returned = 121;  // body was expected to end the process
  return run_in_child(body, options);
}

// Tool files in the spellings the clean-up must reach, and a bystander.
void place_tools(const std::string& dir) {
  write_file(dir + "/vek.exe", "tool");
  write_file(dir + "/UNVEK.EXE", "tool");
  write_file(dir + "/vek2exe.exe", "tool");
  write_file(dir + "/keep.txt", "user data");
}

void expect_tools_gone(const std::string& dir) {
  EXPECT_FALSE(file_exists(dir + "/vek.exe"));
  EXPECT_FALSE(file_exists(dir + "/UNVEK.EXE"));
  EXPECT_FALSE(file_exists(dir + "/vek2exe.exe"));
  EXPECT_EQ(read_file(dir + "/keep.txt"), "user data");
}

const char FATAL_TEXT[] = "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n";

void previous_interrupt_handler(int host_signal) {
  host_raw_write(host_signal == HOST_SIG_INTERRUPT ? "previous handler: interrupt\n"
                                                   : "previous handler: other\n");
}

// Stands for a second interrupt arriving while the clean-up runs.
void interrupting_handler(int) {
  raise(SIGINT);
  host_raw_write("not reached\n");
}

}  // namespace

TEST(ServiceCleanup, FatalStopRemovesListToolsAndPartialFileAndEndsWithItsCode) {
  struct Case {
    int code;
    int expected;  // what the shell sees
  };
  // The last error number can be 0; a stopped installation never reports success.
  for (Case c : {Case{2, 2}, Case{-1, 255}, Case{0, 1}}) {
    SCOPED_TRACE(c.code);
    TempDir drive;
    make_dirs(drive / "WORK");
    make_dirs(drive / "LIST");
    place_tools(drive / "WORK");
    write_file(drive / "LIST/svcinst.lis", "serviceName:x\n");
    write_file(drive / "WORK/member.tmp", "half written");
    std::string partial = drive / "WORK/member.tmp";

    ProcessResult r = run_in_child(drive.path(), drive / "WORK", [&] {
      service_state.service_list_path = "D:\\LIST\\svcinst.lis";
      remember_service_list_path();
      run.partial_output = host_cleanup_register("D:\\WORK\\member.tmp");
      install_cleanup_handler(abnormal_termination);
      host_printf("printed before");
      fatal_service_error(c.code, nullptr);
    });

    EXPECT_EQ(r.exit_code, c.expected);
    EXPECT_EQ(r.out, std::string("printed before") + FATAL_TEXT);
    expect_tools_gone(drive / "WORK");
    EXPECT_FALSE(file_exists(drive / "LIST/svcinst.lis"));
    EXPECT_FALSE(file_exists(partial));
  }
}

TEST(ServiceCleanup, InterruptCleansUpChainsToTheEarlierHandlerAndEndsAsTheSignal) {
  TempDir drive;
  place_tools(drive.path());

  ProcessResult r = run_in_child(drive.path(), drive.path(), [] {
    // The child ends through these handlers: none before them is needed.
    (void)host_signal_install(HOST_SIG_INTERRUPT, previous_interrupt_handler);
    // Installed twice, as the installer does: the earlier handler stays remembered.
    install_cleanup_handler(abnormal_termination);
    install_cleanup_handler(abnormal_termination);
    raise(SIGINT);
  });

  EXPECT_EQ(r.exit_code, 128 + SIGINT);
  EXPECT_EQ(r.out, "Abnormal termination.\n\nprevious handler: interrupt\n");
  expect_tools_gone(drive.path());
}

TEST(ServiceCleanup, SecondInterruptDuringCleanupEndsAtOnceAsTheSignal) {
  TempDir drive;
  place_tools(drive.path());

  ProcessResult r = run_in_child(drive.path(), drive.path(), [] {
    (void)host_signal_install(HOST_SIG_TERM, interrupting_handler);
    install_cleanup_handler(abnormal_termination);
    fatal_service_error(2, nullptr);
  });

  EXPECT_EQ(r.exit_code, 128 + SIGINT);
  EXPECT_EQ(r.out, FATAL_TEXT);
  expect_tools_gone(drive.path());
}
