// The fast time step: one fused sweep per row band (collision into a ring of
// three post-collision rows, then streaming, walls, lid, corners and moments
// for the row in the middle), written back in place into the driver's f, rho,
// u and v. Every stored value is bit for bit the reference's.
#pragma once

#include "lattice/lattice.hpp"

namespace lattice {

// One step on `threads` workers (at most one per row); results do not
// depend on the count.
void fast_advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                       const float& tau, field& f, const float& lid_speed, int threads);

// The worker count worth using for a grid when `threads` are available:
// small grids run on fewer workers, since handing out work costs time.
int fast_kernel_workers(int n, int m, int threads);

// Which collision code runs on this machine: "avx512", "avx2" or "generic".
const char* fast_kernel_isa();

}  // namespace lattice
