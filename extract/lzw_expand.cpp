// The dictionary decoder: 12-bit codes, end code 256, 4096 entries, and once
// the dictionary is full the oldest leaf entry is reused.
//
// Each entry's string is copied from the place in the output buffer where it
// was last written, in 16-byte moves.  The entry made in a step stands for
// the string just output followed by the first byte of the next one, so it
// lies in the output at once, at the place where that string starts; every
// code decoded moves its place up to where it was written now.  Only when
// that place is gone (a block was written out since, or the string would
// cross the end of the buffer) is the string built by walking its prefix
// chain backwards from its last byte.
//
// Reads move DATA_READ_SIZE bytes at a time, never past the member's stored
// data, and writes DATA_WRITE_SIZE: only the front of the two work buffers is
// ever touched.

#include <bit>
#include <cstddef>
#include <cstring>

#include "extract/extract.h"
#include "sfx/archive.h"

namespace {

constexpr int END_CODE = 256;
constexpr int FIRST_DYNAMIC_CODE = 257;
constexpr int LAST_CODE = DICTIONARY_SIZE - 1;
// Entry 256 never stands for a string: the first step, which has no pending
// entry, gives its last byte to it.
constexpr int NO_PENDING = END_CODE;

constexpr int DYNAMIC_ENTRIES = LAST_CODE - FIRST_DYNAMIC_CODE + 1;  // 3,839
// The longest string: a chain through every dynamic entry down to a byte.
constexpr int MAX_STRING = DYNAMIC_ENTRIES + 1;
constexpr int MOVE_WIDTH = 16;
// The output buffer is written out whenever it holds this many bytes.
constexpr int32_t OUTPUT_BLOCK = static_cast<int32_t>(DATA_WRITE_SIZE);
// Below this fill of the output buffer any string, with the bytes a move
// writes beyond it, fits without a flush.
constexpr int32_t ROOM_FOR_ANY_STRING = OUTPUT_BLOCK - MAX_STRING - 2 * MOVE_WIDTH;
constexpr int32_t NOT_IN_BUFFER = -1;

// Offset of the raw block inside the code buffer: a read of R bytes becomes
// 4R/3 bytes of codes, so the raw block ends there and unpacking three bytes
// into two 16-bit codes from the front never overtakes the bytes still to be
// unpacked.
constexpr uint32_t RAW_BLOCK_OFFSET = DATA_READ_SIZE / 3;
static_assert(RAW_BLOCK_OFFSET + DATA_READ_SIZE <= BUFFER_SIZE);

static_assert(NOT_IN_BUFFER == -1 && MAX_STRING == 3840);  // as StringPlace documents

// The queue of leaves (see decode_codes).  It never holds more entries than
// this: the leaves that were live when the oldest one joined (at most 3,839,
// itself included) are each taken before it, one a step, and a step adds at
// most two entries.
constexpr uint32_t QUEUE_MASK = LEAF_QUEUE_SIZE - 1;
static_assert(LEAF_QUEUE_SIZE >= 2 * DYNAMIC_ENTRIES + 3 && LEAF_QUEUE_SIZE <= 32768);
static_assert((LEAF_QUEUE_SIZE & QUEUE_MASK) == 0);

// A leaf list entry read and written as one word: its place in the queue in
// the low half, its count of extensions in the high half.  A leaf's word is
// thus its place, and a single comparison tells its live queue entry.
constexpr uint32_t ONE_EXTENSION = 1u << 16;
constexpr uint32_t PLACE_BITS = ONE_EXTENSION - 1;
static_assert(sizeof(LeafEntry) == 4 && offsetof(LeafEntry, prev) == 0);
static_assert(QUEUE_MASK <= PLACE_BITS);

inline uint32_t leaf_word(const LeafEntry* leaf, int k) {
  uint32_t word;
  std::memcpy(&word, &leaf[k], sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = word << 16 | word >> 16;
  return word;
}
inline void set_leaf_word(LeafEntry* leaf, int k, uint32_t word) {
  if constexpr (std::endian::native == std::endian::big) word = word << 16 | word >> 16;
  std::memcpy(&leaf[k], &word, sizeof word);
}

// The queue entries are looked at SCAN_BLOCK at a time, ahead of need: the
// live ones are gathered, with their places, into a small ring from which
// the steps take them.  Whether an entry is live decides only where the
// next one is written, never which way the program goes, so the stale
// entries cost no mispredicted branches; the rare leaf extended between the
// look and its turn fails its check then.
constexpr uint32_t SCAN_BLOCK = 32;
constexpr uint32_t READY_SIZE = 64;  // a block's entries fit into an empty ring
constexpr uint32_t READY_MASK = READY_SIZE - 1;
static_assert(SCAN_BLOCK <= READY_SIZE && (READY_SIZE & READY_MASK) == 0);

// Where a look at the queue stopped: the next entry to look at, and the
// count of live leaves gathered so far.
struct Gathered {
  uint32_t head;
  uint32_t count;
};

// Gathers the live leaves among the next entries up to the tail, at most
// SCAN_BLOCK, into `ready` behind the `count` gathered before.  Kept out of
// the loop and given its state by value, so that the loop keeps that state
// in registers.
Gathered gather_leaves(const LeafEntry* leaf, uint32_t* ready, Gathered g, uint32_t tail) {
  uint32_t n = (tail - g.head) & QUEUE_MASK;
  if (n > SCAN_BLOCK) n = SCAN_BLOCK;
  for (uint32_t i = 0; i < n; ++i) {
    const uint32_t place = (g.head + i) & QUEUE_MASK;
    const int k = run.leaf_queue[place];
    ready[g.count & READY_MASK] = static_cast<uint32_t>(k) | place << 16;
    g.count += leaf_word(leaf, k) == place;
  }
  g.head = (g.head + n) & QUEUE_MASK;
  return g;
}

inline void join_queue(LeafEntry* leaf, uint32_t tail, int k, uint32_t extensions_word) {
  run.leaf_queue[tail] = static_cast<uint16_t>(k);
  set_leaf_word(leaf, k, extensions_word | tail);
}

struct CodeReader {
  HostFile archive;
  uint16_t* codes;  // the code buffer (run.input_buffer)
  const uint16_t* cursor;
  int32_t count;  // codes left after the cursor, counted down per fetch
  bool end_of_input;
  bool read_error;
  uint32_t member_left;  // bytes of the member's stored data not yet unpacked
  bool past_member;      // codes were wanted beyond the member's stored data
};

struct ByteWriter {
  HostFile output;
  uint8_t* buffer;  // run.output_buffer
  int32_t fill;     // bytes in the buffer, not yet written
  bool error;
  uint32_t room;      // bytes the member's declared size still allows
  bool over_size;     // the output went beyond the declared size
};

// Reads the next block of the archive and unpacks it into codes; returns the
// first of them, or the end code at the end of the input or on a read error.
int refill_codes(CodeReader& reader) {
  if (reader.end_of_input) return END_CODE;
  // The member's bounds: its stored data are all the codes it has.  Wanting
  // more means the stream has no end code within them, and reading on would
  // decode the next record; the member is damaged.
  if (reader.member_left == 0) {
    reader.past_member = true;
    reader.end_of_input = true;
    return END_CODE;
  }
  // Never a byte past the member, so that the reader stands at the next
  // record afterwards.
  uint8_t* raw = reinterpret_cast<uint8_t*>(reader.codes) + RAW_BLOCK_OFFSET;
  const uint32_t wanted = reader.member_left < DATA_READ_SIZE ? reader.member_left : DATA_READ_SIZE;
  uint32_t delivered = 0;
  if (archive_read(reader.archive, raw, wanted, &delivered) != HOST_OK) {
    reader.read_error = true;
    return END_CODE;
  }
  reader.member_left -= delivered;
  if (delivered == 0) {
    reader.end_of_input = true;
    return END_CODE;
  }
  const uint32_t whole_groups = delivered / 3;
  uint16_t* out = reader.codes;
  // Two groups at a time from one 8-byte load, while the load stays inside
  // what was delivered; each pair's four codes end before the next pair's
  // bytes begin, since the raw block starts a third of a read in.
  uint32_t g = 0;
  for (; 3 * g + 8 <= delivered; g += 2) {
    uint64_t bits;
    std::memcpy(&bits, raw + 3 * g, sizeof bits);
    if constexpr (std::endian::native == std::endian::little) bits = __builtin_bswap64(bits);
    bits >>= 16;  // the six bytes, the first one highest
    out[0] = static_cast<uint16_t>(bits >> 36);
    out[1] = static_cast<uint16_t>((bits >> 24) & 0xFFF);
    out[2] = static_cast<uint16_t>((bits >> 12) & 0xFFF);
    out[3] = static_cast<uint16_t>(bits & 0xFFF);
    out += 4;
  }
  for (; g < whole_groups; ++g) {
    const uint8_t b0 = raw[3 * g], b1 = raw[3 * g + 1], b2 = raw[3 * g + 2];
    *out++ = static_cast<uint16_t>((b0 << 4) | (b1 >> 4));
    *out++ = static_cast<uint16_t>(((b1 & 0x0F) << 8) | b2);
  }
  if (delivered % 3 != 0) {
    // The file ended inside a group.  A code whose bits did not all arrive
    // reads as the end code, so nothing is decoded from bytes not in the
    // file; at most two codes follow the whole groups, which still fit.
    if (delivered % 3 == 2) {
      const uint8_t b0 = raw[3 * whole_groups], b1 = raw[3 * whole_groups + 1];
      *out++ = static_cast<uint16_t>((b0 << 4) | (b1 >> 4));
    }
    *out++ = END_CODE;
  }
  reader.count = static_cast<int32_t>(out - reader.codes) - 1;
  reader.cursor = reader.codes + 1;
  return reader.codes[0];
}

// The loop keeps the cursor and count in locals, in registers, and hands
// them to the reader only around a refill.
inline int fetch_code(CodeReader& reader, const uint16_t*& cursor, int32_t& count) {
  if (--count >= 0) return *cursor++;
  const int c = refill_codes(reader);
  cursor = reader.cursor;
  count = reader.count;
  return c;
}

// Writes out the buffer with its CRC and empties it; false once a write has
// failed.  The strings in the buffer are gone with it.
bool flush_bytes(ByteWriter& writer) {
  const uint32_t n = static_cast<uint32_t>(writer.fill);
  // The member's bounds: never more output than its declared size, which the
  // free-space test trusted.  The member is damaged; nothing more is written.
  if (n > writer.room) {
    writer.over_size = true;
    writer.error = true;
    return false;
  }
  writer.room -= n;
  run.running_crc = crc16_update(run.running_crc, writer.buffer, n);
  if (n != 0) {
    uint32_t written = 0;
    const int rc = host_write(writer.output, writer.buffer, n, &written);
    if (written < n) {
      run.short_write_flag = true;
      writer.error = true;
    } else if (rc != HOST_OK) {
      writer.error = true;
    } else if (n == static_cast<uint32_t>(OUTPUT_BLOCK)) {
      // A large member: the disk writes while the decoder goes on.
      host_start_write_back(writer.output);
    }
  }
  writer.fill = 0;
  for (int k = 0; k < END_CODE; ++k) run.string_places[k].offset = 0;
  for (int k = FIRST_DYNAMIC_CODE; k <= LAST_CODE; ++k) run.string_places[k].offset = NOT_IN_BUFFER;
  return !writer.error;
}

// Copies at least `count` bytes in whole 16-byte moves, front to back.  The
// source ends at or before the destination begins, or lies after it: each
// move reads its bytes before it writes, so what a move reads is either
// string or lies beyond it.
inline void move_forward(uint8_t* to, const uint8_t* from, int32_t count) {
  do {
    uint8_t block[MOVE_WIDTH];
    std::memcpy(block, from, MOVE_WIDTH);
    std::memcpy(to, block, MOVE_WIDTH);
    to += MOVE_WIDTH;
    from += MOVE_WIDTH;
    count -= MOVE_WIDTH;
  } while (count > 0);
}

// The string of code c (n bytes, the last one given) put through the writer
// where the fast path cannot: its place is gone, or the buffer is near its
// end.  Returns the offset at which it now lies whole in the buffer, or
// NOT_IN_BUFFER; false in *ok after a failed write.
int32_t put_string_slowly(ByteWriter& writer, const CodeEntry* table, int c, int32_t n, uint8_t last,
                          bool* ok) {
  uint8_t string[MAX_STRING];
  const StringPlace& place = run.string_places[c];
  if (place.offset >= 0) {
    std::memcpy(string, writer.buffer + place.offset, static_cast<size_t>(n - 1));
    string[n - 1] = last;
  } else {
    // Down the prefix chain from the last byte; every entry on it was made
    // from a defined code, so it comes down to a byte after n - 1 links.
    int k = c;
    string[n - 1] = last;
    for (int32_t i = n - 2; i >= 0; --i) {
      k = table[k].prefix & LAST_CODE;
      string[i] = run.string_places[k].last;
    }
  }
  // A full buffer is written out only when there is a byte for it, so that
  // every write but the last holds a whole buffer.
  if (writer.fill == OUTPUT_BLOCK && !flush_bytes(writer)) {
    *ok = false;
    return NOT_IN_BUFFER;
  }
  const int32_t start = writer.fill;
  const int32_t room = OUTPUT_BLOCK - start;
  if (n <= room) {
    std::memcpy(writer.buffer + start, string, static_cast<size_t>(n));
    writer.fill += n;
    return start;
  }
  std::memcpy(writer.buffer + start, string, static_cast<size_t>(room));
  writer.fill = OUTPUT_BLOCK;
  if (!flush_bytes(writer)) {
    *ok = false;
    return NOT_IN_BUFFER;
  }
  std::memcpy(writer.buffer, string + room, static_cast<size_t>(n - room));
  writer.fill = n - room;
  return NOT_IN_BUFFER;
}

// Outputs the string of code c, which is defined, and makes slot the entry
// for it followed by the next string's first byte.  false after a failed
// write.  `fill` is the writer's, kept in a register by the loop.
inline bool decode_step(ByteWriter& writer, int32_t& fill, CodeEntry* table, int c, int slot,
                        int& pending) {
  const StringPlace from = run.string_places[c];
  const uint8_t first = from.first;
  run.string_places[pending].last = first;
  // A code used right after the step that made it ends in its own first byte.
  const uint8_t last = c == pending ? first : from.last;
  const int32_t n = from.length;
  int32_t start = fill;
  if ((from.offset | (ROOM_FOR_ANY_STRING - start)) >= 0) {
    uint8_t* to = writer.buffer + start;
    move_forward(to, writer.buffer + from.offset, n - 1);
    to[n - 1] = last;
    fill = start + n;
  } else {
    bool ok = true;
    writer.fill = fill;
    start = put_string_slowly(writer, table, c, n, last, &ok);
    fill = writer.fill;
    if (!ok) return false;
  }
  run.string_places[c].offset = start;
  run.string_places[slot] = StringPlace{start, static_cast<uint16_t>(n + 1), first, 0};
  table[slot].prefix = static_cast<int16_t>(c);
  pending = slot;
  return true;
}

// The result at the end code: 200 when it stands for a read error, the
// damaged result when the member's data ran out before it.
inline uint16_t end_result(const CodeReader& reader) {
  return reader.read_error ? LZW_READ_ERROR : reader.past_member ? LZW_MEMBER_DAMAGED : 0;
}

// The result when the writer stopped: 300 for a write error, the damaged
// result for output beyond the declared size.
inline uint16_t write_failure(const ByteWriter& writer) {
  return writer.over_size ? LZW_MEMBER_DAMAGED : LZW_WRITE_ERROR;
}

// One step per code until the end code; 0, 200 (read error), 300 (write
// error) or the damaged result.  A code that no compressor writes (an entry not defined yet, or the
// slot being reused right now) ends the member as the end code would; the CRC
// comparison then rejects it.  With that rule every prefix chain comes down
// to a byte: entries are created with a defined prefix, and an entry is
// reused only while nothing extends it.
//
// The leaf list is kept as a queue of the codes in the order they became
// leaves, `leaf_queue`; a code that stops being a leaf stays in it and is
// passed over when it reaches the front.  For each code the leaf list's
// entry holds the number of its extensions in `next` (a byte code one more,
// so that it never counts as a leaf) and in `prev` its latest place in the
// queue, which tells its live queue entry from stale ones.  Until the
// dictionary is full no entry becomes a leaf a second time, so the queue is
// filled only then, with the leaves in the order they were made.  The steps
// take the oldest leaf from the ones gathered ahead (see gather_leaves).
uint16_t decode_codes(CodeEntry* table, LeafEntry* leaf, CodeReader& reader, ByteWriter& writer) {
  const uint16_t* cursor = reader.cursor;
  int32_t count = reader.count;
  int32_t fill = writer.fill;
  int pending = NO_PENDING;
  uint16_t result = 0;
  int slot = FIRST_DYNAMIC_CODE;
  for (; slot <= LAST_CODE; ++slot) {
    const int c = fetch_code(reader, cursor, count);
    if (c == END_CODE) {
      result = end_result(reader);
      break;
    }
    if (c > END_CODE && c >= slot) break;
    if (!decode_step(writer, fill, table, c, slot, pending)) {
      result = write_failure(writer);
      break;
    }
    ++leaf[c].next;
    leaf[slot].next = 0;
  }

  if (slot > LAST_CODE) {
    uint32_t tail = 0;
    for (int k = FIRST_DYNAMIC_CODE; k <= LAST_CODE; ++k) {
      if (leaf_word(leaf, k) >> 16 == 0) join_queue(leaf, tail++, k, 0);
    }
    uint32_t ready[READY_SIZE] = {};
    Gathered gathered{0, 0};
    uint32_t taken = 0;  // of the gathered leaves
    for (;;) {
      const int c = fetch_code(reader, cursor, count);
      if (c == END_CODE) {
        result = end_result(reader);
        break;
      }
      // The oldest leaf: the first gathered one still live (the queue holds
      // one at least).
      int reused;
      for (;;) {
        while (taken == gathered.count) gathered = gather_leaves(leaf, ready, gathered, tail);
        const uint32_t entry = ready[taken++ & READY_MASK];
        reused = static_cast<int>(entry & PLACE_BITS);
        if (leaf_word(leaf, reused) == entry >> 16) break;
      }
      if (c == reused) break;
      // Its prefix loses an extension; with none left it is a leaf again.
      // The entry is written either way, the tail moves only then.
      const int p = table[reused].prefix;
      const uint32_t fewer = (leaf_word(leaf, p) - ONE_EXTENSION) & ~PLACE_BITS;
      join_queue(leaf, tail, p, fewer);
      tail = (tail + (fewer == 0)) & QUEUE_MASK;

      if (!decode_step(writer, fill, table, c, reused, pending)) {
        result = write_failure(writer);
        break;
      }
      set_leaf_word(leaf, c, leaf_word(leaf, c) + ONE_EXTENSION);
      join_queue(leaf, tail, reused, 0);
      tail = (tail + 1) & QUEUE_MASK;
    }
  }
  writer.fill = fill;
  return result;
}

}  // namespace

uint16_t lzw_expand(HostFile archive, HostFile output) {
  CodeReader reader{archive, reinterpret_cast<uint16_t*>(run.input_buffer.get()), nullptr, 0,
                    false, false, run.member.stored_size, false};
  ByteWriter writer{output, run.output_buffer.get(), 0, false, run.member.original_size, false};
  LeafEntry* leaf = run.leaf_list.get();
  for (int k = 0; k < END_CODE; ++k) {
    leaf[k].next = 1;
    run.string_places[k] = StringPlace{0, 1, static_cast<uint8_t>(k), static_cast<uint8_t>(k)};
  }
  uint16_t result = decode_codes(run.code_table.get(), leaf, reader, writer);
  if (result == 0 && !flush_bytes(writer)) result = write_failure(writer);
  return result;
}
