// The fuzz build's time step and residual, in place of step.cpp and
// update_residual.cpp. Each runs the fast code on the calling thread (so
// that its floating-point flags are seen here) and the reference on a copy,
// and the two must agree bit for bit. After the first step the residual is
// set to 0, so that the stop test ends every fuzzed run there and finish_run
// follows.
#include <cstring>
#include <string>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_platform.hpp"
#include "lattice/fast_kernel.hpp"
#include "lattice/reference_kernel.hpp"
#include "lattice/step.hpp"
#include "run/fast_residual.hpp"
#include "run/residual.hpp"
#include "run/update_residual.hpp"

namespace {

bool same_bits(const lattice::field& a, const lattice::field& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::string grid_text(int n, int m) { return std::to_string(n) + " x " + std::to_string(m); }

// The fast residual's process-long sum, fed exactly as the reference's own.
float fast_velocity_square_sum = 1.0e-30f;

}  // namespace

namespace lattice {

void advance_step(const int& n, const int& m, field& rho, field& u, field& v, const float& tau,
                  field& f, const float& lid_speed) {
  fuzz::take_pending_fp_trap();
  field rho_ref = rho, u_ref = u, v_ref = v, f_ref = f;
  reference_advance_step(n, m, rho_ref, u_ref, v_ref, tau, f_ref, lid_speed);
  fast_advance_step(n, m, rho, u, v, tau, f, lid_speed, 1);
  fast_release(n, m, rho, u, v, f);  // the plain order and current fields, to compare
  if (!same_bits(f, f_ref) || !same_bits(rho, rho_ref) || !same_bits(u, u_ref) ||
      !same_bits(v, v_ref))
    fuzz::finding("the fast step differs from the reference", grid_text(n, m));
  fuzz::take_pending_fp_trap();
}

}  // namespace lattice

namespace run {

void update_residual(const int& n, const int& m, float& residual, const lattice::field& u,
                     const lattice::field& v, lattice::field& u_old, lattice::field& v_old) {
  lattice::field u_old_ref = u_old, v_old_ref = v_old;
  float residual_ref = residual;
  reference_update_residual(n, m, residual_ref, u, v, u_old_ref, v_old_ref);
  fast_update_residual(n, m, residual, u, v, u_old, v_old, fast_velocity_square_sum, 1);
  if (std::memcmp(&residual, &residual_ref, sizeof residual) != 0 || !same_bits(u_old, u_old_ref) ||
      !same_bits(v_old, v_old_ref))
    fuzz::finding("the fast residual differs from the reference", grid_text(n, m));
  fuzz::take_pending_fp_trap();
  residual = 0.0f;
}

}  // namespace run
