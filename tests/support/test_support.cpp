/*
 * Helpers for the tests: temporary directories removed with all their contents, whole-file reads
 * and writes that throw when the file cannot be opened, paths into the build and source trees,
 * repeatable pseudo-random bytes, and run_process. run_process forks a program with an environment
 * built from this process's own, feeds it standard input, and collects standard output and
 * standard error until both close or a deadline passes. SIGPIPE is ignored for the whole test
 * process from static initialisation on, and each child restores the default before exec.
 */
#include "tests/support/test_support.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>

extern char** environ;

namespace {
// A child that ends before it has read all the input meant for it must not
// kill the test with SIGPIPE; the failed write is enough.
const bool sigpipe_ignored = [] {
  signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array, not a literal.
  char pattern[] = "/tmp/vemo-test-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() { remove_tree(path_); }

void remove_tree(const std::string& path) {
  // Read-only files and directories must not stop the clean-up.
  std::error_code ec;
  // Each entry is opened to 0700 first so that remove_all can enter and delete everything; any
  // error just ends the walk, so the destructor never throws.
  for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

bool file_exists(const std::string& path) {
  struct stat st;
  // lstat rather than stat, so a dangling symbolic link still counts as existing.
  return lstat(path.c_str(), &st) == 0;
}

void make_dirs(const std::string& path) { std::filesystem::create_directories(path); }

std::string bin_path(const std::string& name) { return std::string(VEMO_BIN_DIR) + "/" + name; }

bool stubs_fit_self_extractor() {
  // True only when both stub binaries exist and each is at most ELF_PAYLOAD_OFFSET bytes long.
  constexpr off_t ELF_PAYLOAD_OFFSET = 149580;
  for (const char* stub : {"sfx-plain", "sfx-fixpack"}) {
    struct stat st;
    if (stat(bin_path(stub).c_str(), &st) != 0 || st.st_size > ELF_PAYLOAD_OFFSET) return false;
  }
  return true;
}

std::string pattern_bytes(size_t size, unsigned seed) {
  std::string out(size, '\0');
  // The seed is scattered by a multiply, then each step of a linear congruential generator yields
  // the state's top byte; the same size and seed always give the same bytes. For seed 0: x starts
  // at 1, becomes 1103527590, and the first byte is 1103527590 >> 24 = 65.
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    out[i] = static_cast<char>(x >> 24);
  }
  return out;
}
std::string source_path(const std::string& relative) {
  return std::string(VEMO_SOURCE_DIR) + "/" + relative;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) || pipe(err_pipe)) throw std::runtime_error("pipe failed");
  if (options.output_on_terminal) {
    // The terminal's two sides stand in for the pipe's; reading the master
    // fails once the child has closed the other side.
    out_pipe[0] = posix_openpt(O_RDWR | O_NOCTTY);
    if (out_pipe[0] < 0 || grantpt(out_pipe[0]) != 0 || unlockpt(out_pipe[0]) != 0)
      throw std::runtime_error("no pseudo-terminal");
    out_pipe[1] = open(ptsname(out_pipe[0]), O_RDWR | O_NOCTTY);
    if (out_pipe[1] < 0) throw std::runtime_error("no pseudo-terminal");
  } else if (pipe(out_pipe)) {
    throw std::runtime_error("pipe failed");
  }

  std::map<std::string, std::string> env;
  // The environment goes through a map so that unset_env names are removed before options.env
  // overrides; entries without '=' are dropped and the child gets them sorted by name.
  for (char** e = environ; *e; ++e) {
    const char* eq = strchr(*e, '=');
    if (eq) env[std::string(*e, static_cast<size_t>(eq - *e))] = eq + 1;
  }
  for (const auto& name : options.unset_env) env.erase(name);
  for (const auto& [k, v] : options.env) env[k] = v;
  std::vector<std::string> env_text;
  for (const auto& [k, v] : env) env_text.push_back(k + "=" + v);
  std::vector<char*> envp;
  for (auto& s : env_text) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_text;
  argv_text.push_back(options.argv0.empty() ? program : options.argv0);
  for (const auto& a : args) argv_text.push_back(a);
  std::vector<char*> argv;
  for (auto& s : argv_text) argv.push_back(s.data());
  argv.push_back(nullptr);

  // argv and envp are fully built before fork, so the child only redirects, closes, changes
  // directory and execs.
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
      close(fd);
    // Exit code 126 means the directory change failed and 127 that exec failed.
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
    // An ignored SIGPIPE would survive exec, so the child gets the default back.
    signal(SIGPIPE, SIG_DFL);
    execve(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);

  ProcessResult result;
  size_t in_done = 0;
  int in_fd = in_pipe[1];
  // With no input the write side is closed at once so the child reads end of file; otherwise it is
  // non-blocking, so one write moves only what the pipe takes and the loop keeps draining output.
  if (options.stdin_data.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    struct pollfd fds[3];
    int n = 0;
    if (out_open) fds[n++] = {out_pipe[0], POLLIN, 0};
    if (err_open) fds[n++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    // The time left is recomputed on each pass; when it runs out the child is killed and the
    // output gathered so far is kept.
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    if (left <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, n, left) < 0 && errno != EINTR) break;
    for (int i = 0; i < n; ++i) {
      if (!fds[i].revents) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = write(in_fd, options.stdin_data.data() + in_done,
                          options.stdin_data.size() - in_done);
        if (w > 0) in_done += static_cast<size_t>(w);
        // A failed write, such as EPIPE after the child closed its input, ends the feeding instead
        // of the test.
        if (w < 0 || in_done == options.stdin_data.size()) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t r = read(fds[i].fd, buf, sizeof buf);
      std::string& sink = fds[i].fd == out_pipe[0] ? result.out : result.err;
      if (r > 0) {
        sink.append(buf, static_cast<size_t>(r));
      } else {
        (fds[i].fd == out_pipe[0] ? out_open : err_open) = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}
