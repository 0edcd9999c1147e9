// The platform layer on POSIX systems: the process's control groups and the numbers of /proc and
// /sys.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace posix {

// The number after `key` in a file of "key value" lines (/proc/meminfo,
// memory.stat), or of the whole file when `key` is null.
bool read_number(const std::string& path, const char* key, std::uint64_t& value) {
  std::FILE* in = std::fopen(path.c_str(), "re");
  if (in == nullptr) return false;
  char line[256];
  bool found = false;
  const std::size_t key_length = key ? std::strlen(key) : 0;
  while (!found && std::fgets(line, sizeof line, in) != nullptr) {
    if (key && (std::strncmp(line, key, key_length) != 0 || line[key_length] != ' ')) continue;
    char* end = nullptr;
    const unsigned long long number = std::strtoull(line + key_length, &end, 10);
    found = end != line + key_length;
    value = number;
    if (!key) break;
  }
  std::fclose(in);
  return found;
}

bool read_cgroup_groups(const char* controller, cgroup_groups& groups) {
  std::FILE* in = std::fopen("/proc/self/cgroup", "re");
  if (in == nullptr) return false;
  const std::string wanted = std::string(",") + controller + ",";
  char line[4096];
  while (std::fgets(line, sizeof line, in) != nullptr) {
    char* first = std::strchr(line, ':');
    char* second = first ? std::strchr(first + 1, ':') : nullptr;
    if (second == nullptr) continue;
    std::string path(second + 1);
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    const std::string controllers(first + 1, second);
    if (std::strncmp(line, "0:", 2) == 0 && controllers.empty()) {
      groups.unified = path;
      groups.has_unified = true;
    }
    if (("," + controllers + ",").find(wanted) != std::string::npos) {
      groups.v1 = path;
      groups.has_v1 = true;
    }
  }
  std::fclose(in);
  return true;
}

}  // namespace posix

}  // namespace platform
