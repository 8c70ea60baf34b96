// Stands in for the Vemo command processor: a command line split into words,
// its redirections applied, the program found and run, its exit status returned.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

constexpr const char* SCRIPT_SHELL = "/bin/sh";
constexpr const char* NULL_DEVICE = "/dev/null";
constexpr int NOT_RUN_STATUS = 127;
constexpr int WAIT_ATTEMPTS = 50;
constexpr useconds_t WAIT_PAUSE_US = 20000;

enum class RedirectKind { input, output, append, error_to_output };

struct Redirection {
  RedirectKind kind = RedirectKind::output;
  int target = 1;    // the descriptor that is redirected
  std::string file;  // Vemo path
};

struct ParsedCommand {
  std::vector<std::string> words;
  std::vector<Redirection> redirections;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// One word from at on: double quotes group and are removed, and inside them
// two quotes stand for one.  The word ends at a blank or at a redirection
// sign outside quotes.
size_t read_word(const std::string& line, size_t at, std::string& word, bool& quoted) {
  word.clear();
  quoted = false;
  bool inside = false;
  while (at < line.size()) {
    char c = line[at];
    if (c == '"') {
      if (inside && at + 1 < line.size() && line[at + 1] == '"') {
        word += '"';
        at += 2;
        continue;
      }
      inside = !inside;
      quoted = true;
      ++at;
      continue;
    }
    if (!inside && (is_blank(c) || c == '<' || c == '>')) break;
    word += c;
    ++at;
  }
  return at;
}

// False for a redirection sign without a file.
bool parse_command(const std::string& line, ParsedCommand& out) {
  size_t at = 0;
  for (;;) {
    while (at < line.size() && is_blank(line[at])) ++at;
    if (at >= line.size()) return true;
    Redirection redirection;
    bool redirect = true;
    char c = line[at];
    if ((c == '1' || c == '2') && at + 1 < line.size() && line[at + 1] == '>') {
      redirection.target = c - '0';
      at += 1;
    } else if (c == '<') {
      redirection.kind = RedirectKind::input;
      redirection.target = 0;
    } else if (c != '>') {
      redirect = false;
    }
    std::string word;
    bool quoted;
    if (!redirect) {
      at = read_word(line, at, word, quoted);
      out.words.push_back(word);
      continue;
    }
    ++at;  // the sign
    if (redirection.kind != RedirectKind::input && at < line.size() && line[at] == '>') {
      redirection.kind = RedirectKind::append;
      ++at;
    }
    if (redirection.target == 2 && redirection.kind == RedirectKind::output &&
        line.compare(at, 2, "&1") == 0) {
      redirection.kind = RedirectKind::error_to_output;
      out.redirections.push_back(redirection);
      at += 2;
      continue;
    }
    while (at < line.size() && is_blank(line[at])) ++at;
    at = read_word(line, at, word, quoted);
    if (word.empty() && !quoted) return false;
    redirection.file = word;
    out.redirections.push_back(redirection);
  }
}

bool has_extension(const std::string& name, const char* extension) {
  size_t length = strlen(extension);
  return name.size() >= length && equal_ignoring_ascii_case(name.substr(name.size() - length), extension);
}

bool is_script(const std::string& name) { return has_extension(name, ".cmd") || has_extension(name, ".bat"); }

bool usable_program(const std::string& host_path, bool script) {
  struct stat st;
  if (sys<HOST_SYS_STAT>()(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return script || sys<HOST_SYS_ACCESS>()(host_path.c_str(), X_OK) == 0;
}

// The program of the first word: a name without extension is tried with
// .com, .exe, .cmd and .bat, then bare; a bare name is looked for in the
// current directory, then along the host's PATH, or in only one of them.
// Along the PATH only its absolute directories count: an empty or relative
// entry would be the current directory again.
bool find_program(const std::string& word, HostProgramSearch search, std::string& host_path,
                  bool& script) {
  size_t cut = word.find_last_of("\\/:");
  std::string last = cut == std::string::npos ? word : word.substr(cut + 1);
  std::vector<std::string> names;
  if (last.find('.') == std::string::npos) {
    for (const char* extension : {".com", ".exe", ".cmd", ".bat"}) names.push_back(word + extension);
  }
  names.push_back(word);
  const bool bare = cut == std::string::npos;
  for (const std::string& name : names) {
    if (bare && search == HOST_SEARCH_PATH_ONLY) break;
    if (host_path_of(name, host_path) == HOST_OK && usable_program(host_path, is_script(name))) {
      script = is_script(name);
      return true;
    }
  }
  const char* path = getenv("PATH");
  if (!bare || !path || search == HOST_SEARCH_CURRENT_DIR_ONLY) return false;
  std::string dirs = path;
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    start = end + 1;
    if (search == HOST_SEARCH_PATH_ONLY && dir[0] != '/') continue;
    for (const std::string& name : names) {
      host_path = resolve_in_host_dir(dir, cp850_to_utf8(name));
      if (usable_program(host_path, is_script(name))) {
        script = is_script(name);
        return true;
      }
    }
  }
  return false;
}

void close_all(const std::vector<int>& fds) {
  for (int fd : fds) {
    if (fd >= 0) sys<HOST_SYS_CLOSE>()(fd);
  }
}

// Opens the redirection files here, so that a failure is told before any
// program starts.
int open_redirections(const ParsedCommand& command, std::vector<int>& fds) {
  for (const Redirection& redirection : command.redirections) {
    fds.push_back(-1);
    if (redirection.kind == RedirectKind::error_to_output) continue;
    std::string host = NULL_DEVICE;
    int rc = HOST_OK;
    if (!equal_ignoring_ascii_case(redirection.file, "nul")) rc = host_path_of(redirection.file, host);
    int flags = redirection.kind == RedirectKind::input    ? O_RDONLY
                : redirection.kind == RedirectKind::append ? O_WRONLY | O_CREAT | O_APPEND
                                                           : O_WRONLY | O_CREAT | O_TRUNC;
    if (rc == HOST_OK) {
      fds.back() = sys<HOST_SYS_OPEN>()(host.c_str(), flags | O_CLOEXEC, new_file_mode(host));
      if (fds.back() < 0) rc = errno == ENOENT ? missing_code(host) : host_fail(errno);
    }
    if (rc != HOST_OK) {
      host_error_write(redirection.file + ": " + host_error_text(host_last_errno()) + "\n");
      close_all(fds);
      return rc;
    }
  }
  return HOST_OK;
}

[[noreturn]] void run_child(const ParsedCommand& command, const std::vector<int>& fds, bool found,
                            const std::string& program, const std::vector<char*>& argv,
                            const std::string& not_found) {
  for (size_t i = 0; i < command.redirections.size(); ++i) {
    const Redirection& redirection = command.redirections[i];
    int source = redirection.kind == RedirectKind::error_to_output ? 1 : fds[i];
    sys<HOST_SYS_DUP2>()(source, redirection.target);
  }
  ignore_file_size_signal(false);
  if (found) sys<HOST_SYS_EXECV>()(program.c_str(), argv.data());
  // The message goes where the command line sent the error output.
  size_t done = 0;
  while (done < not_found.size()) {
    ssize_t n = sys<HOST_SYS_WRITE>()(2, not_found.data() + done, not_found.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  _exit(NOT_RUN_STATUS);
}

}  // namespace

int host_run_command(const std::string& command_line, int* status, HostProgramSearch search) {
  *status = NOT_RUN_STATUS;
  host_console_flush();
  ParsedCommand command;
  if (!parse_command(command_line, command)) {
    host_error_write("Missing file name after a redirection sign: " + command_line + "\n");
    return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
  }
  if (command.words.empty()) {
    *status = 0;
    return HOST_OK;
  }
  std::vector<int> fds;
  int rc = open_redirections(command, fds);
  if (rc != HOST_OK) return rc;
  std::string program;
  bool script = false;
  bool found = find_program(command.words[0], search, program, script);
  std::vector<std::string> args;
  if (script) {
    args.push_back(SCRIPT_SHELL);
    args.push_back(program);
    program = SCRIPT_SHELL;
  } else {
    args.push_back(cp850_to_utf8(command.words[0]));
  }
  for (size_t i = 1; i < command.words.size(); ++i) args.push_back(cp850_to_utf8(command.words[i]));
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::string not_found = command.words[0] + ": command not found\n";
  if (host_state.convert_errors) not_found = cp850_to_utf8(not_found);

  pid_t child = sys<HOST_SYS_FORK>()();
  if (child == 0) run_child(command, fds, found, program, argv, not_found);
  int fork_error = errno;
  close_all(fds);
  if (child < 0) {
    host_error_write(command.words[0] + ": command not found\n");
    return host_fail(fork_error);
  }
  // What the caller does next may depend on what the program left (the
  // backup is checked after its tools ran), so a wait that fails is tried
  // again for a while before the program is given up on.
  int wait_status = 0;
  pid_t waited;
  for (int attempt = 0;; ++attempt) {
    waited = sys<HOST_SYS_WAITPID>()(child, &wait_status, 0);
    if (waited >= 0 || errno == EINTR) {
      if (waited >= 0) break;
      continue;
    }
    if (errno == ECHILD || attempt >= WAIT_ATTEMPTS) return host_fail(errno);
    usleep(WAIT_PAUSE_US);
  }
  if (WIFEXITED(wait_status)) *status = WEXITSTATUS(wait_status);
  else if (WIFSIGNALED(wait_status)) *status = 128 + WTERMSIG(wait_status);
  return found ? HOST_OK : host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
}

std::string host_quote_argument(const std::string& text) {
  bool needs_quotes = text.empty() || text.find_first_of(" \t\"<>") != std::string::npos;
  if (!needs_quotes) return text;
  std::string quoted = "\"";
  for (char c : text) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + "\"";
}
