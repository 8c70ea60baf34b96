// The console's error output as the tools use it for UTF-8 text (progress
// lines, names as given): a terminal never receives the control characters
// of a name, a pipe receives every byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/host.h"

namespace {

// What reaches the reading end when the error output is the given writing
// end and the text is written through host_error_write_utf8.
std::string written_to(int write_end, int read_end, const std::string& text) {
  std::fflush(stderr);
  const int saved = dup(STDERR_FILENO);
  if (saved < 0 || dup2(write_end, STDERR_FILENO) < 0) return "no error output";
  char arg0[] = "console_test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
  host_error_write_utf8(text);
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  host_init(1, argv);
  std::string got;
  pollfd ready{read_end, POLLIN, 0};
  char buffer[256];
  while (poll(&ready, 1, 200) == 1) {
    const ssize_t n = read(read_end, buffer, sizeof buffer);
    if (n <= 0) break;
    got.append(buffer, static_cast<size_t>(n));
    if (got.size() >= text.size()) break;
  }
  return got;
}

const std::string NAME = "\runvek: 3 MiB  a\x1b]0;owned\x07" "b\x1b[2J\xc2\x9b" "c\x7f\xc3\xa9.txt\n";

TEST(ConsoleErrorUtf8, ATerminalGetsNoControlCharactersOfANamePipesGetEveryByte) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no terminal here";
  const int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  termios raw{};
  ASSERT_EQ(tcgetattr(slave, &raw), 0);
  cfmakeraw(&raw);
  ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
  // The carriage return of a progress line, the line end and UTF-8 letters
  // stay; escapes, bells, DEL and the two-byte C1 controls become '?'.
  EXPECT_EQ(written_to(slave, master, NAME), "\runvek: 3 MiB  a?]0;owned?b?[2J?c?\xc3\xa9.txt\n");
  close(slave);
  close(master);

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_EQ(written_to(pipe_ends[1], pipe_ends[0], NAME), NAME);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

}  // namespace
