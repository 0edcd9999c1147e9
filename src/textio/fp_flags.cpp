#include "textio/fp_flags.hpp"

#include <initializer_list>

#include "platform/error.hpp"

namespace textio {

void check_fp_flags() {
  if (!platform::fp_traps_missing() || !platform::fp_any_flag_raised()) return;
  using platform::fp_fault;
  for (const fp_fault kind : {fp_fault::divide_by_zero, fp_fault::overflow, fp_fault::invalid})
    if (platform::fp_flag_raised(kind)) fatal_math(kind);
}

}  // namespace textio
