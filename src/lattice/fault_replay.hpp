// The reference stages repeated operation by operation, each rounding and
// each division followed by a test of the exception flags: where the traps
// do not take, a stage that raised a flag is replayed to find which of its
// faults a trapping machine meets first. Where the traps work, the faulting
// operation traps itself. Every replay lowers the flags the stage raised,
// ends the run at the first fault it meets, and reads only inputs that the
// stage left unchanged.
#pragma once

#include "lattice/lattice.hpp"

namespace lattice {

// The collision of node (i, j), from its nine distributions before it.
void replay_collision_node(int n, int i, int j, const field& rho, const field& u,
                           const field& v, float tau, const float* f_before);

// The lid pass, from f after the stage: it reads only directions it keeps.
void replay_lid_pass(int n, int m, const field& f, float lid_speed);

// The moments, from f and from the densities the stage stored.
void replay_moments(int n, int m, const field& f, const field& rho);

}  // namespace lattice
