// Shared by the microbenchmarks: data from the files of this machine, a
// scratch drive, and the work areas that the driver allocates in extract mode.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "sfx/run_state.h"

namespace bench {

// The first `size` bytes of the regular files under root, in byte order of
// their paths (the same machine gives the same bytes every time).
inline std::vector<uint8_t> files_under(const std::string& root, size_t size) {
  std::vector<std::string> paths;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(
           root, std::filesystem::directory_options::skip_permission_denied, error);
       it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    if (it->is_regular_file(error) && !it->is_symlink(error)) paths.push_back(it->path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<uint8_t> data;
  for (const std::string& path : paths) {
    std::ifstream in(path, std::ios::binary);
    data.insert(data.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (data.size() >= size) break;
  }
  data.resize(std::min(data.size(), size));
  return data;
}

inline std::vector<uint8_t> random_bytes(size_t size) {
  std::mt19937 rng(20240801);
  std::vector<uint8_t> data(size);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  return data;
}

// Drive X: on a fresh directory (in memory where /dev/shm exists), removed
// at exit; host_init has run.
inline const std::string& scratch_drive() {
  static const std::string dir = [] {
    std::string pattern = std::filesystem::is_directory("/dev/shm") ? "/dev/shm/vemo-bench.XXXXXX"
                                                                     : "/tmp/vemo-bench.XXXXXX";
    std::string made = mkdtemp(pattern.data());
    setenv("VEMO_DRIVE_X", made.c_str(), 1);
    static std::string removed = made;
    std::atexit([] { std::filesystem::remove_all(removed); });
    char arg0[] = "bench";
    char* argv[] = {arg0, nullptr};
    host_init(1, argv);
    return made;
  }();
  return dir;
}

inline void write_scratch_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::ofstream out(scratch_drive() + "/" + name, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// HOST_NO_FILE when the file cannot be opened: every read then fails, which
// the benchmark's own checks report.
inline HostFile open_scratch_file(const std::string& name) {
  HostFile file = HOST_NO_FILE;
  uint32_t action = 0;
  (void)host_open("X:\\" + name, HOST_OPEN_IF_EXISTS, HOST_ACCESS_READ | HOST_DENY_NONE, 0, &file, &action);
  return file;
}

// The host's sink, as the output that costs nothing to write: it counts the
// bytes and drops them (devices such as /dev/null are refused as outputs).
inline HostFile open_null_output() {
  scratch_drive();
  HostFile file = HOST_NO_FILE;
  return host_open_sink(&file) == HOST_OK ? file : HOST_NO_FILE;
}

}  // namespace bench
