// An interrupt while the plain extractor writes a member: the temporary file
// goes, the installed file stays, and the process ends as interrupted.  An
// output whose reader has gone costs no file.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"
#include "tests/support/reliability_fixture.h"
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

// Built by appending, which g++ 12's overlap warning does not misread.
std::string member_name(int i) {
  std::string name = "F";
  name += std::to_string(i);
  name += ".TXT";
  return name;
}

std::string member_data(int i) {
  std::string data = "member ";
  data += std::to_string(i);
  return data;
}

// `unvek -r FIX.VEK | head -3`: the reader goes away after a few lines (here
// before the first).  The extraction goes on without its output: every
// member is in place, no temporary file is left, and the exit tells the
// run's outcome.
TEST(PlainInterrupt, ClosedOutputCostsNoFile) {
  TempDir dir;
  const std::string target = dir / "out";
  make_dirs(target);
  std::vector<uint8_t> archive;
  pack_magic(archive);
  constexpr int MEMBERS = 100;
  for (int i = 0; i < MEMBERS; ++i) {
    PackMember m;
    m.name = member_name(i);
    const std::string data = member_data(i);
    m.data.assign(data.begin(), data.end());
    pack_member(archive, m, PackMethod::stored);
    write_file(target + "/" + m.name, "old");
  }
  pack_end(archive);
  write_file(dir / "FIX.VEK", archive);

  int output[2];
  ASSERT_EQ(pipe(output), 0);
  close(output[0]);
  const std::string program = bin_path("unvek");
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("VEMO_DRIVE_X", dir.path().c_str(), 1);
    if (chdir(target.c_str()) != 0 || dup2(output[1], 1) < 0) _exit(90);
    signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline's programs
    execl(program.c_str(), "unvek", "-r", "X:\\FIX.VEK", static_cast<char*>(nullptr));
    _exit(91);
  }
  close(output[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int i = 0; i < MEMBERS; ++i)
    EXPECT_EQ(read_file(target + "/" + member_name(i)), member_data(i));
  EXPECT_TRUE(reliability::temporary_files_under(target).empty());
}

}  // namespace
