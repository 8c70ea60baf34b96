// docs/GUIDE.md: every command block of the guide, run in order as a user
// would run them, with the programs of this build on the PATH and the
// examples of this checkout.
#include <string>

#include <gtest/gtest.h>

#include "tests/examples/guide_script.h"
#include "tests/support/test_support.h"

TEST(GuideTest, EveryCommandRunsAsWritten) {
  if (!stubs_fit_self_extractor()) GTEST_SKIP() << "the stubs of this build are too large for a self-extractor";
  const ProcessResult r = run_guide(VEMO_BIN_DIR, source_path("examples"));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("8 members tested, "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("grün.txt"), std::string::npos) << r.out;
  // The customer's checks pass on the fix pack as published and fail on a
  // copy with one byte more.
  EXPECT_NE(r.out.find("FIXPACK.EXE: OK"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FIXPACK.EXE: FAILED"), std::string::npos) << r.out;
  if (guide_has_gpg()) {
    EXPECT_NE(r.err.find("Good signature from \"Fix Pack Author"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("BAD signature"), std::string::npos) << r.err;
  }
}
