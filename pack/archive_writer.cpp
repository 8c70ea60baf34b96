// Writing archives in the payload format: magic, member records, end record.
#include "pack/pack.h"
#include "sfx/archive.h"

namespace {

// Builds payload archives in a caller's byte vector: pack_magic first, one record per member from
// pack_member (or from pack_raw_member and pack_member_header for hand-made records), then
// pack_end. Every multi-byte field is written low byte first. pack_member takes the CRC of the
// original bytes and chooses between the stored and compressed forms, while pack_codes packs a
// given code list without compressing anything.
constexpr uint16_t END_CODE = 256;

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  // Low byte first: 0x1234 is written as 34 12.
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  put_u16(out, static_cast<uint16_t>(value));
  put_u16(out, static_cast<uint16_t>(value >> 16));
}

void put_text(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

}  // namespace

void pack_magic(std::vector<uint8_t>& out) {
  out.insert(out.end(), PAYLOAD_MAGIC, PAYLOAD_MAGIC + sizeof(PAYLOAD_MAGIC));
}

// The caller keeps names within MAX_MEMBER_NAME, paths within MAX_MEMBER_PATH
// and data below 4 GiB; the record's fields cannot hold more.
void pack_member_header(std::vector<uint8_t>& out, uint8_t method, const PackMember& member,
                        uint32_t original_size, uint32_t stored_size, uint16_t crc) {
  out.push_back(RECORD_MARKER);
  out.push_back(method);
  // The casts keep only the low 16 bits, so the lengths written match the texts only within the
  // stated limits.
  put_u16(out, static_cast<uint16_t>(member.name.size()));
  put_u16(out, static_cast<uint16_t>(member.path.size()));
  put_u16(out, member.date);
  put_u16(out, member.time);
  put_u32(out, original_size);
  put_u32(out, stored_size);
  put_u32(out, member.attributes);
  put_u16(out, crc);
  put_text(out, member.name);
  // An empty path writes no bytes at all, not even a terminating zero; the name always gets one.
  if (!member.path.empty()) put_text(out, member.path);
}

void pack_raw_member(std::vector<uint8_t>& out, uint8_t method, const PackMember& member,
                     uint32_t original_size, uint16_t crc, const std::vector<uint8_t>& stored) {
  pack_member_header(out, method, member, original_size, static_cast<uint32_t>(stored.size()), crc);
  out.insert(out.end(), stored.begin(), stored.end());
}

uint8_t pack_member(std::vector<uint8_t>& out, const PackMember& member, PackMethod method) {
  // The CRC, seeded with 0, covers the original data whatever method is chosen.
  const uint16_t crc = crc16_update(0, member.data.data(), member.data.size());
  const auto original_size = static_cast<uint32_t>(member.data.size());
  if (method != PackMethod::stored) {
    std::vector<uint8_t> compressed = lzw_compress(member.data.data(), member.data.size());
    // In automatic mode the compressed form wins only when strictly smaller; a tie, or empty data,
    // is stored.
    if (method == PackMethod::compressed || compressed.size() < member.data.size()) {
      pack_raw_member(out, METHOD_COMPRESSED, member, original_size, crc, compressed);
      return METHOD_COMPRESSED;
    }
  }
  pack_raw_member(out, METHOD_STORED, member, original_size, crc, member.data);
  return METHOD_STORED;
}

void pack_end(std::vector<uint8_t>& out) {
  out.push_back(RECORD_MARKER);
  out.push_back(METHOD_END);
}

// Two 12-bit codes per three bytes, most significant bits first; an odd last
// code shares its group with the end code.
std::vector<uint8_t> pack_codes(const std::vector<uint16_t>& codes) {
  std::vector<uint8_t> out;
  out.reserve((codes.size() + 1) / 2 * 3);
  for (size_t i = 0; i < codes.size(); i += 2) {
    const uint16_t first = codes[i] & 0xFFF;
    // An odd count pads its last group with END_CODE.
    const uint16_t second = (i + 1 < codes.size() ? codes[i + 1] : END_CODE) & 0xFFF;
    // Codes 0xABC and 0x123 become the bytes AB C1 23.
    out.push_back(static_cast<uint8_t>(first >> 4));
    out.push_back(static_cast<uint8_t>(((first & 0x0F) << 4) | (second >> 8)));
    out.push_back(static_cast<uint8_t>(second));
  }
  return out;
}
