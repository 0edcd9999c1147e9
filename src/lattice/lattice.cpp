#include "lattice/lattice.hpp"

#include <limits>

namespace lattice {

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
