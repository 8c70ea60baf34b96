// The decoder run as the extraction runs it: a file holding a stream on
// drive X: decoded into a new file there, as one member.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "sfx/archive.h"
#include "tests/support/test_support.h"

struct Decoded {
  uint16_t result = 0;
  std::string bytes;
  uint16_t crc = 0;
  uint64_t archive_position = 0;  // where the archive stood afterwards
};

// Writes stream_bytes (and whatever follows the stream) to the file
// "stream" of drive_x, the directory mapped as X:, and decodes it into
// X:\out as a member of these sizes.
inline Decoded decode_stream_file(const TempDir& drive_x, const std::vector<uint8_t>& stream_bytes,
                                  uint32_t stored_size, uint32_t original_size) {
  write_file(drive_x / "stream", stream_bytes);
  HostFile archive = HOST_NO_FILE, output = HOST_NO_FILE;
  uint32_t action = 0;
  EXPECT_EQ(host_open("X:\\stream", HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                      &archive, &action),
            HOST_OK);
  archive_take(archive);
  EXPECT_EQ(host_open("X:\\out", HOST_REPLACE_IF_EXISTS | HOST_CREATE_IF_NEW,
                      HOST_ACCESS_READWRITE | HOST_DENY_WRITE, 0, &output, &action),
            HOST_OK);
  Decoded d;
  run.member.stored_size = stored_size;
  run.member.original_size = original_size;
  run.running_crc = 0;
  d.result = lzw_expand(archive, output);
  d.crc = run.running_crc;
  d.archive_position = archive_position(archive);
  EXPECT_EQ(host_close(archive), HOST_OK);
  EXPECT_EQ(host_close(output), HOST_OK);
  d.bytes = read_file(drive_x / "out");
  return d;
}
