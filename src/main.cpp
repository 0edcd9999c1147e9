#include "run/driver.hpp"
#include "textio/platform.hpp"

int main() {
  platform::guard_standard_streams();
  platform::enable_fp_traps();
  run::run_solver();
}
