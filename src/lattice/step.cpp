#include "lattice/step.hpp"

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_threads.hpp"
#include "lattice/reference_kernel.hpp"

namespace lattice {

// CAVITY_KERNEL=reference runs the plain transcription for the whole run, so
// any run can be checked against it; otherwise the fast kernel.
void advance_step(const int& n, const int& m, field& rho, field& u, field& v, const float& tau,
                  field& f, const float& lid_speed) {
  if (use_reference_kernel()) {
    reference_advance_step(n, m, rho, u, v, tau, f, lid_speed);
    return;
  }
  fast_advance_step(n, m, rho, u, v, tau, f, lid_speed,
                    fast_kernel_workers(n, m, fast_thread_count()));
}

}  // namespace lattice
