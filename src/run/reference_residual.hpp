#pragma once

#include "lattice/lattice.hpp"

namespace run {

// The plain serial transcription, the reference for any faster residual:
// the relative change of the velocity in the last step; copies u, v into
// u_old, v_old. velocity_square_sum holds the squared velocities of every
// call so far; never reset, so late in a run small changes weigh less and
// slow nodes stop adding to it.
void reference_update_residual(const int& n, const int& m, float& residual,
                               const lattice::field& u, const lattice::field& v,
                               lattice::field& u_old, lattice::field& v_old,
                               float& velocity_square_sum);

}  // namespace run
