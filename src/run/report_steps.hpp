// Which steps write a progress report: every 50th; and the most steps a run takes.
#pragma once

#include <cstdint>

namespace run {

constexpr std::int32_t report_interval = 50;

// The step limit: a run takes at most this many steps.
constexpr std::int32_t max_steps = 1000000;

// The report rule compares the remainder, as a real, with 0.01. r is an
// integer 0..49, exact as a float, so the test holds exactly when r == 0.
inline bool report_step(std::int32_t step) {
  const std::int32_t r = step - report_interval * (step / report_interval);
  return static_cast<float>(r) < 0.01f;
}

}  // namespace run
