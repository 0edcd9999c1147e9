// Checkpoints in a run (CAVITY_CHECKPOINT): when the driver writes them, and
// how a run continues from one. Without the setting each of these does
// nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "lattice/run_state.hpp"
#include "platform/platform.hpp"
#include "run/solver.hpp"

namespace run {

struct run_context;

// What the run keeps for its checkpoints: the residual of every report so
// far (a resumed run writes them again) and when the last one was written.
struct checkpoint_keeper {
  std::vector<float> reported_residuals;
  std::chrono::steady_clock::time_point last_checkpoint;
  std::int32_t checkpoint_step = 0;  // of the checkpoint written last or resumed, 0: none
  platform::file lock;               // held for the whole run (claim_checkpoint)
};

// Before the dialogue: takes the checkpoint's path for this run
// (claim_checkpoint), so that a second run on it is refused at once.
void claim_checkpoint_path(run_context& run);

// After the dialogue and the initial state, before the solver is made: when
// the checkpoint file holds a checkpoint of this run, puts its state into
// `start`, writes the progress reports it records, and returns its step, the
// last one done; else returns 0.
std::int32_t resume_run(run_context& run, lattice::run_state& start, float& residual);

// At a report step whose stop test let the run go on: notes the residual
// the report showed, and writes a checkpoint when one is due (the first
// report once CAVITY_CHECKPOINT_EVERY seconds have passed since the last).
void keep_checkpoint(run_context& run, solver& s, float residual, std::int32_t step,
                     float reported);

// The steps run with the stop signals deferred (platform::defer_stop_signals)
// while a checkpoint is kept: between steps, a stop signal noted meanwhile
// makes the run write a checkpoint of the last step done (unless one of it
// was just written) and then end the way the signal ends it. `step` is the
// last step done, whose stop test let the run go on. Without checkpoints,
// or before the steps, the signals end the run at once.
void start_stop_deferral(const run_context& run);
void stop_if_signalled(run_context& run, solver& s, float residual, std::int32_t step);
// After the last step: a signal noted since the last look ends the run now,
// with the checkpoint written last; the signals end it at once from here on.
void end_stop_deferral(run_context& run);

// At the normal end of the run: the checkpoint is no longer needed.
void drop_checkpoint(run_context& run);

}  // namespace run
