#include "run/initial_state.hpp"

namespace run {

void fill_initial_state(const int& n, const int& m, const float& lid_speed, lattice::field& rho,
                        lattice::field& u, lattice::field& v, lattice::field& f,
                        lattice::field& u_old, lattice::field& v_old) {
  const float rho0 = 5.0f;
  const std::size_t nodes = lattice::node_count(n, m);
  for (std::size_t p = 0; p < nodes; ++p) rho[p] = rho0;
  for (std::size_t p = 0; p < nodes; ++p) u[p] = 0.0f;
  for (std::size_t p = 0; p < nodes; ++p) u_old[p] = u[p];
  for (std::size_t p = 0; p < nodes; ++p) v[p] = 0.0f;
  for (std::size_t p = 0; p < nodes; ++p) v_old[p] = v[p];
  // The lid's end nodes belong to the side walls and stay at rest; u_old
  // keeps 0 so that the first residual sees the lid start.
  for (int i = 1; i <= n - 1; ++i) u[lattice::node_index(n, i, m)] = lid_speed;
  // Equilibrium of fluid at rest, f_k = w_k rho: the lid velocity is not part of it.
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= n; ++i)
        f[lattice::dist_index(n, k, i, j)] =
            static_cast<float>(static_cast<double>(rho[lattice::node_index(n, i, j)]) *
                               static_cast<double>(lattice::lattice_w[k]));
}

}  // namespace run
