// Option scanner, usage text and version banner.
#include "sfx/options.h"

#include <cstring>

#include "sfx/exit_codes.h"
#include "sfx/run_state.h"

namespace {

// Every option argument starts with this character; one that doesn't ends the scan, and the
// arguments from there on are names.
constexpr char SWITCH_CHAR = '-';
// In the letters string, a ':' after a letter means that option takes a value; ':' typed as an
// option is refused as '?'.
constexpr char TAKES_ARGUMENT = ':';

// The box's three free lines are this project's own.
constexpr const char* BANNER_LINES[] = {
    "+--------------------------------------------+",
    "| Marvolenthquibstrand  Version 3.4 07/23/97 |",
    "|      For Vemo Version 3+                   |",
    "| Copyright (C) 2026 the Vemo SFX project    |",
    "| All rights reserved.                       |",
    "| Written by the Vemo SFX team               |",
    "+--------------------------------------------+",
};
// Each banner line must be exactly this wide so the box's right edge lines up; the static_assert
// below rejects a mismatched line at compile time.
constexpr size_t BANNER_WIDTH = 46;

constexpr bool banner_lines_fit() {
  for (const char* line : BANNER_LINES)
    if (std::char_traits<char>::length(line) != BANNER_WIDTH) return false;
  return true;
}
static_assert(banner_lines_fit());

const char* const USAGE_OPTIONS =
    "     Option is one or more of the following:\n"
    "       -c = Create destination path directories if necessary\n"
    "       -d = Restore/Create directory structure\n"
    "       -e = Execute the following command after extraction is complete\n"
    "            (IE:  -esetup.exe )\n"
    "       -@ = The following named file contains a list of files to be processed\n"
    "            (IE:  -@c:\\file.lst )\n"
    "       -h = Display command syntax\n"
    "       -l = list archive contents(short)\n"
    "       -L = list archive contents(long)\n"
    "       -q = Suppress all messages except: errors and startup banner\n"
    "       -Q = Suppress startup banner\n"
    "       -r = replace existing files\n"
    "       -u = Update output files if older then archived file\n"
    "       -v = Display version and copyright information\n"
    "       -x = Extract files from archive (this is the default)\n"
    "     [file-names ...] is a list of files to be extracted the file-names can\n"
    "          include wild card characters:('*' or '?') and destination path\n"
    "\n"
    "          Disk and path information can be included on the file-names to\n"
    "          specify the OUTPUT DESTINATION for that file (or files, if wild\n"
    "          card characters are included).  If no drive or path information\n"
    "          is included the files are extracted to the current directory.\n";

}  // namespace

// Scans one option per call and keeps its place in run.option_index and run.option_position, so
// letters may be grouped. With "-cd x", the calls return 'c', then 'd' (moving to "x"), then -1
// with option_index left on the first name. It returns '?' for an unknown letter and
// OPTION_HELP_WORD or OPTION_VERSION_WORD for the long words.
int next_option(int argc, char** argv, const char* letters) {
  if (run.option_index >= argc) return -1;
  if (run.option_position == nullptr) {
    const char* argument = argv[run.option_index];
    if (argument[0] != SWITCH_CHAR) return -1;
    if (argument[1] == SWITCH_CHAR) {
      // Only "--" ends the options: a word typed in their place must never
      // let the run go on as if no option had been given.
      ++run.option_index;
      run.option_argument = nullptr;
      // A bare "--" is used up, so any names start after it.
      if (argument[2] == '\0') return -1;
      if (std::strcmp(argument + 2, "help") == 0) return OPTION_HELP_WORD;
      if (std::strcmp(argument + 2, "version") == 0) return OPTION_VERSION_WORD;
      return '?';
    }
    run.option_position = argument + 1;
  }

  const char c = *run.option_position++;
  // Only a lone "-" gets here, because a group's index moves on after its last letter. It is
  // skipped and ends the scan.
  if (c == '\0') {
    ++run.option_index;
    run.option_position = nullptr;
    return -1;
  }
  const char* letter = std::strchr(letters, c);
  if (c == TAKES_ARGUMENT || letter == nullptr) {
    run.option_argument = nullptr;
    return '?';
  }

  // The value is the rest of the group ("-@list") or, if nothing follows, the next argument ("-@
  // list"). A missing value at the end gives '?'.
  if (letter[1] == TAKES_ARGUMENT) {
    ++run.option_index;
    const char* value = run.option_position;
    run.option_position = nullptr;
    if (*value == '\0') {
      if (run.option_index >= argc) {
        run.option_argument = nullptr;
        return '?';
      }
      value = argv[run.option_index++];
    }
    run.option_argument = value;
    return c;
  }

  run.option_argument = nullptr;
  // Moving on right after a group's last letter keeps option_index on the next unread argument.
  // The unvek driver relies on that index to find the archive.
  if (*run.option_position == '\0') {
    ++run.option_index;
    run.option_position = nullptr;
  }
  return c;
}

void print_banner() {
  host_printf("\n\n");
  for (const char* line : BANNER_LINES) host_printf("%s\n", line);
  host_printf("\n\n");
}

namespace {

// Uses run.base_name, so it must be set before usage is shown; unvek's usage also names the
// archive argument.
std::string usage_text() {
  const char* const arguments =
      run.program == SfxProgram::unvek ? " [option] archive [file-names ...]\n" : " [option] [file-names ...]\n";
  return "\nUsage:\n  " + run.base_name + arguments + USAGE_OPTIONS;
}

}  // namespace

void print_usage() { host_console_write(usage_text()); }

void stop_for_invalid_option() {
  const std::string text = "Invalid option\n" + usage_text();
  // unvek is a tool: its usage errors go where the other tools' go.
  if (run.program == SfxProgram::unvek)
    host_error_write(text);
  else
    host_console_write(text);
  // Ends the process with exit code 2 and never returns to the scan loop.
  host_exit(EXIT_BAD_OPTION);
}
