#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

HostState host_state;

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::vector<std::string> split_host_path(const std::string& path) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  return parts;
}

std::string join_host_path(const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) path += "/" + part;
  return path.empty() ? "/" : path;
}

bool read_working_dir(std::string& dir) {
  std::vector<char> buffer(4096);
  for (;;) {
    if (sys<HOST_SYS_GETCWD>()(buffer.data(), buffer.size())) {
      dir = buffer.data();
      return true;
    }
    if (errno != ERANGE) return false;
    buffer.resize(buffer.size() * 2);
  }
}

// Absolute, without '.', '..' or doubled slashes; links stay as they are.
std::string absolute_host_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return join_host_path(split_host_path(path));
  std::string cwd;
  if (!read_working_dir(cwd)) return std::string();
  return join_host_path(split_host_path(cwd + "/" + path));
}

// Number of leading components of path that the root holds, -1 when the
// path does not lie below it.
int root_depth(const std::vector<std::string>& path, const std::string& root) {
  if (root.empty()) return -1;
  std::vector<std::string> root_parts = split_host_path(root);
  if (root_parts.size() > path.size()) return -1;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path[i]) return -1;
  }
  return static_cast<int>(root_parts.size());
}

// Drive and components (host text) of an absolute host path, by the mapped
// root that holds most of its leading components.
bool locate_on_drive(const std::string& absolute, int& drive, std::vector<std::string>& rest) {
  std::vector<std::string> parts = split_host_path(absolute);
  int best = -1;
  drive = 0;
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    const HostDrive& entry = host_state.drives[d];
    int depth = std::max(root_depth(parts, entry.root), root_depth(parts, entry.real_root));
    if (depth > best) {
      best = depth;
      drive = d + 1;
    }
  }
  if (best < 0) return false;
  rest.assign(parts.begin() + best, parts.end());
  return true;
}

void map_drives() {
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    char name[] = "VEMO_DRIVE_?";
    name[sizeof name - 2] = static_cast<char>('A' + d);
    const char* value = getenv(name);
    if ((!value || !*value) && d == 'C' - 'A') value = "/";
    std::string root = value ? value : "";
    HostDrive& drive = host_state.drives[d];
    if (root.empty() || root[0] != '/') continue;
    drive.root = join_host_path(split_host_path(root));
    char resolved[PATH_MAX];
    drive.real_root = sys<HOST_SYS_REALPATH>()(drive.root.c_str(), resolved) ? resolved : drive.root;
  }
  const char* boot = getenv("VEMO_BOOT_DRIVE");
  if (boot && is_ascii_letter(boot[0])) host_state.boot_drive = ascii_upper(boot[0]) - 'A' + 1;
}

void take_working_dir() {
  std::string cwd;
  int drive = 0;
  std::vector<std::string> rest;
  if (!read_working_dir(cwd) || !locate_on_drive(cwd, drive, rest)) return;
  std::string dir;
  for (const std::string& part : rest) {
    if (!dir.empty()) dir += '\\';
    dir += utf8_to_cp850(part);
  }
  host_state.current_drive = drive;
  host_state.drives[drive - 1].current_dir = dir;
}

bool locale_is_utf8() {
  // Only asked here; the process's own locale stays as it was.
  const char* current = setlocale(LC_CTYPE, nullptr);
  std::string saved = current ? current : "C";
  if (!setlocale(LC_CTYPE, "")) return false;
  std::string codeset = nl_langinfo(CODESET);
  setlocale(LC_CTYPE, saved.c_str());
  return codeset == "UTF-8";
}

void convert_arguments(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    if (!argv[i]) continue;
    // The code page 850 form is never longer than the UTF-8 form.
    std::string text = utf8_to_cp850(argv[i]);
    memcpy(argv[i], text.c_str(), text.size() + 1);
  }
}

bool drive_is_mapped(int drive) {
  return drive >= 1 && drive <= DRIVE_COUNT && !host_state.drives[drive - 1].root.empty();
}

VemoPath current_dir_path(int drive) {
  VemoPath path;
  path.drive = drive;
  const std::string& dir = host_state.drives[drive - 1].current_dir;
  size_t start = 0;
  while (start < dir.size()) {
    size_t end = dir.find('\\', start);
    if (end == std::string::npos) end = dir.size();
    if (end > start) path.components.push_back(dir.substr(start, end - start));
    start = end + 1;
  }
  return path;
}

bool find_case_variant(const std::string& dir, const std::string& name, std::string& found) {
  DIR* stream = sys<HOST_SYS_OPENDIR>()(dir.c_str());
  if (!stream) return false;
  bool any = false;
  for (;;) {
    errno = 0;
    struct dirent* entry = sys<HOST_SYS_READDIR>()(stream);
    if (!entry) break;
    std::string candidate = entry->d_name;
    if (!equal_ignoring_ascii_case(candidate, name)) continue;
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  sys<HOST_SYS_CLOSEDIR>()(stream);
  return any;
}

}  // namespace

void host_init(int argc, char** argv) {
  host_state = HostState();
  if (argc > 0 && argv && argv[0]) host_state.command_name = argv[0];
  map_drives();
  take_working_dir();
  bool utf8 = locale_is_utf8();
  host_state.convert_output = utf8 && isatty(1);
  host_state.convert_errors = utf8 && isatty(2);
  host_state.convert_input = utf8 && isatty(0);
  convert_arguments(argc, argv);
}

std::string host_command_name() {
  const std::string& name = host_state.command_name;
  if (name.find('/') == std::string::npos) return utf8_to_cp850(name);
  if (name[0] == '/') {
    std::string vemo;
    if (host_vemo_path_of(name, vemo) == HOST_OK) return vemo;
  }
  std::string vemo = utf8_to_cp850(name);
  for (char& c : vemo) {
    if (c == '/') c = '\\';
  }
  return vemo;
}

bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

std::string host_join(const std::string& dir, const std::string& name) {
  if (dir.empty() || dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

int parse_vemo_path(const std::string& path, VemoPath& out) {
  if (path.empty()) return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
  if (path.find('\0') != std::string::npos) return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
  size_t at = 0;
  int drive = host_state.current_drive;
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0])) {
    drive = ascii_upper(path[0]) - 'A' + 1;
    at = 2;
  }
  if (!drive_is_mapped(drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  if (at < path.size() && is_separator(path[at])) {
    out = VemoPath();
    out.drive = drive;
  } else {
    out = current_dir_path(drive);
  }
  while (at < path.size()) {
    size_t end = at;
    while (end < path.size() && !is_separator(path[end])) ++end;
    std::string part = path.substr(at, end - at);
    if (part == "..") {
      if (!out.components.empty()) out.components.pop_back();
    } else if (!part.empty() && part != ".") {
      out.components.push_back(part);
    }
    at = end + 1;
  }
  return HOST_OK;
}

std::string format_vemo_path(const VemoPath& path) {
  std::string text;
  text += static_cast<char>('A' + path.drive - 1);
  text += ":\\";
  for (size_t i = 0; i < path.components.size(); ++i) {
    if (i) text += '\\';
    text += path.components[i];
  }
  return text;
}

std::string resolve_in_host_dir(const std::string& dir, const std::string& name) {
  std::string exact = host_join(dir, name);
  struct stat st;
  if (sys<HOST_SYS_LSTAT>()(exact.c_str(), &st) == 0) return exact;
  std::string found;
  return find_case_variant(dir, name, found) ? host_join(dir, found) : exact;
}

std::string resolve_vemo_path(const VemoPath& path, VemoPath* spelled) {
  // The host path of each leading run of components is a prefix of the
  // whole one (joined as host_join does): ends[i] is the length of the one
  // of i components.
  std::string host = host_state.drives[path.drive - 1].root;
  std::vector<std::string> names;
  std::vector<size_t> ends = {host.size()};
  for (const std::string& part : path.components) {
    names.push_back(cp850_to_utf8(part));
    if (!host.empty() && host.back() != '/') host += '/';
    host += names.back();
    ends.push_back(host.size());
  }
  struct stat st;
  if (spelled) *spelled = path;
  if (path.components.empty() || sys<HOST_SYS_LSTAT>()(host.c_str(), &st) == 0) return host;
  // Some component is spelled differently on disk, or missing.  The leading
  // components that exist as spelled are found by halving (a path that
  // exists passes through all its prefixes), so that a deep path costs a few
  // look-ups rather than one per component; the rest are walked.
  size_t exact = 0;                // a prefix of this many components exists
  size_t missing = names.size();   // one of this many does not
  while (missing - exact > 1) {
    const size_t middle = exact + (missing - exact) / 2;
    if (sys<HOST_SYS_LSTAT>()(host.substr(0, ends[middle]).c_str(), &st) == 0)
      exact = middle;
    else
      missing = middle;
  }
  host.resize(ends[exact]);
  bool present = true;
  for (size_t i = exact; i < path.components.size(); ++i) {
    const std::string& name = names[i];
    std::string next = host_join(host, name);
    if (present && sys<HOST_SYS_LSTAT>()(next.c_str(), &st) != 0) {
      std::string found;
      if (find_case_variant(host, name, found)) {
        next = host_join(host, found);
        if (spelled) spelled->components[i] = utf8_to_cp850(found);
      } else {
        present = false;
      }
    }
    host = next;
  }
  return host;
}

int missing_code(const std::string& host_path) {
  size_t slash = host_path.find_last_of('/');
  std::string dir = slash == 0 || slash == std::string::npos ? "/" : host_path.substr(0, slash);
  struct stat st;
  bool dir_present = sys<HOST_SYS_STAT>()(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  return host_fail_with(dir_present ? HOST_FILE_NOT_FOUND : HOST_PATH_NOT_FOUND, ENOENT);
}

int host_path_of(const std::string& vemo_path, std::string& host_path) {
  VemoPath parsed;
  int rc = parse_vemo_path(vemo_path, parsed);
  if (rc != HOST_OK) return rc;
  host_path = resolve_vemo_path(parsed, nullptr);
  return HOST_OK;
}

int host_vemo_path_of(const std::string& host_path, std::string& vemo_path) {
  if (host_path.empty()) return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
  std::string absolute = absolute_host_path(host_path);
  int drive = 0;
  std::vector<std::string> rest;
  if (absolute.empty() || !locate_on_drive(absolute, drive, rest)) {
    return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
  }
  VemoPath path;
  path.drive = drive;
  for (const std::string& part : rest) path.components.push_back(utf8_to_cp850(part));
  vemo_path = format_vemo_path(path);
  return HOST_OK;
}

int host_full_path(const std::string& vemo_path, std::string& full) {
  VemoPath parsed;
  int rc = parse_vemo_path(vemo_path, parsed);
  if (rc != HOST_OK) return rc;
  full = format_vemo_path(parsed);
  return HOST_OK;
}

int host_current_drive(int* drive) {
  if (!drive_is_mapped(host_state.current_drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  *drive = host_state.current_drive;
  return HOST_OK;
}

int host_set_current_drive(int drive) {
  if (!drive_is_mapped(drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  std::string host = resolve_vemo_path(current_dir_path(drive), nullptr);
  if (sys<HOST_SYS_CHDIR>()(host.c_str()) != 0) {
    return errno == ENOENT ? host_fail_with(HOST_PATH_NOT_FOUND, ENOENT) : host_fail(errno);
  }
  host_state.current_drive = drive;
  return HOST_OK;
}

int host_current_dir(int drive, std::string& dir) {
  if (drive == 0) drive = host_state.current_drive;
  if (!drive_is_mapped(drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  dir = host_state.drives[drive - 1].current_dir;
  return HOST_OK;
}

int host_current_full_dir(std::string& out) {
  int drive = host_state.current_drive;
  if (!drive_is_mapped(drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  out = format_vemo_path(current_dir_path(drive));
  return HOST_OK;
}

int host_set_current_dir(const std::string& path) {
  VemoPath parsed;
  int rc = parse_vemo_path(path, parsed);
  if (rc != HOST_OK) return rc;
  VemoPath spelled;
  std::string host = resolve_vemo_path(parsed, &spelled);
  struct stat st;
  if (sys<HOST_SYS_STAT>()(host.c_str(), &st) != 0) {
    return errno == ENOENT ? host_fail_with(HOST_PATH_NOT_FOUND, ENOENT) : host_fail(errno);
  }
  if (!S_ISDIR(st.st_mode)) return host_fail_with(HOST_PATH_NOT_FOUND, ENOTDIR);
  if (parsed.drive == host_state.current_drive && sys<HOST_SYS_CHDIR>()(host.c_str()) != 0) {
    return host_fail(errno);
  }
  std::string dir;
  for (const std::string& part : spelled.components) {
    if (!dir.empty()) dir += '\\';
    dir += part;
  }
  host_state.drives[parsed.drive - 1].current_dir = dir;
  return HOST_OK;
}

int host_boot_drive(int* drive) {
  *drive = host_state.boot_drive;
  return HOST_OK;
}
