// Stands in for the Vemo drive services: drive letters mapped to host
// directories, the current drive, one current directory per drive, the boot
// drive.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

// Number of leading components of path that the root holds, -1 when the
// path does not lie below it.
int root_depth(const std::vector<std::string>& path, const std::string& root) {
  // An empty root marks a drive that map_drives left unmapped, so it can hold no path.
  if (root.empty()) return -1;
  std::vector<std::string> root_parts = split_host_path(root);
  if (root_parts.size() > path.size()) return -1;
  for (size_t i = 0; i < root_parts.size(); ++i) {
    if (root_parts[i] != path[i]) return -1;
  }
  return static_cast<int>(root_parts.size());
}

}  // namespace

// The drive whose root holds the most leading components of the path wins, so a root deeper in the
// tree beats one above it. Each drive is tried against both its root as given and its resolved
// real root. The drive number is 1-based and stays 0 when no root matches.
bool locate_on_drive(const std::string& absolute, int& drive, std::vector<std::string>& rest) {
  std::vector<std::string> parts = split_host_path(absolute);
  int best = -1;
  drive = 0;
  for (int d = 0; d < DRIVE_COUNT; ++d) {
    const HostDrive& entry = host_state.drives[d];
    int depth = std::max(root_depth(parts, entry.root), root_depth(parts, entry.real_root));
    // The comparison is strict, so on equal depth the lower drive number keeps the path.
    if (depth > best) {
      best = depth;
      drive = d + 1;
    }
  }
  // Every root returned -1, so the path lies outside all mapped drives and rest is left as it was.
  if (best < 0) return false;
  rest.assign(parts.begin() + best, parts.end());
  return true;
}

void map_drives() {
  for (int d = 1; d <= DRIVE_COUNT; ++d) {
    char name[] = "VEMO_DRIVE_?";
    // The character before the terminating NUL is the '?', replaced by the drive's letter to name
    // that drive's environment variable.
    name[sizeof name - 2] = drive_letter_of(d);
    const char* value = getenv(name);
    // Drive C falls back to the host root when its variable is unset or empty; other drives stay
    // unmapped.
    if ((!value || !*value) && d == drive_number_of('C')) value = "/";
    std::string root = value ? value : "";
    HostDrive& drive = host_state.drives[d - 1];
    // Only absolute roots map a drive; any other value leaves its root empty and so unmapped.
    if (root.empty() || root[0] != '/') continue;
    drive.root = join_host_path(split_host_path(root));
    char resolved[PATH_MAX];
    // The resolved form lets paths reached through symbolic links still locate their drive; when
    // realpath fails the root as given stands in.
    drive.real_root = sys<HOST_SYS_REALPATH>()(drive.root.c_str(), resolved) ? resolved : drive.root;
  }
  const char* boot = getenv("VEMO_BOOT_DRIVE");
  if (boot && is_ascii_letter(boot[0])) host_state.boot_drive = drive_number_of(boot[0]);
}

bool drive_is_mapped(int drive) {
  return drive >= 1 && drive <= DRIVE_COUNT && !host_state.drives[drive - 1].root.empty();
}

// The current directory is stored as backslash-separated components without a drive. Empty pieces
// from leading or doubled backslashes are skipped. The caller must pass a drive from 1 to
// DRIVE_COUNT, since it is not checked here.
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

int host_current_drive(int* drive) {
  if (!drive_is_mapped(host_state.current_drive)) return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  *drive = host_state.current_drive;
  return HOST_OK;
}

int host_set_current_drive(int drive) {
  if (!drive_is_mapped(drive)) {
    host_note_unmapped_drive(drive);
    return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  }
  std::string host = resolve_vemo_path(current_dir_path(drive), nullptr);
  // The current drive changes only after the host process has moved into that drive's current
  // directory.
  if (sys<HOST_SYS_CHDIR>()(host.c_str()) != 0) {
    return errno == ENOENT ? host_fail_with(HOST_PATH_NOT_FOUND, ENOENT) : host_fail(errno);
  }
  host_state.current_drive = drive;
  return HOST_OK;
}

int host_current_dir(int drive, std::string& dir) {
  // Drive 0 stands for the current drive.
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
  // Only a directory on the current drive moves the host working directory; other drives merely
  // remember theirs.
  if (parsed.drive == host_state.current_drive && sys<HOST_SYS_CHDIR>()(host.c_str()) != 0) {
    return host_fail(errno);
  }
  std::string dir;
  // The stored directory uses the spelling resolved on disk, not the caller's.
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
