// A small grid with every field of a step, for the stage tests.
#pragma once

#include <bit>
#include <cstdint>

#include "lattice/lattice.hpp"

namespace kernel_test {

struct grid {
  int n;
  int m;
  lattice::field rho, u, v, f, feq;

  grid(int n_, int m_) : n(n_), m(m_) {
    const std::size_t nodes = lattice::node_count(n, m);
    rho.assign(nodes, 0.0f);
    u.assign(nodes, 0.0f);
    v.assign(nodes, 0.0f);
    f.assign(9 * nodes, 0.0f);
    feq.assign(9 * nodes, 0.0f);
  }

  float& fk(int k, int i, int j) { return f[lattice::dist_index(n, k, i, j)]; }
  float& eq(int k, int i, int j) { return feq[lattice::dist_index(n, k, i, j)]; }
  float& at(lattice::field& x, int i, int j) { return x[lattice::node_index(n, i, j)]; }

  // Fluid at rest at density r: f = w r at every node.
  void rest(float r) {
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= n; ++i) {
        at(rho, i, j) = r;
        for (int k = 0; k < 9; ++k)
          fk(k, i, j) = static_cast<float>(static_cast<double>(r) * lattice::lattice_w[k]);
      }
  }
};

// A value that names its entry: distinct for every (k, i, j) and exact in float.
inline float tag(int k, int i, int j) { return static_cast<float>(1 + k + 10 * i + 1000 * j); }

inline std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

}  // namespace kernel_test
