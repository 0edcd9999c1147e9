#include "run/snapshot_in_flight.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "output/fast_node_records.hpp"
#include "output/fast_result_file.hpp"
#include "platform/fp_flags.hpp"
#include "run/console_records.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

// The moments a report's snapshot is written from: rho, u and v (what the
// run's estimate holds for the hand-over).
constexpr int copied_fields = 3;

constexpr std::uint32_t settled = 0;
constexpr std::uint32_t posted = 1;
constexpr std::uint32_t ending = 2;  // the thread is to return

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
  if (job.copied)
    output::fast_write_result_file(*job.buffers, job.n, job.m, job.lid_speed, job.rho, job.u,
                                   job.v, 1);
  else
    output::fast_write_result_text(*job.buffers, job.n, job.m);
  write_progress_report(job.number, job.shown);
}

void writer_loop(snapshot_writer* writer) {
  snapshot_writer& w = *writer;
  on_writer = true;
  // A fault of the snapshot is reported even while a step's fault waits for it.
  platform::take_fault_precedence();
  platform::enable_fp_traps();
  // The writer takes what the steps leave idle: a step waits for its
  // slowest worker, so a worker that gave its core to the writer for a time
  // slice would hold up the whole team.
  platform::lower_thread_priority();
  for (;;) {
    while (w.state.load(std::memory_order_acquire) == settled)
      platform::sleep_while(w.state, settled);
    if (w.state.load(std::memory_order_acquire) == ending) return;
    write_job(w);
    w.job.buffers = nullptr;
    w.outcome_wanted.store(false, std::memory_order_relaxed);
    w.state.store(settled, std::memory_order_release);
    platform::wake_all(w.state);
  }
}

// The writer's buffers for the grid, all of them now: a writer that could
// not have one later would end the run. False, with none kept, where the
// memory is not there.
bool reserve_writer_buffers(snapshot_writer& w, output::result_file_buffers& buffers,
                            const lattice::grid& g) {
  const auto nodes = static_cast<std::size_t>(g.nodes);
  try {
    buffers.text.resize(nodes * output::node_bytes);
    buffers.psi.resize(nodes);
    w.job.rho.resize(nodes);
    w.job.u.resize(nodes);
    w.job.v.resize(nodes);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  for (lattice::field* f : {&buffers.psi, &w.job.rho, &w.job.u, &w.job.v}) lattice::field().swap(*f);
  std::vector<char>().swap(buffers.text);
  return false;
}

// Whether the writer thread runs, starting it the first time. It must be
// a thread the system lets the process start, with a processor to run on
// besides the steps' own, and its stack and the run's text buffer must fit
// in the memory the process may still use. Where the steps and the other
// programs running already take every processor, the writer could only
// take its time from the steps. Else the snapshots are written by the
// steps' own thread. The test hold changes none of this: it only holds.
bool writer_running(snapshot_writer& w, output::result_file_buffers& buffers,
                    const lattice::grid& g, int step_threads, bool team_follows_load) {
  if (w.status == writer_status::untried) {
    w.status = writer_status::refused;
    const int processors = platform::usable_processors();
    if (processors < 2) return false;
    // The count leaves out this process's own threads, the steps' workers among them.
    const int others = platform::other_running_tasks();
    // A team that follows the load leaves the writer a processor of its own.
    const int steps = team_follows_load ? 1 : step_threads;
    if (steps + others + 1 > processors) return false;
    // The text for a team, the copy and the writer's own scratch for one
    // worker: a team that follows the load may be either.
    const std::uint64_t need = snapshot_writer_bytes(solver_kind::fast, g) +
                               snapshot_copy_bytes(solver_kind::fast, g) +
                               output::fast_snapshot_scratch_bytes(g.n, g.m);
    if (platform::available_memory() < platform::thread_stack_bytes() + need) return false;
    if (platform::startable_threads(2) < 2) return false;
    if (!reserve_writer_buffers(w, buffers, g)) return false;
    try {
      w.thread = std::thread(writer_loop, &w);
    } catch (const std::system_error&) {
      return false;
    }
    watched.store(&w, std::memory_order_release);
    w.status = writer_status::running;
  }
  return w.status == writer_status::running;
}

// A field into the writer's copy, made once for the run's grid (a writer
// that is handed several grids, as in a test, sizes it anew).
void copy_field(const lattice::field& from, lattice::field& to) {
  if (to.size() != from.size())
    textio::assign_or_report(to, from.size(), 0.0f, textio::error_code::F6773);
  std::copy(from.begin(), from.end(), to.begin());
}

}  // namespace

snapshot_writer::~snapshot_writer() { end_snapshot_writer(*this); }

void write_report_snapshot(snapshot_writer& w, solver& s, output::result_file_buffers& buffers,
                           int number, float shown) {
  settle_snapshot(w);
  const lattice::grid& g = s.g;
  const int team = solver_team(s);
  if (s.kind == solver_kind::reference || g.nodes == 0 || !writer_running(w, buffers, g, team, s.team.follows_load)) {
    solver_write_result_file(s, buffers);
    write_progress_report(number, shown);
    return;
  }
  solver_keep_processor(s);
  const lattice::moments_view now = solver_moments(s);
  report_snapshot& job = w.job;
  job.copied = team == 1;
  if (job.copied) {
    // One worker would lay out the text in about the time of ten of its
    // steps: the writer does it instead, from a copy.
    copy_field(*now.rho, job.rho);
    copy_field(*now.u, job.u);
    copy_field(*now.v, job.v);
    job.lid_speed = s.lid_speed;
  } else if (!output::fast_format_result_text(buffers, g.n, g.m, s.lid_speed, *now.rho,
                                              *now.u, *now.v, team)) {
    // The text on the steps' team, all of it: the steps wait for this part alone.
    solver_write_result_file(s, buffers);
    write_progress_report(number, shown);
    return;
  }
  job.n = g.n;
  job.m = g.m;
  job.number = number;
  job.shown = shown;
  job.buffers = &buffers;
  w.state.store(posted, std::memory_order_release);
  platform::wake_all(w.state);
}

void settle_snapshot(snapshot_writer& w) {
  if (w.state.load(std::memory_order_acquire) == settled) return;
  w.outcome_wanted.store(true, std::memory_order_release);
  while (w.state.load(std::memory_order_acquire) == posted)
    platform::sleep_while(w.state, posted);
}

void end_snapshot_writer(snapshot_writer& w) {
  if (w.status == writer_status::running) {
    settle_snapshot(w);
    snapshot_writer* self = &w;
    watched.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
    w.state.store(ending, std::memory_order_release);
    platform::wake_all(w.state);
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

std::uint64_t snapshot_writer_bytes(solver_kind kind, const lattice::grid& g) {
  return kind == solver_kind::fast ? output::result_text_bytes(g.n, g.m) : 0;
}

std::uint64_t snapshot_copy_bytes(solver_kind kind, const lattice::grid& g) {
  return kind == solver_kind::fast ? copied_fields * g.nodes * sizeof(float) : 0;
}

}  // namespace run
