#pragma once

#include <cstdint>

#include "lattice/lattice.hpp"

namespace output {

// psi: the mass stream function, integrated from psi = 0 on the left wall.
void compute_stream_function(int n, int m, const lattice::field& rho, const lattice::field& u,
                             const lattice::field& v, lattice::field& psi);

// Rewrites "Result.dat": coordinates, U and V over the lid speed, Stream.
void write_result_file(const int& n, const int& m, const float& lid_speed,
                       const lattice::field& rho, const lattice::field& u,
                       const lattice::field& v);

// The most memory one snapshot takes beyond the fields, in bytes, with the
// writer this run uses: psi, the text buffers and whatever else a call
// allocates or keeps. The driver refuses a grid whose fields and this do
// not fit together.
std::uint64_t snapshot_scratch_bytes(int n, int m);

// The same file through the generic record writer, statement by statement:
// the plain form the fast writer is checked against.
void reference_write_result_file(const int& n, const int& m, const float& lid_speed,
                                 const lattice::field& rho, const lattice::field& u,
                                 const lattice::field& v);

}  // namespace output
