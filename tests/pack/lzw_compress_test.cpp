// The compressor fed in blocks: the same code stream as the whole input at
// once, wherever the blocks end (inside a match, at a dictionary reuse).
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "pack/pack.h"

namespace {

std::vector<uint8_t> sample(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  // Runs and repeats, so that matches are long and cross block ends, mixed
  // with noise, so that the dictionary fills and reuses its slots.
  for (size_t i = 0; i < size; ++i)
    data[i] = (i / 4096) % 3 == 0 ? static_cast<uint8_t>(rng()) : static_cast<uint8_t>("abcab"[i % 5]);
  return data;
}

std::vector<uint8_t> in_blocks(const std::vector<uint8_t>& data, const std::vector<size_t>& sizes) {
  std::vector<uint8_t> out;
  LzwCompression member;
  lzw_compress_start(member);
  size_t at = 0;
  for (size_t i = 0; at < data.size(); ++i) {
    const size_t length = std::min(sizes[i % sizes.size()], data.size() - at);
    lzw_compress_block(member, data.data() + at, length, out);
    at += length;
  }
  lzw_compress_finish(member, out);
  return out;
}

TEST(CompressorBlocks, SameStreamAsTheWholeInput) {
  const std::vector<std::vector<size_t>> splits = {{1}, {2}, {3}, {7, 1, 0, 4093}, {65536}, {1000003}};
  for (size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{100000}, size_t{1500000}}) {
    const std::vector<uint8_t> data = sample(size, static_cast<unsigned>(size));
    const std::vector<uint8_t> whole = lzw_compress(data.data(), data.size());
    for (const auto& sizes : splits) {
      if (size > 200000 && sizes[0] < 1000) continue;  // byte by byte through megabytes takes long
      EXPECT_EQ(in_blocks(data, sizes), whole) << size << " bytes in blocks of " << sizes[0];
    }
  }
}

}  // namespace
