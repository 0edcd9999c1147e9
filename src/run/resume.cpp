#include "run/resume.hpp"

#include <chrono>
#include <vector>

#include "platform/platform.hpp"
#include "run/checkpoint.hpp"
#include "run/console_records.hpp"
#include "run/run_context.hpp"
#include "run/snapshot_in_flight.hpp"

namespace run {

namespace {

using clock_type = std::chrono::steady_clock;

bool enabled(const run_context& run) { return !run.settings.checkpoint.empty(); }

// The team the load leaves at the start, before the solver has one of its own.
int start_team(const run_settings& settings) {
  if (!settings.follow_load) return settings.threads;
  return team_for_load(settings.threads, usable_cores(), platform::other_running_tasks());
}

}  // namespace

std::int32_t resume_run(run_context& run, lattice::run_state& start, float& residual) {
  if (!enabled(run)) return 0;
  std::vector<float>& reported_residuals = run.checkpoints.reported_residuals;
  clock_type::time_point& last_checkpoint = run.checkpoints.last_checkpoint;
  // One report every 50 steps up to the step limit: the list never grows
  // past this.
  reported_residuals.reserve(20000);
  last_checkpoint = clock_type::now();
  checkpoint_scalars scalars;
  scalars.n = start.g.n;
  scalars.m = start.g.m;
  scalars.reynolds = run.parameters.reynolds;
  scalars.tau = start.tau;
  scalars.lid_speed = start.lid_speed;
  if (!read_checkpoint(run.settings.checkpoint, scalars, reported_residuals, start.f,
                       start.rho, start.u, start.v, start.u_old, start.v_old, start_team(run.settings)))
    return 0;
  residual = scalars.residual;
  start.velocity_square_sum = scalars.velocity_square_sum;
  int number = 0;
  for (const float shown : reported_residuals) write_progress_report(++number, shown);
  last_checkpoint = clock_type::now();
  return scalars.step;
}

void keep_checkpoint(run_context& run, solver& s, float residual, std::int32_t step,
                     float reported) {
  if (!enabled(run)) return;
  std::vector<float>& reported_residuals = run.checkpoints.reported_residuals;
  clock_type::time_point& last_checkpoint = run.checkpoints.last_checkpoint;
  reported_residuals.push_back(reported);
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() -
                                                                      last_checkpoint);
  if (since.count() < run.settings.checkpoint_every) return;
  // The report's records come before the checkpoint that holds it.
  settle_snapshot(run.snapshot);
  // Every field as the plain kernel holds it, whichever solver runs.
  const lattice::run_state now = solver_export(s);
  checkpoint_scalars scalars;
  scalars.n = now.g.n;
  scalars.m = now.g.m;
  scalars.reynolds = run.parameters.reynolds;
  scalars.tau = now.tau;
  scalars.lid_speed = now.lid_speed;
  scalars.step = step;
  scalars.residual = residual;
  scalars.velocity_square_sum = now.velocity_square_sum;
  write_checkpoint(run.settings.checkpoint, scalars, reported_residuals, now.f, now.rho, now.u, now.v,
                   now.u_old, now.v_old, solver_team(s));
  last_checkpoint = clock_type::now();
}

void drop_checkpoint(const run_context& run) {
  if (enabled(run)) remove_checkpoint(run.settings.checkpoint);
}

}  // namespace run
