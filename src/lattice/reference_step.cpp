#include "lattice/reference_step.hpp"

#include "lattice/fault_replay.hpp"
#include "lattice/reference_boundaries.hpp"
#include "lattice/reference_collision.hpp"
#include "lattice/reference_moments.hpp"
#include "lattice/reference_streaming.hpp"
#include "platform/fp_flags.hpp"
#include "textio/allocation.hpp"

namespace lattice {

namespace {

// feq, nine floats a node, lives for one plain step.
std::uint64_t feq_floats(std::uint64_t nodes) { return 9 * nodes; }

}  // namespace

void reference_advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                            const float& tau, field& f, const float& lid_speed) {
  const std::size_t count = node_count(n, m);
  if (count == 0) return;  // no nodes: nothing to advance

  // The equilibrium scratch lives for this one step.
  field feq;
  textio::assign_or_report(feq, static_cast<std::size_t>(feq_floats(count)), 0.0f,
                           textio::error_code::F6773);

  // The replays lower the flags: one raised before the step is named first.
  platform::check_fp_flags();
  reference_collision(n, m, rho, u, v, tau, f, feq);
  reference_streaming(n, m, f);
  reference_boundaries(n, m, f, feq, lid_speed);
  reference_moments(n, m, f, rho, u, v);
  // Streaming and the walls only copy; the lid pass and the moments leave
  // every value they read, so one test covers both.
  if (platform::fp_flags_checked() && platform::fp_any_flag_raised()) {
    replay_lid_pass(n, m, f, lid_speed);
    replay_moments(n, m, f, rho);
  }
}

std::uint64_t reference_step_scratch_bytes(std::uint64_t nodes) {
  return feq_floats(nodes) * sizeof(float);
}

}  // namespace lattice
