#include "run/fast_residual.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <stdexcept>
#include <vector>

#include "lattice/fast_threads.hpp"
#include "textio/error.hpp"

namespace run {

namespace {

constexpr int no_binade = 1000;
constexpr std::size_t min_nodes_per_worker = 32768;

// One chain's summary of one column, for its predicted binade. A tie rounds
// to the even grid step, so it depends on the parity of the accumulator:
// the column is summed for both parities of its start, and the scan takes
// the one the actual start has.
struct column_sum {
  std::int64_t steps[2] = {0, 0};  // grid steps added, for an even and an odd start
  bool nonzero = false;            // some addend was not zero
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

// Grid steps of binade e that adding `a` makes, for both start parities:
// `even` and `odd` are the counts so far for an even and an odd start.
inline void add_steps(double a, double base, double top, double scale, std::int64_t& even,
                      std::int64_t& odd) {
  const double x = a < top ? a : top;  // anything larger leaves the binade anyway
  const double b = (base + x) - base;  // a on the double grid of the binade
  const double t = b * scale;          // in float steps
  const double k = (t + 0x1p52) - 0x1p52;  // nearest, ties to even
  const double d = t - k;
  if (__builtin_expect(d != 0.5 && d != -0.5, 1)) {
    const std::int64_t steps = static_cast<std::int64_t>(k);
    even += steps;
    odd += steps;
    return;
  }
  // Half-way: the sum lands on whichever neighbour step is even.
  const std::int64_t below = static_cast<std::int64_t>(t - 0.5);
  even += ((even + below) & 1) == 0 ? below : below + 1;
  odd += ((1 + odd + below) & 1) == 0 ? below : below + 1;
}

#pragma GCC diagnostic ignored "-Wpsabi"
typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));
typedef long long v8q __attribute__((vector_size(64)));

// Per-column arrays of one worker, `width` entries each: the binade grids of
// both chains (base, top, scale), the four counts and the largest addends.
struct column_arrays {
  double* grid[6];
  std::int64_t* count[4];
  double* largest[2];
};

// One chain over a group of 8 columns of one row; a group with a tie takes
// the scalar path, which knows the parity of the counts so far.
__attribute__((always_inline)) inline void add_group(v8d a, const double* base,
                                                     const double* top, const double* scale,
                                                     std::int64_t* even, std::int64_t* odd,
                                                     double* largest) {
  v8d b0, t0, s0, l0;
  std::memcpy(&b0, base, 64);
  std::memcpy(&t0, top, 64);
  std::memcpy(&s0, scale, 64);
  std::memcpy(&l0, largest, 64);
  l0 = a > l0 ? a : l0;
  std::memcpy(largest, &l0, 64);
  const v8d x = a < t0 ? a : t0;
  const v8d t = ((b0 + x) - b0) * s0;
  const v8d k = (t + 0x1p52) - 0x1p52;
  const v8d d = t - k;
  const v8q tie = (d == 0.5) | (d == -0.5);
  bool any = false;
  for (int l = 0; l < 8; ++l) any = any || tie[l] != 0;
  if (__builtin_expect(!any, 1)) {
    const v8q steps = __builtin_convertvector(k, v8q);
    v8q e, o;
    std::memcpy(&e, even, 64);
    std::memcpy(&o, odd, 64);
    e += steps;
    o += steps;
    std::memcpy(even, &e, 64);
    std::memcpy(odd, &o, 64);
    return;
  }
  for (int l = 0; l < 8; ++l) add_steps(a[l], base[l], top[l], scale[l], even[l], odd[l]);
}

__attribute__((always_inline)) inline void summarize_body(int c0, std::size_t width,
                                                          const column_arrays& w) {
  const std::size_t stride = static_cast<std::size_t>(job.n) + 1;
  const float* __restrict u = job.u;
  const float* __restrict v = job.v;
  const float* __restrict u_old = job.u_old;
  const float* __restrict v_old = job.v_old;
  const std::size_t groups = width / 8 * 8;
  for (int j = 0; j <= job.m; ++j) {
    const std::size_t row = stride * static_cast<std::size_t>(j) + static_cast<std::size_t>(c0);
    for (std::size_t c = 0; c < groups; c += 8) {
      v8f uf, vf, uo, vo;
      std::memcpy(&uf, u + row + c, 32);
      std::memcpy(&vf, v + row + c, 32);
      std::memcpy(&uo, u_old + row + c, 32);
      std::memcpy(&vo, v_old + row + c, 32);
      const v8d un = __builtin_convertvector(uf, v8d);
      const v8d vn = __builtin_convertvector(vf, v8d);
      const v8d du = un - __builtin_convertvector(uo, v8d);
      const v8d dv = vn - __builtin_convertvector(vo, v8d);
      add_group(un * un + vn * vn, w.grid[0] + c, w.grid[1] + c, w.grid[2] + c,
                w.count[0] + c, w.count[1] + c, w.largest[0] + c);
      add_group(du * du + dv * dv, w.grid[3] + c, w.grid[4] + c, w.grid[5] + c,
                w.count[2] + c, w.count[3] + c, w.largest[1] + c);
    }
    for (std::size_t c = groups; c < width; ++c) {
      const std::size_t p = row + c;
      const double un = u[p];
      const double vn = v[p];
      const double du = un - static_cast<double>(u_old[p]);
      const double dv = vn - static_cast<double>(v_old[p]);
      const double s = un * un + vn * vn;
      const double r = du * du + dv * dv;
      if (s > w.largest[0][c]) w.largest[0][c] = s;
      if (r > w.largest[1][c]) w.largest[1][c] = r;
      add_steps(s, w.grid[0][c], w.grid[1][c], w.grid[2][c], w.count[0][c], w.count[1][c]);
      add_steps(r, w.grid[3][c], w.grid[4][c], w.grid[5][c], w.count[2][c], w.count[3][c]);
    }
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CAVITY_X86_VARIANTS 1
__attribute__((target("avx512f,avx512dq"))) void summarize_avx512(int c0, std::size_t width,
                                                                 const column_arrays& w) {
  summarize_body(c0, width, w);
}
__attribute__((target("avx2"))) void summarize_avx2(int c0, std::size_t width,
                                                   const column_arrays& w) {
  summarize_body(c0, width, w);
}
#endif
void summarize_generic(int c0, std::size_t width, const column_arrays& w) {
  summarize_body(c0, width, w);
}

using summarize_fn = void (*)(int, std::size_t, const column_arrays&);
summarize_fn pick_summarize() {
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
    return summarize_avx512;
  if (__builtin_cpu_supports("avx2")) return summarize_avx2;
#endif
  return summarize_generic;
}

void summarize_columns(int c0, int c1) {
  static const summarize_fn summarize = pick_summarize();
  const std::size_t width = static_cast<std::size_t>(c1 - c0);
  thread_local std::vector<double> reals;
  thread_local std::vector<std::int64_t> counts;
  reals.assign(8 * width, 0.0);
  counts.assign(4 * width, 0);
  column_arrays w;
  for (int a = 0; a < 6; ++a) w.grid[a] = reals.data() + a * width;
  for (int a = 0; a < 2; ++a) w.largest[a] = reals.data() + (6 + a) * width;
  for (int a = 0; a < 4; ++a) w.count[a] = counts.data() + a * width;
  for (std::size_t c = 0; c < width; ++c) {
    const column_state& col = columns[c0 + c];
    const int es = col.binade_s == no_binade ? 0 : col.binade_s;
    const int er = col.binade_r == no_binade ? 0 : col.binade_r;
    w.grid[0][c] = std::ldexp(1.0, es);
    w.grid[1][c] = std::ldexp(1.0, es + 1);
    w.grid[2][c] = std::ldexp(1.0, 23 - es);
    w.grid[3][c] = std::ldexp(1.0, er);
    w.grid[4][c] = std::ldexp(1.0, er + 1);
    w.grid[5][c] = std::ldexp(1.0, 23 - er);
  }
  summarize(c0, width, w);
  for (std::size_t c = 0; c < width; ++c) {
    column_state& col = columns[c0 + c];
    col.s.steps[0] = w.count[0][c];
    col.s.steps[1] = w.count[1][c];
    col.r.steps[0] = w.count[2][c];
    col.r.steps[1] = w.count[3][c];
    col.s.nonzero = w.largest[0][c] != 0.0;
    col.r.nonzero = w.largest[1][c] != 0.0;
  }
}

// The column's chain applied in one step, when its summary is valid for the
// accumulator's actual start; false when the serial chain must run.
bool apply(float& acc, int binade, const column_sum& sum) {
  if (!sum.nonzero) return true;  // adding zeros leaves any start as it is
  if (binade == no_binade) return false;
  const double start = acc;
  if (!(start >= std::ldexp(1.0, binade)) || !(start < std::ldexp(1.0, binade + 1))) return false;
  // In the binade the start is a whole number of steps; its parity is the
  // last bit of the significand.
  const int parity = static_cast<int>(std::bit_cast<std::uint32_t>(acc) & 1u);
  const double end =
      start + static_cast<double>(sum.steps[parity]) * std::ldexp(1.0, binade - 23);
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
