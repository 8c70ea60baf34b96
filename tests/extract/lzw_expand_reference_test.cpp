// The product's decoder against the literal reference decoder: the same
// bytes, CRC, write sizes and archive position on real and random data, on
// streams no compressor writes, and on streams cut short.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "host/syscalls.h"
#include "pack/pack.h"
#include "sfx/archive.h"
#include "tests/support/decoder_run.h"
#include "tests/support/drive_fixture.h"
#include "tests/support/lzw_reference.h"
#include "tests/support/test_support.h"

namespace {

std::vector<uint32_t> write_sizes;

ssize_t recording_write(int fd, const void* buffer, size_t length) {
  const ssize_t n = ::write(fd, buffer, length);
  if (n >= 0) write_sizes.push_back(static_cast<uint32_t>(length));
  return n;
}

class DecoderReference : public ::testing::Test {
 protected:
  void SetUp() override {
    map_drive_x(dir.path().c_str());
    ASSERT_EQ(allocate_work_areas(), WorkAreas::ready);
  }
  void TearDown() override {
    EXPECT_EQ(host_syscall_set("write", nullptr), HOST_OK);
    unsetenv("VEMO_DRIVE_X");
  }

  // Decodes the file with the product's decoder and with the reference, and
  // expects the same outcome; the member's stored data are stored_size bytes
  // (by default without bounds, as the literal decoder has none).
  void expect_same(const std::vector<uint8_t>& file_bytes, const std::string& what,
                   uint32_t stored_size = UINT32_MAX) {
    SCOPED_TRACE(what);
    // Only the decoder writes through the host while the hook is in.
    write_sizes.clear();
    EXPECT_EQ(host_syscall_set("write", reinterpret_cast<HostSyscallPtr>(&recording_write)), HOST_OK);
    const Decoded d = decode_stream_file(dir, file_bytes, stored_size, UINT32_MAX);
    EXPECT_EQ(host_syscall_set("write", nullptr), HOST_OK);
    const std::string& bytes = d.bytes;

    const ReferenceDecoded expected = reference_lzw_decode(file_bytes, stored_size);
    EXPECT_EQ(d.result, expected.result);
    EXPECT_EQ(bytes.size(), expected.bytes.size());
    EXPECT_TRUE(bytes == expected.bytes) << "first difference at " << first_difference(bytes, expected.bytes);
    EXPECT_EQ(d.crc, expected.crc);
    EXPECT_EQ(write_sizes, expected.write_sizes);
    EXPECT_EQ(d.archive_position, expected.bytes_read);
  }

  static size_t first_difference(const std::string& a, const std::string& b) {
    return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + std::min(a.size(), b.size()),
                                             b.begin()).first - a.begin());
  }

  TempDir dir;
};

std::vector<uint8_t> compressed(const std::vector<uint8_t>& data) {
  return lzw_compress(data.data(), data.size());
}

std::vector<uint8_t> random_bytes(size_t size, unsigned seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> data(size);
  for (auto& b : data) b = static_cast<uint8_t>(rng() % alphabet);
  return data;
}

// Text built from words of a small vocabulary, as source code and documents
// repeat theirs.
std::vector<uint8_t> word_text(size_t size, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::string> words;
  for (int w = 0; w < 400; ++w) {
    std::string word;
    for (int n = 2 + static_cast<int>(rng() % 9); n > 0; --n) word += static_cast<char>('a' + rng() % 26);
    words.push_back(word);
  }
  std::vector<uint8_t> data;
  while (data.size() < size) {
    // Frequent words near the front of the vocabulary.
    const std::string& word = words[std::min(rng() % 400, rng() % 400)];
    data.insert(data.end(), word.begin(), word.end());
    data.push_back(rng() % 12 == 0 ? '\n' : ' ');
  }
  data.resize(size);
  return data;
}

// The bytes of files that are on every machine that builds this project.
std::vector<uint8_t> machine_files(size_t size) {
  std::vector<uint8_t> data;
  const std::vector<std::string> roots = {source_path("sfx"), source_path("extract"),
                                          source_path("host"), "/proc/self/exe"};
  for (const std::string& root : roots) {
    std::vector<std::string> files;
    if (std::filesystem::is_directory(root)) {
      for (const auto& entry : std::filesystem::directory_iterator(root)) files.push_back(entry.path());
      std::sort(files.begin(), files.end());
    } else {
      files.push_back(root);
    }
    for (const std::string& file : files) {
      const std::string bytes = read_file(file);
      data.insert(data.end(), bytes.begin(), bytes.end());
      if (data.size() >= size) break;
    }
  }
  if (data.size() > size) data.resize(size);
  return data;
}

TEST_F(DecoderReference, CompressedData) {
  const size_t big = 2 * BUFFER_SIZE + 4321;  // several output blocks and input blocks
  const struct {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x7F}},
      {"files of this machine", machine_files(big)},
      {"word text", word_text(big, 1)},
      {"random", random_bytes(READ_BLOCK_SIZE + 999, 2)},
      {"four symbols", random_bytes(big, 3, 4)},
      {"one byte value: one chain, reused while pending", std::vector<uint8_t>(big, 'A')},
      {"zeros and text", [] {
         std::vector<uint8_t> d = std::vector<uint8_t>(BUFFER_SIZE - 5, 0);
         const std::vector<uint8_t> t = word_text(BUFFER_SIZE, 4);
         d.insert(d.end(), t.begin(), t.end());
         d.resize(d.size() + 100000, 0);
         return d;
       }()},
      {"exactly one output block", word_text(BUFFER_SIZE, 5)},
      {"exactly two output blocks", std::vector<uint8_t>(2 * BUFFER_SIZE, 0)},
      {"exactly one write", word_text(DATA_WRITE_SIZE, 8)},
      {"a long string across a write's end", [] {
         std::vector<uint8_t> d = word_text(DATA_WRITE_SIZE - 700, 9);
         d.resize(DATA_WRITE_SIZE + 200000, 'Z');
         return d;
       }()},
      {"random, one read and a group", random_bytes(DATA_READ_SIZE / 3 * 4 + 2, 10)},
  };
  for (const auto& c : cases) expect_same(compressed(c.data), c.what);
}

// A stream is followed by other records in an archive: the reader reads on.
TEST_F(DecoderReference, StreamFollowedByMoreData) {
  std::vector<uint8_t> file = compressed(word_text(50000, 6));
  const std::vector<uint8_t> more = compressed(word_text(50000, 7));
  file.insert(file.end(), more.begin(), more.end());
  expect_same(file, "two streams");
}

// A member inside an archive: the decoder reads its stored data and not a
// byte more, so the archive stands exactly at the next record, for members
// smaller than one read, of whole reads and a little over, and of several.
TEST_F(DecoderReference, MemberEndsAtTheNextRecord) {
  const std::vector<uint8_t> next_record = compressed(word_text(70000, 12));
  const struct {
    const char* what;
    std::vector<uint8_t> data;
  } cases[] = {
      {"one byte", {0x41}},
      {"small text", word_text(3000, 13)},
      {"random, about one read", random_bytes(DATA_READ_SIZE * 4 / 3 - 20, 14)},
      {"random, a little over one read", random_bytes(DATA_READ_SIZE * 4 / 3 + 300, 15)},
      {"random, several reads", random_bytes(3 * DATA_READ_SIZE + 777, 16)},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> file = compressed(c.data);
    const uint32_t stored_size = static_cast<uint32_t>(file.size());
    file.insert(file.end(), next_record.begin(), next_record.end());
    expect_same(file, c.what, stored_size);
    const ReferenceDecoded expected = reference_lzw_decode(file, stored_size);
    EXPECT_EQ(expected.bytes_read, stored_size) << c.what;
  }
}

// Streams with codes that no compressor writes, mostly defined ones so that
// the dictionary fills and entries are reused, now and then one that ends the
// member; also bare random bytes.
TEST_F(DecoderReference, RandomCodeStreams) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    std::vector<uint16_t> codes;
    const int length = 1000 + static_cast<int>(rng() % 20000);
    for (int i = 0; i < length; ++i) {
      // Step i takes code 257 + i for its entry while there are free codes;
      // the codes below it are defined.  Once the dictionary is full a code
      // ends the member only when it names the entry being reused.
      const int defined = std::min(257 + i, 4096);
      int code;
      switch (rng() % 8) {
        case 0: code = static_cast<int>(rng() % 256); break;
        case 1: code = std::max(0, defined - 1 - static_cast<int>(rng() % 3)); break;  // newest
        default: code = defined > 257 ? 257 + static_cast<int>(rng() % (defined - 257)) : 'a';
      }
      // Rarely a code beyond what is defined, or the end code.
      if (rng() % 5000 == 0) code = static_cast<int>(rng() % 4096);
      codes.push_back(static_cast<uint16_t>(code));
    }
    expect_same(pack_codes(codes), "codes, seed " + std::to_string(seed));
  }
  for (unsigned seed = 100; seed < 110; ++seed)
    expect_same(random_bytes(30000, seed), "random bytes, seed " + std::to_string(seed));
}

// Codes that repeat the newest entry build strings of every length up to the
// longest the dictionary holds (3,839 bytes).  Once it is full the only leaf
// is the entry of the step before, which each step takes again.
TEST_F(DecoderReference, LongestStrings) {
  std::vector<uint16_t> codes = {'x'};
  for (int code = 257; code <= 4094; ++code) codes.push_back(static_cast<uint16_t>(code));
  codes.insert(codes.end(), 2000, 4094);
  expect_same(pack_codes(codes), "longest strings");
}

// Files cut anywhere, inside a group too.
TEST_F(DecoderReference, CutStreams) {
  const std::vector<uint8_t> whole = compressed(machine_files(300000));
  std::mt19937 rng(9);
  for (int i = 0; i < 12; ++i) {
    const size_t cut = rng() % whole.size();
    expect_same(std::vector<uint8_t>(whole.begin(), whole.begin() + cut), "cut at " + std::to_string(cut));
  }
}

}  // namespace
