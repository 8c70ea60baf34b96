// docs/GUIDE.md: every command block of the guide, run in order as a user
// would run them, with the programs of this build on the PATH.
#include <string>

#include <gtest/gtest.h>

#include "tests/examples/guide_script.h"
#include "tests/support/test_support.h"

TEST(GuideTest, EveryCommandRunsAsWritten) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  const ProcessResult r = run_guide(VEMO_BIN_DIR);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("8 members tested, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("grün.txt"), std::string::npos) << r.out;
}
