// A checkpoint's cost: for each grid, the fast solver's export of its state
// in the plain order, the checkpoint written whole with both syncs and the
// rename, read back with its checks, and a fast solver made from it again. Median of a few
// rounds, in milliseconds. Writes in a fresh folder under /tmp (or the one
// given) and removes it.
//
//   cavity_checkpoint_bench [folder] [rounds, default 5] [grids ..., default 1024 2048]
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "lattice/grid.hpp"
#include "lattice/lattice.hpp"
#include "run/run_settings.hpp"
#include "lattice/run_state.hpp"
#include "run/checkpoint.hpp"
#include "run/initial_state.hpp"
#include "run/solver.hpp"

namespace {

using clock_type = std::chrono::steady_clock;

double ms_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder = argc > 1 ? argv[1] : "";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<int> grids;
  for (int a = 3; a < argc; ++a) grids.push_back(std::atoi(argv[a]));
  if (grids.empty()) grids = {1024, 2048};
  if (folder.empty()) {
    char made[] = "/tmp/cavity-checkpoint-bench-XXXXXX";
    if (mkdtemp(made) == nullptr) return 1;
    folder = made;
  }
  const run::run_settings run = run::load_run_settings();
  std::printf("%d threads; folder %s\n", run.threads, folder.c_str());
  std::printf("grid        MB   step ms  export ms  write ms  MB/s  read ms  import ms\n");
  for (const int g : grids) {
    const int n = g, m = g;
    lattice::run_state start;
    start.g = lattice::make_grid(n, m);
    const std::size_t nodes = static_cast<std::size_t>(start.g.nodes);
    for (lattice::field* x : {&start.rho, &start.u, &start.v, &start.u_old, &start.v_old})
      x->assign(nodes, 0.0f);
    start.f.assign(9 * nodes, 0.0f);
    start.lid_speed = 0.1f;
    start.tau = 0.53f;
    run::fill_initial_state(n, m, start.lid_speed, start.rho, start.u, start.v, start.f,
                            start.u_old, start.v_old);
    run::solver s = run::make_solver(run::solver_kind::fast, std::move(start), run.threads, run.isa);
    float residual = 1.0f;
    const auto steps = [&](int count) {
      for (int k = 0; k < count; ++k) {
        run::solver_advance(s);
        run::solver_update_residual(s, residual);
      }
    };
    steps(3);
    std::vector<double> step_ms, export_ms, write_ms, read_ms, import_ms;
    const std::string path = folder + "/bench.ckpt";
    std::vector<float> reports(1000, 1.0e-5f);
    for (int r = 0; r < rounds; ++r) {
      auto t = clock_type::now();
      steps(1);
      step_ms.push_back(ms_since(t));
      t = clock_type::now();
      lattice::run_state now = run::solver_export(s);
      export_ms.push_back(ms_since(t));
      run::checkpoint_scalars c;
      c.n = n;
      c.m = m;
      c.reynolds = 100.0f;
      c.tau = now.tau;
      c.lid_speed = now.lid_speed;
      c.step = 50000;
      c.residual = residual;
      c.velocity_square_sum = now.velocity_square_sum;
      t = clock_type::now();
      run::write_checkpoint(path, c, reports, now.f, now.rho, now.u, now.v, now.u_old, now.v_old);
      write_ms.push_back(ms_since(t));
      std::vector<float> back;
      t = clock_type::now();
      run::read_checkpoint(path, c, back, now.f, now.rho, now.u, now.v, now.u_old, now.v_old);
      read_ms.push_back(ms_since(t));
      t = clock_type::now();
      s = run::make_solver(run::solver_kind::fast, std::move(now), run.threads, run.isa);
      import_ms.push_back(ms_since(t));
    }
    const double mb = static_cast<double>(run::checkpoint_bytes(n, m, reports.size())) / 1e6;
    std::printf("%4d^2  %7.1f  %8.2f  %9.1f  %8.1f  %4.0f  %7.1f  %9.1f\n", g, mb, median(step_ms),
                median(export_ms), median(write_ms), mb / median(write_ms) * 1e3, median(read_ms),
                median(import_ms));
    run::remove_checkpoint(path);
  }
  if (argc <= 1) rmdir(folder.c_str());
  return 0;
}
