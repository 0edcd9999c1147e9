// The exception flags through the C library: the same on every platform.
#include <cfenv>

#include "platform/platform.hpp"

namespace platform {

bool fp_flag_raised(fp_fault kind) {
  const int flag = kind == fp_fault::invalid          ? FE_INVALID
                   : kind == fp_fault::divide_by_zero ? FE_DIVBYZERO
                                                      : FE_OVERFLOW;
  return std::fetestexcept(flag) != 0;
}

bool fp_any_flag_raised() {
  return std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW) != 0;
}

void clear_fp_flags() { std::feclearexcept(FE_ALL_EXCEPT); }

}  // namespace platform
