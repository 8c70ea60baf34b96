// The command processor with real scripts and programs: words and quotes,
// each redirection, nul, the program search and a missing program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "host/host.h"
#include "tests/support/test_support.h"

namespace {

// Sends one of this process's descriptors into a file while it lives.
class Capture {
 public:
  // Flushes the console before swapping descriptors, so text already buffered reaches the old
  // destination and not the file. A duplicate of fd is kept for the destructor, the file is
  // truncated and put onto fd with dup2, and the extra descriptor is closed so only fd refers to
  // it.
  Capture(int fd, const std::string& file) : fd_(fd) {
    host_console_flush();
    saved_ = dup(fd);
    int target = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(target, fd);
    close(target);
  }
  // Flushes again before restoring, so console output written while the capture lived lands in the
  // file. Then the saved duplicate goes back onto fd and is closed.
  ~Capture() {
    host_console_flush();
    dup2(saved_, fd_);
    close(saved_);
  }

 private:
  int fd_;
  // A duplicate of the original descriptor, owned by this object until the destructor closes it.
  int saved_;
};

// The default mode 0644 has no execute bits. The .cmd and .bat scripts still run by their
// extension, while an extensionless file without execute permission is not found (see
// MissingProgram).
void write_script(const std::string& path, const std::string& body, mode_t mode = 0644) {
  write_file(path, body);
  chmod(path.c_str(), mode);
}

// D: is a fresh directory and the working directory; it holds a few scripts.
class HostCommand : public ::testing::Test {
 protected:
  // Saves the working directory and PATH for TearDown, falling back to "/" and "/usr/bin:/bin".
  // VEMO_DRIVE_D is set and the directory changed before init(), so host_init sees D: mapped to
  // the fresh directory.
  void SetUp() override {
    char buffer[PATH_MAX];
    saved_cwd_ = getcwd(buffer, sizeof buffer) ? buffer : "/";
    saved_path_ = getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin";
    write_script(d_ / "args.cmd", "for a in \"$@\"; do printf '[%s]' \"$a\"; done; printf '\\n'\n");
    write_script(d_ / "err.cmd", "echo to err >&2; echo to out\n");
    write_script(d_ / "cat.cmd", "cat\n");
    write_script(d_ / "exit3.bat", "exit 3\n");
    make_dirs(d_ / "Sub");
    setenv("VEMO_DRIVE_D", d_.path().c_str(), 1);
    ASSERT_EQ(chdir(d_.path().c_str()), 0);
    init();
  }
  // Undoes SetUp, then initializes again so the host no longer maps D: to the directory about to
  // be removed.
  void TearDown() override {
    EXPECT_EQ(chdir(saved_cwd_.c_str()), 0);
    setenv("PATH", saved_path_.c_str(), 1);
    unsetenv("VEMO_DRIVE_D");
    init();
  }
  static void init() {
    char arg0[] = "test";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
  }
  // Runs a command line; returns its status.
  static int run(const std::string& line, int expected_rc = HOST_OK) {
    int status = -1;
    EXPECT_EQ(host_run_command(line, &status), expected_rc) << line;
    return status;
  }
  std::string out(const std::string& name) { return file_exists(d_ / name) ? read_file(d_ / name) : "<none>"; }

  TempDir d_;
  std::string saved_cwd_, saved_path_;
};

// Quote marks join with adjoining text, as in x"y z"w giving [xy zw]. A doubled quote inside
// quotes is one literal quote, and > inside quotes is plain text. Digits before or inside a word,
// as in 12 and x2, are not taken as a descriptor number.
TEST_F(HostCommand, WordsAndQuotes) {
  struct Case {
    std::string line;
    std::string expected;
  } cases[] = {
      {"args a  b\tc > out.txt", "[a][b][c]\n"},
      {"args \"a b\" \"\" x\"y z\"w > out.txt", "[a b][][xy zw]\n"},
      {"args \"say \"\"hi\"\"\" > out.txt", "[say \"hi\"]\n"},
      {"args \"a>b\" \"2>x\" > out.txt", "[a>b][2>x]\n"},
      {"args caf\x82 > out.txt", "[caf\xc3\xa9]\n"},  // arguments leave as UTF-8
      {"args 12 x2 > out.txt", "[12][x2]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 0);
    EXPECT_EQ(out("out.txt"), c.expected) << c.line;
  }
}

// The cases run in order on one out.txt. "two" overwrites "one", and each >> appends to what
// earlier cases left. With 2>&1 after > both.txt, both streams share the file in write order.
TEST_F(HostCommand, EachRedirection) {
  write_file(d_ / "in.txt", "input text\n");
  struct Case {
    std::string line;
    std::string file;
    std::string expected;
  } cases[] = {
      {"args one > out.txt", "out.txt", "[one]\n"},
      {"args two >out.txt", "out.txt", "[two]\n"},
      {"args three>>out.txt", "out.txt", "[two]\n[three]\n"},
      {"args four >> out.txt", "out.txt", "[two]\n[three]\n[four]\n"},
      {"err 2> err.txt > out.txt", "err.txt", "to err\n"},
      {"err 2>err.txt >out.txt", "out.txt", "to out\n"},
      {"err > both.txt 2>&1", "both.txt", "to err\nto out\n"},
      {"cat < in.txt > out.txt", "out.txt", "input text\n"},
      {"cat<in.txt>out.txt", "out.txt", "input text\n"},
      {"args q > \"my out.txt\"", "my out.txt", "[q]\n"},
      {"args v > D:\\SUB\\OUT.TXT", "Sub/OUT.TXT", "[v]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(run(c.line), 0) << c.line;
    EXPECT_EQ(out(c.file), c.expected) << c.line;
  }

  // nul in any case is the null device.
  Capture err(2, d_ / "captured.txt");
  EXPECT_EQ(run("err > NUL 2>nul"), 0);
  EXPECT_EQ(run("args x >Nul"), 0);
  EXPECT_FALSE(file_exists(d_ / "NUL"));
  EXPECT_FALSE(file_exists(d_ / "Nul"));
  EXPECT_EQ(out("captured.txt"), "");
}

// Each failure has its own host code. The path in the message is the name as written on the line,
// backslashes included.
TEST_F(HostCommand, BadRedirections) {
  Capture err(2, d_ / "captured.txt");
  EXPECT_NE(run("args x >", HOST_INVALID_PARAMETER), 0);
  EXPECT_NE(run("args x > D:\\no\\out.txt", HOST_PATH_NOT_FOUND), 0);
  EXPECT_NE(run("cat < missing.txt", HOST_FILE_NOT_FOUND), 0);
  std::string text = out("captured.txt");
  EXPECT_NE(text.find("D:\\no\\out.txt: No such file or directory\n"), std::string::npos) << text;
  EXPECT_NE(text.find("missing.txt: No such file or directory\n"), std::string::npos) << text;
}

// With tool.exe, tool.cmd and a bare tool present, .exe wins; adding TOOL.COM makes .com win. An
// explicit .cmd picks that file, and TOOL finds the lowercase bare file.
TEST_F(HostCommand, ExtensionAndPathSearch) {
  write_script(d_ / "tool.exe", "#!/bin/sh\necho exe\n", 0755);
  write_script(d_ / "tool.cmd", "echo cmd\n");
  write_script(d_ / "tool", "#!/bin/sh\necho bare\n", 0755);
  EXPECT_EQ(run("tool > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "exe\n");
  write_script(d_ / "TOOL.COM", "#!/bin/sh\necho com\n", 0755);
  EXPECT_EQ(run("tool > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "com\n");
  EXPECT_EQ(run("tool.cmd > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "cmd\n");
  unlink((d_ / "TOOL.COM").c_str());
  unlink((d_ / "tool.exe").c_str());
  unlink((d_ / "tool.cmd").c_str());
  EXPECT_EQ(run("TOOL > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "bare\n");

  // A bare name: the current directory first, then PATH.
  TempDir bin;
  write_script(bin / "pathprog.bat", "echo from path \"$1\"\n");
  // PATH is prepended so the .bat is found there. Once pathprog.cmd exists in D:, it wins because
  // the current directory is searched first.
  setenv("PATH", (bin.path() + ":" + saved_path_).c_str(), 1);
  EXPECT_EQ(run("pathprog x > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "from path x\n");
  write_script(d_ / "pathprog.cmd", "echo from here\n");
  EXPECT_EQ(run("pathprog > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "from here\n");

  // A path is not searched along PATH; its directory is taken as given.
  write_script(d_ / "Sub/inner.cmd", "echo inner \"$@\"\n");
  // Both the drive path and the relative sub\inner resolve directory names case-insensitively.
  // exit3 shows the script's exit code returned as the status.
  EXPECT_EQ(run("D:\\sub\\INNER a > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "inner a\n");
  EXPECT_EQ(run("sub\\inner > out.txt"), 0);
  EXPECT_EQ(out("out.txt"), "inner\n");
  EXPECT_EQ(run("exit3"), 3);
}

TEST_F(HostCommand, MissingProgram) {
  write_file(d_ / "notexec", "#!/bin/sh\necho never\n");  // no execute permission
  Capture err(2, d_ / "captured.txt");
  EXPECT_NE(run("nosuch a b", HOST_FILE_NOT_FOUND), 0);
  EXPECT_NE(run("postext.cmd 2> nul", HOST_FILE_NOT_FOUND), 0);
  EXPECT_NE(run("notexec", HOST_FILE_NOT_FOUND), 0);
  // postext.cmd's message went to nul, so only two "command not found" lines appear.
  EXPECT_EQ(out("captured.txt"), "nosuch: command not found\nnotexec: command not found\n");
}

TEST_F(HostCommand, ConsoleOutputComesFirst) {
  {
    Capture console(1, d_ / "console.txt");
    // Buffered console text must be flushed before the child writes, so the order before, [x],
    // after is kept.
    host_console_write("before\n");
    EXPECT_EQ(run("args x"), 0);
    host_printf("after %d\n", 1);
  }
  EXPECT_EQ(out("console.txt"), "before\n[x]\nafter 1\n");
}

TEST_F(HostCommand, QuotedArgumentsComeBackWhole) {
  struct Case {
    std::string text;
    std::string quoted;
  } cases[] = {
      {"C:\\PLAIN\\PATH", "C:\\PLAIN\\PATH"},
      {"C:\\A B\\x", "\"C:\\A B\\x\""},
      {"a\"b", "\"a\"\"b\""},
      {"a>b", "\"a>b\""},
      {"<in", "\"<in\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) {
    // Text with blanks, quotes, < or >, or no characters at all is quoted, with inner quotes
    // doubled. The args round trip shows the parser gives back the original word.
    EXPECT_EQ(host_quote_argument(c.text), c.quoted);
    EXPECT_EQ(run("args " + host_quote_argument(c.text) + " > out.txt"), 0);
    EXPECT_EQ(out("out.txt"), "[" + c.text + "]\n") << c.text;
  }
}

}  // namespace
