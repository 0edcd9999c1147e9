#include "run/snapshot_in_flight.hpp"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>
#include <thread>

#include "output/fast_result_file.hpp"
#include "platform/fp_flags.hpp"
#include "run/console_records.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

// The writer thread and two that lay out text for it: the file system takes
// a 1024 x 1024 snapshot in about as long as two threads take to format it,
// and together they finish well within the 50 steps before the next report.
// They run at the lowest priority: a step waits for its slowest worker, so a
// worker that gives its core to the writer for a time slice would hold up
// the whole team; the writer takes what the steps leave idle instead.
constexpr int writer_threads = 3;

// The moments a report's snapshot is written from: rho, u and v.
constexpr int copied_fields = 3;

constexpr int settled = 0;
constexpr int posted = 1;
constexpr int ending = 2;  // the thread is to return

// The trap handler's way to the run's writer: a fault takes no argument, so
// the writer whose thread runs is found here.
std::atomic<snapshot_writer*> watched{nullptr};
// The trap handler's test of which thread faulted: the writer reports its own fault at once.
thread_local bool on_writer = false;

void write_job(snapshot_writer& w) {
  report_snapshot& job = w.job;
  if (w.hold)
    while (!w.outcome_wanted.load(std::memory_order_acquire))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  output::fast_write_result_file(*job.buffers, job.n, job.m, job.lid_speed, job.rho, job.u,
                                 job.v, w.team);
  write_progress_report(job.number, job.shown);
}

void writer_loop(snapshot_writer* writer) {
  snapshot_writer& w = *writer;
  on_writer = true;
  // A fault of the snapshot is reported even while a step's fault waits for it.
  platform::take_fault_precedence();
  platform::enable_fp_traps();
  // The same pool of threads formats every snapshot of the run.
#pragma omp parallel num_threads(w.team)
  platform::lower_thread_priority();
  for (;;) {
    while (w.state.load(std::memory_order_acquire) == settled)
      w.state.wait(settled, std::memory_order_acquire);
    if (w.state.load(std::memory_order_acquire) == ending) return;
    write_job(w);
    w.job.buffers = nullptr;
    w.outcome_wanted.store(false, std::memory_order_relaxed);
    w.state.store(settled, std::memory_order_release);
    w.state.notify_all();
  }
}

// Whether the writer thread runs, starting it the first time. It and its
// formatting threads must be threads the system lets the process start,
// with a processor to run on besides the steps' own, and their stacks must
// fit beside the snapshot's buffers in the memory the process may still
// use (the up-front estimate holds the buffers, not the stacks). Where the
// steps and the other programs running already take every processor, the
// writer could only take its time from the steps, and the copy would be
// lost. Else the snapshots are written by the steps' own thread. The test
// hold changes none of this: it only holds.
bool writer_running(snapshot_writer& w, const lattice::grid& g, int step_threads) {
  if (w.status == writer_status::untried) {
    w.status = writer_status::refused;
    const int processors = platform::usable_processors();
    const int wanted = std::min(writer_threads, processors - 1);
    if (wanted < 1) return false;
    // The count leaves out this process's own threads, the steps' workers among them.
    const int others = platform::other_running_tasks();
    if (step_threads + others > processors) return false;
    const std::uint64_t stacks =
        static_cast<std::uint64_t>(wanted) * platform::thread_stack_bytes();
    const std::uint64_t buffers = snapshot_copy_bytes(solver_kind::fast, g) +
                                  output::fast_snapshot_scratch_bytes(g.n, g.m);
    if (platform::available_memory() < stacks + buffers) return false;
    const int team = platform::startable_threads(1 + wanted) - 1;
    if (team < 1) return false;
    w.team = team;
    try {
      w.thread = std::thread(writer_loop, &w);
    } catch (const std::system_error&) {
      return false;
    }
    watched.store(&w, std::memory_order_release);
    w.status = writer_status::running;
  }
  if (w.status != writer_status::running) return false;
  // Made once for the run's grid (a writer that is handed several grids, as
  // in a test, sizes them anew).
  lattice::field* const copies[copied_fields] = {&w.job.rho, &w.job.u, &w.job.v};
  if (w.job.rho.size() != g.nodes)
    for (lattice::field* copy : copies)
      textio::assign_or_report(*copy, static_cast<std::size_t>(g.nodes), 0.0f,
                               textio::error_code::F6773);
  return true;
}

// Copies a field on the steps' team: the steps wait for this part alone.
void copy_field(const lattice::field& from, lattice::field& to, int threads) {
  constexpr std::size_t chunk = 1 << 16;
  const std::size_t count = from.size();
  const std::size_t chunks = (count + chunk - 1) / chunk;
  const float* in = from.data();
  float* out = to.data();
  // No more threads than chunks: one without a chunk would only wait.
  const int team = static_cast<int>(std::clamp<std::size_t>(chunks, 1, threads < 1 ? 1 : threads));
#pragma omp parallel for num_threads(team) schedule(static) if (team > 1)
  for (std::size_t c = 0; c < chunks; ++c) {
    const std::size_t first = c * chunk;
    std::memcpy(out + first, in + first, std::min(chunk, count - first) * sizeof(float));
  }
}

}  // namespace

snapshot_writer::~snapshot_writer() { end_snapshot_writer(*this); }

void write_report_snapshot(snapshot_writer& w, solver& s, output::result_file_buffers& buffers,
                           int number, float shown) {
  settle_snapshot(w);
  const lattice::grid& g = s.g;
  const int team = solver_team(s);
  if (s.kind == solver_kind::reference || g.nodes == 0 || !writer_running(w, g, team)) {
    solver_write_result_file(s, buffers);
    write_progress_report(number, shown);
    return;
  }
  const lattice::moments_view now = solver_moments(s);
  report_snapshot& job = w.job;
  copy_field(*now.rho, job.rho, team);
  copy_field(*now.u, job.u, team);
  copy_field(*now.v, job.v, team);
  job.n = g.n;
  job.m = g.m;
  job.lid_speed = s.lid_speed;
  job.number = number;
  job.shown = shown;
  job.buffers = &buffers;
  w.state.store(posted, std::memory_order_release);
  w.state.notify_all();
}

void settle_snapshot(snapshot_writer& w) {
  if (w.state.load(std::memory_order_acquire) == settled) return;
  w.outcome_wanted.store(true, std::memory_order_release);
  while (w.state.load(std::memory_order_acquire) == posted)
    w.state.wait(posted, std::memory_order_acquire);
}

void end_snapshot_writer(snapshot_writer& w) {
  if (w.status == writer_status::running) {
    settle_snapshot(w);
    snapshot_writer* self = &w;
    watched.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    w.state.store(ending, std::memory_order_release);
    w.state.notify_all();
    w.thread.join();
    w.state.store(settled, std::memory_order_relaxed);
  }
  w.status = writer_status::untried;
}

bool snapshot_writer_started(const snapshot_writer& w) {
  return w.status == writer_status::running;
}

void report_fault_after_snapshot(platform::fp_fault kind) {
  snapshot_writer* w = watched.load(std::memory_order_acquire);
  if (!on_writer && w != nullptr && w->state.load(std::memory_order_acquire) == posted) {
    // In the trap handler: no locks, only the flag and a yield. A snapshot
    // that fails ends the process from the writer meanwhile.
    w->outcome_wanted.store(true, std::memory_order_release);
    while (w->state.load(std::memory_order_acquire) == posted) std::this_thread::yield();
  }
  textio::fatal_math(kind);
}

std::uint64_t snapshot_copy_bytes(solver_kind kind, const lattice::grid& g) {
  return kind == solver_kind::fast ? copied_fields * g.nodes * sizeof(float) : 0;
}

}  // namespace run
