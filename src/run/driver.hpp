#pragma once

#include "run/run_context.hpp"
#include "run/solver.hpp"

namespace run {

// The whole run with `settings`: the grid-size dialogue, the fields, the main loop, the end.
[[noreturn]] void run_solver(const run_settings& settings);

// Writes the result file a last time and the closing records.
void finish_run(run_context& run, solver& s);

}  // namespace run
