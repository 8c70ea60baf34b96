// Writing archives in the payload format (used by vek, vek2exe and the tests).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct PackMember {
  std::string name;  // file name only
  std::string path;  // "" or a directory path ending in '\'
  uint16_t date = 0;
  uint16_t time = 0;
  uint32_t attributes = 0;
  std::vector<uint8_t> data;  // the member's original bytes
};

// How pack_member stores the data.
enum class PackMethod {
  automatic,   // compressed ('T') when that is smaller, else stored ('A')
  stored,      // always 'A'
  compressed,  // always 'T'
};

void pack_magic(std::vector<uint8_t>& out);
// Appends one member record with its data; returns the method byte used.
uint8_t pack_member(std::vector<uint8_t>& out, const PackMember& member, PackMethod method);
// Appends a member record's header, name and path (the data follow it).
void pack_member_header(std::vector<uint8_t>& out, uint8_t method, const PackMember& member,
                        uint32_t original_size, uint32_t stored_size, uint16_t crc);
// Appends a raw member record (any method byte, data as given, crc as given).
void pack_raw_member(std::vector<uint8_t>& out, uint8_t method, const PackMember& member,
                     uint32_t original_size, uint16_t crc, const std::vector<uint8_t>& stored);
void pack_end(std::vector<uint8_t>& out);

// The dictionary coder's compressor: a 12-bit code stream ending in code 256,
// packed two codes per three bytes, that lzw_expand decodes to the input.
std::vector<uint8_t> lzw_compress(const uint8_t* data, size_t length);

// The same in blocks, for members larger than memory should hold: start,
// any number of blocks, finish.  The codes are appended to out as they are
// made; the output equals lzw_compress of the blocks joined.  One member at
// a time per process (the dictionary tables are shared).
struct LzwCompression {
  int code = -1;  // the match still open at the end of the last block, or -1
  int slot = 0;   // the dictionary slot taken for that match
  int held = -1;  // first code of a three-byte group not written yet, or -1
};
void lzw_compress_start(LzwCompression& member);
void lzw_compress_block(LzwCompression& member, const uint8_t* data, size_t length,
                        std::vector<uint8_t>& out);
void lzw_compress_finish(LzwCompression& member, std::vector<uint8_t>& out);
// Packs a list of 12-bit codes as they are (for hand-made test streams).
std::vector<uint8_t> pack_codes(const std::vector<uint16_t>& codes);
