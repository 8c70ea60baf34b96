// Stands in for what the Vemo runtime lets a signal handler do with files:
// the list of files that a signal must not leave behind, and the finished
// files waiting to be moved into place, each prepared as host paths ahead of
// time so that removing or moving them takes no allocation.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

struct HostCleanupEntry {
  volatile sig_atomic_t in_use = 0;
  char host_path[HOST_CLEANUP_PATH_ROOM] = {};
};

// The process's one clean-up list: a handler may read it at any moment.
HostCleanupEntry cleanup_list[HOST_CLEANUP_CAPACITY];

bool valid_entry(int entry) { return entry >= 0 && entry < HOST_CLEANUP_CAPACITY; }

enum PendingState : sig_atomic_t { PENDING_FREE, PENDING_WAITING, PENDING_MOVED };

struct HostPendingEntry {
  volatile sig_atomic_t state = PENDING_FREE;
  bool replace = false;
  uint32_t from = 0;  // offsets of the two host paths in pending_paths
  uint32_t to = 0;
  uint32_t dir_length = 0;  // of to's directory, without the last separator
  HostFileId id;            // of the file made for it: no other file is moved
};

// The process's one list of waiting files, in the order of adding, and the
// Vemo paths the moves outside a handler take (a handler reads only the
// prepared host paths).
struct HostPendingList {
  HostPendingEntry entries[HOST_PENDING_CAPACITY];
  char paths[HOST_PENDING_PATH_ROOM] = {};
  int count = 0;
  size_t used = 0;
  std::vector<std::string> vemo_from, vemo_to;
};
HostPendingList pending;

const char* pending_path(uint32_t offset) { return pending.paths + offset; }

// What settling found of a waiting file that is not the one made for it.
constexpr int NOT_MADE_HERE = -1;

// Writes a waiting file's data through to the disk; 0, the errno, or
// NOT_MADE_HERE when another file has taken its name.
int flush_pending_data(const HostPendingEntry& entry) {
  const int fd = sys<HOST_SYS_OPEN>()(pending_path(entry.from), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (fd < 0) return errno;
  struct stat st;
  int err = sys<HOST_SYS_FSTAT>()(fd, &st) == 0 ? 0 : errno;
  if (err == 0 && (static_cast<uint64_t>(st.st_dev) != entry.id.device ||
                   static_cast<uint64_t>(st.st_ino) != entry.id.inode))
    err = NOT_MADE_HERE;
  if (err == 0 && sys<HOST_SYS_FDATASYNC>()(fd) != 0) err = errno;
  // Nothing was written through this descriptor: its close cannot lose data.
  (void)sys<HOST_SYS_CLOSE>()(fd);
  return err;
}

bool same_directory(const HostPendingEntry& a, const HostPendingEntry& b) {
  return a.dir_length == b.dir_length && memcmp(pending_path(a.to), pending_path(b.to), a.dir_length) == 0;
}

// Writes each directory that received a file through, once.  A failure is
// left unreported (see host_pending_settle).
void flush_pending_directories() {
  char dir[HOST_CLEANUP_PATH_ROOM];
  for (int i = 0; i < HOST_PENDING_CAPACITY; ++i) {
    const HostPendingEntry& entry = pending.entries[i];
    if (entry.state != PENDING_MOVED || entry.dir_length >= sizeof dir) continue;
    bool flushed = false;
    for (int j = 0; j < i && !flushed; ++j)
      flushed = pending.entries[j].state == PENDING_MOVED && same_directory(pending.entries[j], entry);
    if (flushed) continue;
    memcpy(dir, pending_path(entry.to), entry.dir_length);
    dir[entry.dir_length] = '\0';
    const int fd = sys<HOST_SYS_OPEN>()(entry.dir_length ? dir : "/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) continue;
    (void)sys<HOST_SYS_FSYNC>()(fd);
    (void)sys<HOST_SYS_CLOSE>()(fd);
  }
}

// The one way waiting files are settled, outside a handler (outcomes given:
// the host's moves, which keep its view of the directories) or inside one
// (raw renames of the prepared paths).  An entry is marked the moment its
// step is done, so that a handler interrupting a settle does each step once.
void settle_pending(std::vector<int>* outcomes) {
  // Every entry is looked at, not only the counted ones: a handler may come
  // while one is being added.
  constexpr int count = HOST_PENDING_CAPACITY;
  if (outcomes) outcomes->assign(static_cast<size_t>(pending.count), HOST_OK);
  // A file that is not the one made for the entry stays where it is.
  auto give_up = [&](int i, int code, bool ours = true) {
    HostPendingEntry& entry = pending.entries[i];
    if (ours) host_raw_unlink(pending_path(entry.from));
    if (outcomes && ours) dir_cache_note_removed(pending_path(entry.from));
    entry.state = PENDING_FREE;
    if (outcomes && i < pending.count) (*outcomes)[static_cast<size_t>(i)] = code;
  };
  for (int i = 0; i < count; ++i) {
    if (pending.entries[i].state != PENDING_WAITING) continue;
    const int err = flush_pending_data(pending.entries[i]);
    if (err == NOT_MADE_HERE)
      give_up(i, host_fail_with(HOST_ACCESS_DENIED, EPERM), false);
    else if (err != 0)
      give_up(i, host_fail(err));
  }
  for (int i = 0; i < count; ++i) {
    HostPendingEntry& entry = pending.entries[i];
    if (entry.state != PENDING_WAITING) continue;
    // A file made read-only meanwhile is not replaced, as it would not have
    // been when the member began.
    struct stat st;
    if (entry.replace && sys<HOST_SYS_LSTAT>()(pending_path(entry.to), &st) == 0 && S_ISREG(st.st_mode) &&
        is_read_only(st)) {
      give_up(i, host_fail_with(HOST_ACCESS_DENIED, EACCES));
      continue;
    }
    int rc = HOST_OK;
    if (outcomes) {
      const std::string& from = pending.vemo_from[static_cast<size_t>(i)];
      const std::string& to = pending.vemo_to[static_cast<size_t>(i)];
      rc = entry.replace ? host_move(from, to) : host_move_new(from, to);
    } else {
      bool from_kept = false;
      const int err = rename_host_paths(pending_path(entry.from), pending_path(entry.to), entry.replace, from_kept);
      if (err != 0) rc = host_fail(err);
      if (from_kept) host_raw_unlink(pending_path(entry.from));
    }
    if (rc == HOST_OK)
      entry.state = PENDING_MOVED;
    else
      give_up(i, rc);
  }
  flush_pending_directories();
  for (int i = 0; i < count; ++i) pending.entries[i].state = PENDING_FREE;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  pending.count = 0;
  pending.used = 0;
}

}  // namespace

int host_pending_add(const std::string& from, const std::string& to, bool replace, const HostFileId& id) {
  if (pending.count == HOST_PENDING_CAPACITY) return HOST_NO_CLEANUP;
  std::string host_from, host_to;
  if (host_path_of(from, host_from) != HOST_OK || host_path_of(to, host_to) != HOST_OK ||
      host_to.size() >= HOST_CLEANUP_PATH_ROOM ||
      pending.used + host_from.size() + host_to.size() + 2 > sizeof pending.paths)
    return HOST_NO_CLEANUP;
  HostPendingEntry& entry = pending.entries[pending.count];
  entry.replace = replace;
  entry.id = id;
  entry.from = static_cast<uint32_t>(pending.used);
  memcpy(pending.paths + pending.used, host_from.c_str(), host_from.size() + 1);
  pending.used += host_from.size() + 1;
  entry.to = static_cast<uint32_t>(pending.used);
  memcpy(pending.paths + pending.used, host_to.c_str(), host_to.size() + 1);
  pending.used += host_to.size() + 1;
  const size_t separator = host_to.rfind('/');
  entry.dir_length = static_cast<uint32_t>(separator == std::string::npos ? 0 : separator);
  pending.vemo_from.resize(static_cast<size_t>(pending.count));
  pending.vemo_to.resize(static_cast<size_t>(pending.count));
  pending.vemo_from.push_back(from);
  pending.vemo_to.push_back(to);
  // The paths are complete before a handler can see the entry.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  entry.state = PENDING_WAITING;
  ++pending.count;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  return HOST_OK;
}

int host_pending_count() { return pending.count; }

void host_pending_settle(std::vector<int>& outcomes) { settle_pending(&outcomes); }

int host_cleanup_register(const std::string& vemo_path) {
  for (int entry = 0; entry < HOST_CLEANUP_CAPACITY; ++entry) {
    HostCleanupEntry& slot = cleanup_list[entry];
    if (slot.in_use) continue;
    std::string host;
    if (host_path_of(vemo_path, host) != HOST_OK || host.size() + 1 > sizeof slot.host_path)
      return HOST_NO_CLEANUP;
    memcpy(slot.host_path, host.c_str(), host.size() + 1);
    // The path is complete before a handler can see the entry.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    slot.in_use = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return entry;
  }
  return HOST_NO_CLEANUP;
}

void host_cleanup_unregister(int entry) {
  if (!valid_entry(entry)) return;
  cleanup_list[entry].in_use = 0;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

void host_cleanup_remove(int entry) {
  if (!valid_entry(entry) || !cleanup_list[entry].in_use) return;
  host_raw_unlink(cleanup_list[entry].host_path);
  dir_cache_note_removed(cleanup_list[entry].host_path);
  host_cleanup_unregister(entry);
}

bool host_cleanup_registered(int entry) { return valid_entry(entry) && cleanup_list[entry].in_use; }

void host_cleanup_remove_all() {
  // A second signal must not cut the settle short: it is held until the
  // handler ends (the mask then goes back to the one it interrupted), or,
  // outside a handler, until the list is done.
  sigset_t before;
  host_hold_handler_signals(before);
  settle_pending(nullptr);
  for (const HostCleanupEntry& slot : cleanup_list) {
    if (slot.in_use) host_raw_unlink(slot.host_path);
  }
  if (host_signal_depth == 0) host_restore_signal_mask(before);
}
