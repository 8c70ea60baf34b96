// The dictionary decoder in its literal form, on memory: the prefix chain of
// each code is reversed in place on the way down to its first byte and
// restored on the way back up, bytes are put one at a time, and the leaf list
// is kept step for step.  It is the reference that the product's decoder is
// compared with (tests) and measured against (benchmarks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sfx/archive.h"
#include "sfx/run_state.h"

struct ReferenceDecoded {
  uint16_t result = 0;               // 0; the reference knows no I/O errors
  std::string bytes;                 // everything written
  std::vector<uint32_t> write_sizes; // one entry per write
  uint16_t crc = 0;
  uint64_t bytes_read = 0;           // how far the reader read into the input
};

namespace lzw_reference {

constexpr int END_CODE = 256;
constexpr int FIRST_DYNAMIC_CODE = 257;
constexpr int LAST_CODE = DICTIONARY_SIZE - 1;
constexpr int LEAF_HEAD = END_CODE;

struct Reader {
  const std::vector<uint8_t>& input;
  uint64_t end;  // the member's stored data end here, or with the input
  std::vector<uint16_t> codes;
  size_t cursor = 0;
  uint64_t taken = 0;
  bool end_of_input = false;
};

// One read of at most DATA_READ_SIZE bytes, never past the member, unpacked;
// the first code.
inline int refill(Reader& r) {
  if (r.end_of_input) return END_CODE;
  const uint64_t left = r.end - r.taken;
  const uint32_t delivered = static_cast<uint32_t>(left < DATA_READ_SIZE ? left : DATA_READ_SIZE);
  const uint8_t* raw = r.input.data() + r.taken;
  r.taken += delivered;
  if (delivered == 0) {
    r.end_of_input = true;
    return END_CODE;
  }
  r.codes.clear();
  for (uint32_t g = 0; g + 3 <= delivered; g += 3) {
    r.codes.push_back(static_cast<uint16_t>((raw[g] << 4) | (raw[g + 1] >> 4)));
    r.codes.push_back(static_cast<uint16_t>(((raw[g + 1] & 0x0F) << 8) | raw[g + 2]));
  }
  // A code whose bits did not all arrive reads as the end code.
  if (delivered % 3 == 2) {
    const uint32_t g = delivered - 2;
    r.codes.push_back(static_cast<uint16_t>((raw[g] << 4) | (raw[g + 1] >> 4)));
  }
  if (delivered % 3 != 0) r.codes.push_back(END_CODE);
  r.cursor = 1;
  return r.codes[0];
}

inline int fetch(Reader& r) {
  if (r.cursor < r.codes.size()) return r.codes[r.cursor++];
  return refill(r);
}

struct Writer {
  ReferenceDecoded& out;
  std::string buffer;
};

inline void flush(Writer& w) {
  w.out.crc = crc16_update(w.out.crc, reinterpret_cast<const uint8_t*>(w.buffer.data()),
                           w.buffer.size());
  if (!w.buffer.empty()) {
    w.out.bytes += w.buffer;
    w.out.write_sizes.push_back(static_cast<uint32_t>(w.buffer.size()));
  }
  w.buffer.clear();
}

inline void put(Writer& w, uint8_t byte) {
  if (w.buffer.size() == DATA_WRITE_SIZE) flush(w);
  w.buffer.push_back(static_cast<char>(byte));
}

inline void append_leaf(LeafEntry* leaf, int code) {
  const int back = leaf[LEAF_HEAD].prev;
  leaf[code].prev = static_cast<int16_t>(back);
  leaf[code].next = LEAF_HEAD;
  leaf[back].next = static_cast<int16_t>(code);
  leaf[LEAF_HEAD].prev = static_cast<int16_t>(code);
}

}  // namespace lzw_reference

// Decodes one member's code stream from the input, which may hold more
// after the member's stored_size bytes.  A code that names no entry yet, or
// the entry being reused in its own step, ends the member as the end code
// does; so does the end of its stored data (which the product's decoder
// reports as damage: the cases compared keep their end code inside).
inline ReferenceDecoded reference_lzw_decode(const std::vector<uint8_t>& input,
                                             uint64_t stored_size = UINT64_MAX) {
  using namespace lzw_reference;
  ReferenceDecoded decoded;
  std::vector<CodeEntry> table_storage(DICTIONARY_SIZE, CodeEntry{0, 0});
  std::vector<LeafEntry> leaf_storage(DICTIONARY_SIZE, LeafEntry{-2, -8});
  CodeEntry* table = table_storage.data();
  LeafEntry* leaf = leaf_storage.data();
  for (int k = 0; k < END_CODE; ++k) leaf[k].next = -1;
  leaf[LEAF_HEAD].prev = leaf[LEAF_HEAD].next = LEAF_HEAD;
  Reader reader{input, stored_size < input.size() ? stored_size : input.size(), {}, 0, 0, false};
  Writer writer{decoded, {}};
  writer.buffer.reserve(DATA_WRITE_SIZE);

  int next_free = FIRST_DYNAMIC_CODE;
  int pending = 0;
  for (;;) {
    const int c = fetch(reader);
    int slot;
    if (next_free <= LAST_CODE) {
      slot = next_free++;
    } else {
      slot = leaf[LEAF_HEAD].next;
      const int after = leaf[slot].next;
      leaf[LEAF_HEAD].next = static_cast<int16_t>(after);
      leaf[after].prev = LEAF_HEAD;
      const int p = table[slot].prefix;
      if (++leaf[p].next == 0) append_leaf(leaf, p);
    }
    if (c == END_CODE) break;
    if (c > END_CODE && (c >= next_free || c == slot)) break;

    int d = c, e = 0;
    if (c > END_CODE) {
      int f;
      do {
        f = table[d].prefix;
        table[d].prefix = static_cast<int16_t>(e);
        e = d;
        d = f;
      } while (f > END_CODE);
    }
    table[pending].suffix = static_cast<int16_t>(d);
    put(writer, static_cast<uint8_t>(d));
    int cur = d;
    while (e != 0) {
      put(writer, static_cast<uint8_t>(table[e].suffix & 0xFF));
      const int h = table[e].prefix;
      table[e].prefix = static_cast<int16_t>(cur);
      cur = e;
      e = h;
    }
    pending = slot;
    if (leaf[c].next < 0) {
      --leaf[c].next;
    } else {
      leaf[leaf[c].prev].next = leaf[c].next;
      leaf[leaf[c].next].prev = leaf[c].prev;
      leaf[c].next = -1;
    }
    append_leaf(leaf, slot);
    table[slot].prefix = static_cast<int16_t>(c);
  }
  flush(writer);
  decoded.bytes_read = reader.taken;
  return decoded;
}
