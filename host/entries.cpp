// Directory listings for the archiver: every entry, with what it is.  A file
// search (files.cpp) passes over links that lead nowhere and never says what
// a link is; an archiver must name each input it leaves out, and must not
// walk into a directory through a link.
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

HostEntryKind kind_of(const struct stat& target, bool is_link) {
  if (S_ISDIR(target.st_mode)) return is_link ? HostEntryKind::link_to_directory : HostEntryKind::directory;
  if (S_ISREG(target.st_mode)) return is_link ? HostEntryKind::link_to_file : HostEntryKind::file;
  return HostEntryKind::special;
}

// Fills in what the entry at host_path is, its names set; false when it is
// gone.
bool describe_entry(const std::string& host_path, HostEntry& entry) {
  entry.name_fits = cp850_to_utf8(entry.name) == entry.disk_name;
  struct stat own;
  if (sys<HOST_SYS_LSTAT>()(host_path.c_str(), &own) != 0) return false;
  struct stat target;
  if (sys<HOST_SYS_STAT>()(host_path.c_str(), &target) != 0) {
    entry.kind = errno == ELOOP ? HostEntryKind::link_loop : HostEntryKind::broken_link;
  } else {
    entry.kind = kind_of(target, S_ISLNK(own.st_mode));
    entry.id.device = static_cast<uint64_t>(target.st_dev);
    entry.id.inode = static_cast<uint64_t>(target.st_ino);
    fill_path_info(host_path, target, entry.info);
  }
  return true;
}

}  // namespace

int host_list_names(const std::string& name_pattern, HostEntryList& out) {
  out = HostEntryList();
  HostSearch search;
  const int rc = search_open(name_pattern, search);
  if (rc != HOST_OK) return rc;
  out.dir = search.dir;
  std::string disk_name, name;
  while (search_next(search, disk_name, name)) {
    out.order.push_back(static_cast<uint32_t>(out.names.size()));
    out.names.append(name).push_back('\0');
    out.names.append(disk_name).push_back('\0');
  }
  if (out.order.empty()) return host_fail_with(HOST_NO_MORE_FILES, ENOENT);
  const char* names = out.names.c_str();
  std::sort(out.order.begin(), out.order.end(), [names](uint32_t a, uint32_t b) {
    const int by_name = strcmp(names + a, names + b);
    if (by_name != 0) return by_name < 0;
    return strcmp(names + a + strlen(names + a) + 1, names + b + strlen(names + b) + 1) < 0;
  });
  return HOST_OK;
}

bool host_list_entry(const HostEntryList& list, size_t i, HostEntry& out) {
  out = HostEntry();
  const char* at = list.names.c_str() + list.order.at(i);
  out.name = at;
  out.disk_name = at + out.name.size() + 1;
  return describe_entry(host_join(list.dir, out.disk_name), out);
}

int host_find_entry(const std::string& vemo_path, HostEntry& out, std::string& spelled) {
  out = HostEntry();
  VemoPath parsed;
  const int rc = parse_vemo_path(vemo_path, parsed);
  if (rc != HOST_OK) return rc;
  if (parsed.components.empty()) return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);  // a root is no entry
  VemoPath on_disk;
  const std::string host_path = resolve_vemo_path(parsed, &on_disk);
  spelled = format_vemo_path(on_disk);
  // Found missing in its directory's whole names: no need to look again.
  if (dir_cache_take_absent(host_path)) return host_fail_with(HOST_FILE_NOT_FOUND, ENOENT);
  out.disk_name = host_path.substr(host_path.find_last_of('/') + 1);
  out.name = utf8_to_cp850(out.disk_name);
  if (!describe_entry(host_path, out)) return missing_code(host_path);
  return HOST_OK;
}

int host_disk_spelling(const std::string& vemo_path, std::string& spelled) {
  VemoPath parsed;
  const int rc = parse_vemo_path(vemo_path, parsed);
  if (rc != HOST_OK) return rc;
  VemoPath on_disk;
  (void)resolve_vemo_path(parsed, &on_disk);  // only the spelling is wanted
  spelled = format_vemo_path(on_disk);
  return HOST_OK;
}
