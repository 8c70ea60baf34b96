// Stands in for the Vemo console's code page: names and text are code page
// 850 bytes on the Vemo side and UTF-8 on Linux, converted at this boundary.
#include <cstring>

#include "host/host_internal.h"

namespace {

// Unicode of the code page 850 characters 0x80 to 0xFF.
constexpr uint16_t CP850_HIGH[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
};

// Appends the UTF-8 form of a code point below 0x10000.
size_t encode_utf8(uint16_t code, char* out) {
  // A code below 0x80 takes one byte, below 0x800 two, and anything else three. For example,
  // 0x0123 becomes 0xC4 (0xC0 | 0x04) followed by 0xA3 (0x80 | 0x23).
  if (code < 0x80) {
    out[0] = static_cast<char>(code);
    return 1;
  }
  if (code < 0x800) {
    out[0] = static_cast<char>(0xC0 | (code >> 6));
    out[1] = static_cast<char>(0x80 | (code & 0x3F));
    return 2;
  }
  // Three bytes always suffice because a uint16_t cannot go past 0xFFFF, so the caller's buffer
  // needs room for three.
  out[0] = static_cast<char>(0xE0 | (code >> 12));
  out[1] = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (code & 0x3F));
  return 3;
}

// Bytes below 0x80 pass through unchanged, and higher bytes index the table at byte minus 0x80, so
// the output is one to three bytes.
size_t encode_cp850(unsigned char byte, char* out) {
  if (byte < 0x80) {
    out[0] = static_cast<char>(byte);
    return 1;
  }
  return encode_utf8(CP850_HIGH[byte - 0x80], out);
}

// Decodes one UTF-8 sequence at text[i]; 0 when the bytes there are no valid
// sequence.
size_t decode_utf8(const std::string& text, size_t i, uint32_t& code) {
  // The caller must ensure i < text.size(). Lead bytes 0x80 to 0xC1 and 0xF5 and above are
  // refused, since they start no shortest-form sequence.
  unsigned char lead = static_cast<unsigned char>(text[i]);
  size_t length;
  uint32_t minimum;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the text counts as invalid.
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    unsigned char next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits; for example, 0xC4 0xA3 gives (0x04 << 6) | 0x23 =
    // 0x123.
    code = (code << 6) | (next & 0x3F);
  }
  // This refuses overlong forms, values past U+10FFFF and surrogates.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

// The reserve is only a lower bound, since a high byte grows to two or three bytes.
std::string cp850_to_utf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  char bytes[3];
  for (char c : text) out.append(bytes, encode_cp850(static_cast<unsigned char>(c), bytes));
  return out;
}

std::string utf8_to_cp850(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char byte = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    // A byte that starts no valid sequence is copied through alone, so undecodable host bytes
    // survive unchanged.
    size_t length = byte < 0x80 ? 0 : decode_utf8(text, i, code);
    if (length == 0) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // A valid character the table lacks, including any four-byte one, becomes '?'.
    char mapped = '?';
    for (int k = 0; k < 128; ++k) {
      if (CP850_HIGH[k] == code) {
        mapped = static_cast<char>(0x80 + k);
        break;
      }
    }
    out += mapped;
    i += length;
  }
  return out;
}

// This writes into the caller's buffer without allocating. It returns false when the text plus its
// terminator does not fit, leaving the buffer partly filled and unterminated.
bool cp850_to_utf8_buffer(const char* text, char* buffer, size_t room) {
  size_t used = 0;
  char bytes[3];
  for (const char* p = text; *p; ++p) {
    size_t n = encode_cp850(static_cast<unsigned char>(*p), bytes);
    // The +1 keeps room for the terminator at every step, so the final check only matters for
    // empty text.
    if (used + n + 1 > room) return false;
    memcpy(buffer + used, bytes, n);
    used += n;
  }
  if (used + 1 > room) return false;
  buffer[used] = '\0';
  return true;
}

// An empty string gives true with beyond_ascii false. The result is false at the first invalid
// sequence.
bool host_text_is_utf8(const std::string& bytes, bool& beyond_ascii) {
  beyond_ascii = false;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t code = 0;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const size_t length = decode_utf8(bytes, i, code);
    if (length == 0) return false;
    beyond_ascii = true;
    i += length;
  }
  return true;
}

// The round trip differs whenever a character became '?' or a raw invalid byte was re-encoded, so
// both cases give false.
bool host_text_fits_code_page(const std::string& utf8) { return cp850_to_utf8(utf8_to_cp850(utf8)) == utf8; }

std::string host_text_to_utf8(const std::string& vemo_text) { return cp850_to_utf8(vemo_text); }
