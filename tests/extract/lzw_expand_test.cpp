// The dictionary decoder and the compressor that mirrors it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <list>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "pack/pack.h"
#include "sfx/archive.h"
#include "tests/support/decoder_run.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/test_support.h"

namespace {

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(dir.path().c_str());
    ASSERT_EQ(allocate_work_areas(), WorkAreas::ready);
    // A member without bounds unless a test gives them.
    run.member.stored_size = UINT32_MAX;
    run.member.original_size = UINT32_MAX;
  }
  void TearDown() override { unsetenv("VEMO_DRIVE_X"); }

  // Decodes the bytes of a file holding a stream (and whatever follows it),
  // as a member of these sizes (by default without bounds: the stream alone
  // decides where decoding ends).
  Decoded decode(const std::vector<uint8_t>& file_bytes, uint32_t stored_size = UINT32_MAX,
                 uint32_t original_size = UINT32_MAX) {
    return decode_stream_file(dir, file_bytes, stored_size, original_size);
  }
  Decoded decode_codes(const std::vector<uint16_t>& codes) { return decode(pack_codes(codes)); }

  TempDir dir;
};

std::vector<uint16_t> repeat(uint16_t code, size_t count) {
  return std::vector<uint16_t>(count, code);
}
std::vector<uint16_t> operator+(std::vector<uint16_t> a, const std::vector<uint16_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

constexpr int DYNAMIC_ENTRIES = 4096 - 257;  // codes until the dictionary is full

// The decoder as the format describes it, with whole strings and a plain
// list of leaves: the reference the in-place decoder must agree with.
struct ModelDecoder {
  std::vector<int> prefix = std::vector<int>(4096, 0);
  std::vector<uint8_t> suffix = std::vector<uint8_t>(4096, 0);
  std::vector<int> extensions = std::vector<int>(4096, 0);
  std::list<int> leaves;  // front: reused first
  int next_free = 257;
  int pending = 0;
  int slot = 0;
  std::string out;

  std::string text(int code) const {
    std::string s;
    for (; code > 256; code = prefix[code]) s.insert(s.begin(), static_cast<char>(suffix[code]));
    s.insert(s.begin(), static_cast<char>(code));
    return s;
  }
  // Takes the slot for the coming code, as the decoder does first.
  void take_slot() {
    if (next_free <= 4095) {
      slot = next_free++;
      return;
    }
    slot = leaves.front();
    leaves.pop_front();
    const int p = prefix[slot];
    if (--extensions[p] == 0 && p > 256) leaves.push_back(p);
  }
  // A code the decoder accepts after take_slot.
  bool defined(int code) const {
    return code < 256 || (code > 256 && code < next_free && code != slot);
  }
  void decode(int c) {
    int first = c;
    while (first > 256) first = prefix[first];
    if (pending != 0) suffix[pending] = static_cast<uint8_t>(first);
    out += text(c);
    pending = slot;
    if (extensions[c]++ == 0 && c > 256) leaves.remove(c);
    leaves.push_back(slot);
    prefix[slot] = c;
  }
};

// A random stream of codes that the format allows, with its expected output.
void random_stream(unsigned seed, int steps, std::vector<uint16_t>& codes, std::string& expected) {
  std::mt19937 rng(seed);
  ModelDecoder model;
  for (int i = 0; i < steps; ++i) {
    model.take_slot();
    int c;
    do {
      // Mostly dynamic codes, so that strings grow and entries get extended.
      c = rng() % 4 == 0 ? static_cast<int>(rng() % 256) : static_cast<int>(257 + rng() % 3839);
    } while (!model.defined(c));
    codes.push_back(static_cast<uint16_t>(c));
    model.decode(c);
  }
  codes.push_back(256);
  expected = model.out;
}

TEST_F(Decoder, HandMadeStreams) {
  const struct {
    std::vector<uint16_t> codes;
    std::string expected;
  } cases[] = {
      {{256}, ""},
      {{65, 257, 257, 256}, "AAAAA"},  // a code used right after the step that made it
      {{65, 66, 258, 256}, "ABBB"},
      {{65, 66, 257, 256}, "ABAB"},
      {{65, 66, 257, 259, 258, 256}, "ABABABABA"},
      {{65, 256, 66, 67}, "A"},  // nothing after the end code is decoded
      {{0, 255, 257, 256}, std::string("\0\xff\0\xff", 4)},
  };
  for (const auto& c : cases) {
    const Decoded d = decode_codes(c.codes);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.bytes, c.expected);
    EXPECT_EQ(d.crc, crc16_update(0, reinterpret_cast<const uint8_t*>(c.expected.data()),
                                  c.expected.size()));
  }
}

// Once code 4095 is assigned, each step reuses the oldest leaf: after 3839
// single 'A's, entries 257 to 4095 all read "AA", and the next step takes
// 257 (the front) for its entry, so 258 still reads "AA" and 257 now reads
// 258's text plus its own first byte.
TEST_F(Decoder, FullDictionaryReusesTheOldestLeaf) {
  const Decoded d = decode_codes(repeat(65, DYNAMIC_ENTRIES) + std::vector<uint16_t>{258, 257, 256});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.bytes, std::string(DYNAMIC_ENTRIES + 2 + 3, 'A'));
}

// Streams with every kind of entry, well past the full dictionary, against
// the plain model: slot order, leaf order and extension counts (a prefix
// rejoining the list at the back, a byte code never joining it) all show in
// what later codes decode to.
TEST_F(Decoder, AgreesWithTheModelThroughLeafReuse) {
  for (unsigned seed : {1u, 2u, 3u}) {
    std::vector<uint16_t> codes;
    std::string expected;
    random_stream(seed, 3 * DYNAMIC_ENTRIES, codes, expected);
    const Decoded d = decode_codes(codes);
    EXPECT_EQ(d.result, 0) << "seed " << seed;
    EXPECT_EQ(d.bytes, expected) << "seed " << seed;
  }
}

// Codes that no compressor writes end the member where they stand, whatever
// the tables hold from before, and never hang.
TEST_F(Decoder, UndefinedCodesEndTheMember) {
  // Tables left over from elsewhere, every entry its own prefix.
  for (int k = 0; k < 4096; ++k) {
    run.code_table[k].prefix = static_cast<int16_t>(k);
    run.code_table[k].suffix = static_cast<int16_t>(k);
  }
  const struct {
    std::vector<uint16_t> codes;
    std::string expected;
  } cases[] = {
      {{257, 65, 256}, ""},          // the slot of the very first step
      {{65, 258, 66, 256}, "A"},     // the slot being taken now
      {{65, 66, 4000, 67, 256}, "AB"},  // far beyond what is defined
      // Once full: the leaf being reused right now, which would link to itself.
      {repeat(65, DYNAMIC_ENTRIES) + std::vector<uint16_t>{257, 257, 256},
       std::string(DYNAMIC_ENTRIES, 'A')},
  };
  for (const auto& c : cases) {
    const Decoded d = decode_codes(c.codes);
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(d.bytes, c.expected);
  }
  // The same tables serve a valid member afterwards.
  EXPECT_EQ(decode_codes({65, 66, 258, 256}).bytes, "ABBB");
}

// A file that ends inside a group: whole codes are decoded, a code whose
// bits did not all arrive ends the member.
TEST_F(Decoder, FileEndingInsideAGroup) {
  const std::vector<uint8_t> ab = pack_codes({65, 66, 67, 68});
  const struct {
    size_t length;
    std::string expected;
  } cases[] = {{0, ""}, {1, ""}, {2, "A"}, {3, "AB"}, {4, "AB"}, {5, "ABC"}};
  for (const auto& c : cases) {
    const Decoded d = decode(std::vector<uint8_t>(ab.begin(), ab.begin() + c.length));
    EXPECT_EQ(d.result, 0) << c.length;
    EXPECT_EQ(d.bytes, c.expected) << c.length;
  }
}

// The reader reads ahead: the archive stands beyond the member's data.
TEST_F(Decoder, ReadsAheadPastTheStream) {
  std::vector<uint8_t> file = pack_codes({72, 105, 256});
  const size_t stream_size = file.size();
  file.insert(file.end(), 1000, 0x0E);
  const Decoded d = decode(file);
  EXPECT_EQ(d.bytes, "Hi");
  EXPECT_GT(d.archive_position, stream_size);
}

// The member's bounds: codes wanted beyond its stored data, or output
// beyond its original size, make it damaged, and nothing past the declared
// size reaches the output file.
TEST_F(Decoder, TheMembersBoundsEndIt) {
  const std::vector<uint8_t> abc_end = pack_codes({65, 66, 67, 256});
  std::vector<uint8_t> abc_then_more = pack_codes({65, 66, 67, 68});
  const uint32_t abc_size = static_cast<uint32_t>(pack_codes({65, 66}).size());
  const std::vector<uint8_t> next = pack_codes({69, 70, 256});
  abc_then_more.insert(abc_then_more.end(), next.begin(), next.end());
  const auto size_of = [](const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(bytes.size()); };
  const struct {
    const char* what;
    std::vector<uint8_t> file;
    uint32_t stored_size, original_size;
    uint16_t result;
    std::string bytes;
  } cases[] = {
      {"exactly its stream and its size", abc_end, size_of(abc_end), 3, 0, "ABC"},
      {"one byte more output than declared", abc_end, size_of(abc_end), 2, LZW_MEMBER_DAMAGED, ""},
      {"no end code within its stored data", abc_then_more, abc_size, 100, LZW_MEMBER_DAMAGED, ""},
      {"no stored data", next, 0, 100, LZW_MEMBER_DAMAGED, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Decoded d = decode(c.file, c.stored_size, c.original_size);
    EXPECT_EQ(d.result, c.result);
    EXPECT_EQ(d.bytes, c.bytes);
  }
}

TEST_F(Decoder, ReadErrorIs200) {
  write_file(dir / "stream", pack_codes({65, 256}));
  HostFile archive = HOST_NO_FILE, output = HOST_NO_FILE;
  uint32_t action = 0;
  // A handle without read access fails every read.
  ASSERT_EQ(host_open("X:\\stream", HOST_OPEN_IF_EXISTS, HOST_ACCESS_WRITE | HOST_DENY_NONE, 0,
                      &archive, &action),
            HOST_OK);
  ASSERT_EQ(host_open("X:\\out", HOST_REPLACE_IF_EXISTS | HOST_CREATE_IF_NEW,
                      HOST_ACCESS_READWRITE | HOST_DENY_WRITE, 0, &output, &action),
            HOST_OK);
  EXPECT_EQ(lzw_expand(archive, output), 200);
  EXPECT_EQ(host_close(archive), HOST_OK);
  EXPECT_EQ(host_close(output), HOST_OK);
}

std::vector<uint8_t> text_data(size_t size) {
  const std::string words =
      "It was the best of times, it was the worst of times, it was the age of wisdom, "
      "it was the age of foolishness, it was the epoch of belief, it was the epoch of "
      "incredulity.\r\n";
  std::vector<uint8_t> data;
  for (size_t i = 0; data.size() < size; ++i) {
    data.insert(data.end(), words.begin(), words.end());
    data.push_back(static_cast<uint8_t>('0' + i % 10));
  }
  data.resize(size);
  return data;
}

std::vector<uint8_t> binary_data(size_t size) {
  std::vector<uint8_t> data(size);
  for (size_t i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>((i % 512 < 300) ? 0 : (i * 7) ^ (i >> 9));
  return data;
}

std::vector<uint8_t> random_data(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

// Compressor and decoder agree on every kind of data, through full and
// reused dictionaries, several input blocks and several output blocks.
TEST_F(Decoder, RoundTrips) {
  const struct {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"two bytes", {0x00, 0xFF}},
      {"text", text_data(300000)},
      {"binary", binary_data(200000)},
      {"random", random_data(100000, 7)},
      {"one byte value", std::vector<uint8_t>(3000000, 0x5A)},
      {"one output block", text_data(BUFFER_SIZE)},
      {"one block and a byte", binary_data(BUFFER_SIZE + 1)},
      {"several input blocks", random_data(2 * READ_BLOCK_SIZE, 11)},
  };
  for (const auto& c : cases) {
    const std::vector<uint8_t> stream = lzw_compress(c.data.data(), c.data.size());
    const Decoded d = decode(stream);
    EXPECT_EQ(d.result, 0) << c.what;
    EXPECT_TRUE(d.bytes == std::string(c.data.begin(), c.data.end())) << c.what;
    EXPECT_EQ(d.crc, crc16_update(0, c.data.data(), c.data.size())) << c.what;
  }
}

TEST(Compressor, PacksTwelveBitCodesEndingInTheEndCode) {
  EXPECT_EQ(lzw_compress(nullptr, 0), pack_codes({256}));
  const uint8_t ab[] = {'A', 'B'};
  EXPECT_EQ(lzw_compress(ab, 2), pack_codes({65, 66, 256}));
  const uint8_t aaaaa[] = {'A', 'A', 'A', 'A', 'A'};
  EXPECT_EQ(lzw_compress(aaaaa, 5), pack_codes({65, 257, 257, 256}));
  // Text shrinks, random data does not.
  const std::vector<uint8_t> text = text_data(100000);
  EXPECT_LT(lzw_compress(text.data(), text.size()).size(), text.size() / 2);
}

}  // namespace
