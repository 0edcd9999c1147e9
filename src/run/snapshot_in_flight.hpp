// The progress report's snapshot, written by a thread of its own while the
// steps go on. The steps' own team lays out the report's text into a buffer
// kept for the run (a few hundred microseconds at 256 x 256); the writer
// thread writes it, renames the file into place and only then writes the
// report's console records. Everything
// the run shows after that report waits for it (settle_snapshot), and so
// does the report of a floating-point fault in a later step, so that the
// console, standard error and "Result.dat" come out in the order of a run
// that wrote each snapshot before its next step. The reference solver
// writes at once, as it always did.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "lattice/grid.hpp"
#include "lattice/lattice.hpp"
#include "output/fast_result_file.hpp"
#include "platform/platform.hpp"
#include "run/solver.hpp"

namespace run {

// What the writer thread works from, which the steps after the report do
// not touch: the report's text in the run's buffers, laid out by a team of
// several workers; or, where the steps run on one, a copy of the report's
// moments, which the writer lays out itself beside the steps.
struct report_snapshot {
  int n = 0;
  int m = 0;
  bool copied = false;
  float lid_speed = 0.0f;
  lattice::field rho;
  lattice::field u;
  lattice::field v;
  int number = 0;
  float shown = 0.0f;
  output::result_file_buffers* buffers = nullptr;  // the run's, while posted
};

enum class writer_status { untried, running, refused };

// The run's snapshot writer: one thread, counted in the run's processors.
struct snapshot_writer {
  // For tests: a snapshot handed to the writer thread is begun only once
  // something waits for its outcome, so that the steps after a report
  // surely run while it is in flight.
  bool hold = false;
  writer_status status = writer_status::untried;
  // 1 (posted) from a snapshot's hand-over until its file is in place and
  // its records are written, 2 when the thread is to end, else 0 (settled).
  std::atomic<std::uint32_t> state{0};
  // Someone waits for the outcome: a held writer goes on.
  std::atomic<bool> outcome_wanted{false};
  report_snapshot job;
  std::thread thread;

  snapshot_writer() = default;
  snapshot_writer(const snapshot_writer&) = delete;
  snapshot_writer& operator=(const snapshot_writer&) = delete;
  // Settles the snapshot in flight and ends the thread (end_snapshot_writer).
  ~snapshot_writer();
};

// The snapshot of progress report `number` and then its console records,
// which show `shown`: handed to the writer thread (a fast solver, when the
// system gives it a thread) or written now, with the run's result-file
// buffers. A snapshot still in flight is settled first. A snapshot or a
// record that fails ends the run with its report, from whichever thread
// meets it.
void write_report_snapshot(snapshot_writer& w, solver& s, output::result_file_buffers& buffers,
                           int number, float shown);

// Waits until the snapshot in flight, if any, is in place and its console
// records are written.
void settle_snapshot(snapshot_writer& w);

// Settles and ends the writer thread, if it runs; the writer is untried again.
void end_snapshot_writer(snapshot_writer& w);

// Whether the snapshots go to the writer thread (decided at the first
// report: false before it, and for good where the writer was refused).
bool snapshot_writer_started(const snapshot_writer& w);

// The routine every floating-point fault ends in (handed to
// platform::start_fp_traps): a fault of a step waits for the outcome of the
// snapshot in flight, whose own failure is then the run's end; the writer's
// own fault is reported at once. Safe in the trap handler.
[[noreturn]] void report_fault_after_snapshot(platform::fp_fault kind);

// The memory the copy of the moments takes for a solver of `kind`, in
// bytes: rho, u and v of every node, for the fast solver.
std::uint64_t snapshot_copy_bytes(solver_kind kind, const lattice::grid& g);

// The memory the writer thread takes beyond the run's up-front estimate, in
// bytes: the text of a report and its psi, for the fast solver. The writer
// starts only where the process can still have it (else the steps' own
// thread writes the snapshots), so a run is never refused or ended for it.
std::uint64_t snapshot_writer_bytes(solver_kind kind, const lattice::grid& g);

}  // namespace run
