#include "lattice/fast_layout.hpp"

#include <cstring>

namespace lattice {

// Both arrangements keep a row inside its own 9 (n+1) floats, so one row of
// scratch is all a rearrangement needs.
void to_fast_layout(int n, int m, float* f, float* row) {
  const std::size_t nodes = static_cast<std::size_t>(n) + 1;
  for (int j = 0; j <= m; ++j) {
    float* block = f + fast_row_start(n, j);
    std::memcpy(row, block, 9 * nodes * sizeof(float));
    for (std::size_t i = 0; i < nodes; ++i)
      for (std::size_t k = 0; k < 9; ++k) block[k * nodes + i] = row[9 * i + k];
  }
}

void to_plain_layout(int n, int m, float* f, float* row) {
  const std::size_t nodes = static_cast<std::size_t>(n) + 1;
  for (int j = 0; j <= m; ++j) {
    float* block = f + fast_row_start(n, j);
    std::memcpy(row, block, 9 * nodes * sizeof(float));
    for (std::size_t i = 0; i < nodes; ++i)
      for (std::size_t k = 0; k < 9; ++k) block[9 * i + k] = row[k * nodes + i];
  }
}

}  // namespace lattice
