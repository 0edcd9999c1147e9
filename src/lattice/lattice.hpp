// The D2Q9 lattice and the storage of the fields (the direction tables are
// in node_rules.hpp).
//
// Nodes (i, j), i = 0..n along x, j = 0..m along y; the lid is j = m.
// A node field holds (i, j) at i + (n+1) j; f and feq hold (k, i, j) at
// k + 9 i + 9 (n+1) j. All sizes are computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lattice/node_rules.hpp"

namespace lattice {

using field = std::vector<float>;

inline std::size_t node_index(int n, int i, int j) {
  return static_cast<std::size_t>(i) +
         (static_cast<std::size_t>(n) + 1) * static_cast<std::size_t>(j);
}

inline std::size_t dist_index(int n, int k, int i, int j) {
  return static_cast<std::size_t>(k) + 9 * node_index(n, i, j);
}

// Number of nodes (n+1)(m+1); 0 when it does not fit in memory addressing
// (the caller reports that as a failed allocation).
std::size_t node_count(int n, int m);

}  // namespace lattice
