// CRC-16/LHA: reflected polynomial 0xA001, register starting at 0.
//
// The byte-at-a-time table step is the definition; the loop below takes 16
// bytes per step with sixteen derived tables (slicing-by-16), which gives the
// same register as sixteen single steps.
#include <array>
#include <cstring>

#include "sfx/archive.h"

namespace {

constexpr int SLICES = 16;
constexpr uint16_t CRC16_POLY_REFLECTED = 0xA001;

using CrcTables = std::array<std::array<uint16_t, 256>, SLICES>;

constexpr uint16_t crc16_of_byte(int byte) {
  uint16_t crc = static_cast<uint16_t>(byte);
  for (int bit = 0; bit < 8; ++bit)
    crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ CRC16_POLY_REFLECTED)
                    : static_cast<uint16_t>(crc >> 1);
  return crc;
}

static_assert(crc16_of_byte(1) == 0xC0C1 && crc16_of_byte(2) == 0xC181 &&
              crc16_of_byte(3) == 0x0140);

// Built once at first use rather than stored: the stub's file must stay small.
const CrcTables& crc_tables() {
  static const CrcTables tables = [] {
    CrcTables t{};
    for (int i = 0; i < 256; ++i) t[0][i] = crc16_of_byte(i);
    // Table k advances a byte through k further zero bytes.
    for (int k = 1; k < SLICES; ++k)
      for (int i = 0; i < 256; ++i)
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    return t;
  }();
  return tables;
}

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length) {
  const CrcTables& t = crc_tables();
  while (length >= SLICES) {
    uint8_t b[SLICES];
    std::memcpy(b, bytes, SLICES);
    // The register meets only the first two bytes of the block.
    b[0] = static_cast<uint8_t>(b[0] ^ (crc & 0xFF));
    b[1] = static_cast<uint8_t>(b[1] ^ (crc >> 8));
    crc = static_cast<uint16_t>(t[15][b[0]] ^ t[14][b[1]] ^ t[13][b[2]] ^ t[12][b[3]] ^
                                t[11][b[4]] ^ t[10][b[5]] ^ t[9][b[6]] ^ t[8][b[7]] ^
                                t[7][b[8]] ^ t[6][b[9]] ^ t[5][b[10]] ^ t[4][b[11]] ^
                                t[3][b[12]] ^ t[2][b[13]] ^ t[1][b[14]] ^ t[0][b[15]]);
    bytes += SLICES;
    length -= SLICES;
  }
  while (length-- > 0) crc = static_cast<uint16_t>(t[0][(crc ^ *bytes++) & 0xFF] ^ (crc >> 8));
  return crc;
}
