// make demo: the demo script runs from start to end against the built programs.
#include <sys/stat.h>

#include <string>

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
