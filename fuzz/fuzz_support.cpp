// Shared by the fuzz targets; see fuzz_support.h.
#include "fuzz/fuzz_support.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "host/syscalls.h"
#include "service/service_state.h"
#include "sfx/run_state.h"

// The fatal stops, taken over at link time (-Wl,--wrap with the mangled
// names): a stop unwinds to the target with its exit code.
extern "C" [[noreturn]] void __wrap__Z9host_exiti(int code) {
  // Flushes before unwinding, so whatever the program printed before the stop is written out
  // before control leaves the program's code.
  host_console_flush();
  throw FuzzExit{code};
}

// Takes over fatal_service_error(int, ServiceFileList*). The list argument is ignored. It prints
// the closing line the installer's stop would print, flushes, and unwinds with the given exit
// code.
extern "C" [[noreturn]] void __wrap__Z19fatal_service_erroriPSt6vectorI16ServiceFileEntrySaIS0_EE(
    int exit_code, ServiceFileList*) {
  host_printf("\nPlease fix any errors and resubmit.\n");
  host_console_flush();
  throw FuzzExit{exit_code};
}

namespace {

// Descriptors at or above this limit are neither recorded nor closed later, so
// fuzz_tracked_file_count and fuzz_close_tracked_files do not see them.
constexpr size_t TRACKED_FD_LIMIT = 4096;
std::bitset<TRACKED_FD_LIMIT> tracked_fds;

int tracking_open(const char* path, int flags, mode_t mode) {
  // Calls the table's default routine rather than the current table entry, which is this function,
  // so the override cannot recurse into itself.
  auto open_routine =
      reinterpret_cast<HostSyscallType<HOST_SYS_OPEN>::type>(host_syscalls[HOST_SYS_OPEN].default_routine);
  const int fd = open_routine(path, flags, mode);
  // Only a successful open is recorded; a failed one returns its negative value untouched.
  if (fd >= 0 && static_cast<size_t>(fd) < TRACKED_FD_LIMIT) tracked_fds.set(static_cast<size_t>(fd));
  return fd;
}

int tracking_close(int fd) {
  // The bit is cleared before the real close, so the descriptor leaves the tracked set even when
  // the close itself fails.
  if (fd >= 0 && static_cast<size_t>(fd) < TRACKED_FD_LIMIT) tracked_fds.reset(static_cast<size_t>(fd));
  auto close_routine =
      reinterpret_cast<HostSyscallType<HOST_SYS_CLOSE>::type>(host_syscalls[HOST_SYS_CLOSE].default_routine);
  return close_routine(fd);
}

std::string scratch_path;

// Uses the error_code overload so that removal never throws, since this also runs as an atexit
// handler.
void remove_scratch() {
  std::error_code ignored;
  if (!scratch_path.empty()) std::filesystem::remove_all(scratch_path, ignored);
}

}  // namespace

void fuzz_absolute_arguments(int* argc, char*** argv) {
  // Static storage is needed because the rewritten argv keeps pointing into these strings after
  // the call returns.
  static std::vector<std::string> texts;
  static std::vector<char*> pointers;
  const char* const path_flags[] = {"-artifact_prefix=", "-exact_artifact_path=", "-dict=",
                                    "-features_dir=", "-merge_control_file="};
  texts.clear();
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    // Arguments after argument 0 that do not start with '-' are inputs or corpus directories and
    // are made absolute. Flags are rewritten only when they carry one of the path prefixes with a
    // non-empty value that does not start with '/'. For example, "-dict=x.dict" becomes "-dict="
    // followed by the absolute path of x.dict, while "-dict=" alone stays as it is.
    if (i > 0 && !arg.empty() && arg[0] != '-') {
      arg = std::filesystem::absolute(arg).string();
    } else {
      for (const char* flag : path_flags) {
        const std::string prefix = flag;
        if (arg.compare(0, prefix.size(), prefix) == 0 && arg.size() > prefix.size() &&
            arg[prefix.size()] != '/') {
          arg = prefix + std::filesystem::absolute(arg.substr(prefix.size())).string();
        }
      }
    }
    texts.push_back(arg);
  }
  // Pointers are taken only after every string is in place: growing texts could move the strings,
  // and short strings keep their bytes inside the string object itself.
  pointers.clear();
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  *argv = pointers.data();
}

void fuzz_quiet_console() {
  // Flushes stdout before descriptor 1 is redirected, so earlier buffered output still reaches the
  // real console. Standard error is left alone, so fuzz_fail's report stays visible.
  std::fflush(stdout);
  const int null_out = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_out < 0 || null_in < 0) fuzz_fail("quiet console", "cannot open /dev/null");
  dup2(null_out, 1);
  dup2(null_in, 0);
  // The descriptors opened here are closed after the dup2 calls; descriptors 0 and 1 keep the null
  // device open.
  close(null_out);
  close(null_in);
}

const std::string& fuzz_scratch_dir() {
  // The directory is made once per process; later calls return the cached path.
  if (!scratch_path.empty()) return scratch_path;
  const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  // The process id in the name keeps parallel fuzzing jobs apart. remove_scratch then clears
  // whatever an earlier process with the same id left behind.
  scratch_path = std::string(base) + "/vemo-fuzz-" + std::to_string(getpid());
  remove_scratch();
  std::filesystem::create_directories(scratch_path);
  std::atexit(remove_scratch);
  return scratch_path;
}

HostFile fuzz_memory_file(const uint8_t* data, size_t size) {
  const int fd = memfd_create("vemo-fuzz-input", MFD_CLOEXEC);
  if (fd < 0) fuzz_fail("memory file", "memfd_create failed");
  size_t done = 0;
  // Loops because write may store fewer bytes than asked. With null data and size 0 the loop does
  // not run, and the file starts empty.
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n <= 0) fuzz_fail("memory file", "write failed");
    done += static_cast<size_t>(n);
  }
  // Rewinds so the first read starts at byte 0 rather than at the end of what was just written.
  lseek(fd, 0, SEEK_SET);
  return fd;
}

void fuzz_write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  // One check after the write also catches a file that could not be opened, since a failed open
  // leaves the stream in a failed state.
  if (!out) fuzz_fail("write file", path);
}

std::string fuzz_read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened gives the same empty text as an empty file.
  text << in.rdbuf();
  return text.str();
}

void fuzz_make_dir(const std::string& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  if (error) fuzz_fail("make directory", path);
}

void fuzz_remove_tree_contents(const std::string& path) {
  std::error_code error;
  // If the directory cannot be read, the loop simply does not run.
  for (const auto& entry : std::filesystem::directory_iterator(path, error)) {
    // A read-only member leaves a file without write bits; its directory
    // stays writable, so it can still go.
    std::filesystem::remove_all(entry.path(), error);
    if (error) fuzz_fail("clean scratch directory", entry.path().string());
  }
}

void fuzz_allocate_work_areas() {
  if (allocate_work_areas() != WorkAreas::ready) fuzz_fail("set-up", "no memory for the work areas");
}

void fuzz_track_open_files() {
  if (host_syscall_set("open", reinterpret_cast<HostSyscallPtr>(&tracking_open)) != HOST_OK ||
      host_syscall_set("close", reinterpret_cast<HostSyscallPtr>(&tracking_close)) != HOST_OK)
    fuzz_fail("set-up", "no open or close in the system-call table");
}

size_t fuzz_tracked_file_count() { return tracked_fds.count(); }

void fuzz_close_tracked_files() {
  // Each tracking_close clears its bit, so after this loop fuzz_tracked_file_count returns 0 for
  // all descriptors below the limit.
  for (size_t fd = 0; fd < TRACKED_FD_LIMIT; ++fd)
    if (tracked_fds.test(fd)) tracking_close(static_cast<int>(fd));
}

void fuzz_fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "\n*** fuzz target finding: %s: %s\n", what, detail.c_str());
  std::fflush(stderr);
  // Aborting, after stderr has been flushed, makes libFuzzer treat the finding as a crash and save
  // the input.
  std::abort();
}
