#include "lattice/lattice.hpp"

#include <limits>

namespace lattice {

const float lattice_cx[9] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f};
const float lattice_cy[9] = {0.0f, 0.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};

// The nearest floats to 4/9, 1/9 and 1/36 (3EE38E39, 3DE38E39, 3CE38E39).
const float lattice_w[9] = {4.0f / 9.0f,  1.0f / 9.0f,  1.0f / 9.0f,  1.0f / 9.0f, 1.0f / 9.0f,
                            1.0f / 36.0f, 1.0f / 36.0f, 1.0f / 36.0f, 1.0f / 36.0f};

const int opposite[9] = {0, 3, 4, 1, 2, 7, 8, 5, 6};

std::size_t node_count(int n, int m) {
  if (n < 0 || m < 0) return 0;
  // At most 2^31 * 2^31 = 2^62: exact in 64 bits.
  const std::uint64_t count =
      (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
  // f takes nine floats per node; its byte size must be addressable too.
  const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / (9 * sizeof(float));
  if (count > limit) return 0;
  return static_cast<std::size_t>(count);
}

}  // namespace lattice
