// A file that takes whatever is written to it and only counts it: what a test
// of an archive decodes its members into, so that their sizes can be checked
// without a byte reaching a disk.  The writes of the layers above go through
// the system call table; the sink's entry there counts and drops the bytes
// for the sink's handle and passes every other handle on.
#include <fcntl.h>

#include <cerrno>

#include "host/host_internal.h"
#include "host/syscalls.h"

namespace {

struct HostSink {
  int fd = -1;
  uint64_t bytes = 0;
  HostSyscallPtr next_write = nullptr;  // the write routine in force before
};

HostSink sink;

ssize_t sink_write(int fd, const void* buffer, size_t length) {
  if (fd == sink.fd) {
    sink.bytes += length;
    return static_cast<ssize_t>(length);
  }
  return reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(sink.next_write)(fd, buffer, length);
}

}  // namespace

int host_open_sink(HostFile* file) {
  if (sink.fd < 0) {
    // A real handle, so that closing or positioning it behaves as for a file.
    const int fd = sys<HOST_SYS_OPEN>()("/dev/null", O_WRONLY | O_CLOEXEC, 0);
    if (fd < 0) return host_fail(errno);
    sink.fd = fd;
    sink.next_write = host_syscall_get("write");
    if (host_syscall_set("write", reinterpret_cast<HostSyscallPtr>(sink_write)) != HOST_OK) {
      return host_fail_with(HOST_INVALID_PARAMETER, EINVAL);
    }
  }
  *file = sink.fd;
  return HOST_OK;
}

uint64_t host_sink_take_count() {
  const uint64_t bytes = sink.bytes;
  sink.bytes = 0;
  return bytes;
}
