#include "lattice/fast_fault_resolve.hpp"

#include <cfenv>

#include "lattice/fast_layout.hpp"
#include "lattice/node_rules.hpp"
#include "platform/platform.hpp"
#include "textio/error.hpp"

namespace lattice {

namespace {

// Node (i, j)'s nine values of f, gathered from the fast arrangement.
void gather_node(const fast_kernel& kern, int i, int j, float (&node)[9]) {
  for (int k = 0; k < 9; ++k) node[k] = kern.job.f[fast_dist_index(kern.job.n, k, i, j)];
}

// Density and velocity that the collision of node (i, j) used: a row not
// written back still holds them.
void collision_inputs(const fast_kernel& kern, int i, int j, float& r, float& un, float& vn) {
  const std::size_t node = node_index(kern.job.n, i, j);
  r = kern.job.rho[node];
  un = kern.job.u[node];
  vn = kern.job.v[node];
}

// Repeats, with traps on, the collision of every row not written back, node
// by node in the reference's order: the first fault there is the one the
// reference reports. Rows written back had collided without a fault. Where
// the traps do not take, the flags are tested after every rounding instead.
void resolve_collision_fault(const fast_kernel& kern) {
  using checked = checked_arithmetic;
  for (int i = 0; i <= kern.job.n; ++i) {
    for (int j = 0; j <= kern.job.m; ++j) {
      if (kern.row_written[static_cast<std::size_t>(j)] == kern.job.stamp) continue;
      float r, uf, vf;
      collision_inputs(kern, i, j, r, uf, vf);
      float values[9];
      gather_node(kern, i, j, values);
      const float usq = speed_square<checked>(uf, vf);
      for (int k = 0; k < 9; ++k)
        relaxed<checked>(values[k], equilibrium<checked>(k, r, uf, vf, usq), kern.job.tau);
    }
  }
}

// Repeats the lid pass and the moments from the written-back f, with traps
// on (or the flags tested after every rounding) and in the reference's order:
// every density first, then per node u's sum and division before v's.
void resolve_late_fault(const fast_kernel& kern) {
  using checked = checked_arithmetic;
  const int n = kern.job.n;
  const int m = kern.job.m;
  float values[9];
  for (int i = 1; i <= n - 1; ++i) {
    gather_node(kern, i, m, values);
    lid_rule<checked>(values, kern.job.lid_speed);
  }
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= m; ++j) {
      gather_node(kern, i, j, values);
      node_density<checked>(values);
    }
  for (int i = 1; i <= n - 1; ++i)
    for (int j = 1; j <= m - 1; ++j) {
      gather_node(kern, i, j, values);
      const float r = node_density(values);
      node_velocity<checked>(node_momentum<checked>(values, lattice_cx), r);
      node_velocity<checked>(node_momentum<checked>(values, lattice_cy), r);
    }
}

// Where neither replay placed the fault, the run still ends with the report
// of the kind the rows flagged, named in the order the flag check names them.
// Not reached: every flagged operation is repeated by a replay, with the same
// inputs and in the same rounding, so the fault recurs there.
[[noreturn]] void report_unplaced_fault(int flags) {
  const platform::fp_fault kind = (flags & FE_DIVBYZERO) != 0 ? platform::fp_fault::divide_by_zero
                                  : (flags & FE_OVERFLOW) != 0 ? platform::fp_fault::overflow
                                                               : platform::fp_fault::invalid;
  textio::fatal_math(kind);
}

}  // namespace

void fast_resolve_faults(const fast_kernel& kern, bool collision, int flags,
                         fault_replays replays) {
  // The collision of every node comes before the later stages, so its fault
  // is named first; each replay ends the run where it meets the fault.
  const bool replay = replays == fault_replays::run;
  if (collision && replay) resolve_collision_fault(kern);
  if (replay) resolve_late_fault(kern);
  report_unplaced_fault(flags);
}

}  // namespace lattice
