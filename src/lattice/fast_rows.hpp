// Row operations of the fast kernel. A row of f holds the nine values of
// nodes i = 0..n in the storage order of f (k fastest). A ring row holds
// post-collision values plane by plane: direction k of node i at
// k * plane + ring_pad + i, with zeros in the padding around the nodes.
#pragma once

#include <cstddef>

namespace lattice {

constexpr int ring_pad = 8;

// Floats per direction plane of a ring row for a grid of n intervals.
std::size_t fast_ring_plane(int n);

// Post-collision values of one row: `in` the row of f, `rho`, `u`, `v` the
// row of each node field; writes nodes 0..n of the nine planes of `out`.
using collide_row_fn = void (*)(int n, const float* in, const float* rho, const float* u,
                                const float* v, float tau, float* out, std::size_t plane);

// Streaming and moments of the interior nodes 1..n-1 of an interior row.
using output_interior_fn = void (*)(int n, const float* below, const float* here,
                                    const float* above, std::size_t plane, float* f_row,
                                    float* rho_row, float* u_row, float* v_row);

struct row_code {
  collide_row_fn collide;
  output_interior_fn output_interior;
  const char* isa;
};

// The best variant this processor runs (AVX-512, AVX2 or portable).
const row_code& fast_row_code();
// The variant named "avx512", "avx2" or "generic", when this processor
// runs it; else null.
const row_code* fast_row_code_named(const char* isa);

// The equilibrium value of direction k at one node, as the collision stores it.
float fast_equilibrium(float rho, float u, float v, int k);

// Streaming, walls, lid, corners and moments for row j. `below`, `here` and
// `above` are the ring rows j-1, j, j+1 (null outside the grid). Writes the
// row of f and rho at every node of the row, u and v at interior nodes.
// `rho`, `u`, `v` still hold the start of the step on entry (the corner
// equilibria of row 0 are taken from them).
void fast_output_row(const row_code& code, int n, int m, int j, const float* below,
                     const float* here, const float* above, std::size_t plane, float lid_speed,
                     float* f_row, float* rho_row, float* u_row, float* v_row);

}  // namespace lattice
