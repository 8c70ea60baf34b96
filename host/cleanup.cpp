// Stands in for what the Vemo runtime lets a signal handler do with files:
// the list of files that a signal must not leave behind, each prepared as a
// host path ahead of time so that removing them takes no allocation.
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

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

}  // namespace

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
  for (const HostCleanupEntry& slot : cleanup_list) {
    if (slot.in_use) host_raw_unlink(slot.host_path);
  }
}
