// The ways one whole run can be made: the reference kernel, and the fast
// kernel on each row code this processor runs, each with several thread
// counts. Tests that run the program once per way compare every fast run
// with the reference, so a row code the machine would not pick is still
// run whole.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace testutil {

struct kernel_variant {
  std::string name;  // "reference", "avx2_4_threads", ...
  std::vector<std::pair<std::string, std::string>> env;
};

// The row codes this processor runs, by the names CAVITY_ISA takes (the
// row code table's own strings).
std::vector<const char*> runnable_row_codes();

// The reference first, then each runnable row code with each thread count.
std::vector<kernel_variant> kernel_variants(const std::vector<int>& thread_counts);

}  // namespace testutil
