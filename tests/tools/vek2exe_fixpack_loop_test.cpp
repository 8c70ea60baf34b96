// The whole loop with our own tools: a fix pack made with vek and vek2exe
// --fixpack is installed over a product, its installer backs the replaced
// files up with the vek, vek2exe and unvek the fix pack brings, and the
// restore program that the backup made puts the product back byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_facts.h"
#include "tests/support/test_support.h"

namespace {

void set_mtime(const std::string& path, time_t when) {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = when;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat");
}

void copy_program(const std::string& name, const std::string& to) {
  std::filesystem::copy_file(bin_path(name), to);
  chmod(to.c_str(), 0755);
}

// Drive D: holds the product in D:\PROD, the fix pack's files in D:\STAGE
// and the fix pack itself in D:\WORK, where it is run.
class FixpackLoopTest : public ::testing::Test {
 protected:
  TempDir root;
  std::string drive = root / "d";
  std::string product = drive + "/PROD";
  std::string stage = drive + "/STAGE";
  std::string work = drive + "/WORK";

  void SetUp() override {
    make_dirs(product + "/bin");
    make_dirs(product + "/data");
    make_dirs(stage + "/bin");
    make_dirs(stage + "/new");
    make_dirs(work);
    // Even seconds: the archive keeps times to two seconds.
    const time_t when = 1600000000;
    write_file(product + "/app.exe", "application 1.0\n" + std::string(4000, 'a'));
    write_file(product + "/bin/lib.dll", "library 1.0\n");
    write_file(product + "/readme.txt", "read me 1.0\n");
    write_file(product + "/data/keep.dat", "data the fix pack does not touch\n");
    set_mtime(product + "/app.exe", when);
    set_mtime(product + "/bin/lib.dll", when + 86400);
    set_mtime(product + "/readme.txt", when + 7200);
    set_mtime(product + "/data/keep.dat", when + 60);
    // A read-only file cannot be replaced by the installation; one that the
    // fix pack leaves alone keeps its attribute.  The hidden library gets
    // its attribute back from the restore.
    chmod((product + "/data/keep.dat").c_str(), 0444);
    const std::string hidden = "0x22";
    setxattr((product + "/bin/lib.dll").c_str(), "user.DOSATTRIB", hidden.data(), hidden.size(), 0);

    write_file(stage + "/app.exe", "application 1.1\n" + std::string(5000, 'b'));
    write_file(stage + "/bin/lib.dll", "library 1.1\n");
    write_file(stage + "/new/extra.txt", "a file the fix pack adds\n");
    write_file(stage + "/svcinst.lis",
               "# fix pack 1 for the test product\r\n"
               "serviceName:fix1 productName:TestProduct productVersion:1.0\r\n"
               "installAbsolute:D:\\PROD\r\n"
               "preinstallBackup:query\r\n"
               "buildName:app.exe installName:app.exe\r\n"
               "buildName:lib.dll relativePath:bin\r\n"
               "buildName:extra.txt installName:new\\extra.txt\r\n");
    copy_program("vek", stage + "/vek.exe");
    copy_program("unvek", stage + "/unvek.exe");
    copy_program("vek2exe", stage + "/vek2exe.exe");
  }

  ProcessOptions in(const std::string& cwd) {
    ProcessOptions options;
    options.cwd = cwd;
    options.env["VEMO_DRIVE_D"] = drive;
    return options;
  }

  void make_fixpack() {
    std::string archive = "D:" + work.substr(drive.size()) + "/fix.vek";
    std::replace(archive.begin(), archive.end(), '/', '\\');
    ProcessResult r = run_process(bin_path("vek"), {"-Q", "-q", "-p", "-r", archive, "*"}, in(stage));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    // Some fix packs here are flawed on purpose, to test the installer on
    // them: their author forces them past vek2exe's check.
    r = run_process(bin_path("vek2exe"), {"-q", "--fixpack", "--force", "fix.vek", "FIX.EXE"}, in(work));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  // Installs the fix pack from the work directory (backup: yes, default
  // path, Enter to apply).
  ProcessResult install() {
    ProcessOptions options = in(work);
    options.argv0 = "FIX.EXE";
    options.stdin_data = "y\n\n\n";
    return run_process(work + "/FIX.EXE", {}, options);
  }
};

constexpr int EXIT_NOT_ALL_EXTRACTED = 250;
constexpr int EXIT_BACKUP_FAILED = 251;

TEST_F(FixpackLoopTest, BackupMadeDuringInstallationRestoresTheProduct) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  const auto before = facts_of_tree(product);
  make_fixpack();

  // Back up: yes; default backup path; Enter to apply.
  ProcessOptions install = in(work);
  install.argv0 = "FIX.EXE";
  install.stdin_data = "y\n\n\n";
  ProcessResult r = run_process(work + "/FIX.EXE", {}, install);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("D:\nCD \\\nD:\\WORK\\svcbak.exe -Qdr\n"), std::string::npos) << r.out;
  // The new file was not there to back up; vek said so and went on.
  EXPECT_NE(r.err.find("D:\\PROD\\new\\extra.txt"), std::string::npos) << r.err;

  EXPECT_EQ(read_file(product + "/app.exe"), read_file(stage + "/app.exe"));
  EXPECT_EQ(read_file(product + "/bin/lib.dll"), read_file(stage + "/bin/lib.dll"));
  EXPECT_EQ(read_file(product + "/new/extra.txt"), read_file(stage + "/new/extra.txt"));
  ASSERT_TRUE(file_exists(work + "/svcbak.exe"));
  for (const char* gone : {"svcbak.vek", "svcbak.lst", "vek.exe", "unvek.exe", "vek2exe.exe", "svcinst.lis"}) {
    EXPECT_FALSE(file_exists(work + "/" + gone)) << gone;
  }
  for (const char* gone : {"vek.exe", "unvek.exe", "vek2exe.exe"}) {
    EXPECT_FALSE(file_exists(product + "/" + gone)) << gone;
  }

  // Restore as the instructions say: from the root of the install drive.
  ProcessOptions restore = in(drive);
  restore.argv0 = "D:\\WORK\\svcbak.exe";
  r = run_process(work + "/svcbak.exe", {"-Qdr"}, restore);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Number of files Extracted = 2"), std::string::npos) << r.out;

  // Every file the product had is back as it was; what the fix pack added
  // and the restore does not know of stays.
  auto after = facts_of_tree(product);
  for (const auto& [name, facts] : before) {
    ASSERT_TRUE(after.count(name)) << name;
    EXPECT_EQ(after[name], facts) << name;
    after.erase(name);
  }
  std::vector<std::string> added;
  for (const auto& entry : after) added.push_back(entry.first);
  EXPECT_EQ(added, (std::vector<std::string>{"new/extra.txt", "svcinst.lis"}));
}

// Long work directories make the archiver's command line far longer than
// the field the host's own installer builds it in (359 characters).  The
// command is built whole: the backup lands in the work directory under its
// own name, and the file that a command cut short would have named as the
// archive (with 151 characters, the first 28 of the work directory) stays.
TEST_F(FixpackLoopTest, LongWorkDirectoryGetsTheWholeBackup) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  for (size_t length : {151, 200}) {
    SCOPED_TRACE(std::to_string(length) + " characters");
    remove_tree(drive + "/WORK");
    const std::string name = "budget-fixpack-" + std::string(length - 3 - 15, 'w');
    work = drive + "/" + name;  // "D:\" + name
    make_dirs(work);
    const std::string user_file = drive + "/" + name.substr(0, 25);
    write_file(user_file, "a user's file\n");
    make_fixpack();
    const ProcessResult r = install();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("D:\nCD \\\nD:\\" + name + "\\svcbak.exe -Qdr\n"), std::string::npos)
        << r.out;
    EXPECT_TRUE(file_exists(work + "/svcbak.exe"));
    EXPECT_EQ(read_file(user_file), "a user's file\n");
    std::vector<std::string> top;
    for (const auto& entry : std::filesystem::directory_iterator(drive))
      top.push_back(entry.path().filename().string());
    std::sort(top.begin(), top.end());
    std::vector<std::string> expected = {"PROD", "STAGE", name, name.substr(0, 25)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(top, expected);
    EXPECT_EQ(read_file(product + "/app.exe"), read_file(stage + "/app.exe"));
    remove_tree(work);
    std::filesystem::remove(user_file);
  }
}

// A read-only product file cannot be replaced.  The backup holds it (it can
// be read), so the installation goes on, and the exit code tells that not
// every member was installed.
TEST_F(FixpackLoopTest, ReadOnlyProductFileIsToldByTheExitCode) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  chmod((product + "/bin/lib.dll").c_str(), 0444);
  make_fixpack();
  const ProcessResult r = install();
  EXPECT_EQ(r.exit_code, EXIT_NOT_ALL_EXTRACTED) << r.out << r.err;
  EXPECT_NE(r.out.find("Unable to replace file: 'D:\\PROD\\bin\\lib.dll'"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\nArchive processing completed\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("D:\\WORK\\svcbak.exe -Qdr\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("The fix pack has not been applied"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(product + "/bin/lib.dll"), "library 1.0\n");
  EXPECT_EQ(read_file(product + "/app.exe"), read_file(stage + "/app.exe"));
}

// When the backup that the instructions would name is missing or lacks a
// file, the installation stops before the install directory is touched;
// without the converter the archive alone serves, as the instructions say.
TEST_F(FixpackLoopTest, InstallationStopsWithoutItsBackup) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  struct Case {
    const char* what;
    std::string missing_tool;  // left out of the fix pack
    bool unreadable_file;      // lib.dll is a FIFO, which the archiver refuses
    int exit_code;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"archiver missing", "vek.exe", false, EXIT_BACKUP_FAILED,
       "\nThe backup archive D:\\WORK\\svcbak.vek was not made.\n"
       "The fix pack has not been applied; no installed file has been changed.\n"},
      {"file the archiver cannot read", "", true, EXIT_BACKUP_FAILED,
       "\nThe backup archive D:\\WORK\\svcbak.exe does not hold D:\\PROD\\bin\\lib.dll.\n"},
      {"converter missing", "vek2exe.exe", false, 0,
       "issuing the following commands:\nD:\nCD \\\nD:\\WORK\\unvek -cdr D:\\WORK\\svcbak.vek\n"},
  };
  const std::string library = product + "/bin/lib.dll";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    remove_tree(work);
    make_dirs(work);
    if (!c.missing_tool.empty()) std::filesystem::remove(stage + "/" + c.missing_tool);
    const std::string moved = library + ".away";
    if (c.unreadable_file) {
      std::filesystem::rename(library, moved);
      ASSERT_EQ(mkfifo(library.c_str(), 0644), 0);
    }
    const auto before = facts_of_tree(product);
    make_fixpack();
    const ProcessResult r = install();
    const auto after = facts_of_tree(product);
    if (!c.missing_tool.empty()) copy_program(c.missing_tool == "vek.exe" ? "vek" : "vek2exe",
                                              stage + "/" + c.missing_tool);
    if (c.unreadable_file) {
      std::filesystem::remove(library);
      std::filesystem::rename(moved, library);
    }
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    if (c.exit_code == 0) {
      // The commands, typed as shown from the root of the install drive,
      // put the product back.
      ProcessOptions restore = in(drive);
      restore.argv0 = "D:\\WORK\\unvek";
      const ProcessResult restored =
          run_process(work + "/unvek.exe", {"-cdr", "D:\\WORK\\svcbak.vek"}, restore);
      EXPECT_EQ(restored.exit_code, 0) << restored.out << restored.err;
      auto now = facts_of_tree(product);
      now.erase("new/extra.txt");
      now.erase("svcinst.lis");
      EXPECT_EQ(now, before);
      continue;
    }
    EXPECT_EQ(r.out.find("Press 'Enter' to apply the fix pack"), std::string::npos) << r.out;
    EXPECT_EQ(after, before);
    for (const char* gone : {"vek.exe", "unvek.exe", "vek2exe.exe", "svcinst.lis", "svcbak.lst"})
      EXPECT_FALSE(file_exists(work + "/" + gone)) << gone;
  }
}

// The backup holds every product file the fix pack replaces, also one
// that no entry of the service list names rightly (a typo in a relative
// path), so that the restore puts it back.
TEST_F(FixpackLoopTest, BackupHoldsReplacedFilesNoEntryNames) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  std::string list = read_file(stage + "/svcinst.lis");
  list.replace(list.find("relativePath:bin"), 16, "relativePath:bni");
  write_file(stage + "/svcinst.lis", list);
  const auto before = facts_of_tree(product);
  make_fixpack();
  ProcessResult r = install();
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.err.find("D:\\PROD\\bni\\lib.dll"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(product + "/bin/lib.dll"), read_file(stage + "/bin/lib.dll"));

  ProcessOptions restore = in(drive);
  restore.argv0 = "D:\\WORK\\svcbak.exe";
  r = run_process(work + "/svcbak.exe", {"-Qdr"}, restore);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  auto after = facts_of_tree(product);
  after.erase("new/extra.txt");
  after.erase("svcinst.lis");
  EXPECT_EQ(after, before);
}

// No backup is ever overwritten, and the backup never lands on a file the
// installation writes or removes: a second run of the same fix pack, an
// older backup, and typed paths naming a product file or a helper tool all
// stop before anything is written, and each file in the way stays as it was.
TEST_F(FixpackLoopTest, BackupInTheWayStopsBeforeAnythingIsWritten) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  make_fixpack();
  struct Case {
    const char* what;
    std::string answers;
    std::string old_file;  // host path of a file there before the run
    std::string message;
  };
  const std::vector<Case> cases = {
      {"an older self-extracting backup", "y\n\n\n", work + "/svcbak.exe",
       "\nThe backup file D:\\WORK\\svcbak.exe already exists; it is left as it is.\n"},
      {"an older backup archive", "y\n\n\n", work + "/svcbak.vek",
       "\nThe backup file D:\\WORK\\svcbak.vek already exists; it is left as it is.\n"},
      {"a product file the fix pack replaces", "y\nD:\\PROD\\app\n\n", "",
       "\nThe backup file D:\\PROD\\app.exe is a file that the installation writes or removes.\n"},
      {"the archiver", "y\nD:\\WORK\\vek\n\n", "",
       "\nThe backup file D:\\WORK\\vek.exe is a file that the installation writes or removes.\n"},
      {"the extractor", "y\nd:/work/UNVEK.old\n\n", "",
       "\nThe backup file d:\\work\\UNVEK.exe is a file that the installation writes or removes.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* name : {"svcbak.exe", "svcbak.vek"}) std::filesystem::remove(work + "/" + name);
    if (!c.old_file.empty()) write_file(c.old_file, "an earlier backup\n");
    const auto before = facts_of_tree(product);
    ProcessOptions options = in(work);
    options.argv0 = "FIX.EXE";
    options.stdin_data = c.answers;
    const ProcessResult r = run_process(work + "/FIX.EXE", {}, options);
    EXPECT_EQ(r.exit_code, EXIT_BACKUP_FAILED) << r.out << r.err;
    EXPECT_NE(r.out.find(c.message + (c.old_file.empty() ? "" : "Move it elsewhere")), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("The fix pack has not been applied; no installed file has been changed.\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(facts_of_tree(product), before);
    if (!c.old_file.empty()) {
      EXPECT_EQ(read_file(c.old_file), "an earlier backup\n");
    }
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(work))
      left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = {"FIX.EXE", "fix.vek"};
    if (!c.old_file.empty()) expected.push_back(std::filesystem::path(c.old_file).filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
  }

  // A second run with the default answers finds the first run's backup and
  // keeps it: the restore still brings back the product as it first was.
  for (const char* name : {"svcbak.exe", "svcbak.vek"}) std::filesystem::remove(work + "/" + name);
  const auto original = facts_of_tree(product);
  ASSERT_EQ(install().exit_code, 0);
  const std::string first_backup = read_file(work + "/svcbak.exe");
  const ProcessResult again = install();
  EXPECT_EQ(again.exit_code, EXIT_BACKUP_FAILED) << again.out;
  EXPECT_EQ(read_file(work + "/svcbak.exe"), first_backup);
  ProcessOptions restore = in(drive);
  restore.argv0 = "D:\\WORK\\svcbak.exe";
  const ProcessResult restored = run_process(work + "/svcbak.exe", {"-Qdr"}, restore);
  ASSERT_EQ(restored.exit_code, 0) << restored.out << restored.err;
  auto after = facts_of_tree(product);
  after.erase("new/extra.txt");
  after.erase("svcinst.lis");
  EXPECT_EQ(after, original);
}

}  // namespace
