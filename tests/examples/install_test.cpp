// make install into a temporary DESTDIR and PREFIX: the programs, stubs and
// manual pages land where they belong, and the guide's fix pack is built,
// installed and restored with the installed programs alone.
#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "tests/examples/guide_script.h"
#include "tests/support/test_support.h"

TEST(InstallTest, InstalledProgramsBuildAndRunAFixPack) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  TempDir destdir;
  const std::string build_dir = std::string(VEMO_BIN_DIR) + "/..";
  const ProcessResult made = run_process(
      "/usr/bin/make", {"-s", "-C", source_path(""), "install", "BUILD=" + build_dir, "JOBS=1",
                        "PREFIX=/opt/vemo", "DESTDIR=" + destdir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.out << made.err;

  const std::string prefix = destdir / "opt/vemo";
  for (const char* file : {"bin/vek", "bin/vek2exe", "bin/unvek", "bin/rundal", "libexec/vemo-sfx/sfx-plain",
                           "libexec/vemo-sfx/sfx-fixpack", "share/man/man1/vek.1", "share/man/man1/vek2exe.1",
                           "share/man/man1/unvek.1", "share/man/man1/sfx-plain.1",
                           "share/man/man1/sfx-fixpack.1", "share/man/man1/rundal.1",
                           "share/doc/vemo_sfx/GUIDE.md"}) {
    EXPECT_TRUE(file_exists(prefix + "/" + file)) << file;
  }
  const ProcessResult version = run_process(prefix + "/bin/vek", {"--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out.rfind("vek ", 0), 0u) << version.out;
  // The installed vek2exe takes the installed stubs.
  TempDir work;
  write_file(work / "A.VEK", std::string("TeW3.20\0\x0e\x00", 10));
  ProcessOptions options;
  options.cwd = work.path();
  const ProcessResult converted =
      run_process(prefix + "/bin/vek2exe",
                  {"-q", "--stub", prefix + "/libexec/vemo-sfx/sfx-fixpack", "A.VEK", "A.EXE"}, options);
  EXPECT_EQ(converted.exit_code, 0) << converted.err;

  const ProcessResult guide = run_guide(prefix + "/bin");
  ASSERT_EQ(guide.exit_code, 0) << guide.out << guide.err;
  EXPECT_NE(guide.out.find("the archive is good"), std::string::npos) << guide.out;

  // The manual pages render without a complaint.
  if (run_process("/bin/sh", {"-c", "command -v mandoc"}).exit_code == 0) {
    for (const char* page : {"vek", "vek2exe", "unvek", "sfx-plain", "sfx-fixpack", "rundal"}) {
      const ProcessResult lint = run_process("/bin/sh", {"-c", std::string("mandoc -T lint -W warning ") + prefix +
                                                                   "/share/man/man1/" + page + ".1"});
      EXPECT_EQ(lint.exit_code, 0) << page << lint.out << lint.err;
    }
  }
}
