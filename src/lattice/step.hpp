// One time step: collision, streaming, wall/lid/corner conditions, moments,
// in this order, on the shared fields.
#pragma once

#include <cstdint>

#include "lattice/lattice.hpp"

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                  const float& tau, field& f, const float& lid_speed);

// The memory in bytes one step takes beyond the fields with the kernel this
// run uses (the plain kernel's equilibrium array, the fast kernel's rows per
// worker), so that the driver can refuse a grid that could not take a step.
std::uint64_t step_scratch_bytes(int n, int m);

}  // namespace lattice
