// Stands in for the Vemo process services: the environment, the search of a
// file along a path variable, and temporary files.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

constexpr int TEMP_NAME_ATTEMPTS = 100;

bool is_plain_file(const std::string& host_path) {
  struct stat st;
  return sys<HOST_SYS_STAT>()(host_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// Creates a new empty file of a fresh name in a directory (a Vemo path).
int create_temp_in(const std::string& vemo_dir, std::string& path) {
  VemoPath dir;
  int rc = parse_vemo_path(vemo_dir, dir);
  if (rc != HOST_OK) return rc;
  VemoPath spelled;
  std::string host_dir = resolve_vemo_path(dir, &spelled);
  static unsigned counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned seed = static_cast<unsigned>(getpid()) * 2654435761u ^ static_cast<unsigned>(now.tv_nsec);
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    char name[16];
    snprintf(name, sizeof name, "VT%06X.TMP", (seed + ++counter * 40503u) & 0xFFFFFF);
    std::string host = host_join(host_dir, name);
    int fd = sys<HOST_SYS_OPEN>()(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0 && (errno == ENOENT || errno == ENOTDIR)) return host_fail_with(HOST_PATH_NOT_FOUND, errno);
    if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) return host_fail_with(HOST_CANNOT_MAKE, errno);
    if (fd < 0) return host_fail(errno);
    sys<HOST_SYS_CLOSE>()(fd);
    dir_cache_note_created(host);
    spelled.components.push_back(name);
    path = format_vemo_path(spelled);
    return HOST_OK;
  }
  return host_fail_with(HOST_CANNOT_MAKE, EEXIST);
}

}  // namespace

int host_search_path(const std::string& name, const std::string& variable, std::string& found) {
  std::string host;
  if (host_path_of(name, host) == HOST_OK && is_plain_file(host)) return host_full_path(name, found);
  const char* list = getenv(variable.c_str());
  std::string dirs = list ? list : "";
  std::string host_name = cp850_to_utf8(name);
  size_t start = 0;
  while (list && start <= dirs.size()) {
    size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    // An empty entry is the working directory, as for the host's shell.
    std::string dir = end > start ? dirs.substr(start, end - start) : ".";
    start = end + 1;
    std::string vemo_dir;
    if (!is_plain_file(resolve_in_host_dir(dir, host_name)) || host_vemo_path_of(dir, vemo_dir) != HOST_OK) {
      continue;
    }
    if (vemo_dir.back() != '\\') vemo_dir += '\\';
    found = vemo_dir + name;
    return HOST_OK;
  }
  return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
}

int host_executed_file(std::string& vemo_path) {
  // The kernel's name for the file this process was started from, whatever
  // argument 0 says.
  char target[4096];
  const ssize_t length = sys<HOST_SYS_READLINK>()("/proc/self/exe", target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof target) {
    return host_fail_with(HOST_FILE_NOT_FOUND, length < 0 ? errno : ENAMETOOLONG);
  }
  std::string host(target, static_cast<size_t>(length));
  // A file replaced or removed since the start has no name any more.
  if (!is_plain_file(host)) return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
  return host_vemo_path_of(host, vemo_path);
}

bool host_same_file(const std::string& a, const std::string& b) {
  std::string host_a, host_b;
  struct stat st_a, st_b;
  return host_path_of(a, host_a) == HOST_OK && host_path_of(b, host_b) == HOST_OK &&
         sys<HOST_SYS_STAT>()(host_a.c_str(), &st_a) == 0 &&
         sys<HOST_SYS_STAT>()(host_b.c_str(), &st_b) == 0 && st_a.st_dev == st_b.st_dev &&
         st_a.st_ino == st_b.st_ino;
}

bool host_getenv(const std::string& name, std::string& value) {
  const char* text = getenv(name.c_str());
  if (!text) return false;
  value = utf8_to_cp850(text);
  return true;
}

int host_temp_file(std::string& path) {
  // TMP, else TEMP, else the current directory; a directory that cannot take
  // the file passes the turn to the next.
  int rc = HOST_PATH_NOT_FOUND;
  for (const char* variable : {"TMP", "TEMP"}) {
    std::string dir;
    if (!host_getenv(variable, dir) || dir.empty()) continue;
    rc = create_temp_in(dir, path);
    if (rc == HOST_OK) return rc;
  }
  std::string current;
  if (host_current_full_dir(current) != HOST_OK) return rc;
  return create_temp_in(current, path);
}
