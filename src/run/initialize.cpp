#include "run/initialize.hpp"

#include "run/console_records.hpp"
#include "run/initial_state.hpp"
#include "run/run_parameters.hpp"
#include "textio/pause.hpp"

namespace run {

run_parameters initialize_run(const int& n, const int& m, lattice::field& rho,
                              lattice::field& u, lattice::field& v, float& tau, lattice::field& f,
                              lattice::field& u_old, lattice::field& v_old, float& lid_speed,
                              float lid_speed_wanted) {
  float reynolds = 0.0f;
  read_reynolds(reynolds);
  set_run_parameters(m, reynolds, lid_speed_wanted, tau, lid_speed);
  fill_initial_state(n, m, lid_speed, rho, u, v, f, u_old, v_old);
  textio::pause_console();
  write_start_banner();
  return {reynolds, tau, lid_speed};
}

void write_start_banner() {
  // The top of the banner is as wide as the 25-character box below it; it is
  // cut from the full-width rule, which closes the banner.
  write_star_record(25);
  write_console_record("* Please Waite...       *");
  write_star_record(star_rule_length);
}

}  // namespace run
