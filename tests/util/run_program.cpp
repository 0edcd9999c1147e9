#include "util/run_program.hpp"

#include <sys/ioctl.h>
#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace testutil {

namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

double now_seconds() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

}  // namespace

namespace {

// A folder every user can enter: the checkout itself may lie below one that
// only root can (a home folder), which the unprivileged runs could not reach.
const std::string& temp_base() {
  static const std::string base = [] {
    std::string path = "/tmp/cavity-tests";
    mkdir(path.c_str(), 0755);
    return path;
  }();
  return base;
}

// A copy of the program that user nobody may run, made once per program.
std::string reachable_copy(const std::string& program) {
  static std::vector<std::pair<std::string, std::string>> copies;
  for (const auto& [from, to] : copies)
    if (from == program) return to;
  const std::string dir = temp_base() + "/bin-" + std::to_string(getpid()) + "-" +
                          std::to_string(copies.size());
  mkdir(dir.c_str(), 0755);
  chmod(dir.c_str(), 0755);
  const std::string to = dir + "/" + program.substr(program.rfind('/') + 1);
  {
    std::ifstream in(program, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  chmod(to.c_str(), 0755);
  copies.emplace_back(program, to);
  return to;
}

// In the child, after fork: the user, folder, environment and limits of the run.
void enter_run(const run_options& options) {
  if (options.unprivileged && getuid() == 0) {
    // Permissions do not hold for root; the file tests need them to.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(125);
  }
  if (!options.dir.empty() && chdir(options.dir.c_str()) != 0) _exit(126);
  for (const auto& name : options.unset_env) unsetenv(name.c_str());
  for (const auto& [name, value] : options.env) setenv(name.c_str(), value.c_str(), 1);
  if (options.address_space_limit != 0) {
    rlimit limit{options.address_space_limit, options.address_space_limit};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
  }
  if (options.file_size_limit != 0) {
    rlimit limit{options.file_size_limit, options.file_size_limit};
    rlimit no_core{0, 0};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 || setrlimit(RLIMIT_CORE, &no_core) != 0) _exit(124);
    signal(SIGXFSZ, SIG_DFL);
  }
  if (options.process_limit != 0) {
    rlimit limit{options.process_limit, options.process_limit};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(124);
  }
}

// `program` is `given` or a copy of it that another user can reach.
[[noreturn]] void exec_program(const std::string& given, const std::string& program,
                               const run_options& options) {
  std::vector<char*> argv;
#ifdef CAVITY_EMULATOR
  // A program of a cross build runs through its emulator (words split at blanks).
  std::string emulator = CAVITY_EMULATOR;
  if (given.rfind(CAVITY_BUILD_DIR "/", 0) == 0) {
    for (char* word = std::strtok(emulator.data(), " "); word; word = std::strtok(nullptr, " "))
      argv.push_back(word);
  }
#else
  (void)given;
#endif
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

int start_program(const std::string& given_program, const run_options& options) {
  const std::string program =
      options.unprivileged && getuid() == 0 ? reachable_copy(given_program) : given_program;
  const std::string input_path = options.dir + "/stdin.txt";
  write_file(input_path, options.input);
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    const int in = open(input_path.c_str(), O_RDONLY);
    const std::string out_path =
        options.stdout_path.empty() ? options.dir + "/stdout.txt" : options.stdout_path;
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int err = open((options.dir + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || out < 0 || err < 0) _exit(123);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    close(in);
    close(out);
    close(err);
    // Interrupts end the program as they end it for a user.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    enter_run(options);
    exec_program(given_program, program, options);
  }
  return static_cast<int>(child);
}

int wait_program(int pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

// "timed out after N s: NAME=value ... PROGRAM ARGS in DIR": the command as a shell would take it.
std::string describe_timeout(const std::string& program, const run_options& options) {
  std::string line = "timed out after " + std::to_string(options.timeout_seconds) + " s: ";
  for (const auto& [name, value] : options.env) line += name + "=" + value + " ";
  line += program;
  for (const std::string& arg : options.args) line += " " + arg;
  line += " in " + options.dir;
  if (!options.input.empty()) {
    std::string shown;
    for (const char c : options.input.substr(0, 60)) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    line += ", input \"" + shown + (options.input.size() > 60 ? "...\"" : "\"");
  }
  return line;
}

}  // namespace

run_result run_program(const std::string& given_program, const run_options& options) {
  const std::string program =
      options.unprivileged && getuid() == 0 ? reachable_copy(given_program) : given_program;
  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  int in_pipe[2] = {-1, -1};
  int master = -1;
  int slave = -1;
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  if (options.pty) {
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // Lines as typed (canonical input), but no echo and no output
    // translation, so that the program's own bytes come through unchanged.
    termios t;
    tcgetattr(slave, &t);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL);
    t.c_lflag |= ICANON;
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR);
    tcsetattr(slave, TCSANOW, &t);
  } else {
    if (pipe(out_pipe) != 0) throw std::runtime_error("pipe");
    if (!options.close_stdin && pipe(in_pipe) != 0) throw std::runtime_error("pipe");
  }

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork");
  if (child == 0) {
    enter_run(options);
    if (options.pty) {
      setsid();
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      close(master);
      close(slave);
    } else {
      if (options.close_stdin) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        close(null_fd);
      } else {
        dup2(in_pipe[0], 0);
        close(in_pipe[0]);
        close(in_pipe[1]);
      }
      dup2(out_pipe[1], 1);
      close(out_pipe[0]);
      close(out_pipe[1]);
    }
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    exec_program(given_program, program, options);
  }

  close(err_pipe[1]);
  int out_fd;
  int in_fd;
  if (options.pty) {
    close(slave);
    out_fd = master;
    in_fd = dup(master);
  } else {
    close(out_pipe[1]);
    out_fd = out_pipe[0];
    in_fd = -1;
    if (!options.close_stdin) {
      close(in_pipe[0]);
      in_fd = in_pipe[1];
    }
  }
  signal(SIGPIPE, SIG_IGN);
  set_nonblocking(out_fd);
  set_nonblocking(err_pipe[0]);
  if (in_fd >= 0) set_nonblocking(in_fd);

  run_result result;
  std::size_t sent = 0;
  bool out_open = true;
  bool err_open = true;
  bool exited = false;
  int status = 0;
  const double deadline = now_seconds() + options.timeout_seconds;
  if (in_fd >= 0 && options.input.empty() && !options.pty) {
    close(in_fd);
    in_fd = -1;
  }
  while (out_open || err_open || !exited) {
    if (!exited) {
      pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) exited = true;
    }
    if (exited && options.pty && out_open) {
      // Drain what the terminal still holds, then stop: a pty never reports EOF.
      char buf[65536];
      ssize_t got;
      while ((got = read(out_fd, buf, sizeof buf)) > 0) result.out.append(buf, static_cast<std::size_t>(got));
      out_open = false;
    }
    if (now_seconds() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      result.status = -2;
      break;
    }
    pollfd fds[3];
    int count = 0;
    if (out_open) fds[count++] = {out_fd, POLLIN, 0};
    if (err_open) fds[count++] = {err_pipe[0], POLLIN, 0};
    if (in_fd >= 0 && sent < options.input.size()) fds[count++] = {in_fd, POLLOUT, 0};
    poll(fds, static_cast<nfds_t>(count), 20);
    for (int k = 0; k < count; ++k) {
      if (fds[k].revents == 0) continue;
      if (fds[k].fd == in_fd) {
        ssize_t put = write(in_fd, options.input.data() + sent, options.input.size() - sent);
        if (put > 0) sent += static_cast<std::size_t>(put);
        if (put < 0 && errno != EAGAIN) sent = options.input.size();
        if (sent >= options.input.size() && !options.pty) {
          close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      char buf[65536];
      ssize_t got = read(fds[k].fd, buf, sizeof buf);
      if (got > 0) {
        (fds[k].fd == err_pipe[0] ? result.err : result.out).append(buf, static_cast<std::size_t>(got));
      } else if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        if (fds[k].fd == err_pipe[0]) err_open = false;
        else out_open = false;
      }
    }
  }
  if (in_fd >= 0) close(in_fd);
  close(out_fd);
  close(err_pipe[0]);
  if (result.status != -2) {
    if (WIFEXITED(status)) result.status = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) result.status = 128 + WTERMSIG(status);
  } else if (options.timeout_throws) {
    throw timed_out(describe_timeout(given_program, options));
  }
  return result;
}

run_result run_cavity(const std::string& dir, const std::string& input, bool unprivileged) {
  run_options options;
  options.dir = dir;
  options.input = input;
  options.unprivileged = unprivileged;
  options.unset_env = {"COMSPEC"};
  return run_program(CAVITY_BINARY, options);
}

std::string make_temp_dir(const std::string& tag) {
  static std::atomic<int> counter{0};
  std::string path = temp_base() + "/" + tag + "-" + std::to_string(getpid()) + "-" +
                     std::to_string(counter++);
  std::string command = "rm -rf '" + path + "'";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("rm");
  if (mkdir(path.c_str(), 0777) != 0) throw std::runtime_error("mkdir " + path);
  return path;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

std::string fixture_path(const std::string& sub) { return std::string(CAVITY_TEST_DIR) + "/" + sub; }

}  // namespace testutil
