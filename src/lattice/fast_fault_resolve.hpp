// The faults of a fast step, named as the reference names them: the rows
// collect the flags their operations raise, and a step that raised one is
// replayed here, node by node in the reference's order, with traps on (or
// the flags tested after every rounding), so that the run ends at the fault
// the reference meets first.
#pragma once

#include "lattice/fast_kernel.hpp"

namespace lattice {

// For a step whose rows raised `flags` (the collision's among them when
// `collision`): the collision replayed over the rows not written back, then
// the lid pass and the moments over f (unless `replays` skips them). Ends the run.
[[noreturn]] void fast_resolve_faults(const fast_kernel& kern, bool collision, int flags,
                                      fault_replays replays);

}  // namespace lattice
