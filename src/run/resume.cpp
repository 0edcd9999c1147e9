#include "run/resume.hpp"

#include <chrono>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "run/checkpoint.hpp"
#include "run/console_records.hpp"
#include "run/report_steps.hpp"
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

// What a stop signal that finds the run held up (a snapshot or a report
// waiting on a pipe nobody reads, a disk that does not answer) leaves: the
// checkpoint kept last, or none.
void note_stop_line(const run_context& run) {
  const std::string held = "cavity: stopped while the run was held up in a write: ";
  const std::int32_t step = run.checkpoints.checkpoint_step;
  platform::set_stop_line(
      step == 0 ? held + "no checkpoint could be written"
                : held + "the checkpoint of step " + std::to_string(step) +
                      ", the last one kept, stands in " + run.settings.checkpoint);
}

// The checkpoint of the solver's state after `step`, with the reports so
// far. At a stop (`why` given), a file that cannot be written is told back
// in `why` (false) instead of ending the run.
bool write_state(run_context& run, solver& s, float residual, std::int32_t step,
                 std::string* why = nullptr) {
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
  if (why == nullptr)
    write_checkpoint(run.settings.checkpoint, scalars, run.checkpoints.reported_residuals, now.f,
                     now.rho, now.u, now.v, now.u_old, now.v_old, solver_team(s));
  else if (!write_checkpoint_or_say(run.settings.checkpoint, scalars,
                                    run.checkpoints.reported_residuals, now.f, now.rho, now.u,
                                    now.v, now.u_old, now.v_old, solver_team(s), *why))
    return false;
  run.checkpoints.checkpoint_step = step;
  run.checkpoints.last_checkpoint = clock_type::now();
  note_stop_line(run);
  return true;
}

}  // namespace

void claim_checkpoint_path(run_context& run) {
  if (enabled(run)) claim_checkpoint(run.settings.checkpoint, run.checkpoints.lock);
}

std::int32_t resume_run(run_context& run, lattice::run_state& start, float& residual) {
  if (!enabled(run)) return 0;
  std::vector<float>& reported_residuals = run.checkpoints.reported_residuals;
  // One report every report_interval steps up to the step limit: the list
  // never grows past this.
  reported_residuals.reserve(static_cast<std::size_t>(max_steps / report_interval));
  run.checkpoints.last_checkpoint = clock_type::now();
  checkpoint_scalars scalars;
  scalars.n = start.g.n;
  scalars.m = start.g.m;
  scalars.reynolds = run.parameters.reynolds;
  scalars.tau = start.tau;
  scalars.lid_speed = start.lid_speed;
  if (!read_checkpoint(run.settings.checkpoint, scalars, reported_residuals, start.f, start.rho,
                       start.u, start.v, start.u_old, start.v_old, start_team(run.settings)))
    return 0;
  residual = scalars.residual;
  start.velocity_square_sum = scalars.velocity_square_sum;
  int number = 0;
  for (const float shown : reported_residuals) write_progress_report(++number, shown);
  run.checkpoints.last_checkpoint = clock_type::now();
  run.checkpoints.checkpoint_step = scalars.step;
  return scalars.step;
}

void keep_checkpoint(run_context& run, solver& s, float residual, std::int32_t step,
                     float reported) {
  if (!enabled(run)) return;
  run.checkpoints.reported_residuals.push_back(reported);
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(
      clock_type::now() - run.checkpoints.last_checkpoint);
  if (since.count() < run.settings.checkpoint_every) return;
  // The report's records come before the checkpoint that holds it.
  settle_snapshot(run.snapshot);
  write_state(run, s, residual, step);
}

void start_stop_deferral(const run_context& run) {
  if (!enabled(run)) return;
  note_stop_line(run);
  platform::defer_stop_signals(true);
}

void stop_if_signalled(run_context& run, solver& s, float residual, std::int32_t step) {
  if (platform::stop_signal() == 0) return;
  // A snapshot in flight is in place first, its records written, as before
  // any checkpoint (one held up in a pipe that nobody reads ends the run,
  // with the checkpoint kept last); then the state of this step, unless it
  // was just saved.
  settle_snapshot(run.snapshot);
  platform::take_stop_signal();
  std::string why;
  if (run.checkpoints.checkpoint_step != step && !write_state(run, s, residual, step, &why)) {
    // The run ends by the signal all the same: it says so, in one line.
    const std::int32_t kept = run.checkpoints.checkpoint_step;
    const std::string line =
        "cavity: the checkpoint of step " + std::to_string(step) + " could not be written (" +
        why + "): " +
        (kept == 0 ? std::string("the run leaves no checkpoint")
                   : "the checkpoint of step " + std::to_string(kept) +
                         ", the last one kept, stands in " + run.settings.checkpoint) +
        "\r\n";
    platform::write_stream(platform::std_err, line.data(), line.size());
  }
  platform::end_by_stop_signal();
}

void end_stop_deferral(run_context& run) {
  if (!enabled(run)) return;
  // The last step's stop test ended the run, or the step limit did: no run
  // goes on from there, so a signal noted meanwhile ends it without another
  // checkpoint; the one written last stands.
  if (platform::stop_signal() != 0) {
    settle_snapshot(run.snapshot);
    platform::end_by_stop_signal();
  }
  platform::defer_stop_signals(false);
}

void drop_checkpoint(run_context& run) {
  if (!enabled(run)) return;
  remove_checkpoint(run.settings.checkpoint);
  release_checkpoint(run.checkpoints.lock);
}

}  // namespace run
