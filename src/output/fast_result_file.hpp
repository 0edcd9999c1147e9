// The result file's fast path: the same bytes as the plain statements, laid
// out with fixed widths, formatted on several threads and written in large
// blocks.
#pragma once

#include <cstdint>
#include <vector>

#include "lattice/lattice.hpp"
#include "output/fast_node_records.hpp"

namespace output {

// What the fast writer keeps from one file to the next, for its owner's run:
// the ring of block buffers, grown once to the grid's need, and the
// coordinate texts of the grid.
struct result_file_buffers {
  std::vector<char> ring;
  coordinate_cache coordinates;
};

// Rewrites "Result.dat" exactly as reference_write_result_file does, with up
// to `threads` formatting threads; the bytes do not depend on the count.
void fast_write_result_file(result_file_buffers& buffers, int n, int m, float lid_speed, const lattice::field& rho,
                            const lattice::field& u, const lattice::field& v, int threads);

// The most memory one fast snapshot takes beyond the fields, in bytes: psi,
// the block buffers and whatever else a call allocates or keeps, and the
// plain writer's own when it takes over.
std::uint64_t fast_snapshot_scratch_bytes(int n, int m);

}  // namespace output
