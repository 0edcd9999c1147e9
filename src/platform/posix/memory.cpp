// The platform layer on POSIX systems: the memory the process can still get.
#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/resource.h>
#include <sys/statfs.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace {

std::uint64_t room_under(std::uint64_t limit, std::uint64_t used) {
  return limit > used ? limit - used : 0;
}

// Free memory as the system counts it: what can be had without pushing the
// system out of memory, swap included.
std::uint64_t system_room() {
  std::uint64_t available = 0, swap = 0;
  if (read_number("/proc/meminfo", "MemAvailable:", available)) {
    if (!read_number("/proc/meminfo", "SwapFree:", swap)) swap = 0;
    return (available + swap) * 1024;
  }
  const long pages = sysconf(_SC_AVPHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page <= 0) return UINT64_MAX;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// Room under a memory cgroup's limit, from the process's group up to the
// root (cgroup v2), or the group's hierarchical limit (v1). Page cache that
// can be dropped does not count as used.
std::uint64_t cgroup_room() {
  cgroup_groups groups;
  if (!read_cgroup_groups("memory", groups)) return UINT64_MAX;
  const std::string& unified = groups.unified;
  const std::string& memory_v1 = groups.v1;
  const bool has_unified = groups.has_unified, has_v1 = groups.has_v1;

  std::uint64_t room = UINT64_MAX;
  if (has_v1) {
    const std::string root = "/sys/fs/cgroup/memory";
    std::string dir = root + memory_v1;
    std::uint64_t limit = 0, usage = 0, inactive = 0;
    // Inside a cgroup namespace the mount's root is the group itself.
    if (!read_number(dir + "/memory.usage_in_bytes", nullptr, usage)) dir = root;
    if (read_number(dir + "/memory.usage_in_bytes", nullptr, usage) &&
        (read_number(dir + "/memory.stat", "hierarchical_memory_limit", limit) ||
         read_number(dir + "/memory.limit_in_bytes", nullptr, limit))) {
      if (!read_number(dir + "/memory.stat", "total_inactive_file", inactive)) inactive = 0;
      room = std::min(room, room_under(limit, usage - std::min(usage, inactive)));
    }
  }
  if (has_unified) {
    const std::string root = "/sys/fs/cgroup";
    std::string relative = unified == "/" ? "" : unified;
    for (;;) {
      const std::string dir = root + relative;
      std::uint64_t limit = 0, current = 0, inactive = 0;
      // "max" reads as no number: no limit at this level.
      if (read_number(dir + "/memory.max", nullptr, limit) &&
          read_number(dir + "/memory.current", nullptr, current)) {
        if (!read_number(dir + "/memory.stat", "inactive_file", inactive)) inactive = 0;
        room = std::min(room, room_under(limit, current - std::min(current, inactive)));
      }
      if (relative.empty()) break;
      relative.resize(relative.rfind('/'));
    }
  }
  return room;
}

// Room under the address-space and data limits (ulimit -v, ulimit -d),
// which count what the process has mapped already.
std::uint64_t limit_room() {
  std::uint64_t room = UINT64_MAX;
  const long page = sysconf(_SC_PAGESIZE);
  unsigned long long size = 0, resident = 0, shared = 0, text = 0, library = 0, data = 0;
  std::FILE* in = std::fopen("/proc/self/statm", "re");
  if (in != nullptr) {
    if (std::fscanf(in, "%llu %llu %llu %llu %llu %llu", &size, &resident, &shared, &text,
                    &library, &data) != 6)
      size = data = 0;
    std::fclose(in);
  }
  const std::uint64_t page_bytes = page > 0 ? static_cast<std::uint64_t>(page) : 4096;
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, room_under(limit.rlim_cur, size * page_bytes));
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    room = std::min(room, room_under(limit.rlim_cur, data * page_bytes));
  if (sizeof(void*) < 8)  // a 32-bit process: at most 3 GiB of address space
    room = std::min(room, room_under(std::uint64_t{3} << 30, size * page_bytes));
  return room;
}

}  // namespace

std::uint64_t available_memory() {
  return std::min({system_room(), cgroup_room(), limit_room()});
}

bool memory_backed(const char* name) {
  struct statfs fs;
  if (statfs(name, &fs) != 0 && statfs(folder_of(name).c_str(), &fs) != 0) return false;
  constexpr unsigned long tmpfs_magic = 0x01021994, ramfs_magic = 0x858458f6;
  const unsigned long type = static_cast<unsigned long>(fs.f_type);
  return type == tmpfs_magic || type == ramfs_magic;
}

}  // namespace platform
