// vek2exe: makes a self-extractor from an archive by putting a stub in front.
//
//   vek2exe [-q] [--fixpack] [--stub FILE] ARCHIVE OUTPUT
//
// The payload starts where the stub's first six bytes say (bytes in the last
// page + 512 x pages - 512).  The stub is padded with zeros up to that
// offset, and refused when it is longer.  Only the project's own stubs are
// taken (they carry a marker text); names are Vemo paths or host paths
// (beginning with '/', in UTF-8), so the fix-pack installer can run it.
// The archive is copied in blocks, so memory stays the same whatever its
// size.  OUTPUT is written to a temporary file beside it and renamed when
// complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "host/ascii.h"
#include "host/host.h"
#include "service/service_state.h"
#include "sfx/archive.h"
#include "tools/version.h"

extern const unsigned char vek2exe_plain_stub[];
extern const size_t vek2exe_plain_stub_size;
extern const unsigned char vek2exe_fixpack_stub[];
extern const size_t vek2exe_fixpack_stub_size;

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr uint32_t PAGE_SIZE = 512;
// The most a stub's header can place the archive behind.
constexpr size_t MAX_STUB_SIZE = 0xFFFFu + 0xFFFFu * PAGE_SIZE - PAGE_SIZE;
constexpr size_t BLOCK_SIZE = 1u << 20;
constexpr mode_t EXECUTABLE_MODE = 0755;
constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};

const char* const USAGE_LINE = "Usage: vek2exe [-q] [--fixpack [--force]] [--stub FILE] ARCHIVE OUTPUT\n";

// A file name as the user gave it (UTF-8) and as the host layer made it
// (Vemo text); host paths are taken as given.
struct GivenName {
  std::string vemo;
  std::string given;
};

struct Vek2exeOptions {
  bool quiet = false;
  bool fixpack = false;
  bool force = false;  // write a fix pack its check refuses
  GivenName stub_file;
  GivenName archive;
  GivenName output;
};

void print_help() {
  std::fputs(USAGE_LINE, stdout);
  std::fputs(
      "Makes the self-extracting program OUTPUT from the archive ARCHIVE.\n"
      "  -q           quiet: no line about the file written\n"
      "  --fixpack    use the fix-pack stub (extraction installs a fix pack)\n"
      "               instead of the plain stub; the payload is checked as the\n"
      "               installer will read it, and refused when it could not\n"
      "               install as meant (each problem is named)\n"
      "  --force      write a fix pack its check refuses\n"
      "  --stub FILE  use the stub in FILE: a plain or fix-pack stub of this\n"
      "               project (sfx-plain, sfx-fixpack), no other file\n"
      "  -h, --help   show this text\n"
      "  --version    show the version\n"
      "Exit codes: 0 done, 1 not written, 2 usage.\n",
      stdout);
}

void error_line(const std::string& text) { std::fprintf(stderr, "vek2exe: %s\n", text.c_str()); }

int usage_error(const std::string& text) {
  error_line(text);
  std::fputs(USAGE_LINE, stderr);
  return EXIT_USAGE;
}

// 0 to go on, EXIT_USAGE after a usage error, -1 after the help text.
// given holds the arguments before the host turned them into Vemo text.
int scan_command_line(int argc, char** argv, const std::vector<std::string>& given,
                      Vek2exeOptions& options) {
  std::vector<GivenName> names;
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_over || arg.size() < 2 || arg[0] != '-') {
      names.push_back({arg, given.at(i)});
    } else if (arg == "--") {
      options_over = true;
    } else if (arg == "-h" || arg == "--help") {
      print_help();
      return -1;
    } else if (arg == "--version") {
      std::printf("vek2exe %s\n", VEMO_VERSION);
      return -1;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "--fixpack") {
      options.fixpack = true;
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--stub") {
      if (++i >= argc) return usage_error("option --stub needs a file");
      options.stub_file = {argv[i], given.at(i)};
    } else {
      return usage_error("invalid option " + arg);
    }
  }
  if (names.size() != 2) return usage_error("give one archive and one output file");
  if (options.fixpack && !options.stub_file.vemo.empty())
    return usage_error("--fixpack and --stub exclude each other");
  if (options.force && !options.fixpack) return usage_error("--force goes with --fixpack");
  options.archive = names[0];
  options.output = names[1];
  return 0;
}

// Messages show names as the user gave them.
std::string host_name_of(const GivenName& name) {
  if (!name.given.empty() && name.given[0] == '/') return name.given;
  std::string host_path;
  return host_path_of(name.vemo, host_path) == HOST_OK ? host_path : name.given;
}

int open_input(const GivenName& name) {
  const int fd = open(host_name_of(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) error_line("cannot open " + name.given + ": " + std::strerror(errno));
  return fd;
}

// Reads up to length bytes; -1 on a read error.
ssize_t read_block(int fd, uint8_t* buffer, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = read(fd, buffer + done, length - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(got);
  }
  return static_cast<ssize_t>(done);
}

// A stub is small: one larger than any header can place an archive behind
// is no stub, and is not read further.
bool read_stub_file(const GivenName& name, std::vector<uint8_t>& stub) {
  const int fd = open_input(name);
  if (fd < 0) return false;
  stub.resize(MAX_STUB_SIZE + 1);
  const ssize_t got = read_block(fd, stub.data(), stub.size());
  const int read_error = errno;
  close(fd);
  if (got < 0) {
    error_line("cannot read " + name.given + ": " + std::strerror(read_error));
    return false;
  }
  stub.resize(static_cast<size_t>(got));
  return true;
}

// The project's stubs are ELF programs that carry the marker text.
bool is_project_stub(const std::vector<uint8_t>& stub) {
  static constexpr char marker[] = VEMO_STUB_MARKER;
  if (stub.size() < sizeof ELF_MAGIC || !std::equal(ELF_MAGIC, ELF_MAGIC + sizeof ELF_MAGIC, stub.begin()))
    return false;
  return std::search(stub.begin(), stub.end(), marker, marker + sizeof marker - 1) != stub.end();
}

// Little-endian fields of an ELF header.
uint64_t field_at(const std::vector<uint8_t>& bytes, size_t offset, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | bytes[offset + i];
  return value;
}

// Where the fields of the ELF header and a program header lie, by class.
struct ElfLayout {
  size_t header_size, phoff, shoff, phentsize, phnum, shentsize, shnum, word;
  size_t p_offset, p_filesz;
};
constexpr ElfLayout ELF32_LAYOUT = {52, 28, 32, 42, 44, 46, 48, 4, 4, 16};
constexpr ElfLayout ELF64_LAYOUT = {64, 32, 40, 54, 56, 58, 60, 8, 8, 32};
constexpr size_t ELF_CLASS_AT = 4;
constexpr size_t ELF_DATA_AT = 5;
constexpr uint8_t ELF_LITTLE_ENDIAN = 1;

// A stub is whole as it was built: its program headers and every segment
// they describe lie inside the file, and the section headers, which the
// linker writes last, end exactly where the file ends.  A stub cut short
// would start and then crash or run whatever follows in its place.
bool stub_is_whole(const std::vector<uint8_t>& stub) {
  if (stub.size() < ELF64_LAYOUT.header_size || stub[ELF_DATA_AT] != ELF_LITTLE_ENDIAN) return false;
  const ElfLayout& elf = stub[ELF_CLASS_AT] == 1 ? ELF32_LAYOUT : ELF64_LAYOUT;
  const uint64_t size = stub.size();
  const uint64_t phoff = field_at(stub, elf.phoff, elf.word);
  const uint64_t phentsize = field_at(stub, elf.phentsize, 2);
  const uint64_t phnum = field_at(stub, elf.phnum, 2);
  if (phoff > size || phentsize < elf.p_filesz + elf.word || phnum * phentsize > size - phoff)
    return false;
  for (uint64_t i = 0; i < phnum; ++i) {
    const size_t entry = static_cast<size_t>(phoff + i * phentsize);
    const uint64_t offset = field_at(stub, entry + elf.p_offset, elf.word);
    const uint64_t length = field_at(stub, entry + elf.p_filesz, elf.word);
    if (offset > size || length > size - offset) return false;
  }
  const uint64_t shoff = field_at(stub, elf.shoff, elf.word);
  const uint64_t sections = field_at(stub, elf.shentsize, 2) * field_at(stub, elf.shnum, 2);
  return shoff <= size && sections == size - shoff;
}

// Pads the stub to the payload offset its header gives.
bool lay_out_stub(std::vector<uint8_t>& stub, const std::string& stub_name) {
  const uint32_t offset = payload_offset_from_header(stub.data());
  if (offset < stub.size()) {
    error_line("stub " + stub_name + " is " + std::to_string(stub.size()) +
               " bytes, but its header places the archive at offset " + std::to_string(offset) +
               "; the stub does not fit its header");
    return false;
  }
  stub.resize(offset, 0);
  return true;
}

bool write_all(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The target's name with a unique ending, cut so that the whole stays a
// name the file system takes (an output name of 250 bytes must not make its
// temporary name too long).
std::string temporary_name_beside(const std::string& target) {
  static constexpr char ending[] = ".XXXXXX";
  const size_t slash = target.rfind('/');
  const size_t name_start = slash == std::string::npos ? 0 : slash + 1;
  const size_t name_room = NAME_MAX - (sizeof ending - 1);
  return target.substr(0, name_start + std::min(target.size() - name_start, name_room)) + ending;
}

bool copy_error_means_no_kernel_copy(int err) {
  return err == EINVAL || err == EXDEV || err == ENOSYS || err == EOPNOTSUPP;
}

// The stub, then the archive, into a temporary file beside the output that
// is renamed over it when complete.  The first block is read here to check
// the magic; the kernel copies the rest where it can, without passing the
// bytes through this process.
bool write_output(const GivenName& name, const std::vector<uint8_t>& stub, int archive_fd,
                  const GivenName& archive_name) {
  std::vector<uint8_t> block(BLOCK_SIZE);
  ssize_t got = read_block(archive_fd, block.data(), block.size());
  if (got < 0) {
    error_line("cannot read " + archive_name.given + ": " + std::strerror(errno));
    return false;
  }
  if (!is_payload_magic(block.data(), static_cast<size_t>(got))) {
    error_line(archive_name.given + " is not an archive");
    return false;
  }
  const std::string target = host_name_of(name);
  std::string temp = temporary_name_beside(target);
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error_line("cannot create a file beside " + name.given + ": " + std::strerror(errno));
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  bool written = fchmod(fd, EXECUTABLE_MODE & ~mask) == 0 && write_all(fd, stub.data(), stub.size()) &&
                 write_all(fd, block.data(), static_cast<size_t>(got));
  int write_error = errno;
  bool read_failed = false;
  bool kernel_copy = true;
  while (written && got > 0) {
    if (kernel_copy) {
      got = copy_file_range(archive_fd, nullptr, fd, nullptr, BLOCK_SIZE, 0);
      if (got >= 0) continue;
      if (errno != EINTR && !copy_error_means_no_kernel_copy(errno)) {
        written = false;
        write_error = errno;
        break;
      }
      kernel_copy = errno == EINTR;
      got = 1;
      continue;
    }
    got = read_block(archive_fd, block.data(), block.size());
    if (got < 0) {
      read_failed = true;
      write_error = errno;
    } else {
      written = write_all(fd, block.data(), static_cast<size_t>(got));
      if (!written) write_error = errno;
    }
  }
  if (written && !read_failed && fsync(fd) != 0) {
    written = false;
    write_error = errno;
  }
  const bool closed = close(fd) == 0;
  if (read_failed || !written || !closed) {
    if (read_failed) {
      error_line("cannot read " + archive_name.given + ": " + std::strerror(write_error));
    } else {
      error_line("cannot write " + name.given + ": " + std::strerror(written ? errno : write_error));
    }
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    error_line("cannot write " + name.given + ": " + std::strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

// ---- the fix pack's check ---------------------------------------------------------

// The command file the installer runs after the extraction: a payload file
// that needs no entry.
constexpr const char* POST_EXTRACTION_COMMAND = "postext.cmd";

// What would keep a fix pack from installing as its author meant (each
// refuses it unless --force) and what its author may have overlooked.
struct FixPackCheck {
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// The service list member: its record and where its data start.
struct ListMember {
  bool found = false;
  MemberHeader header;
  uint8_t method = 0;
  uint64_t data_start = 0;
};

// Where a member lands below the install directory: its stored path (one
// from the root stays below the install directory too) and its name.
std::string install_place(const std::string& path) {
  const size_t start = path.find_first_not_of('\\');
  return start == std::string::npos ? std::string() : path.substr(start);
}

// Decodes the service list into a temporary file and reads it there with
// the installer's own reader, without acting on its install keys.
bool read_list_member(HostFile archive, const ListMember& member, ServiceState& state,
                      ServiceFileList& list, std::string& failure) {
  std::string temp;
  HostFile output = HOST_NO_FILE;
  uint32_t action = 0;
  if (host_temp_file(temp) != HOST_OK ||
      host_open(temp, HOST_REPLACE_IF_EXISTS | HOST_CREATE_IF_NEW,
                HOST_ACCESS_WRITE | HOST_DENY_READWRITE, 0, &output, &action) != HOST_OK) {
    failure = "no temporary file to read it from (" + host_error_text(host_last_errno()) +
              "; TMP names where they go)";
    if (!temp.empty()) (void)host_delete(temp);  // removals ignore failure
    return false;
  }
  run.member = member.header;
  run.current_method = member.method;
  const bool decoded = allocate_work_areas() == WorkAreas::ready &&
                       archive_seek(archive, member.data_start) == HOST_OK &&
                       expand_member_data(archive, output, member.header) == 0;
  const bool closed = host_close(output) == HOST_OK;
  if (!decoded || !closed) {
    failure = "it cannot be decoded (damaged, or no memory)";
    (void)host_delete(temp);  // removals ignore failure
    return false;
  }
  state.checking_only = true;
  state.command_name = "vek2exe";
  if (host_current_full_dir(state.work_directory) != HOST_OK) state.work_directory = "C:\\";
  state.install_path = state.work_directory;
  list.resize(state.capacity);
  read_service_list(temp, state, list);
  (void)host_delete(temp);  // removals ignore failure
  return true;
}

// Reads the payload as the installer will: its tools, its service list with
// the installer's reader, and the entries against the payload's files.
FixPackCheck check_fix_pack(const GivenName& archive_name) {
  FixPackCheck check;
  std::string vemo = archive_name.vemo;
  if (!archive_name.given.empty() && archive_name.given[0] == '/' &&
      host_vemo_path_of(archive_name.given, vemo) != HOST_OK) {
    check.problems.push_back(archive_name.given +
                             " lies on no Vemo drive, so its service list cannot be checked");
    return check;
  }
  HostFile archive = HOST_NO_FILE;
  uint32_t action = 0;
  // One that cannot be opened or is no archive is refused when it is copied.
  if (host_open(vemo, HOST_OPEN_IF_EXISTS | HOST_FAIL_IF_NEW, HOST_ACCESS_READ | HOST_DENY_NONE, 0,
                &archive, &action) != HOST_OK)
    return check;
  if (check_payload_magic(archive) != 0) {
    (void)host_close(archive);  // only read
    return check;
  }
  run.own_path = vemo;  // the record reader's messages name it
  bool taken_out[SERVICE_TOOL_MEMBER_COUNT] = {};
  ListMember list_member;
  std::vector<std::string> product_files;
  int result;
  int members = 0;
  while ((result = read_member_header(run.member, archive)) == 1) {
    ++members;
    const int tool = tool_member_index(run.member.name);
    if (tool == SERVICE_LIST_MEMBER && !list_member.found) {
      list_member.found = true;
      list_member.header = run.member;
      list_member.method = run.current_method;
      list_member.data_start = archive_position(archive);
    }
    if (tool >= 0)
      taken_out[tool] = true;
    else if (!(run.member.path.empty() && equal_ignoring_ascii_case(run.member.name, POST_EXTRACTION_COMMAND)))
      product_files.push_back(install_place(run.member.path + run.member.name));
    skip_member_data(archive, run.member);
  }
  if (result < 0) {
    check.problems.push_back(archive_name.given + " is damaged: no valid record after " +
                             std::to_string(members) + " members");
    (void)host_close(archive);  // only read
    return check;
  }
  for (int tool = 0; tool < SERVICE_TOOL_MEMBER_COUNT; ++tool)
    if (tool != SERVICE_LIST_MEMBER && !taken_out[tool])
      check.problems.push_back(std::string("the payload holds no ") + tool_member_name(tool) +
                               ": the installer makes the backup with it");
  if (!list_member.found) {
    check.problems.push_back("the payload holds no service list (svcinst.lis): the installer cannot run");
    (void)host_close(archive);  // only read
    return check;
  }
  const std::string& list_name = list_member.header.name;
  ServiceState state;
  ServiceFileList list;
  std::string failure;
  const bool read = read_list_member(archive, list_member, state, list, failure);
  (void)host_close(archive);  // only read
  if (!read) {
    check.problems.push_back(list_name + ": " + failure);
    return check;
  }
  for (const ServiceListProblem& problem : state.list_problems)
    check.problems.push_back(service_list_problem_text(problem, list_name));

  std::vector<bool> named(product_files.size());
  for (int32_t i = 0; i < state.entry_index; ++i) {
    const ServiceFileEntry& entry = list[static_cast<size_t>(i)];
    if (!(entry.flags & ENTRY_PATH_COMPLETE)) continue;
    const std::string place = install_place(entry.path);
    bool found = false;
    for (size_t j = 0; j < product_files.size(); ++j) {
      if (!equal_ignoring_ascii_case(product_files[j], place)) continue;
      named[j] = true;
      found = true;
    }
    if (!found)
      check.problems.push_back(list_name + ": the entry " + place +
                               " names no file of the payload (a misspelled name or relativePath?)");
  }
  for (size_t j = 0; j < product_files.size(); ++j)
    if (!named[j]) check.warnings.push_back("no entry of " + list_name + " names the payload file " + product_files[j]);
  return check;
}

int make_self_extractor(const Vek2exeOptions& options) {
  std::vector<uint8_t> stub;
  std::string stub_name;
  if (!options.stub_file.vemo.empty()) {
    stub_name = options.stub_file.given;
    if (!read_stub_file(options.stub_file, stub)) return EXIT_FAILED;
    if (!is_project_stub(stub)) {
      error_line(stub_name + " is not a stub of this project (sfx-plain or sfx-fixpack); " +
                 "no self-extractor written");
      return EXIT_FAILED;
    }
    // One grown past its header is named by lay_out_stub.
    if (payload_offset_from_header(stub.data()) >= stub.size() && !stub_is_whole(stub)) {
      error_line("stub " + stub_name + " is not whole (" + std::to_string(stub.size()) +
                 " bytes: cut short or changed since it was built); no self-extractor written");
      return EXIT_FAILED;
    }
  } else if (options.fixpack) {
    stub_name = "sfx-fixpack";
    stub.assign(vek2exe_fixpack_stub, vek2exe_fixpack_stub + vek2exe_fixpack_stub_size);
  } else {
    stub_name = "sfx-plain";
    stub.assign(vek2exe_plain_stub, vek2exe_plain_stub + vek2exe_plain_stub_size);
  }
  if (!lay_out_stub(stub, stub_name)) return EXIT_FAILED;

  if (options.fixpack) {
    const FixPackCheck check = check_fix_pack(options.archive);
    for (const std::string& problem : check.problems) host_error_write("vek2exe: " + problem + "\n");
    for (const std::string& warning : check.warnings) host_error_write("vek2exe: warning: " + warning + "\n");
    if (!check.problems.empty() && !options.force) {
      error_line(options.output.given +
                 " not written: correct the fix pack, or write it anyway with --force");
      return EXIT_FAILED;
    }
  }

  const int archive_fd = open_input(options.archive);
  if (archive_fd < 0) return EXIT_FAILED;
  const bool written = write_output(options.output, stub, archive_fd, options.archive);
  close(archive_fd);
  if (!written) return EXIT_FAILED;
  if (!options.quiet)
    std::printf("vek2exe: %s written, archive at offset %zu\n", options.output.given.c_str(),
                stub.size());
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  // The names as given, before the host turns them into Vemo text.
  const std::vector<std::string> given(argv, argv + argc);
  host_init(argc, argv);
  Vek2exeOptions options;
  const int scanned = scan_command_line(argc, argv, given, options);
  if (scanned != 0) return scanned < 0 ? EXIT_DONE : scanned;
  return make_self_extractor(options);
}
