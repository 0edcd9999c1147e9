#pragma once

#include "lattice/lattice.hpp"
#include "run/run_parameters.hpp"

namespace run {

// Reads the Reynolds number from the parameter file, sets lid_speed and tau,
// fills the fields with fluid at rest (lid moving), pauses, writes the banner:
// read_reynolds, set_run_parameters, fill_initial_state, the pause and
// write_start_banner, in this order. Returns the Reynolds number with tau
// and lid_speed. `lid_speed_wanted`: the run's setting (CAVITY_LID_SPEED).
run_parameters initialize_run(const int& n, const int& m, lattice::field& rho,
                              lattice::field& u, lattice::field& v, float& tau, lattice::field& f,
                              lattice::field& u_old, lattice::field& v_old, float& lid_speed,
                              float lid_speed_wanted = 0.1f);

// The three records that open the run, after the pause.
void write_start_banner();

}  // namespace run
