// What the parts of the host layer share among themselves.
#pragma once

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <csignal>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/ascii.h"
#include "host/host.h"

constexpr int DRIVE_COUNT = 26;

struct HostDrive {
  std::string root;         // host directory of the drive's root; empty when unmapped
  std::string real_root;    // the same with links resolved, as the working directory reads
  std::string current_dir;  // Vemo text below the root: "" or "WORK\SUB"
};

// The names of one host directory, as host/dir_cache.cpp keeps them.
struct CachedDir {
  std::string path;  // host path without a final '/'
  uint32_t path_hash = 0;  // of path, so that finding a directory compares few paths
  uint64_t device = 0;
  uint64_t inode = 0;
  struct timespec changed = {};  // change time when the names were last known right
  int watch = -1;                // the directory's watch in the cache's change queue
  bool events_seen = false;      // its names followed events since `changed` was taken
  std::string names;             // each name with its NUL, dropped ones too
  std::vector<uint32_t> slots;   // open addressing on the name folded to upper case
  size_t live = 0;
  size_t dropped = 0;
  size_t bytes = 0;  // what names and slots hold, as counted in the cache's bytes
  uint64_t last_use = 0;
};

// The system's queue of changes to the cached directories (inotify), owned by
// the process that made it: a process forked from it makes its own.
struct ChangeQueue {
  int fd = -1;
  pid_t owner = 0;
  bool refused = false;  // the system gave none, or it failed: none is tried again
  ChangeQueue() = default;
  ChangeQueue(ChangeQueue&& other) noexcept;
  ChangeQueue& operator=(ChangeQueue&& other) noexcept;
  ~ChangeQueue();
  void close();
};

struct HostDirCache {
  std::vector<CachedDir> dirs;
  ChangeQueue changes;
  size_t bytes = 0;  // names and slots of all directories
  uint64_t uses = 0;
  size_t recent = 0;  // the directory used last, looked at first
  // The host path that the last resolution found missing from the whole
  // names of its directory, which existed; taken once (dir_cache_take_absent).
  std::string known_absent;
};

struct HostState {
  HostDrive drives[DRIVE_COUNT];
  HostDirCache dir_cache;
  int current_drive = 0;  // 1 = A; 0 while the working directory lies on no drive
  int boot_drive = 3;
  std::string command_name;     // argument 0 as the host gave it
  bool convert_output = false;  // standard output is a UTF-8 terminal
  bool convert_errors = false;  // the same for the error output
  bool convert_input = false;   // standard input is a UTF-8 terminal
  bool output_is_terminal = false;  // standard output is a terminal
  bool errors_is_terminal = false;  // the error output is a terminal
  int last_errno = 0;           // the runtime's last error number
  void (*exit_routine)() = nullptr;  // run by host_exit first
  // Drives (bit 0 = A:) that a path or a drive change named while they were
  // unmapped, and those whose hint has been given.
  uint32_t unmapped_drives_met = 0;
  uint32_t drives_hinted = 0;
};

extern HostState host_state;

// ---- start-up ----------------------------------------------------------------------
// After the mapping and the working directory are read: a hint on the error
// output for a relative drive root, an unmapped boot drive, and a working
// directory on no drive (host/hints.cpp).
void host_report_mapping_hints();
// Notes that a path or a drive change named an unmapped drive; when the
// process ends, a hint on the error output names the drive's variable.
void host_note_unmapped_drive(int drive);

// ---- code page 850 <-> UTF-8 ------------------------------------------------
std::string cp850_to_utf8(const std::string& text);
// Characters that code page 850 lacks become '?'; bytes that are no UTF-8
// pass unchanged.
std::string utf8_to_cp850(const std::string& text);
// Without allocating, for signal handlers: false when the result does not fit
// room (terminator included).
bool cp850_to_utf8_buffer(const char* text, char* buffer, size_t room);

// ---- errors -------------------------------------------------------------------
// Records err as the runtime's last error and returns its host error code.
int host_fail(int err);
// Records err and returns the given host error code.
int host_fail_with(int code, int err);

// ---- drive mapping --------------------------------------------------------------
// Reads VEMO_DRIVE_X and VEMO_BOOT_DRIVE into host_state.
void map_drives();
bool drive_is_mapped(int drive);
// Drive and components (host text) of an absolute host path, by the mapped
// root that holds most of its leading components.
bool locate_on_drive(const std::string& absolute, int& drive, std::vector<std::string>& rest);

// ---- paths ----------------------------------------------------------------------
// A Vemo path taken apart: the drive and the components below its root, with
// the drive's current directory, '.' and '..' applied.
struct VemoPath {
  int drive = 0;
  std::vector<std::string> components;  // code page 850
};

int parse_vemo_path(const std::string& path, VemoPath& out);
// The drive's current directory as a parsed path.
VemoPath current_dir_path(int drive);
std::string format_vemo_path(const VemoPath& path);
// Host path of a parsed path, each component resolved without regard to A-Z
// case; spelled (when given) receives the components as spelled on disk.
std::string resolve_vemo_path(const VemoPath& path, VemoPath* spelled);
// Host path of name inside a host directory, taking an entry that differs
// only in A-Z case when name itself does not exist.
std::string resolve_in_host_dir(const std::string& dir, const std::string& name);
std::string host_join(const std::string& dir, const std::string& name);
// Components of a host path with '.', '..' and empty ones applied, and back.
std::vector<std::string> split_host_path(const std::string& path);
std::string join_host_path(const std::vector<std::string>& parts);
bool read_working_dir(std::string& dir);
// ---- directory cache (host/dir_cache.cpp) --------------------------------------------
// The name in the host directory dir (whose stat is dir_stat) spelled as on
// disk: the name itself when it exists so, else the smallest (byte-wise) name
// equal to it without regard to A-Z case.  Absent only when the directory's
// whole names say so; unknown when they could not be read.
enum class DirName { found, absent, unknown };
DirName dir_cache_find(const std::string& dir, const struct stat& dir_stat, const std::string& name,
                       std::string& found);
// The same, taking the directory's stat itself; unknown when it is none.
DirName dir_cache_find(const std::string& dir, const std::string& name, std::string& found);
// True, once, when host_path is the one the last resolution found absent: the
// caller may take it as missing (with its directory present) without a stat.
bool dir_cache_take_absent(const std::string& host_path);
// Every create, rename and removal that the host layer makes passes here, so
// that the directories' names stay right without reading them again.
void dir_cache_note_created(const std::string& host_path);
void dir_cache_note_new_directory(const std::string& host_path);
void dir_cache_note_removed(const std::string& host_path);
void dir_cache_note_renamed(const std::string& from, const std::string& to);
// A name whose cached state proved wrong (another process changed its
// directory unnoticed): the directory is read again at its next look-up.
void dir_cache_note_contradiction(const std::string& host_path);
// Every directory read again (after the queue of changes overflowed or
// failed).
void dir_cache_forget_all();

// Error code for a host path that was not found: 2 when its directory exists,
// 3 when a directory along it is missing.
int missing_code(const std::string& host_path);

// ---- files ------------------------------------------------------------------------
// Mode for a new file: 0666, with the execute bits for program names.
mode_t new_file_mode(const std::string& host_path);
bool is_read_only(const struct stat& st);
// Renames host path from onto to: over an existing file only when replace is
// set, and then in one step; without it a target that exists, even one made
// a moment before, fails with EEXIST and nothing changes.  0 or the errno;
// from_kept tells a file that is in place but kept its old name as well.
// Async-signal-safe.
int rename_host_paths(const char* from, const char* to, bool replace, bool& from_kept);
// The information of the file at a host path whose stat is st.
void fill_path_info(const std::string& host_path, const struct stat& st, HostFileInfo& info);
// A directory search pattern's rule: '*' and '?' without regard to A-Z case,
// '*' running across dots; as on the host, a final ".*" also matches a name
// without an extension.  Not the selection's match_name, which matches a
// member name's base and extension apart ("*" finds "A.TXT" here, not
// there): each is the rule of its own service, and the two differ.
bool search_name_matches(const std::string& pattern, const std::string& name);

// A directory search under way: the host directory that a search pattern
// names, the pattern's last component, and the open directory.
struct HostSearch {
  std::string dir;
  std::string pattern;
  DIR* stream = nullptr;
};
// Opens the directory of a search pattern ("C:\DIR\*.TXT", "C:*", "*"): 0,
// or the host error code (3 when the directory is missing).
int search_open(const std::string& name_pattern, HostSearch& search);
// The next entry whose name (code page 850) matches the pattern, never '.'
// or '..'; false at the end, where the directory is closed.
bool search_next(HostSearch& search, std::string& disk_name, std::string& name);

// ---- signals ------------------------------------------------------------------------
// The file-size limit signal ignored (every program, from host_init on) or
// in its default disposition again (a program about to be started).
void ignore_file_size_signal(bool ignore);
// Async-signal-safe: holds the signals that handlers serve, keeping the
// mask before in before, and puts such a mask back.
void host_hold_handler_signals(sigset_t& before);
void host_restore_signal_mask(const sigset_t& before);
// Above 0 while a handler installed through the host runs.
extern volatile sig_atomic_t host_signal_depth;
