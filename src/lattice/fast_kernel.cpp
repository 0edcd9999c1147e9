#include "lattice/fast_kernel.hpp"

#include <atomic>
#include <cfenv>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "lattice/fast_threads.hpp"
#include "textio/error.hpp"

namespace lattice {

namespace {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
// Below this many nodes per worker, handing out work costs more than it saves.
constexpr std::size_t min_nodes_per_worker = 16384;
constexpr int min_rows_per_worker = 4;

// The step being run, shared with the workers.
struct step_job {
  int n = 0;
  int m = 0;
  float* rho = nullptr;
  float* u = nullptr;
  float* v = nullptr;
  float* f = nullptr;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  collide_row_fn collide = nullptr;
  unsigned stamp = 0;
};

step_job job;
// Per worker: three ring rows and the two halo rows of its band.
std::vector<float> rows;
std::size_t row_length = 0;
int rows_workers = 0;
// The step stamp of every row written back this step.
std::vector<unsigned> row_written;
std::atomic<bool> collision_fault{false};
std::atomic<bool> late_fault{false};

void reserve(int n, int m, int workers) {
  const std::size_t length = 9 * (static_cast<std::size_t>(n) + 1);
  try {
    if (length != row_length || workers > rows_workers) {
      const int keep = workers > rows_workers ? workers : rows_workers;
      rows.assign(length * 5 * static_cast<std::size_t>(keep), 0.0f);
      row_length = length;
      rows_workers = keep;
    }
    if (row_written.size() != static_cast<std::size_t>(m) + 1)
      row_written.assign(static_cast<std::size_t>(m) + 1, 0u);
  } catch (const std::bad_alloc&) {
    textio::fatal_alloc(textio::error_code::F6773);
  } catch (const std::length_error&) {
    textio::fatal_alloc(textio::error_code::F6773);
  }
}

std::size_t node_offset(int j) {
  return (static_cast<std::size_t>(job.n) + 1) * static_cast<std::size_t>(j);
}

// Post-collision values of row j into `out`; false when a trapped fault was
// raised (traps are masked inside the step).
bool collide(int j, float* out) {
  const std::size_t node = node_offset(j);
  job.collide(job.n, job.f + 9 * node, job.rho + node, job.u + node, job.v + node, job.tau, out);
  return std::fetestexcept(trapped) == 0;
}

void band_work(int worker, int workers) {
  const int rows_total = job.m + 1;
  const int j0 = static_cast<int>(static_cast<long long>(rows_total) * worker / workers);
  const int j1 = static_cast<int>(static_cast<long long>(rows_total) * (worker + 1) / workers);
  float* base = rows.data() + row_length * 5 * static_cast<std::size_t>(worker);
  float* ring[3] = {base, base + row_length, base + 2 * row_length};
  float* halo_below = base + 3 * row_length;
  float* halo_above = base + 4 * row_length;

  // Faults are collected from the flags and resolved in the reference's
  // order afterwards, so the report names the fault the reference meets first.
  std::fenv_t saved;
  std::feholdexcept(&saved);

  bool ok = true;
  if (workers > 1) {
    // The neighbours' edge rows are collided before anyone writes back.
    if (j0 > 0) ok = collide(j0 - 1, halo_below) && ok;
    if (j1 <= job.m) ok = collide(j1, halo_above) && ok;
    if (!ok) collision_fault.store(true, std::memory_order_relaxed);
    fast_barrier(workers);
    ok = !collision_fault.load(std::memory_order_relaxed);
  }

  const float* below = j0 > 0 ? halo_below : nullptr;
  float* here = ring[0];
  if (ok && !collide(j0, here)) {
    collision_fault.store(true, std::memory_order_relaxed);
    ok = false;
  }
  for (int j = j0; ok && j < j1; ++j) {
    const float* above = nullptr;
    if (j + 1 <= job.m) {
      if (j + 1 < j1) {
        float* slot = ring[0] == here || ring[0] == below ? (ring[1] == here || ring[1] == below ? ring[2] : ring[1]) : ring[0];
        if (!collide(j + 1, slot)) {
          collision_fault.store(true, std::memory_order_relaxed);
          break;
        }
        above = slot;
      } else {
        above = halo_above;
      }
    }
    if (collision_fault.load(std::memory_order_relaxed)) break;
    const std::size_t node = node_offset(j);
    fast_output_row(job.n, job.m, j, below, here, above, job.lid_speed, job.f + 9 * node,
                    job.rho + node, job.u + node, job.v + node);
    row_written[static_cast<std::size_t>(j)] = job.stamp;
    if (std::fetestexcept(trapped) != 0) {
      late_fault.store(true, std::memory_order_relaxed);
      std::feclearexcept(FE_ALL_EXCEPT);
    }
    below = here;
    here = const_cast<float*>(above);
  }

  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(&saved);
}

// Repeats, with traps on, the collision of every row not written back, node
// by node in the reference's order: the first fault there is the one the
// reference reports. Rows written back had collided without a fault.
void resolve_collision_fault() {
  volatile float sink = 0.0f;
  const int n = job.n;
  const int m = job.m;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      if (row_written[static_cast<std::size_t>(j)] == job.stamp) continue;
      const std::size_t node = node_index(n, i, j);
      const double un = job.u[node];
      const double vn = job.v[node];
      const float usq = static_cast<float>(un * un + vn * vn);
      sink = usq;
      for (int k = 0; k < 9; ++k) {
        const double cu_exact = un * static_cast<double>(lattice_cx[k]) +
                                vn * static_cast<double>(lattice_cy[k]);
        const float cu = static_cast<float>(cu_exact);
        sink = cu;
        const float feq = static_cast<float>(
            ((cu_exact * static_cast<double>(cu) * 4.5 + static_cast<double>(cu) * 3.0) + 1.0 -
             static_cast<double>(usq) * 1.5) *
            static_cast<double>(job.rho[node]) * static_cast<double>(lattice_w[k]));
        sink = feq;
        const double fk = job.f[dist_index(n, k, i, j)];
        sink = static_cast<float>(fk - (fk - static_cast<double>(feq)) /
                                           static_cast<double>(job.tau));
      }
    }
  }
  (void)sink;
}

// Repeats the lid pass and the moments from the written-back f, with traps
// on and in the reference's order.
void resolve_late_fault() {
  volatile float sink = 0.0f;
  const int n = job.n;
  const int m = job.m;
  const float* f = job.f;
  for (int i = 1; i <= n - 1; ++i) {
    const double f0 = f[dist_index(n, 0, i, m)], f1 = f[dist_index(n, 1, i, m)];
    const double f2 = f[dist_index(n, 2, i, m)], f3 = f[dist_index(n, 3, i, m)];
    const double f5 = f[dist_index(n, 5, i, m)], f6 = f[dist_index(n, 6, i, m)];
    const float rho_lid = static_cast<float>(((((f2 + f5) + f6) * 2.0 + f0) + f1) + f3);
    sink = rho_lid;
    const double drive = static_cast<double>(job.lid_speed) * static_cast<double>(rho_lid);
    sink = static_cast<float>(f5 - drive / 6.0);
    sink = static_cast<float>(drive / 6.0 + f6);
  }
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 9; ++k) s = f[dist_index(n, k, i, j)] + s;
      sink = s;
    }
  }
  for (int i = 1; i <= n - 1; ++i) {
    for (int j = 1; j <= m - 1; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 9; ++k) s = f[dist_index(n, k, i, j)] + s;
      float su = 0.0f;
      float sv = 0.0f;
      for (int k = 0; k < 9; ++k) su = lattice_cx[k] * f[dist_index(n, k, i, j)] + su;
      for (int k = 0; k < 9; ++k) sv = lattice_cy[k] * f[dist_index(n, k, i, j)] + sv;
      sink = su / s;
      sink = sv / s;
    }
  }
  (void)sink;
}

}  // namespace

void fast_advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                       const float& tau, field& f, const float& lid_speed, int threads) {
  const std::size_t count = node_count(n, m);
  if (count == 0) return;
  // Every band needs at least one row.
  int workers = threads < 1 ? 1 : threads;
  if (workers > m + 1) workers = m + 1;
  reserve(n, m, workers);
  static const collide_row_fn collide_row = fast_collide_row();
  job.n = n;
  job.m = m;
  job.rho = rho.data();
  job.u = u.data();
  job.v = v.data();
  job.f = f.data();
  job.tau = tau;
  job.lid_speed = lid_speed;
  job.collide = collide_row;
  if (++job.stamp == 0) {
    for (unsigned& s : row_written) s = 0;
    job.stamp = 1;
  }
  collision_fault.store(false, std::memory_order_relaxed);
  late_fault.store(false, std::memory_order_relaxed);

  fast_parallel(workers, band_work);

  if (collision_fault.load()) {
    resolve_collision_fault();
    std::abort();  // unreachable: the fault recurs and traps
  }
  if (late_fault.load()) {
    resolve_late_fault();
    std::abort();
  }
}

int fast_kernel_workers(int n, int m, int threads) {
  const std::size_t count = node_count(n, m);
  int workers = threads < 1 ? 1 : threads;
  const std::size_t by_nodes = count / min_nodes_per_worker;
  const int by_rows = (m + 1) / min_rows_per_worker;
  if (static_cast<std::size_t>(workers) > by_nodes)
    workers = by_nodes < 1 ? 1 : static_cast<int>(by_nodes);
  if (workers > by_rows) workers = by_rows < 1 ? 1 : by_rows;
  return workers;
}

const char* fast_kernel_isa() { return fast_collide_row_isa(); }

}  // namespace lattice
