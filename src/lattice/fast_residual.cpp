#include "lattice/fast_residual.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_residual_parts.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/residual_bound.hpp"
#include "lattice/residual_feed.hpp"
#include "platform/fp_flags.hpp"
#include "platform/team.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace lattice {

using namespace residual_parts;

namespace {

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
  platform::team_run(workers, [&](int member, int members) {
    const auto share = platform::team_share(static_cast<std::size_t>(strips), member, members);
    for (auto t = static_cast<int>(share.first); t < static_cast<int>(share.second); ++t) {
      const int c0 = t * lanes;
      summarize_columns(res, rows, c0, c0 + lanes < count ? c0 + lanes : count, base_s, base_r);
    }
  });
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
    platform::team_run(workers, [&](int member, int members) {
      const auto share = platform::team_share(static_cast<std::size_t>(strips), member, members);
      for (auto t = static_cast<int>(share.first); t < static_cast<int>(share.second); ++t)
        join_bands(res, feed, t * lanes, count - t * lanes < lanes ? count - t * lanes : lanes);
    });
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
    platform::team_run(workers, [&](int member, int members) {
      const auto share = platform::team_share(static_cast<std::size_t>(workers), member, members);
      for (auto t = static_cast<int>(share.first); t < static_cast<int>(share.second); ++t) {
        const std::size_t p0 =
            nodes * static_cast<std::size_t>(t) / static_cast<std::size_t>(workers);
        const std::size_t p1 =
            nodes * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(workers);
        std::memcpy(side.u_old + p0, u + p0, (p1 - p0) * sizeof(float));
        std::memcpy(side.v_old + p0, v + p0, (p1 - p0) * sizeof(float));
      }
    });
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
  feed.ready = false;
  feed.old_behind = fed;
}

std::uint64_t fast_residual_scratch_bytes(const lattice::grid& g) {
  const std::uint64_t padded = lattice::feed_padded_columns(g.n);
  const std::uint64_t watched = watched_columns(g.n);
  return static_cast<std::uint64_t>(residual_column_count(g.n)) * sizeof(column_state) +
         2 * padded * sizeof(std::uint64_t) + watched * sizeof(int) +
         2 * watched * (static_cast<std::uint64_t>(g.m) + 1) * sizeof(float);
}

}  // namespace lattice
