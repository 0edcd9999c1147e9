// The platform layer on POSIX systems: lock files, held by one process at a time.
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

io_status hold_lock(const char* name, file& out, long& holder) {
  out = file{};
  holder = 0;
  install_stop_handlers();
  for (int attempt = 0; attempt < 16; ++attempt) {
    // The lock file itself is never a link: one there is refused.
    const int fd = open(name, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                        0666);
    if (fd < 0) {
      return errno == ELOOP || errno == ENXIO || errno == EISDIR ? io_status::not_regular
                                                                : status_of(errno);
    }
    struct stat st;
    if (!regular_descriptor(fd, st)) {
      close(fd);
      return io_status::not_regular;
    }
    // A record lock of the process: the system tells who holds it.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_SETLK, &lock) != 0) {
      const int error = errno;
      if (error != EACCES && error != EAGAIN) {
        close(fd);
        return status_of(error);
      }
      struct flock who = lock;
      const bool held = fcntl(fd, F_GETLK, &who) == 0 && who.l_type != F_UNLCK;
      close(fd);
      if (held) {
        holder = static_cast<long>(who.l_pid);
        return io_status::in_use;
      }
      continue;  // let go meanwhile
    }
    // Its last holder removed it meanwhile: the lock is on a file no one finds.
    if (!names_file(fd, name)) {
      close(fd);
      continue;
    }
    // The holder's number inside, for whoever looks.
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || write(fd, text.data(), text.size()) < 0) {
    }
    note_name(held_lock, name);
    out.handle = fd;
    out.regular = true;
    out.writable = true;
    out.target = name;
    return io_status::ok;
  }
  return io_status::access_denied;
}

void release_lock(file& f) {
  if (f.handle < 0) return;
  // Removed while it is still held, so that no process takes it half-gone.
  forget_name(f.target);
  unlink(f.target.c_str());
  close(static_cast<int>(f.handle));
  f = file{};
}

}  // namespace platform
