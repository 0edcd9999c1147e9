// The statements of "Result.dat" through the generic record writer, shared by
// the plain writer and the fast one (which falls back on them when a value
// would trap, so that the file holds what the plain writer leaves behind).
#pragma once

#include <cstdint>

#include "lattice/lattice.hpp"

namespace output {

// The memory a result file's writing takes beside psi and the writer's own
// buffers, at most: the unit's write buffer and the statement being laid out.
inline constexpr std::uint64_t result_records_bytes = std::uint64_t{1} << 20;

constexpr int result_unit = 20;
constexpr char result_name[] = "Result.dat";

// Bytes of one snapshot: the two header lines, then 84 bytes a node.
std::uint64_t result_file_bytes(int n, int m);
// The memory the snapshots themselves take where "Result.dat" lies on a file
// system held in memory (two while the side file is written), else 0.
std::uint64_t snapshot_file_memory_bytes(int n, int m);

// Connects unit 20 to "Result.dat" for one whole snapshot of the grid, which
// takes the file's place only once it is complete.
void open_result_unit(int n, int m);

// The variable list and the zone header.
void write_result_header(int n, int m);

// One node statement: X, Y, U, V, Stream.
void write_node_statement(int n, int m, int i, int j, double speed, const lattice::field& u,
                          const lattice::field& v, const lattice::field& psi);

// psi sized for the grid; a failed allocation ends the run with F6773.
void allocate_psi(int n, int m, lattice::field& psi);

}  // namespace output
