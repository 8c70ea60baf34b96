// vek2exe: makes a self-extractor from an archive by putting a stub in front.
//
//   vek2exe [-q] [--fixpack] [--stub FILE] ARCHIVE OUTPUT
//
// The payload starts where the stub's first six bytes say (bytes in the last
// page + 512 x pages - 512).  An "MZ" stub gets those bytes rewritten to its
// own length; any other stub is padded with zeros up to the offset they give
// already, and is refused when it is longer than that.  Names are Vemo paths
// or host paths (beginning with '/'), so the fix-pack installer can run it.
// OUTPUT is written to a temporary file beside it and renamed when complete.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
#include "sfx/archive.h"

extern const unsigned char vek2exe_plain_stub[];
extern const size_t vek2exe_plain_stub_size;
extern const unsigned char vek2exe_fixpack_stub[];
extern const size_t vek2exe_fixpack_stub_size;

namespace {

constexpr int EXIT_DONE = 0;
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;

constexpr size_t HEADER_BYTES = 6;
constexpr uint32_t PAGE_SIZE = 512;
constexpr uint32_t MAX_PAGES = 0xFFFF;
constexpr mode_t EXECUTABLE_MODE = 0755;

const char* const USAGE_LINE = "Usage: vek2exe [-q] [--fixpack] [--stub FILE] ARCHIVE OUTPUT\n";

struct Vek2exeOptions {
  bool quiet = false;
  bool fixpack = false;
  std::string stub_file;
  std::string archive;
  std::string output;
};

void print_help() {
  std::fputs(USAGE_LINE, stdout);
  std::fputs(
      "Makes the self-extracting program OUTPUT from the archive ARCHIVE.\n"
      "  -q           quiet: no line about the file written\n"
      "  --fixpack    use the fix-pack stub (extraction installs a fix pack)\n"
      "               instead of the plain stub\n"
      "  --stub FILE  use the stub in FILE\n"
      "  -h, --help   show this text\n"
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
int scan_command_line(int argc, char** argv, Vek2exeOptions& options) {
  std::vector<std::string> names;
  bool options_over = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (options_over || arg.size() < 2 || arg[0] != '-') {
      names.push_back(arg);
    } else if (arg == "--") {
      options_over = true;
    } else if (arg == "-h" || arg == "--help") {
      print_help();
      return -1;
    } else if (arg == "-q") {
      options.quiet = true;
    } else if (arg == "--fixpack") {
      options.fixpack = true;
    } else if (arg == "--stub") {
      if (++i >= argc) return usage_error("option --stub needs a file");
      options.stub_file = argv[i];
    } else {
      return usage_error("invalid option " + arg);
    }
  }
  if (names.size() != 2) return usage_error("give one archive and one output file");
  if (options.fixpack && !options.stub_file.empty())
    return usage_error("--fixpack and --stub exclude each other");
  options.archive = names[0];
  options.output = names[1];
  return 0;
}

std::string host_name_of(const std::string& name) {
  if (!name.empty() && name[0] == '/') return name;
  std::string host_path;
  return host_path_of(name, host_path) == HOST_OK ? host_path : name;
}

bool read_whole_file(const std::string& name, std::vector<uint8_t>& data) {
  const int fd = open(host_name_of(name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error_line("cannot open " + name + ": " + std::strerror(errno));
    return false;
  }
  data.clear();
  uint8_t block[65536];
  for (;;) {
    const ssize_t got = read(fd, block, sizeof block);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      error_line("cannot read " + name + ": " + std::strerror(errno));
      close(fd);
      return false;
    }
    data.insert(data.end(), block, block + got);
  }
  close(fd);
  return true;
}

bool is_archive(const std::vector<uint8_t>& data) {
  if (data.size() < sizeof(PAYLOAD_MAGIC)) return false;
  for (size_t i = 0; i < sizeof(PAYLOAD_MAGIC); ++i) {
    const auto lower = [](int c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; };
    if (lower(data[i]) != lower(static_cast<uint8_t>(PAYLOAD_MAGIC[i]))) return false;
  }
  return true;
}

// Lays the stub out so that the payload offset its header gives is its end.
bool lay_out_stub(std::vector<uint8_t>& stub, const std::string& stub_name) {
  if (stub.size() < HEADER_BYTES) {
    error_line("stub " + stub_name + " is too short to hold an executable header");
    return false;
  }
  if (stub[0] == 'M' && stub[1] == 'Z') {
    const size_t length = stub.size();
    uint32_t last_page_bytes = static_cast<uint32_t>(length % PAGE_SIZE);
    uint32_t pages = static_cast<uint32_t>(length / PAGE_SIZE) + 1;
    if (last_page_bytes == 0) {
      last_page_bytes = PAGE_SIZE;
      --pages;
    }
    if (pages > MAX_PAGES) {
      error_line("stub " + stub_name + " is " + std::to_string(length) +
                 " bytes, more than its header can count");
      return false;
    }
    stub[2] = static_cast<uint8_t>(last_page_bytes);
    stub[3] = static_cast<uint8_t>(last_page_bytes >> 8);
    stub[4] = static_cast<uint8_t>(pages);
    stub[5] = static_cast<uint8_t>(pages >> 8);
    return true;
  }
  // Fewer than one page would wrap the 32-bit formula: no usable offset.
  const uint32_t pages = static_cast<uint32_t>(stub[4] | (stub[5] << 8));
  const uint32_t last_page_bytes = static_cast<uint32_t>(stub[2] | (stub[3] << 8));
  if (pages == 0 && last_page_bytes < PAGE_SIZE) {
    error_line("stub " + stub_name + " has no payload offset in its header");
    return false;
  }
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

bool write_all(int fd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// Writes a temporary file beside the output and renames it over the output.
bool write_output(const std::string& name, const std::vector<uint8_t>& stub,
                  const std::vector<uint8_t>& archive) {
  const std::string target = host_name_of(name);
  std::string temp = target + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    error_line("cannot create a file beside " + name + ": " + std::strerror(errno));
    return false;
  }
  const mode_t mask = umask(0);
  umask(mask);
  const bool written = fchmod(fd, EXECUTABLE_MODE & ~mask) == 0 && write_all(fd, stub) &&
                       write_all(fd, archive) && fsync(fd) == 0;
  const int write_error = errno;
  if (close(fd) != 0 || !written) {
    error_line("cannot write " + name + ": " + std::strerror(written ? errno : write_error));
    unlink(temp.c_str());
    return false;
  }
  if (rename(temp.c_str(), target.c_str()) != 0) {
    error_line("cannot write " + name + ": " + std::strerror(errno));
    unlink(temp.c_str());
    return false;
  }
  return true;
}

int make_self_extractor(const Vek2exeOptions& options) {
  std::vector<uint8_t> stub;
  std::string stub_name;
  if (!options.stub_file.empty()) {
    stub_name = options.stub_file;
    if (!read_whole_file(options.stub_file, stub)) return EXIT_FAILED;
  } else if (options.fixpack) {
    stub_name = "sfx-fixpack";
    stub.assign(vek2exe_fixpack_stub, vek2exe_fixpack_stub + vek2exe_fixpack_stub_size);
  } else {
    stub_name = "sfx-plain";
    stub.assign(vek2exe_plain_stub, vek2exe_plain_stub + vek2exe_plain_stub_size);
  }
  if (!lay_out_stub(stub, stub_name)) return EXIT_FAILED;

  std::vector<uint8_t> archive;
  if (!read_whole_file(options.archive, archive)) return EXIT_FAILED;
  if (!is_archive(archive)) {
    error_line(options.archive + " is not an archive");
    return EXIT_FAILED;
  }
  if (!write_output(options.output, stub, archive)) return EXIT_FAILED;
  if (!options.quiet)
    std::printf("vek2exe: %s written, archive at offset %zu\n", options.output.c_str(),
                stub.size());
  return EXIT_DONE;
}

}  // namespace

int main(int argc, char** argv) {
  host_init(argc, argv);
  Vek2exeOptions options;
  const int scanned = scan_command_line(argc, argv, options);
  if (scanned != 0) return scanned < 0 ? EXIT_DONE : scanned;
  return make_self_extractor(options);
}
