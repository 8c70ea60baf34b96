// Walks through the record reader's buffer: a few members chosen out of many
// cost a few reads per buffer, not some per record, and the members' data
// that follow their records in the buffer, across its end or beyond it, are
// extracted whole, stored or compressed.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "pack/pack.h"
#include "sfx/driver.h"
#include "sfx/run_state.h"
#include "tests/support/fault_injection.h"
#include "tests/support/sfx_fixture.h"

using namespace sfx_fixture;

namespace {

class RecordWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    void* memory = mmap(nullptr, sizeof(FaultTable), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    shared = new (memory) FaultTable();
  }
  void TearDown() override { munmap(shared, sizeof(FaultTable)); }

  // Runs the plain stub's driver on C:\FIX.EXE in a child, with the console
  // in a file; its exit code, the reads it made and what it printed.
  int run_driver(std::vector<std::string> args, long& reads, std::string& output) {
    fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
      const std::string log = logs / "out.txt";
      if (!freopen(log.c_str(), "w", stdout)) _exit(120);
      setenv("VEMO_DRIVE_C", drive.path().c_str(), 1);
      if (chdir(drive.path().c_str()) != 0) _exit(121);
      args.insert(args.begin(), "C:\\FIX.EXE");
      std::vector<char*> argv;
      for (std::string& arg : args) argv.push_back(arg.data());
      argv.push_back(nullptr);
      FaultInjection counting(shared);
      sfx_main(static_cast<int>(args.size()), argv.data(), SfxProgram::plain);
    }
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    reads = shared->counters[HOST_SYS_READ].calls;
    output = read_file(logs / "out.txt");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
  }

  TempDir drive;
  TempDir logs;
  FaultTable* shared = nullptr;
};

std::string numbered(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "M%05d.TXT", i);
  return name;
}

// Of 20,000 small members, 10 chosen by name are extracted, and all are
// listed, each walk reading the archive a buffer at a time.
TEST_F(RecordWalk, ChoosingAFewOfManyMembersReadsABufferAtATime) {
  constexpr int MEMBERS = 20000;
  std::vector<uint8_t> archive;
  pack_magic(archive);
  for (int i = 0; i < MEMBERS; ++i)
    pack_member(archive, member(numbered(i), "member " + std::to_string(i) + "\n"), PackMethod::stored);
  pack_end(archive);
  write_file(drive / "FIX.EXE", self_extractor(archive));
  const size_t buffers = archive.size() / RECORD_BUFFER_SIZE + 1;

  std::vector<std::string> chosen;
  for (int i = 17; i < MEMBERS; i += 1999) chosen.push_back(numbered(i));
  ASSERT_EQ(chosen.size(), 10u);
  long reads = 0;
  std::string output;
  EXPECT_EQ(run_driver(chosen, reads, output), 0) << output;
  for (int i = 17; i < MEMBERS; i += 1999)
    EXPECT_EQ(read_file(drive / numbered(i)), "member " + std::to_string(i) + "\n");
  EXPECT_FALSE(file_exists(drive / numbered(18)));
  // A few reads of the file's start beside one per buffer.
  EXPECT_LE(reads, static_cast<long>(buffers) + 10);

  EXPECT_EQ(run_driver({"-l"}, reads, output), 0);
  EXPECT_NE(output.find(numbered(MEMBERS - 1)), std::string::npos);
  EXPECT_LE(reads, static_cast<long>(buffers) + 10);
}

// Members around and beyond the buffer's size, stored and compressed, some
// chosen and some passed over: every chosen one comes out whole, whether its
// data lie in the buffer with its record, run across the buffer's end, or
// reach far beyond it.
TEST_F(RecordWalk, MemberDataAroundTheBufferComeOutWhole) {
  const uint32_t sizes[] = {0,
                            1,
                            RECORD_BUFFER_SIZE - 40,
                            RECORD_BUFFER_SIZE,
                            RECORD_BUFFER_SIZE + 1,
                            2 * RECORD_BUFFER_SIZE + 7,
                            5 * RECORD_BUFFER_SIZE,
                            100,
                            3 * RECORD_BUFFER_SIZE - 3};
  std::vector<std::pair<std::string, std::string>> members;
  std::vector<uint8_t> archive;
  pack_magic(archive);
  int number = 0;
  for (const uint32_t size : sizes) {
    for (const PackMethod method : {PackMethod::stored, PackMethod::compressed}) {
      std::string data(size, '\0');
      for (uint32_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 7919u + number * 31u) >> 3);
      members.emplace_back(numbered(number++), data);
      pack_member(archive, member(members.back().first, data), method);
    }
  }
  pack_end(archive);
  write_file(drive / "FIX.EXE", self_extractor(archive));

  // Every member, then every other one starting at each end, then every third.
  for (const int step : {1, 2, 3}) {
    for (int first = 0; first < step && first < 2; ++first) {
      SCOPED_TRACE("every " + std::to_string(step) + " from " + std::to_string(first));
      for (const auto& m : members) std::remove((drive / m.first).c_str());
      std::vector<std::string> chosen;
      for (size_t i = static_cast<size_t>(first); i < members.size(); i += static_cast<size_t>(step))
        chosen.push_back(members[i].first);
      long reads = 0;
      std::string output;
      EXPECT_EQ(run_driver(chosen, reads, output), 0) << output;
      for (size_t i = 0; i < members.size(); ++i) {
        const bool wanted = i % static_cast<size_t>(step) == static_cast<size_t>(first);
        EXPECT_EQ(file_exists(drive / members[i].first), wanted) << members[i].first;
        if (wanted && file_exists(drive / members[i].first)) {
          EXPECT_TRUE(read_file(drive / members[i].first) == members[i].second) << members[i].first;
        }
      }
    }
  }
}

}  // namespace
