// CRC-16 throughput on one core, against the byte-at-a-time table step that
// defines it.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/bench_support.h"
#include "sfx/archive.h"

namespace {

uint16_t byte_table_crc(uint16_t crc, const uint8_t* bytes, size_t length) {
  static const std::array<uint16_t, 256> table = [] {
    std::array<uint16_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
      uint16_t c = static_cast<uint16_t>(i);
      for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? static_cast<uint16_t>((c >> 1) ^ 0xA001) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  while (length-- > 0) crc = static_cast<uint16_t>(table[(crc ^ *bytes++) & 0xFF] ^ (crc >> 8));
  return crc;
}

template <uint16_t (*Crc)(uint16_t, const uint8_t*, size_t)>
void BM_Crc(benchmark::State& state) {
  const std::vector<uint8_t> data = bench::random_bytes(static_cast<size_t>(state.range(0)));
  uint16_t crc = 0;
  for (auto _ : state) {
    crc = Crc(crc, data.data(), data.size());
    benchmark::DoNotOptimize(crc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}

// 64 KiB stays in the first-level caches; the output buffer's 1,457,664 bytes
// is what the stub checks at a time.
BENCHMARK(BM_Crc<crc16_update>)->Arg(64 * 1024)->Arg(BUFFER_SIZE)->Arg(100);
BENCHMARK(BM_Crc<byte_table_crc>)->Arg(BUFFER_SIZE);

}  // namespace

BENCHMARK_MAIN();
