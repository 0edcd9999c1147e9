#include "lattice/reference_kernel.hpp"

namespace lattice {

namespace {

// One momentum sum at a node: the nine products rounded to float first,
// then accumulated in float in k order.
float momentum(int n, int i, int j, const float (&c)[9], const field& f) {
  float p[9];
  for (int k = 0; k < 9; ++k)
    p[k] = static_cast<float>(static_cast<double>(c[k]) *
                              static_cast<double>(f[dist_index(n, k, i, j)]));
  float s = 0.0f;
  for (int k = 0; k < 9; ++k)
    s = static_cast<float>(static_cast<double>(p[k]) + static_cast<double>(s));
  return s;
}

}  // namespace

void reference_moments(const int& n, const int& m, const field& f, field& rho, field& u,
                       field& v) {
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      float s = 0.0f;
      for (int k = 0; k < 9; ++k)
        s = static_cast<float>(static_cast<double>(f[dist_index(n, k, i, j)]) +
                               static_cast<double>(s));
      rho[node_index(n, i, j)] = s;
    }
  }
  // Boundary velocities are prescribed and never recomputed.
  for (int i = 1; i <= n - 1; ++i) {
    for (int j = 1; j <= m - 1; ++j) {
      const std::size_t node = node_index(n, i, j);
      const double r = rho[node];
      u[node] = static_cast<float>(static_cast<double>(momentum(n, i, j, lattice_cx, f)) / r);
      v[node] = static_cast<float>(static_cast<double>(momentum(n, i, j, lattice_cy, f)) / r);
    }
  }
}

}  // namespace lattice
