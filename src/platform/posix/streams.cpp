// The platform layer on POSIX systems: the standard streams, and what the system's refusals mean.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

void guard_standard_streams() {
  // Descriptors 0, 1 and 2 in turn: open() takes the lowest free one. The
  // stand-in is open the wrong way round, so a read of standard input or a
  // write to standard output or error still fails as on a closed stream.
  for (int stream = std_in; stream <= std_err; ++stream) {
    if (fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    int fd = open("/dev/null", (stream == std_in ? O_WRONLY : O_RDONLY) | O_NOCTTY);
    if (fd < 0) return;
    if (fd != stream) {
      dup2(fd, stream);
      close(fd);
    }
  }
}

bool is_console(int stream) { return isatty(stream) == 1; }

long read_stream(int stream, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t got = read(stream, buffer, size);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

namespace posix {

io_status status_of(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG: return io_status::not_found;
    case EMFILE:
    case ENFILE: return io_status::too_many_open;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG: return io_status::disk_full;
    case ELOOP: return io_status::link_loop;
    default: return io_status::access_denied;
  }
}

}  // namespace posix

io_status write_stream(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(stream, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return status_of(errno);
    }
    note_write();
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return io_status::ok;
}

}  // namespace platform
