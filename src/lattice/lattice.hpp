// The D2Q9 lattice and the storage of the fields.
//
//   6   2   5        k  (cx, cy)
//     \ | /          0  ( 0,  0)   1 (+1, 0)   2 (0, +1)   3 (-1, 0)   4 (0, -1)
//   3 - 0 - 1        5  (+1, +1)   6 (-1, +1)  7 (-1, -1)  8 (+1, -1)
//     / | \          opposites: 1-3, 2-4, 5-7, 6-8
//   7   4   8
//
// Nodes (i, j), i = 0..n along x, j = 0..m along y; the lid is j = m.
// A node field holds (i, j) at i + (n+1) j; f and feq hold (k, i, j) at
// k + 9 i + 9 (n+1) j. All sizes are computed in 64 bits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lattice {

using field = std::vector<float>;

extern const float lattice_cx[9];
extern const float lattice_cy[9];
extern const float lattice_w[9];
extern const int opposite[9];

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
