// The one table through which the host layer reaches the operating system;
// tests put their own routine in front of an entry to inject faults.
#include "host/syscalls.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"

namespace {

// The C library declares these two with a variable argument list; the table
// holds routines of fixed types.
int posix_open(const char* path, int flags, mode_t mode) { return open(path, flags, mode); }
int posix_lock(int fd, int command, struct flock* lock) { return fcntl(fd, command, lock); }
// A rename that never replaces: fails with EEXIST when the target exists.
int posix_rename_new(const char* from, const char* to) {
  return renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// The routine converted to the table's type first, so that a routine whose
// type does not fit its entry does not compile.
template <int Id>
HostSyscallPtr routine_of(typename HostSyscallType<Id>::type routine) {
  return reinterpret_cast<HostSyscallPtr>(routine);
}

}  // namespace

#define HOST_SYSCALL_ENTRY(id, name, type, routine) \
  {name, routine_of<HOST_SYS_##id>(routine), routine_of<HOST_SYS_##id>(routine)},
HostSyscall host_syscalls[HOST_SYSCALL_COUNT] = {HOST_SYSCALL_LIST(HOST_SYSCALL_ENTRY)};
#undef HOST_SYSCALL_ENTRY

namespace {

HostSyscall* find_syscall(const char* name) {
  if (!name) return nullptr;
  for (HostSyscall& entry : host_syscalls) {
    if (strcmp(entry.name, name) == 0) return &entry;
  }
  return nullptr;
}

}  // namespace

int host_syscall_set(const char* name, HostSyscallPtr routine) {
  HostSyscall* entry = find_syscall(name);
  if (!entry) return HOST_INVALID_PARAMETER;
  entry->current = routine ? routine : entry->default_routine;
  return HOST_OK;
}

HostSyscallPtr host_syscall_get(const char* name) {
  HostSyscall* entry = find_syscall(name);
  return entry ? entry->current : nullptr;
}

const char* host_syscall_next(const char* name) {
  if (!name) return host_syscalls[0].name;
  for (int i = 0; i + 1 < HOST_SYSCALL_COUNT; ++i) {
    if (strcmp(host_syscalls[i].name, name) == 0) return host_syscalls[i + 1].name;
  }
  return nullptr;
}
