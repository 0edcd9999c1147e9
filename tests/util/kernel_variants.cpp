#include "util/kernel_variants.hpp"

#include "lattice/fast_rows.hpp"

namespace testutil {

std::vector<const char*> runnable_row_codes() {
  std::vector<const char*> names;
  for (const char* name : lattice::fast_row_code_names)
    if (lattice::fast_row_code_named(name) != nullptr) names.push_back(name);
  return names;
}

std::vector<kernel_variant> kernel_variants(const std::vector<int>& thread_counts) {
  std::vector<kernel_variant> variants = {{"reference", {{"CAVITY_KERNEL", "reference"}}}};
  for (const std::string isa : runnable_row_codes())
    for (const int threads : thread_counts) {
      const std::string count = std::to_string(threads);
      variants.push_back({isa + "_" + count + (threads == 1 ? "_thread" : "_threads"),
                          {{"CAVITY_ISA", isa}, {"CAVITY_THREADS", count}}});
    }
  return variants;
}

}  // namespace testutil
