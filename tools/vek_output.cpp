// The archive the archiver writes: to a temporary file beside it that takes
// its place only when complete; member records written header first and
// completed once their data are through, each member compressed while that
// makes it smaller, else stored.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sfx/archive.h"
#include "tools/vek.h"

namespace {

// host_write takes a 32-bit length, so any write goes out in pieces of at most 64 KiB.
constexpr uint32_t WRITE_CHUNK = 65536;
// Names tried are VEK00000.TMP up to VEK00999.TMP.
constexpr int TEMP_NAME_TRIES = 1000;

// Reports, removes the temporary file and exits with VEK_CANNOT_WRITE, so callers need no check
// after it; disk full gets its own message, without what.
[[noreturn]] void fail_output(const char* what, int rc) {
  if (rc == HOST_DISK_FULL) {
    error_line("cannot write %s: disk full; no archive written\n", vek.archive_full.c_str());
  } else {
    error_line("cannot %s %s (Vemo rc=%d); no archive written\n", what, vek.archive_full.c_str(), rc);
  }
  abandon_output();
  host_exit(VEK_CANNOT_WRITE);
}

void write_output(const uint8_t* bytes, size_t size) {
  size_t at = 0;
  while (at < size) {
    const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - at, WRITE_CHUNK));
    uint32_t done = 0;
    const int rc = host_write(vek.output, bytes + at, length, &done);
    if (rc != HOST_OK) fail_output("write", rc);
    // A write that takes fewer bytes than asked is taken as a full disk.
    if (done < length) fail_output("write", HOST_DISK_FULL);
    at += length;
  }
  // output_size is the current end of the archive, the position the next write goes to, which
  // rewind_output may move back.
  vek.output_size += size;
}

void write_output(const std::vector<uint8_t>& bytes) { write_output(bytes.data(), bytes.size()); }

// Moves the end of the archive back to size: a member taken back is
// overwritten by what follows, and the file is cut at the end.
void rewind_output(uint64_t size) {
  // Only the position moves: bytes beyond size stay until overwritten or until finish_output cuts
  // the file.
  const int rc = host_set_position(vek.output, static_cast<int64_t>(size), HOST_SEEK_BEGIN, nullptr);
  if (rc != HOST_OK) fail_output("write", rc);
  vek.output_size = size;
}

// Runs inside a signal handler: async-signal-safe calls only.
void remove_temp_on_signal(int) {
  // Removes every registered path, the temporary file among them; _Exit then ends the process
  // without running exit handlers.
  host_cleanup_remove_all();
  host_raw_write("vek: interrupted; no archive written\n");
  std::_Exit(VEK_CANNOT_WRITE);
}

// Reads up to length bytes; false on a read error.
bool read_block(HostFile file, uint32_t length, uint32_t& done) {
  // host_read may return less than asked, so reads repeat until length bytes or the end of file
  // (got == 0); done < length then means the file ended early. Callers keep length at most
  // BLOCK_SIZE.
  done = 0;
  while (done < length) {
    uint32_t got = 0;
    if (host_read(file, vek.block.data() + done, length - done, &got) != HOST_OK) return false;
    if (got == 0) break;
    done += got;
  }
  return true;
}

// written: all size bytes were read; changed: the file ended before size; unreadable: a read
// failed.
enum class MemberData { written, changed, unreadable };

// The member's data compressed, in blocks, behind its header; gives up as
// soon as the codes reach the original size (the member is then stored).
MemberData write_compressed(HostFile file, uint64_t size, const std::string& shown, uint16_t& crc,
                            uint64_t& stored, bool& smaller) {
  LzwCompression compression;
  lzw_compress_start(compression);
  uint64_t read = 0;
  smaller = true;
  MemberData result = MemberData::written;
  while (read < size) {
    uint32_t done = 0;
    if (!read_block(file, static_cast<uint32_t>(std::min<uint64_t>(size - read, BLOCK_SIZE)), done)) {
      result = MemberData::unreadable;
      break;
    }
    // The file is now shorter than the size add_file measured.
    if (done == 0) {
      result = MemberData::changed;
      break;
    }
    read += done;
    progress_advance(vek.progress, done, shown);
    crc = crc16_update(crc, vek.block.data(), done);
    vek.codes.clear();
    lzw_compress_block(compression, vek.block.data(), done, vek.codes);
    // Once codes would reach the original size, storing wins: with size 1000, 600 bytes written
    // and a block giving 450 codes, 1050 >= 1000, so this block is not written and write_member
    // rewinds over the 600.
    if (stored + vek.codes.size() >= size) {
      smaller = false;
      break;
    }
    write_output(vek.codes);
    stored += vek.codes.size();
  }
  vek.codes.clear();
  // The compressor is always finished, even after giving up; its last codes are written only while
  // the member is still smaller.
  lzw_compress_finish(compression, vek.codes);
  if (result != MemberData::written || !smaller) return result;
  if (stored + vek.codes.size() >= size) {
    smaller = false;
    return result;
  }
  write_output(vek.codes);
  stored += vek.codes.size();
  return result;
}

MemberData write_stored(HostFile file, uint64_t size, const std::string& shown, uint16_t& crc) {
  uint64_t read = 0;
  while (read < size) {
    uint32_t done = 0;
    if (!read_block(file, static_cast<uint32_t>(std::min<uint64_t>(size - read, BLOCK_SIZE)), done)) {
      return MemberData::unreadable;
    }
    if (done == 0) return MemberData::changed;
    read += done;
    progress_advance(vek.progress, done, shown);
    crc = crc16_update(crc, vek.block.data(), done);
    write_output(vek.block.data(), done);
  }
  return MemberData::written;
}

}  // namespace

// Each field is reset to its empty value after use.
void abandon_output() {
  // The half-written archive goes; removals ignore failure.
  if (vek.output != HOST_NO_FILE) (void)host_close(vek.output);
  vek.output = HOST_NO_FILE;
  if (!vek.temp_full.empty()) (void)host_delete(vek.temp_full);
  vek.temp_full.clear();
  host_cleanup_unregister(vek.temp_cleanup);
  vek.temp_cleanup = HOST_NO_CLEANUP;
}

void open_output() {
  // archive_full also lets add_file recognise the archive among the inputs.
  int rc = host_full_path(vek.options.archive, vek.archive_full);
  if (rc != HOST_OK) {
    error_line("cannot write %s (Vemo rc=%d); no archive written\n", vek.options.archive.c_str(), rc);
    host_exit(VEK_CANNOT_WRITE);
  }
  HostEntry old;
  std::string spelled;
  // The old archive's id lets inputs reaching it under another name be passed over.
  if (host_find_entry(vek.archive_full, old, spelled) == HOST_OK) {
    vek.archive_existed = true;
    vek.old_archive_id = old.id;
  }
  const std::string directory = directory_part(vek.archive_full);
  // The temporary file is made in the archive's own directory, so host_move replaces the archive
  // on the same drive.
  for (int attempt = 0; attempt < TEMP_NAME_TRIES; ++attempt) {
    char name[16];
    snprintf(name, sizeof name, "VEK%05d.TMP", attempt);
    const std::string candidate = directory + name;
    uint32_t action = 0;
    // HOST_FAIL_IF_EXISTS makes each create exclusive: an existing VEKnnnnn.TMP is never
    // overwritten, the next number is tried, and any other error ends the run.
    rc = host_open(candidate, HOST_FAIL_IF_EXISTS | HOST_CREATE_IF_NEW,
                   HOST_ACCESS_WRITE | HOST_DENY_WRITE, 0, &vek.output, &action);
    if (rc == HOST_FILE_EXISTS) continue;
    if (rc != HOST_OK) {
      vek.output = HOST_NO_FILE;
      fail_output("create a temporary file beside", rc);
    }
    vek.temp_full = candidate;
    break;
  }
  // All 1000 names were already taken.
  if (vek.temp_full.empty()) fail_output("create a temporary file beside", HOST_FILE_EXISTS);
  // output_id lets add_file pass over the temporary file when a wildcard or a walk meets it.
  rc = host_file_id(vek.output, vek.output_id);
  if (rc != HOST_OK) fail_output("write", rc);
  vek.temp_cleanup = host_cleanup_register(vek.temp_full);
  // The signal handlers are installed only when the temporary file is registered for removal.
  if (vek.temp_cleanup != HOST_NO_CLEANUP) {
    // This handler stays to the end: the one before it is not needed again.
    for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) {
      (void)host_signal_install(signal, remove_temp_on_signal);
    }
  }
  std::vector<uint8_t> magic;
  pack_magic(magic);
  write_output(magic);
}

// Order: end record, cut, flush, close, then the move over the archive; until the move the old
// archive is untouched, and any failure before it removes the temporary file and exits.
void finish_output() {
  std::vector<uint8_t> end;
  pack_end(end);
  write_output(end);
  // Bytes of a member taken back may still lie behind the end record.
  int rc = host_set_file_size(vek.output, vek.output_size);
  if (rc == HOST_OK) rc = host_flush_file(vek.output);
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_close(vek.output);
  vek.output = HOST_NO_FILE;
  if (rc != HOST_OK) fail_output("write", rc);
  rc = host_move(vek.temp_full, vek.archive_full);
  if (rc != HOST_OK) fail_output("replace", rc);
  vek.temp_full.clear();
  host_cleanup_unregister(vek.temp_cleanup);
  vek.temp_cleanup = HOST_NO_CLEANUP;
  // With the temporary file in place as the archive, interrupts no longer need handling.
  for (int signal = 0; signal < HOST_SIGNAL_COUNT; ++signal) host_signal_default(signal);
}

// The header goes first, marked stored with zero sizes and CRC, to reserve its place; the final
// header is written over it later, which needs it to keep the same length.
void write_member(HostFile file, PackMember& member, uint64_t size, const std::string& shown) {
  const uint64_t record_start = vek.output_size;
  std::vector<uint8_t> header;
  pack_member_header(header, METHOD_STORED, member, 0, 0, 0);
  const uint64_t data_start = record_start + header.size();
  write_output(header);

  uint8_t method = METHOD_STORED;
  uint16_t crc = 0;
  uint64_t stored = 0;
  MemberData result = MemberData::written;
  bool smaller = false;
  // With -0 or an empty file the member is stored without trying compression.
  if (!vek.options.store_only && size > 0) {
    result = write_compressed(file, size, shown, crc, stored, smaller);
    if (result == MemberData::written && smaller) method = METHOD_COMPRESSED;
  }
  // Compression gave up or was skipped: the output returns to data_start, dropping any codes, and
  // the file is read again from its start; crc restarts, since write_compressed may have summed
  // part of it.
  if (result == MemberData::written && method == METHOD_STORED) {
    crc = 0;
    rewind_output(data_start);
    int rc = host_set_position(file, 0, HOST_SEEK_BEGIN, nullptr);
    result = rc == HOST_OK ? write_stored(file, size, shown, crc) : MemberData::unreadable;
    stored = size;
  }
  if (result != MemberData::written) {
    // The whole record goes: the next member, or the end record, is written over it.
    rewind_output(record_start);
    input_not_archived(shown, result == MemberData::changed ? "changed size while being read; not archived"
                                                            : "cannot be read; not archived");
    return;
  }
  const uint64_t record_end = vek.output_size;
  header.clear();
  // The casts hold because add_file refuses files above MAX_MEMBER_SIZE.
  pack_member_header(header, method, member, static_cast<uint32_t>(size), static_cast<uint32_t>(stored), crc);
  rewind_output(record_start);
  write_output(header);
  // Back to the end, so the next record follows this member's data.
  rewind_output(record_end);

  ++vek.archived;
  if (!vek.options.quiet) {
    progress_clear(vek.progress);
    const std::string member_name = member.path + member.name;
    if (method == METHOD_COMPRESSED) {
      // stored * 100 / size: 250 code bytes for 1000 gives 25%; size is never zero here, since an
      // empty file is never compressed.
      host_printf("  adding: %s (compressed to %u%%)\n", member_name.c_str(),
                  static_cast<unsigned>(stored * 100 / size));
    } else {
      host_printf("  adding: %s (stored)\n", member_name.c_str());
    }
  }
}
