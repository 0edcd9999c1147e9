#include "lattice/fast_residual.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/residual_feed.hpp"
#include "lattice/residual_bound.hpp"
#include "platform/fp_flags.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace lattice {

namespace {

constexpr int lanes = 8;

// An addend past the binade spoils its column's counts: such a column gets a
// count that no binade holds, so it runs the serial chain.
constexpr std::int64_t spoiled = std::int64_t{1} << 40;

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

// The grid a column's sums are counted on; a column with no prediction is
// counted on 2^0's and then sent to the serial chain.
std::uint64_t base_bits(int binade) {
  return std::bit_cast<std::uint64_t>(power_of_two(binade == no_binade ? 0 : binade));
}

column_sum chain_sum(std::uint64_t even, std::uint64_t odd, std::uint64_t any,
                     std::uint64_t big) {
  column_sum sum;
  const bool too_big = (big >> 63) != 0;
  sum.steps[0] = too_big ? spoiled : static_cast<std::int64_t>(even);
  sum.steps[1] = too_big ? spoiled : static_cast<std::int64_t>(odd);
  sum.nonzero = any != 0;
  return sum;
}

// Both chains of columns c0 .. c1-1 from the fields, eight at a time.
void summarize_columns(fast_residual& res, const lattice::row_code& rows, int c0, int c1,
                       const std::uint64_t* base_s, const std::uint64_t* base_r) {
  for (int c = c0; c < c1; c += lanes) {
    const int width = c1 - c < lanes ? c1 - c : lanes;
    std::uint64_t out[lattice::residual_sums * lanes];
    rows.residual_columns(res.job.n, res.job.m, c, width, res.job.u, res.job.v, res.job.u_old,
                          res.job.v_old, base_s, base_r, out);
    for (int l = 0; l < width; ++l) {
      column_state& col = res.columns[static_cast<std::size_t>(c + l)];
      const auto at = [&](int q) { return out[q * lanes + l]; };
      col.s = chain_sum(at(lattice::even_s), at(lattice::odd_s), at(lattice::any_s),
                        at(lattice::big_s));
      col.r = chain_sum(at(lattice::even_r), at(lattice::odd_r), at(lattice::any_r),
                        at(lattice::big_r));
    }
  }
}

typedef std::uint64_t v8u __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

v8u load8u(const std::uint64_t* p) {
  v8u x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The sums of eight columns from c0 on, from the steps' bands, band after
// band: a band started on the parity the bands before it left.
void join_bands(fast_residual& res, const lattice::residual_feed& feed, int c0, int width) {
  v8u s[2] = {}, r[2] = {}, any_s = {}, big_s = {}, any_r = {}, big_r = {};
  for (int b = 0; b < feed.bands; ++b) {
    const auto at = [&](int q) {
      return load8u(feed.sums.data() +
                    (static_cast<std::size_t>(b) * lattice::residual_sums +
                     static_cast<std::size_t>(q)) *
                        feed.padded +
                    static_cast<std::size_t>(c0));
    };
    const v8u even_s = at(lattice::even_s), odd_s = at(lattice::odd_s);
    const v8u even_r = at(lattice::even_r), odd_r = at(lattice::odd_r);
    for (std::uint64_t p = 0; p < 2; ++p) {
      const v8u odd_start_s = -((p + s[p]) & 1);  // all ones where the band starts odd
      s[p] += even_s + ((odd_s - even_s) & odd_start_s);
      const v8u odd_start_r = -((p + r[p]) & 1);
      r[p] += even_r + ((odd_r - even_r) & odd_start_r);
    }
    any_s |= at(lattice::any_s);
    big_s |= at(lattice::big_s);
    any_r |= at(lattice::any_r);
    big_r |= at(lattice::big_r);
  }
  for (int l = 0; l < width; ++l) {
    column_state& col = res.columns[static_cast<std::size_t>(c0 + l)];
    col.s = chain_sum(s[0][l], s[1][l], any_s[l], big_s[l]);
    col.r = chain_sum(r[0][l], r[1][l], any_r[l], big_r[l]);
  }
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

// The velocity as it stands: a whole pass over f when the steps kept it
// there, so only the paths that read it ask.
void fetch_velocity(fast_residual& res, lattice::fast_kernel& kern) {
  if (res.job.u != nullptr) return;
  const lattice::moments_view now = lattice::fast_kernel_moments(kern);
  res.job.u = now.u->data();
  res.job.v = now.v->data();
}

// The reference's serial chain over one column.
// Only the chains asked for: the other one of a column has been applied.
void serial_column(fast_residual& res, lattice::fast_kernel& kern, int c, bool chain_r,
                   bool chain_s) {
  const std::size_t stride = static_cast<std::size_t>(res.job.n) + 1;
  const std::size_t height = static_cast<std::size_t>(res.job.m) + 1;
  const lattice::residual_feed& feed = *lattice::fast_kernel_residual_side(kern).feed;
  const auto watched = std::lower_bound(feed.watch.begin(), feed.watch.end(), c);
  const float* kept_u = nullptr;
  const float* kept_v = nullptr;
  if (res.job.u == nullptr && watched != feed.watch.end() && *watched == c) {
    const std::size_t w = static_cast<std::size_t>(watched - feed.watch.begin());
    kept_u = feed.watch_u.data() + w * height;
    kept_v = feed.watch_v.data() + w * height;
  } else if (res.job.u == nullptr) {
    // A column nobody watched: the whole velocity from f, once, on every
    // thread; a column's values one by one would take a cache miss each.
    fetch_velocity(res, kern);
  }
  float r = res.job.r;
  float s = res.job.s;
  for (int j = 0; j <= res.job.m; ++j) {
    const std::size_t p = static_cast<std::size_t>(c) + stride * static_cast<std::size_t>(j);
    const double un = res.job.u != nullptr ? res.job.u[p] : kept_u[static_cast<std::size_t>(j)];
    const double vn = res.job.v != nullptr ? res.job.v[p] : kept_v[static_cast<std::size_t>(j)];
    if (chain_s) s = static_cast<float>((un * un + vn * vn) + static_cast<double>(s));
    if (chain_r) {
      const double du = un - static_cast<double>(res.job.u_old[p]);
      const double dv = vn - static_cast<double>(res.job.v_old[p]);
      r = static_cast<float>((du * du + dv * dv) + static_cast<double>(r));
    }
  }
  res.job.r = r;
  res.job.s = s;
}

void scan_columns(fast_residual& res, lattice::fast_kernel& kern) {
  const float s_start = res.job.s;
  for (std::size_t c = 0; c < res.columns.size(); ++c) {
    column_state& col = res.columns[c];
    const float r0 = res.job.r;
    const float s0 = res.job.s;
    float r = r0;
    float s = s0;
    // A chain that fails its prediction leaves its start as it was.
    const bool r_applied = apply(r, col.binade_r, col.r);
    const bool s_applied = apply(s, col.binade_s, col.s);
    res.job.r = r;
    res.job.s = s;
    if (!r_applied || !s_applied) {
      serial_column(res, kern, static_cast<int>(c), !r_applied, !s_applied);
      ++res.job.serial_columns;
    }
    col.r_start = r0;
    col.r_end = res.job.r;
    col.s_start = s0;
    col.s_end = res.job.s;
  }
  res.job.s_start_last = s_start;
}

// The next call starts where this one ended: the same column increments,
// shifted by the growth of the square sum.
void predict(fast_residual& res, float s_start) {
  for (column_state& col : res.columns) {
    if (!res.predicted) {
      col.binade_r = col.binade_s = no_binade;
      continue;
    }
    const int r0 = binade_of(col.r_start), r1 = binade_of(col.r_end);
    col.binade_r = r0 == r1 ? r0 : no_binade;
    const double shift =
        static_cast<double>(s_start) - static_cast<double>(res.job.s_start_last);
    const int s0 = binade_of(static_cast<double>(col.s_start) + shift);
    const int s1 = binade_of(static_cast<double>(col.s_end) + shift);
    col.binade_s = s0 == s1 ? s0 : no_binade;
  }
}

// Whether a chain predicted to run from `start` to `end` may leave its
// binade: no prediction, or an end or a start within `margin` of an edge.
bool near_edge(int binade, double start, double end, double margin) {
  if (binade == no_binade) return end > 0.0;
  return end + margin >= power_of_two(binade + 1) || start - margin < power_of_two(binade);
}

// Both chains' column predictions from the call's own fields: each column's
// terms summed in double, then running starts, the square sum's from its
// actual start. A column whose start and end fall in one binade is counted
// on it; the scan checks the prediction against the exact start anyway.
void predict_from_fields(fast_residual& res, int workers) {
  const std::size_t stride = static_cast<std::size_t>(res.job.n) + 1;
  const int count = res.job.n + 1;
  const int m = res.job.m;
  const residual_job& job = res.job;
  // Eight columns at a time down the rows, as the column sums run.
  const int strips = (count + lanes - 1) / lanes;
#pragma omp parallel for num_threads(workers) schedule(static)
  for (int t = 0; t < strips; ++t) {
    const int c0 = t * lanes;
    const int width = count - c0 < lanes ? count - c0 : lanes;
    v8d sum_r = {}, sum_s = {};
    for (int j = 0; j <= m; ++j) {
      const std::size_t p = stride * static_cast<std::size_t>(j) + static_cast<std::size_t>(c0);
      v8f un = {}, vn = {}, uo = {}, vo = {};
      if (width == lanes) {
        std::memcpy(&un, job.u + p, sizeof un);
        std::memcpy(&vn, job.v + p, sizeof vn);
        std::memcpy(&uo, job.u_old + p, sizeof uo);
        std::memcpy(&vo, job.v_old + p, sizeof vo);
      } else {
        for (int l = 0; l < width; ++l) {
          un[l] = job.u[p + static_cast<std::size_t>(l)];
          vn[l] = job.v[p + static_cast<std::size_t>(l)];
          uo[l] = job.u_old[p + static_cast<std::size_t>(l)];
          vo[l] = job.v_old[p + static_cast<std::size_t>(l)];
        }
      }
      const v8d ud = __builtin_convertvector(un, v8d);
      const v8d vd = __builtin_convertvector(vn, v8d);
      const v8d du = ud - __builtin_convertvector(uo, v8d);
      const v8d dv = vd - __builtin_convertvector(vo, v8d);
      sum_s += ud * ud + vd * vd;
      sum_r += du * du + dv * dv;
    }
    for (int l = 0; l < width; ++l) {
      res.columns[static_cast<std::size_t>(c0 + l)].sum_r = sum_r[l];
      res.columns[static_cast<std::size_t>(c0 + l)].sum_s = sum_s[l];
    }
  }
  double r = 0.0;
  double s = static_cast<double>(res.job.s);
  for (column_state& col : res.columns) {
    const int r0 = binade_of(r), r1 = binade_of(r + col.sum_r);
    const int s0 = binade_of(s), s1 = binade_of(s + col.sum_s);
    col.binade_r = r0 == r1 ? r0 : no_binade;
    col.binade_s = s0 == s1 ? s0 : no_binade;
    r += col.sum_r;
    s += col.sum_s;
  }
}

// The predicted grids, as the column sums read them.
void set_grids(fast_residual& res, lattice::residual_feed& feed) {
  for (std::size_t c = 0; c < res.columns.size(); ++c) {
    feed.base_s[c] = base_bits(res.columns[c].binade_s);
    feed.base_r[c] = base_bits(res.columns[c].binade_r);
  }
}

constexpr std::size_t max_watched = 512;

// The predicted grids, as the steps and the column sums read them, and the
// columns the steps are to keep the velocity of.
void publish_grids(fast_residual& res, lattice::residual_feed& feed) {
  feed.watch.clear();
  for (std::size_t c = 0; c < res.columns.size(); ++c) {
    const column_state& col = res.columns[c];
    feed.base_s[c] = base_bits(col.binade_s);
    feed.base_r[c] = base_bits(col.binade_r);
    // The residual moves by a few hundredths a step in a settled run; the
    // square sum's columns move with the sum's growth, which changes little.
    const double shift =
        static_cast<double>(res.job.s) - static_cast<double>(res.job.s_start_last);
    const double s_start = static_cast<double>(col.s_start);
    const double s_end = static_cast<double>(col.s_end);
    if (feed.watch.size() < max_watched &&
        (near_edge(col.binade_r, static_cast<double>(col.r_start),
                   static_cast<double>(col.r_end), static_cast<double>(col.r_end) / 32) ||
         near_edge(col.binade_s, s_start + shift, s_end + shift,
                   (s_end - s_start) + shift / 8)))
      feed.watch.push_back(static_cast<int>(c));
  }
}

// The columns whose velocity the steps keep, at most.
std::size_t watched_columns(int n) {
  return std::min(static_cast<std::size_t>(n) + 1, max_watched);
}

void prepare(fast_residual& res, int n, int m, lattice::residual_feed& feed) {
  if (res.columns.size() == static_cast<std::size_t>(n) + 1 && res.job.m == m) return;
  const std::size_t padded = lattice::feed_padded_columns(n);
  textio::assign_or_report(res.columns, static_cast<std::size_t>(n) + 1, column_state{},
                           textio::error_code::F6773);
  textio::assign_or_report(feed.base_s, padded, base_bits(0), textio::error_code::F6773);
  textio::assign_or_report(feed.base_r, padded, base_bits(0), textio::error_code::F6773);
  // Room for every column that may be watched, once: the list never grows.
  const std::size_t watched = watched_columns(n);
  const std::size_t kept = watched * (static_cast<std::size_t>(m) + 1);
  textio::assign_or_report(feed.watch, watched, 0, textio::error_code::F6773);
  textio::assign_or_report(feed.watch_u, kept, 0.0f, textio::error_code::F6773);
  textio::assign_or_report(feed.watch_v, kept, 0.0f, textio::error_code::F6773);
  feed.padded = padded;
  feed.wanted = false;
  feed.ready = false;
  feed.watch.clear();
  res.predicted = false;
}

}  // namespace

namespace {

// Whether a feeding step stores the moments too. A small team is held up by
// the arithmetic, and dividing the moments out of f again at the next
// collision costs it more than storing and reading them (measured: 25 % on
// one worker, 10 % on six); a large one by the memory, which the stores and
// reads would load with 24 more bytes a node than the 80 the step moves.
bool store_moments(int workers) { return workers < 8; }

// The light sums of a fed step, over its bands.
struct light_result {
  std::uint64_t steps = 0;
  bool bad = false;
  double change = 0.0;
};

light_result gather_light(const std::uint64_t* words, int blocks) {
  light_result out;
  for (int b = 0; b < blocks; ++b) {
    const std::uint64_t* acc = words + static_cast<std::size_t>(b) * lattice::light_words;
    for (int l = 0; l < lanes; ++l) {
      out.steps += acc[lattice::light_steps + l];
      out.bad = out.bad || (acc[lattice::light_bad + l] >> 63) != 0;
      out.change += std::bit_cast<double>(acc[lattice::light_change + l]);
    }
  }
  return out;
}

// The light sums of the fields themselves, for a call no step fed.
light_result light_from_fields(fast_residual& res, const lattice::row_code& rows,
                               std::uint64_t base, int workers) {
  static_assert(lattice::light_words == 24);
  const std::size_t stride = static_cast<std::size_t>(res.job.n) + 1;
  const int height = res.job.m + 1;
  const int blocks = height < fast_residual::light_blocks ? height : fast_residual::light_blocks;
  const residual_job& job = res.job;
#pragma omp parallel for num_threads(workers) schedule(static)
  for (int b = 0; b < blocks; ++b) {
    std::uint64_t* acc = res.light + static_cast<std::size_t>(b) * lattice::light_words;
    std::memset(acc, 0, lattice::light_words * sizeof(std::uint64_t));
    const int j0 = static_cast<int>(static_cast<long long>(height) * b / blocks);
    const int j1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / blocks);
    for (int j = j0; j < j1; ++j) {
      const std::size_t p = stride * static_cast<std::size_t>(j);
      rows.residual_light_row(res.job.n + 1, job.u_old + p, job.v_old + p, job.u + p, job.v + p,
                              base, acc);
    }
  }
  return gather_light(res.light, blocks);
}

// The binade [2^e, 2^(e+1)) whose grid steps a light feed counts: one whose
// top is still a float's binade, so that a sum inside it cannot overflow.
bool light_binade(float s, int& e) {
  e = binade_of(static_cast<double>(s));
  return e != no_binade && e <= 125;
}

// The square sum a light feed gives: start + steps grid steps 2^(e-23),
// when every partial sum stayed below 2^(e+1) and no addend was a tie or
// 2^e or more; the counts are then the chain's own. Counts only grow, and an
// addend that carries the chain to 2^(e+1) or past counts at least as many
// steps as reach it, so an end below the top proves every partial sum was.
bool light_square_sum(float start, int e, const light_result& light, float& s) {
  if (light.bad || light.steps >= (std::uint64_t{1} << 24)) return false;
  const double end =
      static_cast<double>(start) + static_cast<double>(light.steps) * power_of_two(e - 23);
  if (!(end < power_of_two(e + 1))) return false;
  s = static_cast<float>(end);
  return true;
}

// Both chains from the fields: column predictions from the same fields, the
// column sums on them, and the scan in column order.
void exact_from_fields(fast_residual& res, lattice::fast_kernel& kern, int workers) {
  const lattice::residual_side side = lattice::fast_kernel_residual_side(kern);
  fetch_velocity(res, kern);
  predict_from_fields(res, workers);
  set_grids(res, *side.feed);
  const int count = res.job.n + 1;
  const int strips = (count + lanes - 1) / lanes;
  const lattice::row_code& rows = *side.code;
  const std::uint64_t* base_s = side.feed->base_s.data();
  const std::uint64_t* base_r = side.feed->base_r.data();
#pragma omp parallel for num_threads(workers) schedule(static)
  for (int t = 0; t < strips; ++t) {
    const int c0 = t * lanes;
    summarize_columns(res, rows, c0, c0 + lanes < count ? c0 + lanes : count, base_s, base_r);
  }
  scan_columns(res, kern);
}

}  // namespace

void fast_update_residual(fast_residual& res, lattice::fast_kernel& kern, float& residual,
                          float& velocity_square_sum, const residual_use& use) {
  const lattice::residual_side side = lattice::fast_kernel_residual_side(kern);
  const int n = side.g.n;
  const int m = side.g.m;
  const std::size_t nodes = lattice::grid_nodes(side.g);
  if (nodes == 0) return;
  lattice::residual_feed& feed = *side.feed;
  prepare(res, n, m, feed);
  // The step since the last call fed the chains.
  const bool fed = feed.ready;
  const bool fed_light = fed && feed.light;
  res.job.n = n;
  res.job.m = m;
  res.job.u = nullptr;
  res.job.v = nullptr;
  if (!fed) fetch_velocity(res, kern);
  if (feed.old_behind && !fed) {
    // A second call with no step between: the copy the last call owed first.
    std::memcpy(side.u_old, res.job.u, nodes * sizeof(float));
    std::memcpy(side.v_old, res.job.v, nodes * sizeof(float));
    feed.old_behind = false;
  }
  res.job.u_old = side.u_old;
  res.job.v_old = side.v_old;
  res.job.r = 0.0f;
  res.job.s = velocity_square_sum;
  res.job.serial_columns = 0;
  // The step's own team: a team of another size between two steps would make
  // the runtime end and start threads, twice a step.
  const int workers = lattice::fast_kernel_workers(n, m, side.threads);
  const int count = n + 1;
  // Whether the bound could not answer the stop test (so the next step, most
  // likely alike, is to feed the float chain).
  bool undecided = true;
  bool exact = true;
  if (fed_light || (!fed && !use.exact)) {
    int e = 0;
    const bool in_binade = light_binade(velocity_square_sum, e);
    const std::uint64_t base = base_bits(in_binade ? e : 0);
    const light_result light =
        fed_light ? gather_light(feed.sums.data(), feed.bands)
                  : light_from_fields(res, *side.code, base, workers);
    float s = 0.0f;
    // A fed step counted on the binade the last call left.
    const bool s_done = in_binade && (!fed_light || feed.light_base == base) &&
                        light_square_sum(velocity_square_sum, e, light, s);
    undecided = !s_done || !residual_surely_above(light.change, nodes, s, use.tolerance);
    if (s_done && !use.exact && !undecided) {
      exact = false;
      res.job.s = s;
      // Below the largest float (the bound said so): a finite float.
      res.job.r = static_cast<float>(light.change);
    } else {
      // u_old holds the old velocity until the residual copies.
      exact_from_fields(res, kern, workers);
    }
  } else if (fed) {
    // The steps summed the columns band by band; u_old holds the old velocity.
    const int strips = (count + lanes - 1) / lanes;
#pragma omp parallel for num_threads(workers) schedule(static)
    for (int t = 0; t < strips; ++t)
      join_bands(res, feed, t * lanes, count - t * lanes < lanes ? count - t * lanes : lanes);
    scan_columns(res, kern);
  } else {
    exact_from_fields(res, kern, workers);
  }
  if (exact) {
    // Only the serial columns round on this thread, and their one fault is an
    // overflow where a sum is stored.
    res.job.r = platform::checked(res.job.r);
    res.job.s = platform::checked(res.job.s);
    undecided = !residual_surely_above(static_cast<double>(res.job.r), nodes, res.job.s,
                                       use.tolerance);
  }
  if (!fed) {
    // u_old, v_old = u, v only after the scan: the serial columns needed the old values.
    const float* u = res.job.u;
    const float* v = res.job.v;
#pragma omp parallel for num_threads(workers) schedule(static)
    for (int t = 0; t < workers; ++t) {
      const std::size_t p0 =
          nodes * static_cast<std::size_t>(t) / static_cast<std::size_t>(workers);
      const std::size_t p1 =
          nodes * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(workers);
      std::memcpy(side.u_old + p0, u + p0, (p1 - p0) * sizeof(float));
      std::memcpy(side.v_old + p0, v + p0, (p1 - p0) * sizeof(float));
    }
  }
  res.predicted = exact;
  res.last_serial_columns = res.job.serial_columns;
  ++(exact ? res.exact_calls : res.bound_calls);

  velocity_square_sum = res.job.s;
  residual = residual_of(res.job.r, res.job.s);

  // The next step feeds the float chains per column where its value is seen
  // or the bound is not likely to answer, and the columns' predictions from
  // this call hold; else the light sums. It writes u_old, v_old itself: the
  // copy a fed call owes is that step's first write.
  int e = 0;
  if (exact && (use.next_exact || undecided || !light_binade(velocity_square_sum, e))) {
    predict(res, velocity_square_sum);
    publish_grids(res, feed);
    feed.light = false;
  } else {
    feed.light = true;
    feed.light_base = base_bits(light_binade(velocity_square_sum, e) ? e : 0);
    feed.watch.clear();
  }
  feed.wanted = true;
  feed.store_moments = store_moments(side.threads);
  feed.ready = false;
  feed.old_behind = fed;
}

std::uint64_t fast_residual_scratch_bytes(const lattice::grid& g) {
  const std::uint64_t padded = lattice::feed_padded_columns(g.n);
  const std::uint64_t watched = watched_columns(g.n);
  return (static_cast<std::uint64_t>(g.n) + 1) * sizeof(column_state) +
         2 * padded * sizeof(std::uint64_t) + watched * sizeof(int) +
         2 * watched * (static_cast<std::uint64_t>(g.m) + 1) * sizeof(float);
}

}  // namespace lattice
