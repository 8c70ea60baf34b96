// Stands in for the Vemo file services: open with actions, access and share
// modes, read, write, position, close, delete, move, dates, times and
// attributes, directory search, directory creation, drive allocation.
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

// Share modes are locks on one byte that no file of ours reaches.
constexpr off_t SHARE_LOCK_OFFSET = static_cast<off_t>(1) << 62;
// The extended attribute that holds the whole attribute value as hexadecimal text such as "0x21";
// write_attributes writes it and read_attributes parses it.
constexpr const char* DOS_ATTRIBUTE_NAME = "user.DOSATTRIB";
// Reads take at most 31 bytes into a zero-filled buffer, so the text stays terminated; a written
// value "0x" plus at most eight hex digits fits with room to spare.
constexpr size_t DOS_ATTRIBUTE_ROOM = 32;
// These bits are dropped from whatever the attribute holds and rebuilt from the mode and the file
// type, so a chmod made outside this code still shows as read-only or not.
constexpr uint32_t STORED_ATTRIBUTES = HOST_ATTR_READONLY | HOST_ATTR_DIRECTORY;
// The packed date keeps years since this one in bits 9 to 15, the month in bits 5 to 8 and the day
// in bits 0 to 4.
constexpr int FIRST_YEAR = 1980;
constexpr int LAST_YEAR = 1980 + 127;  // the packed date keeps 7 bits of years
// The low two bits of an open mode choose the access; host_open refuses a value above
// HOST_ACCESS_READWRITE.
constexpr uint32_t ACCESS_MASK = 0x0003;
// The share mode sits in bits 4 to 6; host_open accepts only values from HOST_DENY_READWRITE to
// HOST_DENY_NONE.
constexpr uint32_t SHARE_MASK = 0x0070;
// After this many lost races host_open gives up and reports a sharing violation.
constexpr int OPEN_ATTEMPTS = 3;  // the file may come and go between the steps

// The errors that mean no room; host_write and host_set_file_size report them as a full disk, and
// host_write keeps a partial write.
bool is_full(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG; }

// Saturates rather than wraps: a 5 GiB file reports a size of 4294967295.
uint32_t clamp32(uint64_t value) { return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value); }

// Packs local time into the date word and a time word of hour (bits 11 to 15), minute (bits 5 to
// 10) and seconds halved (bits 0 to 4); 2024-03-15 14:30:45 gives date (44<<9)|(3<<5)|15 = 22639
// and time (14<<11)|(30<<5)|22 = 29654.
void pack_time(time_t stamp, uint16_t& date, uint16_t& time) {
  struct tm local;
  // A stamp that localtime_r cannot convert, or one before 1980, becomes 1 January 1980 at
  // midnight: month 1, day 1, year field 0.
  if (!localtime_r(&stamp, &local) || local.tm_year + 1900 < FIRST_YEAR) {
    date = (1 << 5) | 1;
    time = 0;
    return;
  }
  // Stamps past the last packable year take the latest packable moment, 31 December 2107 at
  // 23:59:58.
  if (local.tm_year + 1900 > LAST_YEAR) {
    date = static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
    time = static_cast<uint16_t>((23 << 11) | (59 << 5) | 29);
    return;
  }
  date = static_cast<uint16_t>(((local.tm_year + 1900 - FIRST_YEAR) << 9) | ((local.tm_mon + 1) << 5) |
                               local.tm_mday);
  // The min keeps a leap second's 60 at 58 seconds, so the field never exceeds 29.
  time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) |
                               (std::min(local.tm_sec, 59) / 2));
}

// False for a date or time that names no moment.
bool unpack_time(uint16_t date, uint16_t time, struct timespec& out) {
  // Reverses pack_time; the struct starts zeroed so the fields mktime reads but no packed value
  // sets hold zero.
  struct tm local = {};
  local.tm_year = (date >> 9) + FIRST_YEAR - 1900;
  local.tm_mon = ((date >> 5) & 0x0F) - 1;
  local.tm_mday = date & 0x1F;
  local.tm_hour = time >> 11;
  local.tm_min = (time >> 5) & 0x3F;
  // Seconds come in two-second units: a field of 29 gives 58, while 30 or 31 gives 60 or 62 and is
  // refused below.
  local.tm_sec = (time & 0x1F) * 2;
  // With -1, mktime itself decides whether daylight saving time applies at that local moment.
  local.tm_isdst = -1;
  // A copy is kept because mktime normalises local in place; the check after it compares against
  // this copy.
  struct tm wanted = local;
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_hour > 23 ||
      local.tm_min > 59 || local.tm_sec > 59) {
    return false;
  }
  // mktime reads the fields as local time, the same way pack_time produced them with localtime_r.
  time_t stamp = mktime(&local);
  // mktime moves 31 February on to March: such a date is refused.
  if (stamp == -1 || local.tm_mday != wanted.tm_mday || local.tm_mon != wanted.tm_mon) return false;
  out.tv_sec = stamp;
  out.tv_nsec = 0;
  return true;
}

// An open file or a path, for the routines that serve both.
struct InfoTarget {
  // A negative fd selects the path calls; the helpers below test fd >= 0 to pick the descriptor or
  // the path variant.
  int fd = -1;
  std::string path;
};

// The path variant uses stat and so follows a symbolic link to what it names.
int stat_target(const InfoTarget& target, struct stat& st) {
  return target.fd >= 0 ? sys<HOST_SYS_FSTAT>()(target.fd, &st) : sys<HOST_SYS_STAT>()(target.path.c_str(), &st);
}

// Starts from the stored hexadecimal value, then replaces the read-only and directory bits with
// what the mode says.
uint32_t read_attributes(const InfoTarget& target, const struct stat& st) {
  char text[DOS_ATTRIBUTE_ROOM] = {};
  ssize_t length = target.fd >= 0
                       ? sys<HOST_SYS_FGETXATTR>()(target.fd, DOS_ATTRIBUTE_NAME, text, sizeof text - 1)
                       : sys<HOST_SYS_GETXATTR>()(target.path.c_str(), DOS_ATTRIBUTE_NAME, text, sizeof text - 1);
  uint32_t value = 0;
  // Only text that starts with "0x" or "0X" counts; a missing attribute (length -1) or any other
  // text yields no stored bits at all, so "0x21" gives 0x21 and "21" gives 0.
  if (length > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    value = static_cast<uint32_t>(strtoul(text + 2, nullptr, 16));
  }
  value &= ~STORED_ATTRIBUTES;
  if (is_read_only(st)) value |= HOST_ATTR_READONLY;
  if (S_ISDIR(st.st_mode)) value |= HOST_ATTR_DIRECTORY;
  return value;
}

// Creation date and time copy the write stamp, and sizes are clamped to 32 bits.
void fill_info(const InfoTarget& target, const struct stat& st, HostFileInfo& info) {
  pack_time(st.st_mtime, info.write_date, info.write_time);
  pack_time(st.st_atime, info.access_date, info.access_time);
  // Linux keeps no creation stamp that every file system offers.
  info.create_date = info.write_date;
  info.create_time = info.write_time;
  info.size = clamp32(static_cast<uint64_t>(st.st_size));
  // st_blocks counts 512-byte units whatever the file system's block size is: 9 blocks report 4608
  // allocated bytes.
  info.allocated = clamp32(static_cast<uint64_t>(st.st_blocks) * 512);
  info.attributes = read_attributes(target, st);
}

int change_mode(const InfoTarget& target, mode_t mode) {
  return target.fd >= 0 ? sys<HOST_SYS_FCHMOD>()(target.fd, mode) : sys<HOST_SYS_CHMOD>()(target.path.c_str(), mode);
}

// Read-only goes to the mode, the whole value to the extended attribute;
// a file system without extended attributes keeps the mode alone.
int write_attributes(const InfoTarget& target, const struct stat& st, uint32_t attributes) {
  // Keeps the permission, set-user, set-group and sticky bits and drops the file type bits.
  mode_t mode = st.st_mode & 07777;
  mode_t wanted = mode;
  // Read-only clears all three write bits; clearing it on a file that has no write bit at all
  // gives back the owner's write bit only, and a file with some write bit keeps its mode.
  if (attributes & HOST_ATTR_READONLY) {
    wanted &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    wanted |= S_IWUSR;
  }
  // The attribute of a file without write permission cannot be changed.
  if ((mode & S_IWUSR) == 0 && change_mode(target, mode | S_IWUSR) != 0) return host_fail(errno);
  // The stored directory bit follows the file type, not the caller's value.
  uint32_t value = (attributes & ~HOST_ATTR_DIRECTORY) | (S_ISDIR(st.st_mode) ? HOST_ATTR_DIRECTORY : 0);
  char text[DOS_ATTRIBUTE_ROOM];
  // 0x21 is written as "0x21" with length 4, without the terminating zero.
  int length = snprintf(text, sizeof text, "0x%x", value);
  int set = target.fd >= 0
                ? sys<HOST_SYS_FSETXATTR>()(target.fd, DOS_ATTRIBUTE_NAME, text, static_cast<size_t>(length), 0)
                : sys<HOST_SYS_SETXATTR>()(target.path.c_str(), DOS_ATTRIBUTE_NAME, text,
                                           static_cast<size_t>(length), 0);
  // The error is taken before the chmod below can change errno; a file system that refuses
  // extended attributes counts as success here.
  int set_error = set == 0 || errno == ENOTSUP || errno == EOPNOTSUPP ? 0 : errno;
  // Also runs when the owner's write bit was lent above, to take it back: mode 0444 with read-only
  // set is lent 0644 and returns to 0444, while 0444 with read-only cleared ends at 0644.
  if ((wanted != mode || (mode & S_IWUSR) == 0) && change_mode(target, wanted) != 0) return host_fail(errno);
  // A mode failure is reported first; an attribute error is reported only once the mode is
  // settled.
  return set_error ? host_fail(set_error) : HOST_OK;
}

int set_info(const InfoTarget& target, const HostFileInfo& info) {
  struct timespec times[2];
  // UTIME_OMIT leaves a stamp as it is; only a stamp given with a nonzero date or time is
  // replaced.
  times[0].tv_nsec = times[1].tv_nsec = UTIME_OMIT;
  bool change_times = false;
  // Date and time both zero mean leave it; any other pair must unpack to a real moment, or nothing
  // at all is changed.
  if (info.access_date || info.access_time) {
    if (!unpack_time(info.access_date, info.access_time, times[0])) {
      return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
    }
    change_times = true;
  }
  if (info.write_date || info.write_time) {
    if (!unpack_time(info.write_date, info.write_time, times[1])) {
      return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
    }
    change_times = true;
  }
  struct stat st;
  // The stat comes after the date checks, so a bad date fails before anything is touched;
  // write_attributes needs the current mode.
  if (stat_target(target, st) != 0) return host_fail(errno);
  if (change_times) {
    // With flags 0, utimensat follows a symbolic link, as the stat above does.
    int rc = target.fd >= 0 ? sys<HOST_SYS_FUTIMENS>()(target.fd, times)
                            : sys<HOST_SYS_UTIMENSAT>()(AT_FDCWD, target.path.c_str(), times, 0);
    if (rc != 0) return host_fail(errno);
  }
  // The attributes are written on every call, so a value of zero clears read-only and the stored
  // bits.
  return write_attributes(target, st, info.attributes);
}

// Takes the share lock of a handle; false (errno set) when another handle's
// share mode forbids this one.
bool take_share_lock(int fd, bool writing, bool deny_write) {
  // A read-only handle that lets others write takes no lock, so it conflicts with no other handle.
  if (!writing && !deny_write) return true;
  struct flock lock = {};
  // A writer takes a write lock on the byte and a deny-write reader a read lock; read locks
  // coexist, but a write lock excludes both kinds, so writers exclude each other and deny-write
  // handles.
  lock.l_type = writing ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = SHARE_LOCK_OFFSET;
  lock.l_len = 1;
  // F_OFD_SETLK does not wait: a conflict fails at once with EAGAIN or EACCES, which host_open
  // reports as a sharing violation. Locks belong to the open file description, so two handles in
  // one process conflict too.
  if (sys<HOST_SYS_LOCK>()(fd, F_OFD_SETLK, &lock) == 0) return true;
  // A file system without such locks cannot share-check: the open goes on.
  return errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP;
}

// Compares the last four characters without regard to ASCII case, so "RUN.BAT" matches;
// new_file_mode then gives 0777.
bool has_program_extension(const std::string& path) {
  if (path.size() < 4) return false;
  std::string extension = path.substr(path.size() - 4);
  for (const char* known : {".exe", ".com", ".cmd", ".bat"}) {
    if (equal_ignoring_ascii_case(extension, known)) return true;
  }
  return false;
}

// A star matches any run of characters and a question mark any one character; other characters
// compare without regard to ASCII case. On a mismatch the most recent star takes one more name
// character and matching resumes, so "A*.TXT" matches "ab.c.txt".
bool wildcard_match(const char* pattern, const char* name) {
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*name) {
    char p = ascii_upper(*pattern);
    char n = ascii_upper(*name);
    if (p == '*') {
      star = ++pattern;
      resume = name;
    } else if (p == '?' || (p && p == n)) {
      ++pattern;
      ++name;
    } else if (star) {
      pattern = star;
      name = ++resume;
    } else {
      return false;
    }
  }
  while (*pattern == '*') ++pattern;
  return *pattern == '\0';
}

}  // namespace

void host_pack_date_time(int64_t seconds, uint16_t& date, uint16_t& time) {
  pack_time(static_cast<time_t>(seconds), date, time);
}

// Adds one rule: a pattern that ends in ".*" also matches a name without a dot when the part
// before ".*" matches it, so "READ*.*" matches "README".
bool search_name_matches(const std::string& pattern, const std::string& name) {
  if (wildcard_match(pattern.c_str(), name.c_str())) return true;
  return pattern.size() >= 2 && pattern.compare(pattern.size() - 2, 2, ".*") == 0 &&
         name.find('.') == std::string::npos &&
         wildcard_match(pattern.substr(0, pattern.size() - 2).c_str(), name.c_str());
}

int search_open(const std::string& name_pattern, HostSearch& search) {
  // The pattern is split at the last slash or backslash, or after a drive colon: "DOCS\A?.C" gives
  // the directory "DOCS\" and the pattern "A?.C", "C:*.TXT" gives "C:" and "*.TXT", and a pattern
  // without either searches ".".
  size_t cut = name_pattern.find_last_of("\\/");
  if (cut == std::string::npos && name_pattern.size() >= 2 && name_pattern[1] == ':') cut = 1;
  std::string dir_part = cut == std::string::npos ? "." : name_pattern.substr(0, cut + 1);
  search.pattern = cut == std::string::npos ? name_pattern : name_pattern.substr(cut + 1);
  // A bare drive such as "C:" becomes "C:." before host_path_of resolves it.
  if (dir_part.size() == 2 && dir_part[1] == ':') dir_part += '.';
  const int rc = host_path_of(dir_part, search.dir);
  if (rc != HOST_OK) return rc;
  // The stream stays open in search until search_next reaches the end and closes it.
  search.stream = sys<HOST_SYS_OPENDIR>()(search.dir.c_str());
  if (!search.stream) {
    // A missing or non-directory directory part reports path not found, not file not found.
    return errno == ENOENT || errno == ENOTDIR ? host_fail_with(HOST_PATH_NOT_FOUND, errno) : host_fail(errno);
  }
  return HOST_OK;
}

bool search_next(HostSearch& search, std::string& disk_name, std::string& name) {
  for (;;) {
    // errno is cleared so a read error could be told from the end; both end the search.
    errno = 0;
    const struct dirent* entry = sys<HOST_SYS_READDIR>()(search.stream);
    if (!entry) break;
    disk_name = entry->d_name;
    if (disk_name == "." || disk_name == "..") continue;
    name = utf8_to_cp850(disk_name);
    // An empty pattern matches nothing; names are matched as utf8_to_cp850 gives them, not as
    // spelled on disk.
    if (!search.pattern.empty() && search_name_matches(search.pattern, name)) return true;
  }
  // A read error ends the search as its end does.
  sys<HOST_SYS_CLOSEDIR>()(search.stream);
  // The stream is cleared after closing, so the search holds no open directory once it has ended.
  search.stream = nullptr;
  return false;
}

namespace {

// Reads the whole directory, stats each match, filters by attributes and sorts by name; first_only
// keeps only the first name in that order.
int find_entries(const std::string& name_pattern, uint32_t filter, bool first_only,
                 std::vector<HostFindResult>& out) {
  out.clear();
  HostSearch search;
  const int rc = search_open(name_pattern, search);
  if (rc != HOST_OK) return rc;
  std::string disk_name, name;
  while (search_next(search, disk_name, name)) {
    InfoTarget target;
    target.path = host_join(search.dir, disk_name);
    struct stat st;
    // stat follows links, so a broken link or an entry gone since the read is passed over without
    // an error.
    if (sys<HOST_SYS_STAT>()(target.path.c_str(), &st) != 0) continue;
    HostFindResult result;
    result.name = name;
    fill_info(target, st, result.info);
    constexpr uint32_t SPECIAL = HOST_ATTR_DIRECTORY | HOST_ATTR_HIDDEN | HOST_ATTR_SYSTEM;
    // Directory, hidden and system entries appear only when the filter holds every such bit they
    // carry: filter 0 leaves out subdirectories, and a hidden directory also needs the hidden bit.
    if (result.info.attributes & SPECIAL & ~filter) continue;
    out.push_back(result);
  }
  if (out.empty()) return host_fail_with(HOST_NO_MORE_FILES, ENOENT);
  // Sorting by byte order makes the result independent of the directory's read order.
  std::sort(out.begin(), out.end(),
            [](const HostFindResult& a, const HostFindResult& b) { return a.name < b.name; });
  if (first_only) out.resize(1);
  return HOST_OK;
}

}  // namespace

namespace {

// A temporary file's name: "VEK", the number of the process that made it,
// a number of its own, and the target's extension when that is at most
// TEMP_EXTENSION_ROOM characters (a new file's permissions follow it).
constexpr const char* TEMP_PREFIX = "VEK";
constexpr size_t TEMP_PREFIX_LENGTH = 3;
// Process 4321 and number 17 give the name "VEK000432100017".
constexpr size_t TEMP_PROCESS_DIGITS = 7;  // process numbers stay below 2^22
constexpr size_t TEMP_NUMBER_DIGITS = 5;
constexpr size_t TEMP_EXTENSION_ROOM = 8;

// The process whose temporary file a name on disk is, or 0 for any other
// name.
pid_t temporary_file_maker(const char* name) {
  if (strncmp(name, TEMP_PREFIX, TEMP_PREFIX_LENGTH) != 0) return 0;
  const char* p = name + TEMP_PREFIX_LENGTH;
  pid_t maker = 0;
  for (size_t i = 0; i < TEMP_PROCESS_DIGITS + TEMP_NUMBER_DIGITS; ++i, ++p) {
    if (*p < '0' || *p > '9') return 0;
    if (i < TEMP_PROCESS_DIGITS) maker = maker * 10 + (*p - '0');
  }
  if (*p == '\0') return maker;
  const size_t extension = strlen(p + 1);
  return *p == '.' && extension > 0 && extension <= TEMP_EXTENSION_ROOM && !strchr(p + 1, '.') ? maker : 0;
}

}  // namespace

// The name goes in the target's directory, and the extension is kept only when its dot lies in the
// last component and at most eight characters follow it: "C:\OUT\DATA.ARC" with number 123456 in
// process 4321 gives "C:\OUT\VEK000432123456.ARC".
std::string host_temporary_path(const std::string& target, unsigned number) {
  // The colon is a cut point too, so "C:DATA" keeps "C:" as its directory part.
  const size_t cut = target.find_last_of("\\/:");
  const size_t name_start = cut == std::string::npos ? 0 : cut + 1;
  const size_t dot = target.rfind('.');
  std::string extension;
  if (dot != std::string::npos && dot >= name_start && target.size() - dot - 1 <= TEMP_EXTENSION_ROOM)
    extension = target.substr(dot);
  char name[32];
  // getpid cannot fail.
  snprintf(name, sizeof name, "%s%07ld%05u", TEMP_PREFIX, static_cast<long>(getpid()), number % 100000);
  return target.substr(0, name_start) + name + extension;
}

void host_remove_stale_temporaries(const std::string& directory) {
  std::string host;
  // An empty directory or a bare drive gets "." so that host_path_of names a directory.
  const bool drive_only = !directory.empty() && directory.back() == ':';
  if (host_path_of(directory.empty() || drive_only ? directory + "." : directory, host) != HOST_OK) return;
  // A directory that cannot be read keeps what it holds.
  DIR* stream = sys<HOST_SYS_OPENDIR>()(host.c_str());
  if (!stream) return;
  const pid_t own = getpid();
  while (const struct dirent* entry = sys<HOST_SYS_READDIR>()(stream)) {
    const pid_t maker = temporary_file_maker(entry->d_name);
    // Names that are not temporaries give 0, and this process's own temporaries stay.
    if (maker <= 0 || maker == own) continue;
    // A process of that number that exists, or that this one may not
    // signal, may be the maker still writing it.
    if (sys<HOST_SYS_KILL>()(maker, 0) == 0 || errno != ESRCH) continue;
    // Only a plain file with no other name, made by this user, was made
    // the way ours are.
    const std::string path = host_join(host, entry->d_name);
    struct stat st;
    // lstat keeps a symbolic link from being followed to a file elsewhere.
    if (sys<HOST_SYS_LSTAT>()(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        st.st_uid != geteuid())
      continue;
    // The cache learns of each removal, so later lookups do not find the name.
    if (sys<HOST_SYS_UNLINK>()(path.c_str()) == 0) dir_cache_note_removed(path);
  }
  // Only read: nothing to lose.
  (void)sys<HOST_SYS_CLOSEDIR>()(stream);
}

// Read-only means no write bit for anyone: 0444 is read-only, 0644 is not.
bool is_read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

void fill_path_info(const std::string& host_path, const struct stat& st, HostFileInfo& info) {
  InfoTarget target;
  target.path = host_path;
  fill_info(target, st, info);
}

mode_t new_file_mode(const std::string& host_path) {
  // open applies the process umask to these modes.
  return has_program_extension(host_path) ? 0777 : 0666;
}

int host_open(const std::string& path, uint32_t open_action, uint32_t open_mode, uint32_t attributes,
              HostFile* file, uint32_t* action_taken) {
  *file = HOST_NO_FILE;
  // The low four bits say what to do with an existing file, the next four bits what to do when
  // none exists.
  uint32_t if_exists = open_action & 0x0F;
  uint32_t if_new = open_action & 0xF0;
  uint32_t access = open_mode & ACCESS_MASK;
  uint32_t share = open_mode & SHARE_MASK;
  // Refuses unknown bits, values out of range, and the pair that fails both when the file exists
  // and when it does not.
  if ((open_action & ~0xFFu) || if_exists > HOST_REPLACE_IF_EXISTS ||
      (if_new != HOST_FAIL_IF_NEW && if_new != HOST_CREATE_IF_NEW) ||
      (if_exists == HOST_FAIL_IF_EXISTS && if_new == HOST_FAIL_IF_NEW) ||
      (open_mode & ~(ACCESS_MASK | SHARE_MASK | HOST_NO_CACHE)) || access > HOST_ACCESS_READWRITE ||
      share < HOST_DENY_READWRITE || share > HOST_DENY_NONE) {
    return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
  }
  std::string host;
  int rc = host_path_of(path, host);
  if (rc != HOST_OK) return rc;
  bool writing = access != HOST_ACCESS_READ;
  bool deny_write = share == HOST_DENY_WRITE || share == HOST_DENY_READWRITE;
  // Non-blocking, so that a FIFO that takes the name after the test above
  // cannot hold the open; the test after the open refuses it.
  int flags = O_CLOEXEC | O_NONBLOCK | (access == HOST_ACCESS_READ    ? O_RDONLY
                           : access == HOST_ACCESS_WRITE ? O_WRONLY
                                                         : O_RDWR);
  // A name that resolution found absent needs no stat of its own (once: an
  // attempt after a lost race looks again).
  bool absent = dir_cache_take_absent(host);
  // A retry follows a file that vanished between stat and open, or appeared between stat and
  // create; absent is trusted on the first attempt only.
  for (int attempt = 0; attempt < OPEN_ATTEMPTS; ++attempt, absent = false) {
    struct stat st;
    int fd;
    uint32_t action;
    if (!absent && sys<HOST_SYS_STAT>()(host.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return host_fail_with(HOST_ACCESS_DENIED, EISDIR);
      // A FIFO, socket or device is never opened: an open or a read could
      // wait forever, or act on a device.
      if (!S_ISREG(st.st_mode)) return host_fail_with(HOST_ACCESS_DENIED, EACCES);
      if (if_exists == HOST_FAIL_IF_EXISTS) return host_fail_with(HOST_FILE_EXISTS, EEXIST);
      action = if_exists == HOST_REPLACE_IF_EXISTS ? HOST_FILE_TRUNCATED : HOST_FILE_EXISTED;
      // The read-only attribute holds for every user, root too.
      if ((writing || action == HOST_FILE_TRUNCATED) && is_read_only(st)) {
        return host_fail_with(HOST_ACCESS_DENIED, EACCES);
      }
      // O_TRUNC is left out: truncation waits until the share lock is held, so a refused open
      // never empties the file.
      fd = sys<HOST_SYS_OPEN>()(host.c_str(), flags, 0);
      // The file went away after the stat: the next attempt takes the creation path.
      if (fd < 0 && errno == ENOENT) continue;
      if (fd < 0) return host_fail(errno);
    } else if (absent || errno == ENOENT) {
      // missing_code chooses the error when the stat found nothing; a name the cache already knew
      // absent reports file not found.
      if (if_new == HOST_FAIL_IF_NEW) return absent ? host_fail_with(HOST_FILE_NOT_FOUND, ENOENT) : missing_code(host);
      // O_EXCL refuses a file that someone else made after the stat; that EEXIST sends the cache a
      // contradiction and retries.
      fd = sys<HOST_SYS_OPEN>()(host.c_str(), flags | O_CREAT | O_EXCL, new_file_mode(host));
      if (fd < 0 && errno == EEXIST) {
        dir_cache_note_contradiction(host);
        continue;
      }
      // ENOENT on creation means a directory on the way is missing.
      if (fd < 0 && errno == ENOENT) return host_fail_with(HOST_PATH_NOT_FOUND, ENOENT);
      if (fd < 0 && (errno == ENOSPC || errno == EDQUOT)) return host_fail_with(HOST_CANNOT_MAKE, errno);
      if (fd < 0) return host_fail(errno);
      action = HOST_FILE_CREATED;
    } else {
      return errno == ENOTDIR ? host_fail_with(HOST_PATH_NOT_FOUND, ENOTDIR) : host_fail(errno);
    }
    InfoTarget target;
    target.fd = fd;
    int result = HOST_OK;
    // The descriptor itself is checked, since the name may have changed between the stat and the
    // open.
    if (sys<HOST_SYS_FSTAT>()(fd, &st) != 0) {
      result = host_fail(errno);
    } else if (S_ISDIR(st.st_mode)) {
      result = host_fail_with(HOST_ACCESS_DENIED, EISDIR);
    } else if (!S_ISREG(st.st_mode)) {
      result = host_fail_with(HOST_ACCESS_DENIED, EACCES);
    } else if (!take_share_lock(fd, writing, deny_write)) {
      result = errno == EAGAIN || errno == EACCES ? host_fail_with(HOST_SHARING_VIOLATION, errno)
                                                  : host_fail(errno);
    } else if (action == HOST_FILE_TRUNCATED && sys<HOST_SYS_FTRUNCATE>()(fd, 0) != 0) {
      result = host_fail(errno);
    } else if (action != HOST_FILE_EXISTED && attributes != 0) {
      result = write_attributes(target, st, attributes);
    }
    if (result != HOST_OK) {
      // A failure after the open closes the descriptor, so no handle leaks.
      sys<HOST_SYS_CLOSE>()(fd);
      // A failed open leaves no file it made itself.
      if (action == HOST_FILE_CREATED) sys<HOST_SYS_UNLINK>()(host.c_str());
      return result;
    }
    // The cache learns of the new name only after every step succeeded.
    if (action == HOST_FILE_CREATED) dir_cache_note_created(host);
    *file = fd;
    if (action_taken) *action_taken = action;
    return HOST_OK;
  }
  // Every attempt lost its race.
  return host_fail_with(HOST_SHARING_VIOLATION, EBUSY);
}

// Loops until length bytes or end of file, retrying on EINTR: asking for 100 bytes of a 60-byte
// file gives done 60 and HOST_OK; on an error done still counts what was read.
int host_read(HostFile file, void* buffer, uint32_t length, uint32_t* done) {
  uint32_t got = 0;
  *done = 0;
  while (got < length) {
    ssize_t n = sys<HOST_SYS_READ>()(file, static_cast<char*>(buffer) + got, length - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *done = got;
      return host_fail(errno);
    }
    // End of file ends the read short without an error.
    if (n == 0) break;
    got += static_cast<uint32_t>(n);
  }
  *done = got;
  return HOST_OK;
}

int host_write(HostFile file, const void* buffer, uint32_t length, uint32_t* done) {
  uint32_t put = 0;
  *done = 0;
  while (put < length) {
    ssize_t n = sys<HOST_SYS_WRITE>()(file, static_cast<const char*>(buffer) + put, length - put);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is taken as no room left.
    int err = n < 0 ? errno : ENOSPC;
    if (n <= 0) {
      *done = put;
      if (!is_full(err)) return host_fail(err);
      // What did fit stays written; the short count tells the caller.
      host_state.last_errno = err;
      // Nothing written reports HOST_DISK_FULL; a partial write reports HOST_OK with the short
      // count.
      return put > 0 ? HOST_OK : HOST_DISK_FULL;
    }
    put += static_cast<uint32_t>(n);
  }
  *done = put;
  return HOST_OK;
}

int host_set_position(HostFile file, int64_t offset, int origin, uint64_t* new_position) {
  // Any other origin is refused before the file is touched; lseek itself refuses a position before
  // the start with EINVAL.
  int whence = origin == HOST_SEEK_BEGIN     ? SEEK_SET
               : origin == HOST_SEEK_CURRENT ? SEEK_CUR
               : origin == HOST_SEEK_END     ? SEEK_END
                                             : -1;
  if (whence < 0) return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
  off_t position = sys<HOST_SYS_LSEEK>()(file, static_cast<off_t>(offset), whence);
  if (position < 0) return host_fail(errno);
  if (new_position) *new_position = static_cast<uint64_t>(position);
  return HOST_OK;
}

int host_close(HostFile file) {
  // EINTR on close counts as success: on Linux the descriptor is released either way.
  if (sys<HOST_SYS_CLOSE>()(file) != 0 && errno != EINTR) return host_fail(errno);
  return HOST_OK;
}

int host_set_file_size(HostFile file, uint64_t size) {
  if (sys<HOST_SYS_FTRUNCATE>()(file, static_cast<off_t>(size)) != 0) {
    // ENOSPC, EDQUOT and EFBIG report HOST_DISK_FULL; other errors are mapped from errno.
    return is_full(errno) ? host_fail_with(HOST_DISK_FULL, errno) : host_fail(errno);
  }
  return HOST_OK;
}

int host_file_id(HostFile file, HostFileId& id) {
  struct stat st;
  if (sys<HOST_SYS_FSTAT>()(file, &st) != 0) return host_fail(errno);
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  return HOST_OK;
}

int host_copy_permissions(HostFile from, HostFile to) {
  struct stat st;
  if (sys<HOST_SYS_FSTAT>()(from, &st) != 0) return host_fail(errno);
  // The permission bits only: a new owner never inherits set-user or
  // set-group execution.
  if (sys<HOST_SYS_FCHMOD>()(to, st.st_mode & 0777) != 0) return host_fail(errno);
  return HOST_OK;
}

int host_flush_file(HostFile file) {
  if (sys<HOST_SYS_FSYNC>()(file) != 0) return host_fail(errno);
  return HOST_OK;
}

void host_start_write_back(HostFile file) {
  // A failure (or a file system without it) leaves the data to the flush,
  // which reports any error; the run's own errno stays as it was.
  const int saved = errno;
  (void)sys<HOST_SYS_SYNC_FILE_RANGE>()(file, 0, 0, SYNC_FILE_RANGE_WRITE);
  // Restores errno, so the write-back attempt never changes what a later error report shows.
  errno = saved;
}

int host_delete(const std::string& path) {
  std::string host;
  int rc = host_path_of(path, host);
  if (rc != HOST_OK) return rc;
  struct stat st;
  // lstat makes a symbolic link itself the one removed, never its target; the read-only test
  // applies only to non-links.
  if (sys<HOST_SYS_LSTAT>()(host.c_str(), &st) != 0) {
    return errno == ENOENT ? missing_code(host) : host_fail(errno);
  }
  // Directories cannot be removed through this call.
  if (S_ISDIR(st.st_mode)) return host_fail_with(HOST_ACCESS_DENIED, EISDIR);
  if (!S_ISLNK(st.st_mode) && is_read_only(st)) return host_fail_with(HOST_ACCESS_DENIED, EACCES);
  if (sys<HOST_SYS_UNLINK>()(host.c_str()) != 0) return host_fail(errno);
  dir_cache_note_removed(host);
  return HOST_OK;
}

// Returns an errno value, 0 on success, rather than a host code; from_kept reports the old name
// still in place after a link-based move.
int rename_host_paths(const char* from, const char* to, bool replace, bool& from_kept) {
  from_kept = false;
  // A plain rename replaces whatever holds the new name.
  if (replace) return sys<HOST_SYS_RENAME>()(from, to) == 0 ? 0 : errno;
  // The no-replace rename fails with EEXIST when the new name is taken.
  if (sys<HOST_SYS_RENAME_NEW>()(from, to) == 0) return 0;
  // A file system without the flag: a new link fails as well when the name
  // is taken, and the old name goes after it.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
  if (sys<HOST_SYS_LINK>()(from, to) == 0) {
    // The file is in place; a failed removal leaves the old name too.
    from_kept = sys<HOST_SYS_UNLINK>()(from) != 0;
    return 0;
  }
  // EPERM or EOPNOTSUPP here means a file system without hard links.
  if (errno != EPERM && errno != EOPNOTSUPP) return errno;
  // Without links either, only a test just before the rename is left.
  struct stat st;
  if (sys<HOST_SYS_LSTAT>()(to, &st) == 0) return EEXIST;
  return sys<HOST_SYS_RENAME>()(from, to) == 0 ? 0 : errno;
}

int host_move(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  int rc = host_path_of(from, host_from);
  if (rc == HOST_OK) rc = host_path_of(to, host_to);
  if (rc != HOST_OK) return rc;
  bool from_kept = false;
  const int err = rename_host_paths(host_from.c_str(), host_to.c_str(), true, from_kept);
  if (err == 0) {
    dir_cache_note_renamed(host_from, host_to);
    return HOST_OK;
  }
  // ENOENT means either name's path was missing: a missing source gets missing_code, otherwise the
  // target's directory is missing.
  if (err != ENOENT) return host_fail(err);
  struct stat st;
  if (sys<HOST_SYS_LSTAT>()(host_from.c_str(), &st) != 0) return missing_code(host_from);
  return host_fail_with(HOST_PATH_NOT_FOUND, ENOENT);
}

int host_move_new(const std::string& from, const std::string& to) {
  std::string host_from, host_to;
  int rc = host_path_of(from, host_from);
  if (rc == HOST_OK) rc = host_path_of(to, host_to);
  if (rc != HOST_OK) return rc;
  bool from_kept = false;
  const int err = rename_host_paths(host_from.c_str(), host_to.c_str(), false, from_kept);
  if (err == 0) {
    // A failed removal of the old name leaves a second name, which the
    // cache then keeps too.
    if (from_kept)
      dir_cache_note_created(host_to);
    else
      dir_cache_note_renamed(host_from, host_to);
    return HOST_OK;
  }
  // A taken new name reports HOST_FILE_EXISTS; other errno values are mapped.
  return err == EEXIST ? host_fail_with(HOST_FILE_EXISTS, EEXIST) : host_fail(err);
}

bool host_is_special_file(const std::string& path) {
  std::string host;
  struct stat st;
  // A name the cache knows absent skips the stat; anything that exists but is neither a regular
  // file nor a directory counts, FIFOs and devices included.
  return host_path_of(path, host) == HOST_OK && !dir_cache_take_absent(host) &&
         sys<HOST_SYS_STAT>()(host.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

bool host_is_directory(const std::string& path) {
  std::string host;
  struct stat st;
  return host_path_of(path, host) == HOST_OK && !dir_cache_take_absent(host) &&
         sys<HOST_SYS_STAT>()(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int host_query_file_info(HostFile file, HostFileInfo& info) {
  InfoTarget target;
  target.fd = file;
  struct stat st;
  if (stat_target(target, st) != 0) return host_fail(errno);
  fill_info(target, st, info);
  return HOST_OK;
}

int host_set_file_info(HostFile file, const HostFileInfo& info) {
  InfoTarget target;
  target.fd = file;
  return set_info(target, info);
}

// stat follows links, so a link reports its target's information.
int host_query_path_info(const std::string& path, HostFileInfo& info) {
  InfoTarget target;
  int rc = host_path_of(path, target.path);
  if (rc != HOST_OK) return rc;
  struct stat st;
  if (stat_target(target, st) != 0) {
    return errno == ENOENT ? missing_code(target.path) : host_fail(errno);
  }
  fill_info(target, st, info);
  return HOST_OK;
}

int host_set_path_info(const std::string& path, const HostFileInfo& info) {
  InfoTarget target;
  int rc = host_path_of(path, target.path);
  if (rc != HOST_OK) return rc;
  struct stat st;
  // A missing name is told apart here before set_info stats it again.
  if (sys<HOST_SYS_STAT>()(target.path.c_str(), &st) != 0) {
    return errno == ENOENT ? missing_code(target.path) : host_fail(errno);
  }
  return set_info(target, info);
}

int host_find_first(const std::string& name_pattern, uint32_t filter, HostFindResult& out) {
  std::vector<HostFindResult> found;
  int rc = find_entries(name_pattern, filter, true, found);
  // found holds one entry whenever rc is HOST_OK, since an empty search fails.
  if (rc == HOST_OK) out = found[0];
  return rc;
}

int host_find_all(const std::string& name_pattern, uint32_t filter, std::vector<HostFindResult>& out) {
  return find_entries(name_pattern, filter, false, out);
}

int host_make_dir(const std::string& path) {
  std::string host;
  int rc = host_path_of(path, host);
  if (rc != HOST_OK) return rc;
  if (sys<HOST_SYS_MKDIR>()(host.c_str(), 0777) == 0) {
    dir_cache_note_new_directory(host);
    return HOST_OK;
  }
  if (errno == ENOENT) return host_fail_with(HOST_PATH_NOT_FOUND, ENOENT);
  if (errno == ENOSPC || errno == EDQUOT) return host_fail_with(HOST_CANNOT_MAKE, errno);
  return host_fail(errno);
}

int host_drive_allocation(int drive, HostAllocation& out) {
  // Drive 0 means the current drive; drives number from 1 up to DRIVE_COUNT and need a root.
  if (drive == 0) drive = host_state.current_drive;
  if (drive < 1 || drive > DRIVE_COUNT || host_state.drives[drive - 1].root.empty()) {
    return host_fail_with(HOST_INVALID_DRIVE, ENODEV);
  }
  struct statvfs figures;
  if (sys<HOST_SYS_STATVFS>()(host_state.drives[drive - 1].root.c_str(), &figures) != 0) {
    return host_fail(errno);
  }
  // f_frsize is the unit f_blocks counts; a value of 0 falls back to f_bsize.
  uint64_t fragment = figures.f_frsize ? figures.f_frsize : figures.f_bsize;
  // A 4096-byte fragment gives 8 sectors of 512 bytes per unit, 1024 gives 2, and anything under
  // 512 gives 1.
  uint64_t sectors = std::max<uint64_t>(1, fragment / 512);
  uint64_t unit = sectors * 512;
  out.bytes_per_sector = 512;
  out.sectors_per_unit = clamp32(sectors);
  out.total_units = clamp32(static_cast<uint64_t>(figures.f_blocks) * fragment / unit);
  // f_bavail counts what an unprivileged user may still use, not every free block.
  out.free_units = clamp32(static_cast<uint64_t>(figures.f_bavail) * fragment / unit);
  return HOST_OK;
}
