// make install into a temporary DESTDIR and PREFIX, and make deb unpacked into
// a temporary root: the programs, stubs, manual pages and documents land where
// they belong, and the guide's fix pack is built, installed and restored with
// the installed programs and examples alone.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/examples/guide_script.h"
#include "tests/support/test_support.h"
#include "tools/version.h"

namespace {

const std::string build_dir = std::string(VEMO_BIN_DIR) + "/..";

bool have_program(const std::string& name) {
  return run_process("/bin/sh", {"-c", "command -v " + name}).exit_code == 0;
}

// The tree below prefix as make install and the package lay it out; the
// package's manual pages end in man_suffix (".gz").
void expect_installed_tree(const std::string& prefix, const std::string& man_suffix) {
  for (const char* file : {"bin/vek", "bin/vek2exe", "bin/unvek", "bin/rundal", "lib/vemo-sfx/sfx-plain",
                           "lib/vemo-sfx/sfx-fixpack", "share/doc/vemo-sfx/GUIDE.md",
                           "share/doc/vemo-sfx/README.md", "share/doc/vemo-sfx/examples/product/calc.exe",
                           "share/doc/vemo-sfx/examples/fixpack/svcinst.lis"}) {
    EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
  }
  for (const char* page : {"vek", "vek2exe", "unvek", "sfx-plain", "sfx-fixpack", "rundal"})
    EXPECT_TRUE(file_exists(prefix + "/share/man/man1/" + page + ".1" + man_suffix)) << page;

  const ProcessResult version = run_process(prefix + "/bin/vek", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("vek ", 0), 0u) << version.out;
  // The installed vek2exe takes the installed stubs.
  TempDir work;
  write_file(work / "A.VEK", std::string("TeW3.20\0\x0e\x00", 10));
  ProcessOptions options;
  options.cwd = work.path();
  const ProcessResult converted = run_process(
      prefix + "/bin/vek2exe", {"-q", "--stub", prefix + "/lib/vemo-sfx/sfx-fixpack", "A.VEK", "A.EXE"}, options);
  EXPECT_EQ(converted.exit_code, 0) << converted.err;

  const ProcessResult guide = run_guide(prefix + "/bin", prefix + "/share/doc/vemo-sfx/examples");
  ASSERT_EQ(guide.exit_code, 0) << guide.out << guide.err;
  EXPECT_NE(guide.out.find("the archive is good"), std::string::npos) << guide.out;
}

}  // namespace

TEST(InstallTest, InstalledProgramsBuildAndRunAFixPack) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  TempDir destdir;
  const ProcessResult made = run_process(
      "/usr/bin/make", {"-s", "-C", source_path(""), "install", "BUILD=" + build_dir, "JOBS=1",
                        "PREFIX=/opt/vemo", "DESTDIR=" + destdir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  const std::string prefix = destdir / "opt/vemo";
  expect_installed_tree(prefix, "");

  // The manual pages render without a complaint.
  if (have_program("mandoc")) {
    for (const char* page : {"vek", "vek2exe", "unvek", "sfx-plain", "sfx-fixpack", "rundal"}) {
      const ProcessResult lint = run_process("/bin/sh", {"-c", std::string("mandoc -T lint -W warning ") + prefix +
                                                                   "/share/man/man1/" + page + ".1"});
      EXPECT_EQ(lint.exit_code, 0) << page << lint.out << lint.err;
    }
  }
}

TEST(InstallTest, DebianPackageUnpackedBuildsAndRunsAFixPack) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  for (const char* tool : {"cpack", "dpkg", "dpkg-deb", "dpkg-shlibdeps", "file"})
    if (!have_program(tool)) GTEST_SKIP() << "make deb needs " << tool;
  const ProcessResult made =
      run_process("/usr/bin/make", {"-s", "-C", source_path(""), "deb", "BUILD=" + build_dir, "JOBS=1"});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
  std::string arch = run_process("/usr/bin/dpkg", {"--print-architecture"}).out;
  arch.erase(arch.find_last_not_of('\n') + 1);
  const std::string deb = build_dir + "/vemo-sfx_" + VEMO_VERSION + "_" + arch + ".deb";
  ASSERT_TRUE(file_exists(deb)) << deb << "\n" << made.out;

  // The dependencies come from the libraries the programs link.
  const ProcessResult depends = run_process("/usr/bin/dpkg-deb", {"-f", deb, "Depends"});
  EXPECT_NE(depends.out.find("libc6 (>= "), std::string::npos) << depends.out;

  TempDir root;
  const ProcessResult unpacked = run_process("/usr/bin/dpkg-deb", {"-x", deb, root.path()});
  ASSERT_EQ(unpacked.exit_code, 0) << unpacked.err;
  for (const char* file : {"copyright", "changelog.gz"})
    EXPECT_TRUE(file_exists(root / "usr/share/doc/vemo-sfx/" + file)) << file;
  expect_installed_tree(root / "usr", ".gz");
}
