// The fast kernel's arrangement of f, inside the driver's own f storage.
// Row j keeps its 9 (n+1) values in the same place as in the plain order,
// but direction by direction: (k, i, j) at (9 j + k)(n+1) + i. A vector
// then loads eight neighbours of one direction with one contiguous load,
// where the plain order, nine values a node, needs gathers.
#pragma once

#include <cstddef>

#include "lattice/lattice.hpp"

namespace lattice {

inline std::size_t fast_row_start(int n, int j) {
  return 9 * (static_cast<std::size_t>(n) + 1) * static_cast<std::size_t>(j);
}

inline std::size_t fast_dist_index(int n, int k, int i, int j) {
  return fast_row_start(n, j) + static_cast<std::size_t>(k) * (static_cast<std::size_t>(n) + 1) +
         static_cast<std::size_t>(i);
}

// Rearranges f in place, row by row; `row` holds 9 (n+1) floats.
void to_fast_layout(int n, int m, float* f, float* row);
void to_plain_layout(int n, int m, float* f, float* row);

}  // namespace lattice
