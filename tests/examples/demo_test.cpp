// make demo: the demo script runs from start to end against the built programs;
// its fix pack built twice from the same sources gives the same bytes.
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/test_support.h"

TEST(DemoTest, RunsToTheEndAndRestoresTheProduct) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  const std::string build_dir = std::string(VEMO_BIN_DIR) + "/..";
  const ProcessResult r = run_process("/bin/bash", {source_path("examples/demo.sh"), build_dir});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("the backup restored the product exactly"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("DIFFERS"), std::string::npos) << r.out;
}

// The demo's fix pack from two copies of its sources, made in opposite
// orders and with different modification times (both after the moment
// SOURCE_DATE_EPOCH names, as a fresh checkout's are): the two
// self-extractors are the same byte for byte.  Without the variable the
// dates tell them apart.
TEST(DemoTest, FixPackIsTheSameFromTwoCopiesWithSourceDateEpoch) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  TempDir drive;
  // The sources the demo stages: the fix pack's files and the tools the
  // installer runs for the backup.
  std::vector<std::pair<std::string, std::string>> sources;  // staged name, contents
  for (const char* name : {"svcinst.lis", "calc.exe", "bin/mathlib.dll", "plugins/convert.dll"})
    sources.push_back({name, read_file(source_path(std::string("examples/fixpack/") + name))});
  for (const char* tool : {"vek", "unvek", "vek2exe"})
    sources.push_back({std::string(tool) + ".exe", read_file(bin_path(tool))});
  const time_t epoch = 1700000000;  // 14 November 2023

  auto build = [&](const std::string& copy, bool reversed, time_t stamp, bool with_epoch) {
    const std::string stage = drive / copy;
    make_dirs(stage);
    std::vector<std::pair<std::string, std::string>> order = sources;
    if (reversed) std::reverse(order.begin(), order.end());
    for (const auto& [name, bytes] : order) {
      const size_t slash = name.rfind('/');
      if (slash != std::string::npos) make_dirs(stage + "/" + name.substr(0, slash));
      write_file(stage + "/" + name, bytes);
      struct utimbuf times = {stamp, stamp};
      EXPECT_EQ(utime((stage + "/" + name).c_str(), &times), 0);
    }
    ProcessOptions options;
    options.cwd = stage;
    options.env["VEMO_DRIVE_D"] = drive.path();
    if (with_epoch) {
      options.env["SOURCE_DATE_EPOCH"] = std::to_string(epoch);
    } else {
      options.unset_env.push_back("SOURCE_DATE_EPOCH");
    }
    const std::string archive = "D:\\" + copy + ".vek";
    ProcessResult r = run_process(bin_path("vek"), {"-Q", "-q", "-p", "-r", archive, "*"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    r = run_process(bin_path("vek2exe"), {"-q", "--fixpack", archive, "D:\\" + copy + ".exe"}, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return read_file(drive / (copy + ".exe"));
  };
  const std::string first = build("one", false, epoch + 3600, true);
  const std::string second = build("two", true, epoch + 86400 * 40, true);
  EXPECT_GT(first.size(), 0u);
  EXPECT_TRUE(first == second) << "the two self-extractors differ";
  EXPECT_FALSE(build("three", false, epoch + 3600, false) == build("four", true, epoch + 86400 * 40, false));
}
