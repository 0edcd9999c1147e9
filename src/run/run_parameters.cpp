#include "run/run_parameters.hpp"

#include "platform/fp_flags.hpp"
#include "textio/reader.hpp"
#include "textio/units.hpp"

namespace run {

namespace {

constexpr int parameter_unit = 0;
constexpr char parameter_file[] = "Input_Parameters.Input";

}  // namespace

void read_reynolds(float& reynolds) {
  // Record 1 is a title and is skipped whole; record 2 starts with Re.
  textio::open_unit(parameter_unit, parameter_file, sizeof parameter_file - 1);
  textio::read_begin(parameter_unit);
  textio::read_end();
  textio::read_begin(parameter_unit);
  textio::read_real(reynolds);
  textio::read_end();
  textio::close_unit(parameter_unit);
}

void set_run_parameters(const int& m, const float& reynolds, float& tau, float& lid_speed) {
  set_run_parameters(m, reynolds, 0.1f, tau, lid_speed);
}

void set_run_parameters(const int& m, const float& reynolds, const float& chosen_lid_speed,
                        float& tau, float& lid_speed) {
  lid_speed = chosen_lid_speed;
  //   viscosity = m lid_speed / Re,   tau = 3 viscosity + 1/2
  // The viscosity is kept in double: tau is rounded once, at the end.
  const double viscosity = platform::checked(
      (static_cast<double>(m) * static_cast<double>(lid_speed)) / static_cast<double>(reynolds));
  tau = platform::checked(static_cast<float>(viscosity * 3.0 + 0.5));
}

}  // namespace run
