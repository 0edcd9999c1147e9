// A run with checkpoints that is stopped by SIGTERM, SIGINT or SIGHUP (a
// batch scheduler before its SIGKILL, a user's Ctrl-C): it writes a
// checkpoint of the last whole step and then ends by the signal, as it ends
// without checkpoints, leaving no side file and no lock file. Resumed, on
// another kernel or row code, it ends with the transcript, standard error,
// exit status and "Result.dat" of the run that was never stopped. Stopped
// at several points: between steps, while a snapshot is written, while a
// checkpoint is written; a second signal while the signal's own checkpoint
// is written ends the run at once, the checkpoint before it whole.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "util/checkpoint_runs.hpp"
#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/side_files.hpp"

namespace {

using testutil::checkpoint_name;
using testutil::checkpoint_step;
using testutil::converging;
using testutil::env_list;
using testutil::expect_golden_end;
using testutil::file_exists;
using testutil::fresh_case;
using testutil::golden_run;
using testutil::lock_name;
using testutil::options_in;
using testutil::read_file;
using testutil::side_name;
using clock_type = std::chrono::steady_clock;

// The ways a part of a run is made: the reference kernel and every row code
// this processor runs, on a few threads.
struct way {
  std::string name;
  env_list env;
};

std::vector<way> ways() {
  std::vector<way> out = {{"reference", {{"CAVITY_KERNEL", "reference"}}}};
  for (const char* isa : testutil::runnable_row_codes())
    out.push_back({isa, {{"CAVITY_ISA", isa}, {"CAVITY_THREADS", "3"}}});
  return out;
}

// How many progress reports the run has written to its transcript file.
int reports_written(const std::string& dir) {
  const std::string out = read_file(dir + "/stdout.txt");
  int count = 0;
  for (std::size_t p = out.find("Step=="); p != std::string::npos; p = out.find("Step==", p + 1))
    ++count;
  return count;
}

// What a stopped run must have left: its end by the signal, a whole
// checkpoint of a step at or after `at_least`, and no side file of it or of
// "Result.dat", no lock file.
void expect_stopped(const std::string& dir, int status, int signal_number, int at_least,
                    const std::string& what) {
  EXPECT_EQ(128 + signal_number, status) << what << ": " << read_file(dir + "/stderr.txt");
  EXPECT_EQ("", read_file(dir + "/stderr.txt")) << what;
  const std::string path = dir + "/" + checkpoint_name;
  EXPECT_GE(checkpoint_step(path), at_least) << what;
  const std::string bytes = read_file(path);
  const std::int32_t step = checkpoint_step(path);
  EXPECT_EQ(run::checkpoint_bytes(32, 32, static_cast<std::uint64_t>(step / 50)), bytes.size())
      << what;
  EXPECT_FALSE(file_exists(dir + "/" + side_name)) << what;
  EXPECT_FALSE(file_exists(dir + "/" + lock_name)) << what;
  EXPECT_TRUE(testutil::side_files_of(dir + "/Result.dat").empty()) << what;
}

// The next run resumes the stopped one and must end as the run never stopped.
void expect_resumed(const std::string& dir, const golden_run& g, const way& next,
                    const std::string& what) {
  unlink((dir + "/Result.dat").c_str());
  testutil::run_options options = options_in(dir, g, next.env, "3600");
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  expect_golden_end(dir, r, g, what + ", resumed on " + next.name);
}

// Whether the process has ended (a zombie not yet waited for counts).
bool ended(int pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z';
}

// Waits until the side file of the checkpoint exists and the run is held
// there by SIGSTOP, mid-write (one renamed before the stop is let go, and
// the next one waited for); false when none was caught before the run ended.
bool stop_mid_checkpoint(int pid, const std::string& dir) {
  const std::string side = dir + "/" + side_name;
  const auto deadline = clock_type::now() + std::chrono::seconds(120);
  for (long look = 0; clock_type::now() < deadline; ++look) {
    if (access(side.c_str(), F_OK) != 0) {
      if (look % 4096 == 0 && ended(pid)) return false;
      continue;
    }
    kill(pid, SIGSTOP);
    // Stopped: whether it is still before the rename.
    int status = 0;
    if (waitpid(pid, &status, WUNTRACED) != pid || !WIFSTOPPED(status)) return false;
    if (access(side.c_str(), F_OK) == 0) return true;
    kill(pid, SIGCONT);
  }
  return false;
}

class stopped_run : public testing::TestWithParam<int> {};

// Between steps: a signal at any moment of the steps, with no checkpoint
// due (only the signal's own is written).
TEST_P(stopped_run, mid_step_writes_the_last_step_and_resumes) {
  const golden_run& g = converging();
  int between_reports = 0;
  const std::vector<way> all = ways();
  for (std::size_t w = 0; w < all.size(); ++w) {
    const way& first = all[w];
    const way& next = all[(w + 1) % all.size()];
    const std::string what = first.name + " stopped mid-step";
    SCOPED_TRACE(what);
    const std::string dir = fresh_case("signal-step", g);
    const int pid = testutil::start_program(CAVITY_BINARY, options_in(dir, g, first.env, "3600"));
    const int reports = 3 + 11 * static_cast<int>(w);
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (reports_written(dir) < reports && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    kill(pid, GetParam());
    expect_stopped(dir, testutil::wait_program(pid), GetParam(), 50 * reports, what);
    if (checkpoint_step(dir + "/" + checkpoint_name) % 50 != 0) ++between_reports;
    expect_resumed(dir, g, next, what);
  }
  // A step that no report saw: the checkpoint is of any step, not only of a report's.
  EXPECT_GT(between_reports, 0);
}

// While a snapshot is written ("Result.dat" a pipe that the test stops
// reading, so that the run waits in the snapshot, on the writer thread or
// its own): the snapshot is finished first, then the checkpoint written.
TEST_P(stopped_run, mid_snapshot_writes_the_last_step_and_resumes) {
  const golden_run& g = converging();
  const std::vector<way> all = ways();
  for (std::size_t w = 0; w < all.size(); ++w) {
    const way& first = all[w];
    const way& next = all[(w + 2) % all.size()];
    const std::string what = first.name + " stopped mid-snapshot";
    SCOPED_TRACE(what);
    const std::string dir = fresh_case("signal-snapshot", g);
    testutil::held_run h = testutil::start_piped(dir, options_in(dir, g, first.env, "3600"), 4096);
    ASSERT_GE(h.pid, 0);
    const int held_at = 4 + 9 * static_cast<int>(w);
    ASSERT_TRUE(testutil::read_piped(h, g.result.size() * static_cast<std::size_t>(held_at)));
    // Held in the next snapshot once its first bytes wait in the pipe (an
    // emulator may take far longer than a native run to get there); then
    // give it time to fill the pipe and get stuck.
    const auto until = clock_type::now() + std::chrono::seconds(300);
    int waiting = 0;
    while ((ioctl(h.fd, FIONREAD, &waiting) != 0 || waiting == 0) && clock_type::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(h.pid, GetParam());
    const testutil::piped_run p = testutil::finish_piped(h, dir, g.result.size());
    EXPECT_GE(p.snapshots, static_cast<std::size_t>(held_at + 1)) << "the held snapshot was lost";
    expect_stopped(dir, p.r.status, GetParam(), 50 * (held_at + 1), what);
    expect_resumed(dir, g, next, what);
  }
}

// While a checkpoint due at a report is written: it is finished, and it is
// the signal's checkpoint too.
TEST_P(stopped_run, mid_checkpoint_finishes_it_and_resumes) {
  const golden_run& g = converging();
  const std::vector<way> all = ways();
  for (std::size_t w = 0; w < all.size(); ++w) {
    const way& first = all[w];
    const way& next = all[(w + 1) % all.size()];
    const std::string what = first.name + " stopped mid-checkpoint";
    SCOPED_TRACE(what);
    const std::string dir = fresh_case("signal-checkpoint", g);
    const int pid = testutil::start_program(CAVITY_BINARY, options_in(dir, g, first.env, "0"));
    const auto deadline = clock_type::now() + std::chrono::seconds(120);
    while (reports_written(dir) < 5 + 7 * static_cast<int>(w) && clock_type::now() < deadline)
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    const bool caught = stop_mid_checkpoint(pid, dir);
    const int before = reports_written(dir);
    kill(pid, GetParam());
    kill(pid, SIGCONT);
    const int status = testutil::wait_program(pid);
    ASSERT_TRUE(caught) << "no checkpoint was caught before its rename";
    expect_stopped(dir, status, GetParam(), 50 * before, what);
    // The checkpoint in writing, of that report's step: no other was written after it.
    EXPECT_EQ(50 * before, checkpoint_step(dir + "/" + checkpoint_name)) << what;
    expect_resumed(dir, g, next, what);
  }
}

INSTANTIATE_TEST_SUITE_P(signals, stopped_run, testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const testing::TestParamInfo<int>& p) {
                           return std::string(p.param == SIGTERM  ? "SIGTERM"
                                              : p.param == SIGINT ? "SIGINT"
                                                                  : "SIGHUP");
                         });

// A second signal while the first one's checkpoint is written ends the run
// at once: that checkpoint's side file removed, the one before it whole and
// as it was. On a grid whose checkpoint (3.7 MB, and its sync) takes long
// enough for the test to see it being written.
TEST(stopped_run_twice, the_second_signal_ends_it_at_once_with_the_earlier_checkpoint) {
  const std::vector<way> all = ways();
  int earlier_kept = 0;
  for (const way& first : all) {
    const std::string what = first.name + " stopped twice";
    SCOPED_TRACE(what);
    // A busy machine may keep the test from seeing the checkpoint being
    // written: another try then.
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt) {
      const std::string dir = testutil::make_temp_dir("signal-twice");
      testutil::write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
      const std::string path = dir + "/" + checkpoint_name;
      testutil::run_options options;
      options.dir = dir;
      options.input = "256\n256\n\n";
      options.unset_env = {"COMSPEC", "OMP_NUM_THREADS", "CAVITY_HISTORY"};
      options.env = first.env;
      options.env.emplace_back("CAVITY_CHECKPOINT", checkpoint_name);
      options.env.emplace_back("CAVITY_CHECKPOINT_EVERY", "0");
      // A checkpoint of report 2 or later to begin with, left by a killed run.
      int pid = testutil::start_program(CAVITY_BINARY, options);
      auto deadline = clock_type::now() + std::chrono::seconds(300);
      while (checkpoint_step(path) < 100 && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      kill(pid, SIGKILL);
      EXPECT_EQ(128 + SIGKILL, testutil::wait_program(pid));
      const std::string earlier = read_file(path);
      const int step = checkpoint_step(path);
      ASSERT_GE(step, 100);
      // Resumed with none due: the first signal's is the only one it writes
      // (a side file the killed run left is removed at the start).
      options.env.back().second = "3600";
      pid = testutil::start_program(CAVITY_BINARY, options);
      deadline = clock_type::now() + std::chrono::seconds(300);
      while (reports_written(dir) < step / 50 + 2 && clock_type::now() < deadline)
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      EXPECT_FALSE(file_exists(dir + "/" + side_name)) << "the killed run's side file stayed";
      kill(pid, SIGTERM);
      caught = stop_mid_checkpoint(pid, dir);
      kill(pid, SIGINT);
      kill(pid, SIGCONT);
      const int status = testutil::wait_program(pid);
      if (!caught) continue;
      EXPECT_EQ(128 + SIGINT, status) << read_file(dir + "/stderr.txt");
      EXPECT_EQ("", read_file(dir + "/stderr.txt"));
      // The earlier checkpoint; or, where the write's rename came first (the
      // second signal reached the process as it went on), the new one, whole.
      const std::string left = read_file(path);
      if (earlier == left) {
        ++earlier_kept;
      } else {
        EXPECT_GT(checkpoint_step(path), step) << "neither the earlier checkpoint nor a new one";
        const auto reports = static_cast<std::uint64_t>(checkpoint_step(path) / 50);
        EXPECT_EQ(run::checkpoint_bytes(256, 256, reports), left.size());
      }
      EXPECT_FALSE(file_exists(dir + "/" + side_name)) << "the side file was left";
      EXPECT_FALSE(file_exists(dir + "/" + lock_name));
      EXPECT_TRUE(testutil::side_files_of(dir + "/Result.dat").empty());
    }
    EXPECT_TRUE(caught) << "the signal's checkpoint was never caught before its rename";
  }
  EXPECT_GT(earlier_kept, 0) << "no second signal ended a run before the rename";
}

// Waits for the run to end by itself for at most `limit`; false, and the
// run killed, when it did not.
bool ends_within(int pid, std::chrono::milliseconds limit, int& status) {
  const auto deadline = clock_type::now() + limit;
  while (clock_type::now() < deadline) {
    int raw = 0;
    if (waitpid(pid, &raw, WNOHANG) == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  status = testutil::wait_program(pid);
  return false;
}

// Bytes waiting in the pipe, -1 when that cannot be told.
int waiting_in(int fd) {
  int waiting = 0;
  return ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// Whether a thread of the process sleeps in a write to a full pipe, as the
// kernel names where each thread sleeps.
bool waits_in_pipe_write(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* listing = opendir(tasks.c_str());
  if (listing == nullptr) return false;
  bool waiting = false;
  while (const dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    if (read_file(tasks + "/" + entry->d_name + "/wchan").find("pipe_write") != std::string::npos)
      waiting = true;
  }
  closedir(listing);
  return waiting;
}

// Held up in a write that never ends: "Result.dat" a pipe that the test
// stops reading after a few snapshots, or that no one ever opens for
// reading, or standard output a pipe that no one reads. The first signal
// ends the run within a second or two (the bound here leaves room for a
// loaded machine; before, only a second signal or SIGKILL ended it), with
// one line naming the checkpoint kept last, or saying there is none; no
// lock or side file stays, and a resumed run ends as the run never stopped.
TEST(stopped_run_held_up, the_first_signal_ends_it_with_the_checkpoint_kept_last) {
  enum class held { result_pipe_read_for_a_while, result_pipe_never_read, full_standard_output };
  struct held_case {
    const char* what;
    held where;
    const char* every;  // CAVITY_CHECKPOINT_EVERY, null: unset (600 s)
    int signal_number;
  };
  const held_case cases[] = {
      {"Result.dat a pipe read for 3 snapshots", held::result_pipe_read_for_a_while, "0", SIGTERM},
      {"Result.dat a pipe no one reads", held::result_pipe_never_read, nullptr, SIGINT},
      {"standard output a full pipe", held::full_standard_output, "0", SIGHUP},
  };
  const golden_run& g = converging();
  const std::string held_line = "cavity: stopped while the run was held up in a write: ";
  for (const held_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string dir = fresh_case("signal-held-up", g);
    const std::string path = dir + "/" + checkpoint_name;
    testutil::run_options options = options_in(dir, g, {{"CAVITY_THREADS", "2"}}, c.every);
    int pid = -1;
    int reader = -1;
    if (c.where == held::result_pipe_read_for_a_while) {
      testutil::held_run h = testutil::start_piped(dir, options, 4096);
      ASSERT_GE(h.pid, 0);
      pid = h.pid;
      reader = h.fd;
      ASSERT_TRUE(testutil::read_piped(h, 3 * g.result.size()));
      // The fourth snapshot has begun to fill the pipe.
      const auto until = clock_type::now() + std::chrono::seconds(300);
      while (waiting_in(reader) == 0 && clock_type::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else if (c.where == held::result_pipe_never_read) {
      ASSERT_EQ(0, mkfifo((dir + "/Result.dat").c_str(), 0666));
      pid = testutil::start_program(CAVITY_BINARY, options);
      const auto until = clock_type::now() + std::chrono::seconds(300);
      while (read_file(dir + "/stdout.txt").find("Please Waite") == std::string::npos &&
             clock_type::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      const std::string out_pipe = dir + "/stdout.pipe";
      ASSERT_EQ(0, mkfifo(out_pipe.c_str(), 0666));
      reader = open(out_pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      ASSERT_GE(reader, 0);
      ASSERT_GT(fcntl(reader, F_SETPIPE_SZ, 4096), 0);
      options.stdout_path = out_pipe;
      pid = testutil::start_program(CAVITY_BINARY, options);
      // Full: what waits there grows no more (a write that does not fit
      // whole waits for room).
      const auto until = clock_type::now() + std::chrono::seconds(300);
      int last = -1;
      auto still_since = clock_type::now();
      while (clock_type::now() < until) {
        const int now = waiting_in(reader);
        if (now != last) {
          last = now;
          still_since = clock_type::now();
        } else if (now > 0 && clock_type::now() - still_since > std::chrono::milliseconds(300)) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ASSERT_GT(last, 0) << "the transcript never reached the pipe";
    }
    // Stuck in the write, however slow a loaded machine makes the run to get
    // there (where the kernel does not say where threads sleep, a while).
    const auto stuck = clock_type::now() + std::chrono::seconds(20);
    while (!waits_in_pipe_write(pid) && clock_type::now() < stuck)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int kept = checkpoint_step(path);
    kill(pid, c.signal_number);
    int status = 0;
    const bool in_time = ends_within(pid, std::chrono::seconds(10), status);
    if (reader >= 0) close(reader);
    ASSERT_TRUE(in_time) << "the first signal did not end the run";
    EXPECT_EQ(128 + c.signal_number, status);
    EXPECT_EQ(kept, checkpoint_step(path)) << "the checkpoint kept last changed";
    if (c.every == nullptr) {
      EXPECT_EQ(0, kept);
      EXPECT_EQ(held_line + "no checkpoint could be written\r\n", read_file(dir + "/stderr.txt"));
      EXPECT_FALSE(file_exists(path));
    } else {
      EXPECT_GE(kept, c.where == held::result_pipe_read_for_a_while ? 150 : 50);
      EXPECT_EQ(held_line + "the checkpoint of step " + std::to_string(kept) +
                    ", the last one kept, stands in " + checkpoint_name + "\r\n",
                read_file(dir + "/stderr.txt"));
      EXPECT_EQ(run::checkpoint_bytes(32, 32, static_cast<std::uint64_t>(kept / 50)),
                read_file(path).size());
    }
    EXPECT_FALSE(file_exists(dir + "/" + side_name));
    EXPECT_FALSE(file_exists(dir + "/" + lock_name));
    EXPECT_TRUE(testutil::side_files_of(dir + "/Result.dat").empty());
    unlink((dir + "/stdout.pipe").c_str());
    expect_resumed(dir, g, ways().front(), c.what);
  }
}

// The run's folder made read-only before the signal: the signal's own
// checkpoint cannot be written. The run says so in one line and ends by
// the signal all the same, as it would without checkpoints.
TEST(stopped_run_unwritable, a_checkpoint_that_cannot_be_written_is_said_in_one_line) {
  if (getuid() != 0) GTEST_SKIP() << "needs root, to run as another user for whom permissions hold";
  const golden_run& g = converging();
  const std::string dir = fresh_case("signal-unwritable", g);
  ASSERT_EQ(0, chown(dir.c_str(), 65534, 65534));
  ASSERT_EQ(0, chmod(dir.c_str(), 0755));
  testutil::run_options options = options_in(dir, g, {{"CAVITY_THREADS", "2"}}, "3600");
  options.unprivileged = true;
  const int pid = testutil::start_program(CAVITY_BINARY, options);
  const auto deadline = clock_type::now() + std::chrono::seconds(300);
  while (reports_written(dir) < 5 && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  ASSERT_EQ(0, chmod(dir.c_str(), 0555));
  kill(pid, SIGTERM);
  int status = 0;
  const bool in_time = ends_within(pid, std::chrono::seconds(60), status);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(in_time);
  EXPECT_EQ(128 + SIGTERM, status);
  const std::string err = read_file(dir + "/stderr.txt");
  const std::string start = "cavity: the checkpoint of step ";
  const std::string end = " could not be written (" + std::string(side_name) +
                          ": access denied): the run leaves no checkpoint\r\n";
  ASSERT_EQ(0u, err.rfind(start, 0)) << err;
  ASSERT_GT(err.size(), start.size() + end.size()) << err;
  EXPECT_EQ(end, err.substr(err.size() - end.size())) << err;
  const int step = std::stoi(err.substr(start.size()));
  EXPECT_GE(step, 250);
  EXPECT_FALSE(file_exists(dir + "/" + checkpoint_name));
  EXPECT_FALSE(file_exists(dir + "/" + side_name));
}

// Without checkpoints a signal ends the run at once, as it always did, and
// no checkpoint is made.
TEST(stopped_run_plain, without_checkpoints_the_signal_ends_the_run_at_once) {
  const golden_run& g = converging();
  const std::string dir = fresh_case("signal-plain", g);
  testutil::run_options options = options_in(dir, g, {});
  options.env.clear();
  options.unset_env.push_back("CAVITY_CHECKPOINT");
  const int pid = testutil::start_program(CAVITY_BINARY, options);
  const auto deadline = clock_type::now() + std::chrono::seconds(120);
  while (reports_written(dir) < 5 && clock_type::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  kill(pid, SIGTERM);
  EXPECT_EQ(128 + SIGTERM, testutil::wait_program(pid));
  EXPECT_FALSE(file_exists(dir + "/" + checkpoint_name));
  EXPECT_TRUE(testutil::side_files_of(dir + "/Result.dat").empty());
}

}  // namespace
