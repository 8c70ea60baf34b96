// Member extraction: the current member written to one output file.
//
// The data go to a new temporary file beside the target, which replaces the
// target only after the CRC matched, so that a bad member, a fatal stop or
// an interrupt never costs the file that was there before.
#include <cstdio>

#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "host/ascii.h"
#include "sfx/archive.h"
#include "sfx/exit_codes.h"

namespace {

constexpr int TEMP_NAME_TRIES = 1000;
// Waiting members are moved once their data reach this many bytes (and at
// the host's HOST_PENDING_CAPACITY members): the disk writes them meanwhile,
// so a larger batch waits for little more, while what an interrupt must
// still flush grows with it.
constexpr uint64_t BATCH_BYTE_BOUND = 16u << 20;

// Moves the archive past the member's data from the start of its data.
int skip_member() {
  skip_member_data(run.payload_file, run.member);
  return 1;
}

// The same for a member that could not be extracted: the run's exit code
// will tell.
int fail_member() {
  ++run.failed_count;
  return skip_member();
}

void print_exists(const std::string& path) {
  host_printf(" * * * File exists: '%s', use -r to replace it, skipping extract\n",
              host_shown_name(path).c_str());
}

void print_create_failure(const std::string& path, bool existed, int rc) {
  const std::string shown = host_shown_name(path);
  if (existed) {
    host_printf(" * * * Unable to replace file: '%s',(Vemo rc=%d) skipping extract\n",
                shown.c_str(), rc);
  } else if (rc == HOST_CANNOT_MAKE) {
    host_printf(" * * * Unable to create file: '%s', file directory may be full\n", shown.c_str());
    host_printf(" * * * * * * * * * * * * * * * * * (Vemo rc=%d) skipping extract\n", rc);
  } else {
    host_printf(" * * * Unable to create file: '%s', (Vemo rc=%d) skipping extract\n",
                shown.c_str(), rc);
  }
}

// True when the member is newer than the file's last write, compared as the
// packed words (the same order as year, month, day, then hours, minutes,
// seconds).
bool member_is_newer(const HostFileInfo& info) {
  if (run.member.date != info.write_date) return run.member.date > info.write_date;
  return run.member.time > info.write_time;
}

void clear_partial_output() {
  host_cleanup_unregister(run.partial_output);
  run.partial_output = HOST_NO_CLEANUP;
}

// Which target a path takes, whatever its spelling.
std::string target_key(const std::string& path) {
  std::string key;
  if (host_full_path(path, key) != HOST_OK) key = path;
  return ascii_upper_text(key);
}

// True when key is held, or lies below held.
bool key_covers(const std::string& held, const std::string& key) {
  const size_t n = held.size();
  return !held.empty() && key.compare(0, n, held) == 0 && (key.size() == n || key[n] == '\\');
}

// True when a temporary file at temp_key would take the name of a member
// that waits, or of the member at path_key: a name the run is to write.
bool name_is_held(const std::string& temp_key, const std::string& path_key) {
  if (temp_key == path_key) return true;
  for (const PendingMember& waiting : run.pending)
    if (waiting.key == temp_key) return true;
  return false;
}

// The first temporary file in a directory in this run removes those that
// runs which ended without their clean-up left there.
void sweep_once(const std::string& directory, const std::string& directory_key) {
  std::vector<std::string>& swept = run.swept_directories;
  // Members come directory by directory: the last one is looked at first.
  for (size_t i = swept.size(); i-- > 0;)
    if (swept[i] == directory_key) return;
  swept.push_back(directory_key);
  host_remove_stale_temporaries(directory);
}

// Creates a new temporary file in the target's directory and registers it
// for the clean-up.  0 with the file open, or the host error code.
int create_temp_file(const std::string& path, std::string& temp_path, std::string& temp_key,
                     HostFile* file) {
  const size_t cut = path.find_last_of("\\/:");
  const std::string directory = cut == std::string::npos ? "" : path.substr(0, cut + 1);
  const std::string path_key = target_key(path);
  const std::string directory_key = path_key.substr(0, path_key.rfind('\\') + 1);
  sweep_once(directory, directory_key);
  int rc = HOST_FILE_EXISTS;
  for (int i = 0; i < TEMP_NAME_TRIES && rc == HOST_FILE_EXISTS; ++i) {
    const int number = (run.next_temp_number + i) % TEMP_NAME_TRIES;
    run.next_temp_number = number + 1;
    temp_path = host_temporary_path(path, static_cast<unsigned>(number));
    temp_key = directory_key + ascii_upper_text(temp_path.substr(directory.size()));
    if (name_is_held(temp_key, path_key)) continue;
    // A signal between making the file and registering it would leave it.
    host_signals_hold(true);
    uint32_t action = 0;
    rc = host_open(temp_path, HOST_FAIL_IF_EXISTS | HOST_CREATE_IF_NEW,
                   HOST_ACCESS_READWRITE | HOST_DENY_WRITE | HOST_NO_CACHE, 0, file, &action);
    if (rc == HOST_OK) {
      run.partial_output = host_cleanup_register(temp_path);
      if (run.partial_output == HOST_NO_CLEANUP) {
        // The new file is empty and goes at once; a failure leaves no data.
        (void)host_close(*file);
        (void)host_delete(temp_path);
        rc = HOST_NAME_TOO_LONG;
      }
    }
    host_signals_hold(false);
  }
  return rc;
}

// Stamps the temporary file with the member's dates and attributes, starts
// its write-back and closes it.  0, or the host error code of the close.
int finish_output(HostFile output) {
  // The host ignores the sizes, and every other field is set here (zero
  // stamps stay as they are), so nothing needs querying first.
  HostFileInfo info;
  info.write_date = run.member.date;
  info.write_time = run.member.time;
  info.attributes = run.member.attributes;
  // The data are checked and whole; a member whose stamps the host refuses
  // (a date it cannot hold) is kept with the stamps it got when written.
  (void)host_set_file_info(output, info);
  host_start_write_back(output);
  // Data that the close could not store are lost as a failed flush's are.
  return host_close(output);
}

// Puts the finished temporary file on the way to the target: over a file
// there only when replace is set, so that a file that another process made
// meanwhile is kept then (80).  Outside a batch it is moved at once.  0 when
// it is in place or waits, 1 when not (reported, and the file is gone).
int queue_output(const std::string& temp_path, const std::string& temp_key, const HostFileId& id,
                 const std::string& path, bool existed, bool replace) {
  int rc = host_pending_add(temp_path, path, replace, id);
  if (rc != HOST_OK && host_pending_count() > 0) {
    settle_members();
    rc = host_pending_add(temp_path, path, replace, id);
  }
  if (rc != HOST_OK) {
    print_create_failure(path, existed, HOST_NAME_TOO_LONG);
    remove_partial_output();
    ++run.failed_count;
    return 1;
  }
  // On the pending list now: an interrupt moves it into place.
  clear_partial_output();
  run.pending.push_back(PendingMember{path, run.batching ? target_key(path) : std::string(),
                                      run.batching ? temp_key : std::string(), existed, replace,
                                      run.batching});
  run.pending_bytes += run.member.original_size;
  if (!run.batching) return settle_members();
  if (host_pending_count() == HOST_PENDING_CAPACITY || run.pending_bytes >= BATCH_BYTE_BOUND)
    settle_members();
  return 0;
}

// The room on the drive, for the free-space test; a failed query ends the run.
// A file system that counts no units at all (one kept in memory) gives no
// figure to trust: every member is tried, and a full disk is met as a write
// error.
uint64_t free_space_on(int drive) {
  HostAllocation allocation;
  if (host_drive_allocation(drive, allocation) != HOST_OK) {
    host_printf("Error return from getdfree()= %d, self extract cancelled\n", 1);
    host_exit(EXIT_NO_DRIVE_FIGURES);
  }
  if (allocation.total_units == 0) return UINT64_MAX;
  return static_cast<uint64_t>(allocation.bytes_per_sector) * allocation.sectors_per_unit *
         allocation.free_units;
}

void settle_at_exit() { settle_members(); }

}  // namespace

void remove_partial_output() {
  host_cleanup_remove(run.partial_output);
  run.partial_output = HOST_NO_CLEANUP;
}

void begin_member_batch() {
  run.batching = true;
  host_set_exit_routine(settle_at_exit);
}

void end_member_batch() {
  settle_members();
  run.batching = false;
  host_set_exit_routine(nullptr);
}

int settle_members() {
  if (run.pending.empty()) return 0;
  std::vector<int> outcomes;
  host_pending_settle(outcomes);
  int last = 0;
  for (size_t i = 0; i < run.pending.size(); ++i) {
    const PendingMember& waiting = run.pending[i];
    const int rc = i < outcomes.size() ? outcomes[i] : HOST_OK;
    last = rc == HOST_OK ? 0 : 1;
    if (rc == HOST_OK) continue;
    if (waiting.counted) --run.extracted_count;
    if (rc == HOST_FILE_EXISTS && !waiting.replace) {
      print_exists(waiting.path);
    } else {
      print_create_failure(waiting.path, waiting.existed, rc);
      ++run.failed_count;
    }
  }
  run.pending.clear();
  run.pending_bytes = 0;
  return last;
}

void settle_members_before(const std::string& path) {
  if (run.pending.empty()) return;
  const std::string key = target_key(path);
  for (const PendingMember& waiting : run.pending) {
    // A member named like a waiting temporary file takes that name only
    // once the file has gone to its own.
    if (key_covers(waiting.key, key) || key_covers(waiting.temp_key, key)) {
      settle_members();
      return;
    }
  }
}

int extract_member(const std::string& path) {
  const MemberHeader& member = run.member;
  const HostFile archive = run.payload_file;

  // Existence probe, and the update test on what it found.  A FIFO, socket
  // or device is never opened (that could wait forever): it exists, and is
  // replaced only as a file would be.
  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  const bool special = host_is_special_file(path);
  const bool existed = special || host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW,
                                            HOST_ACCESS_READ | HOST_DENY_WRITE | HOST_NO_CACHE, 0,
                                            &file, &action) == HOST_OK;
  if (existed) {
    bool newer = true;
    if (run.update_only) {
      // A file whose stamps cannot be read keeps zero ones and counts as
      // older than the member.
      HostFileInfo info;
      if (special)
        (void)host_query_path_info(path, info);
      else
        (void)host_query_file_info(file, info);
      newer = member_is_newer(info);
    }
    if (!special) (void)host_close(file);  // only read
    if (!newer) return skip_member();
    // The fix-pack stub always replaces; the plain one only when asked to,
    // by -r or by -u for a newer member.
    if (run.program != SfxProgram::fixpack && !run.replace_existing && !run.update_only) {
      print_exists(path);
      return skip_member();
    }
  }
  // Without leave to replace, a file that appears while the member is
  // written is kept.
  const bool replace = existed || run.program == SfxProgram::fixpack || run.replace_existing;

  const int drive = path.empty() ? 0 : drive_number_of(path[0]);
  uint64_t free_space = free_space_on(drive);
  if (member.original_size > free_space && !run.pending.empty()) {
    // Moving the waiting members frees the room of the files they replace;
    // the test then decides as if each had been moved when it was finished.
    settle_members();
    free_space = free_space_on(drive);
  }
  if (member.original_size > free_space) {
    host_printf("-------->|Insufficient space for file: '%s'.  Skipping extract\n",
                host_shown_name(path).c_str());
    host_printf("-------->|File space needed: %u, Space available: %llu\n", member.original_size,
                static_cast<unsigned long long>(free_space));
    return fail_member();
  }

  if (!run.quiet) {
    host_printf("Extracting: %-55s\n", host_shown_name(path).c_str());
    host_console_flush();
  }

  // The target must be replaceable before any data are read: the same open
  // that replacing it in place would need, without changing it.  A special
  // file is replaced by the rename alone.
  int rc = special ? HOST_FILE_NOT_FOUND
                   : host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW,
                               HOST_ACCESS_READWRITE | HOST_DENY_WRITE | HOST_NO_CACHE, 0, &file,
                               &action);
  if (rc != HOST_OK && rc != HOST_FILE_NOT_FOUND) {
    print_create_failure(path, existed, rc);
    return fail_member();
  }
  const bool target_open = rc == HOST_OK;
  std::string temp_path, temp_key;
  HostFile output = HOST_NO_FILE;
  HostFileId output_id;
  rc = create_temp_file(path, temp_path, temp_key, &output);
  if (rc == HOST_OK) {
    rc = host_file_id(output, output_id);
    if (rc != HOST_OK) {
      (void)host_close(output);  // empty: nothing to lose
      remove_partial_output();
    }
  }
  if (target_open) {
    // The file replacing it keeps its permissions (the write bits then
    // follow the member's read-only attribute); where the host cannot
    // change them, the new file keeps those it was made with.
    if (rc == HOST_OK) (void)host_copy_permissions(file, output);
    (void)host_close(file);  // nothing was written through it
  }
  if (rc != HOST_OK) {
    print_create_failure(path, existed, rc);
    return fail_member();
  }

  // Position queries and moves in the archive, a regular file, cannot fail.
  const uint64_t start = archive_position(archive);
  const int result = expand_member_data(archive, output, member);
  int outcome = 1;
  rc = result == 0 ? finish_output(output) : HOST_OK;
  if (result == 0 && rc == HOST_OK) {
    outcome = queue_output(temp_path, temp_key, output_id, path, existed, replace);
  } else {
    if (result == 0)
      print_create_failure(path, existed, rc);
    else
      (void)host_close(output);  // the partial output is removed next
    remove_partial_output();
    ++run.failed_count;
  }
  (void)archive_seek(archive, start + member.stored_size);
  return outcome;
}
