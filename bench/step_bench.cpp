// Node updates per second of advance_step + update_residual for the plain
// reference and the fast kernel, on one thread and on all cores, printed as
// ratios to the reference on one thread, all measured in this one run. The
// machine may be shared, so every figure is the best of several trials.
// Below each row, the same figures per second of CPU time (summed over the
// process's threads, so per thread), which a loaded machine bends far less
// than the wall figures, and how many cores other work kept busy meanwhile.
//
//   cavity_bench [seconds per figure, default 1.0] [grid ...]   e.g. 0.5 256x256
//   CAVITY_THREADS sets "all cores" and CAVITY_ISA the row code, as in a run;
//   CAVITY_BENCH_FASTEST=1 rates the fastest step (which leaves out the steps
//   whose residual needs the float chain).
#include <omp.h>

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "lattice/run_state.hpp"
#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "run/initial_state.hpp"
#include "run/run_parameters.hpp"
#include "run/run_settings.hpp"
#include "run/residual_use.hpp"
#include "run/solver.hpp"
#include "textio/error.hpp"

namespace {

using lattice::field;

long long last_serial_columns = 0;
long long last_exact_calls = 0;
long long last_calls = 0;

// The program's start at Reynolds number 1000, moved on by `steps` steps so
// that the velocities are those of a developing flow.
// The settings of the bench's process, read at its start as a run's are.
run::run_settings settings;

lattice::run_state developed(int n, int m, int steps) {
  lattice::run_state s;
  s.g = lattice::make_grid(n, m);
  const std::size_t nodes = lattice::grid_nodes(s.g);
  s.rho.resize(nodes);
  s.u.resize(nodes);
  s.v.resize(nodes);
  s.u_old.resize(nodes);
  s.v_old.resize(nodes);
  s.f.resize(9 * nodes);
  run::set_run_parameters(m, 1000.0f, s.tau, s.lid_speed);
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

enum class part { both, step_only, residual_only };

// Step + residual asks for the residual as a run does (run::residual_use_at):
// the exact value on the steps before each report (and every step with
// CAVITY_HISTORY), elsewhere only the stop test's answer, at the run's
// tolerance; so the float chain runs on its share of the steps, one in 50
// and where the bound cannot decide. Residual only: every call from the
// fields, the float chain each time.
void one_step(run::solver& s, part what, std::int32_t& step) {
  float residual = 0.0f;
  ++step;
  if (what != part::residual_only) {
    // Step only: asked to feed, but no residual call ever set the feed up,
    // so it is the step that feeds nothing and stores the moments.
    if (what == part::step_only && s.kind == run::solver_kind::fast) s.kernel.feed.wanted = true;
    run::solver_advance(s);
  }
  if (what == part::both)
    run::solver_update_residual(s, residual,
                                run::residual_use_at(step, settings));
  if (what == part::residual_only) run::solver_update_residual(s, residual);
}

// CAVITY_BENCH_FASTEST=1: rate of the fastest single step instead, a
// steadier figure for comparing two builds on a machine shared with others.
const bool fastest_step = std::getenv("CAVITY_BENCH_FASTEST") != nullptr;

// Seconds of CPU time of every thread of this process so far. The bench runs
// nothing but the solver, so this is its team's CPU clocks summed.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Seconds of CPU time the whole machine has been busy so far, over all cores,
// from /proc/stat (everything but idle and iowait); negative where unknown.
double machine_busy_seconds() {
  std::FILE* in = std::fopen("/proc/stat", "r");
  if (in == nullptr) return -1.0;
  unsigned long long t[8] = {};
  const int got = std::fscanf(in, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &t[0], &t[1],
                              &t[2], &t[3], &t[4], &t[5], &t[6], &t[7]);
  std::fclose(in);
  if (got < 4) return -1.0;
  // user nice system idle iowait irq softirq steal
  const unsigned long long busy = t[0] + t[1] + t[2] + t[5] + t[6] + t[7];
  return static_cast<double>(busy) / 100.0;  // USER_HZ
}

// The cores busy with other work over an interval: the machine's busy time
// less this process's, per second of wall time.
struct load_probe {
  double wall = 0.0, cpu = 0.0, busy = 0.0;
  static load_probe now() {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                .count(),
            process_cpu_seconds(), machine_busy_seconds()};
  }
};
double other_cores(const load_probe& from, const load_probe& to) {
  if (from.busy < 0.0 || to.busy < 0.0 || to.wall <= from.wall) return -1.0;
  const double other = (to.busy - from.busy) - (to.cpu - from.cpu);
  return other < 0.0 ? 0.0 : other / (to.wall - from.wall);
}

struct figure {
  double wall = 0.0;  // million node updates per second
  double cpu = 0.0;   // million node updates per second of CPU time
};

// Million node updates per second: the best of three trials of at least
// `seconds` / 3 and 3 steps each, by the wall clock and by the CPU clock.
figure rate(const lattice::run_state& start, bool fast, int threads, double seconds,
            part what = part::both) {
  using clock = std::chrono::steady_clock;
  lattice::run_state copy = start;
  run::solver s = run::make_solver(fast ? run::solver_kind::fast : run::solver_kind::reference,
                                   std::move(copy), threads, settings.isa);
  // The step count of the run this bench's state came from.
  std::int32_t step = 200;
  one_step(s, what, step);  // warm caches and the residual's prediction
  one_step(s, what, step);
  const long long exact_before = s.residual.exact_calls;
  const long long calls_before = s.residual.exact_calls + s.residual.bound_calls;
  figure best;
  for (int trial = 0; trial < 3; ++trial) {
    const auto t0 = clock::now();
    const double cpu0 = process_cpu_seconds();
    long steps = 0;
    double elapsed = 0.0;
    double fastest = 1e30;
    auto before = t0;
    do {
      one_step(s, what, step);
      ++steps;
      const auto after = clock::now();
      const double one = std::chrono::duration<double>(after - before).count();
      if (one < fastest) fastest = one;
      before = after;
      elapsed = std::chrono::duration<double>(after - t0).count();
    } while (elapsed < seconds / 3.0 || steps < 3);
    const double cpu = process_cpu_seconds() - cpu0;
    const double nodes = static_cast<double>(start.g.nodes);
    const double r = fastest_step ? nodes / fastest / 1e6
                                  : nodes * static_cast<double>(steps) / elapsed / 1e6;
    if (r > best.wall) best.wall = r;
    const double rc = cpu > 0.0 ? nodes * static_cast<double>(steps) / cpu / 1e6 : 0.0;
    if (rc > best.cpu) best.cpu = rc;
  }
  if (fast) last_serial_columns = s.residual.last_serial_columns;
  if (fast && what == part::both) {
    last_exact_calls = s.residual.exact_calls - exact_before;
    last_calls = s.residual.exact_calls + s.residual.bound_calls - calls_before;
  }
  return best;
}

// Memory bandwidth as STREAM counts it, a = b + s c over three arrays of
// 256 MiB each, best of five, in GB/s: the bound a step that streams f
// through memory cannot beat.
double triad_gbs(int threads) {
  const std::size_t count = std::size_t{64} << 20;
  std::unique_ptr<double[]> a(new double[count]), b(new double[count]), c(new double[count]);
#pragma omp parallel for num_threads(threads) schedule(static)
  for (std::size_t p = 0; p < count; ++p) {
    a[p] = 0.0;
    b[p] = 1.0;
    c[p] = 2.0;
  }
  double best = 0.0;
  for (int trial = 0; trial < 5; ++trial) {
    const auto t0 = std::chrono::steady_clock::now();
#pragma omp parallel for num_threads(threads) schedule(static)
    for (std::size_t p = 0; p < count; ++p) a[p] = b[p] + 3.0 * c[p];
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double gbs = 3.0 * sizeof(double) * static_cast<double>(count) / seconds / 1e9;
    if (gbs > best) best = gbs;
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  platform::start_fp_traps(textio::fatal_math);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  // All cores, or CAVITY_THREADS when it is set, and the row code, as in a run.
  settings = run::load_run_settings();
  const int cores = settings.threads;
  std::vector<std::pair<int, int>> sizes;
  for (int a = 2; a < argc; ++a) {
    int n = 0, m = 0;
    if (std::sscanf(argv[a], "%dx%d", &n, &m) == 2 && n >= 1 && m >= 1) sizes.push_back({n, m});
  }
  if (sizes.empty()) sizes = {{64, 64}, {256, 256}, {1024, 1024}, {1000, 700}};
  std::printf("row code: %s, %d threads for all cores; million node updates per second of\n",
              lattice::fast_row_code_named(settings.isa)->isa, cores);
  std::printf("advance_step + update_residual, best of 3 (ratio to the reference); each\n"
              "row's \"cpu time\" line: the same per second of CPU time summed over the\n"
              "threads, and the cores that other work kept busy while it ran\n\n");
  std::printf("%-11s %11s %20s %20s %22s %22s\n", "grid", "reference", "fast 1 thread",
              "fast all cores", "step only: 1t / all", "residual: 1t / all");
  for (const auto& g : sizes) {
    const lattice::run_state s = developed(g.first, g.second, 200);
    const load_probe probe_start = load_probe::now();
    const figure ref = rate(s, false, 1, seconds);
    const figure fast1 = rate(s, true, 1, seconds);
    const load_probe probe_one = load_probe::now();
    const figure fastall = rate(s, true, cores, seconds);
    const load_probe probe_all = load_probe::now();
    const figure step1 = rate(s, true, 1, seconds, part::step_only);
    const figure resid1 = rate(s, true, 1, seconds, part::residual_only);
    const load_probe probe_one_more = load_probe::now();
    const figure step_all = rate(s, true, cores, seconds, part::step_only);
    const figure resid_all = rate(s, true, cores, seconds, part::residual_only);
    const load_probe probe_end = load_probe::now();
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d", g.first, g.second);
    // The reference is single-threaded: one figure serves both columns.
    std::printf("%-11s %11.1f %12.1f (%5.1fx) %12.1f (%5.1fx) %12.1f / %7.1f %12.1f / %7.1f\n",
                name, ref.wall, fast1.wall, fast1.wall / ref.wall, fastall.wall,
                fastall.wall / ref.wall, step1.wall, step_all.wall, resid1.wall,
                resid_all.wall);
    // The one-thread figures' load is that of their own stretches of the run.
    const double busy_one = (other_cores(probe_start, probe_one) +
                             other_cores(probe_all, probe_one_more)) / 2.0;
    const double busy_all = (other_cores(probe_one, probe_all) +
                             other_cores(probe_one_more, probe_end)) / 2.0;
    std::printf("%-11s %11.1f %12.1f (%5.1fx) %12.1f (%5.1fx) %12.1f / %7.1f %12.1f / %7.1f"
                "   per CPU-second; other work busy %.1f cores (1 thread) / %.1f (all)\n",
                "  cpu time", ref.cpu, fast1.cpu, fast1.cpu / ref.cpu, fastall.cpu,
                fastall.cpu / ref.cpu, step1.cpu, step_all.cpu, resid1.cpu, resid_all.cpu,
                busy_one, busy_all);
    std::fflush(stdout);
  }
  std::printf("\nserial residual columns in the last call: %lld\n",
              last_serial_columns);
  std::printf("step + residual, last grid on all cores: the float chain ran on %lld of %lld "
              "steps\n",
              last_exact_calls, last_calls);
  // An in-place float step moves at least 84 bytes a node: nine values read
  // and written, and rho, u, v stored.
  const double triad1 = triad_gbs(1);
  const double triad_all = triad_gbs(cores);
  std::printf("memory bandwidth (triad): 1 thread %.1f GB/s, %d threads %.1f GB/s; "
              "84-byte bound: %.0f / %.0f million node updates per second\n",
              triad1, cores, triad_all, triad1 * 1e3 / 84.0, triad_all * 1e3 / 84.0);
  return 0;
}
