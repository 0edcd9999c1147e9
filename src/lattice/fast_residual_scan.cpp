#include "lattice/fast_residual_parts.hpp"

#include <algorithm>
#include <cstring>

namespace lattice::residual_parts {

namespace {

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
    // A column nobody watched: read from the fields.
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

}  // namespace

// The velocity as it stands: the kernel's fields.
void fetch_velocity(fast_residual& res, lattice::fast_kernel& kern) {
  if (res.job.u != nullptr) return;
  const lattice::moments_view now = lattice::fast_kernel_moments(kern);
  res.job.u = now.u->data();
  res.job.v = now.v->data();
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

}  // namespace lattice::residual_parts
