#include <algorithm>

#include "lattice/fast_rows.hpp"
#include "lattice/run_settings.hpp"
#include "lattice/step.hpp"

namespace lattice {

std::uint64_t step_scratch_bytes(int n, int m) {
  const std::uint64_t nodes =
      (static_cast<std::uint64_t>(n) + 1) * (static_cast<std::uint64_t>(m) + 1);
  // feq, nine floats a node, lives for one plain step.
  if (settings().reference) return 9 * nodes * sizeof(float);
  // The fast kernel keeps, per worker, three ring rows and three moment
  // rows, per band (three a worker) the two rows on each side of its
  // boundary and the residual's eight sums per column; one row to rearrange
  // f; a stamp per row; a copy of rho, u and v for whoever reads them
  // between steps; and the residual's columns: its grids, its state and the
  // velocity of up to 256 watched columns.
  const std::uint64_t workers = static_cast<std::uint64_t>(settings().threads);
  const std::uint64_t bands = 3 * workers;
  const std::uint64_t columns = static_cast<std::uint64_t>(n) + 8;
  const std::uint64_t rows = static_cast<std::uint64_t>(m) + 1;
  const std::uint64_t ring_row =
      ring_planes * static_cast<std::uint64_t>(fast_ring_plane(n)) * sizeof(float);
  return workers * (3 * ring_row + 3 * columns * sizeof(float)) +
         bands * (2 * ring_row + residual_sums * columns * 8) + 9 * columns * sizeof(float) +
         rows * 4 + 3 * nodes * sizeof(float) + columns * 96 +
         std::min<std::uint64_t>(columns, 256) * rows * 2 * sizeof(float);
}

}  // namespace lattice
