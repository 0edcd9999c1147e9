// The platform layer on POSIX systems: threads: their stacks, how many the system lets the process
// start, their priority.
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdlib>
#include <malloc.h>
#include <mutex>
#include <new>
#include <pthread.h>
#include <vector>
#include <sys/resource.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "platform/posix/internal.hpp"

namespace platform {

using namespace posix;

namespace {

// OMP_STACKSIZE (or GOMP_STACKSIZE) as GCC's OpenMP runtime reads it: a
// whole number with an optional B, K, M or G (K when none), blanks around.
bool parse_stack_size(const char* text, std::uint64_t& bytes) {
  if (text == nullptr) return false;
  while (*text == ' ' || *text == '\t') ++text;
  if (*text < '0' || *text > '9') return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long value = std::strtoull(text, &end, 10);
  if (errno != 0) return false;
  while (*end == ' ' || *end == '\t') ++end;
  unsigned shift = 10;
  switch (*end) {
    case '\0': break;
    case 'b': case 'B': shift = 0; ++end; break;
    case 'k': case 'K': shift = 10; ++end; break;
    case 'm': case 'M': shift = 20; ++end; break;
    case 'g': case 'G': shift = 30; ++end; break;
    default: return false;
  }
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0' || value > (UINT64_MAX >> shift)) return false;
  bytes = static_cast<std::uint64_t>(value) << shift;
  return true;
}

}  // namespace

std::uint64_t thread_stack_bytes() {
  std::uint64_t bytes = 0;
  if (parse_stack_size(std::getenv("OMP_STACKSIZE"), bytes) ||
      parse_stack_size(std::getenv("GOMP_STACKSIZE"), bytes))
    return bytes;
  // Otherwise the C library's default for a new thread (from ulimit -s).
  pthread_attr_t attr;
  std::size_t size = 0;
  if (pthread_getattr_default_np(&attr) == 0) {
    if (pthread_attr_getstacksize(&attr, &size) != 0) size = 0;
    pthread_attr_destroy(&attr);
  }
  return size > 0 ? size : std::uint64_t{8} << 20;
}

bool address_space_limited() {
  struct rlimit limit;
  return getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
}

int threads_within_address_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 1 << 20;
  // Freed stacks stay mapped in a cache, and a guard page goes with each.
  const std::uint64_t fit = limit.rlim_cur / 4 / (thread_stack_bytes() + (std::uint64_t{64} << 10));
  return fit < 1 ? 1 : (fit > (1 << 20) ? 1 << 20 : static_cast<int>(fit));
}

namespace {

struct probe_gate {
  std::mutex lock;
  std::condition_variable changed;
  int started = 0;
  bool done = false;
};

void* hold_probe(void* argument) {
  probe_gate& gate = *static_cast<probe_gate*>(argument);
  std::unique_lock<std::mutex> held(gate.lock);
  ++gate.started;
  gate.changed.notify_all();
  gate.changed.wait(held, [&] { return gate.done; });
  return nullptr;
}

}  // namespace

int startable_threads(int wanted) {
  // Under an address-space limit every thread's own allocation arena (64 MB
  // of address space each) would take the room the probes found for the
  // stacks: the threads share the main arena instead.
  struct rlimit limit;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    mallopt(M_ARENA_MAX, 1);
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return 1;
  // The stack size the OpenMP runtime will give its threads.
  const std::uint64_t stack = thread_stack_bytes();
  if (stack > SIZE_MAX || pthread_attr_setstacksize(&attr, static_cast<std::size_t>(stack)) != 0) {
    pthread_attr_destroy(&attr);
    return 1;
  }
  probe_gate gate;
  std::vector<pthread_t> probes;
  probes.reserve(static_cast<std::size_t>(wanted));
  for (int t = 1; t < wanted; ++t) {
    pthread_t id;
    if (pthread_create(&id, &attr, hold_probe, &gate) != 0) break;
    probes.push_back(id);
  }
  pthread_attr_destroy(&attr);
  {
    // Each probe is up before any is let go.
    std::unique_lock<std::mutex> held(gate.lock);
    gate.changed.wait(held, [&] { return gate.started == static_cast<int>(probes.size()); });
    gate.done = true;
  }
  gate.changed.notify_all();
  for (pthread_t id : probes) pthread_join(id, nullptr);
  return static_cast<int>(probes.size()) + 1;
}

void lower_thread_priority() {
  // Linux keeps a nice value per thread: the thread's own id names it alone.
  const long thread = syscall(SYS_gettid);
  if (thread > 0 && setpriority(PRIO_PROCESS, static_cast<id_t>(thread), 19) != 0) {
  }
}

namespace {

struct detached_start {
  void (*body)(int);
  int argument;
};

void* run_detached(void* start) {
  const detached_start what = *static_cast<detached_start*>(start);
  delete static_cast<detached_start*>(start);
  what.body(what.argument);
  return nullptr;
}

}  // namespace

bool start_detached_thread(void (*body)(int), int argument) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  const std::uint64_t stack = thread_stack_bytes();
  bool started = false;
  if (stack <= SIZE_MAX && pthread_attr_setstacksize(&attr, static_cast<std::size_t>(stack)) == 0 &&
      pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0) {
    auto* start = new (std::nothrow) detached_start{body, argument};
    pthread_t thread;
    started = start != nullptr && pthread_create(&thread, &attr, run_detached, start) == 0;
    if (!started) delete start;
  }
  pthread_attr_destroy(&attr);
  return started;
}

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
              std::atomic<std::uint32_t>::is_always_lock_free);

void sleep_while(const std::atomic<std::uint32_t>& word, std::uint32_t value) {
  // The futex reads the word itself: no wake after a change can be lost.
  syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value,
          nullptr, nullptr, 0);
}

void wake_all(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr,
          nullptr, 0);
}

}  // namespace platform
