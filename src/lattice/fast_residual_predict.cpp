#include "lattice/fast_residual_parts.hpp"

#include <algorithm>
#include <cstring>

#include "platform/team.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace lattice::residual_parts {

namespace {

constexpr std::size_t max_watched = 512;

// Whether a chain predicted to run from `start` to `end` may leave its
// binade: no prediction, or an end or a start within `margin` of an edge.
bool near_edge(int binade, double start, double end, double margin) {
  if (binade == no_binade) return end > 0.0;
  return end + margin >= power_of_two(binade + 1) || start - margin < power_of_two(binade);
}

}  // namespace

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
  platform::team_run(workers, [&](int member, int members) {
    const auto share = platform::team_share(static_cast<std::size_t>(strips), member, members);
    for (auto t = static_cast<int>(share.first); t < static_cast<int>(share.second); ++t) {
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
  });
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
  return std::min(residual_column_count(n), max_watched);
}

void prepare(fast_residual& res, int n, int m, lattice::residual_feed& feed) {
  if (res.columns.size() == residual_column_count(n) && res.job.m == m) return;
  const std::size_t padded = lattice::feed_padded_columns(n);
  textio::assign_or_report(res.columns, residual_column_count(n), column_state{},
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

}  // namespace lattice::residual_parts
