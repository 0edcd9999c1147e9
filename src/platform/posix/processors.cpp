// The platform layer on POSIX systems: the processors the process may run on, and the load of the
// others.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sched.h>
#include <string>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace {

// The quota of a control group as a count of processors, rounded up; 0 for none.
int quota_processors(std::uint64_t quota, std::uint64_t period) {
  if (quota == 0 || period == 0) return 0;
  const std::uint64_t count = (quota + period - 1) / period;
  return count > (1u << 20) ? (1 << 20) : static_cast<int>(count);
}

// The tightest CPU quota on the way from the process's group to the root
// (cgroup v2 cpu.max, v1 cpu.cfs_quota_us and cpu.cfs_period_us); 0: none.
int cgroup_cpu_quota() {
  cgroup_groups groups;
  if (!read_cgroup_groups("cpu", groups)) return 0;
  const std::string& unified = groups.unified;
  const std::string& cpu_v1 = groups.v1;
  const bool has_unified = groups.has_unified, has_v1 = groups.has_v1;
  int least = 0;
  auto take = [&least](int count) {
    if (count > 0 && (least == 0 || count < least)) least = count;
  };
  auto walk = [](const std::string& root, const std::string& group, auto&& each) {
    std::string relative = group == "/" ? "" : group;
    for (;;) {
      each(root + relative);
      if (relative.empty()) break;
      relative.resize(relative.rfind('/'));
    }
  };
  if (has_v1) {
    for (const char* root : {"/sys/fs/cgroup/cpu", "/sys/fs/cgroup/cpu,cpuacct"}) {
      walk(root, cpu_v1, [&](const std::string& dir) {
        std::uint64_t quota = 0, period = 0;
        // -1 (no quota) reads as no number.
        if (read_number(dir + "/cpu.cfs_quota_us", nullptr, quota) &&
            read_number(dir + "/cpu.cfs_period_us", nullptr, period))
          take(quota_processors(quota, period));
      });
    }
  }
  if (has_unified) {
    for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
      walk(root, unified, [&](const std::string& dir) {
        // "max 100000" is no quota.
        std::FILE* file = std::fopen((dir + "/cpu.max").c_str(), "re");
        if (file == nullptr) return;
        unsigned long long quota = 0, period = 0;
        if (std::fscanf(file, "%llu %llu", &quota, &period) == 2) take(quota_processors(quota, period));
        std::fclose(file);
      });
    }
  }
  return least;
}

}  // namespace

int usable_processors() {
  int count = 0;
  // A mask large enough for any machine this runs on.
  const int most = 8192;
  cpu_set_t* mask = CPU_ALLOC(most);
  if (mask != nullptr) {
    const std::size_t bytes = CPU_ALLOC_SIZE(most);
    if (sched_getaffinity(0, bytes, mask) == 0) count = CPU_COUNT_S(bytes, mask);
    CPU_FREE(mask);
  }
  if (count <= 0) {
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? static_cast<int>(online) : 1;
  }
  const int quota = cgroup_cpu_quota();
  if (quota > 0 && quota < count) count = quota;
  return count < 1 ? 1 : count;
}

namespace {

// The threads of this process that are running or waiting for a processor
// now (state R in /proc/self/task/*/stat), the caller among them.
int own_running_threads() {
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return 1;
  int running = 0;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/stat";
    std::FILE* in = std::fopen(path.c_str(), "re");
    if (in == nullptr) continue;
    char text[512];
    const std::size_t got = std::fread(text, 1, sizeof text - 1, in);
    std::fclose(in);
    text[got] = '\0';
    // The state follows the name, which may itself hold blanks and ')'.
    const char* close = std::strrchr(text, ')');
    if (close != nullptr && close[1] == ' ' && close[2] == 'R') ++running;
  }
  closedir(tasks);
  return running < 1 ? 1 : running;
}

}  // namespace

int other_running_tasks() {
  // The fourth field of /proc/loadavg: the running tasks of the whole system,
  // this process's own threads among them (a team's spinning threads too).
  const int own_before = own_running_threads();
  std::FILE* in = std::fopen("/proc/loadavg", "re");
  if (in == nullptr) return 0;
  double one = 0, five = 0, fifteen = 0;
  int running = 0, total = 0;
  const int got = std::fscanf(in, "%lf %lf %lf %d/%d", &one, &five, &fifteen, &running, &total);
  std::fclose(in);
  // A thread of ours that stopped between the two looks is not another's.
  const int own = std::max(own_before, own_running_threads());
  return got == 5 && running > own ? running - own : 0;
}

}  // namespace platform
