// Method dispatch: a member's data copied or decoded into its output file,
// with the running CRC-16 and the fatal stops of the data transfer.
#include <cstdio>

#include "extract/extract.h"
#include "extract/extract_internal.h"
#include "sfx/archive.h"

namespace {

// Reads and writes one block of the stored copy; every failure stops.
void copy_block(HostFile archive, HostFile output, uint32_t length) {
  uint8_t* buffer = run.output_buffer.get();
  uint32_t done = 0;
  int rc = archive_read(archive, buffer, length, &done);
  // A short read is the end of a truncated archive: the rest of the buffer
  // holds nothing of this member and must not be written.
  if (rc == HOST_OK && done < length) rc = HOST_HANDLE_EOF;
  if (rc != HOST_OK) {
    char message[64];
    std::snprintf(message, sizeof message, "(CPYNOPK)-Read failed, RetCode = %d", rc);
    abend(message);
  }
  run.running_crc = crc16_update(run.running_crc, buffer, length);
  rc = host_write(output, buffer, length, &done);
  if (done < length) abend("(CPYNOPK)-Write failed, disk full");
  if (rc != HOST_OK) {
    char message[64];
    std::snprintf(message, sizeof message, "(CPYNOPK)-Write failed, RetCode = %d", rc);
    abend(message);
  }
  // A large member: the disk writes while the copy goes on.
  if (length == DATA_WRITE_SIZE) host_start_write_back(output);
}

// The fatal stops of the decoder; the member's temporary file goes first.
[[noreturn]] void stop_decoding(uint16_t result) {
  if (result == LZW_READ_ERROR)
    host_printf("Error reading archive file, execution cancelled\n");
  else if (result == LZW_WRITE_ERROR && run.short_write_flag)
    host_printf("Out of space on drive: %s....", run.dest_drive.c_str());
  else if (result == LZW_WRITE_ERROR)
    host_printf("Write errors on drive: %s....", run.dest_drive.c_str());
  else
    host_printf("Internal extract error = %d, UNVEK Cancelled\n", result);
  remove_partial_output();
  host_exit(result);
}

}  // namespace

[[noreturn]] void abend(const std::string& message) {
  host_printf("\n");
  host_printf("\nABEND-");
  host_printf("%s, %s", message.c_str(), "Archive program terminated\n");
  remove_partial_output();
  host_exit(EXIT_ABEND);
}

int copy_stored_data(HostFile archive, HostFile output, uint32_t count) {
  const uint32_t full_blocks = count / DATA_WRITE_SIZE;
  const uint32_t remainder = count % DATA_WRITE_SIZE;
  for (uint32_t i = 0; i < full_blocks; ++i) copy_block(archive, output, DATA_WRITE_SIZE);
  if (remainder != 0) copy_block(archive, output, remainder);
  return 0;
}

int expand_member_data(HostFile archive, HostFile output, const MemberHeader& header) {
  run.running_crc = 0;
  // A member whose data would go beyond its declared size, or end before
  // it, is damaged, and told as a failed check is: the free-space test
  // trusted that size.  The stored copy knows it before copying, the
  // decoder stops when it sees data beyond it.
  bool damaged = false;
  if (run.current_method == METHOD_STORED) {
    damaged = header.stored_size != header.original_size;
    if (!damaged) copy_stored_data(archive, output, header.stored_size);
  } else if (run.current_method == METHOD_COMPRESSED) {
    const uint16_t result = lzw_expand(archive, output);
    damaged = result == LZW_MEMBER_DAMAGED;
    if (result != 0 && !damaged) stop_decoding(result);
    // Data that end before the declared size are damaged as well.
    uint64_t written = 0;
    if (!damaged && host_set_position(output, 0, HOST_SEEK_CURRENT, &written) == HOST_OK)
      damaged = written != header.original_size;
  } else {
    host_printf("Unknown compression code in Archive for file: %s\n",
                host_shown_name(header.name).c_str());
    skip_member_data(archive, header);
    return 1;
  }
  if (damaged || run.running_crc != header.crc) {
    host_printf("ERROR: File %s fails CRC check, extract cancelled\n",
                host_shown_name(header.name).c_str());
    return 1;
  }
  return 0;
}
