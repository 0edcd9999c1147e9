// Node updates per second of advance_step + update_residual for the plain
// reference and the fast kernel, on one thread and on all cores, printed as
// ratios to the reference on one thread.
//
//   cavity_bench [seconds per figure, default 1.0]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "lattice/fast_kernel.hpp"
#include "lattice/lattice.hpp"
#include "lattice/reference_kernel.hpp"
#include "run/fast_residual.hpp"
#include "run/residual.hpp"
#include "textio/platform.hpp"

namespace {

using lattice::field;

struct state {
  int n, m;
  field rho, u, v, f, u_old, v_old;
  float tau, lid_speed = 0.1f, residual = 1e30f, square_sum = 1.0e-30f;
};

// The program's start at Reynolds number 1000, moved on by `steps` steps so
// that the velocities are those of a developing flow.
state developed(int n, int m, int steps) {
  state s;
  s.n = n;
  s.m = m;
  const std::size_t nodes = lattice::node_count(n, m);
  s.rho.assign(nodes, 5.0f);
  s.u.assign(nodes, 0.0f);
  s.v.assign(nodes, 0.0f);
  s.u_old.assign(nodes, 0.0f);
  s.v_old.assign(nodes, 0.0f);
  s.f.assign(9 * nodes, 0.0f);
  for (int i = 1; i <= n - 1; ++i) s.u[lattice::node_index(n, i, m)] = s.lid_speed;
  for (std::size_t p = 0; p < nodes; ++p)
    for (int k = 0; k < 9; ++k) s.f[9 * p + k] = static_cast<float>(5.0 * lattice::lattice_w[k]);
  s.tau = static_cast<float>(static_cast<double>(m) * s.lid_speed / 1000.0 * 3.0 + 0.5);
  const int threads = static_cast<int>(std::thread::hardware_concurrency());
  for (int t = 0; t < steps; ++t) {
    lattice::fast_advance_step(n, m, s.rho, s.u, s.v, s.tau, s.f, s.lid_speed,
                               lattice::fast_kernel_workers(n, m, threads));
    run::fast_update_residual(n, m, s.residual, s.u, s.v, s.u_old, s.v_old, s.square_sum,
                              run::fast_residual_workers(n, m, threads));
  }
  return s;
}

void one_step(state& s, bool fast, int threads) {
  if (fast) {
    lattice::fast_advance_step(s.n, s.m, s.rho, s.u, s.v, s.tau, s.f, s.lid_speed,
                               lattice::fast_kernel_workers(s.n, s.m, threads));
    run::fast_update_residual(s.n, s.m, s.residual, s.u, s.v, s.u_old, s.v_old, s.square_sum,
                              run::fast_residual_workers(s.n, s.m, threads));
  } else {
    lattice::reference_advance_step(s.n, s.m, s.rho, s.u, s.v, s.tau, s.f, s.lid_speed);
    run::reference_update_residual(s.n, s.m, s.residual, s.u, s.v, s.u_old, s.v_old);
  }
}

// Million node updates per second, over at least `seconds` and 3 steps.
double rate(state s, bool fast, int threads, double seconds) {
  using clock = std::chrono::steady_clock;
  one_step(s, fast, threads);  // warm caches and the residual's prediction
  one_step(s, fast, threads);
  const auto start = clock::now();
  long steps = 0;
  double elapsed = 0.0;
  do {
    one_step(s, fast, threads);
    ++steps;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds || steps < 3);
  const double nodes = static_cast<double>(lattice::node_count(s.n, s.m));
  return nodes * static_cast<double>(steps) / elapsed / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  platform::enable_fp_traps();
  const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int sizes[][2] = {{64, 64}, {256, 256}, {1024, 1024}, {1000, 700}};
  std::printf("collision code: %s, %d cores; million node updates per second of\n",
              lattice::fast_kernel_isa(), cores);
  std::printf("advance_step + update_residual (ratio to the reference on 1 thread)\n\n");
  std::printf("%-11s %14s %22s %22s %22s\n", "grid", "reference 1t", "reference all cores",
              "fast 1 thread", "fast all cores");
  for (const auto& g : sizes) {
    const state s = developed(g[0], g[1], 200);
    const double ref1 = rate(s, false, 1, seconds);
    const double fast1 = rate(s, true, 1, seconds);
    const double fastall = rate(s, true, cores, seconds);
    char name[32];
    std::snprintf(name, sizeof name, "%dx%d", g[0], g[1]);
    // The reference is single-threaded: its all-core figure is its 1-thread one.
    std::printf("%-11s %8.1f (1.0) %15.1f (1.0) %14.1f (%5.1fx) %14.1f (%5.1fx)\n", name, ref1,
                ref1, fast1, fast1 / ref1, fastall, fastall / ref1);
    std::fflush(stdout);
  }
  return 0;
}
