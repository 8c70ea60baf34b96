// The archiver's named inputs cost one read of their directory, however many
// names a list holds: the archiver runs in a forked child with the host's
// system calls counted in memory shared with this test.
#include <sys/mman.h>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/child.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_support.h"
#include "tools/vek.h"

namespace {

constexpr int LISTED = 300;

std::string file_name(int i) {
  char name[16];
  snprintf(name, sizeof name, "F%04d.dll", i);
  return name;
}

// Drive D: is a temporary directory; the archiver starts in D:\WORK.  The
// product directory D:\PROD\Lib holds LISTED files.
class VekInputs : public ::testing::Test {
 protected:
  TempDir root;
  std::string drive = root / "d";
  std::string work = drive + "/WORK";
  FaultTable* shared = nullptr;

  void SetUp() override {
    make_dirs(work);
    make_dirs(drive + "/PROD/Lib");
    for (int i = 0; i < LISTED; ++i) write_file(drive + "/PROD/Lib/" + file_name(i), "file " + std::to_string(i));
    void* memory = mmap(nullptr, sizeof(FaultTable), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    shared = new (memory) FaultTable();
  }
  void TearDown() override {
    if (shared) munmap(shared, sizeof(FaultTable));
  }

  // Runs the archiver on args in a child; the directory reads it made.
  long directory_reads(const std::vector<std::string>& args) {
    ChildOptions options;
    options.cwd = work;
    options.env["VEMO_DRIVE_D"] = drive;
    const ProcessResult r = run_in_child(
        [&] {
          FaultInjection counting(shared);
          std::vector<std::string> words = {"vek"};
          words.insert(words.end(), args.begin(), args.end());
          std::vector<char*> argv;
          for (std::string& word : words) argv.push_back(word.data());
          argv.push_back(nullptr);
          vek_run(static_cast<int>(words.size()), argv.data());
        },
        options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return shared->counters[HOST_SYS_OPENDIR].calls;
  }
};

TEST_F(VekInputs, ListedNamesOfOneDirectoryReadItOnce) {
  // The directory as spelled on disk, and in another case (each component
  // then found in its parent's names).
  for (const std::string directory : {"D:\\PROD\\Lib\\", "d:\\prod\\LIB\\"}) {
    SCOPED_TRACE(directory);
    std::string one, all;
    for (int i = 0; i < LISTED; ++i) {
      std::string line = directory + file_name(i) + "\r\n";
      if (i % 2) line = directory + "f" + file_name(i).substr(1) + "\r\n";  // the name in another case too
      if (i == 0) one = line;
      all += line;
    }
    write_file(work + "/one.lst", one);
    write_file(work + "/all.lst", all);
    const long reads_one = directory_reads({"-Q", "-q", "-p", "-P", "-@", "one.lst", "one.vek"});
    const long reads_all = directory_reads({"-Q", "-q", "-p", "-P", "-@", "all.lst", "all.vek"});
    EXPECT_EQ(reads_all, reads_one);
    EXPECT_LE(reads_all, 4) << "the work directory and those along D:\\PROD\\Lib, once each";
    // The members keep the spelling on disk: the archive is the one the
    // same files given as one wildcard make.
    ProcessOptions options;
    options.cwd = work;
    options.env["VEMO_DRIVE_D"] = drive;
    const ProcessResult wildcard =
        run_process(bin_path("vek"), {"-Q", "-q", "-p", "-P", "wild.vek", "D:\\PROD\\Lib\\*"}, options);
    ASSERT_EQ(wildcard.exit_code, 0) << wildcard.err;
    EXPECT_TRUE(read_file(work + "/all.vek") == read_file(work + "/wild.vek"));
  }
}

}  // namespace
