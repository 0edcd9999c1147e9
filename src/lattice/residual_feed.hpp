// What the fast step and the fast residual share, so that the residual
// needs no pass of its own over memory: the step, which has a node's old and
// new velocity at hand, adds each node's two terms to the residual's sums and
// writes the old velocity into u_old, v_old. Either light sums (a count of
// float grid steps of the one binade the square sum is to stay in, and the
// squared changes in double) or, where the residual needs its float chain,
// per column, grid steps of the binade the residual predicted for the
// column; the residual then applies the columns in order
// (fast_residual.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lattice/fast_rows.hpp"

namespace lattice {

// Columns padded to whole blocks of eight, as every per-column array of the
// feed is laid out.
inline std::size_t feed_padded_columns(int n) {
  return (static_cast<std::size_t>(n) + 1 + 7) / 8 * 8;
}

struct residual_feed {
  // Set by the residual: the next step is to feed it and to write the
  // velocity it starts from into u_old, v_old (their values already equal u
  // and v). A step feeds once, then the residual sets it again.
  bool wanted = false;
  // Per column, padded to whole blocks of eight: bit patterns of 2^e for
  // the predicted binade e of each chain.
  std::size_t padded = 0;
  std::vector<std::uint64_t> base_s;
  std::vector<std::uint64_t> base_r;
  // Columns whose chain may leave its binade, in increasing order: the step
  // keeps their new velocity, column after column (watch_u[w * (m+1) + j]),
  // so that the serial chain they may need reads it in a row, not a cache
  // line per node down a column of the fields.
  std::vector<int> watch;
  std::vector<float> watch_u;
  std::vector<float> watch_v;
  // Set by the residual: the next step feeds the light sums instead (one
  // binade, 2^e with bits light_base, for the whole square sum; the changes
  // in double), light_words per band.
  bool light = false;
  std::uint64_t light_base = 0;
  // Set by the step: band b's sums at sums[(b * residual_sums + q) * padded],
  // or its light sums at sums[b * light_words].
  bool ready = false;
  int bands = 0;
  std::vector<std::uint64_t> sums;
  // Set by the residual, cleared by the step that writes the copy: u_old,
  // v_old hold the velocity before the last step, where the residual that
  // followed the step owes them the copy of the velocity after it.
  bool old_behind = false;
};

inline std::uint64_t* light_words_of(residual_feed& feed, int band) {
  return feed.sums.data() + static_cast<std::size_t>(band) * light_words;
}

}  // namespace lattice
