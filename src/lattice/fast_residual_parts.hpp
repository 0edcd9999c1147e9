// The fast residual's parts, by job, for its own files alone: what the
// steps feed it and the same sums from the fields (fast_residual_feeds.cpp),
// the column predictions (fast_residual_predict.cpp), the serial scan
// (fast_residual_scan.cpp); the bound is residual_bound.hpp, and
// fast_residual.cpp strings them together.
#pragma once

#pragma GCC diagnostic ignored "-Wpsabi"

#include <bit>
#include <cstddef>
#include <cstdint>

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_residual.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/residual_feed.hpp"

namespace lattice::residual_parts {

inline constexpr int lanes = 8;

// An addend past the binade spoils its column's counts: such a column gets a
// count that no binade holds, so it runs the serial chain.
inline constexpr std::int64_t spoiled = std::int64_t{1} << 40;

// The binade of a positive normal float below the top binade, else none.
// Bit arithmetic: the scan runs it on one thread for every column.
inline int binade_of(double x) {
  if (!(x >= 0x1p-126) || !(x < 0x1p127)) return no_binade;
  return static_cast<int>((std::bit_cast<std::uint64_t>(x) >> 52) & 0x7ff) - 1023;
}

// 2^e for the exponents of the float binades and their steps (-149 .. 128).
inline double power_of_two(int e) {
  return std::bit_cast<double>(static_cast<std::uint64_t>(e + 1023) << 52);
}

// The grid a column's sums are counted on; a column with no prediction is
// counted on 2^0's and then sent to the serial chain.
inline std::uint64_t base_bits(int binade) {
  return std::bit_cast<std::uint64_t>(power_of_two(binade == no_binade ? 0 : binade));
}

// One chain's column summary from its four sums.
inline column_sum chain_sum(std::uint64_t even, std::uint64_t odd, std::uint64_t any,
                            std::uint64_t big) {
  column_sum sum;
  const bool too_big = (big >> 63) != 0;
  sum.steps[0] = too_big ? spoiled : static_cast<std::int64_t>(even);
  sum.steps[1] = too_big ? spoiled : static_cast<std::int64_t>(odd);
  sum.nonzero = any != 0;
  return sum;
}

typedef std::uint64_t v8u __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));

// What the steps feed (fast_residual_feeds.cpp).

// Both chains of columns c0 .. c1-1 from the fields, eight at a time.
void summarize_columns(fast_residual& res, const lattice::row_code& rows, int c0, int c1,
                       const std::uint64_t* base_s, const std::uint64_t* base_r);

// The sums of eight columns from c0 on, from the steps' bands, band after
// band: a band started on the parity the bands before it left.
void join_bands(fast_residual& res, const lattice::residual_feed& feed, int c0, int width);

// The light sums of a fed step, over its bands.
struct light_result {
  std::uint64_t steps = 0;
  bool bad = false;
  double change = 0.0;
};
light_result gather_light(const std::uint64_t* words, int blocks);

// The light sums of the fields themselves, for a call no step fed.
light_result light_from_fields(fast_residual& res, const lattice::row_code& rows,
                               std::uint64_t base, int workers);

// The binade [2^e, 2^(e+1)) whose grid steps a light feed counts: one whose
// top is still a float's binade, so that a sum inside it cannot overflow.
bool light_binade(float s, int& e);

// The square sum a light feed gives, when its counts are the chain's own.
bool light_square_sum(float start, int e, const light_result& light, float& s);

// The predictions (fast_residual_predict.cpp).

// The next call starts where this one ended: the same column increments,
// shifted by the growth of the square sum.
void predict(fast_residual& res, float s_start);

// Both chains' column predictions from the call's own fields.
void predict_from_fields(fast_residual& res, int workers);

// The predicted grids, as the column sums read them.
void set_grids(fast_residual& res, lattice::residual_feed& feed);

// The predicted grids, as the steps and the column sums read them, and the
// columns the steps are to keep the velocity of.
void publish_grids(fast_residual& res, lattice::residual_feed& feed);

// The columns whose velocity the steps keep, at most.
std::size_t watched_columns(int n);

// The columns the residual keeps a state for: one per node of a row.
inline std::size_t residual_column_count(int n) { return static_cast<std::size_t>(n) + 1; }

// The residual's and the feed's storage for an n x m grid, made once.
void prepare(fast_residual& res, int n, int m, lattice::residual_feed& feed);

// The serial scan (fast_residual_scan.cpp).

// The velocity as it stands: the kernel's fields.
void fetch_velocity(fast_residual& res, lattice::fast_kernel& kern);

// The columns applied in order, each one's summary where its prediction
// holds, else the reference's serial chain over it.
void scan_columns(fast_residual& res, lattice::fast_kernel& kern);

}  // namespace lattice::residual_parts
