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
#include "textio/fp_flags.hpp"

namespace lattice {

namespace {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;
// Below this many nodes per worker, handing out work costs more than it saves.
constexpr std::size_t min_nodes_per_worker = 1024;
constexpr int max_chunks = 768;
// Chunks per worker: spare chunks let the others take over the share of a
// worker that the system has descheduled.
constexpr int chunks_per_worker = 3;

// The step being run, shared with the workers. The rows are cut into chunks
// of consecutive rows; boundary b sits between chunks b-1 and b, at the
// first row of chunk b.
struct step_job {
  int n = 0;
  int m = 0;
  float* rho = nullptr;
  float* u = nullptr;
  float* v = nullptr;
  float* f = nullptr;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  const row_code* code = nullptr;
  std::size_t plane = 0;
  int chunks = 1;
  unsigned stamp = 0;
};

step_job job;
const row_code* selected_code = nullptr;
std::size_t ring_row = 0;  // floats of one ring row: nine planes
// Per boundary, the ring rows on both sides of it, collided before either
// chunk writes back; then three ring rows per worker. One block, so that the
// row code can reach all of them with 32-bit offsets.
std::vector<float> ring_store;
float* rings = nullptr;
float* edges = nullptr;
std::atomic<unsigned> edge_ready[max_chunks];
bool edge_ok[max_chunks];
// The step stamp of every row written back this step.
std::vector<unsigned> row_written;
std::atomic<bool> collision_fault{false};
std::atomic<bool> late_fault{false};

void reserve(int n, int m, int workers, int chunks) {
  const std::size_t length = 9 * fast_ring_plane(n);
  try {
    const std::size_t ring_need = length * 3 * static_cast<std::size_t>(workers);
    const std::size_t edge_need = length * 2 * static_cast<std::size_t>(chunks);
    // Zeros outside the nodes, for good: rows only ever write their nodes.
    if (length != ring_row || ring_store.size() < ring_need + edge_need) {
      ring_store.assign(ring_need + edge_need, 0.0f);
      ring_row = length;
    }
    edges = ring_store.data();
    rings = ring_store.data() + edge_need;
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

int chunk_start(int c) {
  return static_cast<int>(static_cast<long long>(job.m + 1) * c / job.chunks);
}

float* edge_row(int b, int side) { return edges + ring_row * (2 * static_cast<std::size_t>(b) + side); }

// Post-collision values of row j into `out`; false when a trapped fault was
// raised (traps are masked inside the step).
bool collide(int j, float* out) {
  const std::size_t node = node_offset(j);
  job.code->collide(job.n, job.f + 9 * node, job.rho + node, job.u + node, job.v + node, job.tau,
                    out, job.plane);
  return std::fetestexcept(trapped) == 0;
}

// Faults are collected from the flags and resolved in the reference's
// order afterwards, so the report names the fault the reference meets first.
void edge_task(int b) {
  std::fenv_t saved;
  std::feholdexcept(&saved);
  const int j = chunk_start(b);
  bool ok = collide(j - 1, edge_row(b, 0));
  ok = collide(j, edge_row(b, 1)) && ok;
  if (!ok) collision_fault.store(true, std::memory_order_relaxed);
  edge_ok[b] = ok;
  edge_ready[b].store(job.stamp, std::memory_order_release);
  edge_ready[b].notify_all();
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(&saved);
}

void chunk_task(int c, int worker) {
  const int j0 = chunk_start(c);
  const int j1 = chunk_start(c + 1);
  const bool first = c == 0;
  const bool last = c == job.chunks - 1;
  // Both boundaries' rows are inputs, and their collision read the original
  // f of this chunk's edge rows, which this chunk overwrites.
  if (!first) fast_wait_for(edge_ready[c], job.stamp);
  if (!last) fast_wait_for(edge_ready[c + 1], job.stamp);
  if ((!first && !edge_ok[c]) || (!last && !edge_ok[c + 1])) return;

  std::fenv_t saved;
  std::feholdexcept(&saved);
  float* base = rings + ring_row * 3 * static_cast<std::size_t>(worker);
  float* ring[3] = {base, base + ring_row, base + 2 * ring_row};
  const float* below = first ? nullptr : edge_row(c, 0);
  const float* here = nullptr;
  bool ok = true;
  // Row j after collision: a boundary's row, or collided into a free ring row.
  const auto post = [&](int j) -> const float* {
    if (!first && j == j0) return edge_row(c, 1);
    if (!last && j == j1 - 1) return edge_row(c + 1, 0);
    if (!last && j == j1) return edge_row(c + 1, 1);
    float* slot = ring[0] == here || ring[0] == below
                      ? (ring[1] == here || ring[1] == below ? ring[2] : ring[1])
                      : ring[0];
    if (!collide(j, slot)) {
      collision_fault.store(true, std::memory_order_relaxed);
      ok = false;
    }
    return slot;
  };
  here = post(j0);
  for (int j = j0; ok && j < j1; ++j) {
    const float* above = j + 1 <= job.m ? post(j + 1) : nullptr;
    if (!ok || collision_fault.load(std::memory_order_relaxed)) break;
    const std::size_t node = node_offset(j);
    fast_output_row(*job.code, job.n, job.m, j, below, here, above, job.plane, job.lid_speed,
                    job.f + 9 * node, job.rho + node, job.u + node, job.v + node);
    row_written[static_cast<std::size_t>(j)] = job.stamp;
    if (std::fetestexcept(trapped) != 0) {
      late_fault.store(true, std::memory_order_relaxed);
      std::feclearexcept(FE_ALL_EXCEPT);
    }
    below = here;
    here = above;
  }
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(&saved);
}

// The boundaries come first, so that chunks rarely wait for one.
void step_task(int t, int worker) {
  if (t < job.chunks - 1) {
    edge_task(t + 1);
  } else {
    chunk_task(t - (job.chunks - 1), worker);
  }
}

// Repeats, with traps on, the collision of every row not written back, node
// by node in the reference's order: the first fault there is the one the
// reference reports. Rows written back had collided without a fault. Where
// the traps do not take, the flags are tested after every rounding instead.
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
      textio::check_fp_flags();
      for (int k = 0; k < 9; ++k) {
        const double cu_exact = un * static_cast<double>(lattice_cx[k]) +
                                vn * static_cast<double>(lattice_cy[k]);
        const float cu = static_cast<float>(cu_exact);
        sink = cu;
        textio::check_fp_flags();
        const float feq = static_cast<float>(
            ((cu_exact * static_cast<double>(cu) * 4.5 + static_cast<double>(cu) * 3.0) + 1.0 -
             static_cast<double>(usq) * 1.5) *
            static_cast<double>(job.rho[node]) * static_cast<double>(lattice_w[k]));
        sink = feq;
        textio::check_fp_flags();
        const double fk = job.f[dist_index(n, k, i, j)];
        sink = static_cast<float>(fk - (fk - static_cast<double>(feq)) /
                                           static_cast<double>(job.tau));
        textio::check_fp_flags();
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
    textio::check_fp_flags();
    const double drive = static_cast<double>(job.lid_speed) * static_cast<double>(rho_lid);
    sink = static_cast<float>(f5 - drive / 6.0);
    textio::check_fp_flags();
    sink = static_cast<float>(drive / 6.0 + f6);
    textio::check_fp_flags();
  }
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 9; ++k) s = f[dist_index(n, k, i, j)] + s;
      sink = s;
      textio::check_fp_flags();
    }
  }
  for (int i = 1; i <= n - 1; ++i) {
    for (int j = 1; j <= m - 1; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 9; ++k) s = f[dist_index(n, k, i, j)] + s;
      // u's sum and division come before v's sum, as in the reference.
      float su = 0.0f;
      for (int k = 0; k < 9; ++k) su = lattice_cx[k] * f[dist_index(n, k, i, j)] + su;
      sink = su / s;
      textio::check_fp_flags();
      float sv = 0.0f;
      for (int k = 0; k < 9; ++k) sv = lattice_cy[k] * f[dist_index(n, k, i, j)] + sv;
      sink = sv / s;
      textio::check_fp_flags();
    }
  }
  (void)sink;
}


}  // namespace

void fast_advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                       const float& tau, field& f, const float& lid_speed, int threads) {
  const std::size_t count = node_count(n, m);
  if (count == 0) return;
  int workers = threads < 1 ? 1 : threads;
  if (workers > 256) workers = 256;
  int chunks = workers == 1 ? 1 : workers * chunks_per_worker;
  if (chunks > m + 1) chunks = m + 1;
  if (chunks > max_chunks) chunks = max_chunks;
  reserve(n, m, workers, chunks);
  job.n = n;
  job.m = m;
  job.rho = rho.data();
  job.u = u.data();
  job.v = v.data();
  job.f = f.data();
  job.tau = tau;
  job.lid_speed = lid_speed;
  job.code = selected_code != nullptr ? selected_code : &fast_row_code();
  job.plane = fast_ring_plane(n);
  job.chunks = chunks;
  if (++job.stamp == 0) {
    for (unsigned& s : row_written) s = 0;
    for (auto& r : edge_ready) r.store(0, std::memory_order_relaxed);
    job.stamp = 1;
  }
  collision_fault.store(false, std::memory_order_relaxed);
  late_fault.store(false, std::memory_order_relaxed);

  fast_run_tasks(workers, 2 * chunks - 1, step_task);

  if (collision_fault.load()) {
    resolve_collision_fault();
    std::abort();  // unreachable: the fault recurs, and traps or is found by its flag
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
  if (static_cast<std::size_t>(workers) > by_nodes)
    workers = by_nodes < 1 ? 1 : static_cast<int>(by_nodes);
  // Every worker gets a few chunks of at least two rows.
  const int by_rows = (m + 1) / (2 * chunks_per_worker);
  if (workers > by_rows) workers = by_rows < 1 ? 1 : by_rows;
  return workers;
}

const char* fast_kernel_isa() {
  return selected_code != nullptr ? selected_code->isa : fast_row_code().isa;
}

bool fast_kernel_select_isa(const char* isa) {
  if (isa == nullptr) {
    selected_code = nullptr;
    return true;
  }
  const row_code* code = fast_row_code_named(isa);
  if (code == nullptr) return false;
  selected_code = code;
  return true;
}

}  // namespace lattice
