// The platform layer on POSIX systems.
#include <atomic>
#include <cerrno>
#include <cfenv>
#include <setjmp.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "textio/error.hpp"
#include "textio/platform.hpp"

namespace platform {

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

// Starts argv[0] and waits; false when it could not be started at all.
bool run_and_wait(const char* const argv[]) {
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
    execv(argv[0], const_cast<char* const*>(argv));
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
    if (run_and_wait(argv)) return;
  }
  const char* argv[] = {"/bin/sh", "-c", line, nullptr};
  run_and_wait(argv);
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

bool fp_flag_raised(fp_fault kind) {
  const int flag = kind == fp_fault::invalid          ? FE_INVALID
                   : kind == fp_fault::divide_by_zero ? FE_DIVBYZERO
                                                      : FE_OVERFLOW;
  return std::fetestexcept(flag) != 0;
}

bool fp_any_flag_raised() { return std::fetestexcept(trapped_flags) != 0; }

void clear_fp_flags() { std::feclearexcept(FE_ALL_EXCEPT); }

std::uint64_t physical_memory() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

void exit_process(int status) { _exit(status); }

}  // namespace platform
