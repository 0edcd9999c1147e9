#include "lattice/fast_feed_row.hpp"

#include <cstring>

namespace lattice {

namespace {

// Both chains of row j, column by column, on the grids the residual predicted.
void feed_columns(fast_kernel& kern, int j, int band, const float* u_old_in,
                  const float* v_old_in, const float* u_new, const float* v_new) {
  const int n = kern.job.n;
  std::uint64_t* sums[residual_sums];
  for (int q = 0; q < residual_sums; ++q)
    sums[q] = kern.feed.sums.data() +
              (static_cast<std::size_t>(band) * residual_sums + static_cast<std::size_t>(q)) *
                  kern.job.padded;
  kern.job.code->residual_row(n + 1, u_old_in, v_old_in, u_new, v_new, kern.feed.base_s.data(),
                              kern.feed.base_r.data(), sums);
  const std::size_t height = static_cast<std::size_t>(kern.job.m) + 1;
  for (std::size_t w = 0; w < kern.feed.watch.size(); ++w) {
    const std::size_t c = static_cast<std::size_t>(kern.feed.watch[w]);
    kern.feed.watch_u[w * height + static_cast<std::size_t>(j)] = u_new[c];
    kern.feed.watch_v[w * height + static_cast<std::size_t>(j)] = v_new[c];
  }
}

}  // namespace

void fast_feed_row(fast_kernel& kern, int j, int band, const float* here) {
  const int n = kern.job.n;
  const std::size_t node = (static_cast<std::size_t>(n) + 1) * static_cast<std::size_t>(j);
  const std::size_t count = static_cast<std::size_t>(n) + 1;
  const float* u_old_in = here + ring_u * kern.job.plane + ring_pad;
  const float* v_old_in = here + ring_v * kern.job.plane + ring_pad;
  // Stored in place: the boundary velocities, which no step changes, are there too.
  const float* u_new = kern.job.u + node;
  const float* v_new = kern.job.v + node;
  if (kern.feed.light) {
    kern.job.code->residual_light_row(n + 1, u_old_in, v_old_in, u_new, v_new,
                                      kern.feed.light_base, light_words_of(kern.feed, band));
  } else {
    feed_columns(kern, j, band, u_old_in, v_old_in, u_new, v_new);
  }
  std::memcpy(kern.u_old.data() + node, u_old_in, count * sizeof(float));
  std::memcpy(kern.v_old.data() + node, v_old_in, count * sizeof(float));
}

void fast_feed_band_begin(fast_kernel& kern, int band) {
  if (kern.feed.light) {
    std::memset(light_words_of(kern.feed, band), 0, light_words * sizeof(std::uint64_t));
    return;
  }
  std::memset(kern.feed.sums.data() +
                  static_cast<std::size_t>(band) * residual_sums * kern.job.padded,
              0, residual_sums * kern.job.padded * sizeof(std::uint64_t));
}

}  // namespace lattice
