// The residual's feed from a fast step (residual_feed.hpp), one row at a time.
#pragma once

#include "lattice/fast_kernel.hpp"

namespace lattice {

// The two residual terms of row j's nodes and the old velocity into u_old,
// v_old. `here` holds the velocity the collision used; the new one is the
// row of u, v that the step has just stored.
void fast_feed_row(fast_kernel& kern, int j, int band, const float* here);

// Clears band `band`'s sums before its first row is fed.
void fast_feed_band_begin(fast_kernel& kern, int band);

}  // namespace lattice
