// Floating-point faults where the traps do not take (platform.hpp): the
// arithmetic tests the exception flags after each statement, or after a
// group of statements whose inputs it still holds, and a group that raised
// one is replayed operation by operation, so that the run ends at the first
// invalid operation, division by zero or overflow that a trapping machine
// meets, with the same report, at the same point of the run.
#pragma once

#include "platform/platform.hpp"

namespace textio {

// Whether faults must be found from the flags on this machine.
inline bool fp_flags_checked() { return platform::fp_traps_missing(); }

// Where faults do not trap and a flag of the three kinds is raised on the
// calling thread, ends the run with the report that kind's trap makes;
// nothing where they trap. Call it after an operation, or after a group that
// can raise at most one kind: where a group raised more, an infinity from a
// division by zero or an overflow may have led on to an invalid operation
// (never the reverse), so those two are named first.
void check_fp_flags();

// The value after check_fp_flags() has tested what computing it raised. The
// compiler moves arithmetic freely across calls and drops what is unused:
// the volatile copy makes it finish the value before the test.
inline double checked(double value) {
  volatile double settled = value;
  check_fp_flags();
  return settled;
}

inline float checked(float value) {
  volatile float settled = value;
  check_fp_flags();
  return settled;
}

}  // namespace textio
