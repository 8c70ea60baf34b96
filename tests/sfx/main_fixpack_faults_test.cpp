// Faults with real parts, end to end through the fix-pack stub: a disk that
// fills while a stored and while a compressed member is written (a small
// tmpfs), an archive that cannot be read, and an interrupt or termination
// request at several points of an installation.  Afterwards every product
// file is its old or its new version, whole, and neither a temporary member
// file nor a helper the clean-up removes is left behind.
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "tests/support/reliability_fixture.h"
#include "tests/support/test_support.h"

namespace {

using reliability::member;

const std::string NO_OP_TOOL = "#!/bin/sh\nexit 0\n";

// Bytes that the dictionary coder cannot shrink.
std::string noise(size_t length) {
  std::string data(length, '\0');
  uint32_t seed = 12345;
  for (char& c : data) {
    seed = seed * 1664525u + 1013904223u;
    c = static_cast<char>(seed >> 24);
  }
  return data;
}

// A fix pack: the service list, the three tools (doing nothing), then the
// product members as given.
std::vector<uint8_t> fix_pack(const std::string& service_list,
                              const std::vector<std::pair<PackMember, PackMethod>>& product,
                              const std::vector<std::pair<PackMember, PackMethod>>& tools = {}) {
  std::vector<uint8_t> archive;
  pack_magic(archive);
  pack_member(archive, member("svcinst.lis", service_list), PackMethod::stored);
  if (tools.empty()) {
    for (const char* tool : {"vek.exe", "unvek.exe", "vek2exe.exe"})
      pack_member(archive, member(tool, NO_OP_TOOL), PackMethod::stored);
  }
  for (const auto& [m, method] : tools) pack_member(archive, m, method);
  for (const auto& [m, method] : product) pack_member(archive, m, method);
  pack_end(archive);
  return reliability::with_stub(archive);
}

// Drive C: holds the work directory C:\WORK with FIX.EXE and, unless a
// test puts it elsewhere, the product in C:\PROD.
class RealFaults : public testing::Test {
 protected:
  TempDir drive;
  std::map<std::string, std::string> env;

  void SetUp() override {
    if (!file_exists(bin_path("sfx-fixpack"))) GTEST_SKIP() << "sfx-fixpack is not built";
    make_dirs(drive / "WORK");
    make_dirs(drive / "BIN");
    env = {{"VEMO_DRIVE_C", drive.path()}, {"PATH", drive / "BIN"}};
  }

  ProcessResult run_fix_pack(const std::string& input = "") {
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = drive / "WORK";
    options.env = env;
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    options.stdin_data = input;
    return run_process(bin_path("sfx-fixpack"), {}, options);
  }

  // Nothing but FIX.EXE (and what names are allowed) is left in C:\WORK.
  void expect_work_clean(const std::vector<std::string>& allowed = {}) {
    for (const auto& [path, content] : reliability::files_under(drive / "WORK")) {
      if (path == "FIX.EXE") continue;
      bool ok = false;
      for (const std::string& name : allowed) ok = ok || path == name;
      EXPECT_TRUE(ok) << path << " was left in the work directory";
    }
  }
};

// The product directory lies on a small disk of its own (a tmpfs reached
// through a link), while the free-space test asks about the drive's root on
// the large one: the member passes the test and the small disk fills while
// it is written.  The installed file stays as it was and the temporary file
// goes, so the disk has its space back.
TEST_F(RealFaults, DiskFillsWhileAMemberIsWritten) {
  struct Case {
    const char* what;
    PackMethod method;
    std::string data;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stored", PackMethod::stored, noise(3 << 20), 99,
       "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n"},
      {"compressed", PackMethod::compressed, std::string(3 << 20, 'z'), 300 & 0xFF,
       "Out of space on drive: D:...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reliability::SmallDisk disk("1m");
    if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    make_dirs(disk / "PROD");
    write_file(disk / "PROD/BIG.DAT", "installed big\n");
    write_file(disk / "PROD/SMALL.TXT", "installed small\n");
    TempDir root;
    ASSERT_EQ(symlink((disk / "PROD").c_str(), (root / "PROD").c_str()), 0);
    env["VEMO_DRIVE_D"] = root.path();

    std::vector<uint8_t> archive;
    pack_magic(archive);
    pack_member(archive, member("svcinst.lis", "installAbsolute:D:\\PROD\npreinstallBackup:no\n"),
                PackMethod::stored);
    pack_member(archive, member("SMALL.TXT", "new small\n"), PackMethod::stored);
    pack_member(archive, member("BIG.DAT", c.data), c.method);
    pack_end(archive);
    write_file(drive / "WORK/FIX.EXE", reliability::with_stub(archive));

    const ProcessResult r = run_fix_pack();
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    const std::map<std::string, std::string> product = reliability::files_under(disk / "PROD");
    EXPECT_EQ(product.at("BIG.DAT"), "installed big\n");
    EXPECT_EQ(product.at("SMALL.TXT"), "new small\n");
    EXPECT_TRUE(reliability::temporary_files_under(disk.path()).empty());
    expect_work_clean({"unvek.exe"});
  }
}

// Runs the fix pack as an unprivileged user when this test is root, for
// whom no permission bits stop a read; the exit code.
int run_as_ordinary_user(const std::string& program, const std::string& cwd,
                         const std::map<std::string, std::string>& env, std::string& out) {
  TempDir logs;
  chmod(logs.path().c_str(), 0777);
  const std::string log = logs / "out.log";
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
      _exit(125);
    if (!freopen(log.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0) _exit(124);
    if (!freopen("/dev/null", "r", stdin)) _exit(123);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    unsetenv("VEMO_BOOT_DRIVE");
    if (chdir(cwd.c_str()) != 0) _exit(126);
    char arg0[] = "FIX.EXE";
    char* argv[] = {arg0, nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  out = read_file(log);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(RealFaults, ArchiveThatCannotBeRead) {
  make_dirs(drive / "PROD");
  write_file(drive / "PROD/A.TXT", "installed\n");
  write_file(drive / "WORK/FIX.EXE",
             fix_pack("installAbsolute:C:\\PROD\n", {{member("A.TXT", "new\n"), PackMethod::stored}}));
  for (const std::string& dir : {drive.path(), drive / "WORK", drive / "BIN"})
    chmod(dir.c_str(), 0777);
  chmod((drive / "WORK/FIX.EXE").c_str(), 0);
  std::string out;
  const int code = run_as_ordinary_user(bin_path("sfx-fixpack"), drive / "WORK", env, out);
  EXPECT_EQ(code, 1) << out;
  EXPECT_EQ(out, "Error opening file: C:\\WORK\\FIX.EXE\nself extract cancelled\n");
  EXPECT_EQ(read_file(drive / "PROD/A.TXT"), "installed\n");
  expect_work_clean();
}

// ---- interrupts and termination requests ----------------------------------------

const char BACKUP_QUESTION[] = "Should a backup be made of the files being replaced [Yes|No]? ";
const char BACKUP_NOTICE[] = "Press 'Enter' to continue";
const char APPLY_PROMPT[] = "Press 'Enter' to apply the fix pack\n";

struct InterruptPoint {
  const char* what;
  std::string service_list;
  size_t big_tool = 0;     // bytes of a vek.exe large enough to be caught being written
  size_t big_member = 0;   // the same for the product member BIG.DAT
  const char* prompt = nullptr;  // or the moment the installation waits here
  std::vector<std::string> work_left;  // files the clean-up need not remove
  std::string input;  // typed before the signal
};

TEST_F(RealFaults, InterruptAndTerminationDuringAnInstallation) {
  const std::string list = "installAbsolute:C:\\PROD\n";
  const std::vector<InterruptPoint> points = {
      {"while the tools are taken out", list + "preinstallBackup:no\n", 64 << 20, 0, nullptr, {}, ""},
      {"at the backup question", list + "preinstallBackup:query\n", 0, 0, BACKUP_QUESTION, {}, ""},
      // The backup list has been written by now; it goes as well.
      {"at the backup notice", list, 0, 0, BACKUP_NOTICE, {}, ""},
      {"at the prompt to apply the fix pack", list + "preinstallBackup:no\n", 0, 0, APPLY_PROMPT,
       {}, ""},
      {"while a product member is written", list + "preinstallBackup:no\n", 0, 64 << 20, nullptr,
       {}, "\n"},
  };
  const std::map<std::string, std::string> old_files = {{"A.TXT", "old a\n"},
                                                        {"BIG.DAT", "old big\n"}};
  for (const InterruptPoint& point : points) {
    std::vector<std::pair<PackMember, PackMethod>> tools;
    if (point.big_tool > 0) {
      tools.emplace_back(member("vek.exe", std::string(point.big_tool, 'v')), PackMethod::stored);
      tools.emplace_back(member("unvek.exe", NO_OP_TOOL), PackMethod::stored);
      tools.emplace_back(member("vek2exe.exe", NO_OP_TOOL), PackMethod::stored);
    }
    const std::string big = point.big_member > 0 ? std::string(point.big_member, 'b') : "new big\n";
    write_file(drive / "WORK/FIX.EXE",
               fix_pack(point.service_list,
                        {{member("A.TXT", "new a\n"), PackMethod::stored},
                         {member("BIG.DAT", big), PackMethod::stored}},
                        tools));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(point.what) + ", " + strsignal(signal_number));
      remove_tree(drive / "PROD");
      make_dirs(drive / "PROD");
      for (const auto& [path, content] : old_files) write_file(drive / ("PROD/" + path), content);
      for (const auto& [path, content] : reliability::files_under(drive / "WORK"))
        if (path != "FIX.EXE") std::remove((drive / ("WORK/" + path)).c_str());

      const std::string watched = point.big_tool > 0 ? drive / "WORK" : drive / "PROD";
      const auto moment = [&](const std::string& out) {
        if (point.prompt) return out.find(point.prompt) != std::string::npos;
        return reliability::temporary_file_in(watched);
      };
      const reliability::SignalledRun r = reliability::run_and_signal(
          bin_path("sfx-fixpack"), "FIX.EXE", drive / "WORK", env, point.input, signal_number,
          moment);
      ASSERT_TRUE(r.signalled) << r.out;
      EXPECT_EQ(r.exit_code, 128 + signal_number) << r.out;
      EXPECT_NE(r.out.find("Abnormal termination.\n"), std::string::npos) << r.out;

      // The extraction writes the service list member into the product too.
      std::map<std::string, std::string> product = reliability::files_under(drive / "PROD");
      product.erase("svcinst.lis");
      EXPECT_EQ(product.size(), old_files.size());
      for (const auto& [path, content] : product) {
        ASSERT_EQ(old_files.count(path), 1u) << path;
        EXPECT_TRUE(content == old_files.at(path) || (path == "A.TXT" && content == "new a\n") ||
                    (path == "BIG.DAT" && content == big))
            << path;
      }
      EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
      expect_work_clean(point.work_left);
    }
  }
}

// A hang-up or an interrupt at a random moment of an installation, over
// and over, in the installer and in the extraction: whenever the signal
// comes, the run ends as the signal's (or finished before it), every
// product file is whole, and no temporary file is left, not even one made
// the moment before the signal.
TEST_F(RealFaults, SignalsAtRandomMoments) {
  std::vector<std::pair<PackMember, PackMethod>> product;
  for (int i = 0; i < 150; ++i)
    product.emplace_back(member("F" + std::to_string(i) + ".TXT", "new " + std::to_string(i) + "\n"),
                         PackMethod::stored);
  write_file(drive / "WORK/FIX.EXE",
             fix_pack("installAbsolute:C:\\PROD\npreinstallBackup:no\n", product));
  const auto prepare = [&] {
    remove_tree(drive / "PROD");
    make_dirs(drive / "PROD");
    for (int i = 0; i < 150; i += 10) write_file(drive / ("PROD/F" + std::to_string(i) + ".TXT"), "old\n");
    for (const auto& [path, content] : reliability::files_under(drive / "WORK"))
      if (path != "FIX.EXE") std::remove((drive / ("WORK/" + path)).c_str());
  };
  // How long a whole run takes here, to spread the moments over it.
  prepare();
  const auto start = std::chrono::steady_clock::now();
  const ProcessResult whole = run_fix_pack("\n");
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start).count() + 1;
  uint32_t seed = 2024;
  for (int run = 0; run < 60; ++run) {
    const int signal_number = run % 2 == 0 ? SIGHUP : SIGINT;
    seed = seed * 1664525u + 1013904223u;
    const auto delay = std::chrono::microseconds(seed % static_cast<uint32_t>(span));
    SCOPED_TRACE("run " + std::to_string(run) + ", " + strsignal(signal_number) + " after " +
                 std::to_string(delay.count()) + " us");
    prepare();
    const auto begin = std::chrono::steady_clock::now();
    const reliability::SignalledRun r = reliability::run_and_signal(
        bin_path("sfx-fixpack"), "FIX.EXE", drive / "WORK", env, "\n", signal_number,
        [&](const std::string&) { return std::chrono::steady_clock::now() - begin >= delay; });
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 128 + signal_number) << r.exit_code << r.out;
    // The helper members land in the product too, until the end removes them.
    for (const auto& [path, content] : reliability::files_under(drive / "PROD"))
      if (path[0] == 'F') {
        EXPECT_TRUE(content == "old\n" || content.compare(0, 4, "new ") == 0) << path;
      }
    EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
    expect_work_clean();
  }
}

// A file-size limit (ulimit -f) makes a write fail: the run stops with the
// write error's message and exit code, not killed by the limit's signal,
// and the temporary file goes.
TEST_F(RealFaults, FileSizeLimitIsAWriteError) {
  struct Case {
    const char* what;
    PackMethod method;
    std::string data;
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"stored", PackMethod::stored, noise(1 << 20), 99,
       "\n\nABEND-(CPYNOPK)-Write failed, disk full, Archive program terminated\n"},
      {"compressed", PackMethod::compressed, std::string(3 << 20, 'z'), 300 & 0xFF,
       "Out of space on drive: C:...."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(drive / "PROD");
    make_dirs(drive / "PROD");
    write_file(drive / "PROD/BIG.DAT", "installed big\n");
    write_file(drive / "WORK/FIX.EXE",
               fix_pack("installAbsolute:C:\\PROD\npreinstallBackup:no\n",
                        {{member("BIG.DAT", c.data), c.method}}));
    ProcessOptions options;
    options.cwd = drive / "WORK";
    options.env = env;
    options.env["PATH"] = std::getenv("PATH");
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    options.stdin_data = "\n";
    // 512 KiB: the tools fit, the member does not.
    const ProcessResult r = run_process(
        "/bin/bash", {"-c", "ulimit -f 512 && exec -a FIX.EXE \"$0\"", bin_path("sfx-fixpack")},
        options);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(read_file(drive / "PROD/BIG.DAT"), "installed big\n");
    EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
  }
}

// ---- targets that are not what they were -------------------------------------------

class Targets : public testing::Test {
 protected:
  TempDir drive;

  void SetUp() override {
    if (!file_exists(bin_path("sfx-plain"))) GTEST_SKIP() << "sfx-plain is not built";
    make_dirs(drive / "BIN");
    make_dirs(drive / "DEST");
  }

  void put_archive(const std::vector<std::pair<PackMember, PackMethod>>& members) {
    std::vector<uint8_t> archive;
    pack_magic(archive);
    for (const auto& [m, method] : members) pack_member(archive, m, method);
    pack_end(archive);
    write_file(drive / "BIN/FIX.EXE", reliability::with_stub(archive));
  }

  std::map<std::string, std::string> env() const {
    return {{"VEMO_DRIVE_C", drive.path()}, {"PATH", drive / "BIN"}};
  }

  ProcessResult run_plain(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = drive / "DEST";
    options.env = env();
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP"};
    // A guard for a run that waits on the FIFO, not a speed goal.
    options.timeout_seconds = 20;
    return run_process(bin_path("sfx-plain"), args, options);
  }
};

// A FIFO at a member's name is never opened: without -r it is skipped as an
// existing file, with -r it is replaced by the member's file.
TEST_F(Targets, FifoAtAMembersName) {
  put_archive({{member("PIPE.TXT", "member data\n"), PackMethod::stored},
               {member("NEXT.TXT", "next\n"), PackMethod::stored}});
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "with -r" : "without -r");
    remove_tree(drive / "DEST");
    make_dirs(drive / "DEST");
    ASSERT_EQ(mkfifo((drive / "DEST/PIPE.TXT").c_str(), 0644), 0);
    const ProcessResult r = run_plain(replace ? std::vector<std::string>{"-r"} : std::vector<std::string>{});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    struct stat st;
    ASSERT_EQ(lstat((drive / "DEST/PIPE.TXT").c_str(), &st), 0);
    if (replace) {
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(read_file(drive / "DEST/PIPE.TXT"), "member data\n");
    } else {
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      EXPECT_NE(r.out.find(" * * * File exists: 'C:\\DEST\\PIPE.TXT', use -r to replace it, "
                           "skipping extract\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_EQ(read_file(drive / "DEST/NEXT.TXT"), "next\n");
  }
}

// A file that another process makes while the member is written is kept
// when -r was not given; with -r it is replaced.
TEST_F(Targets, TargetMadeWhileTheMemberIsWritten) {
  put_archive({{member("RACE.DAT", std::string(64 << 20, 'm')), PackMethod::stored}});
  for (bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "with -r" : "without -r");
    remove_tree(drive / "DEST");
    make_dirs(drive / "DEST");
    const std::string target = drive / "DEST/RACE.DAT";
    // Signal 0 sends nothing: the moment is used to make the file.
    const reliability::SignalledRun r = reliability::run_and_signal(
        bin_path("sfx-plain"), "FIX.EXE", drive / "DEST", env(), "", 0,
        [&](const std::string&) {
          if (!reliability::temporary_file_in(drive / "DEST")) return false;
          write_file(target, "made meanwhile\n");
          return true;
        },
        replace ? std::vector<std::string>{"-r"} : std::vector<std::string>{});
    ASSERT_TRUE(r.signalled) << r.out;
    EXPECT_EQ(r.exit_code, 0) << r.out;
    if (replace) {
      EXPECT_EQ(read_file(target).size(), size_t{64} << 20);
    } else {
      EXPECT_EQ(read_file(target), "made meanwhile\n");
      EXPECT_NE(r.out.find(" * * * File exists: 'C:\\DEST\\RACE.DAT', use -r to replace it, "
                           "skipping extract\n"),
                std::string::npos)
          << r.out;
    }
    EXPECT_TRUE(reliability::temporary_files_under(drive.path()).empty());
  }
}

}  // namespace
