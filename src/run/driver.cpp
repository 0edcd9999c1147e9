#include "run/driver.hpp"

#include <cstdint>
#include <climits>
#include <string>
#include <utility>

#include "lattice/grid.hpp"
#include "lattice/run_state.hpp"
#include "output/result_records.hpp"
#include "run/console_records.hpp"
#include "run/foreign_files.hpp"
#include "run/history.hpp"
#include "run/initialize.hpp"
#include "run/report_steps.hpp"
#include "run/residual_use.hpp"
#include "run/resume.hpp"
#include "run/snapshot_in_flight.hpp"
#include "run/solver.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"
#include "textio/reader.hpp"
#include "textio/writer.hpp"

namespace run {

namespace {

void read_size(const char* prompt, std::int32_t& size) {
  write_console_record(prompt);
  textio::read_begin(textio::console);
  textio::read_integer(size);
  textio::read_end();
}

// Reserves one run-long field; a field that cannot be had ends the run.
void allocate_field(lattice::field& field, std::uint64_t elements) {
  // On a 32-bit target the element count itself may not fit in size_t.
  if (elements > SIZE_MAX / sizeof(float)) textio::fatal_alloc(textio::error_code::F6772);
  textio::assign_or_report(field, static_cast<std::size_t>(elements), 0.0f,
                           textio::error_code::F6772);
}

}  // namespace

void run_solver(const run_settings& settings) {
  // Never destroyed: the run ends the process.
  run_context run;
  run.settings = settings;
  run.snapshot.hold = run.settings.snapshot_hold;
  // Before the dialogue: a parameter file or "Result.dat" that another user
  // holds, a history file that cannot be made, or a checkpoint that another
  // run holds or no run may use, is refused before anything is asked; and
  // every refusal comes before the history is cut, so that a refused run
  // leaves a live run's history as it was.
  refuse_foreign_files();
  check_history(run.settings.history);
  claim_checkpoint_path(run);
  history_file history;
  open_history(history, run.settings.history);
  // 1.0e-7 unless CAVITY_TOLERANCE gives another bound.
  const float residual_tolerance = run.settings.tolerance;
  std::int32_t n = 0;
  std::int32_t m = 0;
  write_console_record("* Please Enter Dimensions(n And m Respectively).*");
  read_size("n=", n);
  read_size("m=", m);

  if (n < 1 || m < 1) {
    std::string message = "cavity: the grid needs n >= 1 and m >= 1 (n=" + std::to_string(n) +
                          ", m=" + std::to_string(m) + ")";
    textio::fatal_usage(message.c_str());
  }

  const lattice::grid g = lattice::make_grid(n, m);
  if (!lattice::grid_addressable(g)) textio::fatal_alloc(textio::error_code::F6772);
  // The six fields take 14 floats a node, and every step and snapshot needs
  // its scratch besides. A grid the process cannot get all of that for is
  // refused before anything is touched: not killed by the system half-way
  // through filling the fields, nor ended at the first snapshot.
  if (g.nodes > UINT64_MAX / 256) textio::fatal_alloc(textio::error_code::F6772);
  const solver_kind kind = run.settings.reference ? solver_kind::reference : solver_kind::fast;
  const int threads = run.settings.threads;
  const std::uint64_t need = lattice::run_fields_bytes(g.nodes) +
                             solver_scratch_bytes(kind, g, threads) + snapshot_copy_bytes(kind, g) +
                             output::snapshot_file_memory_bytes(n, m);
  if (need > platform::available_memory()) textio::fatal_alloc(textio::error_code::F6772);
  lattice::run_state start;
  start.g = g;
  allocate_field(start.u, g.nodes);
  allocate_field(start.v, g.nodes);
  allocate_field(start.f, 9 * g.nodes);
  allocate_field(start.rho, g.nodes);
  allocate_field(start.v_old, g.nodes);
  allocate_field(start.u_old, g.nodes);

  float residual = 1.0e30f;
  run.parameters = initialize_run(n, m, start.rho, start.u, start.v, start.tau, start.f,
                                  start.u_old, start.v_old, start.lid_speed, run.settings.lid_speed);
  start_history_clock(history);
  const std::int32_t resumed = resume_run(run, start, residual);
  solver s = make_solver(kind, std::move(start), threads, run.settings.isa,
                         run.settings.follow_load);
  write_history_header(history, residual_tolerance,
                       kind == solver_kind::reference ? "reference" : solver_isa(s), solver_team(s));

  // With checkpoints, a stop signal from here on saves the last step first.
  start_stop_deferral(run);
  for (std::int32_t step = resumed + 1; step <= max_steps; ++step) {
    solver_advance(s);
    const bool report = report_step(step);
    const float reported = residual;
    if (report) {
      // The last report's records are out, and the history lines up to
      // this step with them; this report's snapshot and records follow
      // while the steps go on.
      settle_snapshot(run.snapshot);
      flush_history(history);
      write_report_snapshot(run.snapshot, s, run.result_file, step / report_interval, residual);
    }
    solver_update_residual(s, residual, residual_use_at(step, run.settings));
    record_history(history, step, residual);
    // Not `residual < residual_tolerance`: a residual that is not a number
    // fails every comparison, and this way it stops the run instead of
    // running on to the step limit. A residual equal to the tolerance goes on.
    if (!(residual >= residual_tolerance)) break;
    if (report && step < max_steps) keep_checkpoint(run, s, residual, step, reported);
    if (step < max_steps) stop_if_signalled(run, s, residual, step);
  }
  end_stop_deferral(run);

  settle_snapshot(run.snapshot);
  close_history(history);
  finish_run(run, s);
  drop_checkpoint(run);
  textio::exit_normally();
}

void finish_run(run_context& run, solver& s) {
  settle_snapshot(run.snapshot);
  solver_write_result_file(s, run.result_file);
  write_console_record("");
  write_console_record("Solution Has Finished!");
  write_console_record("");
  write_console_record("Thanks For Using This Code.");
  write_console_record("");
}

}  // namespace run
