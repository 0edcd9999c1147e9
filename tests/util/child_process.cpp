#include "util/child_process.hpp"

#include <fcntl.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include "util/run_program.hpp"

namespace testutil {

child_ending run_in_child(const std::string& dir, const std::function<void()>& body) {
  const std::string err_path = dir + "/stderr";
  // A forked copy inherits the thread runtime but not its threads: the pool
  // is let go first, so that the child starts one of its own.
  omp_pause_resource_all(omp_pause_hard);
  const pid_t child = fork();
  if (child == 0) {
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(90);
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  child_ending e;
  e.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  e.err = read_file(err_path);
  return e;
}

}  // namespace testutil
