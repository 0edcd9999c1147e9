// The platform layer on POSIX systems: a new content written beside its file and put in its place.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace {

// Bytes the file system holding `folder` still takes; root may use the
// blocks kept back for it. Unknown counts as plenty: writing is then tried.
std::uint64_t free_bytes(const std::string& folder) {
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX / 2;
  const std::uint64_t blocks = geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  return blocks * static_cast<std::uint64_t>(vfs.f_frsize);
}

// The side files of one target are named "<target>.partial.<pid>.<random>",
// so that no two runs ever share one; each is held locked by its writer
// from its creation to its rename.
std::string side_prefix(const std::string& target) { return target + ".partial"; }

std::string random_tag() {
  std::uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    static std::atomic<std::uint64_t> counter{0};
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<std::uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^
           static_cast<std::uint64_t>(now.tv_sec) ^ (counter.fetch_add(1) << 48);
  }
  static const char digits[] = "0123456789abcdef";
  std::string tag(16, '0');
  for (char& c : tag) {
    c = digits[bits & 15];
    bits >>= 4;
  }
  return tag;
}

}  // namespace

namespace posix {

// Whether the name still leads to the open file.
bool names_file(int fd, const std::string& name) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace posix

namespace {

// Removes the side files of the target that no live run holds: a run that
// was killed left them. The old fixed name counts too. Anything else there
// (a link, a pipe, a folder, a file some run holds locked) stays.
void remove_stale_side_files(const std::string& target) {
  const std::string folder = folder_of(target);
  const std::string base = base_of(side_prefix(target));
  DIR* listing = opendir(folder.c_str());
  if (listing == nullptr) return;
  std::vector<std::string> stale;
  while (const dirent* entry = readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != base && name.compare(0, base.size() + 1, base + ".") != 0) continue;
    stale.push_back((folder == "/" ? "" : folder) + "/" + name);
  }
  closedir(listing);
  for (const std::string& path : stale) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        names_file(fd, path))
      unlink(path.c_str());
    close(fd);
  }
}

// Creates a side file of the target of its own, exclusively, with `mode`
// from the start, and locks it; -1 when none can be made.
int create_side_file(const std::string& target, mode_t mode, std::string& side) {
  // What killed runs left, looked for at every snapshot: a run killed
  // beside this one leaves its side file at any time.
  remove_stale_side_files(target);
  for (int attempt = 0; attempt < 16; ++attempt) {
    side = side_prefix(target) + "." + std::to_string(getpid()) + "." + random_tag();
    // Noted before it exists: a stop signal from its creation on removes it.
    begin_making_noted_file();
    note_side_file(side);
    const int fd = open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    end_making_noted_file();
    if (fd < 0) {
      const int error = errno;
      forget_name(side);
      if (error == EEXIST) continue;  // someone else's name: another one
      errno = error;
      return -1;
    }
    // Another run's sweep may have found it before the lock took: it is
    // then removed, and a new one is made.
    const int locked = flock(fd, LOCK_EX | LOCK_NB);
    if ((locked == 0 || errno != EWOULDBLOCK) && names_file(fd, side)) return fd;
    forget_name(side);
    close(fd);
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

io_status open_for_rewrite(const char* name, std::uint64_t size, file& out) {
  out = file{};
  std::string target;
  const io_status rule = resolve_name(name, target);
  if (rule == io_status::planted_link) return rule;
  // Opened for writing first: a file that may not be written, a folder or a
  // loop of links ends up where it always did. A file that another run's
  // snapshot has just replaced has no name left, and written in place it
  // would change under whoever still reads it: the file that took its
  // place is opened instead.
  int fd = -1;
  for (int attempt = 0; attempt < 16; ++attempt) {
    fd = open(name, O_RDWR | O_CLOEXEC);
    struct stat now {};
    if (fd < 0 || attempt == 15 || fstat(fd, &now) != 0 || now.st_nlink != 0) break;
    close(fd);
    fd = -1;
  }
  const bool existed = fd >= 0;
  if (!existed && errno != ENOENT) return open_or_create(name, out);
  struct stat st {};
  // Another user's pipe would hold the run for as long as they like.
  const std::string at_end = rule == io_status::ok ? target : std::string(name);
  if (existed && fstat(fd, &st) == 0 && another_users_at(at_end, st, false)) {
    close(fd);
    return io_status::foreign_file;
  }
  // A device or a pipe is written in place, wherever a link led to it: the
  // system's own links too (/dev/stdout of a pipe), which name no path.
  if (existed && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) return adopt(fd, true, out);
  if (is_link(name)) {
    // The link stays: its target is replaced. A dangling link is created
    // through, in place, and so is a file that the chain no longer leads to.
    struct stat at;
    if (!existed || rule != io_status::ok || stat(target.c_str(), &at) != 0 ||
        at.st_dev != st.st_dev || at.st_ino != st.st_ino) {
      if (existed) close(fd);
      return open_or_create(name, out);
    }
  } else {
    target = name;
  }
  if (existed) {
    // Devices and pipes are written in place, and so is a file with other
    // names, which a replacement would leave holding the old snapshot; a
    // file of another user, whose owner a replacement could not keep (and
    // which a sticky folder would not let it replace); and a file mounted
    // on its name, which cannot be renamed over.
    struct stat folder;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        (geteuid() != 0 && st.st_uid != geteuid()) ||
        stat(folder_of(target).c_str(), &folder) != 0 || folder.st_dev != st.st_dev)
      return adopt(fd, true, out);
  }

  // Never readable by more users than the file itself, not even for a moment.
  std::string side;
  const int side_fd = create_side_file(target, existed ? (st.st_mode & 0777) : 0666, side);
  if (side_fd < 0) {
    // A folder where nothing can be created: the file itself still takes
    // its snapshots.
    if (existed) return adopt(fd, true, out);
    return open_or_create(name, out);
  }
  if (existed) {
    // The replacement keeps the owner where it may, and the mode.
    if ((st.st_uid != geteuid() || st.st_gid != getegid()) &&
        fchown(side_fd, st.st_uid, st.st_gid) != 0) {
    }
    fchmod(side_fd, st.st_mode & 07777);
  }

  // Room for the new content beside the old one, taken now so that the
  // writes cannot run out of it.
  bool room = true;
  if (size > 0 && fallocate(side_fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT || error == EFBIG)
      room = false;
    else  // a file system that cannot reserve: judged by its free space
      room = free_bytes(folder_of(target)) >= size;
  }
  if (!room) {
    close(side_fd);
    unlink(side.c_str());
    forget_name(side);
    const std::uint64_t held = existed ? static_cast<std::uint64_t>(st.st_blocks) * 512 : 0;
    if (existed && free_bytes(folder_of(target)) >= size - std::min(size, held))
      return adopt(fd, true, out);
    // No room either way: the first write says so, the old file untouched.
    out.handle = existed ? fd : -1;
    out.regular = existed;
    out.writable = true;
    out.full = true;
    return io_status::ok;
  }
  if (existed) close(fd);
  note_side_file(side);
  out.handle = side_fd;
  out.regular = true;
  out.writable = true;
  out.side = side;
  out.target = target;
  out.target_existed = existed;
  out.reserved = size;
  return io_status::ok;
}

namespace {

// What a rename that found no name met: the folder of the target removed
// (its entry gone, or a folder no longer linked anywhere, as a removed
// working folder is), or else the side file, removed by another program.
io_status vanished(const std::string& target) {
  wait_if_ending();
  struct stat folder;
  if (stat(folder_of(target).c_str(), &folder) != 0 || folder.st_nlink == 0)
    return io_status::folder_gone;
  return io_status::side_gone;
}

// The side file's content copied into the file itself, as writing in place
// would have left it: for a name that cannot be renamed over.
int copy_into(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : open(to.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  int error = out < 0 ? errno : 0;
  char buffer[1 << 16];
  while (error == 0) {
    const ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      if (errno != EINTR) error = errno;
      continue;
    }
    file sink;
    sink.handle = out;
    sink.writable = true;
    const io_status status = write_file(sink, buffer, static_cast<std::size_t>(got));
    if (status != io_status::ok) error = status == io_status::disk_full ? ENOSPC : EACCES;
  }
  if (out >= 0 && close(out) != 0 && error == 0) error = errno;
  if (in >= 0) close(in);
  return error;
}

}  // namespace

io_status replace_file(file& f, bool written) {
  if (f.side.empty() || (!written && f.target_existed)) {
    close_file(f);
    return io_status::ok;
  }
  const int fd = static_cast<int>(f.handle);
  // Room reserved beyond what was written is given back.
  const off_t end = lseek(fd, 0, SEEK_CUR);
  if (end >= 0 && static_cast<std::uint64_t>(end) < f.reserved) {
    if (ftruncate(fd, end) != 0) {
    }
  }
  // No fsync: the rename alone keeps a killed process from leaving half a
  // file; only a crash of the whole system could. The lock stays held on a
  // second descriptor until the rename, so that no other run's sweep takes
  // the side file for a killed run's in between.
  const int held = dup(fd);
  f.handle = held;
  int error = close(fd) == 0 ? 0 : errno;
  // A stop signal's end under way: the side file is going, not its target.
  wait_if_ending();
  if (error == 0 && rename(f.side.c_str(), f.target.c_str()) != 0) {
    error = errno;
    // A name mounted over, or one this user may write but not replace.
    if (f.target_existed && (error == EBUSY || error == EPERM || error == EACCES || error == EXDEV))
      error = copy_into(f.side, f.target);
  } else if (error == 0) {
    forget_name(f.side);
    f.side.clear();  // it is the file now
  }
  const io_status gone = error == ENOENT ? vanished(f.target) : io_status::ok;
  close_file(f);  // removes a side file that did not take the file's place
  if (gone != io_status::ok) return gone;
  return error == 0 ? io_status::ok : status_of(error);
}

io_status create_file(const char* side, file& out) {
  out = file{};
  install_stop_handlers();
  // Noted before it exists: a stop signal from its creation on removes it.
  begin_making_noted_file();
  note_name(checkpoint_side, side);
  unlink(side);
  const int fd = open(side, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
  end_making_noted_file();
  if (fd < 0) {
    const int error = errno;
    forget_name(side);
    return status_of(error);
  }
  out.handle = fd;
  out.regular = true;
  out.writable = true;
  out.side = side;
  return io_status::ok;
}

io_status commit_file(file& f, const char* target) {
  const int fd = static_cast<int>(f.handle);
  int error = fsync(fd) == 0 ? 0 : errno;
  f.handle = -1;
  if (close(fd) != 0 && error == 0) error = errno;
  bool renamed = false;
  // A stop signal's end under way: the side file is going, not its target.
  wait_if_ending();
  if (error == 0 && rename(f.side.c_str(), target) != 0) error = errno;
  if (error == 0) {
    renamed = true;
    forget_name(f.side);
    f.side.clear();
    // The rename is only durable once the folder holding it is on the disk.
    const int folder = open(folder_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) {
      error = errno;
    } else {
      if (fsync(folder) != 0 && errno != EINVAL) error = errno;
      close(folder);
    }
  }
  const io_status gone = error == ENOENT ? (renamed ? io_status::folder_gone : vanished(target))
                                         : io_status::ok;
  close_file(f);
  if (gone != io_status::ok) return gone;
  return error == 0 ? io_status::ok : status_of(error);
}

}  // namespace platform
