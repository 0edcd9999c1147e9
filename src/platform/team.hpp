// The run's team of threads: started once, each worker the same thread for
// the whole run, so that a worker's band of rows stays in its core's cache
// from step to step.
//
//   caller (worker 0) --- go[1] ---> thread 1 --+
//                     --- go[2] ---> thread 2 --+-- pending -> 0 --> caller goes on
//                     ...                       |
//                     own share ----------------+
//
// A call hands every worker it uses a ticket of its own, so the threads a
// smaller team leaves out are not woken at all. A worker that finds no work
// spins briefly and then sleeps in the kernel: a step of a few tens of
// microseconds finds its workers awake, and a machine whose other work needs
// the cores is not burned by threads that only wait. The team grows when a
// call asks for more workers than it has threads and never ends a thread:
// no thread is started again after the team has been as large once.
#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

namespace platform {

// The work of one call: the body runs as body(worker, workers).
struct team_work {
  void (*run)(void* body, int worker, int workers) = nullptr;
  void* body = nullptr;
};

// Runs `work` on `workers` workers, the calling thread as worker 0, and
// returns once every worker is done. `workers` may come out smaller than
// asked (a thread the system would not start), never larger; the body sees
// the count that runs. Only the first thread that calls it owns the team: a
// call from another thread, or from inside a body, runs alone. Returns the
// workers that ran.
int team_run_work(int workers, const team_work& work);

// team_run_work for a callable taking (worker, workers).
template <typename Body>
int team_run(int workers, Body&& body) {
  team_work work;
  work.body = static_cast<void*>(&body);
  work.run = [](void* b, int worker, int count) {
    (*static_cast<std::remove_reference_t<Body>*>(b))(worker, count);
  };
  return team_run_work(workers, work);
}

// The threads the team has started so far besides the caller.
int team_threads();

// The part [first, last) of `count` items that worker `worker` of `workers`
// takes in a static share: consecutive, in worker order, sizes within one.
inline std::pair<std::size_t, std::size_t> team_share(std::size_t count, int worker,
                                                      int workers) {
  const std::size_t w = static_cast<std::size_t>(worker);
  const std::size_t n = static_cast<std::size_t>(workers < 1 ? 1 : workers);
  return {count / n * w + (w < count % n ? w : count % n),
          count / n * (w + 1) + (w + 1 < count % n ? w + 1 : count % n)};
}

}  // namespace platform
