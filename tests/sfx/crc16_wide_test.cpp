// CRC-16 over long runs, which the stub checks a buffer at a time: every
// length through the widths of the wide loops, at every alignment, from any
// register, against a plain bit-by-bit reference.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "sfx/archive.h"

namespace {

uint16_t reference_crc(uint16_t crc, const uint8_t* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

TEST(Crc16Wide, EveryLengthAndAlignmentAgreesWithTheReference) {
  std::mt19937 random(31);
  std::vector<uint8_t> data(600);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t length = 0; length + offset <= data.size(); ++length) {
      const auto crc = static_cast<uint16_t>(random());
      ASSERT_EQ(crc16_update(crc, data.data() + offset, length),
                reference_crc(crc, data.data() + offset, length))
          << "offset " << offset << " length " << length;
    }
  }
}

// Data that tends to cancel in the folding: zeros, ones, and a single bit.
TEST(Crc16Wide, PatternedBuffers) {
  const size_t size = 1457664 + 37;
  std::vector<std::vector<uint8_t>> buffers = {std::vector<uint8_t>(size, 0),
                                               std::vector<uint8_t>(size, 0xFF),
                                               std::vector<uint8_t>(size, 0)};
  buffers[2][size / 2] = 0x10;
  for (const auto& data : buffers) {
    for (uint16_t crc : {0x0000, 0xFFFF, 0x8005}) {
      EXPECT_EQ(crc16_update(crc, data.data(), data.size()), reference_crc(crc, data.data(), data.size()));
    }
  }
}

}  // namespace
