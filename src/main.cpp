#include "run/driver.hpp"
#include "platform/platform.hpp"

int main() {
  platform::enable_fp_traps();
  run::run_solver();
}
