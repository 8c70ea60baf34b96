// Stands in for the Vemo signal services (abort, break, interrupt,
// termination request), the writes and removals a handler may make, and the
// end of the process.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

volatile sig_atomic_t host_signal_depth = 0;

namespace {

// Abort, break, interrupt and termination request, in host signal order.
constexpr int POSIX_SIGNALS[HOST_SIGNAL_COUNT] = {SIGABRT, SIGQUIT, SIGINT, SIGTERM};
// A closed terminal or a dropped remote session ends the process as a
// termination request does, so it is one.
constexpr int HANGUP_AS = HOST_SIG_TERM;
constexpr size_t RAW_NAME_ROOM = 1024;

HostSignalHandler volatile installed[HOST_SIGNAL_COUNT] = {};
// The POSIX signal that last arrived for each host signal (0: none yet), so
// that re-raising it and the exit code tell the one that came.
volatile sig_atomic_t delivered[HOST_SIGNAL_COUNT] = {};

int host_signal_of(int posix_signal) {
  if (posix_signal == SIGHUP) return HANGUP_AS;
  for (int i = 0; i < HOST_SIGNAL_COUNT; ++i)
    if (POSIX_SIGNALS[i] == posix_signal) return i;
  return -1;
}

void dispatch(int posix_signal) {
  int saved_errno = errno;
  const int i = host_signal_of(posix_signal);
  HostSignalHandler handler = i >= 0 ? installed[i] : nullptr;
  if (handler) {
    delivered[i] = posix_signal;
    host_signal_depth = host_signal_depth + 1;
    handler(i);
    host_signal_depth = host_signal_depth - 1;
  }
  errno = saved_errno;
}

void set_disposition(int host_signal, const struct sigaction& action) {
  sigaction(POSIX_SIGNALS[host_signal], &action, nullptr);
  if (host_signal == HANGUP_AS) sigaction(SIGHUP, &action, nullptr);
}

int posix_signal_for(int host_signal) {
  return delivered[host_signal] != 0 ? delivered[host_signal] : POSIX_SIGNALS[host_signal];
}

bool valid_signal(int host_signal) { return host_signal >= 0 && host_signal < HOST_SIGNAL_COUNT; }

void write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = sys<HOST_SYS_WRITE>()(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
}

// The signals that handlers serve.
sigset_t handler_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int posix_signal : POSIX_SIGNALS) sigaddset(&set, posix_signal);
  sigaddset(&set, SIGHUP);
  return set;
}

void unlink_spelling(const char* name) {
  char host_name[RAW_NAME_ROOM * 3];
  if (cp850_to_utf8_buffer(name, host_name, sizeof host_name)) sys<HOST_SYS_UNLINK>()(host_name);
}

}  // namespace

HostSignalHandler host_signal_install(int host_signal, HostSignalHandler handler) {
  if (!valid_signal(host_signal)) return nullptr;
  HostSignalHandler previous = installed[host_signal];
  if (!handler) {
    host_signal_default(host_signal);
    return previous;
  }
  installed[host_signal] = handler;
  struct sigaction action = {};
  action.sa_handler = dispatch;
  sigemptyset(&action.sa_mask);
  // A second signal may arrive while the handler runs; the handler decides.
  action.sa_flags = SA_RESTART | SA_NODEFER;
  set_disposition(host_signal, action);
  return previous;
}

void host_signal_default(int host_signal) {
  if (!valid_signal(host_signal)) return;
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  set_disposition(host_signal, action);
  installed[host_signal] = nullptr;
}

void host_raw_raise(int host_signal) {
  if (valid_signal(host_signal)) raise(posix_signal_for(host_signal));
}

void host_signals_hold(bool hold) {
  const sigset_t set = handler_signals();
  sigprocmask(hold ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

void host_hold_handler_signals(sigset_t& before) {
  const sigset_t set = handler_signals();
  sigprocmask(SIG_BLOCK, &set, &before);
}

void host_restore_signal_mask(const sigset_t& before) { sigprocmask(SIG_SETMASK, &before, nullptr); }

void host_go_on_without_output() {
  // A handler that does nothing rather than ignoring the signal: a program
  // started afterwards gets the default disposition back.
  struct sigaction action = {};
  action.sa_handler = [](int) {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

void ignore_file_size_signal(bool ignore) {
  // Past a file-size limit a write then fails with EFBIG, which the writer
  // reports as a write error and cleans up after, instead of the process
  // being killed with a half-written temporary file left behind.
  signal(SIGXFSZ, ignore ? SIG_IGN : SIG_DFL);
}

int host_signal_exit_code(int host_signal) {
  constexpr int SHELL_SIGNAL_BASE = 128;
  return SHELL_SIGNAL_BASE + (valid_signal(host_signal) ? posix_signal_for(host_signal) : SIGTERM);
}

void host_raw_unlink(const char* host_path) {
  int saved_errno = errno;
  sys<HOST_SYS_UNLINK>()(host_path);
  errno = saved_errno;
}

void host_raw_unlink_name(const char* name) {
  int saved_errno = errno;
  size_t length = strlen(name);
  if (length < RAW_NAME_ROOM) {
    char lower[RAW_NAME_ROOM];
    char upper[RAW_NAME_ROOM];
    for (size_t i = 0; i <= length; ++i) {
      lower[i] = ascii_lower(name[i]);
      upper[i] = ascii_upper(name[i]);
    }
    unlink_spelling(name);
    unlink_spelling(lower);
    unlink_spelling(upper);
  }
  errno = saved_errno;
}

void host_raw_write(const char* text) {
  int saved_errno = errno;
  if (!host_state.convert_output) {
    write_all(1, text, strlen(text));
  } else {
    // Converted a piece at a time into a fixed buffer: no room to allocate here.
    char shown[RAW_NAME_ROOM];
    size_t used = 0;
    for (const char* p = text; *p; ++p) {
      char single[2] = {*p, '\0'};
      if (used + 4 > sizeof shown) {
        write_all(1, shown, used);
        used = 0;
      }
      if (cp850_to_utf8_buffer(single, shown + used, sizeof shown - used)) used += strlen(shown + used);
    }
    write_all(1, shown, used);
  }
  errno = saved_errno;
}

void host_set_exit_routine(void (*routine)()) { host_state.exit_routine = routine; }

void host_exit(int code) {
  // Once only: the routine may end in host_exit itself.
  void (*routine)() = host_state.exit_routine;
  host_state.exit_routine = nullptr;
  if (routine && host_signal_depth == 0) routine();
  host_console_flush();
  // Inside a signal handler the process may stand anywhere: no clean-up of
  // the runtime, which could meet its own state half changed.
  if (host_signal_depth > 0) _exit(code);
  exit(code);
}
