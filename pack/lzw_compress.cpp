// The dictionary coder's compressor, the mirror of lzw_expand.
//
// It keeps the decoder's dictionary and leaf list step for step.  At each
// step the decoder takes the slot for the new entry before it decodes the
// code it has just read, so the compressor takes that slot first as well:
// a reused slot leaves the dictionary at once and is never emitted.  The
// entry made by the previous step gets its last byte now, from the first
// byte of what this step emits, which is the next input byte.
//
// The entries are found through a table of every code's extension by every
// byte (2 MiB), made once per process: a member clears only the links that
// its own entries set.  The leaf list is kept as the decoder keeps it: a
// queue of the codes in the order they became leaves, a stale entry passed
// over at the front, each code's extension count and latest place beside it.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "pack/pack.h"

namespace {

constexpr int ALPHABET = 256;
constexpr int DICTIONARY_CODES = 4096;
constexpr int END_CODE = 256;
constexpr int FIRST_DYNAMIC_CODE = 257;
constexpr int LAST_CODE = DICTIONARY_CODES - 1;
constexpr int NO_PENDING = 0;
constexpr int16_t NO_CHILD = -1;
// Room for the leaf queue, as in the decoder: twice the dynamic entries.
constexpr uint32_t QUEUE_SIZE = 8192;
constexpr uint32_t QUEUE_MASK = QUEUE_SIZE - 1;

struct CompressorState {
  int16_t prefix[DICTIONARY_CODES];
  uint8_t suffix[DICTIONARY_CODES];
  // Extensions of each code; a byte code one more, so it is never a leaf.
  int16_t extensions[DICTIONARY_CODES];
  // Each code's latest place in the leaf queue.
  uint16_t queued_at[DICTIONARY_CODES];
  uint16_t leaf_queue[QUEUE_SIZE];
  uint32_t head;
  uint32_t tail;
  // child[byte * 4096 + code]: the entry that extends code by byte.  By
  // byte first, so that the extensions by the frequent bytes share pages.
  int16_t child[ALPHABET * DICTIONARY_CODES];
  int next_free;
  int pending;
  bool full;  // every code has been given out; slots come from the queue
};

inline int link_index(int code, int byte) { return byte * DICTIONARY_CODES + code; }

// Two 12-bit codes per three bytes, into room the caller has made.
struct CodePacker {
  uint8_t* out;
  int held;  // first code of a group not yet written, or -1
};

inline void pack_code(CodePacker& packer, int code) {
  if (packer.held < 0) {
    packer.held = code;
    return;
  }
  packer.out[0] = static_cast<uint8_t>(packer.held >> 4);
  packer.out[1] = static_cast<uint8_t>(((packer.held & 0x0F) << 4) | (code >> 8));
  packer.out[2] = static_cast<uint8_t>(code & 0xFF);
  packer.out += 3;
  packer.held = -1;
}

inline void enqueue(CompressorState& s, int code) {
  s.leaf_queue[s.tail] = static_cast<uint16_t>(code);
  s.queued_at[code] = static_cast<uint16_t>(s.tail);
  s.tail = (s.tail + 1) & QUEUE_MASK;
}

// The decoder's slot step; a reused entry leaves the dictionary.
inline int take_slot(CompressorState& s) {
  if (s.next_free <= LAST_CODE) return s.next_free++;
  if (!s.full) {
    // Until now no entry has become a leaf twice: the leaves in the order
    // they were made.
    for (int k = FIRST_DYNAMIC_CODE; k <= LAST_CODE; ++k)
      if (s.extensions[k] == 0) enqueue(s, k);
    s.full = true;
  }
  int slot;
  for (;;) {
    slot = s.leaf_queue[s.head];
    const bool live = s.extensions[slot] == 0 && s.queued_at[slot] == s.head;
    s.head = (s.head + 1) & QUEUE_MASK;
    if (live) break;
  }
  const int p = s.prefix[slot];
  // With no extension left p is a leaf again; the queue entry written
  // otherwise is overwritten by the next one.
  const bool leaf_now = --s.extensions[p] == 0;
  s.leaf_queue[s.tail] = static_cast<uint16_t>(p);
  s.queued_at[p] = static_cast<uint16_t>(s.tail);
  s.tail = (s.tail + leaf_now) & QUEUE_MASK;
  int16_t& link = s.child[link_index(p, s.suffix[slot])];
  if (link == slot) link = NO_CHILD;
  return slot;
}

// The decoder's steps after a code c is decoded: the slot becomes the
// pending entry, extending c.
inline void add_entry(CompressorState& s, int slot, int c) {
  s.pending = slot;
  ++s.extensions[c];
  s.extensions[slot] = 0;
  if (s.full) enqueue(s, slot);
  s.prefix[slot] = static_cast<int16_t>(c);
}

CompressorState& compressor_state() {
  static const std::unique_ptr<CompressorState> state = [] {
    auto made = std::make_unique<CompressorState>();
    std::fill(std::begin(made->child), std::end(made->child), NO_CHILD);
    return made;
  }();
  return *state;
}

void start_member(CompressorState& s) {
  for (int k = 0; k < ALPHABET; ++k) s.extensions[k] = 1;
  s.head = s.tail = 0;
  s.next_free = FIRST_DYNAMIC_CODE;
  s.pending = NO_PENDING;
  s.full = false;
}

// Every link points at an entry made in this member whose prefix and suffix
// name the link's place, so clearing those of the entries made leaves the
// table empty for the next member.
void end_member(CompressorState& s) {
  for (int k = FIRST_DYNAMIC_CODE; k < s.next_free; ++k) {
    int16_t& link = s.child[link_index(s.prefix[k], s.suffix[k])];
    if (link == k) link = NO_CHILD;
  }
}

}  // namespace

void lzw_compress_start(LzwCompression& member) {
  start_member(compressor_state());
  member = LzwCompression{};
}

// A match may run on past the end of a block: it is kept open in member
// until a byte that does not extend it arrives, or the member ends.
void lzw_compress_block(LzwCompression& member, const uint8_t* data, size_t length,
                        std::vector<uint8_t>& out) {
  // At most one code per input byte, the open match and a held code: three
  // bytes for every two codes.
  const size_t used = out.size();
  out.resize(used + (length + 3) / 2 * 3);
  CodePacker packer{out.data() + used, member.held};
  CompressorState& s = compressor_state();
  size_t position = 0;
  int code = member.code;
  int slot = member.slot;
  if (code >= 0) {
    while (position < length) {
      const int16_t longer = s.child[link_index(code, data[position])];
      if (longer == NO_CHILD) break;
      code = longer;
      ++position;
    }
    if (position < length) {
      pack_code(packer, code);
      add_entry(s, slot, code);
      code = -1;
    }
  }
  while (position < length) {
    slot = take_slot(s);
    // The pending entry is complete now, unless its slot is the one being
    // reused (the decoder drops it in the same way).
    if (s.pending != NO_PENDING && s.pending != slot) {
      s.suffix[s.pending] = data[position];
      int16_t& link = s.child[link_index(s.prefix[s.pending], data[position])];
      if (link == NO_CHILD) link = static_cast<int16_t>(s.pending);
    }
    code = data[position++];
    while (position < length) {
      const int16_t longer = s.child[link_index(code, data[position])];
      if (longer == NO_CHILD) break;
      code = longer;
      ++position;
    }
    if (position == length) break;  // the next block may extend it
    pack_code(packer, code);
    add_entry(s, slot, code);
    code = -1;
  }
  member.code = code;
  member.slot = slot;
  member.held = packer.held;
  out.resize(static_cast<size_t>(packer.out - out.data()));
}

void lzw_compress_finish(LzwCompression& member, std::vector<uint8_t>& out) {
  const size_t used = out.size();
  out.resize(used + 6);
  CodePacker packer{out.data() + used, member.held};
  CompressorState& s = compressor_state();
  if (member.code >= 0) {
    pack_code(packer, member.code);
    add_entry(s, member.slot, member.code);
  }
  pack_code(packer, END_CODE);
  // An odd last code shares its group with a second end code.
  if (packer.held >= 0) pack_code(packer, END_CODE);
  end_member(s);
  member = LzwCompression{};
  out.resize(static_cast<size_t>(packer.out - out.data()));
}

std::vector<uint8_t> lzw_compress(const uint8_t* data, size_t length) {
  std::vector<uint8_t> out;
  LzwCompression member;
  lzw_compress_start(member);
  lzw_compress_block(member, data, length, out);
  lzw_compress_finish(member, out);
  return out;
}
