#include "lattice/step.hpp"

#include "lattice/reference_kernel.hpp"

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v, const float& tau,
                  field& f, const float& lid_speed) {
  reference_advance_step(n, m, rho, u, v, tau, f, lid_speed);
}

}  // namespace lattice
