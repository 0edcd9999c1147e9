// The platform layer on Windows: the processors the process may run on, and the load of the others.
#include <windows.h>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

// Not known here: every core counts as free.
int other_running_tasks() { return 0; }

int usable_processors() {
  DWORD_PTR process = 0, system = 0;
  int count = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
    for (; process != 0; process &= process - 1) ++count;
  if (count < 1) {
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    count = static_cast<int>(info.dwNumberOfProcessors);
  }
  return count < 1 ? 1 : count;
}

}  // namespace platform
