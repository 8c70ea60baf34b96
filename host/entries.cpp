// Directory listings for the archiver: every entry, with what it is.  A file
// search (files.cpp) passes over links that lead nowhere and never says what
// a link is; an archiver must name each input it leaves out, and must not
// walk into a directory through a link.
#include <dirent.h>

#include <algorithm>
#include <cerrno>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

HostEntryKind kind_of(const struct stat& target, bool is_link) {
  if (S_ISDIR(target.st_mode)) return is_link ? HostEntryKind::link_to_directory : HostEntryKind::directory;
  if (S_ISREG(target.st_mode)) return is_link ? HostEntryKind::link_to_file : HostEntryKind::file;
  return HostEntryKind::special;
}

}  // namespace

int host_list_entries(const std::string& name_pattern, std::vector<HostEntry>& out) {
  out.clear();
  HostSearch search;
  const int rc = search_open(name_pattern, search);
  if (rc != HOST_OK) return rc;
  std::string disk_name, name;
  while (search_next(search, disk_name, name)) {
    HostEntry entry;
    entry.disk_name = disk_name;
    entry.name = name;
    entry.name_fits = cp850_to_utf8(entry.name) == entry.disk_name;
    const std::string path = host_join(search.dir, entry.disk_name);
    struct stat own;
    if (sys<HOST_SYS_LSTAT>()(path.c_str(), &own) != 0) continue;  // gone meanwhile
    struct stat target;
    if (sys<HOST_SYS_STAT>()(path.c_str(), &target) != 0) {
      entry.kind = errno == ELOOP ? HostEntryKind::link_loop : HostEntryKind::broken_link;
    } else {
      entry.kind = kind_of(target, S_ISLNK(own.st_mode));
      entry.id.device = static_cast<uint64_t>(target.st_dev);
      entry.id.inode = static_cast<uint64_t>(target.st_ino);
      fill_path_info(path, target, entry.info);
    }
    out.push_back(entry);
  }
  if (out.empty()) return host_fail_with(HOST_NO_MORE_FILES, ENOENT);
  std::sort(out.begin(), out.end(), [](const HostEntry& a, const HostEntry& b) { return a.name < b.name; });
  return HOST_OK;
}
