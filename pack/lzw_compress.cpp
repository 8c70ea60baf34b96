// The dictionary coder's compressor, the mirror of lzw_expand.
//
// It keeps the decoder's dictionary and leaf list step for step.  At each
// step the decoder takes the slot for the new entry before it decodes the
// code it has just read, so the compressor takes that slot first as well:
// a reused slot leaves the dictionary at once and is never emitted.  The
// entry made by the previous step gets its last byte now, from the first
// byte of what this step emits, which is the next input byte.
#include <cstdint>
#include <vector>

#include "pack/pack.h"

namespace {

constexpr int ALPHABET = 256;
constexpr int DICTIONARY_CODES = 4096;
constexpr int END_CODE = 256;
constexpr int FIRST_DYNAMIC_CODE = 257;
constexpr int LAST_CODE = DICTIONARY_CODES - 1;
constexpr int LEAF_HEAD = END_CODE;
constexpr int NO_PENDING = 0;
constexpr int16_t NO_CHILD = -1;

struct CompressorState {
  std::vector<int16_t> prefix = std::vector<int16_t>(DICTIONARY_CODES, 0);
  std::vector<uint8_t> suffix = std::vector<uint8_t>(DICTIONARY_CODES, 0);
  std::vector<int16_t> leaf_prev = std::vector<int16_t>(DICTIONARY_CODES, -2);
  std::vector<int16_t> leaf_next = std::vector<int16_t>(DICTIONARY_CODES, -8);
  // child[code * 256 + byte]: the entry that extends code by byte.
  std::vector<int16_t> child = std::vector<int16_t>(DICTIONARY_CODES * ALPHABET, NO_CHILD);
  int next_free = FIRST_DYNAMIC_CODE;
  int pending = NO_PENDING;
};

struct CodePacker {
  std::vector<uint8_t>& out;
  int held = -1;  // first code of a group not yet written
};

void pack_code(CodePacker& packer, int code) {
  if (packer.held < 0) {
    packer.held = code;
    return;
  }
  packer.out.push_back(static_cast<uint8_t>(packer.held >> 4));
  packer.out.push_back(static_cast<uint8_t>(((packer.held & 0x0F) << 4) | (code >> 8)));
  packer.out.push_back(static_cast<uint8_t>(code & 0xFF));
  packer.held = -1;
}

void append_leaf(CompressorState& s, int code) {
  const int back = s.leaf_prev[LEAF_HEAD];
  s.leaf_prev[code] = static_cast<int16_t>(back);
  s.leaf_next[code] = LEAF_HEAD;
  s.leaf_next[back] = static_cast<int16_t>(code);
  s.leaf_prev[LEAF_HEAD] = static_cast<int16_t>(code);
}

// The decoder's slot step; a reused entry leaves the dictionary.
int take_slot(CompressorState& s) {
  if (s.next_free <= LAST_CODE) return s.next_free++;
  const int slot = s.leaf_next[LEAF_HEAD];
  const int after = s.leaf_next[slot];
  s.leaf_next[LEAF_HEAD] = static_cast<int16_t>(after);
  s.leaf_prev[after] = LEAF_HEAD;
  const int p = s.prefix[slot];
  if (++s.leaf_next[p] == 0) append_leaf(s, p);
  int16_t& link = s.child[p * ALPHABET + s.suffix[slot]];
  if (link == slot) link = NO_CHILD;
  return slot;
}

// The decoder's steps after a code c is decoded: the slot becomes the
// pending entry, extending c.
void add_entry(CompressorState& s, int slot, int c) {
  s.pending = slot;
  if (s.leaf_next[c] < 0) {
    --s.leaf_next[c];
  } else {
    s.leaf_next[s.leaf_prev[c]] = s.leaf_next[c];
    s.leaf_prev[s.leaf_next[c]] = s.leaf_prev[c];
    s.leaf_next[c] = -1;
  }
  append_leaf(s, slot);
  s.prefix[slot] = static_cast<int16_t>(c);
}

}  // namespace

std::vector<uint8_t> lzw_compress(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  out.reserve(length / 2 + 16);
  CodePacker packer{out};
  CompressorState s;
  for (int k = 0; k < ALPHABET; ++k) s.leaf_next[k] = -1;
  s.leaf_prev[LEAF_HEAD] = LEAF_HEAD;
  s.leaf_next[LEAF_HEAD] = LEAF_HEAD;

  size_t position = 0;
  while (position < length) {
    const int slot = take_slot(s);
    // The pending entry is complete now, unless its slot is the one being
    // reused (the decoder drops it in the same way).
    if (s.pending != NO_PENDING && s.pending != slot) {
      s.suffix[s.pending] = data[position];
      int16_t& link = s.child[s.prefix[s.pending] * ALPHABET + data[position]];
      if (link == NO_CHILD) link = static_cast<int16_t>(s.pending);
    }
    int code = data[position++];
    while (position < length) {
      const int16_t longer = s.child[code * ALPHABET + data[position]];
      if (longer == NO_CHILD) break;
      code = longer;
      ++position;
    }
    pack_code(packer, code);
    add_entry(s, slot, code);
  }
  pack_code(packer, END_CODE);
  // An odd last code shares its group with a second end code.
  if (packer.held >= 0) pack_code(packer, END_CODE);
  return out;
}
