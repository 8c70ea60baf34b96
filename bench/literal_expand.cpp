// The literal dictionary decoder that extract/lzw_expand.cpp replaced, kept
// for the benchmark to measure the product's decoder against: strings are
// emitted forward without a stack, the prefix chain of a code reversed in
// place on the way down to its first byte and restored on the way back up
// while its bytes are put one at a time, and the leaf list kept at every step.

#include "bench/literal_expand.h"
#include "sfx/archive.h"

namespace {

constexpr int END_CODE = 256;
constexpr int FIRST_DYNAMIC_CODE = 257;
constexpr int LAST_CODE = DICTIONARY_SIZE - 1;
constexpr int LEAF_HEAD = END_CODE;  // head of the circular leaf list
constexpr int NO_PENDING = 0;        // entry 0 stands for "no pending entry"

// Offset of the raw block inside the code buffer: the last R bytes, so that
// unpacking three bytes into two 16-bit codes from the front never overtakes
// the bytes still to be unpacked.
constexpr uint32_t RAW_BLOCK_OFFSET = BUFFER_SIZE - READ_BLOCK_SIZE;

struct CodeReader {
  HostFile archive;
  uint16_t* codes;  // the code buffer (run.input_buffer)
  const uint16_t* cursor;
  int32_t count;  // codes left after the cursor, counted down per fetch
  bool end_of_input;
  bool read_error;
};

struct ByteWriter {
  HostFile output;
  uint8_t* buffer;  // run.output_buffer
  uint8_t* cursor;
  int32_t free_count;  // counted down per put
  bool error;
};

using RefillOperation = int (*)(CodeReader& reader);
using FlushOperation = int (*)(ByteWriter& writer, uint8_t byte);

// Reads the next block of the archive and unpacks it into codes; returns the
// first of them, or the end code at the end of the input or on a read error
// (the loop looks at the error flag after every fetch).
int refill_codes(CodeReader& reader) {
  if (reader.end_of_input) return END_CODE;
  uint8_t* raw = reinterpret_cast<uint8_t*>(reader.codes) + RAW_BLOCK_OFFSET;
  uint32_t delivered = 0;
  if (host_read(reader.archive, raw, READ_BLOCK_SIZE, &delivered) != HOST_OK) {
    reader.read_error = true;
    return END_CODE;
  }
  if (delivered == 0) {
    reader.end_of_input = true;
    return END_CODE;
  }
  const uint32_t whole_groups = delivered / 3;
  uint16_t* out = reader.codes;
  for (uint32_t g = 0; g < whole_groups; ++g) {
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

// Writes out the full buffer with its CRC, then starts the emptied buffer
// with the byte; -1 once a write has failed.
int flush_bytes(ByteWriter& writer, uint8_t byte) {
  const uint32_t n = static_cast<uint32_t>(writer.cursor - writer.buffer);
  run.running_crc = crc16_update(run.running_crc, writer.buffer, n);
  if (n != 0) {
    uint32_t written = 0;
    const int rc = host_write(writer.output, writer.buffer, n, &written);
    if (written < n) {
      run.short_write_flag = true;
      writer.error = true;
    } else if (rc != HOST_OK) {
      writer.error = true;
    }
  }
  writer.cursor = writer.buffer;
  writer.free_count = static_cast<int32_t>(BUFFER_SIZE);
  *writer.cursor++ = byte;
  --writer.free_count;
  return writer.error ? -1 : byte;
}

inline int fetch_code(CodeReader& reader, RefillOperation refill) {
  if (--reader.count < 0) return refill(reader);
  return *reader.cursor++;
}

inline void put_byte(ByteWriter& writer, uint8_t byte, FlushOperation flush) {
  if (--writer.free_count < 0)
    flush(writer, byte);
  else
    *writer.cursor++ = byte;
}

void init_leaf_list(LeafEntry* leaf) {
  for (int k = 0; k < END_CODE; ++k) leaf[k].next = -1;
  leaf[LEAF_HEAD].prev = LEAF_HEAD;
  leaf[LEAF_HEAD].next = LEAF_HEAD;
  for (int k = FIRST_DYNAMIC_CODE; k <= LAST_CODE; ++k) {
    leaf[k].prev = -2;
    leaf[k].next = -8;
  }
}

void append_leaf(LeafEntry* leaf, int code) {
  const int back = leaf[LEAF_HEAD].prev;
  leaf[code].prev = static_cast<int16_t>(back);
  leaf[code].next = LEAF_HEAD;
  leaf[back].next = static_cast<int16_t>(code);
  leaf[LEAF_HEAD].prev = static_cast<int16_t>(code);
}

// One step per code until the end code; 0, 200 (read error) or 300 (write
// error).  A code that no compressor writes (an entry not defined yet, or the
// slot being reused right now) ends the member as the end code would; the CRC
// comparison then rejects it.  With that rule every prefix chain comes down
// to a byte: entries are created with a defined prefix, and an entry is
// reused only while nothing extends it.
uint16_t decode_codes(CodeEntry* table, LeafEntry* leaf, CodeReader& reader,
                      RefillOperation refill, ByteWriter& writer, FlushOperation flush) {
  int next_free = FIRST_DYNAMIC_CODE;
  int pending = NO_PENDING;
  for (;;) {
    const int c = fetch_code(reader, refill);
    if (reader.read_error) return 200;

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

    if (c == END_CODE) return 0;
    if (c > END_CODE && (c >= next_free || c == slot)) return 0;

    // Down the chain to the first byte, reversing the links.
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
    put_byte(writer, static_cast<uint8_t>(d), flush);
    if (writer.error) return 300;

    // Back up the chain, putting the bytes and restoring the links.
    int cur = d;
    while (e != 0) {
      put_byte(writer, static_cast<uint8_t>(table[e].suffix & 0xFF), flush);
      const int h = table[e].prefix;
      table[e].prefix = static_cast<int16_t>(cur);
      cur = e;
      e = h;
    }
    if (writer.error) return 300;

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
}

}  // namespace

uint16_t literal_lzw_expand(HostFile archive, HostFile output) {
  CodeReader reader{archive, reinterpret_cast<uint16_t*>(run.input_buffer.get()), nullptr, 0,
                    false, false};
  ByteWriter writer{output, run.output_buffer.get(), run.output_buffer.get(),
                    static_cast<int32_t>(BUFFER_SIZE), false};
  LeafEntry* leaf = run.leaf_list.get();
  init_leaf_list(leaf);
  uint16_t result = decode_codes(run.code_table.get(), leaf, reader, refill_codes, writer,
                                 flush_bytes);
  if (result == 0) {
    flush_bytes(writer, 0);
    if (writer.error) result = 300;
  }
  return result;
}
