// Who looks at the residual a step leaves: the stop test always, which a
// bound on the float chain may answer alone (residual_bound.hpp); the exact
// value wherever it is seen.
#pragma once

#include <cstdint>

#include "lattice/fast_residual.hpp"
#include "run/run_settings.hpp"

namespace run {

using lattice::residual_use;

// The value of `step` is seen by the next step's progress report, by a
// checkpoint kept at this report, and by the residual history of every step.
bool residual_seen(std::int32_t step, const run_settings& settings);

// What `step` of a run with `settings` asks of its residual, with the stop test's tolerance.
residual_use residual_use_at(std::int32_t step, const run_settings& settings);

}  // namespace run
