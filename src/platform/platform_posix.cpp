// The platform layer on POSIX systems.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <setjmp.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <mutex>
#include <string>
#include <vector>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"

namespace platform {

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

namespace {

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

}  // namespace

io_status write_stream(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(stream, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return status_of(errno);
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return io_status::ok;
}

namespace {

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

// Bytes the file system holding `folder` still takes; root may use the
// blocks kept back for it. Unknown counts as plenty: writing is then tried.
std::uint64_t free_bytes(const std::string& folder) {
  struct statvfs vfs;
  if (statvfs(folder.c_str(), &vfs) != 0) return UINT64_MAX / 2;
  const std::uint64_t blocks = geteuid() == 0 ? vfs.f_bfree : vfs.f_bavail;
  return blocks * static_cast<std::uint64_t>(vfs.f_frsize);
}

}  // namespace

namespace {

std::string base_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Whether the folder is sticky and every user may write it (as /tmp), and
// the owner `uid` is neither this user nor the folder's owner: what that
// user put there is another user's, which the kernel's fs.protected_*
// settings refuse where they are on; elsewhere the same rule is kept here.
bool another_users_in_sticky(const std::string& folder_path, uid_t uid) {
  struct stat folder;
  return stat(folder_path.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) != 0 &&
         (folder.st_mode & S_IWOTH) != 0 && uid != geteuid() && uid != folder.st_uid;
}

bool is_link(const char* name) {
  struct stat st;
  return lstat(name, &st) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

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

// Whether the name is planted by the rule of resolve_name.
bool planted_link(const char* name) {
  std::string target;
  return resolve_name(name, target) == io_status::planted_link;
}

io_status open_or_create_once(const char* name, file& out, bool retried) {
  out = file{};
  if (planted_link(name)) return io_status::planted_link;
  // A name that is no link is opened as none, so that a link put there since
  // the look is looked at again rather than followed.
  const int no_follow = !retried && !is_link(name) ? O_NOFOLLOW : 0;
  // A pipe is read from alone: opened for writing too, it would never see
  // its writer's end.
  struct stat st;
  if (stat(name, &st) == 0 && S_ISFIFO(st.st_mode)) {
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

namespace {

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

// Whether the name still leads to the open file.
bool names_file(int fd, const std::string& name) {
  struct stat held, named;
  return fstat(fd, &held) == 0 && lstat(name.c_str(), &named) == 0 &&
         held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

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

// The names a stop signal removes before the process ends: the side file of
// a snapshot and that of a checkpoint being written, and the lock file
// held. `set` is false while a name changes.
struct noted_name {
  char path[4096];
  std::atomic<bool> set{false};
};
noted_name snapshot_side, checkpoint_side, held_lock;

void note_name(noted_name& slot, const std::string& name) {
  slot.set.store(false);
  if (name.empty() || name.size() >= sizeof slot.path) return;
  std::memcpy(slot.path, name.c_str(), name.size() + 1);
  slot.set.store(true);
}

// The name is no longer one to remove (it took its target's place, or is gone).
void forget_name(const std::string& name) {
  for (noted_name* slot : {&snapshot_side, &checkpoint_side, &held_lock})
    if (slot->set.load() && std::strcmp(slot->path, name.c_str()) == 0) slot->set.store(false);
}

// Safe in a signal handler.
void remove_noted_names() {
  for (noted_name* slot : {&snapshot_side, &checkpoint_side, &held_lock})
    if (slot->set.load()) unlink(slot->path);
}

// While deferred, the first stop signal is only noted here.
std::atomic<bool> deferring{false};
std::atomic<int> noted_signal{0};
// Set once a stop signal ends the process: a thread that meets a side file
// removed for that end waits for it instead of reporting the loss.
std::atomic<bool> ending{false};

// The default end of the signal, as without the handler, with the names
// removed first. Safe in a signal handler.
[[noreturn]] void end_by(int signal_number) {
  ending.store(true);
  signal(signal_number, SIG_DFL);
  remove_noted_names();
  // Unblocked (a handler runs with its own signal blocked), so that the end
  // comes within raise and no other thread goes on for long.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  _exit(128 + signal_number);
}

void on_stop_signal(int signal_number) {
  int none = 0;
  if (deferring.load() && noted_signal.compare_exchange_strong(none, signal_number)) return;
  end_by(signal_number);
}

// A side file found gone while a stop signal ends the process was removed
// for that end: the calling thread waits for it to come.
void wait_if_ending() {
  while (ending.load()) pause();
}

// An interrupt, a termination or a hang-up removes the noted names before
// the process ends; a signal that was ignored at the start stays ignored.
void install_stop_handlers() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      struct sigaction now {};
      if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = on_stop_signal;
      sigemptyset(&action.sa_mask);
      sigaction(signal_number, &action, nullptr);
    }
  });
}

void note_side_file(const std::string& side) {
  install_stop_handlers();
  note_name(snapshot_side, side);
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
    note_side_file(side);
    const int fd = open(side.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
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
  // loop of links ends up where it always did.
  const int fd = open(name, O_RDWR | O_CLOEXEC);
  const bool existed = fd >= 0;
  if (!existed && errno != ENOENT) return open_or_create(name, out);
  struct stat st {};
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
    unlink(f.side.c_str());
    forget_name(f.side);
  }
  if (f.handle >= 0) close(static_cast<int>(f.handle));
  f = file{};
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
  note_name(checkpoint_side, side);
  unlink(side);
  const int fd = open(side, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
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

namespace {

// Opens the end of the name's chain of links (`target`, from resolve_name)
// as a file to read or write with `flags`, not following a link put there
// since the look (a link of the system's own is opened as the name says),
// and without waiting on a pipe: the descriptor, or -1 with errno set.
int open_resolved(const std::string& target, int flags, mode_t mode = 0) {
  const int no_follow = is_link(target.c_str()) ? 0 : O_NOFOLLOW;
  return open(target.c_str(), flags | no_follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
}

// Whether the open descriptor is a regular file; the pipe's non-blocking
// opening undone for it.
bool regular_descriptor(int fd, struct stat& st) {
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return true;
}

}  // namespace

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

void defer_stop_signals(bool deferred) {
  install_stop_handlers();
  deferring.store(deferred);
}

int stop_signal() { return noted_signal.load(); }

void end_by_stop_signal() { end_by(noted_signal.load() != 0 ? noted_signal.load() : SIGTERM); }

std::uint64_t file_size(const file& f) {
  struct stat st;
  if (fstat(static_cast<int>(f.handle), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_size);
}

void remove_file(const char* name) { unlink(name); }

namespace {

// Starts the program with argv and waits; false when it could not be
// started at all. A program named without a slash is looked up on the
// search path, and a script without "#!" runs through /bin/sh, as a shell
// would run it.
bool run_and_wait(const char* program, const char* const argv[]) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return false;
  pid_t child = fork();
  if (child < 0) {
    close(report[0]);
    close(report[1]);
    return false;
  }
  if (child == 0) {
    close(report[0]);
    execvp(program, const_cast<char* const*>(argv));
    // Tell the parent that the program could not be started.
    char failed = 1;
    ssize_t ignored = write(report[1], &failed, 1);
    (void)ignored;
    _exit(127);
  }
  close(report[1]);
  char failed = 0;
  ssize_t got;
  do got = read(report[0], &failed, 1);
  while (got < 0 && errno == EINTR);
  close(report[0]);
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return got != 1;
}

}  // namespace

void run_command(const char* line) {
  // The interpreter named by COMSPEC takes "/c line"; without one, or when it
  // cannot be started, the standard shell runs the line.
  const char* comspec = std::getenv("COMSPEC");
  if (comspec && *comspec) {
    const char* argv[] = {comspec, "/c", line, nullptr};
    if (run_and_wait(comspec, argv)) return;
  }
  // The shell under its usual name, as the system-command facility runs it.
  const char* argv[] = {"sh", "-c", line, nullptr};
  run_and_wait("/bin/sh", argv);
}

namespace {

constexpr int trapped_flags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

std::atomic<bool> trap_taken{false};
bool traps_missing = false;

// The start-up test of whether a trap is delivered.
volatile std::sig_atomic_t probing = 0;
sigjmp_buf probe_return;

void on_fp_trap(int, siginfo_t* info, void*) {
  if (probing) siglongjmp(probe_return, 1);
  // Only the first trap reports; a second thread trapping meanwhile waits
  // for the process to end, unless the first may be waiting for its work.
  if (trap_taken.exchange(true) && !has_fault_precedence()) {
    for (;;) pause();
  }
  fp_fault kind = fp_fault::invalid;
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV: kind = fp_fault::divide_by_zero; break;
    case FPE_FLTOVF: kind = fp_fault::overflow; break;
    default: kind = fp_fault::invalid; break;
  }
  report_fault(kind);
}

// One division by zero with the traps enabled: whether it reached the handler.
bool probe_traps() {
  volatile double one = 1.0;
  volatile double zero = 0.0;
  probing = 1;
  if (sigsetjmp(probe_return, 1) == 0) {
    volatile double quotient = one / zero;
    (void)quotient;
    probing = 0;
    return false;
  }
  probing = 0;
  return true;
}

// Enabling may not take: the bits may not stick (glibc then says -1), or
// stick and still not trap (some emulators): only a delivered trap counts.
bool traps_take() {
  if (feenableexcept(trapped_flags) == -1) return false;
  if ((fegetexcept() & trapped_flags) != trapped_flags) return false;
  return probe_traps();
}

bool traps_forced_off() {
  const char* text = std::getenv("CAVITY_NO_FP_TRAPS");
  return text != nullptr && std::strcmp(text, "1") == 0;
}

}  // namespace

void enable_fp_traps() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  // Worker threads call this too; the handler is process-wide, installed
  // once, and the test of the traps is made once, on the first caller.
  static std::once_flag decided;
  std::call_once(decided, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fp_trap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
    traps_missing = traps_forced_off() || !traps_take();
  });
  // A delivered probe leaves the handler's state behind: set it anew.
  std::feclearexcept(FE_ALL_EXCEPT);
  if (traps_missing)
    fedisableexcept(trapped_flags);
  else
    feenableexcept(trapped_flags);
}

bool fp_traps_missing() { return traps_missing; }

namespace {

// The number after `key` in a file of "key value" lines (/proc/meminfo,
// memory.stat), or of the whole file when `key` is null.
bool read_number(const std::string& path, const char* key, std::uint64_t& value) {
  std::FILE* in = std::fopen(path.c_str(), "re");
  if (in == nullptr) return false;
  char line[256];
  bool found = false;
  const std::size_t key_length = key ? std::strlen(key) : 0;
  while (!found && std::fgets(line, sizeof line, in) != nullptr) {
    if (key && (std::strncmp(line, key, key_length) != 0 || line[key_length] != ' ')) continue;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(line + key_length, &end, 10);
    found = end != line + key_length;
    value = number;
    if (!key) break;
  }
  std::fclose(in);
  return found;
}

std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) {
  return limit > used ? limit - used : 0;
}

// Free memory as the system counts it: what can be had without pushing the
// system out of memory, swap included.
std::uint64_t system_room() {
  std::uint64_t available = 0, swap = 0;
  if (read_number("/proc/meminfo", "MemAvailable:", available)) {
    if (!read_number("/proc/meminfo", "SwapFree:", swap)) swap = 0;
    return (available + swap) * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// The process's control groups, from /proc/self/cgroup: the unified (v2)
// group and the v1 group of one controller; false when the file is missing.
struct cgroup_groups {
  std::string unified, v1;
  bool has_unified = false, has_v1 = false;
};

bool read_cgroup_groups(const char* controller, cgroup_groups& groups) {
  std::FILE* in = std::fopen("/proc/self/cgroup", "re");
  if (in == nullptr) return false;
  const std::string wanted = std::string(",") + controller + ",";
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char* first = std::strchr(line, ':');
    char* second = first ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) continue;
    std::string path(second + 1);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const std::string controllers(first + 1, second);
    if (std::strncmp(line, "0:", 2) == 0 && controllers.empty()) {
      groups.unified = path;
      groups.has_unified = true;
    }
    if (("," + controllers + ",").find(wanted) != std::string::npos) {
      groups.v1 = path;
      groups.has_v1 = true;
    }
  }
  std::fclose(in);
  return true;
}

// Room under a memory cgroup's limit, from the process's group up to the
// root (cgroup v2), or the group's hierarchical limit (v1). Page cache that
// can be dropped does not count as used.
std::uint64_t cgroup_room() {
  cgroup_groups groups;
  if (!read_cgroup_groups("memory", groups)) return UINT64_MAX;
  const std::string& unified = groups.unified;
  const std::string& memory_v1 = groups.v1;
  const bool has_unified = groups.has_unified, has_v1 = groups.has_v1;

  std::uint64_t room = UINT64_MAX;
  if (has_v1) {
    const std::string root = "/sys/fs/cgroup/memory";
    std::string dir = root + memory_v1;
    std::uint64_t limit = 0, usage = 0, inactive = 0;
    // Inside a cgroup namespace the mount's root is the group itself.
    if (!read_number(dir + "/memory.usage_in_bytes", nullptr, usage)) dir = root;
    if (read_number(dir + "/memory.usage_in_bytes", nullptr, usage) &&
        (read_number(dir + "/memory.stat", "hierarchical_memory_limit", limit) ||
         read_number(dir + "/memory.limit_in_bytes", nullptr, limit))) {
      if (!read_number(dir + "/memory.stat", "total_inactive_file", inactive)) inactive = 0;
      room = std::min(room, room_under(limit, usage - std::min(usage, inactive)));
    }
  }
  if (has_unified) {
    const std::string root = "/sys/fs/cgroup";
    std::string relative = unified == "/" ? "" : unified;
    for (;;) {
      const std::string dir = root + relative;
      std::uint64_t limit = 0, current = 0, inactive = 0;
      // "max" reads as no number: no limit at this level.
      if (read_number(dir + "/memory.max", nullptr, limit) &&
          read_number(dir + "/memory.current", nullptr, current)) {
        if (!read_number(dir + "/memory.stat", "inactive_file", inactive)) inactive = 0;
        room = std::min(room, room_under(limit, current - std::min(current, inactive)));
      }
      if (relative.empty()) break;
      relative.resize(relative.rfind('/'));
    }
  }
  return room;
}

// Room under the address-space and data limits (ulimit -v, ulimit -d),
// which count what the process has mapped already.
std::uint64_t limit_room() {
  std::uint64_t room = UINT64_MAX;
  const long page = sysconf(_SC_PAGESIZE);
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  std::FILE* in = std::fopen("/proc/self/statm", "re");
  if (in != nullptr) {
    if (std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text,
                    &library, &data) != 6)
      size = data = 0;
    std::fclose(in);
  }
  const std::uint64_t page_bytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, room_under(limit.rlim_cur, size * page_bytes));
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, room_under(limit.rlim_cur, data * page_bytes));
  if (sizeof(void*) < 8)  // a 32-bit process: at most 3 GiB of address space
    room = std::min(room, room_under(std::uint64_t{3} << 30, size * page_bytes));
  return room;
}

}  // namespace

std::uint64_t available_memory() {
  return std::min({system_room(), cgroup_room(), limit_room()});
}

namespace {

// The quota of a control group as a count of processors, rounded up; 0 for none.
int quota_processors(std::uint64_t quota, std::uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  const std::uint64_t count = (quota + period - 1) / period;
  return count > (1u << 20) ? (1 << 20) : static_cast<int>(count);
}

// The tightest CPU quota on the way from the process's group to the root
// (cgroup v2 cpu.max, v1 cpu.cfs_quota_us and cpu.cfs_period_us); 0: none.
int cgroup_cpu_quota() {
  cgroup_groups groups;
  if (!read_cgroup_groups("cpu", groups)) return 0;
  const std::string& unified = groups.unified;
  const std::string& cpu_v1 = groups.v1;
  const bool has_unified = groups.has_unified, has_v1 = groups.has_v1;
  int least = 0;
  auto take = [&least](int count) {
    if (count > 0 && (least == 0 || count < least)) least = count;
  };
  auto walk = [](const std::string& root, const std::string& group, auto&& each) {
    std::string relative = group == "/" ? "" : group;
    for (;;) {
      each(root + relative);
      if (relative.empty()) break;
      relative.resize(relative.rfind('/'));
    }
  };
  if (has_v1) {
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      walk(root, cpu_v1, [&](const std::string& dir) {
        std::uint64_t quota = 0, period = 0;
        // -1 (no quota) reads as no number.
        if (read_number(dir + "/cpu.cfs_quota_us", nullptr, quota) &&
            read_number(dir + "/cpu.cfs_period_us", nullptr, period))
          take(quota_processors(quota, period));
      });
    }
  }
  if (has_unified) {
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      walk(root, unified, [&](const std::string& dir) {
        // "max 100000" is no quota.
        std::FILE* file = std::fopen((dir + "/cpu.max").c_str(), "re");
        if (file == nullptr) return;
        unsigned long long quota = 0, period = 0;
        if (std::fscanf(file, "%llu %llu", &quota, &period) == 2) take(quota_processors(quota, period));
        std::fclose(file);
      });
    }
  }
  return least;
}

}  // namespace

bool memory_backed(const char* name) {
  struct statfs fs;
  if (statfs(name, &fs) != 0 && statfs(folder_of(name).c_str(), &fs) != 0) return false;
  constexpr unsigned long tmpfs_magic = 0x01021994, ramfs_magic = 0x858458f6;
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  return type == tmpfs_magic || type == ramfs_magic;
}

int usable_processors() {
  int count = 0;
  // A mask large enough for any machine this runs on.
  const int most = 8192;
  cpu_set_t* mask = CPU_ALLOC(most);
  if (mask != nullptr) {
    const std::size_t bytes = CPU_ALLOC_SIZE(most);
    if (sched_getaffinity(0, bytes, mask) == 0) count = CPU_COUNT_S(bytes, mask);
    CPU_FREE(mask);
  }
  if (count <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  const int quota = cgroup_cpu_quota();
  if (quota > 0 && quota < count) count = quota;
  return count < 1 ? 1 : count;
}

namespace {

// The threads of this process that are running or waiting for a processor
// now (state R in /proc/self/task/*/stat), the caller among them.
int own_running_threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int running = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    std::FILE* in = std::fopen(path.c_str(), "re");
    if (in == nullptr) continue;
    char text[512];
    const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    text[got] = '\0';
    // The state follows the name, which may itself hold blanks and ')'.
    const char* close = std::strrchr(text, ')');
    if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++running;
  }
  closedir(tasks);
  return running < 1 ? 1 : running;
}

}  // namespace

int other_running_tasks() {
  // The fourth field of /proc/loadavg: the running tasks of the whole system,
  // this process's own threads among them (a team's spinning threads too).
  const int own_before = own_running_threads();
  std::FILE* in = std::fopen("/proc/loadavg", "re");
  if (in == nullptr) return 0;
  double one = 0, five = 0, fifteen = 0;
  int running = 0, total = 0;
  const int got = std::fscanf(in, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total);
  std::fclose(in);
  // A thread of ours that stopped between the two looks is not another's.
  const int own = std::max(own_before, own_running_threads());
  return got == 5 && running > own ? running - own : 0;
}

namespace {

// OMP_STACKSIZE (or GOMP_STACKSIZE) as GCC's OpenMP runtime reads it: a
// whole number with an optional B, K, M or G (K when none), blanks around.
bool parse_stack_size(const char* text, std::uint64_t& bytes) {
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  unsigned shift = 10;
  switch (*end) {
    case '\0': break;
    case 'b': case 'B': shift = 0; ++end; break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return false;
  }
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || value > (UINT64_MAX >> shift)) return false;
  bytes = static_cast<std::uint64_t>(value) << shift;
  return true;
}

}  // namespace

std::uint64_t thread_stack_bytes() {
  std::uint64_t bytes = 0;
  if (parse_stack_size(std::getenv("OMP_STACKSIZE"), bytes) ||
      parse_stack_size(std::getenv("GOMP_STACKSIZE"), bytes))
    return bytes;
  // Otherwise the C library's default for a new thread (from ulimit -s).
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? size : std::uint64_t{8} << 20;
}

bool address_space_limited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int threads_within_address_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  // Freed stacks stay mapped in a cache, and a guard page goes with each.
  const std::uint64_t fit = limit.rlim_cur / 4 / (thread_stack_bytes() + (std::uint64_t{64} << 10));
  return fit < 1 ? 1 : (fit > (1 << 20) ? 1 << 20 : static_cast<int>(fit));
}

namespace {

struct probe_gate {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  bool done = false;
};

void* hold_probe(void* argument) {
  probe_gate& gate = *static_cast<probe_gate*>(argument);
  std::unique_lock<std::mutex> held(gate.lock);
  ++gate.started;
  gate.changed.notify_all();
  gate.changed.wait(held, [&] { return gate.done; });
  return nullptr;
}

}  // namespace

int startable_threads(int wanted) {
  // Under an address-space limit every thread's own allocation arena (64 MB
  // of address space each) would take the room the probes found for the
  // stacks: the threads share the main arena instead.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 1;
  // The stack size the OpenMP runtime will give its threads.
  const std::uint64_t stack = thread_stack_bytes();
  if (stack > SIZE_MAX || pthread_attr_setstacksize(&attr, static_cast<std::size_t>(stack)) != 0) {
    pthread_attr_destroy(&attr);
    return 1;
  }
  probe_gate gate;
  std::vector<pthread_t> probes;
  probes.reserve(static_cast<std::size_t>(wanted));
  for (int t = 1; t < wanted; ++t) {
    pthread_t id;
    if (pthread_create(&id, &attr, hold_probe, &gate) != 0) break;
    probes.push_back(id);
  }
  pthread_attr_destroy(&attr);
  {
    // Each probe is up before any is let go.
    std::unique_lock<std::mutex> held(gate.lock);
    gate.changed.wait(held, [&] { return gate.started == static_cast<int>(probes.size()); });
    gate.done = true;
  }
  gate.changed.notify_all();
  for (pthread_t id : probes) pthread_join(id, nullptr);
  return static_cast<int>(probes.size()) + 1;
}

void lower_thread_priority() {
  // Linux keeps a nice value per thread: the thread's own id names it alone.
  const long thread = syscall(SYS_gettid);
  if (thread > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19) != 0) {
  }
}

void exit_process(int status) {
  if (held_lock.set.load()) unlink(held_lock.path);
  _exit(status);
}

}  // namespace platform
