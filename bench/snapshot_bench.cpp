// What the progress reports' snapshots cost a 1024 x 1024 run: the steps and
// residuals of `reports` x 50 steps with a snapshot at every 50th step,
// written by the steps' thread before the next step (as the reference
// does), handed to the writer thread (as the fast solver does), and handed
// over with the steps on fewer workers, which leaves the writer's threads
// cores of their own; against the same steps with no snapshot at all. The
// four are run in turn, several rounds, in one process, so that a busy
// machine slows them alike; the figures are the median round. The report
// records go to standard output, the figures to standard error. Writes
// "Result.dat" in a fresh folder under /tmp and removes it.
//
//   cavity_snapshot_bench [reports, default 6] [rounds, default 5] [grid, default 1024x1024]
//   CAVITY_THREADS and CAVITY_ISA as in a run.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lattice/run_state.hpp"
#include "platform/fp_flags.hpp"
#include "run/initial_state.hpp"
#include "run/run_parameters.hpp"
#include "run/run_settings.hpp"
#include "run/snapshot_in_flight.hpp"
#include "run/solver.hpp"
#include "textio/error.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

// The program's start at Reynolds number 100, moved on by `steps` steps, so
// that the snapshots hold the values of a developing flow.
// The settings of the bench's process, read at its start as a run's are.
run::run_settings settings;

lattice::run_state developed(int n, int m, int steps) {
  lattice::run_state s;
  s.g = lattice::make_grid(n, m);
  const std::size_t nodes = lattice::grid_nodes(s.g);
  for (lattice::field* x : {&s.rho, &s.u, &s.v, &s.u_old, &s.v_old}) x->resize(nodes);
  s.f.resize(9 * nodes);
  run::set_run_parameters(m, 100.0f, s.tau, s.lid_speed);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, s.u_old, s.v_old);
  run::solver solver =
      run::make_solver(run::solver_kind::fast, std::move(s), settings.threads, settings.isa);
  float residual = 1e30f;
  for (int t = 0; t < steps; ++t) {
    run::solver_advance(solver);
    run::solver_update_residual(solver, residual);
  }
  return run::solver_export(solver);
}

enum class mode { none, in_line, in_flight };

// The ways compared: the snapshots, and whether the steps leave the
// writer's threads cores of their own.
struct way {
  const char* name;
  mode how;
  bool fewer;
};
const way ways[] = {
    {"no snapshots", mode::none, false},
    {"no snapshots, fewer step workers", mode::none, true},
    {"snapshot, then the next step", mode::in_line, false},
    {"snapshot in flight", mode::in_flight, false},
    {"in flight, fewer step workers", mode::in_flight, true},
};
constexpr int way_count = sizeof ways / sizeof ways[0];

// Seconds of `reports` x 50 steps from `start` with the snapshots of `how`.
// The writer and the buffers are the process's, as a run's are its own.
double run_steps(run::snapshot_writer& writer, output::result_file_buffers& buffers,
                 const lattice::run_state& start, int threads, int reports, mode how) {
  lattice::run_state copy = start;
  run::solver s = run::make_solver(run::solver_kind::fast, std::move(copy), threads, settings.isa);
  float residual = 1e30f;
  const auto begin = clock_type::now();
  for (int step = 1; step <= 50 * reports; ++step) {
    run::solver_advance(s);
    if (step % 50 == 0) {
      if (how == mode::in_line) {
        run::solver_write_result_file(s, buffers);
      } else if (how != mode::none) {
        run::settle_snapshot(writer);
        run::write_report_snapshot(writer, s, buffers, step / 50, residual);
      }
    }
    run::solver_update_residual(s, residual);
  }
  run::settle_snapshot(writer);
  return std::chrono::duration<double>(clock_type::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_fp_traps(run::report_fault_after_snapshot);
  settings = run::load_run_settings();
  const int reports = argc > 1 ? std::max(1, std::atoi(argv[1])) : 6;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  int n = 1024, m = 1024;
  if (argc > 3 && (std::sscanf(argv[3], "%dx%d", &n, &m) != 2 || n < 1 || m < 1)) return 2;
  const int threads = settings.threads;
  // The writer and its two formatting threads get cores of their own.
  const int fewer = std::max(1, threads - 3);

  char folder[] = "/tmp/cavity-snapshot-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) return 1;
  const lattice::run_state start = developed(n, m, 200);

  std::vector<double> seconds[way_count];
  run::snapshot_writer writer;
  output::result_file_buffers buffers;
  for (int r = 0; r < rounds; ++r)
    for (int k = 0; k < way_count; ++k)
      seconds[k].push_back(run_steps(writer, buffers, start, ways[k].fewer ? fewer : threads,
                                     reports, ways[k].how));
  // Where the processors were all taken at the first report, every snapshot
  // is written before the next step, "in flight" too.
  const bool writer_started = run::snapshot_writer_started(writer);
  unlink("Result.dat");
  chdir("/");
  rmdir(folder);

  std::fprintf(stderr, "%d x %d, %d steps (%d snapshots), %d threads (fewer: %d), row code %s\n",
               n, m, 50 * reports, reports, threads, fewer,
               std::getenv("CAVITY_ISA") ? std::getenv("CAVITY_ISA") : "default");
  if (!writer_started)
    std::fprintf(stderr, "  (no writer thread: the processors were taken at the first report)\n");
  std::fprintf(stderr, "  %-32s %10s %14s %16s\n", "", "seconds", "ms / 50 steps",
               "snapshot share");
  std::vector<double> median(way_count);
  for (int k = 0; k < way_count; ++k) {
    std::vector<double> sorted = seconds[k];
    std::sort(sorted.begin(), sorted.end());
    median[static_cast<std::size_t>(k)] = sorted[sorted.size() / 2];
  }
  for (int k = 0; k < way_count; ++k) {
    const double t = median[static_cast<std::size_t>(k)];
    // The share of the wall time that the snapshots add to the bare steps.
    const double share = (t - median[0]) / t * 100.0;
    std::fprintf(stderr, "  %-32s %10.3f %14.2f %15.1f%%\n", ways[k].name, t,
                 t * 1000.0 / reports, share);
  }
  textio::exit_normally();
}
