// The run's team: every worker runs its share once a call, the static
// shares cover every item once, and the threads are started once for the run.
#include "platform/team.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <dirent.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// The ids of this process's threads, from the system's own list.
std::set<std::string> own_threads() {
  std::set<std::string> ids;
#ifdef __linux__
  if (DIR* dir = opendir("/proc/self/task")) {
    while (const dirent* e = readdir(dir))
      if (e->d_name[0] != '.') ids.insert(e->d_name);
    closedir(dir);
  }
#endif
  return ids;
}

TEST(team_share, covers_every_item_once_in_order_with_sizes_within_one) {
  struct split {
    std::size_t count;
    int workers;
  };
  const split cases[] = {{0, 1}, {0, 4}, {1, 4}, {3, 4}, {4, 4}, {5, 4}, {7, 3},
                         {100, 7}, {257, 15}, {1, 1}, {1000003, 16}};
  for (const split& c : cases) {
    std::size_t next = 0, smallest = c.count, largest = 0;
    for (int w = 0; w < c.workers; ++w) {
      const auto [first, last] = platform::team_share(c.count, w, c.workers);
      ASSERT_EQ(first, next) << c.count << " items on " << c.workers << ", worker " << w;
      ASSERT_LE(first, last);
      smallest = std::min(smallest, last - first);
      largest = std::max(largest, last - first);
      next = last;
    }
    EXPECT_EQ(next, c.count) << c.count << " items on " << c.workers;
    EXPECT_LE(largest - std::min(smallest, largest), 1u) << c.count << " items on " << c.workers;
  }
}

TEST(team_run, every_worker_runs_once_a_call_and_sees_the_count) {
  for (const int workers : {1, 2, 5, 9, 3, 9}) {
    std::vector<std::atomic<int>> runs(static_cast<std::size_t>(workers));
    std::atomic<int> wrong_count{0};
    const int ran = platform::team_run(workers, [&](int member, int members) {
      runs[static_cast<std::size_t>(member)].fetch_add(1);
      if (members != workers) wrong_count.fetch_add(1);
    });
    EXPECT_EQ(ran, workers);
    EXPECT_EQ(wrong_count.load(), 0) << workers << " workers";
    for (int w = 0; w < workers; ++w)
      EXPECT_EQ(runs[static_cast<std::size_t>(w)].load(), 1) << "worker " << w << " of " << workers;
  }
}

TEST(team_run, a_call_from_a_body_or_from_another_thread_runs_alone) {
  platform::team_run(2, [](int, int) {});  // this thread owns the team
  std::atomic<int> inner_members{0};
  platform::team_run(4, [&](int member, int) {
    if (member == 2) platform::team_run(3, [&](int, int members) { inner_members = members; });
  });
  EXPECT_EQ(inner_members.load(), 1);
  int other_members = 0, other_ran = 0;
  std::thread([&] {
    other_ran = platform::team_run(3, [&](int, int members) { other_members = members; });
  }).join();
  EXPECT_EQ(other_ran, 1);
  EXPECT_EQ(other_members, 1);
}

TEST(team_run, the_threads_are_started_once_whatever_the_sizes_after) {
  platform::team_run(6, [](int, int) {});
  const int started = platform::team_threads();
  EXPECT_GE(started, 5);
  const std::set<std::string> before = own_threads();
  std::atomic<long> sum{0};
  for (int call = 0; call < 2000; ++call)
    platform::team_run(1 + call % 6, [&](int member, int) { sum.fetch_add(member); });
  EXPECT_EQ(platform::team_threads(), started);
#ifdef __linux__
  EXPECT_EQ(own_threads(), before) << "a thread was ended or started between the calls";
#endif
  EXPECT_GT(sum.load(), 0);
}

TEST(team_run, a_long_pause_between_calls_finds_the_sleeping_workers) {
  std::atomic<int> runs{0};
  for (int call = 0; call < 5; ++call) {
    // Far past the spin: the workers sleep, and each call must wake them.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    platform::team_run(4, [&](int, int) { runs.fetch_add(1); });
  }
  EXPECT_EQ(runs.load(), 20);
}

#if !defined(_WIN32)
// A child made by fork has no team threads of its parent's: its team starts
// anew and runs every worker, never waiting for threads that are not there.
void fork_child_runs_a_team() {
  std::atomic<int> runs{0};
  const int ran = platform::team_run(4, [&](int, int) { runs.fetch_add(1); });
  std::exit(ran == 4 && runs.load() == 4 ? 0 : 2);
}

TEST(team_runDeathTest, a_forked_child_starts_its_own_team) {
  GTEST_FLAG_SET(death_test_style, "fast");
  platform::team_run(4, [](int, int) {});  // the parent's team has its threads
  EXPECT_EXIT(fork_child_runs_a_team(), ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
