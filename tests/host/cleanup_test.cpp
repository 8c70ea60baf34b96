// The clean-up list: files prepared ahead, removed together as a signal
// handler does, each taken off again once it is no longer the program's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

TEST(HostCleanup, RegisteredFilesAreRemovedTogether) {
  TempDir d;
  char saved_cwd[PATH_MAX];
  ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
  make_dirs(d / "Sub");
  setenv("VEMO_DRIVE_D", d.path().c_str(), 1);
  ASSERT_EQ(chdir(d.path().c_str()), 0);
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);

  // Entries resolved ahead (case-insensitively), removed all at once, an
  // unregistered one kept; what cannot be prepared is refused.
  write_file(d / "Sub/x.tmp", "x");
  write_file(d / "Sub/kept.tmp", "x");
  const int removed = host_cleanup_register("D:\\SUB\\x.tmp");
  const int kept = host_cleanup_register("D:\\sub\\kept.tmp");
  ASSERT_NE(removed, HOST_NO_CLEANUP);
  ASSERT_NE(kept, HOST_NO_CLEANUP);
  EXPECT_TRUE(host_cleanup_registered(removed));
  host_cleanup_unregister(kept);
  EXPECT_FALSE(host_cleanup_registered(kept));
  EXPECT_EQ(host_cleanup_register("Q:\\x"), HOST_NO_CLEANUP);  // unmapped drive
  EXPECT_EQ(host_cleanup_register("D:\\" + std::string(HOST_CLEANUP_PATH_ROOM, 'n')), HOST_NO_CLEANUP);
  host_cleanup_remove_all();
  EXPECT_FALSE(file_exists(d / "Sub/x.tmp"));
  EXPECT_TRUE(file_exists(d / "Sub/kept.tmp"));
  host_cleanup_unregister(removed);
  std::vector<int> entries;
  for (int i = 0; i < HOST_CLEANUP_CAPACITY; ++i) entries.push_back(host_cleanup_register("D:\\f"));
  EXPECT_EQ(std::count(entries.begin(), entries.end(), HOST_NO_CLEANUP), 0);
  EXPECT_EQ(host_cleanup_register("D:\\f"), HOST_NO_CLEANUP);  // the list is full
  for (int entry : entries) host_cleanup_unregister(entry);


  EXPECT_EQ(chdir(saved_cwd), 0);
  unsetenv("VEMO_DRIVE_D");
  host_init(1, argv);
}

}  // namespace
