#include "lattice/fast_rows.hpp"
#include "lattice/fast_threads.hpp"
#include "lattice/step.hpp"

namespace lattice {

std::uint64_t step_scratch_bytes(int n, int m) {
  const std::uint64_t nodes =
      (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
  // feq, nine floats a node, lives for one plain step.
  if (use_reference_kernel()) return 9 * nodes * sizeof(float);
  // The fast kernel keeps, per worker, three ring rows and the two rows on
  // each side of up to three chunk boundaries, nine planes each; a stamp
  // per row; the residual's state per column (a few dozen bytes).
  // At most one worker per thread.
  const std::uint64_t workers = static_cast<std::uint64_t>(fast_thread_count());
  const std::uint64_t ring_row = 9 * static_cast<std::uint64_t>(fast_ring_plane(n)) * sizeof(float);
  return workers * 9 * ring_row + (static_cast<std::uint64_t>(m) + 1) * 4 +
         (static_cast<std::uint64_t>(n) + 1) * 64;
}

}  // namespace lattice
