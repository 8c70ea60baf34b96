// Fix-pack installation end to end: sfx-fixpack run as FIX.EXE over a
// product directory, with small scripts standing in for the helper tools.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "tests/support/test_support.h"

namespace {

// Turns a C: or D: path argument into its host path, and logs arguments.
const char SCRIPT_HELPERS[] =
    "#!/bin/sh\n"
    "host() { printf '%s' \"$1\" | sed -e \"s|^[Cc]:|$VEMO_DRIVE_C|\" "
    "-e \"s|^[Dd]:|$VEMO_DRIVE_D|\" -e 's|\\\\|/|g'; }\n"
    "log() { for a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$VEMO_DRIVE_D/tools.log\";"
    " echo >> \"$VEMO_DRIVE_D/tools.log\"; }\n";

// vek -Q -p -P -@ LIST ARCHIVE keeps a copy of the list and has our vek
// write the archive; vek2exe -q ARCHIVE OUTPUT puts a header in the host's
// form in front of it.
const std::string VEK_SCRIPT = std::string(SCRIPT_HELPERS) +
                               "log vek \"$@\"\n"
                               "cp \"$(host \"$5\")\" \"$VEMO_DRIVE_D/list.copy\"\n"
                               "'" + bin_path("vek") + "' \"$@\" > /dev/null 2>&1\n";
// The written file is 6 header bytes plus 1018 zeros, 1024 bytes in all, which is the layout
// self_extractor builds, followed by the archive. $2 is the archive and $3 the output because $1
// is -q.
const std::string VEK2EXE_SCRIPT = std::string(SCRIPT_HELPERS) +
                                   "log vek2exe \"$@\"\n"
                                   "{ printf 'MZ\\000\\002\\002\\000'; head -c 1018 /dev/zero;"
                                   " cat \"$(host \"$2\")\"; } > \"$(host \"$3\")\"\n";
// The unvek script only logs its call, so any use of it would add a line where expect_backup_in
// compares the tools log exactly.
const std::string UNVEK_SCRIPT = std::string(SCRIPT_HELPERS) + "log unvek \"$@\"\n";
// Records the directory it runs in; expect_installed requires that directory to be prod.
const std::string POSTEXT_SCRIPT = "pwd > \"$VEMO_DRIVE_D/postext.ran\"\n";

const char FILE_ENTRIES[] = "serviceName:fix1\nbuildName:a.txt\nbuildName:b.dll relativePath:bin\n";

// The expected texts below are compared byte for byte with the program's output, so a changed
// message must be changed here as well.
const char PRESS_CTRL_C[] = "Press ^C (Ctrl-C) to abort extraction.\n\n";
const char BACKUP_QUESTION[] = "Should a backup be made of the files being replaced [Yes|No]? ";
const char APPLY_PROMPT[] =
    "\nPlease make sure that no executable or service associated with\n"
    "this product is still running, otherwise some files might not be updated.\n\n"
    "Press 'Enter' to apply the fix pack\n";
// Closing text of the fatal stops that use it; the interrupt test expects only its last line,
// Abnormal termination.
const char FATAL_TEXT[] = "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n";

// Expected text when the backup is made without a question; backup is the Vemo path without
// extension, and .Z is appended to it.
std::string backup_notice(const std::string& backup) {
  return "A backup archive, " + backup +
         ".Z, is being created that will contain the files being replaced.\n\n"
         "Press 'Enter' to continue";
}

// Expected prompt after a yes answer; the default path shows in brackets, and an empty line keeps
// it.
std::string keep_backup_prompt(const std::string& backup) {
  return "\nPress 'Enter' to keep the default backup,\n"
         "or type a backup path and file with no extension\nto override [" +
         backup + "] :";
}

// drive is the product's drive and exe the backup executable's full Vemo path, which may lie on
// another drive, as in WorkDirectoryOnAnotherDriveThanTheProduct.
std::string restore_instructions(const std::string& drive, const std::string& exe) {
  return "***PLEASE RECORD THESE INSTRUCTION IN CASE YOU WISH TO RESTORE THESE FILES***\n\n"
         "After the fix pack has been applied, you can restore the backed up files\n"
         "by issuing the following commands:\n" +
         drive + "\nCD \\\n" + exe +
         " -Qdr\n\nto restore the backup.\n\n"
         "Where " +
         drive +
         " is the drive on which the product is installed.\n"
         "The -r flag allows the backup utility to replace existing files.\n"
         "The -d flag uses stored directory path relative to the root directory\n"
         "to determine where to restore the files.\n"
         "***IT IS IMPORTANT TO RUN THE BACKUP EXEC FROM\n"
         "***FROM THE ROOT DIRECTORY OF THE INSTALL DRIVE\n";
}

PackMember member(const std::string& name, const std::string& path, const std::string& data) {
  PackMember m;
  m.name = name;
  m.path = path;
  // Packed date: the year's offset from 1980 shifted to bit 9, the month to bit 5, and the day in
  // the low bits.
  m.date = ((2021 - 1980) << 9) | (6 << 5) | 15;
  // Packed time: hour shifted to bit 11, minute to bit 5, with seconds zero.
  m.time = (10 << 11) | (30 << 5);
  m.data.assign(data.begin(), data.end());
  return m;
}

// A self-extractor in the host's form: an "MZ" header whose size fields give
// the offset of the archive behind it (512 + 512 x 2 - 512 = 1024).
std::vector<uint8_t> self_extractor(const std::vector<PackMember>& members) {
  std::vector<uint8_t> file(1024, 0);
  file[0] = 'M';
  file[1] = 'Z';
  // Bytes 2–3 and 4–5 are little-endian 16-bit fields, 0x0200 = 512 and 0x0002 = 2, which are the
  // numbers in the formula above.
  file[2] = 0x00;
  file[3] = 0x02;
  file[4] = 0x02;
  file[5] = 0x00;
  pack_magic(file);
  // Stored members keep their bytes unchanged, so a member's data lies at a known distance from
  // the end. DamagedFixPackIsRefusedBeforeAnythingIsWritten uses this to alter one byte.
  for (const PackMember& m : members) pack_member(file, m, PackMethod::stored);
  pack_end(file);
  return file;
}

// A fix pack whose payload brings the service list (unless empty), the
// tools, the post-extraction command and two product files.
std::vector<PackMember> fix_pack_members(const std::string& service_list) {
  // An empty service_list leaves svcinst.lis out of the payload, which
  // MissingServiceListStopsAndRemovesTheTools relies on.
  std::vector<PackMember> members;
  if (!service_list.empty()) members.push_back(member("svcinst.lis", "", service_list));
  members.push_back(member("vek.exe", "", VEK_SCRIPT));
  // The names mix cases (vek.exe, UNVEK.EXE), which is why expect_no_tools_in checks both
  // spellings of vek and unvek.
  members.push_back(member("UNVEK.EXE", "", UNVEK_SCRIPT));
  members.push_back(member("vek2exe.exe", "", VEK2EXE_SCRIPT));
  members.push_back(member("postext.cmd", "", POSTEXT_SCRIPT));
  members.push_back(member("a.txt", "", "new a"));
  members.push_back(member("b.dll", "bin\\", "new b"));
  return members;
}

// exit_code stays -1 and prompt_seen false when the pipes cannot be made; out holds stdout and
// stderr interleaved in arrival order.
struct InterruptedRun {
  int exit_code = -1;
  std::string out;
  bool prompt_seen = false;
};

// Starts program as argv0 and sends it SIGINT once its output shows prompt;
// standard input stays open, so the program is waiting there.
InterruptedRun run_and_interrupt(const std::string& program, const std::string& argv0,
                                 const std::string& cwd,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& prompt) {
  InterruptedRun result;
  int in_pipe[2], out_pipe[2];
  // On a pipe failure the default result comes back, and the caller's ASSERT on prompt_seen ends
  // the test.
  if (pipe(in_pipe) || pipe(out_pipe)) return result;
  // Flushes stdio buffers so output still pending in the parent is not written a second time by
  // the child.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // The child reads from in_pipe and writes both stdout and stderr into out_pipe, so prompts and
    // messages arrive in one stream in their order.
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    // Afterwards only descriptors 0, 1 and 2 hold the pipes in the child, so the program started
    // by execv inherits no other copies.
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    // Variables are set on top of the inherited environment, and an existing value is overwritten.
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    // Exit codes 126 here and 127 after a failed execv mark a failure before the program could
    // run.
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::string name = argv0;
    // argv0 becomes argv[0], so the program sees itself as FIX.EXE and uses that name in its
    // messages; it gets no other arguments.
    char* argv[] = {name.data(), nullptr};
    execv(program.c_str(), argv);
    _exit(127);
  }
  // The parent keeps in_pipe's write end open and never writes to it, so the child waits at its
  // prompt instead of reading end of file. Closing out_pipe's write end lets read return 0 once
  // the child exits.
  close(in_pipe[0]);
  close(out_pipe[1]);
  // A safety limit for a child that never prompts, not a speed goal.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  char buffer[4096];
  for (;;) {
    // The check runs on all collected output before each poll, so a prompt split across two reads
    // is still found. SIGINT is sent only once.
    if (!result.prompt_seen && result.out.find(prompt) != std::string::npos) {
      result.prompt_seen = true;
      kill(pid, SIGINT);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // At the deadline the child is killed. The loop ends and waitpid below still reaps it, giving
    // exit_code 128 + 9 = 137.
    if (left.count() <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fd = {out_pipe[0], POLLIN, 0};
    // A timeout or an interrupted poll loops back to the prompt and deadline checks.
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    // 0 means end of file after the child closed its output, usually by exiting; an error also
    // ends the reading.
    if (n <= 0) break;
    result.out.append(buffer, n);
  }
  close(out_pipe[0]);
  close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  // A normal exit gives its status, and death by a signal gives 128 plus the signal number, as
  // shells report it; SIGINT (2) gives 130.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// Each test gets two fresh directories serving as drives C: and D:. The VEMO_DRIVE_C and
// VEMO_DRIVE_D variables in env map them for the program and for the scripts' host function.
class FixPack : public testing::Test {
 protected:
  TempDir boot;   // C:, the boot drive
  TempDir drive;  // D:, the product's drive
  // work and prod are built from drive, which works only because members are initialised in
  // declaration order and drive is declared above them.
  std::string work = drive / "WORK";
  std::string prod = drive / "PROD";
  std::map<std::string, std::string> env;

  // Looped tests call this again to restore the old product files. The assignment to env replaces
  // the whole map, so per-round variables must be set after it.
  void SetUp() override {
    if (!file_exists(bin_path("sfx-fixpack"))) GTEST_SKIP() << "sfx-fixpack is not built";
    make_dirs(work);
    make_dirs(prod + "/bin");
    write_file(prod + "/a.txt", "old a");
    write_file(prod + "/bin/b.dll", "old b");
    write_file(prod + "/keep.txt", "untouched");
    env = {{"VEMO_DRIVE_C", boot.path()}, {"VEMO_DRIVE_D", drive.path()}};
  }

  // Writes FIX.EXE into dir and runs it there.
  ProcessResult run_fix_pack(const std::vector<PackMember>& members, const std::string& input,
                             const std::string& dir = "") {
    // An empty dir means the work directory. FIX.EXE is rewritten on each run, so a run sees only
    // the members passed in.
    std::string where = dir.empty() ? work : dir;
    write_file(where + "/FIX.EXE", self_extractor(members));
    ProcessOptions options;
    options.cwd = where;
    options.env = env;
    // Each input line answers one prompt, in order.
    options.stdin_data = input;
    options.argv0 = "FIX.EXE";
    return run_process(bin_path("sfx-fixpack"), {}, options);
  }

  // Empty when no logging script ran, so comparing it with "" shows that no tool was called.
  std::string tools_log() {
    return file_exists(drive / "tools.log") ? read_file(drive / "tools.log") : "";
  }

  void expect_no_tools_in(const std::string& dir) {
    for (const char* name : {"vek.exe", "VEK.EXE", "unvek.exe", "UNVEK.EXE", "vek2exe.exe"})
      EXPECT_FALSE(file_exists(dir + "/" + name)) << dir << "/" << name;
  }

  void expect_product_untouched() {
    EXPECT_EQ(read_file(prod + "/a.txt"), "old a");
    EXPECT_EQ(read_file(prod + "/bin/b.dll"), "old b");
  }

  // The full check of a successful run: new bytes in both replaced files, keep.txt untouched, the
  // list and every tool gone from both the work and product directories, postext run from prod,
  // and the completion line printed.
  void expect_installed(const ProcessResult& r) {
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(read_file(prod + "/a.txt"), "new a");
    EXPECT_EQ(read_file(prod + "/bin/b.dll"), "new b");
    EXPECT_EQ(read_file(prod + "/keep.txt"), "untouched");
    EXPECT_FALSE(file_exists(work + "/svcinst.lis"));
    expect_no_tools_in(work);
    expect_no_tools_in(prod);
    // ASSERT stops here if postext never ran, before its output is read.
    ASSERT_TRUE(file_exists(drive / "postext.ran"));
    EXPECT_EQ(read_file(drive / "postext.ran"), prod + "\n");
    EXPECT_NE(r.out.find("\nArchive processing completed\n"), std::string::npos) << r.out;
  }

  void expect_backup_in(const std::string& backup_host_path, const std::string& backup) {
    // The list vek received names only the files being replaced, with D: paths and CRLF endings.
    // keep.txt, which the payload does not bring, is not in it.
    EXPECT_EQ(read_file(drive / "list.copy"), "D:\\PROD\\a.txt\r\nD:\\PROD\\bin\\b.dll\r\n");
    // Exactly one vek call makes backup.vek from backup.lst, then one vek2exe call turns it into
    // backup.exe. Of the three files only the .exe remains.
    EXPECT_EQ(tools_log(), "[vek][-Q][-p][-P][-@][" + backup + ".lst][" + backup + ".vek]\n" +
                               "[vek2exe][-q][" + backup + ".vek][" + backup + ".exe]\n");
    EXPECT_TRUE(file_exists(backup_host_path + ".exe"));
    EXPECT_FALSE(file_exists(backup_host_path + ".vek"));
    EXPECT_FALSE(file_exists(backup_host_path + ".lst"));
  }
};

TEST_F(FixPack, InstallsOverTheProductFoundByEachInstallKey) {
  make_dirs(boot / "VEMO/SYSTEM");
  // The expected path D:\PROD comes only from the second section, so the lookup must match
  // ApplicationName rather than take the first section.
  write_file(boot / "VEMO/SYSTEM/QUMIS.INI",
             "[Other]\nApplicationName=OtherProduct\nVersion=12\nFilePath=D:\\OTHER\n"
             "[Sample]\nApplicationName=SampleProduct\nVersion=12\nFilePath=D:\\PROD\n");
  TempDir tools_dir;
  // Found along PATH, which each round sets. It prints a level-file path under D:\PROD with the
  // product's name, version and level, from which the installRUNDAL case must reach D:\PROD.
  write_file(tools_dir / "rundal",
             "#!/bin/sh\nprintf 'D:\\\\PROD\\\\SAMPLE.LVL\\nSampleProduct\\nVersion 12\\n"
             "Level 42\\n\\n'\n");
  chmod((tools_dir / "rundal").c_str(), 0755);

  // Each key line selects one way to find the installation, and every case must arrive at D:\PROD.
  // installRelPath joins its value to the installAbsolute root D:\.
  struct Case {
    const char* label;
    std::string keys;
    const char* search_text;  // printed before the installation path
  };
  const std::string product = "productName:SampleProduct productVersion:12\n";
  for (const Case& c : {
           Case{"installAbsolute", "installAbsolute:D:/PROD\n", ""},
           Case{"installEnvKey", "installEnvKey:SAMPLE_HOME\n", ""},
           Case{"installRUNDAL", product + "installRUNDAL:\n",
                "Searching for previously installed product.\n"},
           Case{"installQUMINST", product + "installQUMINST:\n", ""},
           Case{"installRelPath", "installAbsolute:D:\\ installRelPath:PROD\n", ""},
       }) {
    SCOPED_TRACE(c.label);
    remove_tree(prod);  // the files the last round installed would join the backup
    // SetUp rewrites the old product files and resets env. The removals below clear what the last
    // round left in D: and in the work directory.
    SetUp();
    remove_tree(drive / "postext.ran");
    remove_tree(drive / "tools.log");
    remove_tree(work + "/svcbak.exe");
    // Set after SetUp, which replaces env; the installEnvKey case reads SAMPLE_HOME.
    env["SAMPLE_HOME"] = "D:\\PROD";
    env["PATH"] = tools_dir.path() + ":" + std::getenv("PATH");

    // Two Enters: one answers the backup notice's Press 'Enter' to continue, the other the apply
    // prompt.
    ProcessResult r = run_fix_pack(fix_pack_members(c.keys + FILE_ENTRIES), "\n\n");

    expect_installed(r);
    expect_backup_in(work + "/svcbak", "D:\\WORK\\svcbak");
    std::string installer_text = std::string(PRESS_CTRL_C) + c.search_text +
                                 "\nThe installation path is D:\\PROD\n" +
                                 backup_notice("D:\\WORK\\svcbak") +
                                 restore_instructions("D:", "D:\\WORK\\svcbak.exe") + APPLY_PROMPT;
    // Only the text up to the apply prompt is compared. After it, expect_installed checks the
    // completion line.
    EXPECT_EQ(r.out.substr(0, installer_text.size()), installer_text);
  }
}

// The backup goes to the work directory's drive, C:, while the restore text still names D:, the
// product's drive.
TEST_F(FixPack, WorkDirectoryOnAnotherDriveThanTheProduct) {
  make_dirs(boot / "WORK");
  ProcessResult r =
      run_fix_pack(fix_pack_members(std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES),
                   "\n\n", boot / "WORK");

  expect_installed(r);
  // expect_installed checked the D: work directory; this checks the one actually used, on C:.
  expect_no_tools_in(boot / "WORK");
  EXPECT_EQ(tools_log(), "[vek][-Q][-p][-P][-@][C:\\WORK\\svcbak.lst][C:\\WORK\\svcbak.vek]\n"
                         "[vek2exe][-q][C:\\WORK\\svcbak.vek][C:\\WORK\\svcbak.exe]\n");
  EXPECT_TRUE(file_exists(boot / "WORK/svcbak.exe"));
  EXPECT_NE(r.out.find(restore_instructions("D:", "C:\\WORK\\svcbak.exe")), std::string::npos)
      << r.out;
}

// Answers are accepted in any case (y, Yes). The typed d:/bak/fix1.old becomes d:\bak\fix1:
// slashes turn into backslashes and the extension is dropped.
TEST_F(FixPack, BackupQuestionAnsweredYesKeepsOrReplacesTheBackupPath) {
  // The typed backup must go into an existing directory;
  // BackupThatCannotBeMadeStopsTheInstallation shows that a missing one stops the run.
  make_dirs(drive / "bak");
  struct Case {
    const char* input;
    const char* backup;  // Vemo path without extension
    std::string backup_host_path;
  };
  // Input lines: the yes answer, the backup path (an empty line keeps the default), then Enter for
  // the apply prompt.
  for (const Case& c : {Case{"y\n\n\n", "D:\\WORK\\svcbak", work + "/svcbak"},
                        Case{"Yes\nd:/bak/fix1.old\n\n", "d:\\bak\\fix1", drive / "bak/fix1"}}) {
    SCOPED_TRACE(c.input);
    remove_tree(prod);
    remove_tree(work + "/svcbak.exe");
    SetUp();
    remove_tree(drive / "tools.log");
    ProcessResult r = run_fix_pack(
        fix_pack_members(std::string("installAbsolute:D:\\PROD preinstallBackup:query\n") +
                         FILE_ENTRIES),
        c.input);

    expect_installed(r);
    expect_backup_in(c.backup_host_path, c.backup);
    // No backup notice appears here. A query run prints the question and the path prompt instead,
    // and the path prompt shows the default even when another path is typed.
    std::string installer_text = std::string(PRESS_CTRL_C) +
                                 "\nThe installation path is D:\\PROD\n" + BACKUP_QUESTION +
                                 keep_backup_prompt("D:\\WORK\\svcbak") +
                                 restore_instructions("D:", std::string(c.backup) + ".exe") +
                                 APPLY_PROMPT;
    EXPECT_EQ(r.out.substr(0, installer_text.size()), installer_text);
  }
}

// x and the empty line are both rejected, so an empty answer has no default. no is accepted, and
// the last line answers the apply prompt.
TEST_F(FixPack, BackupQuestionAnsweredNoMakesNoBackup) {
  ProcessResult r = run_fix_pack(
      fix_pack_members(std::string("installAbsolute:D:\\PROD preinstallBackup:query\n") +
                       FILE_ENTRIES),
      "x\n\nno\n\n");

  expect_installed(r);
  // No backup was made, since neither vek nor vek2exe ran.
  EXPECT_EQ(tools_log(), "");
  EXPECT_FALSE(file_exists(work + "/svcbak.exe"));
  std::string installer_text = std::string(PRESS_CTRL_C) +
                               "\nThe installation path is D:\\PROD\n" + BACKUP_QUESTION +
                               "Please respond with a 'yes' or 'no'.\n" + BACKUP_QUESTION +
                               "Please respond with a 'yes' or 'no'.\n" + BACKUP_QUESTION +
                               APPLY_PROMPT;
  EXPECT_EQ(r.out.substr(0, installer_text.size()), installer_text);
}

// With no input, the question reads end of file. The run exits with 1, and the whole output is
// compared, so nothing is printed after the question.
TEST_F(FixPack, EndOfInputAtTheBackupQuestionStopsBeforeAnythingIsExtracted) {
  ProcessResult r = run_fix_pack(
      fix_pack_members(std::string("installAbsolute:D:\\PROD preinstallBackup:query\n") +
                       FILE_ENTRIES),
      "");

  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, std::string(PRESS_CTRL_C) + "\nThe installation path is D:\\PROD\n" +
                       BACKUP_QUESTION + "\nNo answer could be read from standard input.\n" +
                       FATAL_TEXT);
  // Nothing was extracted: no tools, no list, and no post-extraction run.
  expect_product_untouched();
  expect_no_tools_in(work);
  EXPECT_FALSE(file_exists(work + "/svcinst.lis"));
  EXPECT_FALSE(file_exists(drive / "postext.ran"));
}

TEST_F(FixPack, MissingServiceListStopsAndRemovesTheTools) {
  // The payload lacks the list; the Ctrl-C line is still printed before the list fails to open.
  ProcessResult r = run_fix_pack(fix_pack_members(""), "\n\n");

  EXPECT_EQ(r.exit_code, 2);  // the runtime's "no such file"
  std::string opening = std::string(PRESS_CTRL_C) +
                        "FIX.EXE: Unable to open service list file D:\\WORK\\svcinst.lis.\n";
  EXPECT_EQ(r.out.substr(0, opening.size()), opening);
  EXPECT_EQ(r.out.substr(r.out.size() - std::string(FATAL_TEXT).size()), FATAL_TEXT);
  expect_no_tools_in(work);
  expect_product_untouched();
}

// A path naming a file is caught only after the backup is made, so the restore text appears before
// the stop. Only a nonzero exit code is required.
TEST_F(FixPack, InstallPathThatIsAFileStopsAfterTheBackup) {
  write_file(drive / "PROD.TXT", "a file");
  ProcessResult r = run_fix_pack(
      fix_pack_members(std::string("installAbsolute:D:\\PROD.TXT\n") + FILE_ENTRIES), "\n\n");

  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("\nThe installation path is D:\\PROD.TXT\n"), std::string::npos);
  EXPECT_NE(r.out.find(restore_instructions("D:", "D:\\WORK\\svcbak.exe")), std::string::npos);
  std::string ending =
      std::string("The install path, D:\\PROD.TXT, is not a valid directory.\n") + FATAL_TEXT;
  EXPECT_EQ(r.out.substr(r.out.size() - ending.size()), ending);
  // The file at the install path keeps its bytes.
  EXPECT_EQ(read_file(drive / "PROD.TXT"), "a file");
  expect_no_tools_in(work);
  expect_product_untouched();
}

// Exit 255 is -1 cut to the 8 bits of an exit status. Empty input is enough because no prompt is
// reached.
TEST_F(FixPack, InstallPathWithoutDriveEndsWithMinusOneAndLeavesTheTools) {
  ProcessResult r =
      run_fix_pack(fix_pack_members(std::string("installAbsolute:PROD\n") + FILE_ENTRIES), "");

  EXPECT_EQ(r.exit_code, 255);
  std::string expected = std::string(PRESS_CTRL_C) +
                         "\nThe installation path is PROD\n"
                         "FIX.EXE: Unable to change to the install drive  \n\n";
  EXPECT_EQ(r.out, expected);
  // The reason goes to stderr, which the exact stdout check leaves out.
  EXPECT_FALSE(r.err.empty());
  // In this run the tools stay in the work directory.
  EXPECT_TRUE(file_exists(work + "/vek.exe"));
  expect_product_untouched();
}

// The run starts in a directory too deep for the service list's path. The exit code is
// ENAMETOOLONG, and nothing is written there.
TEST_F(FixPack, WorkDirectoryTooLongForTheServiceListPathStops) {
  // D:\ and 246 characters: the service list path would need 261.  FIX.EXE
  // is found along PATH, as its own path would not fit there either.
  std::string deep = drive / (std::string(123, 'a') + "/" + std::string(122, 'b'));
  make_dirs(deep);
  // FIX.EXE stays in work, which is put first on PATH below.
  write_file(work + "/FIX.EXE", self_extractor(fix_pack_members(
                                    std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES)));
  ProcessOptions options;
  options.cwd = deep;
  options.env = env;
  options.env["PATH"] = work + ":" + std::getenv("PATH");
  options.stdin_data = "\n\n";
  options.argv0 = "FIX.EXE";
  ProcessResult r = run_process(bin_path("sfx-fixpack"), {}, options);

  // The exit code is the errno value itself.
  EXPECT_EQ(r.exit_code, ENAMETOOLONG);
  std::string list_path =
      "D:\\" + std::string(123, 'a') + "\\" + std::string(122, 'b') + "\\svcinst.lis";
  EXPECT_EQ(r.out, std::string(PRESS_CTRL_C) + "The path " + list_path +
                       " is longer than 260 characters.\n" + FATAL_TEXT);
  EXPECT_FALSE(file_exists(deep + "/svcinst.lis"));
  expect_no_tools_in(deep);
  expect_product_untouched();
}

// SIGINT arrives at BACKUP_QUESTION while the program waits on standard input that is still open.
TEST_F(FixPack, InterruptAtThePromptCleansUpAndLeavesTheProductAlone) {
  write_file(work + "/FIX.EXE",
             self_extractor(fix_pack_members(
                 std::string("installAbsolute:D:\\PROD preinstallBackup:query\n") +
                 FILE_ENTRIES)));

  InterruptedRun r =
      run_and_interrupt(bin_path("sfx-fixpack"), "FIX.EXE", work, env, BACKUP_QUESTION);

  ASSERT_TRUE(r.prompt_seen) << r.out;
  // 128 + SIGINT means the program either ended by the signal or exited with the status a shell
  // would report for it.
  EXPECT_EQ(r.exit_code, 128 + SIGINT);
  // Only the last line of FATAL_TEXT follows the question.
  EXPECT_EQ(r.out, std::string(PRESS_CTRL_C) + "\nThe installation path is D:\\PROD\n" +
                       BACKUP_QUESTION + "Abnormal termination.\n\n");
  expect_no_tools_in(work);
  EXPECT_FALSE(file_exists(work + "/svcinst.lis"));
  expect_product_untouched();
  EXPECT_EQ(read_file(prod + "/keep.txt"), "untouched");
}

// The post-extraction command is the one the payload put into the install
// directory: a postext.cmd along the PATH or in the work directory never
// runs when the payload brought none.
TEST_F(FixPack, PostExtractionCommandOnlyFromTheInstallDirectory) {
  // postext.cmd is placed both along PATH and in the work directory, while the payload carries
  // none.
  TempDir tools_dir;
  for (const std::string& dir : {tools_dir.path(), work})
    write_file(dir + "/postext.cmd", POSTEXT_SCRIPT);
  env["PATH"] = tools_dir.path() + ":" + std::getenv("PATH");
  std::vector<PackMember> members =
      fix_pack_members(std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES);
  // Without the member the install must still succeed.
  std::erase_if(members, [](const PackMember& m) { return m.name == "postext.cmd"; });
  const ProcessResult r = run_fix_pack(members, "\n\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(prod + "/a.txt"), "new a");
  EXPECT_FALSE(file_exists(drive / "postext.ran"));
}

// Nothing of the user's in the work directory is lost: a service list or a
// tool of the names the fix pack brings lying there already stops the fix
// pack before it writes anything, naming each; they stay as they were.
TEST_F(FixPack, FilesOfTheHelpersNamesInTheWorkDirectoryStopItFirst) {
  // The expected message names the file in lower case whatever case it was written in; VEK.EXE is
  // reported as vek.exe.
  auto lower = [](std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
  };
  for (const char* name : {"svcinst.lis", "VEK.EXE", "unvek.exe", "vek2exe.exe"}) {
    SCOPED_TRACE(name);
    // Each round starts with a work directory that holds only this one file.
    remove_tree(work);
    make_dirs(work);
    write_file(work + "/" + name, "the author's own\n");
    ProcessResult r = run_fix_pack(
        fix_pack_members(std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES), "\n\n");

    EXPECT_EQ(r.exit_code, 253) << r.out;
    // No Ctrl-C line is expected, so the check happens before that line is printed.
    EXPECT_EQ(r.out, "The work directory D:\\WORK holds files that the fix pack writes there and "
                     "removes:\n  D:\\WORK\\" + lower(name) +
                         "\nMove them elsewhere, or run the fix pack from another directory.\n"
                         "The fix pack has not been applied; nothing has been changed.\n");
    EXPECT_EQ(read_file(work + "/" + name), "the author's own\n");
    expect_product_untouched();
    EXPECT_EQ(tools_log(), "");
  }
}

// A fix pack whose payload fails its test is refused before its first
// prompt: nothing is extracted, neither the tools nor the list.
TEST_F(FixPack, DamagedFixPackIsRefusedBeforeAnythingIsWritten) {
  std::vector<PackMember> members =
      fix_pack_members(std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES);
  std::vector<uint8_t> file = self_extractor(members);
  // The last byte of b.dll's data ("new b"), before the end record.
  file[file.size() - 3] ^= 0x20;
  write_file(work + "/FIX.EXE", file);
  ProcessOptions options;
  options.cwd = work;
  options.env = env;
  options.stdin_data = "\n\n";
  options.argv0 = "FIX.EXE";
  const ProcessResult r = run_process(bin_path("sfx-fixpack"), {}, options);

  // Exit 252 and an exact output with no Ctrl-C line show that the payload is tested before the
  // first prompt.
  EXPECT_EQ(r.exit_code, 252) << r.out;
  EXPECT_EQ(r.out, "ERROR: File b.dll fails CRC check, extract cancelled\n"
                   "The fix pack D:\\WORK\\FIX.EXE is damaged; it has not been applied and nothing "
                   "has been changed.\n");
  expect_product_untouched();
  EXPECT_FALSE(file_exists(work + "/svcinst.lis"));
  expect_no_tools_in(work);
  EXPECT_EQ(tools_log(), "");
}

// A backup that cannot be made stops the installation (251) before anything
// is changed: a typed path in a directory that does not exist, and one too
// long for its room, which cut short would name another file.
TEST_F(FixPack, BackupThatCannotBeMadeStopsTheInstallation) {
  struct Case {
    std::string typed;
    std::string message;
  };
  // 3 + 255 + 4 = 262 characters before any extension, already over the 260 the message names.
  const std::string long_path = "d:\\" + std::string(255, 'x') + "\\fix";
  // Input: yes, the typed path, then Enter. The apply prompt must never appear.
  for (const Case& c : {Case{"d:\\NODIR\\fix", "Unable to create a backup list file (d:\\NODIR\\fix.lst)\n"},
                        Case{long_path, "\nThe path " + long_path + " is longer than 260 characters.\n"}}) {
    // The trace shows only the start of the long path.
    SCOPED_TRACE(c.typed.substr(0, 20));
    remove_tree(drive / "tools.log");
    ProcessResult r = run_fix_pack(
        fix_pack_members(std::string("installAbsolute:D:\\PROD preinstallBackup:query\n") +
                         FILE_ENTRIES),
        "y\n" + c.typed + "\n\n");

    EXPECT_EQ(r.exit_code, 251) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("The fix pack has not been applied; no installed file has been changed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Press 'Enter' to apply the fix pack"), std::string::npos) << r.out;
    expect_product_untouched();
    expect_no_tools_in(work);
    // An empty log shows the stop came before vek ran.
    EXPECT_EQ(tools_log(), "");
  }
}

// The guard takes no archive on its names alone: an archiver that exits 0
// with a damaged archive, or with other bytes under the right names, leaves
// a backup that the guard refuses, and the product stays as it was.
TEST_F(FixPack, BackupWithWrongBytesIsRefused) {
  struct Case {
    const char* what;
    std::string archiver_end;  // appended to the archiver's script
    const char* message;
  };
  // $6 is the archive argument of vek -Q -p -P -@ LIST ARCHIVE, turned into a host path.
  const std::string archive = "\"$(host \"$6\")\"";
  // Second case: a.txt is moved aside and replaced by junk, and the archive is made again so it
  // holds junk under a.txt's name. The real a.txt is then put back, leaving an intact archive with
  // the wrong bytes.
  for (const Case& c : {
           // First case: after vek writes the archive, the third byte from its end is overwritten
           // with X, before vek2exe copies it into the .exe.
           Case{"a data byte flipped",
                "printf 'X' | dd of=" + archive + " bs=1 seek=$(( $(wc -c < " + archive +
                    ") - 3 )) conv=notrunc 2>/dev/null\n",
                "\nThe backup archive D:\\WORK\\svcbak.exe is damaged: PROD\\bin\\b.dll fails its check.\n"},
           Case{"other bytes under the right name",
                "mv \"$VEMO_DRIVE_D/PROD/a.txt\" \"$VEMO_DRIVE_D/a.keep\"\n"
                "echo junk > \"$VEMO_DRIVE_D/PROD/a.txt\"\n"
                "rm " + archive + "\n'" + bin_path("vek") + "' \"$@\" > /dev/null 2>&1\n"
                "mv \"$VEMO_DRIVE_D/a.keep\" \"$VEMO_DRIVE_D/PROD/a.txt\"\n",
                "\nThe backup archive D:\\WORK\\svcbak.exe does not hold the present bytes of "
                "D:\\PROD\\a.txt.\n"},
       }) {
    SCOPED_TRACE(c.what);
    remove_tree(work);
    make_dirs(work);
    std::vector<PackMember> members =
        fix_pack_members(std::string("installAbsolute:D:\\PROD\n") + FILE_ENTRIES);
    // Only vek.exe's member gets the longer script; the other members stay as fix_pack_members
    // made them.
    for (PackMember& m : members) {
      if (m.name != "vek.exe") continue;
      const std::string script = VEK_SCRIPT + c.archiver_end;
      m.data.assign(script.begin(), script.end());
    }
    ProcessResult r = run_fix_pack(members, "\n\n");

    EXPECT_EQ(r.exit_code, 251) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    // No restore text appears, because the backup was refused before its instructions were
    // printed.
    EXPECT_EQ(r.out.find("***PLEASE RECORD"), std::string::npos) << r.out;
    expect_product_untouched();
    expect_no_tools_in(work);
    // The refused backup leaves neither its .exe nor its .vek behind.
    EXPECT_FALSE(file_exists(work + "/svcbak.exe"));
    EXPECT_FALSE(file_exists(work + "/svcbak.vek"));
  }
}

}  // namespace
