// The process services: search along PATH, environment, temporary files,
// exit codes, and the console on pipes and on a UTF-8 terminal.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

// Runs host_init with a one-entry argv. The tests call it again after every change to a
// VEMO_DRIVE_ variable or to the working directory, so that the host starts from the new settings.
void init() {
  char arg0[] = "test";
  char* argv[] = {arg0, nullptr};
  host_init(1, argv);
}

// D: is a fresh directory and the working directory.
class HostProcess : public ::testing::Test {
 protected:
  // Saves the working directory and PATH so that TearDown can put them back. The fallbacks to "/"
  // and "/usr/bin:/bin" leave TearDown something to restore even when getcwd fails or PATH is
  // unset. D: is mapped and made the working directory before init, so the current drive is D: and
  // relative names start at D:\.
  void SetUp() override {
    char buffer[PATH_MAX];
    saved_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
    saved_path_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    ASSERT_EQ(chdir(d_.path().c_str()), 0);
    init();
  }
  // Undoes SetUp and every variable the tests set, then runs init once more. Without that last
  // step, later tests would still see D: mapped to a directory that is about to be removed.
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    setenv("PATH", saved_path_.c_str(), 1);
    for (const char* name : {"VEMO_DRIVE_D", "TMP", "TEMP", "VEMO_TEST_TEXT"}) unsetenv(name);
    init();
  }

  TempDir d_;
  std::string saved_cwd_, saved_path_;
};

TEST_F(HostProcess, SearchCurrentDirectoryThenPath) {
  make_dirs(d_ / "Bin");
  write_file(d_ / "Bin/FIX.EXE", "x");
  write_file(d_ / "HERE.EXE", "x");
  make_dirs(d_ / "DIR.EXE");
  setenv("PATH", ("/nonexistent::" + (d_ / "Bin")).c_str(), 1);
  std::string found;
  ASSERT_EQ(host_search_path("here.exe", "PATH", found), HOST_OK);
  EXPECT_EQ(found, "D:\\here.exe");  // the name as given
  ASSERT_EQ(host_search_path("fix.exe", "PATH", found), HOST_OK);
  EXPECT_EQ(found, "D:\\Bin\\fix.exe");
  EXPECT_EQ(host_search_path("dir.exe", "PATH", found), HOST_FILE_NOT_FOUND);
  EXPECT_EQ(host_search_path("none.exe", "PATH", found), HOST_FILE_NOT_FOUND);
  EXPECT_EQ(host_search_path("none.exe", "VEMO_UNSET_VARIABLE", found), HOST_FILE_NOT_FOUND);
}

// The UTF-8 é (C3 A9) comes back as byte 0x82 and the rest passes unchanged, percent signs
// included. The lower-case name finds nothing, so the variable name is matched exactly.
TEST_F(HostProcess, EnvironmentIsVemoText) {
  setenv("VEMO_TEST_TEXT", "caf\xc3\xa9 %X%", 1);
  std::string value;
  ASSERT_TRUE(host_getenv("VEMO_TEST_TEXT", value));
  EXPECT_EQ(value, "caf\x82 %X%");
  EXPECT_FALSE(host_getenv("vemo_test_text", value));
}

TEST_F(HostProcess, TemporaryFiles) {
  make_dirs(d_ / "Tmp");
  make_dirs(d_ / "Temp");
  std::string first, second;
  ASSERT_EQ(host_temp_file(first), HOST_OK);  // neither set: the current directory
  EXPECT_EQ(first.rfind("D:\\", 0), 0u) << first;
  EXPECT_EQ(first.find('\\', 3), std::string::npos) << first;

  setenv("TEMP", "D:\\temp", 1);
  ASSERT_EQ(host_temp_file(first), HOST_OK);
  EXPECT_EQ(first.rfind("D:\\Temp\\", 0), 0u) << first;
  setenv("TMP", "\\TMP", 1);
  std::set<std::string> names;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(host_temp_file(second), HOST_OK);
    EXPECT_EQ(second.rfind("D:\\Tmp\\", 0), 0u) << second;
    names.insert(second);
    std::string host;
    ASSERT_EQ(host_path_of(second, host), HOST_OK);
    EXPECT_EQ(read_file(host), "");
  }
  EXPECT_EQ(names.size(), 20u);
  // A directory that cannot take the file passes the turn on.
  setenv("TMP", "D:\\missing", 1);
  // TMP now names a missing directory, so the file goes to the TEMP directory instead.
  ASSERT_EQ(host_temp_file(second), HOST_OK);
  EXPECT_EQ(second.rfind("D:\\Temp\\", 0), 0u) << second;
}

// Only the low 8 bits of the code reach the parent: -1 gives 255, 300 - 256 = 44, and 3333 -
// 13*256 = 5. The child prints with no line end, so the parent sees the text only if host_exit
// flushes buffered output before the process ends.
TEST(HostExit, LowEightBitsAndFlushedOutput) {
  struct Case {
    int code;
    int seen;
  } cases[] = {{0, 0}, {2, 2}, {-1, 255}, {300, 44}, {3333, 5}};
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      dup2(out[1], 1);
      host_printf("no line end %d", c.code);
      host_exit(c.code);
    }
    // The parent closes its copy of the write end, so read returns at end of file instead of
    // blocking if the child writes nothing.
    close(out[1]);
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.seen);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0), "no line end " + std::to_string(c.code));
  }
}

TEST(HostConsole, LinesAndCharactersFromAPipe) {
  std::string input = "first\r\nsecond\n\nlast";
  int in[2];
  ASSERT_EQ(pipe(in), 0);
  // All input is written and the write end closed before anything is read, so the reader meets end
  // of file right after "last".
  ASSERT_EQ(write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in[1]);
  int saved = dup(0);
  dup2(in[0], 0);
  close(in[0]);
  std::string line;
  std::vector<std::string> lines;
  // The first character is taken alone, so the first line comes back as "irst". Both CRLF and LF
  // end a line, the empty line is kept, and the unterminated "last" is still returned. After the
  // end, host_console_read_char returns -1.
  EXPECT_EQ(host_console_read_char(), 'f');
  while (host_console_read_line(line)) lines.push_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"irst", "second", "", "last"}));
  EXPECT_EQ(host_console_read_char(), -1);
  dup2(saved, 0);
  close(saved);
}

// On a terminal whose locale speaks UTF-8 the console shows code page 850
// converted, and typed text comes back as code page 850.
TEST(HostConsole, Utf8Terminal) {
  // The probe only checks that the locale exists. The parent goes back to "C", and only the child
  // sets LC_ALL.
  if (!setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
  setlocale(LC_CTYPE, "C");
  int master = -1;
  // forkpty gives the child a terminal as its standard streams, and the parent reads and types
  // through master.
  pid_t child = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Echo off and non-canonical reads of one byte, so typed text never shows up in the output.
    // OPOST off keeps "\n" from becoming "\r\n", so the parent compares the exact bytes.
    struct termios modes;
    tcgetattr(0, &modes);
    modes.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON);
    modes.c_cc[VMIN] = 1;
    modes.c_cc[VTIME] = 0;
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(0, TCSANOW, &modes);
    setenv("LC_ALL", "C.UTF-8", 1);
    init();
    host_console_write("caf\x82");
    host_console_flush();
    // The raw write is converted as well: 0x90 shows as C3 89. The "|" tells the parent the child
    // is ready for input.
    host_raw_write("\x90|");
    std::string line;
    // The typed ä and Ä must come back as 0x84 and 0x8e. The two bytes of é then come back as one
    // character, 130 (0x82), followed by 'x', 120.
    bool read = host_console_read_line(line);
    int c = host_console_read_char();
    host_printf("%s|%d|%d\n", read && line == "\x84\x8e" ? "line ok" : "line wrong", c, host_console_read_char());
    host_exit(0);
  }
  std::string shown;
  char buffer[256];
  bool typed = false;
  for (;;) {
    ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<size_t>(n));
    // Typed once the prompt shows, so that the terminal is set up by then.
    if (!typed && shown.find('|') != std::string::npos) {
      // The input is 8 bytes: ä, Ä and é take two each, plus the newline and x.
      ASSERT_EQ(write(master, "\xc3\xa4\xc3\x84\n\xc3\xa9x", 8), 8);
      typed = true;
    }
    // The child's final printf ends in the first newline, so reading stops there.
    if (shown.find('\n') != std::string::npos) break;
  }
  int status = 0;
  waitpid(child, &status, 0);
  close(master);
  EXPECT_EQ(shown, "caf\xc3\xa9\xc3\x89|line ok|130|120\n");
}

}  // namespace
