// The fix-pack installer and the ordinary mistakes of its users and authors:
// words typed in place of options, mistakes in the service list, an
// unmapped install drive.  Each is named; none changes the product unasked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

class FixPackMistakes : public testing::Test {
 protected:
  TempDir drive;  // C:, the boot drive, holds the work and product directories
  std::string work = drive / "WORK";
  std::string prod = drive / "PROD";

  void SetUp() override {
    if (!file_exists(bin_path("sfx-fixpack"))) GTEST_SKIP() << "sfx-fixpack is not built";
    make_dirs(work);
    make_dirs(prod);
    write_file(prod + "/a.txt", "old a");
  }

  // FIX.EXE with the service list and one product file, run in WORK.
  ProcessResult run_fix_pack(const std::string& service_list, const std::vector<std::string>& args = {},
                             const std::string& input = "\n\n") {
    write_file(work + "/FIX.EXE",
               self_extractor(stored_archive({member("svcinst.lis", service_list), member("a.txt", "new a")})));
    ProcessOptions options;
    options.argv0 = "FIX.EXE";
    options.cwd = work;
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.unset_env = {"VEMO_BOOT_DRIVE", "TMP", "TEMP", "VEMO_DRIVE_E"};
    options.stdin_data = input;
    return run_process(bin_path("sfx-fixpack"), args, options);
  }

  void expect_nothing_changed() {
    EXPECT_EQ(read_file(prod + "/a.txt"), "old a");
    EXPECT_FALSE(file_exists(work + "/svcinst.lis"));
    EXPECT_FALSE(file_exists(work + "/a.txt"));
  }
};

const char GOOD_LIST[] = "installAbsolute:C:\\PROD preinstallBackup:no\nbuildName:a.txt\n";

// FIX.EXE --help once installed the fix pack: a word in place of the options
// ended them.  Now it shows the usage, --version the banner, and any other
// word is an invalid option; the installer never starts.
TEST_F(FixPackMistakes, WordsInPlaceOfOptionsNeverInstall) {
  struct Case {
    const char* word;
    const char* out_start;
    int exit_code;
  };
  for (const Case& c : {Case{"--help", "\nUsage:\n  FIX [option] [file-names ...]\n", 0},
                        Case{"--version", "\n\n+-----", 0},
                        Case{"--helpme", "Invalid option\n\nUsage:\n", 2},
                        Case{"--install", "Invalid option\n\nUsage:\n", 2}}) {
    const ProcessResult r = run_fix_pack(GOOD_LIST, {c.word});
    EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.word << ": " << r.out;
    EXPECT_EQ(r.exit_code, c.exit_code) << c.word;
    expect_nothing_changed();
  }
  // The fix pack itself is sound: without the word it installs.
  const ProcessResult r = run_fix_pack(GOOD_LIST);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(read_file(prod + "/a.txt"), "new a");
}

// An unmapped install drive: the installer's own text names the drive, and a
// hint after it names the variable that maps it.
TEST_F(FixPackMistakes, UnmappedInstallDriveNamesItsVariable) {
  const ProcessResult r = run_fix_pack("installAbsolute:E:\\PROD\nbuildName:a.txt\n");
  EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
  EXPECT_NE(r.out.find("FIX.EXE: Unable to change to the install drive E: \n\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err,
            "No such device\nhint: E: is not mapped (set VEMO_DRIVE_E to the host directory that "
            "stands for it)\n");
  expect_nothing_changed();
}

// Mistakes in the service list are named on the error output, each with the
// list's name and line and what to do; standard output keeps the installer's
// own texts.
TEST_F(FixPackMistakes, ServiceListMistakesAreNamed) {
  // A misspelled install key: the installer cannot go on, and says why.
  ProcessResult r = run_fix_pack("instalAbsolute:C:\\PROD\nbuildName:a.txt\n");
  EXPECT_NE(r.exit_code, 0);
  EXPECT_EQ(r.out, "Press ^C (Ctrl-C) to abort extraction.\n\n"
                   "\nPlease fix any errors and resubmit.\nAbnormal termination.\n\n");
  EXPECT_EQ(r.err,
            "svcinst.lis:1: unknown key 'instalAbsolute' (keys are spelled as in the guide, with case); "
            "the pair is ignored\n"
            "svcinst.lis: no install key (installAbsolute, installEnvKey, installRUNDAL or "
            "installQUMINST) says where the product is installed\n");
  expect_nothing_changed();

  // An unknown key and a value cut at a blank are named; the installation
  // goes on as the list says.
  r = run_fix_pack("installAbsolute:C:\\PROD\npreinstalBackup:query preinstallBackup:no\n"
                   "buildName:a.txt productName:Demo Calc\n");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out.rfind("Press ^C (Ctrl-C) to abort extraction.\n\n\nThe installation path is C:\\PROD\n", 0),
            0u)
      << r.out;
  EXPECT_EQ(r.out.find("svcinst.lis:"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "svcinst.lis:2: unknown key 'preinstalBackup' (keys are spelled as in the guide, with case); "
            "the pair is ignored\n"
            "svcinst.lis:3: the value of productName ends at a blank ('Demo'), and 'Calc' after it is no "
            "key; write a value with blanks in double quotes: productName:\"Demo Calc\"\n");
  EXPECT_EQ(read_file(prod + "/a.txt"), "new a");
}

}  // namespace
