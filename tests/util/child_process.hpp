// A piece of a test run in a process of its own, for what ends a process:
// a trap, a run-time error report.
#pragma once

#include <functional>
#include <string>

namespace testutil {

struct child_ending {
  int status = -1;  // exit status, or 128 + the signal number
  std::string err;  // what the child wrote to standard error
};

// Forks, sends the child's standard error to `dir`/stderr, runs `body` there
// and ends the child with status 0 if nothing ended it first.
child_ending run_in_child(const std::string& dir, const std::function<void()>& body);

}  // namespace testutil
