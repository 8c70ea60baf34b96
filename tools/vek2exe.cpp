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
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/host.h"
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

const char* const USAGE_LINE = "Usage: vek2exe [-q] [--fixpack] [--stub FILE] ARCHIVE OUTPUT\n";

// A file name as the user gave it (UTF-8) and as the host layer made it
// (Vemo text); host paths are taken as given.
struct GivenName {
  std::string vemo;
  std::string given;
};

struct Vek2exeOptions {
  bool quiet = false;
  bool fixpack = false;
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
      "               instead of the plain stub\n"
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
  std::string temp = target + ".XXXXXX";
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
  } else if (options.fixpack) {
    stub_name = "sfx-fixpack";
    stub.assign(vek2exe_fixpack_stub, vek2exe_fixpack_stub + vek2exe_fixpack_stub_size);
  } else {
    stub_name = "sfx-plain";
    stub.assign(vek2exe_plain_stub, vek2exe_plain_stub + vek2exe_plain_stub_size);
  }
  if (!lay_out_stub(stub, stub_name)) return EXIT_FAILED;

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
