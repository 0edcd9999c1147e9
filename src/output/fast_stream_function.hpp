// The stream function of the fast snapshot, row by row.
#pragma once

#include "lattice/lattice.hpp"

namespace output {

// psi as compute_stream_function gives it, bit for bit, row by row instead of
// column by column. Returns false, leaving psi unspecified, when rho, u or v
// hold a value that is not finite: then only the plain order is known to
// trap exactly as the plain writer does. The columns are shared out among
// exactly `threads` threads of the caller's team.
bool fast_stream_function(int n, int m, const lattice::field& rho, const lattice::field& u,
                          const lattice::field& v, lattice::field& psi, int threads = 1);

}  // namespace output
