// Progress lines for the tools: see progress.h.
#include "tools/progress.h"

#include "host/host.h"

namespace {

// The line first appears only after 3 seconds of work, and after that it is rewritten at most
// every 250 ms.
constexpr auto FIRST_SHOWN_AFTER = std::chrono::seconds(3);
constexpr auto REFRESH_EVERY = std::chrono::milliseconds(250);
constexpr size_t LINE_WIDTH = 79;
constexpr uint64_t MIB = 1024 * 1024;

// Rounds down, so 1.5 MiB shows as "1 MiB".
std::string mebibytes(uint64_t bytes) { return std::to_string(bytes / MIB) + " MiB"; }

// Cuts at a character boundary of UTF-8 text.
std::string cut_to(const std::string& text, size_t width) {
  if (text.size() <= width) return text;
  size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

}  // namespace

void progress_start(Progress& progress, const std::string& program, uint64_t total) {
  // Even when disabled, the byte count is kept up to date by progress_advance.
  progress.enabled = host_error_is_terminal();
  progress.program = program;
  progress.start = progress.last_shown = std::chrono::steady_clock::now();
  progress.total = total;
  progress.done = 0;
  progress.shown_width = 0;
}

void progress_advance(Progress& progress, uint64_t bytes, const std::string& name) {
  progress.done += bytes;
  if (!progress.enabled) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - progress.start < FIRST_SHOWN_AFTER || now - progress.last_shown < REFRESH_EVERY) return;
  progress.last_shown = now;
  std::string line = progress.program + mebibytes(progress.done);
  if (progress.total > 0) {
    line += " of " + mebibytes(progress.total) + " (" +
            std::to_string(progress.done * 100 / progress.total) + "%)";
  }
  // The cut is made at 79 bytes; since multi-byte characters count by byte here, a cut line can
  // take fewer than 79 columns.
  line = cut_to(line + "  " + name, LINE_WIDTH);
  // Printable width: UTF-8 continuation bytes take no column.
  size_t width = 0;
  for (char c : line) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  std::string shown = "\r" + line;
  // Spaces cover what remains of a longer previous line: a 40-column line followed by a 35-column
  // one gets 5 spaces.
  if (width < progress.shown_width) shown.append(progress.shown_width - width, ' ');
  host_error_write_utf8(shown);
  progress.shown_width = width;
}

void progress_clear(Progress& progress) {
  if (progress.shown_width == 0) return;
  // Writes a carriage return, shown_width spaces and another carriage return, which blanks the
  // line and leaves the cursor at its start.
  std::string blank(progress.shown_width + 2, ' ');
  blank.front() = blank.back() = '\r';
  host_error_write_utf8(blank);
  progress.shown_width = 0;
}
