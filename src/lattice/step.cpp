#include "lattice/step.hpp"

#include "lattice/fast_kernel.hpp"
#include "lattice/reference_kernel.hpp"
#include "lattice/run_settings.hpp"

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v, const float& tau,
                  field& f, const float& lid_speed) {
  const run_settings& run = settings();
  if (run.reference) {
    reference_advance_step(n, m, rho, u, v, tau, f, lid_speed);
    return;
  }
  fast_advance_step(n, m, rho, u, v, tau, f, lid_speed, fast_kernel_workers(n, m, run.threads));
}

}  // namespace lattice
