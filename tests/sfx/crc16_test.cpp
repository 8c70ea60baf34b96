// CRC-16/LHA: the catalogue's check value, the table's first entries, and the
// sliced and wide loops against a plain bit-by-bit reference: every length
// through the widths of the wide loops, at every alignment, from any
// register, as the stub checks a buffer at a time.
#include <gtest/gtest.h>

#include <cstring>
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

TEST(Crc16, CheckValueAndSingleByteEntries) {
  const char* check = "123456789";
  EXPECT_EQ(crc16_update(0, reinterpret_cast<const uint8_t*>(check), 9), 0xBB3D);
  // Entry i of the table is the CRC of the single byte i.
  const uint16_t entries[] = {0x0000, 0xC0C1, 0xC181, 0x0140};
  for (uint8_t i = 0; i < 4; ++i) EXPECT_EQ(crc16_update(0, &i, 1), entries[i]) << int(i);
}

TEST(Crc16, ZeroLengthKeepsTheRegister) {
  EXPECT_EQ(crc16_update(0x1234, nullptr, 0), 0x1234);
}

TEST(Crc16, SlicedLoopMatchesBitwiseReferenceAtEveryAlignmentAndLength) {
  std::mt19937 random(20261212);
  std::vector<uint8_t> data(4096 + 64);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  for (size_t offset = 0; offset < 17; ++offset)
    for (size_t length = 0; length <= 80; ++length)
      ASSERT_EQ(crc16_update(0xA5C3, data.data() + offset, length),
                reference_crc(0xA5C3, data.data() + offset, length))
          << "offset " << offset << " length " << length;
  EXPECT_EQ(crc16_update(0, data.data(), 4096), reference_crc(0, data.data(), 4096));
}

TEST(Crc16, PiecewiseEqualsWhole) {
  std::mt19937 random(7);
  std::vector<uint8_t> data(100000);
  for (auto& b : data) b = static_cast<uint8_t>(random());
  const uint16_t whole = crc16_update(0, data.data(), data.size());
  uint16_t crc = 0;
  size_t at = 0;
  for (size_t piece = 1; at < data.size(); piece = piece * 3 + 1) {
    const size_t n = std::min(piece, data.size() - at);
    crc = crc16_update(crc, data.data() + at, n);
    at += n;
  }
  EXPECT_EQ(crc, whole);
  EXPECT_EQ(whole, reference_crc(0, data.data(), data.size()));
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
