// Row operations of the fast kernel. A row of f is in the fast arrangement
// (direction k of node i at k (n+1) + i, fast_layout.hpp). A ring row holds
// one row after the collision, plane by plane: direction k of node i at
// k * plane + ring_pad + i, then the density and velocity the collision
// used, with zeros in the padding around the nodes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lattice {

constexpr int ring_pad = 8;
constexpr int ring_planes = 12;
constexpr int ring_rho = 9;
constexpr int ring_u = 10;
constexpr int ring_v = 11;

// Floats per plane of a ring row for a grid of n intervals.
std::size_t fast_ring_plane(int n);

// What the collision of one row reads.
struct row_inputs {
  const float* f;    // the row of f
  const float* rho;  // the row of each node field
  const float* u;
  const float* v;
};

// Post-collision values of nodes 0..n of one row into the ring row `out`,
// with the density and velocity used.
using collide_row_fn = void (*)(int n, const row_inputs& in, float tau, float* out,
                                std::size_t plane);

// Streaming and moments of the interior nodes 1..n-1 of an interior row.
using output_interior_fn = void (*)(int n, const float* below, const float* here,
                                    const float* above, std::size_t plane, float* f_row,
                                    float* rho_row, float* u_row, float* v_row);

// The residual's two chains (velocity squares, velocity changes) fed with
// one row: per column, grid steps of the column's predicted binade for an
// even and an odd start, and the bits that tell a zero or a too-large
// addend. `sums` holds eight arrays of whole blocks of eight columns.
enum residual_sum { even_s, odd_s, any_s, big_s, even_r, odd_r, any_r, big_r, residual_sums };
using residual_row_fn = void (*)(int columns, const float* u_old, const float* v_old,
                                 const float* u_new, const float* v_new,
                                 const std::uint64_t* base_s, const std::uint64_t* base_r,
                                 std::uint64_t* const* sums);

// A step's residual terms when one binade holds the whole square sum
// (fast_residual_rows_body.hpp, residual_light_row): per lane, at acc + light_steps,
// light_bad and light_change, eight words each.
enum light_sum { light_steps = 0, light_bad = 8, light_change = 16, light_words = 24 };
using residual_light_row_fn = void (*)(int columns, const float* u_old, const float* v_old,
                                       const float* u_new, const float* v_new,
                                       std::uint64_t base_bits, std::uint64_t* acc);

// The same sums over whole columns of the fields, for a residual whose
// steps did not feed it: `width` (1..8) columns from c0; sum q of column
// c0 + l at out[q * 8 + l].
using residual_columns_fn = void (*)(int n, int m, int c0, int width, const float* u,
                                     const float* v, const float* u_old, const float* v_old,
                                     const std::uint64_t* base_s, const std::uint64_t* base_r,
                                     std::uint64_t* out);

struct row_code {
  collide_row_fn collide;
  output_interior_fn output_interior;
  residual_row_fn residual_row;
  residual_light_row_fn residual_light_row;
  residual_columns_fn residual_columns;
  const char* isa;
};

// The variant named "avx512", "avx2" or "portable", when this processor
// runs it; else null. Null names the best this processor runs.
const row_code* fast_row_code_named(const char* isa);

// Every variant's name, fastest last; the processor may run only some.
constexpr int fast_row_code_count = 3;
extern const char* const fast_row_code_names[fast_row_code_count];

// Streaming, walls, lid, corners and moments for row j. `below`, `here` and
// `above` are the ring rows j-1, j, j+1 (null outside the grid). Writes the
// row of f, the density of every node into `rho_row` and the velocity of
// interior nodes into `u_row` and `v_row`.
void fast_output_row(const row_code& code, int n, int m, int j, const float* below,
                     const float* here, const float* above, std::size_t plane, float lid_speed,
                     float* f_row, float* rho_row, float* u_row, float* v_row);

}  // namespace lattice
