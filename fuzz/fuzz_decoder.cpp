// Fuzz target: the dictionary decoder.  The input is decoded twice:
//  - as a code stream of its own (arbitrary codes, the end code anywhere or
//    nowhere): the decoder must come back with 0 and write exactly what the
//    literal decoder (tests/support/lzw_reference.h) writes, with the same CRC-16,
//    having read as far into the input;
//  - as data: compressed by the archiver's coder, the stream must decode to
//    exactly the input with the input's CRC-16 (dictionary full and reuse of
//    the oldest leaf included, for inputs long enough).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "fuzz/fuzz_support.h"
#include "pack/pack.h"
#include "sfx/archive.h"
#include "sfx/run_state.h"
#include "tests/support/lzw_reference.h"

namespace {

// The bytes written to an in-memory file, from its start.
std::string contents_of(HostFile file) {
  std::string bytes;
  char block[65536];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(file, block, sizeof block, at);
    if (n <= 0) return bytes;
    bytes.append(block, static_cast<size_t>(n));
    at += n;
  }
}

// A member without bounds: the stream alone decides where decoding ends.
void unbounded_member() {
  run.member.stored_size = UINT32_MAX;
  run.member.original_size = UINT32_MAX;
}

void decode_code_stream(const uint8_t* data, size_t size) {
  const HostFile archive = fuzz_memory_file(data, size);
  const HostFile output = fuzz_memory_file(nullptr, 0);
  unbounded_member();
  run.running_crc = 0;
  const uint16_t result = lzw_expand(archive, output);
  if (result != 0) fuzz_fail("decoder", "result " + std::to_string(result));

  const ReferenceDecoded expected = reference_lzw_decode(std::vector<uint8_t>(data, data + size));
  if (contents_of(output) != expected.bytes)
    fuzz_fail("decoder", "output differs from the literal decoder's");
  if (run.running_crc != expected.crc) fuzz_fail("decoder", "CRC differs from the literal decoder's");
  if (lseek(archive, 0, SEEK_CUR) != static_cast<off_t>(expected.bytes_read))
    fuzz_fail("decoder", "read a different part of the input than the literal decoder");
  // Memory files: nothing is lost when a close fails.
  (void)host_close(output);
  (void)host_close(archive);
}

void round_trip(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> codes = lzw_compress(data, size);
  const HostFile archive = fuzz_memory_file(codes.data(), codes.size());
  const HostFile output = fuzz_memory_file(nullptr, 0);
  // The member's own bounds: exactly its stream and its size.
  run.member.stored_size = static_cast<uint32_t>(codes.size());
  run.member.original_size = static_cast<uint32_t>(size);
  run.running_crc = 0;
  const uint16_t result = lzw_expand(archive, output);
  if (result != 0) fuzz_fail("round trip", "result " + std::to_string(result));

  std::vector<uint8_t> decoded(size + 1);
  const ssize_t got = pread(output, decoded.data(), decoded.size(), 0);
  if (got != static_cast<ssize_t>(size) ||
      !std::equal(decoded.begin(), decoded.begin() + static_cast<std::ptrdiff_t>(size), data))
    fuzz_fail("round trip", "decoded " + std::to_string(got) + " bytes of " + std::to_string(size) +
                                ", not the input");
  if (run.running_crc != crc16_update(0, data, size)) fuzz_fail("round trip", "CRC differs");
  // Memory files: nothing is lost when a close fails.
  (void)host_close(output);
  (void)host_close(archive);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  fuzz_allocate_work_areas();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  decode_code_stream(data, size);
  round_trip(data, size);
  return 0;
}
