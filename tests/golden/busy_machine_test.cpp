// Whole runs while other programs keep every processor busy. A thread of the
// run that spins while the one with the work waits for a core costs CPU time
// and, worse, holds the run up for as long as the others take the cores: the
// run must cost about the CPU time it costs on a quiet machine, and give the
// bytes the reference kernel gives.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "util/run_program.hpp"

namespace {

const char parameters[] = "Reynolds number\r\n100\r\n";

// Busy loops, one a process, that end by themselves after `seconds` even if
// the test dies before it ends them.
std::vector<pid_t> start_busy_loops(int count, int seconds) {
  std::vector<pid_t> loops;
  for (int k = 0; k < count; ++k) {
    const pid_t pid = fork();
    if (pid == 0) {
      timespec start{};
      clock_gettime(CLOCK_MONOTONIC, &start);
      volatile unsigned long spin = 0;
      for (;;) {
        spin = spin + 1u;
        if ((spin & 0xfffff) != 0) continue;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec - start.tv_sec >= seconds) _exit(0);
      }
    }
    if (pid > 0) loops.push_back(pid);
  }
  return loops;
}

void end_busy_loops(const std::vector<pid_t>& loops) {
  for (const pid_t pid : loops) kill(pid, SIGKILL);
  for (const pid_t pid : loops) waitpid(pid, nullptr, 0);
}

// User and system time of the children waited for so far.
double children_cpu_seconds() {
  rusage use{};
  getrusage(RUSAGE_CHILDREN, &use);
  return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
         static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
}

struct measured_run {
  testutil::run_result r;
  std::string result;
  double cpu_seconds = 0.0;
};

measured_run run_case(const std::string& tag,
                      const std::vector<std::pair<std::string, std::string>>& env) {
  measured_run run;
  testutil::run_options options;
  options.dir = testutil::make_temp_dir("busy-" + tag);
  testutil::write_file(options.dir + "/Input_Parameters.Input", parameters);
  options.input = "24\n20\n\n";
  options.unset_env = {"COMSPEC", "OMP_NUM_THREADS", "CAVITY_THREADS", "CAVITY_ISA",
                       "OMP_WAIT_POLICY"};
  options.env = env;
  const double before = children_cpu_seconds();
  run.r = testutil::run_program(CAVITY_BINARY, options);
  run.cpu_seconds = children_cpu_seconds() - before;
  const std::string result = options.dir + "/Result.dat";
  run.result = testutil::file_exists(result) ? testutil::read_file(result) : "";
  return run;
}

// A checkpoint at every report (the work beside the steps that once took a
// team of every core) on the default team, with three busy loops a processor.
TEST(busy_machine, a_checkpoint_at_every_report_costs_about_its_quiet_cpu_time) {
  const std::vector<std::pair<std::string, std::string>> checkpointing = {
      {"CAVITY_CHECKPOINT", "state.ckpt"}, {"CAVITY_CHECKPOINT_EVERY", "0"}};
  const measured_run reference = run_case("reference", {{"CAVITY_KERNEL", "reference"}});
  ASSERT_EQ(0, reference.r.status) << reference.r.err;
  const measured_run quiet = run_case("quiet", checkpointing);
  ASSERT_EQ(0, quiet.r.status) << quiet.r.err;

  const int processors = platform::usable_processors();
  const std::vector<pid_t> loops = start_busy_loops(3 * processors, 120);
  const measured_run busy = run_case("busy", checkpointing);
  // Read before the loops are waited for, whose time would count as the run's.
  const double busy_cpu = busy.cpu_seconds;
  end_busy_loops(loops);

  ASSERT_EQ(0, busy.r.status) << busy.r.err;
  EXPECT_EQ(reference.r.out, busy.r.out);
  EXPECT_EQ(reference.r.err, busy.r.err);
  EXPECT_TRUE(reference.result == busy.result) << "Result.dat differs from the reference run's";
  // Threads that spin while others wait cost tens of seconds here; a run
  // slowed by the busy caches alone costs a few times its quiet time.
  const double budget = 4.0 * quiet.cpu_seconds + 1.0;
  EXPECT_LT(busy_cpu, budget) << "quiet " << quiet.cpu_seconds << " s of CPU, busy " << busy_cpu
                              << " s, on " << processors << " processors with "
                              << loops.size() << " busy loops";
}

}  // namespace
