// An interrupt while the plain extractor writes a member: the temporary file
// goes, the installed file stays, and the process ends as interrupted.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tests/support/test_support.h"

namespace {

size_t entries_in(const std::string& dir) {
  size_t count = 0;
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  while (dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") ++count;
  }
  closedir(d);
  return count;
}

TEST(PlainInterrupt, RemovesTheTemporaryFileAndKeepsTheInstalledOne) {
  TempDir dir;
  const std::string target = dir / "out";
  make_dirs(target);
  write_file(target + "/BIG.DAT", std::string("installed"));

  // A stored member large enough that its copy is still running when the
  // temporary file is seen.
  PackMember big;
  big.name = "BIG.DAT";
  big.data.assign(256u << 20, 0x5A);
  std::vector<uint8_t> archive;
  pack_magic(archive);
  pack_member(archive, big, PackMethod::stored);
  pack_end(archive);
  write_file(dir / "BIG.VEK", archive);
  big.data.clear();
  archive.clear();

  const std::string program = bin_path("unvek");
  const std::string archive_name = "X:\\BIG.VEK";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VEMO_DRIVE_X", dir.path().c_str(), 1);
    if (chdir(target.c_str()) != 0) _exit(90);
    freopen("/dev/null", "w", stdout);
    execl(program.c_str(), "unvek", "-r", archive_name.c_str(), static_cast<char*>(nullptr));
    _exit(91);
  }
  // The temporary file appears beside the installed one once the copy starts.
  bool writing = false;
  int status = 0;
  for (long i = 0; i < 20000000 && !writing; ++i) {
    writing = entries_in(target) == 2;
    if (!writing && waitpid(child, &status, WNOHANG) == child) break;
  }
  ASSERT_TRUE(writing) << "the extraction ended before it could be interrupted";
  kill(child, SIGINT);
  ASSERT_EQ(waitpid(child, &status, 0), child);

  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
  EXPECT_EQ(read_file(target + "/BIG.DAT"), "installed");
  EXPECT_EQ(entries_in(target), 1u);
}

}  // namespace
