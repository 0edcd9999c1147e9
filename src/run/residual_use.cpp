#include "run/residual_use.hpp"

#include "run/report_steps.hpp"

namespace run {

bool residual_seen(std::int32_t step, const run_settings& run) {
  return !run.history.empty() || report_step(step + 1) ||
         (report_step(step) && !run.checkpoint.empty());
}

residual_use residual_use_at(std::int32_t step, const run_settings& settings) {
  return {residual_seen(step, settings), residual_seen(step + 1, settings), settings.tolerance};
}

}  // namespace run
