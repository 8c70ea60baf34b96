// The archiver's command line and the environment it heeds.
#include <cstdint>
#include <string>

#include "tools/vek.h"
#include "tools/version.h"

namespace {

// Printed to the console by the help and to the error output after every usage error.
const char* const USAGE_LINE = "Usage: vek [-r] [-p | -P] [-0] [-q] [-Q] [-@ LIST] ARCHIVE [FILE...]\n";

// The latest moment a member's date may name, in seconds since 1970
// (SOURCE_DATE_EPOCH, as build tools set it for reproducible output).
const char* const DATE_LIMIT_VARIABLE = "SOURCE_DATE_EPOCH";

// Callers return -1 right after it: with the help shown there is nothing left to do.
void print_help() {
  host_console_write(USAGE_LINE);
  host_console_write(
      "Writes ARCHIVE anew from the files named and those listed in LIST.\n"
      "  -@ LIST  also archive the files listed in LIST, one path a line (also -@LIST)\n"
      "  -r       archive the contents of named directories and their subdirectories\n"
      "  -p       store directory paths relative to the current directory\n"
      "           (relative to the drive root for files outside it)\n"
      "  -P       store directory paths relative to the drive root\n"
      "  -0       store only, do not compress\n"
      "  -q       quiet: no progress lines\n"
      "  -Q       no banner\n"
      "  -h, --help  show this text\n"
      "  --version   show the version\n"
      "Files are Vemo paths (D:\\WORK\\a.txt) or names relative to the current directory;\n"
      "'*' and '?' in the last component select matching files.  A link to a file is\n"
      "archived as the file; a link to a directory is followed only when named.\n"
      "ARCHIVE may also be a host path (/home/me/fix.vek) on a mapped drive.\n"
      "With SOURCE_DATE_EPOCH set, no member is dated later than that moment.\n"
      "Every input not archived is named on the error output with the reason.\n"
      "Exit codes: 0 done, 1 some input not archived, 2 usage, 3 archive not written.\n");
}

// Each format takes one %s filled with detail; callers with nothing to add pass "", which is why
// formats end in "%s\n". The result, VEK_USAGE, is what scan_command_line returns.
int usage_error(const char* format, const std::string& detail) {
  error_line(format, detail.c_str());
  host_error_write(USAGE_LINE);
  return VEK_USAGE;
}

// The archive's name: a host path ("/home/me/fix.vek", as the user gave it)
// when it begins with '/' and lies on a mapped drive, as the other tools
// take it, else a Vemo path.
std::string archive_name(const std::string& vemo, const std::string& given) {
  // The host form is used only when it begins with '/' and the host maps it to a Vemo path; any
  // other argument, a '/' path off the mapped drives included, is taken as the Vemo path.
  std::string from_host;
  if (!given.empty() && given[0] == '/' && host_vemo_path_of(given, from_host) == HOST_OK) return from_host;
  return vemo;
}

}  // namespace

// Returns 0 with the options complete, -1 after help or version was shown, or VEK_USAGE. Options
// end at "--", at an argument not beginning with '-', or at "-" alone.
int scan_command_line(int argc, char** argv) {
  VekOptions& options = vek.options;
  int index = 1;
  while (index < argc) {
    const std::string arg = argv[index];
    if (arg == "--help") {
      print_help();
      return -1;
    }
    if (arg == "--version") {
      host_printf("vek %s\n", VEMO_VERSION);
      return -1;
    }
    if (arg == "--") {
      ++index;
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') break;
    // Only --help, --version and -- are long options; any other argument beginning with "--" is
    // refused.
    if (arg[1] == '-') return usage_error("invalid option %s\n", arg);
    // Advanced before the letters are read, so that argv[index] is already the argument after this
    // one when -@ takes its list from there.
    ++index;
    // Letters combine: "-rq" sets both.
    for (size_t at = 1; at < arg.size(); ++at) {
      const char letter = arg[at];
      switch (letter) {
        case 'r': options.recurse = true; break;
        case 'p': options.store_paths = true; break;
        case 'P': options.store_paths = options.paths_from_root = true; break;
        case '0': options.store_only = true; break;
        case 'q': options.quiet = true; break;
        case 'Q': options.no_banner = true; break;
        case 'h':
        case '?':
          print_help();
          return -1;
        // The list is the rest of the same argument ("-@LIST") or the next one; at = arg.size()
        // ends the letters, so in "-@rq" the list is named "rq". A later -@ replaces an earlier
        // one.
        case '@':
          if (at + 1 < arg.size()) {
            options.list_file = arg.substr(at + 1);
          } else if (index < argc) {
            options.list_file = argv[index++];
          } else {
            return usage_error("option -@ needs a list file%s\n", "");
          }
          at = arg.size();
          break;
        default:
          return usage_error("invalid option -%s\n", std::string(1, letter));
      }
    }
  }
  if (index >= argc) return usage_error("no archive named%s\n", "");
  options.archive = archive_name(argv[index], vek.given_arguments.at(index));
  ++index;
  // Every argument after the archive is an input, kept both as argv gives it and as the user gave
  // it.
  for (; index < argc; ++index) options.names.push_back({argv[index], vek.given_arguments.at(index)});
  if (options.names.empty() && options.list_file.empty()) {
    return usage_error("no files to archive%s\n", "");
  }
  return 0;
}

// True when the variable is unset (dates are not clamped) or holds a valid number; false when it
// is set to anything else.
bool read_date_limit() {
  std::string value;
  if (!host_getenv(DATE_LIMIT_VARIABLE, value)) return true;
  // Whole seconds since 1970, as the variable is defined; anything else is
  // refused rather than guessed at, since a wrong limit gives other bytes.
  int64_t seconds = 0;
  // At most 18 digits keeps seconds * 10 + digit below the int64_t limit; an empty value is
  // refused.
  bool valid = !value.empty() && value.size() <= 18;
  for (const char c : value) {
    if (c < '0' || c > '9') valid = false;
    // Once a non-digit is met the sum stops growing, and the value is refused.
    if (valid) seconds = seconds * 10 + (c - '0');
  }
  if (!valid) {
    error_line("%s is not a number of seconds since 1970: %s\n", DATE_LIMIT_VARIABLE, value.c_str());
    return false;
  }
  vek.options.clamp_dates = true;
  // The packed date and time that add_file compares each member's write date against.
  host_pack_date_time(seconds, vek.options.latest_date, vek.options.latest_time);
  return true;
}
