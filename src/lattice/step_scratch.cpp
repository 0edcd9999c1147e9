#include "lattice/fast_threads.hpp"
#include "lattice/step.hpp"

namespace lattice {

std::uint64_t step_scratch_bytes(int n, int m) {
  const std::uint64_t nodes =
      (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
  // feq, nine floats a node, lives for one plain step. The fast kernel keeps
  // a few rows per thread, which the fields' margin covers.
  if (use_reference_kernel()) return 9 * nodes * sizeof(float);
  return 0;
}

}  // namespace lattice
