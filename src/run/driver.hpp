#pragma once

#include "lattice/lattice.hpp"

namespace run {

// The whole run: the grid-size dialogue, the fields, the main loop, the end.
[[noreturn]] void run_solver();

// Writes the result file a last time and the closing records.
void finish_run(const int& n, const int& m, const float& lid_speed, const lattice::field& rho,
                const lattice::field& u, const lattice::field& v);

}  // namespace run
