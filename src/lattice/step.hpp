// One time step: collision, streaming, wall/lid/corner conditions, moments,
// in this order, on the shared fields.
#pragma once

#include "lattice/lattice.hpp"

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                  const float& tau, field& f, const float& lid_speed);

}  // namespace lattice
