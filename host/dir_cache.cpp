// Stands in for the Vemo file system's own knowledge of its directories: the
// names in each host directory that a run looks into, read once, found
// without regard to A-Z case, and kept up to date by the run's own creates,
// renames and removals.  A name not in the cache does not exist, so a new
// file costs no directory read, and a directory of n new files costs O(n).
//
// Changes by others come from the system's change queue (inotify): each
// cached directory is watched from before its names are read, and every
// look-up first applies what the queue holds, so that the answer for a name
// is right whatever changed the directory, and whenever.  Names the run's
// own changes put in at once come again as events; applied in order, the
// last event for a name decides, as on disk.  A directory that cannot be
// watched (the system's limits reached) is not kept: each look-up in it reads
// it.  The directory's change time, device and inode are compared as well,
// for what no event reports: a directory replaced under its path, and a
// change made on another machine of a network file system (seen unless an
// event of this machine came with it).
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

// Bounds of the whole cache: the names and tables of every directory, and
// the number of directories; the least recently used go first.  A directory
// whose names alone exceed the bytes is searched on every look-up instead.
constexpr size_t DIR_CACHE_BYTES = 32u << 20;
constexpr size_t DIR_CACHE_DIRECTORIES = 4096;

// A slot holds the offset of a name in `names` plus FIRST_NAME_SLOT.
constexpr uint32_t EMPTY_SLOT = 0;
constexpr uint32_t DROPPED_SLOT = 1;
constexpr uint32_t FIRST_NAME_SLOT = 2;
constexpr size_t NO_SLOT = static_cast<size_t>(-1);
constexpr size_t MIN_SLOTS = 16;

// What a watch reports: the directory's names and the directory itself
// going away; an overflow of the queue, an unmount and a watch's end come
// unasked.
constexpr uint32_t WATCHED_EVENTS =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr uint32_t DIRECTORY_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
// Room for several events at once, and for one with the longest name.
constexpr size_t EVENT_BUFFER_BYTES = 4096;
static_assert(EVENT_BUFFER_BYTES >= sizeof(struct inotify_event) + NAME_MAX + 1);

uint32_t folded_hash(const char* name, size_t length) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < length; ++i) h = (h ^ static_cast<uint8_t>(ascii_upper(name[i]))) * 16777619u;
  return h;
}

bool folded_equal(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

// The directory's key: its host path without a final '/'.
std::string dir_key(const std::string& dir) {
  std::string key = dir;
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

const char* name_in(const CachedDir& d, uint32_t slot) { return d.names.c_str() + (slot - FIRST_NAME_SLOT); }

size_t bytes_of(const CachedDir& d) { return d.names.capacity() + d.slots.capacity() * sizeof(uint32_t); }

void account(CachedDir& d) {
  HostDirCache& cache = host_state.dir_cache;
  cache.bytes -= d.bytes;
  d.bytes = bytes_of(d);
  cache.bytes += d.bytes;
}

// The slot of the name spelled exactly so; without one (unless exact_only),
// that of the smallest (byte-wise) name equal to it in A-Z case.
size_t find_slot(const CachedDir& d, const char* name, size_t length, bool exact_only) {
  if (d.slots.empty()) return NO_SLOT;
  const size_t mask = d.slots.size() - 1;
  size_t best = NO_SLOT;
  for (size_t i = folded_hash(name, length) & mask; d.slots[i] != EMPTY_SLOT; i = (i + 1) & mask) {
    if (d.slots[i] == DROPPED_SLOT) continue;
    const char* candidate = name_in(d, d.slots[i]);
    if (strlen(candidate) != length || !folded_equal(candidate, name, length)) continue;
    if (memcmp(candidate, name, length) == 0) return i;
    if (!exact_only && (best == NO_SLOT || strcmp(candidate, name_in(d, d.slots[best])) < 0)) best = i;
  }
  return best;
}

void place(CachedDir& d, uint32_t offset) {
  const char* name = d.names.c_str() + offset;
  const size_t mask = d.slots.size() - 1;
  size_t i = folded_hash(name, strlen(name)) & mask;
  while (d.slots[i] >= FIRST_NAME_SLOT) i = (i + 1) & mask;
  if (d.slots[i] == DROPPED_SLOT) --d.dropped;
  d.slots[i] = offset + FIRST_NAME_SLOT;
  ++d.live;
}

// Sizes the table for `room` names at most half full and places every name
// of `names`, which holds no dropped ones.
void index_names(CachedDir& d, size_t room) {
  size_t size = MIN_SLOTS;
  while (size < 2 * room) size *= 2;
  d.slots.assign(size, EMPTY_SLOT);
  d.live = d.dropped = 0;
  for (size_t at = 0; at < d.names.size(); at += strlen(d.names.c_str() + at) + 1)
    place(d, static_cast<uint32_t>(at));
}

// Packs the live names, leaving out the dropped ones, and indexes them again.
void rebuild(CachedDir& d, size_t room) {
  std::string names;
  for (const uint32_t slot : d.slots) {
    if (slot >= FIRST_NAME_SLOT) names.append(name_in(d, slot)).push_back('\0');
  }
  d.names.swap(names);
  index_names(d, room);
}

void add_name(CachedDir& d, const char* name) {
  const size_t length = strlen(name);
  if (find_slot(d, name, length, true) != NO_SLOT) return;
  if ((d.live + d.dropped + 1) * 4 > d.slots.size() * 3) rebuild(d, d.live + 1);
  const uint32_t offset = static_cast<uint32_t>(d.names.size());
  d.names.append(name, length).push_back('\0');
  place(d, offset);
  account(d);
}

void drop_name(CachedDir& d, const char* name) {
  const size_t length = strlen(name);
  const size_t i = find_slot(d, name, length, true);
  if (i == NO_SLOT) return;
  const uint32_t offset = d.slots[i] - FIRST_NAME_SLOT;
  d.slots[i] = DROPPED_SLOT;
  --d.live;
  ++d.dropped;
  // A temporary file removed or renamed away is mostly the last name added.
  if (offset + length + 1 == d.names.size()) d.names.resize(offset);
}

bool same_directory(const CachedDir& d, const struct stat& st) {
  return d.device == static_cast<uint64_t>(st.st_dev) && d.inode == static_cast<uint64_t>(st.st_ino);
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

void remember_state(CachedDir& d, const struct stat& st) {
  d.device = static_cast<uint64_t>(st.st_dev);
  d.inode = static_cast<uint64_t>(st.st_ino);
  d.changed = st.st_ctim;
}

// Reads every name of the directory; false when it cannot be read whole, or
// its names exceed the cache's bytes.
bool read_names(CachedDir& d) {
  d.names.clear();
  DIR* stream = sys<HOST_SYS_OPENDIR>()(d.path.c_str());
  if (!stream) return false;
  size_t count = 0;
  bool whole = true;
  for (;;) {
    errno = 0;
    const struct dirent* entry = sys<HOST_SYS_READDIR>()(stream);
    if (!entry) {
      whole = errno == 0;
      break;
    }
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
    d.names.append(entry->d_name).push_back('\0');
    ++count;
    if (d.names.size() > DIR_CACHE_BYTES) {
      whole = false;
      break;
    }
  }
  // Nothing was changed through the stream: a failed close loses nothing.
  (void)sys<HOST_SYS_CLOSEDIR>()(stream);
  if (!whole) return false;
  index_names(d, count);
  return true;
}

// The names of a directory too large for the cache, or whose reading failed,
// searched as they are read.
bool scan_for(const std::string& dir, const std::string& name, std::string& found) {
  DIR* stream = sys<HOST_SYS_OPENDIR>()(dir.c_str());
  if (!stream) return false;
  bool any = false;
  for (;;) {
    const struct dirent* entry = sys<HOST_SYS_READDIR>()(stream);
    if (!entry) break;
    const std::string candidate = entry->d_name;
    if (!equal_ignoring_ascii_case(candidate, name)) continue;
    if (candidate == name) {
      found = candidate;
      any = true;
      break;
    }
    if (!any || candidate < found) found = candidate;
    any = true;
  }
  (void)sys<HOST_SYS_CLOSEDIR>()(stream);
  return any;
}

uint32_t path_hash(const std::string& key) {
  uint32_t h = 2166136261u;
  for (const char c : key) h = (h ^ static_cast<uint8_t>(c)) * 16777619u;
  return h;
}

size_t index_of(const std::string& key) {
  HostDirCache& cache = host_state.dir_cache;
  if (cache.recent < cache.dirs.size() && cache.dirs[cache.recent].path == key) return cache.recent;
  const uint32_t hash = path_hash(key);
  for (size_t i = 0; i < cache.dirs.size(); ++i) {
    if (cache.dirs[i].path_hash == hash && cache.dirs[i].path == key) return cache.recent = i;
  }
  return NO_SLOT;
}

void remove_at(size_t i) {
  HostDirCache& cache = host_state.dir_cache;
  // The watch is only the queue's: a failed removal loses nothing, and its
  // late events match no directory.
  if (cache.dirs[i].watch >= 0) (void)sys<HOST_SYS_INOTIFY_RM_WATCH>()(cache.changes.fd, cache.dirs[i].watch);
  cache.bytes -= cache.dirs[i].bytes;
  if (i + 1 != cache.dirs.size()) cache.dirs[i] = std::move(cache.dirs.back());
  cache.dirs.pop_back();
  cache.recent = 0;
}

// Drops the least recently used directories until the cache is within its
// bounds with room for one more directory.
void make_room() {
  HostDirCache& cache = host_state.dir_cache;
  while (!cache.dirs.empty() && (cache.dirs.size() >= DIR_CACHE_DIRECTORIES || cache.bytes > DIR_CACHE_BYTES)) {
    size_t oldest = 0;
    for (size_t i = 1; i < cache.dirs.size(); ++i) {
      if (cache.dirs[i].last_use < cache.dirs[oldest].last_use) oldest = i;
    }
    remove_at(oldest);
  }
}

size_t index_of_watch(int watch) {
  HostDirCache& cache = host_state.dir_cache;
  if (cache.recent < cache.dirs.size() && cache.dirs[cache.recent].watch == watch) return cache.recent;
  for (size_t i = 0; i < cache.dirs.size(); ++i) {
    if (cache.dirs[i].watch == watch) return i;
  }
  return NO_SLOT;
}

void apply_event(const struct inotify_event& event) {
  if (event.mask & IN_Q_OVERFLOW) {
    dir_cache_forget_all();
    return;
  }
  const size_t i = index_of_watch(event.wd);
  if (i == NO_SLOT) return;
  CachedDir& d = host_state.dir_cache.dirs[i];
  if (event.mask & DIRECTORY_GONE) {
    if (event.mask & IN_IGNORED) d.watch = -1;
    remove_at(i);
    return;
  }
  if (event.len == 0) return;
  if (event.mask & (IN_CREATE | IN_MOVED_TO))
    add_name(d, event.name);
  else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
    drop_name(d, event.name);
  d.events_seen = true;
}

// Applies every change the queue holds to the cached names; a queue that
// fails, or one a parent process made (its events are the parent's), takes
// every directory with it.  A failed queue is not made again: the look-ups
// read their directories instead.
void take_events() {
  ChangeQueue& queue = host_state.dir_cache.changes;
  if (queue.fd < 0) return;
  if (queue.owner != getpid()) {
    dir_cache_forget_all();
    return;
  }
  alignas(struct inotify_event) char buffer[EVENT_BUFFER_BYTES];
  while (queue.fd >= 0) {
    const ssize_t got = sys<HOST_SYS_INOTIFY_READ>()(queue.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return;
    if (got <= 0) {
      dir_cache_forget_all();
      queue.refused = true;
      return;
    }
    for (size_t at = 0; at < static_cast<size_t>(got) && queue.fd >= 0;) {
      const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
      at += sizeof(struct inotify_event) + event->len;
      apply_event(*event);
    }
  }
}

// A watch on the directory at key, taken before its names are read; -1 when
// the system refuses one (or the queue).  A directory already watched under another path
// (a link) gives the same watch: that entry goes, one entry per watch.
int watch_directory(const std::string& key) {
  ChangeQueue& queue = host_state.dir_cache.changes;
  if (queue.fd < 0) {
    if (queue.refused) return -1;
    queue.fd = sys<HOST_SYS_INOTIFY_INIT>()(IN_NONBLOCK | IN_CLOEXEC);
    queue.refused = queue.fd < 0;
    if (queue.fd < 0) return -1;
    queue.owner = getpid();
  }
  const int watch = sys<HOST_SYS_INOTIFY_ADD_WATCH>()(queue.fd, key.c_str(), WATCHED_EVENTS);
  if (watch < 0) return -1;
  const size_t other = index_of_watch(watch);
  if (other != NO_SLOT) {
    host_state.dir_cache.dirs[other].watch = -1;
    remove_at(other);
  }
  return watch;
}

// Splits a host path into its directory's key and its last name.
void split_last(const std::string& host_path, std::string& dir, std::string& name) {
  const std::string path = dir_key(host_path);
  const size_t slash = path.find_last_of('/');
  dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

DirName dir_cache_find(const std::string& dir, const struct stat& dir_stat, const std::string& name,
                       std::string& found) {
  HostDirCache& cache = host_state.dir_cache;
  take_events();
  const std::string key = dir_key(dir);
  size_t i = index_of(key);
  if (i != NO_SLOT) {
    CachedDir& d = cache.dirs[i];
    if (!same_directory(d, dir_stat) || (!same_time(d.changed, dir_stat.st_ctim) && !d.events_seen)) {
      remove_at(i);
      i = NO_SLOT;
    } else if (d.events_seen) {
      d.changed = dir_stat.st_ctim;
      d.events_seen = false;
    }
  }
  if (i == NO_SLOT) {
    make_room();
    const int watch = watch_directory(key);
    if (watch < 0) return scan_for(key, name, found) ? DirName::found : DirName::unknown;
    cache.dirs.emplace_back();
    i = cache.dirs.size() - 1;
    CachedDir& d = cache.dirs[i];
    d.path = key;
    d.path_hash = path_hash(key);
    d.watch = watch;
    remember_state(d, dir_stat);
    if (!read_names(d)) {
      remove_at(i);
      return scan_for(key, name, found) ? DirName::found : DirName::unknown;
    }
    account(d);
    cache.recent = i;
  }
  CachedDir& d = cache.dirs[i];
  d.last_use = ++cache.uses;
  const size_t slot = find_slot(d, name.data(), name.size(), false);
  if (slot == NO_SLOT) return DirName::absent;
  found = name_in(d, d.slots[slot]);
  return DirName::found;
}

DirName dir_cache_find(const std::string& dir, const std::string& name, std::string& found) {
  struct stat st;
  if (sys<HOST_SYS_STAT>()(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DirName::unknown;
  return dir_cache_find(dir, st, name, found);
}

bool dir_cache_take_absent(const std::string& host_path) {
  std::string& absent = host_state.dir_cache.known_absent;
  if (absent.empty() || absent != host_path) return false;
  absent.clear();
  return true;
}

void dir_cache_note_created(const std::string& host_path) {
  host_state.dir_cache.known_absent.clear();
  std::string dir, name;
  split_last(host_path, dir, name);
  const size_t i = index_of(dir);
  if (i != NO_SLOT) add_name(host_state.dir_cache.dirs[i], name.c_str());
}

void dir_cache_note_new_directory(const std::string& host_path) {
  // Its names are read at its first look-up, from under a watch: another
  // process may put one there before.
  dir_cache_note_created(host_path);
}

void dir_cache_note_removed(const std::string& host_path) {
  host_state.dir_cache.known_absent.clear();
  std::string dir, name;
  split_last(host_path, dir, name);
  const size_t i = index_of(dir);
  if (i != NO_SLOT) drop_name(host_state.dir_cache.dirs[i], name.c_str());
}

void dir_cache_note_renamed(const std::string& from, const std::string& to) {
  host_state.dir_cache.known_absent.clear();
  std::string from_dir, from_name, to_dir, to_name;
  split_last(from, from_dir, from_name);
  split_last(to, to_dir, to_name);
  size_t i = index_of(from_dir);
  if (i != NO_SLOT) drop_name(host_state.dir_cache.dirs[i], from_name.c_str());
  if (to_dir != from_dir) i = index_of(to_dir);
  if (i != NO_SLOT) add_name(host_state.dir_cache.dirs[i], to_name.c_str());
}

void dir_cache_note_contradiction(const std::string& host_path) {
  std::string dir, name;
  split_last(host_path, dir, name);
  const size_t i = index_of(dir);
  if (i != NO_SLOT) remove_at(i);
}

void dir_cache_forget_all() {
  HostDirCache& cache = host_state.dir_cache;
  cache.known_absent.clear();
  // Closing the queue ends every watch.
  cache.changes.close();
  cache.dirs.clear();
  cache.bytes = 0;
  cache.recent = 0;
}

ChangeQueue::ChangeQueue(ChangeQueue&& other) noexcept : fd(other.fd), owner(other.owner), refused(other.refused) {
  other.fd = -1;
}

ChangeQueue& ChangeQueue::operator=(ChangeQueue&& other) noexcept {
  if (this != &other) {
    close();
    fd = other.fd;
    owner = other.owner;
    refused = other.refused;
    other.fd = -1;
  }
  return *this;
}

ChangeQueue::~ChangeQueue() { close(); }

void ChangeQueue::close() {
  // Nothing was written through the queue: a failed close loses nothing.
  if (fd >= 0) (void)sys<HOST_SYS_CLOSE>()(fd);
  fd = -1;
}
