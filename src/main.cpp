#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "run/driver.hpp"
#include "run/run_settings.hpp"
#include "run/snapshot_in_flight.hpp"

int main() {
  platform::guard_standard_streams();
  platform::start_fp_traps(run::report_fault_after_snapshot);
  // Before the dialogue: a bad setting is refused before anything is asked.
  const run::run_settings settings = run::load_run_settings();
  run::run_solver(settings);
}
