// Stands in for the Vemo C runtime's buffered streams (the fopen family),
// with its text mode that reads and writes CR LF line ends.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/host_internal.h"
#include "host/syscalls.h"

// A buffered stream over a file descriptor.  Text streams turn CR LF into a
// line feed when reading and a line feed into CR LF when writing.
struct HostStream {
  int fd = -1;
  bool text = false;
  bool writing = false;
  bool failed = false;
  std::vector<char> buffer;
  size_t start = 0;  // reading: next unread byte
  size_t end = 0;    // reading: bytes held; writing: bytes waiting
};

namespace {

constexpr size_t STREAM_BUFFER_SIZE = 8192;

// Refills the read buffer; false at the end of the file or on an error.
bool refill(HostStream* stream) {
  if (stream->start < stream->end) return true;
  stream->start = stream->end = 0;
  for (;;) {
    ssize_t n = sys<HOST_SYS_READ>()(stream->fd, stream->buffer.data(), stream->buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      stream->failed = true;
      host_state.last_errno = errno;
      return false;
    }
    stream->end = static_cast<size_t>(n);
    return n > 0;
  }
}

// The next byte after the text translation, -1 at the end.
int next_char(HostStream* stream) {
  if (!refill(stream)) return -1;
  char c = stream->buffer[stream->start++];
  if (stream->text && c == '\r' && refill(stream) && stream->buffer[stream->start] == '\n') {
    c = stream->buffer[stream->start++];
  }
  return static_cast<unsigned char>(c);
}

bool flush_stream(HostStream* stream) {
  size_t done = 0;
  while (done < stream->end) {
    ssize_t n = sys<HOST_SYS_WRITE>()(stream->fd, stream->buffer.data() + done, stream->end - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stream->failed = true;
      host_state.last_errno = n < 0 ? errno : ENOSPC;
      stream->end = 0;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  stream->end = 0;
  return true;
}

bool put_byte(HostStream* stream, char c) {
  if (stream->end == stream->buffer.size() && !flush_stream(stream)) return false;
  stream->buffer[stream->end++] = c;
  return true;
}

}  // namespace

HostStream* host_stream_open(const std::string& path, const char* mode) {
  int flags;
  switch (mode ? mode[0] : '\0') {
    case 'r':
      flags = O_RDONLY;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      break;
    default:
      host_state.last_errno = EINVAL;
      return nullptr;
  }
  bool text = strcmp(mode + 1, "") == 0;
  if (!text && strcmp(mode + 1, "b") != 0) {
    host_state.last_errno = EINVAL;
    return nullptr;
  }
  std::string host;
  if (host_path_of(path, host) != HOST_OK) return nullptr;
  struct stat st;
  if (sys<HOST_SYS_STAT>()(host.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      host_state.last_errno = EISDIR;
      return nullptr;
    }
    // The read-only attribute holds for every user, root too.
    if (mode[0] != 'r' && is_read_only(st)) {
      host_state.last_errno = EACCES;
      return nullptr;
    }
  }
  int fd = sys<HOST_SYS_OPEN>()(host.c_str(), flags | O_CLOEXEC, new_file_mode(host));
  if (fd < 0) {
    host_state.last_errno = errno;
    return nullptr;
  }
  if (mode[0] != 'r') dir_cache_note_created(host);
  HostStream* stream = new HostStream;
  stream->fd = fd;
  stream->text = text;
  stream->writing = mode[0] != 'r';
  stream->buffer.resize(STREAM_BUFFER_SIZE);
  return stream;
}

size_t host_stream_read(HostStream* stream, void* buffer, size_t length) {
  if (stream->writing) return 0;
  char* out = static_cast<char*>(buffer);
  size_t got = 0;
  while (got < length) {
    if (stream->text) {
      int c = next_char(stream);
      if (c < 0) break;
      out[got++] = static_cast<char>(c);
      continue;
    }
    if (!refill(stream)) break;
    size_t n = std::min(length - got, stream->end - stream->start);
    memcpy(out + got, stream->buffer.data() + stream->start, n);
    stream->start += n;
    got += n;
  }
  return got;
}

bool host_stream_read_line(HostStream* stream, std::string& line, size_t max_chars) {
  line.clear();
  if (stream->writing) return false;
  while (line.size() < max_chars) {
    int c = next_char(stream);
    if (c < 0) break;
    line += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !line.empty();
}

size_t host_stream_write(HostStream* stream, const void* buffer, size_t length) {
  if (!stream->writing) return 0;
  const char* in = static_cast<const char*>(buffer);
  for (size_t i = 0; i < length; ++i) {
    if (stream->text && in[i] == '\n' && !put_byte(stream, '\r')) return i;
    if (!put_byte(stream, in[i])) return i;
  }
  return length;
}

int host_stream_close(HostStream* stream) {
  if (!stream) return -1;
  // A write that failed earlier lost data: the close reports it.
  bool ok = !stream->writing || (flush_stream(stream) && !stream->failed);
  if (sys<HOST_SYS_CLOSE>()(stream->fd) != 0 && errno != EINTR) {
    host_state.last_errno = errno;
    ok = false;
  }
  delete stream;
  return ok ? 0 : -1;
}
