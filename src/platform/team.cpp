#include "platform/team.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#if !defined(_WIN32)
#include <pthread.h>
#endif

#include "platform/platform.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAVITY_TEAM_PAUSE() _mm_pause()
#else
#define CAVITY_TEAM_PAUSE() ((void)0)
#endif

namespace platform {

// For tests alone: a test binary that defines it holds a worker before its
// share (a slow or descheduled worker, on demand). The program never does.
#if defined(__GNUC__) && !defined(_WIN32)
__attribute__((weak)) void team_worker_seam(int worker);
#endif

namespace {

// How long a waiting thread spins before it sleeps: longer than the gap
// between two steps' calls, much shorter than a time slice.
constexpr std::chrono::microseconds spin_time{200};
constexpr int most_threads = 1024;

// One worker's ticket, on a cache line of its own.
struct alignas(64) worker_slot {
  std::atomic<std::uint32_t> go{0};  // the call number this worker is to run
  std::atomic<bool> asleep{false};
};

struct team_state {
  std::thread::id owner{};
  bool busy = false;  // a call runs: a body that calls again runs alone
  std::uint32_t call = 0;
  int workers = 1;
  team_work work;
  std::atomic<std::uint32_t> pending{0};
  std::atomic<bool> caller_asleep{false};
  std::unique_ptr<worker_slot[]> slots{new worker_slot[most_threads]};
  int started = 0;  // threads 1..started run worker_loop
};

// A child made by fork has only the thread that forked: the team starts
// anew there, with no threads and no tickets handed out.
void start_anew_in_child();

// Never destroyed: the threads wait in it until the process ends.
team_state& state() {
  static team_state* const team = [] {
#if !defined(_WIN32)
    pthread_atfork(nullptr, nullptr, start_anew_in_child);
#endif
    return new team_state;
  }();
  return *team;
}

void start_anew_in_child() {
  team_state& t = state();
  t.owner = std::thread::id{};
  t.busy = false;
  t.call = 0;
  t.started = 0;
  t.pending.store(0, std::memory_order_relaxed);
  t.caller_asleep.store(false, std::memory_order_relaxed);
  for (int w = 0; w < most_threads; ++w) {
    t.slots[w].go.store(0, std::memory_order_relaxed);
    t.slots[w].asleep.store(false, std::memory_order_relaxed);
  }
}

// Spins while `word` holds `busy_value`, then sleeps on it, saying so in
// `asleep` first so that the thread that changes it knows to wake this one.
void wait_while(std::atomic<std::uint32_t>& word, std::uint32_t busy_value,
                std::atomic<bool>& asleep) {
  const auto until = std::chrono::steady_clock::now() + spin_time;
  for (int spins = 0; word.load(std::memory_order_acquire) == busy_value; ++spins) {
    CAVITY_TEAM_PAUSE();
    if ((spins & 63) == 63 && std::chrono::steady_clock::now() > until) {
      asleep.store(true, std::memory_order_seq_cst);
      while (word.load(std::memory_order_seq_cst) == busy_value)
        sleep_while(word, busy_value);
      asleep.store(false, std::memory_order_relaxed);
      return;
    }
  }
}

void worker_loop(int index) {
  team_state& t = state();
  worker_slot& slot = t.slots[index];
  std::uint32_t seen = 0;
  for (;;) {
    wait_while(slot.go, seen, slot.asleep);
    seen = slot.go.load(std::memory_order_acquire);
#if defined(__GNUC__) && !defined(_WIN32)
    if (team_worker_seam != nullptr) team_worker_seam(index);
#endif
    t.work.run(t.work.body, index, t.workers);
    t.pending.fetch_sub(1, std::memory_order_seq_cst);
    if (t.caller_asleep.load(std::memory_order_seq_cst)) wake_all(t.pending);
  }
}

// Threads up to `workers` - 1, as far as the system starts them.
void grow(team_state& t, int workers) {
  while (t.started < workers - 1 && t.started + 1 < most_threads) {
    if (!start_detached_thread(worker_loop, t.started + 1)) return;
    ++t.started;
  }
}

}  // namespace

int team_run_work(int workers, const team_work& work) {
  team_state& t = state();
  const std::thread::id me = std::this_thread::get_id();
  if (t.owner == std::thread::id{}) t.owner = me;
  if (workers <= 1 || t.owner != me || t.busy) {
    work.run(work.body, 0, 1);
    return 1;
  }
  grow(t, workers);
  const int count = workers < t.started + 1 ? workers : t.started + 1;
  if (count == 1) {
    work.run(work.body, 0, 1);
    return 1;
  }
  t.busy = true;
  t.work = work;
  t.workers = count;
  t.pending.store(static_cast<std::uint32_t>(count - 1), std::memory_order_relaxed);
  const std::uint32_t call = ++t.call;
  // Every ticket first, then one fence: a worker that said it sleeps before
  // the fence is woken, and one that says so after it sees its ticket.
  for (int w = 1; w < count; ++w) t.slots[w].go.store(call, std::memory_order_release);
  std::atomic_thread_fence(std::memory_order_seq_cst);
  for (int w = 1; w < count; ++w)
    if (t.slots[w].asleep.load(std::memory_order_relaxed)) wake_all(t.slots[w].go);
#if defined(__GNUC__) && !defined(_WIN32)
  if (team_worker_seam != nullptr) team_worker_seam(0);
#endif
  work.run(work.body, 0, count);
  // The workers end one by one: sleep on each count in turn until none is left.
  for (std::uint32_t left = t.pending.load(std::memory_order_acquire); left != 0;
       left = t.pending.load(std::memory_order_acquire))
    wait_while(t.pending, left, t.caller_asleep);
  t.busy = false;
  return count;
}

int team_threads() { return state().started; }

}  // namespace platform
