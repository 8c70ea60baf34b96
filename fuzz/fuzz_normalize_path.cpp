// Fuzz target: normalize_path and the path and text utilities around it.
// The first two input bytes give the room of the caller's buffer (1 to
// 1024), the rest is the text.  A text that fits its room must still fit
// after normalize_path, and only the lone "." may come back with a trailing
// backslash.  The environment holds a variable that refers to itself twice,
// so that runaway expansion shows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/text_utils.h"

namespace {

constexpr size_t MAX_ROOM = 1024;
constexpr size_t FIELD_ROOM = 80;

void walk_tokens(const std::string& line) {
  std::string field;
  size_t pos = 0;
  for (size_t steps = 0;; ++steps) {
    if (steps > line.size() + 1) fuzz_fail("next_token", "the walk does not advance");
    const size_t next = next_token(line, pos, BLANK_SET, ":", field, FIELD_ROOM);
    if (field.size() > FIELD_ROOM - 1) fuzz_fail("next_token", "field exceeds its room");
    if (next > line.size() || (next <= pos && pos < line.size()))
      fuzz_fail("next_token", "position " + std::to_string(next) + " after " + std::to_string(pos));
    if (next >= line.size()) break;
    pos = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz_absolute_arguments(argc, argv);
  fuzz_quiet_console();
  const std::string drive = fuzz_scratch_dir() + "/drive";
  fuzz_make_dir(drive + "/WORK/SUB");
  setenv("VEMO_DRIVE_C", drive.c_str(), 1);
  unsetenv("VEMO_BOOT_DRIVE");
  setenv("FIXDIR", "C:\\FIX", 1);
  setenv("NESTED", "%FIXDIR%\\..\\NEST", 1);
  setenv("LOOP", "%LOOP%%LOOP%", 1);
  setenv("LONG", std::string(300, 'L').c_str(), 1);
  if (chdir((drive + "/WORK/SUB").c_str()) != 0) fuzz_fail("normalize_path", "cannot enter C:\\WORK\\SUB");
  char arg0[] = "FIX.EXE";
  char* host_argv[] = {arg0, nullptr};
  host_init(1, host_argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t room = 1 + ((data[0] | (data[1] << 8)) % MAX_ROOM);
  const std::string input(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string text = input;
  normalize_path(text, room);
  if (input.size() <= room - 1 && text.size() > room - 1)
    fuzz_fail("normalize_path", "grew past its room: " + std::to_string(text.size()));
  if (input != "." && !text.empty() && text.back() == '\\')
    fuzz_fail("normalize_path", "trailing backslash in '" + text + "'");

  // The installer's order for typed input.
  std::string typed = input;
  trim_text(typed);
  fix_separators(typed);
  normalize_path(typed, room);
  strip_extension(typed);
  strip_last_component(typed);

  walk_tokens(input);
  std::string mapped;
  copy_mapped(input, mapped, input.size() / 2, [](char c) { return c; });
  if (mapped.size() > input.size() / 2) fuzz_fail("copy_mapped", "copied past its count");
  return 0;
}
