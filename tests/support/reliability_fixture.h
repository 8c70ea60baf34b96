// Shared by the reliability tests: self-extractors whose record layout is
// known byte for byte, snapshots of the files under a directory, a small
// tmpfs, and a fix pack run that is interrupted at a chosen moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pack/pack.h"
#include "tests/support/test_support.h"

namespace reliability {

// A stub in the host's form: an "MZ" header whose size fields give the
// archive offset 512 + 512 x 2 - 512 = 1024, then zero bytes up to it.
constexpr size_t STUB_SIZE = 1024;

inline std::vector<uint8_t> with_stub(const std::vector<uint8_t>& archive) {
  std::vector<uint8_t> file(STUB_SIZE + archive.size(), 0);
  file[0] = 'M';
  file[1] = 'Z';
  file[3] = 0x02;
  file[4] = 0x02;
  std::copy(archive.begin(), archive.end(), file.begin() + STUB_SIZE);
  return file;
}

inline PackMember member(const std::string& name, const std::string& data,
                         const std::string& path = "") {
  PackMember m;
  m.name = name;
  m.path = path;
  m.date = ((2021 - 1980) << 9) | (6 << 5) | 15;
  m.time = (10 << 11) | (30 << 5);
  m.attributes = 0x20;
  m.data.assign(data.begin(), data.end());
  return m;
}

// Where each record lies in an archive (offsets from the archive's start).
struct RecordLayout {
  size_t start = 0;       // the record marker
  size_t data_start = 0;  // first byte of the stored data
  size_t data_end = 0;    // one past the stored data: the next record
  uint8_t method = 0;
  std::string name;
  std::string path;     // as stored, "" or ending in '\'
  std::string content;  // the member's original bytes
};

struct BuiltArchive {
  std::vector<uint8_t> bytes;
  std::vector<RecordLayout> records;
  size_t end_record = 0;  // offset of the end record
};

// Offsets of the fixed header's fields from the record marker.
constexpr size_t FIELD_NAME_LENGTH = 2;
constexpr size_t FIELD_PATH_LENGTH = 4;
constexpr size_t FIELD_STORED_SIZE = 14;
constexpr size_t RECORD_HEADER_SIZE = 24;

inline BuiltArchive build_archive(const std::vector<std::pair<PackMember, PackMethod>>& members) {
  BuiltArchive built;
  pack_magic(built.bytes);
  for (const auto& [m, method] : members) {
    RecordLayout record;
    record.start = built.bytes.size();
    record.method = pack_member(built.bytes, m, method);
    record.data_start = record.start + RECORD_HEADER_SIZE + m.name.size() + 1 +
                        (m.path.empty() ? 0 : m.path.size() + 1);
    record.data_end = built.bytes.size();
    record.name = m.name;
    record.path = m.path;
    record.content.assign(m.data.begin(), m.data.end());
    built.records.push_back(record);
  }
  built.end_record = built.bytes.size();
  pack_end(built.bytes);
  return built;
}

inline void put_u16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
  bytes[at] = static_cast<uint8_t>(value);
  bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

inline void put_u32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Every regular file below dir, by its path relative to dir ('/' between
// components), with its content.
inline std::map<std::string, std::string> files_under(const std::string& dir) {
  std::map<std::string, std::string> files;
  if (!std::filesystem::exists(dir)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.is_directory()) continue;
    files[std::filesystem::relative(entry.path(), dir).string()] = read_file(entry.path().string());
  }
  return files;
}

// Member extraction writes a member to a temporary file named "VEK", five
// digits and the member's extension.
inline bool is_temporary_name(const std::string& name) {
  return name.size() >= 8 && name.compare(0, 3, "VEK") == 0 &&
         name.find_first_not_of("0123456789", 3) >= 8;
}

// The temporary member files still lying anywhere below dir.
inline std::vector<std::string> temporary_files_under(const std::string& dir) {
  std::vector<std::string> found;
  for (const auto& [path, content] : files_under(dir))
    if (is_temporary_name(std::filesystem::path(path).filename().string())) found.push_back(path);
  return found;
}

// True when a temporary member file lies directly in dir (names only, so
// that it can be asked while the file grows).
inline bool temporary_file_in(const std::string& dir) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error))
    if (is_temporary_name(entry.path().filename().string())) return true;
  return false;
}

// A tmpfs of the given size mounted on a fresh directory, unmounted at the
// end; mounted() is false where mounting is not allowed.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& size) {
    const std::string options = "size=" + size;
    mounted_ = mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& relative) const { return dir_ / relative; }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

struct SignalledRun {
  int exit_code = -1;  // 0-255, or 128 + signal when killed
  std::string out;
  bool signalled = false;  // the moment came and the signal was sent
};

// Runs program as argv0 with args in cwd with env added and input on its
// standard input (which then stays open, so that a further read waits), and
// sends it signal_number once moment_reached(output so far) says so (asked
// after every piece of output and every few milliseconds; signal 0 sends
// nothing, for a moment that is used otherwise).
inline SignalledRun run_and_signal(const std::string& program, const std::string& argv0,
                                   const std::string& cwd,
                                   const std::map<std::string, std::string>& env,
                                   const std::string& input, int signal_number,
                                   const std::function<bool(const std::string&)>& moment_reached,
                                   const std::vector<std::string>& args = {}) {
  SignalledRun result;
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) return result;
  fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(out_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1]}) close(fd);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<std::string> words = {argv0};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  if (!input.empty() && write(in_pipe[1], input.data(), input.size()) < 0) kill(pid, SIGKILL);
  // A safety limit for a child that never gets there, not a speed goal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  char buffer[4096];
  for (;;) {
    if (!result.signalled && moment_reached(result.out)) {
      result.signalled = true;
      if (signal_number != 0) kill(pid, signal_number);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    struct pollfd fd = {out_pipe[0], POLLIN, 0};
    if (poll(&fd, 1, 2) <= 0) continue;
    const ssize_t n = read(out_pipe[0], buffer, sizeof buffer);
    if (n <= 0) break;
    result.out.append(buffer, static_cast<size_t>(n));
  }
  close(out_pipe[0]);
  close(in_pipe[1]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace reliability
