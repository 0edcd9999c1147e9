// The run's parameters: the Reynolds number from the parameter file, and the
// lid speed and relaxation time that follow from it.
#pragma once

namespace run {

// What initialize_run hands back to the driver: the Reynolds number, which a
// checkpoint belongs to, and the two scalars that follow from it.
struct run_parameters {
  float reynolds = 0.0f;
  float tau = 0.0f;
  float lid_speed = 0.0f;
};

// Opens "Input_Parameters.Input" (created empty when missing), skips its
// first record and reads the Reynolds number from the second; a file that
// holds no number there ends the run with the reader's report.
void read_reynolds(float& reynolds);

// lid_speed = 0.1 and tau = 3 m lid_speed / reynolds + 0.5, with the number
// of intervals in y as the length scale. Re = 0 traps (divide by zero).
void set_run_parameters(const int& m, const float& reynolds, float& tau, float& lid_speed);

// The same with the lid speed chosen by the run (CAVITY_LID_SPEED) in place of 0.1.
void set_run_parameters(const int& m, const float& reynolds, const float& chosen_lid_speed,
                        float& tau, float& lid_speed);

}  // namespace run
