// The whole loop with our own tools: a fix pack made with vek and vek2exe
// --fixpack is installed over a product, its installer backs the replaced
// files up with the vek, vek2exe and unvek the fix pack brings, and the
// restore program that the backup made puts the product back byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

struct FileFacts {
  std::string bytes;
  time_t mtime = 0;
  bool writable = true;
  unsigned long dos_attributes = 0;  // hidden, system, archive; 0 without the attribute
  bool operator==(const FileFacts&) const = default;
};

std::ostream& operator<<(std::ostream& out, const FileFacts& f) {
  return out << f.bytes.size() << " bytes, mtime " << f.mtime << (f.writable ? "" : ", read-only")
             << ", attributes " << f.dos_attributes;
}

unsigned long dos_attributes_of(const std::string& path) {
  char value[64] = {};
  if (getxattr(path.c_str(), "user.DOSATTRIB", value, sizeof value - 1) <= 0) return 0;
  return std::strtoul(value, nullptr, 16) & 0x26;
}

std::map<std::string, FileFacts> facts_of_tree(const std::string& root) {
  std::map<std::string, FileFacts> facts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    struct stat st;
    if (stat(entry.path().c_str(), &st) != 0) throw std::runtime_error("stat");
    facts[std::filesystem::relative(entry.path(), root).string()] =
        FileFacts{read_file(entry.path()), st.st_mtime, (st.st_mode & 0222) != 0,
                  dos_attributes_of(entry.path())};
  }
  return facts;
}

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

// A self-extractor needs stubs that fit the payload offset of their ELF
// header; the sanitizer build's stubs do not.
bool stubs_fit() {
  constexpr off_t ELF_PAYLOAD_OFFSET = 149580;
  for (const char* stub : {"sfx-plain", "sfx-fixpack"}) {
    struct stat st;
    if (stat(bin_path(stub).c_str(), &st) != 0 || st.st_size > ELF_PAYLOAD_OFFSET) return false;
  }
  return true;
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
    ProcessResult r = run_process(bin_path("vek"), {"-Q", "-q", "-p", "-r", "D:\\WORK\\fix.vek", "*"}, in(stage));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    r = run_process(bin_path("vek2exe"), {"-q", "--fixpack", "fix.vek", "FIX.EXE"}, in(work));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
};

TEST_F(FixpackLoopTest, BackupMadeDuringInstallationRestoresTheProduct) {
  if (!stubs_fit()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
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

}  // namespace
