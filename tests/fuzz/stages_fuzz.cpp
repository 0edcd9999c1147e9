// The fuzz build's solver, in place of solver.cpp. Every solver holds the
// run twice, the reference's fields and the fast kernel's: each step and
// each residual runs the fast code on the calling thread (so that its
// floating-point flags are seen here) and the reference on its copy, and the
// two must agree bit for bit. After the first step the residual is set to 0,
// so that the stop test ends every fuzzed run there and finish_run follows.
#include <cstring>
#include <string>
#include <utility>

#include "fuzz/fuzz_checks.hpp"
#include "fuzz/fuzz_platform.hpp"
#include "lattice/fast_kernel.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/reference_step.hpp"
#include "output/fast_result_file.hpp"
#include "output/reference_result_file.hpp"
#include "lattice/fast_residual.hpp"
#include "run/reference_residual.hpp"
#include "run/solver.hpp"

namespace {

bool same_bits(const lattice::field& a, const lattice::field& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

std::string grid_text(const lattice::grid& g) {
  return std::to_string(g.n) + " x " + std::to_string(g.m);
}

}  // namespace

namespace run {

solver make_solver_with_workers(solver_kind kind, lattice::run_state&& state, int, const char* isa) {
  solver s;
  s.kind = kind;
  s.tau = state.tau;
  s.lid_speed = state.lid_speed;
  s.velocity_square_sum = state.velocity_square_sum;
  s.g = state.g;
  s.team.most = 1;
  s.plain = state;
  lattice::fast_kernel_import(s.kernel, state, lattice::fast_row_code_named(isa), 1);
  return s;
}

solver make_solver(solver_kind kind, lattice::run_state&& state, int threads, const char* isa,
                   bool) {
  return make_solver_with_workers(kind, std::move(state), threads, isa);
}

void solver_advance(solver& s) {
  fuzz::take_pending_fp_trap();
  lattice::run_state& p = s.plain;
  lattice::reference_advance_step(p.g.n, p.g.m, p.rho, p.u, p.v, s.tau, p.f, s.lid_speed);
  lattice::fast_kernel_step(s.kernel, s.tau, s.lid_speed);
  lattice::run_state fast;
  lattice::fast_kernel_export(s.kernel, fast);
  if (!same_bits(fast.f, p.f) || !same_bits(fast.rho, p.rho) || !same_bits(fast.u, p.u) ||
      !same_bits(fast.v, p.v))
    fuzz::finding("the fast step differs from the reference", grid_text(p.g));
  fuzz::take_pending_fp_trap();
}

// Every step's value exact, whatever the driver asks: each is compared with the reference's.
void solver_update_residual(solver& s, float& residual, const residual_use&) {
  lattice::run_state& p = s.plain;
  float residual_ref = residual;
  float sum_ref = s.velocity_square_sum;
  reference_update_residual(p.g.n, p.g.m, residual_ref, p.u, p.v, p.u_old, p.v_old, sum_ref);
  lattice::fast_update_residual(s.residual, s.kernel, residual, s.velocity_square_sum);
  lattice::run_state fast;
  lattice::fast_kernel_export(s.kernel, fast);
  if (std::memcmp(&residual, &residual_ref, sizeof residual) != 0 ||
      std::memcmp(&sum_ref, &s.velocity_square_sum, sizeof sum_ref) != 0 ||
      !same_bits(fast.u_old, p.u_old) || !same_bits(fast.v_old, p.v_old))
    fuzz::finding("the fast residual differs from the reference", grid_text(p.g));
  fuzz::take_pending_fp_trap();
  residual = 0.0f;
}

lattice::moments_view solver_moments(solver& s) { return lattice::fast_kernel_moments(s.kernel); }

lattice::run_state solver_export(solver& s) {
  lattice::run_state out;
  lattice::fast_kernel_export(s.kernel, out);
  out.tau = s.tau;
  out.lid_speed = s.lid_speed;
  out.velocity_square_sum = s.velocity_square_sum;
  return out;
}

void solver_write_result_file(solver& s, output::result_file_buffers& buffers) {
  const lattice::moments_view now = solver_moments(s);
  output::fast_write_result_file(buffers, s.g.n, s.g.m, s.lid_speed, *now.rho, *now.u, *now.v,
                                 1);
}

std::uint64_t solver_scratch_bytes(solver_kind, const lattice::grid& g, int threads) {
  return lattice::reference_step_scratch_bytes(g.nodes) +
         lattice::fast_kernel_scratch_bytes(g, threads) +
         output::fast_snapshot_scratch_bytes(g.n, g.m);
}

const char* solver_isa(const solver& s) { return lattice::fast_kernel_isa(s.kernel); }

int solver_team(const solver&) { return 1; }

}  // namespace run
