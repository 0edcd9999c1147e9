// A whole run keeps its threads: the team and the snapshot writer are
// started once, and no report ends a thread and starts another. The threads
// are read from the process itself, from its first report to its end.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <thread>

#include "util/run_program.hpp"

namespace {

// Linux lists one directory per thread under /proc/<pid>/task, named by the thread's id. The ids
// stay text, since they are only compared. If the folder cannot be opened the set is empty.
std::set<std::string> threads_of(int pid) {
  std::set<std::string> ids;
  const std::string folder = "/proc/" + std::to_string(pid) + "/task";
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(dir);
  }
  return ids;
}

int reports_in(const std::string& text) {
  int count = 0;
  for (std::size_t at = text.find("Step=="); at != std::string::npos;
       at = text.find("Step==", at + 1))
    ++count;
  return count;
}

struct team_case {
  const char* name;
  const char* threads;  // CAVITY_THREADS, or null: the default team
};

class team_threads : public testing::TestWithParam<team_case> {};

TEST_P(team_threads, no_thread_is_started_after_the_second_report) {
#ifndef __linux__
  GTEST_SKIP() << "the threads are read from /proc";
#endif
  const team_case& c = GetParam();
  testutil::run_options options;
  options.dir = testutil::make_temp_dir(std::string("team-threads-") + c.name);
  testutil::write_file(options.dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
  options.input = "96\n96\n\n";
  options.unset_env = {"COMSPEC", "OMP_NUM_THREADS", "CAVITY_THREADS", "CAVITY_ISA"};
  if (c.threads != nullptr) options.env = {{"CAVITY_THREADS", c.threads}};
  const int pid = testutil::start_program(CAVITY_BINARY, options);
  const std::string out = options.dir + "/stdout.txt";
  std::set<std::string> kept;  // the threads at the second report
  int reports_seen = 0, looks = 0;
  std::string newcomer;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  int status = -1;
  for (;;) {
    // The threads are listed before waitpid can reap the child. Until then its pid cannot pass to
    // another process, so the ids belong to this run.
    const std::set<std::string> now = threads_of(pid);
    if (waitpid(pid, &status, WNOHANG) == pid) break;  // ended
    if (std::chrono::steady_clock::now() > give_up) {
      // A killed run has no normal exit status, so WIFEXITED below is false and a run past the ten
      // minutes fails the test.
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    const int reports = reports_in(testutil::read_file(out));
    // The baseline is taken once, at the first look that finds two or more reports, and never
    // updated. The look may come late and already find, say, four.
    if (kept.empty() && reports >= 2) {
      kept = now;
      reports_seen = reports;
    } else if (!kept.empty()) {
      ++looks;
      // Ids are compared, not counts: if one thread ends and another starts, the count stays the
      // same but the new id shows. A thread that merely ends is accepted. Only the first newcomer
      // is kept for the message.
      for (const std::string& id : now)
        if (kept.count(id) == 0 && newcomer.empty())
          newcomer = id + " after report " + std::to_string(reports);
      reports_seen = reports;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the run did not end normally";
  ASSERT_FALSE(kept.empty()) << "the run ended before its second report was seen";
  // Without these two minimums a run that ended soon after the baseline would pass with hardly any
  // comparison made.
  EXPECT_GT(reports_seen, 10) << "too few reports were watched to judge";
  EXPECT_GT(looks, 10);
  EXPECT_EQ(newcomer, "") << "a thread was started while the run went on";
}

const team_case cases[] = {
    {"default", nullptr},
    {"one", "1"},
    {"four", "4"},
};

INSTANTIATE_TEST_SUITE_P(cases, team_threads, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<team_case>& i) { return i.param.name; });

}  // namespace
