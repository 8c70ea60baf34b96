// Running out of memory while a selection entry is made ends the run with
// its own message and exit code, not with an uncaught exception or a stop.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>

#include "host/host.h"
#include "select/select.h"
#include "tests/support/test_support.h"

namespace {
bool fail_allocations = false;
}

// Every allocation of this test program passes through here, so a test can
// make the heap run dry from a chosen moment on.  Kept out of line so that
// the compiler does not pair the malloc and free inside with the new and
// delete expressions of the callers.
__attribute__((noinline)) void* operator new(std::size_t size) {
  // As the standard library's: a failed attempt calls the new-handler in
  // force, and throws when there is none.
  for (;;) {
    if (!fail_allocations) {
      if (void* block = std::malloc(size ? size : 1)) return block;
    }
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
__attribute__((noinline)) void operator delete(void* block) noexcept { std::free(block); }
__attribute__((noinline)) void operator delete(void* block, std::size_t) noexcept {
  std::free(block);
}

namespace {

TEST(SelectMemory, NoMemoryForAnEntryEndsWith3333) {
  TempDir dir;
  const std::string console = dir / "console.txt";
  char program[] = "select_memory_test";
  char* argv[] = {program, nullptr};
  host_init(1, argv);
  run.spec_list.clear();
  const std::string directory = "C:\\" + std::string(100, 'd') + "\\";
  const std::string name(100, 'n');
  EXPECT_EXIT(
      {
        const int fd = open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        fail_allocations = true;
        append_file_spec(directory, name);
      },
      ::testing::ExitedWithCode(3333 & 0xFF), "");
  EXPECT_EQ(read_file(console),
            "(INSENTY) - Out of memory, doing MALLOC for internal file entry\n");
}

}  // namespace
