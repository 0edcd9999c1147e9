// The fields at the start of a run: fluid at rest at density 5, the lid's
// nodes moving.
#pragma once

#include "lattice/lattice.hpp"

namespace run {

// Sets every entry of the six fields (their sizes are those of the grid).
void fill_initial_state(const int& n, const int& m, const float& lid_speed, lattice::field& rho,
                        lattice::field& u, lattice::field& v, lattice::field& f,
                        lattice::field& u_old, lattice::field& v_old);

}  // namespace run
