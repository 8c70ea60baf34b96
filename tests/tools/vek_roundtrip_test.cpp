// A directory tree through vek and back out through unvek and the stubs:
// bytes, dates, attributes and paths come back as they went in.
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

#include "tests/support/file_facts.h"
#include "tests/support/test_support.h"

namespace {

// Drive D: holds the source tree D:\SRC; archives go to D:\ and trees come
// back out into fresh directories on the same drive.
class RoundTripTest : public ::testing::Test {
 protected:
  TempDir root;
  std::string drive = root / "d";
  std::string source = drive + "/SRC";

  void SetUp() override {
    make_dirs(source + "/bin");
    make_dirs(source + "/docs/deep/nested");
    std::string text;
    for (int i = 0; i < 400; ++i) text += "line " + std::to_string(i % 37) + " of the readme\r\n";
    write_file(source + "/readme.txt", text);
    write_file(source + "/bin/tool.exe", pattern_bytes(70000, 5));
    // Larger than one work buffer of the extractor, and compressible.
    std::string big;
    while (big.size() < 1600000) big += pattern_bytes(3000, static_cast<unsigned>(big.size() % 7));
    write_file(source + "/bin/big.dat", big);
    write_file(source + "/bin/locked.cfg", "setting=1\n");
    write_file(source + "/docs/deep/nested/note with blank.txt", "deep note");
    write_file(source + "/empty.txt", "");
    const std::string hidden = "0x22";
    setxattr((source + "/readme.txt").c_str(), "user.DOSATTRIB", hidden.data(), hidden.size(), 0);
    set_local_mtime(source + "/readme.txt", 2020, 2, 29, 12, 0, 0);
    set_local_mtime(source + "/bin/tool.exe", 1985, 7, 4, 8, 30, 10);
    set_local_mtime(source + "/bin/big.dat", 2033, 1, 1, 0, 0, 2);
    set_local_mtime(source + "/bin/locked.cfg", 2001, 9, 8, 17, 16, 14);
    set_local_mtime(source + "/docs/deep/nested/note with blank.txt", 2010, 10, 10, 10, 10, 10);
    set_local_mtime(source + "/empty.txt", 1999, 1, 1, 1, 1, 0);
    chmod((source + "/bin/locked.cfg").c_str(), 0444);
  }

  ProcessOptions in(const std::string& cwd) {
    ProcessOptions options;
    options.cwd = cwd;
    options.env["VEMO_DRIVE_D"] = drive;
    return options;
  }

  // vek the whole source tree with paths relative to it into D:\TREE.VEK.
  void archive_source() {
    const ProcessResult r = run_process(bin_path("vek"), {"-Q", "-q", "-p", "-r", "D:\\TREE.VEK", "."}, in(source));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  void expect_same_tree(const std::string& copy) {
    EXPECT_EQ(facts_of_tree(copy), facts_of_tree(source));
  }
};

TEST_F(RoundTripTest, UnvekRestoresBytesDatesAttributesAndPaths) {
  archive_source();
  make_dirs(drive + "/OUT");
  const ProcessResult r = run_process(bin_path("unvek"), {"-d", "D:\\TREE.VEK"}, in(drive + "/OUT"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Number of files Extracted = 6"), std::string::npos) << r.out;
  expect_same_tree(drive + "/OUT");
}

TEST_F(RoundTripTest, ListedAndExtractedByBothStubs) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  archive_source();
  for (const char* stub : {"plain", "fixpack"}) {
    SCOPED_TRACE(stub);
    std::vector<std::string> args = {"-q", "D:\\TREE.VEK", "D:\\TREE.EXE"};
    // A tree, not a fix pack: its check is passed over.
    if (std::string(stub) == "fixpack") args.insert(args.begin(), {"--fixpack", "--force"});
    ProcessResult r = run_process(bin_path("vek2exe"), args, in(drive));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    // The self-extractor lists every member; so does unvek reading it.
    for (const bool through_unvek : {false, true}) {
      r = through_unvek ? run_process(bin_path("unvek"), {"-l", "TREE.EXE"}, in(drive))
                        : run_process(drive + "/TREE.EXE", {"-l"}, [&] {
                            ProcessOptions o = in(drive);
                            o.argv0 = "TREE.EXE";
                            return o;
                          }());
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
      for (const char* name : {"readme.txt", "tool.exe", "big.dat", "locked.cfg", "note with blank.txt",
                               "empty.txt"}) {
        EXPECT_NE(r.out.find(name), std::string::npos) << name << " in\n" << r.out;
      }
    }
  }

  // Extraction by the plain stub; the fix-pack stub's extraction is an
  // installation, run end to end in tools_fixpack_loop_test.
  ProcessResult r = run_process(bin_path("vek2exe"), {"-q", "D:\\TREE.VEK", "D:\\TREE.EXE"}, in(drive));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  make_dirs(drive + "/OUT");
  ProcessOptions o = in(drive + "/OUT");
  o.argv0 = "D:\\TREE.EXE";
  r = run_process(drive + "/TREE.EXE", {"-d"}, o);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_same_tree(drive + "/OUT");

  // unvek extracts the self-extractor as well.
  make_dirs(drive + "/OUT2");
  r = run_process(bin_path("unvek"), {"-d", "..\\TREE.EXE"}, in(drive + "/OUT2"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  expect_same_tree(drive + "/OUT2");
}

}  // namespace
