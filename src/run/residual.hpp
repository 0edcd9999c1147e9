#pragma once

#include "lattice/lattice.hpp"

namespace run {

// Relative change of the velocity in the last step; copies u, v into u_old, v_old.
void update_residual(const int& n, const int& m, float& residual, const lattice::field& u,
                     const lattice::field& v, lattice::field& u_old, lattice::field& v_old);

// The plain serial transcription, the reference for any faster residual.
void reference_update_residual(const int& n, const int& m, float& residual,
                               const lattice::field& u, const lattice::field& v,
                               lattice::field& u_old, lattice::field& v_old);

}  // namespace run
