// Stands in for the Vemo error codes and the C runtime's last error: POSIX
// errno values mapped to host error codes, and the runtime's error texts.
#include <cerrno>
#include <cstring>

#include "host/host_internal.h"

int host_error_from_errno(int err) {
  switch (err) {
    case 0:
      return HOST_OK;
    case ENOENT:
    case ENXIO:
      return HOST_FILE_NOT_FOUND;
    case ENOTDIR:
    case ELOOP:
      return HOST_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE:
      return HOST_TOO_MANY_OPEN_FILES;
    case ENODEV:
      return HOST_INVALID_DRIVE;
    case EAGAIN:
    case EBUSY:
    case ETXTBSY:
      return HOST_SHARING_VIOLATION;
    case EEXIST:
    case ENOTEMPTY:
      return HOST_FILE_EXISTS;
    case EINVAL:
    case EBADF:
    case EFAULT:
    case ESPIPE:
    case EOVERFLOW:
    case ERANGE:
    case E2BIG:
      return HOST_INVALID_PARAMETER;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return HOST_DISK_FULL;
    case ENAMETOOLONG:
      return HOST_NAME_TOO_LONG;
    default:
      // EACCES, EPERM, EROFS, EISDIR and whatever else refuses the request.
      return HOST_ACCESS_DENIED;
  }
}

int host_fail(int err) {
  host_state.last_errno = err;
  return host_error_from_errno(err);
}

int host_fail_with(int code, int err) {
  host_state.last_errno = err;
  return code;
}

int host_last_errno() { return host_state.last_errno; }

std::string host_error_text(int err) { return strerror(err); }
