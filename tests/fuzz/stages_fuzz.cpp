// The fuzz build's time step and residual, in place of step.cpp and
// update_residual.cpp: the reference stages with the pending-trap check
// around them, and a residual of 0 after the first step, so that the stop
// test ends every fuzzed run there and finish_run follows.
#include "fuzz/fuzz_platform.hpp"
#include "lattice/reference_kernel.hpp"
#include "lattice/step.hpp"
#include "run/residual.hpp"

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v, const float& tau,
                  field& f, const float& lid_speed) {
  fuzz::take_pending_fp_trap();
  reference_advance_step(n, m, rho, u, v, tau, f, lid_speed);
  fuzz::take_pending_fp_trap();
}

}  // namespace lattice

namespace run {

void update_residual(const int& n, const int& m, float& residual, const lattice::field& u,
                     const lattice::field& v, lattice::field& u_old, lattice::field& v_old) {
  reference_update_residual(n, m, residual, u, v, u_old, v_old);
  fuzz::take_pending_fp_trap();
  residual = 0.0f;
}

}  // namespace run
