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
  // The whole text of a snapshot's node records and the psi it was made
  // from, sized once for the run, for a writer that writes while the steps
  // go on (fast_format_result_text).
  std::vector<char> text;
  lattice::field psi;
};

// Rewrites "Result.dat" exactly as reference_write_result_file does, with up
// to `threads` formatting threads; the bytes do not depend on the count.
void fast_write_result_file(result_file_buffers& buffers, int n, int m, float lid_speed, const lattice::field& rho,
                            const lattice::field& u, const lattice::field& v, int threads);

// Lays out every node record of "Result.dat" into buffers.text on exactly
// `threads` threads of the caller's team (a team of any other size would be
// ended and started anew by the runtime), for fast_write_result_text to
// write later. False, with nothing formatted, where only the plain path
// says what the file holds: a U or V that would trap, a psi the fast path
// cannot compute, a lid speed of zero or not finite. An overflow of psi is
// reported here, as its trap.
bool fast_format_result_text(result_file_buffers& buffers, int n, int m, float lid_speed,
                             const lattice::field& rho, const lattice::field& u,
                             const lattice::field& v, int threads);

// Rewrites "Result.dat" with the text fast_format_result_text laid out; the
// same bytes as fast_write_result_file of the same moments.
void fast_write_result_text(const result_file_buffers& buffers, int n, int m);

// The memory fast_format_result_text keeps for the run, in bytes: the text
// and psi.
std::uint64_t result_text_bytes(int n, int m);

// The most memory one fast snapshot takes beyond the fields, in bytes: psi,
// the block buffers and whatever else a call allocates or keeps, and the
// plain writer's own when it takes over.
std::uint64_t fast_snapshot_scratch_bytes(int n, int m);

}  // namespace output
