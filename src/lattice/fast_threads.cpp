#include "lattice/fast_threads.hpp"

#include <atomic>
#include <charconv>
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
constexpr int spin_rounds = 200000;  // about 100 microseconds of polling

struct alignas(64) padded_counter {
  std::atomic<unsigned> value{0};
};

// The job being run: published before `generation` is bumped.
void (*job_work)(int, int) = nullptr;
int job_workers = 0;

padded_counter generation;   // bumped once per job
padded_counter finished;     // workers (other than 0) done with the current job
padded_counter barrier_count;
padded_counter barrier_phase;
int started_workers = 1;     // threads started so far, counting the caller

void worker_loop(int index) {
  platform::enable_fp_traps();
  unsigned seen = 0;
  for (;;) {
    unsigned now = generation.value.load(std::memory_order_acquire);
    for (int spin = 0; now == seen && spin < spin_rounds; ++spin) {
      CAVITY_PAUSE();
      now = generation.value.load(std::memory_order_acquire);
    }
    while (now == seen) {
      generation.value.wait(seen, std::memory_order_acquire);
      now = generation.value.load(std::memory_order_acquire);
    }
    seen = now;
    if (index < job_workers) {
      job_work(index, job_workers);
      finished.value.fetch_add(1, std::memory_order_acq_rel);
      finished.value.notify_one();
    }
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

void fast_parallel(int workers, void (*work)(int, int)) {
  // More workers than cores would make the spinning barriers crawl.
  static const int cores = [] {
    const int c = static_cast<int>(std::thread::hardware_concurrency());
    return c < 1 ? 1 : (c < max_workers ? c : max_workers);
  }();
  if (workers > cores) workers = cores;
  if (workers <= 1) {
    work(0, 1);
    return;
  }
  start_workers(workers);
  job_work = work;
  job_workers = workers;
  finished.value.store(0, std::memory_order_relaxed);
  generation.value.fetch_add(1, std::memory_order_acq_rel);
  generation.value.notify_all();
  work(0, workers);
  const unsigned others = static_cast<unsigned>(workers - 1);
  unsigned done = finished.value.load(std::memory_order_acquire);
  for (int spin = 0; done != others && spin < spin_rounds; ++spin) {
    CAVITY_PAUSE();
    done = finished.value.load(std::memory_order_acquire);
  }
  while (done != others) {
    finished.value.wait(done, std::memory_order_acquire);
    done = finished.value.load(std::memory_order_acquire);
  }
}

void fast_barrier(int workers) {
  if (workers <= 1) return;
  const unsigned phase = barrier_phase.value.load(std::memory_order_acquire);
  if (barrier_count.value.fetch_add(1, std::memory_order_acq_rel) + 1 ==
      static_cast<unsigned>(workers)) {
    barrier_count.value.store(0, std::memory_order_relaxed);
    barrier_phase.value.fetch_add(1, std::memory_order_acq_rel);
    barrier_phase.value.notify_all();
    return;
  }
  unsigned now = barrier_phase.value.load(std::memory_order_acquire);
  for (int spin = 0; now == phase && spin < spin_rounds; ++spin) {
    CAVITY_PAUSE();
    now = barrier_phase.value.load(std::memory_order_acquire);
  }
  while (now == phase) {
    barrier_phase.value.wait(phase, std::memory_order_acquire);
    now = barrier_phase.value.load(std::memory_order_acquire);
  }
}

}  // namespace lattice
