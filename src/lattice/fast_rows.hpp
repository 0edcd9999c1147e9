// Row operations of the fast kernel. A row holds the nine values of nodes
// i = 0..n in the storage order of f (k fastest).
#pragma once

namespace lattice {

// Post-collision values of one row: `in` the row of f, `rho`, `u`, `v` the
// row of each node field; writes 9 (n+1) floats to `out`.
using collide_row_fn = void (*)(int n, const float* in, const float* rho, const float* u,
                                const float* v, float tau, float* out);

// The best variant this processor runs (AVX-512, AVX2 or portable).
collide_row_fn fast_collide_row();
const char* fast_collide_row_isa();
// The portable variant, always available.
void fast_collide_row_generic(int n, const float* in, const float* rho, const float* u,
                              const float* v, float tau, float* out);

// The equilibrium value of direction k at one node, as the collision stores it.
float fast_equilibrium(float rho, float u, float v, int k);

// Streaming, walls, lid, corners and moments for row j. `below`, `here` and
// `above` are the post-collision rows j-1, j, j+1 (null outside the grid).
// Writes the row of f and rho at every node of the row, u and v at interior
// nodes. `rho`, `u`, `v` still hold the start of the step on entry (the
// corner equilibria of row 0 are taken from them).
void fast_output_row(int n, int m, int j, const float* below, const float* here,
                     const float* above, float lid_speed, float* f_row, float* rho_row,
                     float* u_row, float* v_row);

}  // namespace lattice
