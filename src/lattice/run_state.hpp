// Everything a run holds between two steps, in the plain order (lattice.hpp):
// what the next step and the next residual read, so that a run exported here
// and started again from it goes on bit for bit.
#pragma once

#include <cstdint>

#include "lattice/grid.hpp"
#include "lattice/lattice.hpp"

namespace lattice {

struct run_state {
  grid g;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  field f;  // nine floats a node, (k, i, j) at dist_index
  field rho, u, v;
  field u_old, v_old;  // the velocity at the last residual
  // The residual's running sum of squared velocities, over every call so far.
  float velocity_square_sum = 1.0e-30f;
};

// The six fields of `nodes` nodes in bytes: f's nine floats a node and one
// each of rho, u, v, u_old and v_old.
inline std::uint64_t run_fields_bytes(std::uint64_t nodes) { return 14 * nodes * sizeof(float); }

}  // namespace lattice
