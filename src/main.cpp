#include "lattice/run_settings.hpp"
#include "run/driver.hpp"
#include "platform/platform.hpp"

int main() {
  platform::guard_standard_streams();
  platform::enable_fp_traps();
  // Before the dialogue: a bad setting is refused before anything is asked.
  lattice::load_run_settings();
  run::run_solver();
}
