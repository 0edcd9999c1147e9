#include "run/fast_residual.hpp"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "lattice/fast_threads.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

constexpr int no_binade = 1000;
constexpr std::size_t min_nodes_per_worker = 32768;

// One chain's summary of one column, for its predicted binade.
struct column_sum {
  double steps = 0.0;   // grid steps of the binade the column adds
  bool tie = false;     // an addend fell exactly half-way between two steps
  bool nonzero = false; // some addend was not zero
};

struct column_state {
  int binade_r = no_binade;  // predicted binade of the residual at the column's start
  int binade_s = no_binade;  // and of the velocity square sum
  column_sum r, s;
  // Exact start and end values of the last call, the next call's prediction.
  float r_start = 0.0f, r_end = 0.0f, s_start = 0.0f, s_end = 0.0f;
};

struct residual_job {
  int n = 0, m = 0;
  const float* u = nullptr;
  const float* v = nullptr;
  float* u_old = nullptr;
  float* v_old = nullptr;
  float r = 0.0f;
  float s = 0.0f;
  float s_start_last = 0.0f;
  long long serial_columns = 0;
};

residual_job job;
std::vector<column_state> columns;
bool predicted = false;
long long last_serial_columns = 0;

// The binade of a positive normal float below the top binade, else none.
int binade_of(double x) {
  if (!(x >= 0x1p-126) || !(x < 0x1p127)) return no_binade;
  return std::ilogb(x);
}

// Grid steps of binade e that adding `a` makes, and whether it is a tie.
inline void add_steps(double a, double base, double top, double scale, column_sum& sum) {
  const double x = a < top ? a : top;  // anything larger leaves the binade anyway
  const double b = (base + x) - base;  // a on the double grid of the binade
  const double t = b * scale;          // in float steps
  const double k = (t + 0x1p52) - 0x1p52;  // nearest, ties to even
  const double d = t - k;
  sum.tie = sum.tie || d == 0.5 || d == -0.5;
  sum.steps += k;
  sum.nonzero = sum.nonzero || a != 0.0;
}

void summarize_columns(int c0, int c1) {
  const int n = job.n;
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  struct grid_of {
    double base, top, scale;
  };
  thread_local std::vector<grid_of> grid_r, grid_s;
  grid_r.resize(static_cast<std::size_t>(c1 - c0));
  grid_s.resize(static_cast<std::size_t>(c1 - c0));
  for (int c = c0; c < c1; ++c) {
    column_state& col = columns[static_cast<std::size_t>(c)];
    col.r = column_sum{};
    col.s = column_sum{};
    const int er = col.binade_r == no_binade ? 0 : col.binade_r;
    const int es = col.binade_s == no_binade ? 0 : col.binade_s;
    grid_r[static_cast<std::size_t>(c - c0)] = {std::ldexp(1.0, er), std::ldexp(1.0, er + 1),
                                                std::ldexp(1.0, 23 - er)};
    grid_s[static_cast<std::size_t>(c - c0)] = {std::ldexp(1.0, es), std::ldexp(1.0, es + 1),
                                                std::ldexp(1.0, 23 - es)};
  }
  for (int j = 0; j <= job.m; ++j) {
    const std::size_t row = stride * static_cast<std::size_t>(j);
    for (int c = c0; c < c1; ++c) {
      const std::size_t p = row + static_cast<std::size_t>(c);
      const double un = job.u[p];
      const double vn = job.v[p];
      const double du = un - static_cast<double>(job.u_old[p]);
      const double dv = vn - static_cast<double>(job.v_old[p]);
      column_state& col = columns[static_cast<std::size_t>(c)];
      const grid_of& gs = grid_s[static_cast<std::size_t>(c - c0)];
      const grid_of& gr = grid_r[static_cast<std::size_t>(c - c0)];
      add_steps(un * un + vn * vn, gs.base, gs.top, gs.scale, col.s);
      add_steps(du * du + dv * dv, gr.base, gr.top, gr.scale, col.r);
    }
  }
}

// The column's chain applied in one step, when its summary is valid for the
// accumulator's actual start; false when the serial chain must run.
bool apply(float& acc, int binade, const column_sum& sum) {
  if (!sum.nonzero) return true;  // adding zeros leaves any start as it is
  if (binade == no_binade || sum.tie) return false;
  const double start = acc;
  if (!(start >= std::ldexp(1.0, binade)) || !(start < std::ldexp(1.0, binade + 1))) return false;
  const double end = start + sum.steps * std::ldexp(1.0, binade - 23);
  if (!(end < std::ldexp(1.0, binade + 1))) return false;
  acc = static_cast<float>(end);
  return true;
}

// The reference's serial chain over one column.
void serial_column(int c) {
  const std::size_t stride = static_cast<std::size_t>(job.n) + 1;
  float r = job.r;
  float s = job.s;
  for (int j = 0; j <= job.m; ++j) {
    const std::size_t p = static_cast<std::size_t>(c) + stride * static_cast<std::size_t>(j);
    const double un = job.u[p];
    const double vn = job.v[p];
    s = static_cast<float>((un * un + vn * vn) + static_cast<double>(s));
    const double du = un - static_cast<double>(job.u_old[p]);
    const double dv = vn - static_cast<double>(job.v_old[p]);
    r = static_cast<float>((du * du + dv * dv) + static_cast<double>(r));
  }
  job.r = r;
  job.s = s;
}

void scan_columns() {
  const float s_start = job.s;
  for (std::size_t c = 0; c < columns.size(); ++c) {
    column_state& col = columns[c];
    const float r0 = job.r;
    const float s0 = job.s;
    float r = r0;
    float s = s0;
    if (apply(r, col.binade_r, col.r) && apply(s, col.binade_s, col.s)) {
      job.r = r;
      job.s = s;
    } else {
      serial_column(static_cast<int>(c));
      ++job.serial_columns;
    }
    col.r_start = r0;
    col.r_end = job.r;
    col.s_start = s0;
    col.s_end = job.s;
  }
  job.s_start_last = s_start;
}

// The next call starts where this one ended: the same column increments,
// shifted by the growth of the square sum.
void predict(float s_start) {
  for (column_state& col : columns) {
    if (!predicted) {
      col.binade_r = col.binade_s = no_binade;
      continue;
    }
    const int r0 = binade_of(col.r_start), r1 = binade_of(col.r_end);
    col.binade_r = r0 == r1 ? r0 : no_binade;
    const double shift = static_cast<double>(s_start) - job.s_start_last;
    const int s0 = binade_of(col.s_start + shift), s1 = binade_of(col.s_end + shift);
    col.binade_s = s0 == s1 ? s0 : no_binade;
  }
}

void column_range(int worker, int workers, int& c0, int& c1) {
  const long long total = static_cast<long long>(columns.size());
  c0 = static_cast<int>(total * worker / workers);
  c1 = static_cast<int>(total * (worker + 1) / workers);
}

void residual_work(int worker, int workers) {
  int c0 = 0, c1 = 0;
  column_range(worker, workers, c0, c1);
  summarize_columns(c0, c1);
  lattice::fast_barrier(workers);
  if (worker == 0) scan_columns();
  lattice::fast_barrier(workers);
  // u_old, v_old = u, v only now: the serial columns needed the old values.
  const std::size_t nodes = lattice::node_count(job.n, job.m);
  const std::size_t p0 = nodes * static_cast<std::size_t>(worker) / static_cast<std::size_t>(workers);
  const std::size_t p1 =
      nodes * static_cast<std::size_t>(worker + 1) / static_cast<std::size_t>(workers);
  std::memcpy(job.u_old + p0, job.u + p0, (p1 - p0) * sizeof(float));
  std::memcpy(job.v_old + p0, job.v + p0, (p1 - p0) * sizeof(float));
}

}  // namespace

int fast_residual_workers(int n, int m, int threads) {
  const std::size_t nodes = lattice::node_count(n, m);
  int workers = threads < 1 ? 1 : threads;
  const std::size_t by_nodes = nodes / min_nodes_per_worker;
  if (static_cast<std::size_t>(workers) > by_nodes)
    workers = by_nodes < 1 ? 1 : static_cast<int>(by_nodes);
  return workers;
}

void fast_update_residual(const int& n, const int& m, float& residual, const lattice::field& u,
                          const lattice::field& v, lattice::field& u_old,
                          lattice::field& v_old, float& velocity_square_sum, int threads) {
  const std::size_t nodes = lattice::node_count(n, m);
  if (nodes == 0) return;
  if (columns.size() != static_cast<std::size_t>(n) + 1 || job.m != m) {
    try {
      columns.assign(static_cast<std::size_t>(n) + 1, column_state{});
    } catch (const std::bad_alloc&) {
      textio::fatal_alloc(textio::error_code::F6773);
    } catch (const std::length_error&) {
      textio::fatal_alloc(textio::error_code::F6773);
    }
    predicted = false;
  }
  job.n = n;
  job.m = m;
  job.u = u.data();
  job.v = v.data();
  job.u_old = u_old.data();
  job.v_old = v_old.data();
  job.r = 0.0f;
  job.s = velocity_square_sum;
  job.serial_columns = 0;
  predict(velocity_square_sum);

  int workers = threads < 1 ? 1 : threads;
  if (workers > n + 1) workers = n + 1;
  lattice::fast_parallel(workers, residual_work);
  predicted = true;
  last_serial_columns = job.serial_columns;

  velocity_square_sum = job.s;
  residual = static_cast<float>(std::sqrt(static_cast<double>(job.r)) /
                                std::sqrt(static_cast<double>(job.s)));
}

long long fast_residual_serial_columns() { return last_serial_columns; }

}  // namespace run
