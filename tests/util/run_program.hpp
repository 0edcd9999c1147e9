// Runs a program the way a user would: in a folder, with bytes on standard
// input (redirected, or typed on a pseudo-terminal), and captures what it
// writes and how it ends.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct run_options {
  std::string dir;                 // working folder (must exist)
  std::string input;               // bytes on standard input
  bool pty = false;                // stdin and stdout on a pseudo-terminal
  bool close_stdin = false;        // no standard input at all (reads see its end)
  std::vector<std::pair<std::string, std::string>> env;  // added or replaced
  std::vector<std::string> unset_env;                    // removed
  std::vector<std::string> args;
  bool unprivileged = false;       // when run as root, drop to user nobody first
  // start_program: standard output to this path (a pipe the test holds)
  // instead of "stdout.txt"; empty: that file.
  std::string stdout_path;
  unsigned long long address_space_limit = 0;  // bytes, as ulimit -v sets it (0: none)
  unsigned long long process_limit = 0;  // processes and threads of the user, as ulimit -u (0: none)
  // Bytes any file the program writes may reach, as ulimit -f sets it (0: none);
  // a write past it ends the program with SIGXFSZ, without a core file.
  unsigned long long file_size_limit = 0;
  // Only a hang reaches it: a run that is slow on a busy machine still ends. A
  // run stopped by it throws timed_out, unless it is one the caller waits out.
  int timeout_seconds = 600;
  bool timeout_throws = true;
};

// A run that did not end within its time: says so with the command, instead
// of letting a cut transcript pass as a wrong one.
struct timed_out : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct run_result {
  std::string out;   // standard output (the terminal's output on a pty)
  std::string err;   // standard error
  int status = -1;   // exit status, or 128 + signal number (-2: stopped by the timeout)
};

run_result run_program(const std::string& program, const run_options& options);

// Starts the program in options.dir without waiting for it: standard input
// from a file holding options.input, standard output and error into the
// files "stdout.txt" and "stderr.txt" there (no pty). Returns the process id.
int start_program(const std::string& program, const run_options& options);

// Waits for a started program: its exit status, or 128 + the signal number.
int wait_program(int pid);

// The cavity binary in `dir` with `input` redirected, COMSPEC unset.
run_result run_cavity(const std::string& dir, const std::string& input, bool unprivileged = false);

// A fresh empty folder under the build tree; removed by nobody (ctest's tree).
std::string make_temp_dir(const std::string& tag);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);

// The folder of checked-in fixtures: tests/<sub>.
std::string fixture_path(const std::string& sub);

}  // namespace testutil
