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
// Appends a raw member record (any method byte, data as given, crc as given).
void pack_raw_member(std::vector<uint8_t>& out, uint8_t method, const PackMember& member,
                     uint32_t original_size, uint16_t crc, const std::vector<uint8_t>& stored);
void pack_end(std::vector<uint8_t>& out);

// The dictionary coder's compressor: a 12-bit code stream ending in code 256,
// packed two codes per three bytes, that lzw_expand decodes to the input.
std::vector<uint8_t> lzw_compress(const uint8_t* data, size_t length);
// Packs a list of 12-bit codes as they are (for hand-made test streams).
std::vector<uint8_t> pack_codes(const std::vector<uint16_t>& codes);
