// What the fuzz targets found, kept as tests once mended.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"
#include "select/select.h"
#include "sfx/run_state.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"

namespace {

// The selection as the driver has it in a run started in X:\.
class FuzzFindings : public testing::Test {
 protected:
  TempDir drive;

  void SetUp() override {
    setenv("VEMO_DRIVE_X", drive.path().c_str(), 1);
    char arg0[] = "FIX.EXE";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
    run.dest_drive = "X:";
    run.dest_dir.assign(1, '\\');  // the root
    run.base_name = "FIX";
    run.spec_list.clear();
  }
  void TearDown() override { unsetenv("VEMO_DRIVE_X"); }
};

// A list file line holding a NUL byte ends there, as a C text does.  Kept
// whole, such names made the entries' order depend on the sort's path: a
// name and the same name followed by a NUL and more compared equal, while
// two such longer names did not.
TEST_F(FuzzFindings, ListFileLinesEndAtANulByte) {
  using namespace std::string_literals;
  write_file(drive / "names.lst", "A\0B.TXT\r\nA.TXT\nA\0C.TXT\nX:\\D.TXT\0junk\n\0\nB\0"s);
  run.list_file_name = "X:\\names.lst";

  EXPECT_EQ(add_file_spec(run.list_file_name), 0);
  std::vector<std::pair<std::string, std::string>> entries;
  for (const FileSpec& spec : run.spec_list) entries.emplace_back(spec.directory_prefix, spec.name_pattern);
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, std::string>>{
                         {"X:\\", "A"}, {"X:\\", "A.TXT"}, {"X:\\", "A"}, {"X:\\", "D.TXT"}, {"X:\\", "B"}}));

  std::stable_sort(run.spec_list.begin(), run.spec_list.end(),
                   [](const FileSpec& a, const FileSpec& b) { return compare_file_specs(a, b) < 0; });
  for (size_t i = 0; i + 1 < run.spec_list.size(); ++i)
    EXPECT_LE(compare_file_specs(run.spec_list[i], run.spec_list[i + 1]), 0) << i;
}

// A member stored below thousands of directories took tens of seconds: the
// host resolved each new path component by component, one look-up per
// component, for every directory along the path.  The leading components
// that exist are now found by halving.
TEST_F(FuzzFindings, DeepPathsResolveWithFewLookUps) {
  constexpr int DEPTH = 300;
  std::string host_dir = drive.path();
  std::string vemo_path = "X:";
  for (int i = 0; i < DEPTH; ++i) {
    host_dir += "/D";
    vemo_path += "\\D";
  }
  make_dirs(host_dir);

  FaultInjection counting;
  std::string host;
  ASSERT_EQ(host_path_of(vemo_path + "\\NEW.TXT", host), HOST_OK);
  EXPECT_EQ(host, host_dir + "/NEW.TXT");
  EXPECT_LT(counting.calls("lstat"), 20);

  // A component spelled in another case along the way still resolves to
  // its spelling on disk.
  std::string mixed = vemo_path;
  mixed[mixed.size() - 1] = 'd';
  ASSERT_EQ(host_path_of(mixed + "\\NEW.TXT", host), HOST_OK);
  EXPECT_EQ(host, host_dir + "/NEW.TXT");
}

}  // namespace
