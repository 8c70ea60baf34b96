// unvek: the plain extractor for bare archives and self-extractors.
//
//   unvek [option] ARCHIVE [file-names ...]   lists or extracts, as the stubs do
//   unvek -t [-q] ARCHIVE                     tests every member, writes nothing
//
// Extraction and listing are the stubs' own (sfx_main); this file adds what a
// tool needs around them: --help and --version, usage errors on the error
// output, and the test of an archive or a downloaded self-extractor.
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/host.h"
#include "sfx/archive.h"
#include "sfx/driver.h"
#include "sfx/exit_codes.h"
#include "sfx/options.h"
#include "tools/progress.h"
#include "tools/version.h"

namespace {

constexpr uint32_t HEADER_BYTES = 6;

const char* const USAGE_LINES =
    "Usage: unvek [option] ARCHIVE [file-names ...]\n"
    "       unvek -t [-q] ARCHIVE\n";

void print_help() {
  run.program = SfxProgram::unvek;
  run.base_name = "unvek";
  host_console_write(USAGE_LINES);
  host_console_write(
      "Lists or extracts ARCHIVE, a bare archive or a self-extractor, with the options of\n"
      "the plain stub (below), or tests it:\n"
      "       -t = test every member (decode, CRC, sizes) without writing anything;\n"
      "            one line per member (-q: failures only) and a summary\n"
      "       --version = show the version\n"
      "Exit codes: 0 done; 1 start-up failure or not an archive; 2 usage or invalid option;\n"
      "250 some member failed its test or was not extracted; 255 the archive is damaged\n"
      "(an invalid record); others as the stubs (see the README).\n");
  print_usage();
}

[[noreturn]] void usage_error(const std::string& text) {
  host_error_write("unvek: " + text + "\n" + USAGE_LINES + "Try 'unvek --help' for the options.\n");
  host_exit(EXIT_BAD_OPTION);
}

// The index of the archive's name: the first argument that is no option
// (the stubs' '@' takes the next argument when none follows it); argc when
// there is none.
int archive_index(int argc, char** argv) {
  int i = 1;
  for (; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--") == 0) return i + 1;
    if (arg[0] != '-') return i;
    const size_t length = std::strlen(arg);
    if (arg[length - 1] == '@') ++i;
  }
  return argc;
}

struct TestRun {
  std::string archive;  // Vemo path
  HostFile file = HOST_NO_FILE;
  HostFile sink = HOST_NO_FILE;
  bool quiet = false;
  int tested = 0;
  int failed = 0;
  uint64_t total_original = 0;
  Progress progress;  // by the members' stored bytes, of the whole file
};

// Positions the archive at its magic: at the start of a bare archive, else
// where a self-extractor's header places it.
bool find_payload(TestRun& test) {
  uint64_t position = 0;
  if (host_set_position(test.file, 0, HOST_SEEK_BEGIN, &position) == HOST_OK &&
      check_payload_magic(test.file) == 0)
    return true;
  uint8_t header[HEADER_BYTES] = {};
  uint32_t done = 0;
  if (host_set_position(test.file, 0, HOST_SEEK_BEGIN, &position) != HOST_OK ||
      host_read(test.file, header, HEADER_BYTES, &done) != HOST_OK || done != HEADER_BYTES)
    return false;
  return host_set_position(test.file, payload_offset_from_header(header), HOST_SEEK_BEGIN,
                           &position) == HOST_OK &&
         check_payload_magic(test.file) == 0;
}

// Why a member failed its test; "" when it passed.
std::string failure_text(const MemberHeader& member, MemberCheck outcome, uint64_t produced) {
  switch (outcome) {
    case MemberCheck::good:
      return "";
    case MemberCheck::unsafe_name:
      return "unsafe name: the extractor refuses it";
    case MemberCheck::damaged:
      return "damaged: its data go beyond its record";
    case MemberCheck::read_error:
      return "cannot read the archive";
    case MemberCheck::unknown_method:
      return "unknown method";
    case MemberCheck::wrong_size:
      return "size " + std::to_string(produced) + " bytes, the record says " +
             std::to_string(member.original_size);
    case MemberCheck::wrong_crc:
      break;
  }
  return "CRC check failed";
}

void report_member(const MemberHeader& member, MemberCheck outcome, uint64_t produced, void* context) {
  TestRun& test = *static_cast<TestRun*>(context);
  const std::string name = member.path + member.name;
  const std::string failure = failure_text(member, outcome, produced);
  ++test.tested;
  test.total_original += member.original_size;
  progress_advance(test.progress, member.stored_size, host_text_to_utf8(host_shown_name_error(name)));
  if (!failure.empty() || !test.quiet) progress_clear(test.progress);
  if (!failure.empty()) {
    ++test.failed;
    host_printf("FAILED  %s: %s\n", host_shown_name(name).c_str(), failure.c_str());
  } else if (!test.quiet) {
    host_printf("ok      %s\n", host_shown_name(name).c_str());
  }
}

[[noreturn]] void run_test(int argc, char** argv) {
  TestRun test;
  int index = 1;
  for (; index < argc && argv[index][0] == '-'; ++index) {
    const std::string arg = argv[index];
    if (arg == "-t") continue;
    if (arg == "-q") {
      test.quiet = true;
    } else if (arg == "-tq" || arg == "-qt") {
      test.quiet = true;
    } else if (arg == "--") {
      ++index;
      break;
    } else {
      usage_error("option " + arg + " does not go with -t");
    }
  }
  if (index >= argc) usage_error("no archive named");
  if (index + 1 < argc) usage_error("-t tests a whole archive; no file names after it");
  test.archive = argv[index];
  std::string vemo_path;
  if (!test.archive.empty() && test.archive[0] == '/' && host_vemo_path_of(test.archive, vemo_path) == HOST_OK)
    test.archive = vemo_path;
  run.own_path = test.archive;  // the record reader's messages name it

  uint32_t action = 0;
  if (host_open(test.archive, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                &test.file, &action) != HOST_OK) {
    host_error_write("unvek: cannot open " + test.archive + "\n");
    host_exit(EXIT_FAILED);
  }
  if (!find_payload(test)) {
    host_error_write("unvek: " + test.archive + " is neither an archive nor a self-extractor\n");
    host_exit(EXIT_FAILED);
  }
  if (host_open_sink(&test.sink) != HOST_OK) {
    host_error_write("unvek: cannot open a place to decode into\n");
    host_exit(EXIT_FAILED);
  }
  allocate_work_memory_or_exit();
  uint64_t start = 0;
  uint64_t file_size = 0;
  // Moves in the archive, a regular file, cannot fail; the size only scales
  // the progress line.
  (void)host_set_position(test.file, 0, HOST_SEEK_CURRENT, &start);
  (void)host_set_position(test.file, 0, HOST_SEEK_END, &file_size);
  (void)host_set_position(test.file, static_cast<int64_t>(start), HOST_SEEK_BEGIN, nullptr);
  progress_start(test.progress, "unvek: ", file_size);

  const int result = verify_members(test.file, test.sink, report_member, &test);
  progress_clear(test.progress);
  if (result < 0) {
    host_printf("%s is damaged: an invalid record after %d member%s; the rest cannot be tested\n",
                test.archive.c_str(), test.tested, test.tested == 1 ? "" : "s");
    host_exit(EXIT_CANCELLED);
  }
  host_printf("%d member%s tested, %llu bytes, %d failed: %s\n", test.tested, test.tested == 1 ? "" : "s",
              static_cast<unsigned long long>(test.total_original), test.failed,
              test.failed == 0 ? "the archive is good" : "the archive is NOT good");
  host_exit(test.failed == 0 ? EXIT_OK : EXIT_NOT_ALL_EXTRACTED);
}

bool wants_test(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i][0] == '-'; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") return false;
    if (arg == "-t" || arg == "-tq" || arg == "-qt") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  host_init(argc, argv);
  // --help and --version answer wherever they stand among the options.
  const int options_end = archive_index(argc, argv);
  for (int i = 1; i < options_end; ++i) {
    if (argv[i][0] == '-' && argv[i][std::strlen(argv[i]) - 1] == '@') {
      ++i;  // the list file's name
      continue;
    }
    if (std::strcmp(argv[i], "--help") == 0) {
      print_help();
      host_exit(EXIT_OK);
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      host_printf("unvek %s\n", VEMO_VERSION);
      host_exit(EXIT_OK);
    }
  }
  if (wants_test(argc, argv)) run_test(argc, argv);
  // The stubs' help and banner options answer without an archive.
  const bool help_or_banner =
      argc >= 2 && (argv[1][0] == '?' || (argv[1][0] == '-' && std::strchr("hH?vV", argv[1][1]) != nullptr));
  if (!help_or_banner && archive_index(argc, argv) >= argc) usage_error("no archive named");
  sfx_main(argc, argv, SfxProgram::unvek);
}
