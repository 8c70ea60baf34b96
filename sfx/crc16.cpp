// CRC-16/LHA: reflected polynomial 0xA001, register starting at 0.
//
// The byte-at-a-time table step is the definition.  Long runs go through
// carry-less multiplication where the processor has it: the data are folded
// 64 bytes at a time into four 16-byte accumulators, whose bytes then go
// through the table; short runs, and processors without it, take 16 bytes
// per step with sixteen derived tables (slicing-by-16).  All give the same
// register as single steps.
#include <array>
#include <cstring>

#include "sfx/archive.h"

#if defined(__x86_64__) && defined(__GNUC__)
#include <cpuid.h>
#include <immintrin.h>
#define VEMO_CRC_CLMUL 1
#endif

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

// Built at first use into writable memory: a constant table would be folded
// into the stub's file by the compiler (8 KiB), and the stub must stay small.
struct CrcTableCache {
  CrcTables tables;
  bool built;
};
CrcTableCache crc_table_cache;

const CrcTables& crc_tables() {
  CrcTables& t = crc_table_cache.tables;
  if (!crc_table_cache.built) {
    for (int i = 0; i < 256; ++i) t[0][i] = crc16_of_byte(i);
    // Table k advances a byte through k further zero bytes.
    for (int k = 1; k < SLICES; ++k)
      for (int i = 0; i < 256; ++i)
        t[k][i] = static_cast<uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
    crc_table_cache.built = true;
  }
  return t;
}

uint16_t crc16_sliced(uint16_t crc, const uint8_t* bytes, size_t length) {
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

#ifdef VEMO_CRC_CLMUL

// Folding.  A 16-byte block loaded little-endian holds the message bit that
// comes first in its bit 0, which stands for the highest power of x.  Moving
// a block d bits further on multiplies it by x^d modulo the polynomial
// P = x^16 + x^15 + x^2 + 1; with the low and high halves L and H, the moved
// block is L * x^(d+63) + H * x^(d-1), times x, which the carry-less product
// of such reflected operands supplies by itself.  The constants are
// x^n mod P written reflected into 64 bits: the coefficient of x^t in bit
// 63 - t.
constexpr uint16_t CRC16_POLY = 0x8005;  // P without its x^16 term

constexpr uint64_t reflected_power(int n) {
  uint32_t r = 1;  // x^0
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r & 0x10000) r ^= 0x10000u | CRC16_POLY;
  }
  uint64_t out = 0;
  for (int t = 0; t < 16; ++t)
    if (r & (1u << t)) out |= uint64_t{1} << (63 - t);
  return out;
}

constexpr int FOLD_LANES = 4;
constexpr int LANE_BYTES = 16;
constexpr int FOLD_BYTES = FOLD_LANES * LANE_BYTES;
// From one accumulator to the same one 64 bytes on, and to the next one.
constexpr int FAR = 8 * FOLD_BYTES;
constexpr int NEAR = 8 * LANE_BYTES;
constexpr long long FAR_L = static_cast<long long>(reflected_power(FAR + 63));
constexpr long long FAR_H = static_cast<long long>(reflected_power(FAR - 1));
constexpr long long NEAR_L = static_cast<long long>(reflected_power(NEAR + 63));
constexpr long long NEAR_H = static_cast<long long>(reflected_power(NEAR - 1));
// Below this length the set-up costs more than folding saves.
constexpr size_t MIN_FOLD_LENGTH = 2 * FOLD_BYTES;

__attribute__((target("pclmul"))) inline __m128i fold(__m128i block, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(block, constants, 0x00),
                       _mm_clmulepi64_si128(block, constants, 0x11));
}

__attribute__((target("pclmul"))) uint16_t crc16_folded(uint16_t crc, const uint8_t* bytes,
                                                              size_t length) {
  // Low half: the multiplier of L; high half: that of H.
  const __m128i by_far = _mm_set_epi64x(FAR_H, FAR_L);
  const __m128i by_near = _mm_set_epi64x(NEAR_H, NEAR_L);
  auto load = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };

  // The register meets the first two bytes.
  __m128i x0 = _mm_xor_si128(load(bytes), _mm_cvtsi32_si128(crc));
  __m128i x1 = load(bytes + 16), x2 = load(bytes + 32), x3 = load(bytes + 48);
  bytes += FOLD_BYTES;
  length -= FOLD_BYTES;
  while (length >= FOLD_BYTES) {
    x0 = _mm_xor_si128(fold(x0, by_far), load(bytes));
    x1 = _mm_xor_si128(fold(x1, by_far), load(bytes + 16));
    x2 = _mm_xor_si128(fold(x2, by_far), load(bytes + 32));
    x3 = _mm_xor_si128(fold(x3, by_far), load(bytes + 48));
    bytes += FOLD_BYTES;
    length -= FOLD_BYTES;
  }
  x1 = _mm_xor_si128(fold(x0, by_near), x1);
  x2 = _mm_xor_si128(fold(x1, by_near), x2);
  x3 = _mm_xor_si128(fold(x2, by_near), x3);
  while (length >= LANE_BYTES) {
    x3 = _mm_xor_si128(fold(x3, by_near), load(bytes));
    bytes += LANE_BYTES;
    length -= LANE_BYTES;
  }
  // What is left is congruent to the message: the 16 bytes of the last
  // accumulator, from a zero register, then the tail.
  uint8_t last[LANE_BYTES];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x3);
  return crc16_sliced(crc16_sliced(0, last, LANE_BYTES), bytes, length);
}

bool processor_has_clmul() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    return __get_cpuid(1, &eax, &ebx, &ecx, &edx) != 0 && (ecx & bit_PCLMUL) != 0;
  }();
  return has;
}

#endif

}  // namespace

uint16_t crc16_update(uint16_t crc, const uint8_t* bytes, size_t length) {
#ifdef VEMO_CRC_CLMUL
  if (length >= MIN_FOLD_LENGTH && processor_has_clmul()) return crc16_folded(crc, bytes, length);
#endif
  return crc16_sliced(crc, bytes, length);
}
