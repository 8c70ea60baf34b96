// Locating the payload, its magic and the member record reader.
#include "sfx/archive.h"

#include <cstring>

#include "host/ascii.h"

namespace {

constexpr int MAGIC_SIZE = sizeof(PAYLOAD_MAGIC);
constexpr uint32_t PAGE_SIZE = 512;

uint16_t get_u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The reader's buffer, taken over for the archive when it held another's.
RecordBuffer& buffer_of(HostFile archive) {
  RecordBuffer& b = run.record_buffer;
  if (b.file != archive) {
    b.file = archive;
    b.at = b.end = 0;
    b.skip = 0;
    b.position_known = false;
  }
  return b;
}

void note_read(RecordBuffer& b, uint32_t count) {
  if (b.position_known) b.file_position += count;
}

// Fills the buffer with the bytes that follow, first passing over those to
// skip: by reading through them when that takes no more than one buffer.
int refill(RecordBuffer& b) {
  if (b.skip >= RECORD_BUFFER_SIZE) {
    // A forward move in a regular file (the host opens nothing else) cannot
    // fail; were it to, the reader goes on where the data began and the
    // record checks stop the walk.
    uint64_t moved = 0;
    b.position_known = host_set_position(b.file, static_cast<int64_t>(b.skip), HOST_SEEK_CURRENT, &moved) ==
                       HOST_OK;
    b.file_position = moved;
    b.skip = 0;
  }
  uint32_t got = 0;
  const int rc = host_read(b.file, b.bytes, RECORD_BUFFER_SIZE, &got);
  note_read(b, got);
  b.end = rc == HOST_OK ? got : 0;
  // Data that end beyond the file: the reader stands at its end.
  b.at = b.skip < b.end ? static_cast<uint32_t>(b.skip) : b.end;
  b.skip = 0;
  return rc;
}

// True only when all `length` bytes arrived.
bool read_exact(HostFile archive, void* buffer, uint32_t length) {
  uint32_t done = 0;
  return archive_read(archive, buffer, length, &done) == HOST_OK && done == length;
}

int report_out_of_sync() {
  host_printf("VEK010E -> %s, is not an archive, or is out of sync. VEK cancelled\n",
              run.own_path.c_str());
  return -1;
}

int report_invalid_header() {
  host_printf("VEK011E -> Invalid header in archive -> %s\n", run.own_path.c_str());
  host_printf("           You may need a newer version of VEK\n");
  return -1;
}

// Reads `length` characters and the NUL the archive stores behind them.  The
// text ends at the first NUL, so a damaged terminator cannot carry it further.
bool read_text(HostFile archive, int length, char* buffer, std::string& text) {
  if (!read_exact(archive, buffer, static_cast<uint32_t>(length) + 1)) return false;
  text.assign(buffer, strnlen(buffer, static_cast<size_t>(length)));
  return true;
}

}  // namespace

uint32_t payload_offset_from_header(const uint8_t header[6]) {
  const uint32_t last_page_bytes = get_u16(header + 2);
  const uint32_t pages = get_u16(header + 4);
  return last_page_bytes + PAGE_SIZE * pages - PAGE_SIZE;
}

bool is_payload_magic(const uint8_t* bytes, size_t size) {
  if (size < MAGIC_SIZE) return false;
  for (int i = 0; i < MAGIC_SIZE; ++i)
    if (ascii_lower(static_cast<char>(bytes[i])) != ascii_lower(PAYLOAD_MAGIC[i])) return false;
  return true;
}

void archive_take(HostFile archive) {
  run.record_buffer.file = HOST_NO_FILE;
  (void)buffer_of(archive);
}

int check_payload_magic(HostFile archive) {
  archive_take(archive);
  uint8_t magic[MAGIC_SIZE];
  uint32_t done = 0;
  if (host_read(archive, magic, MAGIC_SIZE, &done) != HOST_OK || done != MAGIC_SIZE) return -1;
  return is_payload_magic(magic, MAGIC_SIZE) ? 0 : -1;
}

void skip_member_data(HostFile archive, const MemberHeader& member) {
  RecordBuffer& b = buffer_of(archive);
  const uint32_t held = b.end - b.at;
  if (member.stored_size <= held) {
    b.at += member.stored_size;
    return;
  }
  b.at = b.end;
  b.skip += member.stored_size - held;
}

int archive_read(HostFile archive, void* buffer, uint32_t length, uint32_t* done) {
  RecordBuffer& b = buffer_of(archive);
  auto* to = static_cast<uint8_t*>(buffer);
  *done = 0;
  while (length > 0) {
    if (b.at == b.end) {
      // A large read goes to the caller's buffer at once.
      if (b.skip == 0 && length >= RECORD_BUFFER_SIZE) {
        uint32_t got = 0;
        const int rc = host_read(archive, to, length, &got);
        note_read(b, got);
        *done += got;
        return rc;
      }
      const int rc = refill(b);
      if (rc != HOST_OK) return rc;
      if (b.at == b.end) return HOST_OK;  // the end of the file
    }
    const uint32_t count = length < b.end - b.at ? length : b.end - b.at;
    memcpy(to, b.bytes + b.at, count);
    b.at += count;
    to += count;
    length -= count;
    *done += count;
  }
  return HOST_OK;
}

uint64_t archive_position(HostFile archive) {
  RecordBuffer& b = buffer_of(archive);
  // A position query in a regular file cannot fail; were it to, the
  // position is taken as 0 and the walk's record checks stop it.
  if (!b.position_known)
    b.position_known = host_set_position(archive, 0, HOST_SEEK_CURRENT, &b.file_position) == HOST_OK;
  return b.file_position - (b.end - b.at) + b.skip;
}

int archive_seek(HostFile archive, uint64_t position) {
  RecordBuffer& b = buffer_of(archive);
  const uint64_t now = archive_position(archive);
  if (b.position_known && position >= b.file_position - b.end && position <= b.file_position) {
    b.at = static_cast<uint32_t>(position - (b.file_position - b.end));
    b.skip = 0;
    return HOST_OK;
  }
  if (b.position_known && position > now) {
    b.at = b.end;
    b.skip = position - b.file_position;
    return HOST_OK;
  }
  b.at = b.end = 0;
  b.skip = 0;
  const int rc = host_set_position(archive, static_cast<int64_t>(position), HOST_SEEK_BEGIN, &b.file_position);
  b.position_known = rc == HOST_OK;
  return rc;
}

int read_member_header(MemberHeader& member, HostFile archive) {
  if (run.end_record_seen) return 0;

  uint8_t marker[2] = {0, 0};
  uint32_t done = 0;
  const int rc = archive_read(archive, marker, 2, &done);
  if (marker[0] != RECORD_MARKER) return report_out_of_sync();
  run.current_method = marker[1];
  // A file that ends between the marker and the method byte ends inside a
  // record; it must not pass for the end record.
  if (rc != HOST_OK || done != 2) return report_out_of_sync();

  const uint8_t method = marker[1];
  if (method != METHOD_END && method != METHOD_STORED && method != METHOD_COMPRESSED &&
      method != METHOD_UNSUPPORTED)
    return report_invalid_header();
  if (method == METHOD_END) {
    run.end_record_seen = true;
    return 0;
  }
  run.end_record_seen = false;

  uint8_t fixed[FIXED_HEADER_SIZE];
  if (!read_exact(archive, fixed, FIXED_HEADER_SIZE)) return report_out_of_sync();
  const auto name_length = static_cast<int16_t>(get_u16(fixed + 0));
  const auto path_length = static_cast<int16_t>(get_u16(fixed + 2));
  if (name_length < 0 || name_length > MAX_MEMBER_NAME || path_length < 0 ||
      path_length > MAX_MEMBER_PATH)
    return report_invalid_header();

  char name_buffer[MAX_MEMBER_NAME + 1];
  char path_buffer[MAX_MEMBER_PATH + 1];
  std::string name;
  std::string path;
  if (!read_text(archive, name_length, name_buffer, name)) return report_out_of_sync();
  if (path_length != 0 && !read_text(archive, path_length, path_buffer, path))
    return report_out_of_sync();

  member.name_length = name_length;
  member.path_length = path_length;
  member.date = get_u16(fixed + 4);
  member.time = get_u16(fixed + 6);
  member.original_size = get_u32(fixed + 8);
  member.stored_size = get_u32(fixed + 12);
  member.attributes = get_u32(fixed + 16);
  member.crc = get_u16(fixed + 20);
  member.name = std::move(name);
  member.path = std::move(path);
  return 1;
}
