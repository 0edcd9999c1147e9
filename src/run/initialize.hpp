#pragma once

#include "lattice/lattice.hpp"

namespace run {

// Reads the Reynolds number from the parameter file, sets lid_speed and tau,
// fills the fields with fluid at rest (lid moving), pauses, writes the banner.
void initialize_run(const int& n, const int& m, lattice::field& rho, lattice::field& u,
                    lattice::field& v, float& tau, lattice::field& f, lattice::field& u_old,
                    lattice::field& v_old, float& lid_speed);

}  // namespace run
