// The system calls of the host layer, reached through one table.
//
// Every call the host layer makes to the operating system goes through the
// entry of this table, never straight to the C library.  The programs always
// run the default routines; a test can put its own routine in front of any
// call (to fail it, or to move fewer bytes than asked) and put the default
// back afterwards.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

// id, name, routine type, default routine
#define HOST_SYSCALL_LIST(X)                                                        \
  X(OPEN, "open", int (*)(const char*, int, mode_t), posix_open)                       \
  X(CLOSE, "close", int (*)(int), close)                                               \
  X(READ, "read", ssize_t (*)(int, void*, size_t), read)                               \
  X(WRITE, "write", ssize_t (*)(int, const void*, size_t), write)                      \
  X(LSEEK, "lseek", off_t (*)(int, off_t, int), lseek)                                 \
  X(FSYNC, "fsync", int (*)(int), fsync)                                               \
  X(FDATASYNC, "fdatasync", int (*)(int), fdatasync)                                   \
  X(SYNC_FILE_RANGE, "sync_file_range", int (*)(int, off_t, off_t, unsigned int), sync_file_range) \
  X(FTRUNCATE, "ftruncate", int (*)(int, off_t), ftruncate)                            \
  X(FSTAT, "fstat", int (*)(int, struct stat*), fstat)                                 \
  X(STAT, "stat", int (*)(const char*, struct stat*), stat)                            \
  X(LSTAT, "lstat", int (*)(const char*, struct stat*), lstat)                         \
  X(UNLINK, "unlink", int (*)(const char*), unlink)                                    \
  X(RENAME, "rename", int (*)(const char*, const char*), rename)                       \
  X(RENAME_NEW, "renameat2", int (*)(const char*, const char*), posix_rename_new)      \
  X(LINK, "link", int (*)(const char*, const char*), link)                             \
  X(MKDIR, "mkdir", int (*)(const char*, mode_t), mkdir)                               \
  X(LOCK, "fcntl", int (*)(int, int, struct flock*), posix_lock)                       \
  X(FCHMOD, "fchmod", int (*)(int, mode_t), fchmod)                                    \
  X(CHMOD, "chmod", int (*)(const char*, mode_t), chmod)                               \
  X(FGETXATTR, "fgetxattr", ssize_t (*)(int, const char*, void*, size_t), fgetxattr)   \
  X(GETXATTR, "getxattr", ssize_t (*)(const char*, const char*, void*, size_t), getxattr) \
  X(FSETXATTR, "fsetxattr", int (*)(int, const char*, const void*, size_t, int), fsetxattr) \
  X(SETXATTR, "setxattr", int (*)(const char*, const char*, const void*, size_t, int), setxattr) \
  X(FUTIMENS, "futimens", int (*)(int, const struct timespec*), futimens)              \
  X(UTIMENSAT, "utimensat", int (*)(int, const char*, const struct timespec*, int), utimensat) \
  X(OPENDIR, "opendir", DIR* (*)(const char*), opendir)                                \
  X(READDIR, "readdir", struct dirent* (*)(DIR*), readdir)                             \
  X(CLOSEDIR, "closedir", int (*)(DIR*), closedir)                                     \
  X(INOTIFY_INIT, "inotify_init1", int (*)(int), inotify_init1)                        \
  X(INOTIFY_ADD_WATCH, "inotify_add_watch", int (*)(int, const char*, uint32_t), inotify_add_watch) \
  X(INOTIFY_RM_WATCH, "inotify_rm_watch", int (*)(int, int), inotify_rm_watch)        \
  X(INOTIFY_READ, "inotify_read", ssize_t (*)(int, void*, size_t), read)               \
  X(STATVFS, "statvfs", int (*)(const char*, struct statvfs*), statvfs)                \
  X(GETCWD, "getcwd", char* (*)(char*, size_t), getcwd)                                \
  X(CHDIR, "chdir", int (*)(const char*), chdir)                                       \
  X(ACCESS, "access", int (*)(const char*, int), access)                               \
  X(REALPATH, "realpath", char* (*)(const char*, char*), realpath)                     \
  X(READLINK, "readlink", ssize_t (*)(const char*, char*, size_t), readlink)           \
  X(FORK, "fork", pid_t (*)(), fork)                                                   \
  X(EXECV, "execv", int (*)(const char*, char* const*), execv)                         \
  X(WAITPID, "waitpid", pid_t (*)(pid_t, int*, int), waitpid)                          \
  X(DUP2, "dup2", int (*)(int, int), dup2)                                             \
  X(KILL, "kill", int (*)(pid_t, int), kill)

#define HOST_SYSCALL_ID(id, name, type, routine) HOST_SYS_##id,
enum HostSyscallId : int { HOST_SYSCALL_LIST(HOST_SYSCALL_ID) HOST_SYSCALL_COUNT };
#undef HOST_SYSCALL_ID

using HostSyscallPtr = void (*)();

struct HostSyscall {
  const char* name;
  HostSyscallPtr current;
  HostSyscallPtr default_routine;
};

extern HostSyscall host_syscalls[HOST_SYSCALL_COUNT];

// The routine type of each call.
template <int Id>
struct HostSyscallType;
#define HOST_SYSCALL_TYPE(id, name, routine_type, routine) \
  template <>                                     \
  struct HostSyscallType<HOST_SYS_##id> {         \
    using type = routine_type;                    \
  };
HOST_SYSCALL_LIST(HOST_SYSCALL_TYPE)
#undef HOST_SYSCALL_TYPE

// The routine currently in force for a call, with its own type.
template <int Id>
inline typename HostSyscallType<Id>::type sys() {
  return reinterpret_cast<typename HostSyscallType<Id>::type>(host_syscalls[Id].current);
}

// Puts routine in place of the named call; nullptr puts the default back.
// 87 (invalid parameter) for a name that is not in the table.
[[nodiscard]] int host_syscall_set(const char* name, HostSyscallPtr routine);
// The routine in force for the named call, nullptr for an unknown name.
[[nodiscard]] HostSyscallPtr host_syscall_get(const char* name);
// The name after the given one in the table (nullptr: the first); nullptr
// after the last.
[[nodiscard]] const char* host_syscall_next(const char* name);
