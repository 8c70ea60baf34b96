// The Vemo host services, stood in for on Linux.
//
// Everything above host/ reaches the operating system only through these
// routines, named by the role the system gives them.  Paths handed in and out
// are Vemo paths: code page 850 bytes, a drive letter and a colon, '\' (or '/')
// between components.  Results are the host error codes below (0 = done).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- host error codes ------------------------------------------------------
constexpr int HOST_OK = 0;
constexpr int HOST_FILE_NOT_FOUND = 2;
constexpr int HOST_PATH_NOT_FOUND = 3;
constexpr int HOST_TOO_MANY_OPEN_FILES = 4;
constexpr int HOST_ACCESS_DENIED = 5;
constexpr int HOST_INVALID_DRIVE = 15;
constexpr int HOST_NO_MORE_FILES = 18;
constexpr int HOST_SHARING_VIOLATION = 32;
constexpr int HOST_HANDLE_EOF = 38;  // reached the end of a file
constexpr int HOST_FILE_EXISTS = 80;
constexpr int HOST_CANNOT_MAKE = 82;
constexpr int HOST_INVALID_PARAMETER = 87;
constexpr int HOST_DISK_FULL = 112;
constexpr int HOST_NAME_TOO_LONG = 206;

// Maps a POSIX errno to the host error code.  Never returns a raw errno.
[[nodiscard]] int host_error_from_errno(int err);

// ---- start-up ----------------------------------------------------------------
// Takes the command line and reads the drive mapping (VEMO_DRIVE_X,
// VEMO_BOOT_DRIVE) and the working directory.  Called once by every program's
// main before anything else; safe to call again (tests re-read the mapping).
// The arguments arrive in UTF-8 and are turned into Vemo text in place.
void host_init(int argc, char** argv);

// The process's own command name, argument 0 as typed, converted to the Vemo
// form (a '/' path becomes a '\' path; an absolute one gets its drive).
[[nodiscard]] std::string host_command_name();

// ---- drives and directories ------------------------------------------------
// Drive numbers count from 1 for A.
[[nodiscard]] int host_current_drive(int* drive);
[[nodiscard]] int host_set_current_drive(int drive);
// Current directory of a drive (0 = the current drive) without drive and
// without leading backslash: "" at the root, "WORK\SUB" below it.
[[nodiscard]] int host_current_dir(int drive, std::string& dir);
// Full form of the current directory of the current drive: "C:\WORK\SUB",
// "C:\" at the root.
[[nodiscard]] int host_current_full_dir(std::string& out);
// Makes a directory (a Vemo path, may hold a drive) current on its drive; the
// process's working directory follows when that drive is current.
[[nodiscard]] int host_set_current_dir(const std::string& path);
[[nodiscard]] int host_boot_drive(int* drive);

// Path translation.  host_path_of resolves each component case-insensitively
// (an existing entry differing only in A-Z case is taken; a component that
// exists in no spelling keeps the given one).  Fails with 15 for an unmapped
// drive.  host_vemo_path_of returns 2 for a host path under no mapped root.
[[nodiscard]] int host_path_of(const std::string& vemo_path, std::string& host_path);
[[nodiscard]] int host_vemo_path_of(const std::string& host_path, std::string& vemo_path);
// Full Vemo form of a path ("C:\A\B"), resolved against the current drive
// and directory, with '.' and '..' applied.  No file system access.
[[nodiscard]] int host_full_path(const std::string& vemo_path, std::string& full);

[[nodiscard]] int host_make_dir(const std::string& path);

// Attribute bits.
constexpr uint32_t HOST_ATTR_READONLY = 0x01;
constexpr uint32_t HOST_ATTR_HIDDEN = 0x02;
constexpr uint32_t HOST_ATTR_SYSTEM = 0x04;
constexpr uint32_t HOST_ATTR_DIRECTORY = 0x10;
constexpr uint32_t HOST_ATTR_ARCHIVE = 0x20;
// Search filter for plain files: no directory, hidden or system entries.
constexpr uint32_t HOST_FILTER_NORMAL = 0x00;

struct HostFileInfo {
  uint16_t create_date = 0, create_time = 0;
  uint16_t access_date = 0, access_time = 0;
  uint16_t write_date = 0, write_time = 0;
  uint32_t size = 0;       // end of data
  uint32_t allocated = 0;  // size on disk
  uint32_t attributes = 0;
};

struct HostFindResult {
  std::string name;  // as spelled on disk, code page 850
  HostFileInfo info;
};

// What a directory entry is, as an archiver must know it; links are
// classified by their target.
enum class HostEntryKind { file, directory, special, link_to_file, link_to_directory, broken_link, link_loop };

// Identity of a file on the host, whatever name reaches it.
struct HostFileId {
  uint64_t device = 0;
  uint64_t inode = 0;
  bool operator==(const HostFileId&) const = default;
};

struct HostEntry {
  std::string name;       // code page 850 ('?' for a character it lacks)
  std::string disk_name;  // the name on the host (UTF-8), byte for byte
  bool name_fits = true;  // disk_name has a code page 850 spelling
  HostEntryKind kind = HostEntryKind::file;
  HostFileId id;          // of the target; zero for a link that leads nowhere
  HostFileInfo info;
};

// Every entry matching name_pattern (as for host_find_all), whatever its
// attributes and kind, in byte order of the names (then of the names on the
// host): what an archiver walks.  Held compactly, for directories of
// hundreds of thousands: the names are kept, and what an entry is is found
// when it is asked for (host_list_entry).
struct HostEntryList {
  std::string dir;              // the host directory
  std::string names;            // per entry: the name (code page 850) NUL, the name on the host NUL
  std::vector<uint32_t> order;  // offsets of the entries in names, in order
};
// 18 when nothing matches, 3 when the directory is missing.
[[nodiscard]] int host_list_names(const std::string& name_pattern, HostEntryList& out);
// Entry i of the list; false when it has gone since it was listed.
[[nodiscard]] bool host_list_entry(const HostEntryList& list, size_t i, HostEntry& out);
// The entry a path names (no pattern), found as every path is, through the
// host's cached names of its directories, so that naming many files of one
// directory reads it once; spelled receives the full path with each component
// as spelled on disk.  2 when the entry is missing, 3 when a directory on the
// way is; a drive's root is no entry (2).
[[nodiscard]] int host_find_entry(const std::string& vemo_path, HostEntry& out, std::string& spelled);
// The full form of a path with each component that exists spelled as on
// disk, the others as given.
[[nodiscard]] int host_disk_spelling(const std::string& vemo_path, std::string& spelled);
// True when UTF-8 text has a code page 850 spelling.
[[nodiscard]] bool host_text_fits_code_page(const std::string& utf8);
// True when the bytes are UTF-8 throughout; beyond_ascii tells whether a
// character beyond ASCII is among them (text written in UTF-8, then, not in
// code page 850).
[[nodiscard]] bool host_text_is_utf8(const std::string& bytes, bool& beyond_ascii);
// Vemo text (code page 850) in UTF-8, for messages about host names.
[[nodiscard]] std::string host_text_to_utf8(const std::string& vemo_text);

// Directory search: the first entry matching name_pattern (a Vemo path whose
// last component may hold '*' and '?', matched without regard to A-Z case)
// whose attributes pass the filter: entries with the directory, hidden or
// system bit are found only when the filter has that bit.  18 when nothing
// matches, 3 when the directory is missing.  The search is closed on return.
[[nodiscard]] int host_find_first(const std::string& name_pattern, uint32_t filter, HostFindResult& out);
// All matching entries, in byte order of their names (for the archiver).
[[nodiscard]] int host_find_all(const std::string& name_pattern, uint32_t filter, std::vector<HostFindResult>& out);

struct HostAllocation {
  uint32_t bytes_per_sector = 0;
  uint32_t sectors_per_unit = 0;
  uint32_t total_units = 0;
  uint32_t free_units = 0;
};
[[nodiscard]] int host_drive_allocation(int drive, HostAllocation& out);

// ---- files -------------------------------------------------------------------
using HostFile = int;
constexpr HostFile HOST_NO_FILE = -1;

// Open actions (combine one "if exists" with one "if new").
constexpr uint32_t HOST_FAIL_IF_EXISTS = 0x0000;
constexpr uint32_t HOST_OPEN_IF_EXISTS = 0x0001;
constexpr uint32_t HOST_REPLACE_IF_EXISTS = 0x0002;
constexpr uint32_t HOST_FAIL_IF_NEW = 0x0000;
constexpr uint32_t HOST_CREATE_IF_NEW = 0x0010;
// Open modes: one access value | one share value | flags.
constexpr uint32_t HOST_ACCESS_READ = 0x0000;
constexpr uint32_t HOST_ACCESS_WRITE = 0x0001;
constexpr uint32_t HOST_ACCESS_READWRITE = 0x0002;
constexpr uint32_t HOST_DENY_READWRITE = 0x0010;
constexpr uint32_t HOST_DENY_WRITE = 0x0020;
constexpr uint32_t HOST_DENY_READ = 0x0030;
constexpr uint32_t HOST_DENY_NONE = 0x0040;
constexpr uint32_t HOST_NO_CACHE = 0x1000;
// Action taken, reported by host_open.
constexpr uint32_t HOST_FILE_EXISTED = 1;
constexpr uint32_t HOST_FILE_CREATED = 2;
constexpr uint32_t HOST_FILE_TRUNCATED = 3;

[[nodiscard]] int host_open(const std::string& path, uint32_t open_action, uint32_t open_mode,
              uint32_t attributes, HostFile* file, uint32_t* action_taken);
// *done receives the bytes moved; a short count with result 0 is the end of
// the file (read) or a full disk (write: the rest did not fit).
[[nodiscard]] int host_read(HostFile file, void* buffer, uint32_t length, uint32_t* done);
[[nodiscard]] int host_write(HostFile file, const void* buffer, uint32_t length, uint32_t* done);
constexpr int HOST_SEEK_BEGIN = 0;
constexpr int HOST_SEEK_CURRENT = 1;
constexpr int HOST_SEEK_END = 2;
[[nodiscard]] int host_set_position(HostFile file, int64_t offset, int origin, uint64_t* new_position);
[[nodiscard]] int host_close(HostFile file);
// Cuts or extends a file to size bytes (the position stays).
[[nodiscard]] int host_set_file_size(HostFile file, uint64_t size);
[[nodiscard]] int host_file_id(HostFile file, HostFileId& id);
// A handle that takes writes without storing them, for testing an archive:
// host_sink_take_count gives the bytes written to it since the last call.
// The handle stays open to the end of the process; do not close it.
[[nodiscard]] int host_open_sink(HostFile* file);
[[nodiscard]] uint64_t host_sink_take_count();
// Temporary files, made beside their targets: the path of the one with
// the given number (below 100,000) for target, named by this process so
// that a later run can tell whether its maker still exists.
[[nodiscard]] std::string host_temporary_path(const std::string& target, unsigned number);
// Removes from the directory (a Vemo path ending in its separator, or "")
// the temporary files whose maker no longer exists: plain files of this
// user with one name.  A directory that cannot be read is left as it is.
void host_remove_stale_temporaries(const std::string& directory);
// Gives to the permission bits of from (read, write and execute for the
// owner, the group and others).
[[nodiscard]] int host_copy_permissions(HostFile from, HostFile to);
// Writes the file's data through to the disk.
[[nodiscard]] int host_flush_file(HostFile file);
// Starts writing the file's data out to the disk without waiting, so that
// the disk works while the caller goes on and a later host_flush_file has
// less to wait for.  Advisory only: nothing to report.
void host_start_write_back(HostFile file);
[[nodiscard]] int host_delete(const std::string& path);
// Renames a file, replacing an existing target in one step.
[[nodiscard]] int host_move(const std::string& from, const std::string& to);
// Renames a file to a name that must be free: 80 (file exists), and nothing
// changed, when the target exists, even one made a moment before.
[[nodiscard]] int host_move_new(const std::string& from, const std::string& to);
// True when the path names something that is neither a regular file nor a
// directory (a FIFO, a socket, a device).  host_open refuses such a thing
// with 5 without opening it.
[[nodiscard]] bool host_is_special_file(const std::string& path);
// True when the path names a directory (or a link to one).
[[nodiscard]] bool host_is_directory(const std::string& path);

// A moment (seconds since 1970) as the local date and time that file
// information holds, limited to the dates those can name.
void host_pack_date_time(int64_t seconds, uint16_t& date, uint16_t& time);
[[nodiscard]] int host_query_file_info(HostFile file, HostFileInfo& info);
// Sets the stamps (a zero date and time pair leaves that stamp unchanged)
// and the attributes; sizes are ignored.
[[nodiscard]] int host_set_file_info(HostFile file, const HostFileInfo& info);
[[nodiscard]] int host_query_path_info(const std::string& path, HostFileInfo& info);
[[nodiscard]] int host_set_path_info(const std::string& path, const HostFileInfo& info);

// ---- buffered streams (the runtime's fopen family) ---------------------------
struct HostStream;
// mode: "rb", "wb", "ab" binary; "r", "w", "a" text.  Text mode reads CR LF
// as a line feed and writes a line feed as CR LF, as the host's runtime does.
// Returns nullptr on failure and sets the runtime error (host_last_errno).
[[nodiscard]] HostStream* host_stream_open(const std::string& path, const char* mode);
[[nodiscard]] size_t host_stream_read(HostStream* stream, void* buffer, size_t length);
[[nodiscard]] size_t host_stream_write(HostStream* stream, const void* buffer, size_t length);
// Like fgets with room max_chars + 1: reads up to max_chars characters, or
// fewer up to and including a line feed.  False at the end of the file when
// nothing was read.
[[nodiscard]] bool host_stream_read_line(HostStream* stream, std::string& line, size_t max_chars);
// 0, or -1 when written data could not be stored (host_last_errno says why).
[[nodiscard]] int host_stream_close(HostStream* stream);

// The runtime's last error number (errno) and its text, as the host's C
// runtime would show them.
[[nodiscard]] int host_last_errno();
[[nodiscard]] std::string host_error_text(int err);

// ---- the process -------------------------------------------------------------
// Search for a file in the current directory, then in each directory of the
// environment variable (host PATH: ':'-separated host paths).  Returns the
// full Vemo path (drive, colon, backslash, directories, name as given).
[[nodiscard]] int host_search_path(const std::string& name, const std::string& variable, std::string& found);
// The full Vemo path of the file this process was started from (not what
// argument 0 says); 2 when it lies on no mapped drive or is gone.
[[nodiscard]] int host_executed_file(std::string& vemo_path);
// True when both paths name the same existing file.
[[nodiscard]] bool host_same_file(const std::string& a, const std::string& b);
// Environment values are Vemo text; false when the variable is not set.
[[nodiscard]] bool host_getenv(const std::string& name, std::string& value);
// Creates a new empty temporary file exclusively (TMP, else TEMP, else the
// current directory) and returns its Vemo path.
[[nodiscard]] int host_temp_file(std::string& path);

// The termination request also stands for a hang-up (SIGHUP).
enum HostSignal { HOST_SIG_ABORT = 0, HOST_SIG_BREAK = 1, HOST_SIG_INTERRUPT = 2, HOST_SIG_TERM = 3 };
constexpr int HOST_SIGNAL_COUNT = 4;
using HostSignalHandler = void (*)(int host_signal);
// Installs a handler and returns the one installed before, nullptr when the
// default disposition was in force.
[[nodiscard]] HostSignalHandler host_signal_install(int host_signal, HostSignalHandler handler);
void host_signal_default(int host_signal);

// ---- the clean-up list -----------------------------------------------------------
// Files that a signal must not leave behind (temporary and half-written
// files).  A program registers each while it exists and unregisters it once
// it is renamed into place or removed; a signal handler removes all of them
// with host_cleanup_remove_all.
constexpr int HOST_NO_CLEANUP = -1;
constexpr int HOST_CLEANUP_CAPACITY = 8;
// Room of a prepared host path: a member's longest path and name (4096 + 256
// characters) below a drive root.
constexpr size_t HOST_CLEANUP_PATH_ROOM = 4352;
// Prepares the host path of a Vemo path and adds it to the list.  Returns the
// entry, or HOST_NO_CLEANUP when the path names no mapped drive, its host form
// does not fit HOST_CLEANUP_PATH_ROOM, or the list is full.
[[nodiscard]] int host_cleanup_register(const std::string& vemo_path);
// Takes an entry off the list; the file stays.  HOST_NO_CLEANUP is ignored.
void host_cleanup_unregister(int entry);
// Removes the entry's file now (a removal ignores failure) and takes the entry
// off the list.
void host_cleanup_remove(int entry);
[[nodiscard]] bool host_cleanup_registered(int entry);
// Async-signal-safe: moves the waiting files into place (see below) and
// removes the file of every entry on the list, with the signals that
// handlers serve held meanwhile (inside a handler, until it ends).
void host_cleanup_remove_all();

// Finished files waiting on the list to be moved onto their targets, so
// that the disk writes them together: each one's data are written through,
// then each is renamed into place, then each directory that received one is
// written through, once.  The handlers' host_cleanup_remove_all moves them
// first, so that an interrupt leaves the finished ones in place.
// At most this many wait at once (chosen by measurement: more gains little
// on a journaled disk) ...
constexpr int HOST_PENDING_CAPACITY = 64;
// ... and their host paths, two for each, fill at most this many bytes.
constexpr size_t HOST_PENDING_PATH_ROOM = 64 * 1024;
// Puts the closed file at from on the list, to be moved onto to (over a file
// there only when replace is set, as host_move and host_move_new).  HOST_OK,
// or HOST_NO_CLEANUP when the list is full or the host paths do not fit.
// Only the file whose identity is id moves: a file that took from's name
// meanwhile stays, and its entry fails with HOST_ACCESS_DENIED.  A target
// that is a read-only file when its turn comes is not replaced either.
[[nodiscard]] int host_pending_add(const std::string& from, const std::string& to, bool replace,
                                   const HostFileId& id);
int host_pending_count();
// Moves every waiting file into place as said above; outcomes receives, in
// the order of adding, HOST_OK or the host error of the flush or the move,
// after which that file is removed.  A directory that cannot be written
// through is not reported: its renames have taken effect.  The list is empty
// afterwards.
void host_pending_settle(std::vector<int>& outcomes);

// Holds back (true) or lets through again (false) the signals that clean-up
// handlers serve, so that making a file and registering it for the clean-up
// happen as one step.
void host_signals_hold(bool hold);
// From now on a closed output (a pipe whose reader has gone) no longer ends
// the process: what is written to it is lost, and the work goes on.
void host_go_on_without_output();

// Async-signal-safe helpers for clean-up handlers.
// Removes a prepared host path, ignoring failure; errno stays as it was.
void host_raw_unlink(const char* host_path);
// Removes name from the current directory in any spelling of A-Z case among
// the given one, all lower case and all upper case.
void host_raw_unlink_name(const char* name);
void host_raw_write(const char* text);
// Delivers the signal to the process again (after host_signal_default, the
// process ends as the signal's default disposition says).
void host_raw_raise(int host_signal);
// The exit code after the clean-up of a signal, as shells report a process
// that the signal ended: 128 + the POSIX signal that arrived.
[[nodiscard]] int host_signal_exit_code(int host_signal);

// Ends the process: routine set by host_set_exit_routine run (outside a
// signal handler), console output flushed, exit code as given (Linux keeps
// the low 8 bits).
[[noreturn]] void host_exit(int code);
// The one routine host_exit runs first (nullptr: none), for work that must
// be finished whichever way the process ends.
void host_set_exit_routine(void (*routine)());

// ---- the command processor -------------------------------------------------------
// Where a bare program name is looked for: the current directory, then the
// host's PATH; or the PATH's absolute directories only (the host's own
// tools, which a file planted in the current directory must never stand in
// for); or the current directory only (a file the payload put there).
enum HostProgramSearch { HOST_SEARCH_STANDARD, HOST_SEARCH_PATH_ONLY, HOST_SEARCH_CURRENT_DIR_ONLY };
// Runs a command line (words, double quotes, > >> 2> 2>&1 <, nul, extension
// search, .cmd/.bat through /bin/sh).  *status is the program's exit status,
// nonzero when it could not be found or run.  Console output is flushed first.
[[nodiscard]] int host_run_command(const std::string& command_line, int* status,
                     HostProgramSearch search = HOST_SEARCH_STANDARD);
// Quotes a path for a command line when it holds a blank, a quote or a
// redirection sign.
[[nodiscard]] std::string host_quote_argument(const std::string& text);

// ---- the console -------------------------------------------------------------
void host_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void host_console_write(const std::string& bytes);
void host_error_write(const std::string& bytes);  // the error output
// The error output for text that is UTF-8 already (host names as given).
void host_error_write_utf8(const std::string& text);
// A name from an archive or a directory as a message on the console shows
// it: on a terminal its line feeds and carriage returns are '?', as its
// other control characters are, so that a name can never start a line of
// its own; a pipe or a file gets the bytes.  The _error form is for names
// on the error output.
[[nodiscard]] std::string host_shown_name(const std::string& name);
[[nodiscard]] std::string host_shown_name_error(const std::string& name);
// True when the error output is a terminal (progress lines go only there).
[[nodiscard]] bool host_error_is_terminal();
void host_console_flush();
// One line from standard input without its line end; false at end of input.
[[nodiscard]] bool host_console_read_line(std::string& line);
// One character from standard input; -1 at end of input.
[[nodiscard]] int host_console_read_char();

// ---- installer profile and windowing anchor -------------------------------------
struct HostProfile;
// Both return 0 (done).
[[nodiscard]] int host_anchor_obtain();
[[nodiscard]] int host_anchor_release();
[[nodiscard]] int host_profile_open(const std::string& path, HostProfile** profile);
[[nodiscard]] int host_profile_close(HostProfile* profile);
// Copies at most room - 1 bytes of the value and a NUL into buffer; returns the
// length copied (0 when the key is missing).  With application == nullptr the
// buffer receives every application name, each ending in a NUL, the list
// ending with an empty name, cut to room; returns the bytes used.
[[nodiscard]] size_t host_profile_query(HostProfile* profile, const char* application, const char* key,
                          char* buffer, size_t room);
