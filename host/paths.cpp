// Stands in for the Vemo file system's path rules: drive-relative and
// directory-relative paths composed into full ones, '.' and '..' applied, and
// each component found on the case-preserving host without regard to A-Z case.
#include <unistd.h>

#include <cerrno>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Absolute, without '.', '..' or doubled slashes; links stay as they are.
std::string absolute_host_path(const std::string& path) {
  if (!path.empty() && path[0] == '/') return join_host_path(split_host_path(path));
  std::string cwd;
  if (!read_working_dir(cwd)) return std::string();
  return join_host_path(split_host_path(cwd + "/" + path));
}

}  // namespace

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
    drive = drive_number_of(path[0]);
    at = 2;
  }
  if (!drive_is_mapped(drive)) {
    host_note_unmapped_drive(drive);
    return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  }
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
  text += drive_letter_of(path.drive);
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
  return dir_cache_find(dir, name, found) == DirName::found ? host_join(dir, found) : exact;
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
  if (spelled) *spelled = path;
  host_state.dir_cache.known_absent.clear();
  if (path.components.empty()) return host;
  const size_t last = names.size() - 1;
  // Mostly the directory exists as spelled: one look-up of it, and its
  // names (the cache's) tell how the last name is spelled, or that it is
  // not there.
  struct stat st;
  std::string found;
  const std::string parent = host.substr(0, ends[last]);
  if (sys<HOST_SYS_STAT>()(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    const DirName answer = dir_cache_find(parent, st, names[last], found);
    if (answer == DirName::absent) host_state.dir_cache.known_absent = host;
    if (answer != DirName::found || found == names[last]) return host;
    if (spelled) spelled->components[last] = utf8_to_cp850(found);
    return host_join(parent, found);
  }
  // Some directory is spelled differently on disk, or missing.  The leading
  // components that exist as spelled are found by halving (a path that
  // exists passes through all its prefixes), so that a deep path costs a few
  // look-ups rather than one per component; the rest are looked up in their
  // directories' names.
  size_t exact = 0;       // a prefix of this many components exists
  size_t missing = last;  // one of this many is no directory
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
    if (present && dir_cache_find(host, name, found) == DirName::found) {
      host = host_join(host, found);
      if (spelled && found != name) spelled->components[i] = utf8_to_cp850(found);
    } else {
      present = false;
      host = host_join(host, name);
    }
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
