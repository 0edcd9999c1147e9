// The platform layer on POSIX systems: files opened by name: the one rule for links, reading,
// writing, reading back.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace posix {

// An open descriptor as a file of the layer; folders are refused.
io_status adopt(int fd, bool writable, file& out) {
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    close(fd);
    return io_status::access_denied;
  }
  out.handle = fd;
  out.regular = S_ISREG(st.st_mode);
  out.writable = writable;
  return io_status::ok;
}

std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace posix

namespace {

// Whether the folder is sticky and every user may write it (as /tmp), and
// the owner `uid` is neither this user nor the folder's owner: what that
// user put there is another user's, which the kernel's fs.protected_*
// settings refuse where they are on; elsewhere the same rule is kept here.
bool another_users_in_sticky(const std::string& folder_path, uid_t uid) {
  struct stat folder;
  return stat(folder_path.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IWOTH) != 0 && uid != geteuid() && uid != folder.st_uid;
}

}  // namespace

namespace posix {

bool another_users_at(const std::string& target, const struct stat& st, bool regular_too) {
  return (S_ISFIFO(st.st_mode) || (regular_too && S_ISREG(st.st_mode))) &&
         another_users_in_sticky(folder_of(target), st.st_uid);
}

bool is_link(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace posix

io_status resolve_name(const char* name, std::string& target) {
  std::string path = name;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat link;
    if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
      target = path;
      return io_status::ok;
    }
    const std::string folder_path = folder_of(path);
    if (another_users_in_sticky(folder_path, link.st_uid)) return io_status::planted_link;
    char text[4096];
    const ssize_t length = readlink(path.c_str(), text, sizeof text - 1);
    if (length <= 0) {
      target = path;
      return io_status::ok;
    }
    text[length] = '\0';
    const std::string next = text[0] == '/'                        ? std::string(text)
                             : path.find('/') == std::string::npos ? std::string(text)
                             : folder_path == "/"                  ? "/" + std::string(text)
                                                                   : folder_path + "/" + text;
    // A link of the system's own (/proc/self/fd/1 of a pipe: "pipe:[...]")
    // names no path, yet leads somewhere: the chain ends at it.
    struct stat there, through;
    if (lstat(next.c_str(), &there) != 0 && stat(path.c_str(), &through) == 0) {
      target = path;
      return io_status::ok;
    }
    path = next;
  }
  return io_status::link_loop;
}

namespace {

io_status open_or_create_once(const char* name, file& out, bool retried) {
  out = file{};
  std::string target;
  if (resolve_name(name, target) == io_status::planted_link) return io_status::planted_link;
  // A name that is no link is opened as none, so that a link put there since
  // the look is looked at again rather than followed.
  const int no_follow = !retried && !is_link(name) ? O_NOFOLLOW : 0;
  // A pipe is read from alone: opened for writing too, it would never see
  // its writer's end.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
    // Another user's pipe would hold the run for as long as they like.
    if (another_users_at(target, st, false)) return io_status::foreign_file;
    const int fd = open(name, O_RDONLY | O_CLOEXEC | no_follow);
    if (fd >= 0) return adopt(fd, false, out);
    if (errno == ELOOP && !retried) return open_or_create_once(name, out, true);
    return status_of(errno);
  }
  bool writable = true;
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC | no_follow, 0666);
  if (fd < 0 && errno == ELOOP && no_follow != 0) return open_or_create_once(name, out, true);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // An existing file that may not be written can still be read.
    int saved = errno;
    fd = open(name, O_RDONLY | O_CLOEXEC | no_follow);
    if (fd < 0) errno = saved;
    writable = false;
  }
  if (fd < 0) return status_of(errno);
  return adopt(fd, writable, out);
}

}  // namespace

io_status open_or_create(const char* name, file& out) {
  return open_or_create_once(name, out, false);
}

long read_file(const file& f, char* buffer, std::size_t size) {
  return read_stream(static_cast<int>(f.handle), buffer, size);
}

io_status write_file(const file& f, const char* data, std::size_t size) {
  if (!f.writable) return io_status::access_denied;
  if (f.full) return io_status::disk_full;
  while (size > 0) {
    ssize_t put = write(static_cast<int>(f.handle), data, size);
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

io_status cut_file(const file& f) {
  if (!f.writable) return io_status::access_denied;
  if (f.full) return io_status::disk_full;
  if (!f.regular || !f.side.empty()) return io_status::ok;  // a side file starts empty
  if (ftruncate(static_cast<int>(f.handle), 0) != 0) return status_of(errno);
  return io_status::ok;
}

void close_file(file& f) {
  if (!f.side.empty()) {
    // Removed while it is still locked, so that no sweep meets it half-gone.
    // One that stays (its folder made read-only meanwhile) is named at the end.
    if (unlink(f.side.c_str()) != 0 && errno != ENOENT) note_left_behind(f.side, errno);
    forget_name(f.side);
  }
  if (f.handle >= 0) close(static_cast<int>(f.handle));
  f = file{};
}

namespace {

// Opens the end of the name's chain of links (`target`, from resolve_name)
// as a file to read or write with `flags`, not following a link put there
// since the look (a link of the system's own is opened as the name says),
// and without waiting on a pipe: the descriptor, or -1 with errno set.
int open_resolved(const std::string& target, int flags, mode_t mode = 0) {
  const int no_follow = is_link(target.c_str()) ? 0 : O_NOFOLLOW;
  return open(target.c_str(), flags | no_follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

}  // namespace

namespace posix {

// Whether the open descriptor is a regular file; the pipe's non-blocking
// opening undone for it.
bool regular_descriptor(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

}  // namespace posix

io_status open_existing(const char* name, file& out) {
  out = file{};
  for (int look = 0; look < 8; ++look) {
    std::string target;
    const io_status rule = resolve_name(name, target);
    if (rule != io_status::ok) return rule;
    // Looked at before it is opened: a device is never opened, nor a pipe waited on.
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return status_of(errno);
    if (!S_ISREG(st.st_mode)) return io_status::not_regular;
    const int fd = open_resolved(target, O_RDONLY);
    if (fd < 0 && errno == ELOOP) continue;  // a link put there since: looked at again
    if (fd < 0) return status_of(errno);
    if (!regular_descriptor(fd, st)) {
      close(fd);
      return io_status::not_regular;
    }
    if (another_users_in_sticky(folder_of(target), st.st_uid)) {
      close(fd);
      return io_status::foreign_file;
    }
    out.handle = fd;
    out.regular = true;
    return io_status::ok;
  }
  return io_status::link_loop;
}

std::FILE* create_stream(const char* name, io_status& status) {
  for (int look = 0; look < 8; ++look) {
    std::string target;
    status = resolve_name(name, target);
    if (status != io_status::ok) {
      errno = status == io_status::link_loop ? ELOOP : EACCES;
      return nullptr;
    }
    struct stat st;
    if (stat(target.c_str(), &st) == 0 && another_users_at(target, st, true)) {
      status = io_status::foreign_file;
      errno = EACCES;
      return nullptr;
    }
    if (stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      status = io_status::not_regular;
      return nullptr;
    }
    const int fd = open_resolved(target, O_WRONLY | O_CREAT, 0666);
    if (fd < 0 && errno == ELOOP) continue;  // a link put there since: looked at again
    if (fd < 0) {
      // A pipe without a reader, or a folder made meanwhile.
      status = errno == ENXIO || errno == EISDIR ? io_status::not_regular : status_of(errno);
      return nullptr;
    }
    if (!regular_descriptor(fd, st)) {
      close(fd);
      status = io_status::not_regular;
      return nullptr;
    }
    // Put there by another user since the look: left as it is.
    if (another_users_at(target, st, true)) {
      close(fd);
      status = io_status::foreign_file;
      errno = EACCES;
      return nullptr;
    }
    if (ftruncate(fd, 0) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      status = status_of(error);
      return nullptr;
    }
    std::FILE* stream = fdopen(fd, "wb");
    if (stream == nullptr) {
      const int error = errno;
      close(fd);
      errno = error;
      status = io_status::failed;
    }
    return stream;
  }
  errno = ELOOP;
  status = io_status::link_loop;
  return nullptr;
}

io_status look_at_name(const char* name, bool whole_file) {
  std::string target;
  const io_status rule = resolve_name(name, target);
  if (rule != io_status::ok) return rule;
  struct stat st;
  if (stat(target.c_str(), &st) != 0) return io_status::ok;
  if (another_users_at(target, st, whole_file)) return io_status::foreign_file;
  if (whole_file && !S_ISREG(st.st_mode)) return io_status::not_regular;
  return io_status::ok;
}

std::uint64_t file_size(const file& f) {
  struct stat st;
  if (fstat(static_cast<int>(f.handle), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_file(const char* name) { unlink(name); }

}  // namespace platform
