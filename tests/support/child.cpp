/*
 * Runs a body in a forked child whose standard input, output and error are files in a temporary
 * directory, then returns its exit status and what it wrote; captured instead moves this process's
 * standard output onto a file for the length of a body. Both flush the host console and the C
 * streams before switching, so output buffered earlier is neither written twice by parent and
 * child nor caught by mistake.
 */
#include "tests/support/child.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "host/host.h"

namespace {

// Points descriptor fd at path; the child gives up with 120 when it cannot.
void redirect(int fd, const std::string& path, int flags) {
  const int opened = open(path.c_str(), flags, 0600);
  if (opened < 0 || dup2(opened, fd) < 0) _exit(120);
  close(opened);
}

}  // namespace

ProcessResult run_in_child(const std::function<void()>& body, const ChildOptions& options) {
  TempDir io;
  write_file(io / "in", options.stdin_data);
  host_console_flush();
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    redirect(0, io / "in", O_RDONLY);
    redirect(1, io / "out", O_WRONLY | O_CREAT | O_TRUNC);
    if (options.merge_stderr) {
      if (dup2(1, 2) < 0) _exit(120);
    } else {
      redirect(2, io / "err", O_WRONLY | O_CREAT | O_TRUNC);
    }
    for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(120);
    if (!options.host_argv0.empty()) {
      std::string name = options.host_argv0;
      char* argv[] = {name.data(), nullptr};
      host_init(1, argv);
    }
    body();
    host_console_flush();
    // _exit skips the C library's flushing, so the host console is flushed explicitly before it.
    _exit(options.exit_code_if_returned);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ProcessResult result;
  // A killed child reports 128 plus the signal number, for example 137 for signal 9.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_file(io / "out");
  // With merge_stderr no err file is made and err stays empty.
  if (file_exists(io / "err")) result.err = read_file(io / "err");
  return result;
}

std::string captured(const std::function<void()>& body) {
  TempDir io;
  host_console_flush();
  fflush(nullptr);
  const int saved = dup(1);
  const int out = open((io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(out, 1);
  close(out);
  body();
  host_console_flush();
  fflush(nullptr);
  dup2(saved, 1);
  close(saved);
  return read_file(io / "out");
}
