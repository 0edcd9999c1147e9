// The platform layer on POSIX systems.
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/error.hpp"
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

bool write_stream(int stream, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t put = write(stream, data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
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
    default: return io_status::access_denied;
  }
}

}  // namespace

io_status open_or_create(const char* name, file& out) {
  out = file{};
  bool writable = true;
  int fd = open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
    // An existing file that may not be written can still be read.
    int saved = errno;
    fd = open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) errno = saved;
    writable = false;
  }
  if (fd < 0) return status_of(errno);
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

long read_file(const file& f, char* buffer, std::size_t size) {
  return read_stream(static_cast<int>(f.handle), buffer, size);
}

io_status write_file(const file& f, const char* data, std::size_t size) {
  if (!f.writable) return io_status::access_denied;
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
  if (!f.regular) return io_status::ok;
  if (ftruncate(static_cast<int>(f.handle), 0) != 0) return status_of(errno);
  return io_status::ok;
}

void close_file(file& f) {
  if (f.handle >= 0) close(static_cast<int>(f.handle));
  f = file{};
}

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

std::atomic<bool> trap_taken{false};

void on_fp_trap(int, siginfo_t* info, void*) {
  // Only the first trap reports; a second thread trapping meanwhile waits
  // for the process to end.
  if (trap_taken.exchange(true)) {
    for (;;) pause();
  }
  fp_fault kind = fp_fault::invalid;
  switch (info->si_code) {
    case FPE_FLTDIV:
    case FPE_INTDIV: kind = fp_fault::divide_by_zero; break;
    case FPE_FLTOVF: kind = fp_fault::overflow; break;
    default: kind = fp_fault::invalid; break;
  }
  textio::fatal_math(kind);
}

}  // namespace

void enable_fp_traps() {
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
  feenableexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW);
  // Worker threads call this too; the handler is process-wide, installed once.
  static std::once_flag installed;
  std::call_once(installed, [] {
    struct sigaction action {};
    action.sa_sigaction = on_fp_trap;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    sigaction(SIGFPE, &action, nullptr);
  });
}

std::uint64_t physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void exit_process(int status) { _exit(status); }

}  // namespace platform
