#include "run/resume.hpp"

#include <chrono>
#include <vector>

#include "lattice/run_settings.hpp"
#include "platform/platform.hpp"
#include "run/checkpoint.hpp"
#include "run/console_records.hpp"
#include "run/report_steps.hpp"
#include "run/run_parameters.hpp"
#include "run/snapshot_in_flight.hpp"

namespace run {

namespace {

using clock_type = std::chrono::steady_clock;

// The residual of every report so far: a resumed run writes them again.
std::vector<float> reported_residuals;
clock_type::time_point last_checkpoint;
// The step of the checkpoint written last (or resumed from), 0 for none.
std::int32_t checkpoint_step = 0;

bool enabled() { return !lattice::settings().checkpoint.empty(); }

// The checkpoint of the solver's state after `step`, with the reports so far.
void write_state(solver& s, float residual, std::int32_t step) {
  // Every field as the plain kernel holds it, whichever solver runs.
  const lattice::run_state now = solver_export(s);
  checkpoint_scalars scalars;
  scalars.n = now.g.n;
  scalars.m = now.g.m;
  scalars.reynolds = run_reynolds();
  scalars.tau = now.tau;
  scalars.lid_speed = now.lid_speed;
  scalars.step = step;
  scalars.residual = residual;
  scalars.velocity_square_sum = now.velocity_square_sum;
  write_checkpoint(lattice::settings().checkpoint, scalars, reported_residuals, now.f, now.rho,
                   now.u, now.v, now.u_old, now.v_old);
  checkpoint_step = step;
  last_checkpoint = clock_type::now();
}

}  // namespace

void claim_checkpoint_path() {
  if (enabled()) claim_checkpoint(lattice::settings().checkpoint);
}

std::int32_t resume_run(lattice::run_state& start, float& residual) {
  if (!enabled()) return 0;
  // One report every report_interval steps up to the step limit: the list
  // never grows past this.
  reported_residuals.reserve(static_cast<std::size_t>(max_steps / report_interval));
  last_checkpoint = clock_type::now();
  checkpoint_scalars scalars;
  scalars.n = start.g.n;
  scalars.m = start.g.m;
  scalars.reynolds = run_reynolds();
  scalars.tau = start.tau;
  scalars.lid_speed = start.lid_speed;
  if (!read_checkpoint(lattice::settings().checkpoint, scalars, reported_residuals, start.f,
                       start.rho, start.u, start.v, start.u_old, start.v_old))
    return 0;
  residual = scalars.residual;
  start.velocity_square_sum = scalars.velocity_square_sum;
  int number = 0;
  for (const float shown : reported_residuals) write_progress_report(++number, shown);
  last_checkpoint = clock_type::now();
  checkpoint_step = scalars.step;
  return scalars.step;
}

void keep_checkpoint(solver& s, float residual, std::int32_t step, float reported) {
  if (!enabled()) return;
  reported_residuals.push_back(reported);
  const lattice::run_settings& run = lattice::settings();
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() -
                                                                      last_checkpoint);
  if (since.count() < run.checkpoint_every) return;
  // The report's records come before the checkpoint that holds it.
  settle_snapshot();
  write_state(s, residual, step);
}

void start_stop_deferral() {
  if (enabled()) platform::defer_stop_signals(true);
}

void stop_if_signalled(solver& s, float residual, std::int32_t step) {
  if (platform::stop_signal() == 0) return;
  // A snapshot in flight is in place first, its records written, as before
  // any checkpoint; then the state of this step, unless it was just saved.
  settle_snapshot();
  if (checkpoint_step != step) write_state(s, residual, step);
  platform::end_by_stop_signal();
}

void end_stop_deferral() {
  if (!enabled()) return;
  // The last step's stop test ended the run, or the step limit did: no run
  // goes on from there, so a signal noted meanwhile ends it without another
  // checkpoint; the one written last stands.
  if (platform::stop_signal() != 0) {
    settle_snapshot();
    platform::end_by_stop_signal();
  }
  platform::defer_stop_signals(false);
}

void drop_checkpoint() {
  if (!enabled()) return;
  remove_checkpoint(lattice::settings().checkpoint);
  release_checkpoint();
}

}  // namespace run
