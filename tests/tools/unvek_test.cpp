// unvek: the stub's driver on an archive named on the command line, bare or
// behind a self-extractor's stub.
#include <gtest/gtest.h>

#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

class Unvek : public ::testing::Test {
 protected:
  void SetUp() override {
    archive = stored_archive({member("A.TXT", "alpha"), member("B.DAT", "bravo", "SUB\\")});
    write_file(drive / "A.VEK", archive);
    write_file(drive / "FIX.EXE", self_extractor(archive));
  }
  ProcessResult unvek(const std::vector<std::string>& args) {
    ProcessOptions options;
    options.cwd = drive.path();
    options.env["VEMO_DRIVE_C"] = drive.path();
    options.argv0 = "unvek";
    return run_process(bin_path("unvek"), args, options);
  }
  TempDir drive;
  std::vector<uint8_t> archive;
};

TEST_F(Unvek, ListsBareArchivesAndSelfExtractors) {
  for (const char* name : {"A.VEK", "FIX.EXE"}) {
    const ProcessResult r = unvek({"-l", name});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find(std::string("Self Extracting File (") + name + ") Table of Contents\n"),
              0u)
        << r.out;
    EXPECT_NE(r.out.find(" A.TXT\n"), std::string::npos);
    EXPECT_NE(r.out.find(" SUB\\B.DAT\n"), std::string::npos);
  }
}

TEST_F(Unvek, HostPathOfTheArchiveIsNamedByItsDrive) {
  const ProcessResult r = unvek({"-l", drive / "A.VEK"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(r.out.find("Self Extracting File (C:\\A.VEK) Table of Contents\n"), 0u) << r.out;
}

TEST_F(Unvek, NamesFollowTheArchive) {
  ProcessResult r = unvek({"-L", "A.VEK", "b.dat"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("      File Name: SUB\\B.DAT\n"), 0u) << r.out;
  EXPECT_EQ(r.out.find("A.TXT"), std::string::npos);

  write_file(drive / "NAMES.LST", "A.TXT\n");
  r = unvek({"-@", "NAMES.LST", "-d", "A.VEK"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "A.TXT"), "alpha");
  EXPECT_FALSE(file_exists(drive / "SUB"));
}

TEST_F(Unvek, ExtractsWithoutTheServiceInstaller) {
  make_dirs(drive / "OUT");
  ProcessOptions options;
  options.cwd = drive / "OUT";
  options.env["VEMO_DRIVE_C"] = drive.path();
  const ProcessResult r = run_process(bin_path("unvek"), {"-d", "..\\FIX.EXE"}, options);
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(read_file(drive / "OUT/A.TXT"), "alpha");
  EXPECT_EQ(read_file(drive / "OUT/SUB/B.DAT"), "bravo");
  EXPECT_NE(r.out.find("Number of files Extracted = 2\n"), std::string::npos);
}

TEST_F(Unvek, StartUpFailuresAndHelp) {
  ProcessResult r = unvek({"-l", "NONE.VEK"});
  EXPECT_EQ(r.out, "Error opening file: NONE.VEK\nself extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);

  write_file(drive / "TEXT.TXT", "no archive in here");
  r = unvek({"-l", "TEXT.TXT"});
  EXPECT_EQ(r.out, "Error 1 in archive header record, extract cancelled\n");
  EXPECT_EQ(r.exit_code, 1);

  const std::string usage_start = "\nUsage:\n  unvek [option] archive [file-names ...]\n";
  r = unvek({"-?"});
  EXPECT_EQ(r.out.rfind(usage_start, 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
  r = unvek({"-l"});  // no archive named
  EXPECT_EQ(r.out.rfind(usage_start, 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 1);
  r = unvek({"-k", "A.VEK"});
  EXPECT_EQ(r.out.rfind("Invalid option\n" + usage_start, 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 2);
  r = unvek({"-v"});
  EXPECT_EQ(r.out.rfind("\n\n+-----", 0), 0u) << r.out;
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace
