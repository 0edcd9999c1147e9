#include <cstring>

#include "lattice/fault_replay.hpp"
#include "lattice/reference_kernel.hpp"
#include "textio/fp_flags.hpp"

namespace lattice {

void reference_collision(const int& n, const int& m, const field& rho, const field& u,
                         const field& v, const float& tau, field& f, field& feq) {
  // Without traps, each node is tested once; its own inputs are kept for
  // the replay, since the collision overwrites them.
  const bool checked = textio::fp_flags_checked();
  float before[9];
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      const std::size_t node = node_index(n, i, j);
      if (checked) std::memcpy(before, &f[dist_index(n, 0, i, j)], sizeof before);
      const double un = u[node];
      const double vn = v[node];
      const float usq = static_cast<float>(un * un + vn * vn);
      for (int k = 0; k < 9; ++k) {
        const std::size_t e = dist_index(n, k, i, j);
        const double cu_exact =
            un * static_cast<double>(lattice_cx[k]) + vn * static_cast<double>(lattice_cy[k]);
        const float cu = static_cast<float>(cu_exact);
        // The square takes the unrounded projection times the stored one.
        const double square = cu_exact * static_cast<double>(cu);
        feq[e] = static_cast<float>(
            ((square * 4.5 + static_cast<double>(cu) * 3.0) + 1.0 -
             static_cast<double>(usq) * 1.5) *
            static_cast<double>(rho[node]) * static_cast<double>(lattice_w[k]));
        const double fk = f[e];
        f[e] = static_cast<float>(fk - (fk - static_cast<double>(feq[e])) /
                                           static_cast<double>(tau));
      }
      if (checked && platform::fp_any_flag_raised())
        replay_collision_node(n, i, j, rho, u, v, tau, before);
    }
  }
}

}  // namespace lattice
