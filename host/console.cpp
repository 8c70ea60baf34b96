// Stands in for the Vemo console: formatted output, the error output, line
// and key input, shown in UTF-8 where the terminal wants it.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

// One byte of standard input, read unbuffered so that a program started
// through the command processor finds the rest; -1 at the end.
int read_input_byte() {
  for (;;) {
    unsigned char byte;
    ssize_t n = sys<HOST_SYS_READ>()(0, &byte, 1);
    if (n == 1) return byte;
    if (n < 0 && errno == EINTR) continue;
    return -1;
  }
}

// Length of the UTF-8 sequence that a lead byte opens, 1 for any other byte.
int sequence_length(int lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

// What a terminal is shown of the bytes: names may hold control characters
// and escape sequences that would move the cursor, recolour or retitle the
// terminal, or worse, so every control character but the line end and the
// tab (and on the error output the carriage return of a progress line)
// becomes '?'.  Unconverted bytes 0x80 to 0x9F go as well, which some
// terminals read as control characters.  Pipes and files get the bytes.
std::string shown_on_terminal(const std::string& bytes, bool converted, bool error_output) {
  std::string shown = bytes;
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    const bool kept = c == '\n' || c == '\t' || (error_output && c == '\r');
    if ((byte < 0x20 && !kept) || byte == 0x7F || (!converted && byte >= 0x80 && byte <= 0x9F))
      c = '?';
  }
  return shown;
}

// Bytes for a pipe or a file go out as they are, without a copy: the
// out-of-memory message must still get through.
void write_stream(FILE* stream, const std::string& bytes, bool convert, bool terminal,
                  bool error_output) {
  if (!terminal) {
    fwrite(bytes.data(), 1, bytes.size(), stream);
    return;
  }
  const std::string safe = shown_on_terminal(bytes, convert, error_output);
  const std::string shown = convert ? cp850_to_utf8(safe) : safe;
  fwrite(shown.data(), 1, shown.size(), stream);
}

}  // namespace

namespace {

std::string without_line_breaks(const std::string& name, bool terminal) {
  std::string shown = name;
  if (terminal)
    for (char& c : shown)
      if (c == '\n' || c == '\r') c = '?';
  return shown;
}

}  // namespace

std::string host_shown_name(const std::string& name) {
  return without_line_breaks(name, host_state.output_is_terminal);
}

std::string host_shown_name_error(const std::string& name) {
  return without_line_breaks(name, host_state.errors_is_terminal);
}

void host_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (length > 0) {
    std::string text(static_cast<size_t>(length) + 1, '\0');
    vsnprintf(text.data(), text.size(), format, again);
    text.resize(static_cast<size_t>(length));
    host_console_write(text);
  }
  va_end(again);
}

void host_console_write(const std::string& bytes) {
  write_stream(stdout, bytes, host_state.convert_output, host_state.output_is_terminal, false);
}

void host_error_write(const std::string& bytes) {
  // Whatever the console shows before the error stays before it.
  fflush(stdout);
  write_stream(stderr, bytes, host_state.convert_errors, host_state.errors_is_terminal, true);
}

void host_error_write_utf8(const std::string& text) {
  fflush(stdout);
  if (!host_state.errors_is_terminal) {
    fwrite(text.data(), 1, text.size(), stderr);
    return;
  }
  // Names in the text come from archives and directories: a terminal gets
  // them as the console's texts are shown.  In UTF-8 the controls 0x80 to
  // 0x9F are two bytes, C2 80 to C2 9F.
  std::string shown = shown_on_terminal(text, true, true);
  for (size_t i = 0; i + 1 < shown.size(); ++i) {
    const auto lead = static_cast<unsigned char>(shown[i]);
    const auto next = static_cast<unsigned char>(shown[i + 1]);
    if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) shown.replace(i, 2, "?");
  }
  fwrite(shown.data(), 1, shown.size(), stderr);
}

bool host_error_is_terminal() { return isatty(STDERR_FILENO) == 1; }

void host_console_flush() {
  fflush(stdout);
  fflush(stderr);
}

bool host_console_read_line(std::string& line) {
  // A prompt without a line end must be on the screen before the input.
  host_console_flush();
  line.clear();
  int c = read_input_byte();
  if (c < 0) return false;
  while (c >= 0 && c != '\n') {
    line += static_cast<char>(c);
    c = read_input_byte();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (host_state.convert_input) line = utf8_to_cp850(line);
  return true;
}

int host_console_read_char() {
  host_console_flush();
  int c = read_input_byte();
  if (c < 0 || !host_state.convert_input || c < 0x80) return c;
  std::string sequence(1, static_cast<char>(c));
  for (int i = 1; i < sequence_length(c); ++i) {
    int next = read_input_byte();
    if (next < 0) break;
    sequence += static_cast<char>(next);
  }
  return static_cast<unsigned char>(utf8_to_cp850(sequence)[0]);
}
