#include "lattice/fast_threads.hpp"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "textio/platform.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAVITY_PAUSE() _mm_pause()
#else
#define CAVITY_PAUSE() ((void)0)
#endif

namespace lattice {

namespace {

constexpr int max_workers = 256;
// Long enough to bridge the gap between the calls of one step, short
// enough that a spinning thread soon gives its core to others.
constexpr auto spin_time = std::chrono::microseconds(200);

struct alignas(64) padded_flag {
  std::atomic<unsigned> value{0};
};

// The job of each generation lives in the slot of its parity, so a thread
// still reading the previous job's slot is never overwritten under it.
// Atomics, as a late thread may read a slot while it is being rewritten;
// it then finds the generation moved on and drops what it read.
struct job_slot {
  std::atomic<void (*)(int, int)> task{nullptr};
  std::atomic<int> tasks{0};
  std::atomic<int> workers{0};
};

struct alignas(64) padded_word {
  std::atomic<std::uint64_t> value{0};
};

job_slot slots[2];
padded_flag generation;  // bumped once per job, after its slot is written
// The generation in the high half, the next task to hand out in the low:
// tasks go out in order to whichever thread asks, so a thread that wakes
// late finds them taken, and its claim fails once the generation moves on.
padded_word next_task;
padded_flag done_tasks;
int started_workers = 1;  // threads started so far, counting the caller

// Spins on `ready()` for a short while; true when it came true. Between
// bursts the spinner yields, so that on a busy machine a thread holding a
// task gets the core back instead of waiting out a time slice.
template <class Ready>
bool spin_until(Ready ready) {
  const auto start = std::chrono::steady_clock::now();
  for (;;) {
    for (int p = 0; p < 32; ++p) {
      if (ready()) return true;
      CAVITY_PAUSE();
    }
    if (std::chrono::steady_clock::now() - start > spin_time) return ready();
    std::this_thread::yield();
  }
}

// Runs the tasks of generation `gen` that `worker` can claim.
void run_claimed(unsigned gen, int worker) {
  const job_slot& job = slots[gen & 1u];
  // Acquire loads: the check below cannot move ahead of them.
  void (*task)(int, int) = job.task.load(std::memory_order_acquire);
  const int tasks = job.tasks.load(std::memory_order_acquire);
  const int workers = job.workers.load(std::memory_order_acquire);
  // Still this generation: the slot was read whole before any later job
  // could rewrite it.
  if (generation.value.load(std::memory_order_relaxed) != gen) return;
  if (worker >= workers) return;
  std::uint64_t word = next_task.value.load(std::memory_order_acquire);
  for (;;) {
    if (static_cast<unsigned>(word >> 32) != gen) return;
    const int t = static_cast<int>(word & 0xffffffffu);
    if (t >= tasks) return;
    if (!next_task.value.compare_exchange_weak(word, word + 1, std::memory_order_acq_rel,
                                               std::memory_order_acquire))
      continue;
    task(t, worker);
    if (done_tasks.value.fetch_add(1, std::memory_order_acq_rel) + 1 ==
        static_cast<unsigned>(tasks))
      done_tasks.value.notify_all();
    word = next_task.value.load(std::memory_order_acquire);
  }
}

void worker_loop(int index) {
  platform::enable_fp_traps();
  unsigned seen = generation.value.load(std::memory_order_acquire);
  for (;;) {
    if (!spin_until([&] { return generation.value.load(std::memory_order_acquire) != seen; })) {
      unsigned now = generation.value.load(std::memory_order_acquire);
      while (now == seen) {
        generation.value.wait(seen, std::memory_order_acquire);
        now = generation.value.load(std::memory_order_acquire);
      }
    }
    seen = generation.value.load(std::memory_order_acquire);
    run_claimed(seen, index);
  }
}

void start_workers(int workers) {
  while (started_workers < workers) {
    // Detached: the process ends with _exit or exit while they wait.
    std::thread(worker_loop, started_workers).detach();
    ++started_workers;
  }
}

int parse_positive(const char* text) {
  if (text == nullptr) return 0;
  int value = 0;
  const char* end = text + std::strlen(text);
  auto result = std::from_chars(text, end, value);
  if (result.ec != std::errc() || result.ptr != end || value <= 0) return 0;
  return value;
}

}  // namespace

int fast_thread_count() {
  static const int count = [] {
    int wanted = parse_positive(std::getenv("CAVITY_THREADS"));
    if (wanted == 0) wanted = static_cast<int>(std::thread::hardware_concurrency());
    if (wanted <= 0) wanted = 1;
    return wanted < max_workers ? wanted : max_workers;
  }();
  return count;
}

bool use_reference_kernel() {
  static const bool reference = [] {
    const char* text = std::getenv("CAVITY_KERNEL");
    return text != nullptr && std::strcmp(text, "reference") == 0;
  }();
  return reference;
}

void fast_run_tasks(int workers, int tasks, void (*task)(int, int)) {
  if (tasks <= 0) return;
  if (workers > max_workers) workers = max_workers;
  if (workers > tasks) workers = tasks;
  if (workers <= 1) {
    for (int t = 0; t < tasks; ++t) task(t, 0);
    return;
  }
  start_workers(workers);
  const unsigned gen = generation.value.load(std::memory_order_relaxed) + 1;
  job_slot& job = slots[gen & 1u];
  // Release stores: a late thread that reads one of them also sees that the
  // generation has moved past its own.
  job.task.store(task, std::memory_order_release);
  job.tasks.store(tasks, std::memory_order_release);
  job.workers.store(workers, std::memory_order_release);
  done_tasks.value.store(0, std::memory_order_relaxed);
  next_task.value.store(static_cast<std::uint64_t>(gen) << 32, std::memory_order_relaxed);
  generation.value.store(gen, std::memory_order_release);
  generation.value.notify_all();
  run_claimed(gen, 0);
  const unsigned all = static_cast<unsigned>(tasks);
  if (!spin_until([&] { return done_tasks.value.load(std::memory_order_acquire) == all; })) {
    unsigned done = done_tasks.value.load(std::memory_order_acquire);
    while (done != all) {
      done_tasks.value.wait(done, std::memory_order_acquire);
      done = done_tasks.value.load(std::memory_order_acquire);
    }
  }
}

void fast_wait_for(const std::atomic<unsigned>& flag, unsigned value) {
  if (spin_until([&] { return flag.load(std::memory_order_acquire) == value; })) return;
  unsigned now = flag.load(std::memory_order_acquire);
  while (now != value) {
    flag.wait(now, std::memory_order_acquire);
    now = flag.load(std::memory_order_acquire);
  }
}

}  // namespace lattice
