// The platform layer on POSIX systems: the pause's command, run through the interpreter.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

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

}  // namespace platform
