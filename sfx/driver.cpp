// The self-extractor's entry point: start-up, help, options, listing and
// extraction walks, and every exit code of a normal run.
#include "sfx/driver.h"

#include <algorithm>
#include <new>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "select/select.h"
#include "sfx/archive.h"
#include "sfx/exit_codes.h"
#include "sfx/listing.h"
#include "sfx/options.h"

namespace {

constexpr size_t COMMAND_NAME_ROOM = 256;  // the own path and its NUL
constexpr size_t WORK_PATH_ROOM = 249;     // the current directory query's buffer
constexpr uint32_t HEADER_BYTES = 6;
constexpr const char* OPTION_LETTERS = "cCdDeElLqQrRvUuVxX@:";

constexpr int MAGIC_ERROR = 1;  // "Error %d" at start-up
constexpr int WALK_ERROR = 3;   // "Error %d" in the selected walk

// The arguments the options and names are taken from: the process's own, or
// for unvek the same without the archive's name.
struct Arguments {
  int count = 0;
  char** vector = nullptr;
};

void derive_base_name(const std::string& path, std::string& base_name) {
  const size_t separator = path.find_last_of("\\:");
  const size_t start = separator == std::string::npos ? 0 : separator + 1;
  const size_t dot = path.find('.', start);
  base_name = path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
}

// A name too long for the own path's room is refused, never opened cut short.
void open_own_file_or_exit() {
  HostStream* stream =
      run.own_path.size() < COMMAND_NAME_ROOM ? host_stream_open(run.own_path, "rb") : nullptr;
  if (stream == nullptr) {
    host_printf("Error opening file: %s\n", run.own_path.c_str());
    host_printf("self extract cancelled\n");
    host_exit(EXIT_FAILED);
  }
  (void)host_stream_close(stream);  // only read
}

void record_destination_or_exit() {
  std::string dir;
  if (host_current_dir(0, dir) != HOST_OK || dir.size() >= WORK_PATH_ROOM) {
    host_printf("ERROR - GetWorkPath\n");
    host_exit(EXIT_NO_WORK_DIR);
  }
  int drive = 0;
  if (host_current_drive(&drive) != HOST_OK) {
    host_printf("ERROR - GetWorkDrive\n");
    host_exit(EXIT_NO_WORK_DIR);
  }
  run.dest_drive = std::string(1, drive_letter_of(drive)) + ":";
  run.dest_dir = "\\" + dir;
  if (run.dest_dir.size() > 1) run.dest_dir += "\\";
}

void read_payload_offset_or_exit() {
  HostStream* stream = host_stream_open(run.own_path, "rb");
  if (stream == nullptr) {
    host_printf("* * * Error opening file: [%s]\n", run.own_path.c_str());
    host_exit(EXIT_FAILED);
  }
  uint8_t header[HEADER_BYTES] = {};
  if (host_stream_read(stream, header, HEADER_BYTES) != HEADER_BYTES) {
    host_printf("* * * Error reading file: %s\n", run.own_path.c_str());
    host_exit(EXIT_FAILED);
  }
  run.payload_offset = payload_offset_from_header(header);
  (void)host_stream_close(stream);  // only read
}

void open_payload_or_exit() {
  uint32_t action = 0;
  if (host_open(run.own_path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW,
                HOST_ACCESS_READ | HOST_DENY_WRITE | HOST_NO_CACHE, 0, &run.payload_file,
                &action) != HOST_OK) {
    run.payload_file = HOST_NO_FILE;
    host_printf("* * * Error opening file: [%s]\n", run.own_path.c_str());
    host_exit(EXIT_FAILED);
  }
}

// Positions the payload at the offset and checks the magic there.
bool payload_magic_at(uint32_t offset) {
  uint64_t position = 0;
  return host_set_position(run.payload_file, offset, HOST_SEEK_BEGIN, &position) == HOST_OK &&
         check_payload_magic(run.payload_file) == 0;
}

void check_magic_or_exit() {
  // unvek also takes a bare archive, whose magic stands at the very start.
  if (run.program == SfxProgram::unvek && payload_magic_at(0)) {
    run.payload_offset = 0;
    return;
  }
  if (!payload_magic_at(run.payload_offset)) {
    host_printf("Error %d in archive header record, extract cancelled\n", MAGIC_ERROR);
    (void)host_close(run.payload_file);  // only read
    host_exit(EXIT_FAILED);
  }
}

void start_up() {
  if (run.program != SfxProgram::unvek) locate_own_executable(run.own_path);
  open_own_file_or_exit();
  if (run.program != SfxProgram::unvek) derive_base_name(run.own_path, run.base_name);
  record_destination_or_exit();
  read_payload_offset_or_exit();
  open_payload_or_exit();
  check_magic_or_exit();
}

bool is_help_request(const Arguments& args) {
  if (args.count < 2) return false;
  const std::string first = args.vector[1];
  return first == "-?" || first == "?" ||
         (first.size() >= 2 && first[0] == '-' && ascii_lower(first[1]) == 'h');
}

void scan_options(const Arguments& args) {
  run.mode = 'X';
  for (;;) {
    const int letter = next_option(args.count, args.vector, OPTION_LETTERS);
    switch (letter) {
      case -1:
        return;
      case 'c': case 'C':
        run.create_dirs = true;
        break;
      case 'd': case 'D':
        run.create_dirs = true;
        run.restore_paths = true;
        break;
      case 'l': case 'L': case 'x': case 'X':
        run.mode = static_cast<char>(letter == 'x' ? 'X' : letter);
        break;
      case 'q':
        run.quiet = true;
        break;
      case 'Q':
        break;
      case 'r': case 'R':
        run.replace_existing = true;
        break;
      case 'u': case 'U':
        run.update_only = true;
        break;
      case 'v': case 'V': case OPTION_VERSION_WORD:
        print_banner();
        host_exit(EXIT_OK);
      case OPTION_HELP_WORD:
        print_usage();
        host_exit(EXIT_OK);
      case '@':
        run.list_file_name = run.option_argument;
        break;
      default:
        stop_for_invalid_option();
    }
  }
}

// Sorts the entries by index, which keeps the sort's code small in the stub.
void sort_selection() {
  std::vector<size_t> order(run.spec_list.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [](size_t a, size_t b) {
    return compare_file_specs(run.spec_list[a], run.spec_list[b]) < 0;
  });
  std::vector<FileSpec> sorted;
  sorted.reserve(order.size());
  for (size_t i : order) sorted.push_back(std::move(run.spec_list[i]));
  run.spec_list = std::move(sorted);
  remove_duplicate_specs();
}

void add_names(const Arguments& args) {
  for (int i = run.option_index; i < args.count; ++i) add_file_spec(std::string(args.vector[i]));
}

// ---- listing ----------------------------------------------------------------

bool listing_selects_member() {
  for (const FileSpec& spec : run.spec_list)
    if (equal_ignoring_ascii_case(spec.name_pattern, run.member.name) ||
        match_name(run.member.name, spec.name_pattern) != 0)
      return true;
  return false;
}

[[noreturn]] void run_listing(const Arguments& args) {
  run.list_all = true;
  if (args.count - run.option_index > 0) {
    run.spec_list.clear();
    add_names(args);
    if (!run.spec_list.empty()) {
      sort_selection();
      run.list_all = run.spec_list.empty();
    }
  }
  run.total_original = 0;
  run.total_stored = 0;
  print_listing_heading();
  int result;
  while ((result = read_member_header(run.member, run.payload_file)) == 1) {
    if (run.list_all || listing_selects_member()) list_member();
    skip_member_data(run.payload_file, run.member);
  }
  (void)host_close(run.payload_file);  // only read
  print_listing_totals();
  // The totals of a damaged archive are shown, but they are not the whole.
  host_exit(result == 0 ? EXIT_OK : EXIT_FAILED);
}

// ---- extraction ----------------------------------------------------------------

}  // namespace

void allocate_work_memory_or_exit() {
  const WorkAreas result = allocate_work_areas();
  if (result == WorkAreas::ready) return;
  host_printf("Insufficient memory, SELF EXTRACT cancelled\n\n");
  host_exit(result == WorkAreas::no_buffers ? EXIT_FAILED : EXIT_NO_TABLES);
}

namespace {

// Finishes the output path from the directory part and extracts the member.
void extract_to(std::string directory) {
  run.output_path = directory + run.member.name;
  settle_members_before(run.output_path);
  if (run.create_dirs) make_directories(directory);
  if (extract_member(run.output_path) == 0) ++run.extracted_count;
}

int walk_selected_members(const Arguments& args) {
  run.spec_list.clear();
  add_names(args);
  if (!run.list_file_name.empty()) add_file_spec(run.list_file_name, SpecSource::list_file);
  if (run.spec_list.empty()) {
    if (!run.quiet) host_printf("\nArchive processing cancelled, no files selected\n");
    host_exit(EXIT_FAILED);
  }
  sort_selection();
  if (run.spec_list.empty()) {
    if (!run.quiet) host_printf("\nArchive processing cancelled\n");
    host_exit(EXIT_FAILED);
  }

  for (;;) {
    const int result = read_member_header(run.member, run.payload_file);
    if (result == 0) return 0;
    if (result < 0) {
      host_printf("Error %d in archive header record, extract cancelled\n", WALK_ERROR);
      (void)host_close(run.payload_file);  // only read
      host_exit(EXIT_FAILED);
    }
    const auto spec = std::find_if(run.spec_list.begin(), run.spec_list.end(),
                                   [](const FileSpec& s) {
                                     return match_name(run.member.name, s.name_pattern) != 0;
                                   });
    if (spec == run.spec_list.end()) {
      skip_member_data(run.payload_file, run.member);
      continue;
    }
    if (reject_unsafe_member(run.payload_file, run.member) == 1) continue;
    std::string directory = spec->directory_prefix;
    if (run.restore_paths) directory += run.member.path;
    extract_to(std::move(directory));
  }
}

int walk_all_members() {
  int result;
  while ((result = read_member_header(run.member, run.payload_file)) == 1) {
    if (reject_unsafe_member(run.payload_file, run.member) == 1) continue;
    std::string directory = run.dest_drive + run.dest_dir;
    if (run.restore_paths) {
      // A path from the root would double the separator.
      const size_t last_separator = directory.find_last_of('\\');
      if (!run.member.path.empty() && run.member.path[0] == '\\' &&
          last_separator != std::string::npos)
        directory.erase(last_separator);
      directory += run.member.path;
    }
    extract_to(std::move(directory));
  }
  return result;
}

// Without the installer's clean-up handler an interrupt would leave the
// temporary file of the member being written behind; remove it, then end as
// the signal would have ended the process.
void discard_partial_output(int host_signal) {
  host_cleanup_remove_all();
  host_signal_default(host_signal);
  host_raw_raise(host_signal);
}

// service: the installer's entry points; nullptr outside the fix-pack stub.
[[noreturn]] void run_extraction(const Arguments& args, const ServiceHooks* service) {
  allocate_work_memory_or_exit();
  // A reader of the output that goes away (a pager, head) must not cost
  // the files: the run finishes without the rest of its output.
  host_go_on_without_output();
  if (service) {
    service->begin_service_mode(run.payload_file, run.payload_offset);
  } else {
    // This handler stays to the end: the one before it is not needed again.
    for (int host_signal = 0; host_signal < HOST_SIGNAL_COUNT; ++host_signal)
      (void)host_signal_install(host_signal, discard_partial_output);
  }
  run.extracted_count = 0;
  run.failed_count = 0;

  // The installer's tools are in place before this: it ran on them.
  begin_member_batch();
  const bool selected = args.count - run.option_index > 0 || !run.list_file_name.empty();
  const int result = selected ? walk_selected_members(args) : walk_all_members();
  end_member_batch();

  if (!run.quiet) {
    if (run.extracted_count > 0) host_printf("Number of files Extracted = %d\n", run.extracted_count);
    host_printf(result == 0 ? "\nArchive processing completed\n" : "\nextract cancelled\n");
  }
  if (service) service->end_service_mode();
  if (result != 0) host_exit(EXIT_CANCELLED);
  host_exit(run.failed_count > 0 ? EXIT_NOT_ALL_EXTRACTED : EXIT_OK);
}

// ---- unvek ------------------------------------------------------------------------

// The archive is the first argument after the options.  It leaves the
// argument list, so that the names follow the options as in a stub.
void take_archive_argument(int argc, char** argv, std::vector<char*>& remaining) {
  while (next_option(argc, argv, OPTION_LETTERS) != -1) {
  }
  const int archive_index = run.option_index;
  run.option_index = 1;
  run.option_position = nullptr;
  run.option_argument = nullptr;

  derive_base_name(host_command_name(), run.base_name);
  for (int i = 0; i < argc; ++i)
    if (i != archive_index) remaining.push_back(argv[i]);
  remaining.push_back(nullptr);
  if (archive_index >= argc) return;

  // A host path from the Linux command line is named by its drive.
  run.own_path = argv[archive_index];
  std::string vemo_path;
  if (!run.own_path.empty() && run.own_path[0] == '/' &&
      host_vemo_path_of(run.own_path, vemo_path) == HOST_OK)
    run.own_path = vemo_path;
}

// True when the file holds a payload where its header says.
bool carries_payload(const std::string& path) {
  HostStream* stream = host_stream_open(path, "rb");
  if (stream == nullptr) return false;
  uint8_t header[HEADER_BYTES] = {};
  const bool read = host_stream_read(stream, header, HEADER_BYTES) == HEADER_BYTES;
  (void)host_stream_close(stream);  // only read
  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  if (!read || host_open(path, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW,
                         HOST_ACCESS_READ | HOST_DENY_NONE, 0, &file, &action) != HOST_OK)
    return false;
  uint64_t position = 0;
  const bool found =
      host_set_position(file, payload_offset_from_header(header), HOST_SEEK_BEGIN, &position) ==
          HOST_OK &&
      check_payload_magic(file) == 0;
  (void)host_close(file);  // only read
  return found;
}

}  // namespace

void locate_own_executable(std::string& destination) {
  std::string name = host_command_name();
  if (name.find('.') == std::string::npos) name += ".exe";
  if (name.find_first_of("\\:") == std::string::npos) {
    std::string found;
    name = host_search_path(name, "PATH", found) == HOST_OK ? found : std::string();
  }
  // A self-extractor reads its own payload, never that of another file the
  // name leads to (a same-named file in the current directory when it was
  // started through PATH).  Only a bare stub goes by the name alone.
  std::string executed;
  if (host_executed_file(executed) == HOST_OK && carries_payload(executed) &&
      (name.empty() || !host_same_file(name, executed)))
    name = executed;
  destination = name;
}

namespace {

[[noreturn]] void run_program(int argc, char** argv, SfxProgram program, const ServiceHooks* service) {
  host_init(argc, argv);
  run.program = program;

  std::vector<char*> unvek_arguments;
  Arguments args{argc, argv};
  if (program == SfxProgram::unvek) {
    take_archive_argument(argc, argv, unvek_arguments);
    args = Arguments{static_cast<int>(unvek_arguments.size()) - 1, unvek_arguments.data()};
    if (run.own_path.empty()) {
      // Without an archive there is nothing to start up: help, banner and
      // option errors still answer, anything else shows how to call unvek.
      if (is_help_request(args)) {
        print_usage();
        host_exit(EXIT_OK);
      }
      scan_options(args);
      print_usage();
      host_exit(EXIT_FAILED);
    }
  }

  start_up();
  if (is_help_request(args)) {
    print_usage();
    host_exit(EXIT_OK);
  }
  scan_options(args);
  if (run.mode == 'X') run_extraction(args, service);
  run_listing(args);
}

}  // namespace

[[noreturn]] void sfx_main(int argc, char** argv, SfxProgram program) {
  run_program(argc, argv, program, nullptr);
}

[[noreturn]] void sfx_main(int argc, char** argv, const ServiceHooks& service) {
  run_program(argc, argv, SfxProgram::fixpack, &service);
}
