// The run's settings from the environment, through the real program: a bad
// thread count is refused before the dialogue, a large one is capped, and a
// limit on the threads the system lets us start ends in the same run, never
// in an abort.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "run/run_settings.hpp"
#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

const char parameters[] = "Reynolds number\r\n100\r\n";

testutil::run_result run_with(const std::string& tag, const char* threads,
                              unsigned long long process_limit = 0, bool unprivileged = false,
                              const char* stack_size = nullptr) {
  const std::string dir = testutil::make_temp_dir("settings-" + tag);
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  if (unprivileged) chmod(dir.c_str(), 0777);  // nobody writes the result file here
  testutil::run_options options;
  options.dir = dir;
  options.input = "24\n20\n\n";
  options.unset_env = {"COMSPEC", "OMP_NUM_THREADS"};
  if (threads != nullptr) options.env = {{"CAVITY_THREADS", threads}};
  if (stack_size != nullptr) options.env.emplace_back("OMP_STACKSIZE", stack_size);
  options.process_limit = process_limit;
  options.unprivileged = unprivileged;
  options.timeout_seconds = 600;
  return testutil::run_program(CAVITY_BINARY, options);
}

TEST(run_settings, a_thread_count_that_is_not_a_whole_number_of_at_least_one_is_refused) {
  for (const char* bad : {"", "0", "-1", "abc", "4x", " 4", "+4", "2.5"}) {
    const testutil::run_result r = run_with("bad", bad);
    EXPECT_EQ(1, r.status) << '"' << bad << '"';
    EXPECT_EQ("", r.out) << '"' << bad << '"';  // before the dialogue
    EXPECT_EQ(std::string("cavity: CAVITY_THREADS must be a whole number of at least 1 (it is \"") +
                  bad + "\")\r\n",
              r.err)
        << '"' << bad << '"';
  }
}

// Any count gives the same run; counts past the cores, even past int, are capped.
TEST(run_settings, every_accepted_count_gives_the_same_run) {
  const testutil::run_result one = run_with("one", "1");
  ASSERT_EQ(0, one.status) << one.err;
  for (const char* count : {"3", "100000", "99999999999999999999"}) {
    const testutil::run_result r = run_with("count", count);
    EXPECT_EQ(0, r.status) << count << ": " << r.err;
    EXPECT_TRUE(testutil::same_text(one.out, r.out)) << count;
  }
  const testutil::run_result unset = run_with("unset", nullptr);
  EXPECT_TRUE(testutil::same_text(one.out, unset.out));
}

// The default team from the load of the machine: one thread per processor
// that other programs leave free, within the run's most, at least one.
TEST(run_settings, the_default_team_is_what_the_load_leaves_free) {
  struct load_case {
    int most, processors, others, team;
  };
  const load_case cases[] = {
      {15, 15, 0, 15},   // a quiet machine
      {15, 15, 12, 3},   // twelve busy programs
      {15, 15, 15, 1},   // every processor taken
      {15, 15, 40, 1},   // more programs than processors
      {4, 15, 2, 4},     // fewer threads startable than processors free
      {15, 8, 3, 5},     // an affinity mask or a quota of eight
      {1, 1, 0, 1},      // a single processor
      {8, 8, -1, 8},     // a load that is not known
  };
  for (const load_case& c : cases)
    EXPECT_EQ(c.team, run::team_for_load(c.most, c.processors, c.others))
        << "most " << c.most << ", processors " << c.processors << ", others " << c.others;
}

// Under a limit on the user's processes the run goes on with the threads
// that could be started (as user nobody: the limit does not bind root).
TEST(run_settings, a_process_limit_runs_with_fewer_threads) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const testutil::run_result one = run_with("limit-one", "1");
  ASSERT_EQ(0, one.status) << one.err;
  for (unsigned long long limit : {1ULL, 3ULL, 6ULL}) {
    const testutil::run_result r = run_with("limit", "8", limit, true);
    EXPECT_EQ(0, r.status) << "limit " << limit << ": " << r.err;
    EXPECT_TRUE(testutil::same_text(one.out, r.out)) << "limit " << limit;
  }
}

// Thread stacks of any size the OpenMP runtime is told to give: a stack too
// large for the memory runs on fewer threads, never ends in the runtime's
// own message.
TEST(run_settings, any_thread_stack_size_gives_the_same_run) {
  const testutil::run_result one = run_with("stack-one", "1");
  ASSERT_EQ(0, one.status) << one.err;
  for (const char* size : {"100G", "1G", "64M", "16M", " 2048 K", "300000"}) {
    const testutil::run_result r = run_with("stack", "8", 0, false, size);
    EXPECT_EQ(0, r.status) << "OMP_STACKSIZE=" << size << ": " << r.err;
    EXPECT_EQ("", r.err) << "OMP_STACKSIZE=" << size;
    EXPECT_TRUE(testutil::same_text(one.out, r.out)) << "OMP_STACKSIZE=" << size;
  }
}

// The nice value of a task of the process, from its stat line (the 19th
// field; the 2nd, the name, may hold blanks); "" when it is gone.
std::string nice_of(const std::string& task) {
  const std::string stat = testutil::read_file(task + "/stat");
  const std::size_t name_end = stat.rfind(')');
  if (name_end == std::string::npos) return "";
  std::istringstream fields(stat.substr(name_end + 2));
  std::string field;
  for (int k = 3; k <= 19 && fields >> field; ++k) {
  }
  return field;
}

// The step team of the process while it runs, from /proc: its threads at
// the main thread's priority (the snapshot writer's run at the lowest).
int threads_of(int pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  const std::string main_nice = nice_of(tasks + "/" + std::to_string(pid));
  DIR* listing = opendir(tasks.c_str());
  if (listing == nullptr || main_nice.empty()) {
    if (listing != nullptr) closedir(listing);
    return -1;
  }
  int team = 0;
  while (const dirent* entry = readdir(listing))
    if (entry->d_name[0] != '.' && nice_of(tasks + "/" + entry->d_name) == main_nice) ++team;
  closedir(listing);
  return team;
}

// The team of a run started by `command` (a shell line that ends by running
// the program) once its first report is out; -1 when none came.
int team_of(const std::string& tag, const std::string& command, const char* threads) {
  const std::string dir = testutil::make_temp_dir("settings-" + tag);
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = "256\n256\n\n";
  options.unset_env = {"COMSPEC", "OMP_NUM_THREADS"};
  if (threads != nullptr) options.env = {{"CAVITY_THREADS", threads}};
  options.args = {"-c", command + " '" CAVITY_BINARY "'"};
  const int pid = testutil::start_program("/bin/sh", options);
  int team = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    if (testutil::read_file(dir + "/stdout.txt").find("Step==") != std::string::npos) {
      team = threads_of(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  kill(pid, SIGKILL);
  testutil::wait_program(pid);
  unlink((dir + "/Result.dat").c_str());
  return team;
}

// The processors the process may run on bound the team: its affinity mask
// (taskset), with the default count and with a larger one asked for.
TEST(run_settings, the_affinity_mask_bounds_the_team) {
  if (std::system("taskset -c 0 true >/dev/null 2>&1") != 0) GTEST_SKIP() << "no taskset here";
  EXPECT_EQ(1, team_of("taskset-default", "exec taskset -c 0", nullptr));
  EXPECT_EQ(1, team_of("taskset-asked", "exec taskset -c 0", "8"));
  if (sysconf(_SC_NPROCESSORS_ONLN) >= 2) {
    EXPECT_EQ(2, team_of("taskset-two", "exec taskset -c 0,1", "8"));
  }
}

// A CPU quota of the process's control group bounds the team too: two
// processors' worth of time gives two threads.
TEST(run_settings, a_cgroup_cpu_quota_bounds_the_team) {
  if (getuid() != 0) GTEST_SKIP() << "needs root to make a control group";
  std::string group, procs;
  for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
    const std::string candidate = std::string(root) + "/cavity-test-" + std::to_string(getpid());
    if (mkdir(candidate.c_str(), 0755) != 0) continue;
    testutil::write_file(candidate + "/cpu.cfs_period_us", "100000");
    testutil::write_file(candidate + "/cpu.cfs_quota_us", "200000");
    if (testutil::read_file(candidate + "/cpu.cfs_quota_us") == "200000\n") {
      group = candidate;
      procs = candidate + "/cgroup.procs";
      break;
    }
    rmdir(candidate.c_str());
  }
  if (group.empty()) {
    // cgroup v2: the quota in cpu.max of a child of the unified root.
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      const std::string candidate = std::string(root) + "/cavity-test-" + std::to_string(getpid());
      if (mkdir(candidate.c_str(), 0755) != 0) continue;
      testutil::write_file(candidate + "/cpu.max", "200000 100000");
      if (testutil::read_file(candidate + "/cpu.max") == "200000 100000\n") {
        group = candidate;
        procs = candidate + "/cgroup.procs";
        break;
      }
      rmdir(candidate.c_str());
    }
  }
  if (group.empty()) GTEST_SKIP() << "cannot make a control group with a CPU quota here";
  const int team = team_of("cpu-quota", "echo $$ > '" + procs + "' && exec", "8");
  rmdir(group.c_str());
  EXPECT_EQ(2, team);
}


testutil::run_result run_with_row_code(const std::string& tag, const char* isa) {
  const std::string dir = testutil::make_temp_dir("settings-isa-" + tag);
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = "24\n20\n\n";
  options.unset_env = {"COMSPEC", "CAVITY_ISA"};
  if (isa != nullptr) options.env = {{"CAVITY_ISA", isa}};
  return testutil::run_program(CAVITY_BINARY, options);
}

// A row code is refused before the dialogue unless this processor runs it;
// the line names those it does run.
TEST(run_settings, a_row_code_this_processor_does_not_run_is_refused) {
  const std::vector<const char*> codes = testutil::runnable_row_codes();
  const std::vector<std::string> runs(codes.begin(), codes.end());
  ASSERT_FALSE(runs.empty());
  std::string choices;
  for (std::size_t r = 0; r < runs.size(); ++r)
    choices += (r == 0 ? "" : r + 1 == runs.size() ? " or " : ", ") + runs[r];
  std::vector<std::string> bad = {"", "generic", "AVX2", "avx", "avx2 ", "sse2"};
  for (const char* name : {"portable", "avx2", "avx512"})
    if (std::find(runs.begin(), runs.end(), name) == runs.end()) bad.emplace_back(name);
  for (const std::string& isa : bad) {
    const testutil::run_result r = run_with_row_code("bad", isa.c_str());
    EXPECT_EQ(1, r.status) << '"' << isa << '"';
    EXPECT_EQ("", r.out) << '"' << isa << '"';
    EXPECT_EQ("cavity: CAVITY_ISA must be " + choices + " on this processor (it is \"" + isa +
                  "\")\r\n",
              r.err);
  }
}

// Every row code this processor runs gives the default run's bytes.
TEST(run_settings, every_runnable_row_code_gives_the_same_run) {
  const testutil::run_result unset = run_with_row_code("unset", nullptr);
  ASSERT_EQ(0, unset.status) << unset.err;
  for (const std::string isa : testutil::runnable_row_codes()) {
    const testutil::run_result r = run_with_row_code(isa, isa.c_str());
    EXPECT_EQ(0, r.status) << isa << ": " << r.err;
    EXPECT_TRUE(testutil::same_text(unset.out, r.out)) << isa;
  }
}

testutil::run_result run_with_checkpoint(const char* path, const char* every) {
  const std::string dir = testutil::make_temp_dir("settings-checkpoint");
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = "24\n20\n\n";
  options.unset_env = {"COMSPEC", "CAVITY_CHECKPOINT", "CAVITY_CHECKPOINT_EVERY"};
  if (path != nullptr) options.env.emplace_back("CAVITY_CHECKPOINT", path);
  if (every != nullptr) options.env.emplace_back("CAVITY_CHECKPOINT_EVERY", every);
  options.timeout_seconds = 600;
  return testutil::run_program(CAVITY_BINARY, options);
}

TEST(run_settings, a_checkpoint_interval_that_is_not_a_whole_number_of_seconds_is_refused) {
  for (const char* path : {"state.ckpt", static_cast<const char*>(nullptr)}) {
    for (const char* bad : {"", "-1", "abc", "10s", " 5", "+5", "1.5", "-99999999999999999999"}) {
      const testutil::run_result r = run_with_checkpoint(path, bad);
      EXPECT_EQ(1, r.status) << '"' << bad << '"';
      EXPECT_EQ("", r.out) << '"' << bad << '"';  // before the dialogue
      EXPECT_EQ(std::string("cavity: CAVITY_CHECKPOINT_EVERY must be a whole number of seconds "
                            "(it is \"") +
                    bad + "\")\r\n",
                r.err);
    }
  }
  const testutil::run_result empty = run_with_checkpoint("", "0");
  EXPECT_EQ(1, empty.status);
  EXPECT_EQ("", empty.out);
  EXPECT_EQ("cavity: CAVITY_CHECKPOINT must name a file (it is empty)\r\n", empty.err);
}

// Accepted settings change no byte of the run's output.
TEST(run_settings, every_accepted_checkpoint_setting_gives_the_same_run) {
  const testutil::run_result plain = run_with_checkpoint(nullptr, nullptr);
  ASSERT_EQ(0, plain.status) << plain.err;
  for (const char* every :
       {"0", "600", "99999999999999999999", static_cast<const char*>(nullptr)}) {
    const testutil::run_result r = run_with_checkpoint("state.ckpt", every);
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(testutil::same_text(plain.out, r.out)) << (every ? every : "unset");
    EXPECT_EQ("", r.err);
  }
}

// CAVITY_KERNEL names the kernel: "reference", or "fast" (the default, as
// unset); anything else is refused before the dialogue like every setting.
// A 24 x 20 run with the setting `name` at `value` (null: unset), in a
// folder of its own; its result file in `result` where wanted.
testutil::run_result run_with_setting(const char* name, const char* value,
                                      std::string* result = nullptr) {
  const std::string dir = testutil::make_temp_dir(std::string("settings-") + name);
  testutil::write_file(dir + "/Input_Parameters.Input", parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = "24\n20\n\n";
  options.unset_env = {"COMSPEC", name};
  if (value != nullptr) options.env.emplace_back(name, value);
  options.timeout_seconds = 120;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  if (result != nullptr) *result = testutil::read_file(dir + "/Result.dat");
  return r;
}

testutil::run_result run_with_kernel(const char* kernel) {
  return run_with_setting("CAVITY_KERNEL", kernel);
}

TEST(run_settings, a_kernel_that_is_neither_reference_nor_fast_is_refused) {
  for (const char* bad : {"bogus", "", "Reference", "reference ", "fast,reference", "avx2"}) {
    const testutil::run_result r = run_with_kernel(bad);
    EXPECT_EQ(1, r.status) << '"' << bad << '"';
    EXPECT_EQ("", r.out) << '"' << bad << '"';  // before the dialogue
    EXPECT_EQ(std::string("cavity: CAVITY_KERNEL must be reference or fast (it is \"") + bad +
                  "\")\r\n",
              r.err);
  }
  const testutil::run_result unset = run_with_kernel(nullptr);
  ASSERT_EQ(0, unset.status) << unset.err;
  for (const char* good : {"reference", "fast"}) {
    const testutil::run_result r = run_with_kernel(good);
    EXPECT_EQ(0, r.status) << good << ": " << r.err;
    EXPECT_EQ("", r.err) << good;
    EXPECT_TRUE(unset.out == r.out) << good;
  }
}

}  // namespace

// CAVITY_LID_SPEED: the lid's speed in lattice units; the result file stays in
// units of the lid speed.
struct lid_run {
  testutil::run_result run;
  std::string result;
};

lid_run run_with_lid_speed(const char* speed) {
  lid_run out;
  out.run = run_with_setting("CAVITY_LID_SPEED", speed, &out.result);
  return out;
}

TEST(run_settings, a_lid_speed_that_is_not_a_positive_number_of_at_most_half_is_refused) {
  for (const char* bad : {"", "0", "-0.1", "abc", "0.1x", " 0.1", "nan", "inf", "0.51", "1e-60"}) {
    const testutil::run_result r = run_with_lid_speed(bad).run;
    EXPECT_EQ(1, r.status) << '"' << bad << '"';
    EXPECT_EQ("", r.out) << '"' << bad << '"';  // before the dialogue
    EXPECT_EQ(std::string("cavity: CAVITY_LID_SPEED must be a positive number of at most 0.5 "
                          "(it is \"") +
                  bad + "\")\r\n",
              r.err);
  }
}

// 0.1 is the default to the last byte; another speed moves the lid at that
// speed, which the result file, in units of the lid speed, shows as 1 again.
TEST(run_settings, a_lid_speed_moves_the_lid_and_the_default_changes_no_byte) {
  const lid_run unset = run_with_lid_speed(nullptr);
  ASSERT_EQ(0, unset.run.status) << unset.run.err;
  const lid_run tenth = run_with_lid_speed("0.1");
  EXPECT_EQ(0, tenth.run.status) << tenth.run.err;
  EXPECT_TRUE(unset.run.out == tenth.run.out);
  EXPECT_TRUE(unset.result == tenth.result);
  const lid_run slow = run_with_lid_speed("0.05");
  ASSERT_EQ(0, slow.run.status) << slow.run.err;
  EXPECT_EQ("", slow.run.err);
  EXPECT_NE(unset.result, slow.result);
  // The lid's nodes (the last row but its end nodes) keep U = 1 in lid units.
  std::istringstream lines(slow.result);
  std::vector<std::string> values;
  for (std::string word; lines >> word;) values.push_back(word);
  // After the two header records' words, five values a node, x fastest, 25 x 21 nodes.
  const auto zone_j = std::find_if(values.begin(), values.end(), [](const std::string& w) {
    return w.size() >= 2 && w.compare(w.size() - 2, 2, "J=") == 0;
  });
  ASSERT_NE(values.end(), zone_j);
  const auto first = zone_j + 2;
  ASSERT_LT(first + 5 * 25 * 21 - 1, values.end());
  const auto lid_node = first + 5 * (25 * 20 + 12);
  EXPECT_EQ("1.000000", *(lid_node + 2));
  EXPECT_EQ("1.000000", *(first + 5 * (25 * 20 + 1) + 2));
}
