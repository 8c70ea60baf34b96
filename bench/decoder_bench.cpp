// The dictionary decoder as the stub runs it: codes read from a file, bytes
// written to the null device with their CRC.  Throughput counts output bytes.
// Each data set runs through the product's decoder and through the literal
// decoder it replaced (the tests' reference, which works on memory: its
// figures hold no reads or writes, so they flatter it a little).
#include <benchmark/benchmark.h>

#include <cstdlib>

#include "bench/bench_support.h"
#include "extract/extract.h"
#include "pack/pack.h"
#include "tests/support/lzw_reference.h"

namespace {

constexpr size_t DATA_SIZE = 8 * 1024 * 1024;

enum class Decoder { product, literal };

void decode_member(benchmark::State& state, Decoder decoder, const char* name,
                   const std::vector<uint8_t>& data) {
  if (decoder == Decoder::literal) {
    const std::vector<uint8_t> stream = lzw_compress(data.data(), data.size());
    for (auto _ : state) benchmark::DoNotOptimize(reference_lzw_decode(stream));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
    return;
  }
  if (allocate_work_areas() != WorkAreas::ready) std::abort();
  const std::vector<uint8_t> stream = lzw_compress(data.data(), data.size());
  bench::write_scratch_file(name, stream);
  // The member the decoder is bounded by.
  run.member.stored_size = static_cast<uint32_t>(stream.size());
  run.member.original_size = static_cast<uint32_t>(data.size());
  const HostFile archive = bench::open_scratch_file(name);
  const HostFile output = bench::open_null_output();
  if (archive == HOST_NO_FILE || output == HOST_NO_FILE) {
    state.SkipWithError("cannot open the stream or the null device");
    return;
  }
  for (auto _ : state) {
    (void)host_set_position(archive, 0, HOST_SEEK_BEGIN, nullptr);  // a regular file: moves cannot fail
    run.running_crc = 0;
    benchmark::DoNotOptimize(lzw_expand(archive, output));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  (void)host_close(archive);  // only read, or the null device
  (void)host_close(output);  // only read, or the null device
}

const std::vector<uint8_t>& text() {
  static const std::vector<uint8_t> data = bench::files_under("/usr/share", DATA_SIZE);
  return data;
}
const std::vector<uint8_t>& binary() {
  static const std::vector<uint8_t> data = bench::files_under("/usr/bin", DATA_SIZE);
  return data;
}
const std::vector<uint8_t>& random() {
  static const std::vector<uint8_t> data = bench::random_bytes(DATA_SIZE);
  return data;
}
// A small member: the set-up of each member counts.
const std::vector<uint8_t>& small() {
  static const std::vector<uint8_t> data = bench::files_under("/usr/share", 2000);
  return data;
}

template <Decoder D>
void BM_Text(benchmark::State& state) { decode_member(state, D, "text.lzw", text()); }
template <Decoder D>
void BM_Binary(benchmark::State& state) { decode_member(state, D, "binary.lzw", binary()); }
template <Decoder D>
void BM_Random(benchmark::State& state) { decode_member(state, D, "random.lzw", random()); }
template <Decoder D>
void BM_SmallMember(benchmark::State& state) { decode_member(state, D, "small.lzw", small()); }

BENCHMARK(BM_Text<Decoder::product>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Text<Decoder::literal>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary<Decoder::product>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Binary<Decoder::literal>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random<Decoder::product>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Random<Decoder::literal>)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallMember<Decoder::product>)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallMember<Decoder::literal>)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
