// The platform layer on Windows: threads: their stacks, how many the system lets the process start,
// their priority.
#include <windows.h>

#include <atomic>

#include <cstdint>
#include <cstdlib>
#include <new>
#include <vector>

#include "platform/platform.hpp"
#include "platform/windows/internal.hpp"

namespace platform {

using namespace windows;

// No address-space limit of the kind ulimit -v sets.
int threads_within_address_limit() { return 1 << 20; }

bool address_space_limited() { return false; }

// OMP_STACKSIZE (or GOMP_STACKSIZE) as the OpenMP runtime reads it, else the
// stack size the program was linked with.
std::uint64_t thread_stack_bytes() {
  for (const char* variable : {"OMP_STACKSIZE", "GOMP_STACKSIZE"}) {
    const char* text = std::getenv(variable);
    if (text == nullptr) continue;
    while (*text == ' ' || *text == '\t') ++text;
    if (*text < '0' || *text > '9') continue;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    while (*end == ' ' || *end == '\t') ++end;
    unsigned shift = 10;
    if (*end == 'b' || *end == 'B') shift = 0, ++end;
    else if (*end == 'k' || *end == 'K') shift = 10, ++end;
    else if (*end == 'm' || *end == 'M') shift = 20, ++end;
    else if (*end == 'g' || *end == 'G') shift = 30, ++end;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end == '\0' && value <= (UINT64_MAX >> shift)) return static_cast<std::uint64_t>(value) << shift;
  }
  return std::uint64_t{2} << 20;
}

namespace {

DWORD WINAPI hold_probe(void* argument) {
  WaitForSingleObject(static_cast<HANDLE>(argument), INFINITE);
  return 0;
}

}  // namespace

int startable_threads(int wanted) {
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (release == nullptr) return 1;
  const std::uint64_t stack = thread_stack_bytes();
  std::vector<HANDLE> probes;
  for (int t = 1; t < wanted && stack <= 0x7fffffff; ++t) {
    // The whole stack reserved, as the runtime's threads reserve it.
    HANDLE h = CreateThread(nullptr, static_cast<SIZE_T>(stack), hold_probe, release,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (h == nullptr) break;
    probes.push_back(h);
  }
  SetEvent(release);
  for (HANDLE h : probes) {
    WaitForSingleObject(h, INFINITE);
    CloseHandle(h);
  }
  CloseHandle(release);
  return static_cast<int>(probes.size()) + 1;
}

void lower_thread_priority() { SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_LOWEST); }

namespace {

struct detached_start {
  void (*body)(int);
  int argument;
};

DWORD WINAPI run_detached(void* start) {
  const detached_start what = *static_cast<detached_start*>(start);
  delete static_cast<detached_start*>(start);
  what.body(what.argument);
  return 0;
}

}  // namespace

bool start_detached_thread(void (*body)(int), int argument) {
  const std::uint64_t stack = thread_stack_bytes();
  if (stack > 0x7fffffff) return false;
  auto* start = new (std::nothrow) detached_start{body, argument};
  if (start == nullptr) return false;
  HANDLE h = CreateThread(nullptr, static_cast<SIZE_T>(stack), run_detached, start,
                          STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (h == nullptr) {
    delete start;
    return false;
  }
  CloseHandle(h);
  return true;
}

namespace {

// WaitOnAddress and WakeByAddressAll, looked up at the start: linked, they
// would bring in a DLL beyond the system's own. Where they are missing
// (before Windows 8), a sleep returns after a millisecond instead.
using wait_on_address = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using wake_by_address = VOID(WINAPI*)(PVOID);

struct address_waits {
  wait_on_address wait = nullptr;
  wake_by_address wake = nullptr;
};

const address_waits& waits() {
  static const address_waits found = [] {
    address_waits w;
    HMODULE base = GetModuleHandleA("kernelbase.dll");
    if (base == nullptr) return w;
    w.wait = reinterpret_cast<wait_on_address>(
        reinterpret_cast<void*>(GetProcAddress(base, "WaitOnAddress")));
    w.wake = reinterpret_cast<wake_by_address>(
        reinterpret_cast<void*>(GetProcAddress(base, "WakeByAddressAll")));
    if (w.wait == nullptr || w.wake == nullptr) w = address_waits{};
    return w;
  }();
  return found;
}

}  // namespace

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The system compares the word as it waits: no wake after a change is lost.
  if (waits().wait != nullptr)
    waits().wait(const_cast<std::atomic<std::uint32_t>*>(&word), &value, sizeof value, INFINITE);
  else
    Sleep(1);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  if (waits().wake != nullptr) waits().wake(&word);
}

}  // namespace platform
