// The fast time step: one fused sweep per chunk of rows (collision into a
// ring of three post-collision rows, then streaming, walls, lid, corners and
// moments for the row in the middle), written back in place into the
// driver's f, rho, u and v. The two rows on each side of a chunk boundary
// are collided first, as tasks of their own, so neighbouring chunks never
// wait for each other. Every stored value is bit for bit the reference's.
#pragma once

#include "lattice/lattice.hpp"

namespace lattice {

// One step on `threads` workers; results do not depend on the count.
void fast_advance_step(const int& n, const int& m, field& rho, field& u, field& v,
                       const float& tau, field& f, const float& lid_speed, int threads);

// The worker count worth using for a grid when `threads` are available:
// small grids run on fewer workers, since handing out work costs time.
int fast_kernel_workers(int n, int m, int threads);

// Which row code runs: "avx512", "avx2" or "generic".
const char* fast_kernel_isa();

// Selects the row code by name for the steps that follow (for tests and the
// benchmark); null selects the best this processor runs. False, and no
// change, when the processor cannot run it.
bool fast_kernel_select_isa(const char* isa);

}  // namespace lattice
