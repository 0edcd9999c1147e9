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
#include "textio/fp_flags.hpp"

namespace run {

namespace {

constexpr int no_binade = 1000;
constexpr std::size_t min_nodes_per_worker = 2048;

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
  int summary_tasks = 1;
  int copy_tasks = 1;
};

residual_job job;
std::vector<column_state> columns;
bool predicted = false;
long long last_serial_columns = 0;

// The binade of a positive normal float below the top binade, else none.
// Bit arithmetic: the scan runs it on one thread for every column.
int binade_of(double x) {
  if (!(x >= 0x1p-126) || !(x < 0x1p127)) return no_binade;
  return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
}

// 2^e for the exponents of the float binades and their steps (-149 .. 128).
inline double power_of_two(int e) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

#pragma GCC diagnostic ignored "-Wpsabi"
typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));
typedef unsigned long long v8u __attribute__((vector_size(64)));

constexpr int lanes = 8;

// The binade grid of one chain for eight columns: its base 2^e, its top
// 2^(e+1) (and its bit pattern) and the float steps per unit, 2^(23-e).
struct chain_grid {
  v8d base, top, scale;
  v8u top_bits;
};

// Adds one addend per lane to a chain's step counts, for an even and an odd
// start. Off a tie the step count is the addend's own; at an exact tie the
// sum lands on whichever neighbour step is even, which the parity of the
// counts so far decides. Integer bit operations only, no branch and no
// floating compare: ties are common, and the compiler keeps these in vectors.
__attribute__((always_inline)) inline void add_steps(v8d a, const chain_grid& g, v8u& even,
                                                     v8u& odd, v8u& any, v8u& big) {
  const v8d two52 = {0x1p52, 0x1p52, 0x1p52, 0x1p52, 0x1p52, 0x1p52, 0x1p52, 0x1p52};
  const v8u abits = (v8u)a;
  any |= abits;                   // addends are +0 or positive
  // Top bit set once an addend reaches the top: such a column is sent to the
  // serial chain, and its counts, which could wrap, are not used.
  big |= g.top_bits - abits - 1;
  const v8d t = ((g.base + a) - g.base) * g.scale;  // on the double grid, in float steps
  const v8d rounded = t + two52;                      // nearest, ties to even
  const v8d d = t - (rounded - two52);
  const v8u k = (v8u)rounded - (v8u)two52;
  const v8u dbits = (v8u)d;
  const v8u off_half = (dbits & 0x7fffffffffffffffULL) ^ 0x3fe0000000000000ULL;  // 0 at |d| = 1/2
  const v8u tie = ((off_half | -off_half) >> 63) - 1;  // all ones at a tie
  const v8u below = k - (dbits >> 63);                  // the step under a tie
  even += k + (tie & (below + ((even + below) & 1) - k));
  odd += k + (tie & (below + ((odd + below + 1) & 1) - k));
}

__attribute__((always_inline)) inline chain_grid grid_of(const int* binade) {
  chain_grid g;
  for (int l = 0; l < lanes; ++l) {
    const int e = binade[l] == no_binade ? 0 : binade[l];
    g.base[l] = power_of_two(e);
    g.top[l] = power_of_two(e + 1);
    g.top_bits[l] = std::bit_cast<std::uint64_t>(g.top[l]);
    g.scale[l] = power_of_two(23 - e);
  }
  return g;
}

__attribute__((always_inline)) inline v8f load8(const float* p) {
  v8f x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// Both chains over `width` (1..8) columns from c0, all rows, in node order
// within each column.
__attribute__((always_inline)) inline void summarize_body(int c0, int width) {
  const std::size_t stride = static_cast<std::size_t>(job.n) + 1;
  int binade_s[lanes], binade_r[lanes];
  for (int l = 0; l < lanes; ++l) {
    const column_state& col = columns[static_cast<std::size_t>(c0 + (l < width ? l : 0))];
    binade_s[l] = col.binade_s;
    binade_r[l] = col.binade_r;
  }
  const chain_grid gs = grid_of(binade_s);
  const chain_grid gr = grid_of(binade_r);
  v8u s_even = {}, s_odd = {}, s_any = {}, s_big = {}, r_even = {}, r_odd = {}, r_any = {},
      r_big = {};
  const float* u = job.u + c0;
  const float* v = job.v + c0;
  const float* u_old = job.u_old + c0;
  const float* v_old = job.v_old + c0;
  for (int j = 0; j <= job.m; ++j) {
    const std::size_t p = stride * static_cast<std::size_t>(j);
    v8f uf, vf, uo, vo;
    if (width == lanes) {
      uf = load8(u + p);
      vf = load8(v + p);
      uo = load8(u_old + p);
      vo = load8(v_old + p);
    } else {
      // Spare lanes add zeros; their counts are not used.
      uf = vf = uo = vo = v8f{};
      for (int l = 0; l < width; ++l) {
        uf[l] = u[p + l];
        vf[l] = v[p + l];
        uo[l] = u_old[p + l];
        vo[l] = v_old[p + l];
      }
    }
    const v8d un = __builtin_convertvector(uf, v8d);
    const v8d vn = __builtin_convertvector(vf, v8d);
    const v8d du = un - __builtin_convertvector(uo, v8d);
    const v8d dv = vn - __builtin_convertvector(vo, v8d);
    add_steps(un * un + vn * vn, gs, s_even, s_odd, s_any, s_big);
    add_steps(du * du + dv * dv, gr, r_even, r_odd, r_any, r_big);
  }
  // An addend past the binade spoils its column's counts: such a column gets
  // a count that no binade holds, so it runs the serial chain.
  constexpr std::int64_t spoiled = std::int64_t{1} << 40;
  for (int l = 0; l < width; ++l) {
    column_state& col = columns[static_cast<std::size_t>(c0 + l)];
    const bool s_big_lane = (s_big[l] >> 63) != 0;
    const bool r_big_lane = (r_big[l] >> 63) != 0;
    col.s.steps[0] = s_big_lane ? spoiled : static_cast<std::int64_t>(s_even[l]);
    col.s.steps[1] = s_big_lane ? spoiled : static_cast<std::int64_t>(s_odd[l]);
    col.s.nonzero = s_any[l] != 0;
    col.r.steps[0] = r_big_lane ? spoiled : static_cast<std::int64_t>(r_even[l]);
    col.r.steps[1] = r_big_lane ? spoiled : static_cast<std::int64_t>(r_odd[l]);
    col.r.nonzero = r_any[l] != 0;
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CAVITY_X86_VARIANTS 1
__attribute__((target("avx512f,avx512dq,avx512vl"))) void summarize_avx512(int c0, int width) {
  summarize_body(c0, width);
}
__attribute__((target("avx2"))) void summarize_avx2(int c0, int width) {
  summarize_body(c0, width);
}
#endif
void summarize_generic(int c0, int width) { summarize_body(c0, width); }

using summarize_fn = void (*)(int, int);
summarize_fn pick_summarize() {
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
      __builtin_cpu_supports("avx512vl"))
    return summarize_avx512;
  if (__builtin_cpu_supports("avx2")) return summarize_avx2;
#endif
  return summarize_generic;
}

summarize_fn selected_summarize = nullptr;

// Strips of eight columns, each summed down all its rows with its counts
// held in registers.
void summarize_columns(int c0, int c1) {
  static const summarize_fn best = pick_summarize();
  const summarize_fn summarize = selected_summarize != nullptr ? selected_summarize : best;
  for (int c = c0; c < c1; c += lanes) summarize(c, c1 - c < lanes ? c1 - c : lanes);
}

// The column's chain applied in one step, when its summary is valid for the
// accumulator's actual start; false when the serial chain must run.
bool apply(float& acc, int binade, const column_sum& sum) {
  if (!sum.nonzero) return true;  // adding zeros leaves any start as it is
  if (binade == no_binade) return false;
  const double start = acc;
  const double top = power_of_two(binade + 1);
  if (!(start >= power_of_two(binade)) || !(start < top)) return false;
  // In the binade the start is a whole number of steps; its parity is the
  // last bit of the significand.
  const int parity = static_cast<int>(std::bit_cast<std::uint32_t>(acc) & 1u);
  const double end =
      start + static_cast<double>(sum.steps[parity]) * power_of_two(binade - 23);
  if (!(end < top)) return false;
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

// Task t of `tasks` sums whole strips of eight columns.
void summary_task(int t, int) {
  const long long total = static_cast<long long>(columns.size());
  const long long strips = (total + lanes - 1) / lanes;
  const long long s0 = strips * t / job.summary_tasks * lanes;
  const long long s1 = strips * (t + 1) / job.summary_tasks * lanes;
  summarize_columns(static_cast<int>(s0 < total ? s0 : total),
                    static_cast<int>(s1 < total ? s1 : total));
}

// u_old, v_old = u, v only after the scan: the serial columns needed the old values.
void copy_task(int t, int) {
  const std::size_t nodes = lattice::node_count(job.n, job.m);
  const std::size_t tasks = static_cast<std::size_t>(job.copy_tasks);
  const std::size_t p0 = nodes * static_cast<std::size_t>(t) / tasks;
  const std::size_t p1 = nodes * static_cast<std::size_t>(t + 1) / tasks;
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
  const int strips = n / lanes + 1;
  // A few tasks per worker, so that the others cover a descheduled one.
  job.summary_tasks = workers == 1 ? 1 : (strips < 4 * workers ? strips : 4 * workers);
  job.copy_tasks = workers == 1 ? 1 : 2 * workers;
  lattice::fast_run_tasks(workers, job.summary_tasks, summary_task);
  scan_columns();
  // Only the serial columns round on this thread, and their one fault is an
  // overflow where a sum is stored.
  job.r = textio::checked(job.r);
  job.s = textio::checked(job.s);
  lattice::fast_run_tasks(workers, job.copy_tasks, copy_task);
  predicted = true;
  last_serial_columns = job.serial_columns;

  velocity_square_sum = job.s;
  residual = static_cast<float>(std::sqrt(static_cast<double>(job.r)) /
                                std::sqrt(static_cast<double>(job.s)));
}

long long fast_residual_serial_columns() { return last_serial_columns; }

bool fast_residual_select_isa(const char* isa) {
  if (isa == nullptr) {
    selected_summarize = nullptr;
    return true;
  }
  if (std::strcmp(isa, "generic") == 0) {
    selected_summarize = summarize_generic;
    return true;
  }
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (std::strcmp(isa, "avx2") == 0 && __builtin_cpu_supports("avx2")) {
    selected_summarize = summarize_avx2;
    return true;
  }
  if (std::strcmp(isa, "avx512") == 0 && pick_summarize() == summarize_avx512) {
    selected_summarize = summarize_avx512;
    return true;
  }
#endif
  return false;
}

}  // namespace run
