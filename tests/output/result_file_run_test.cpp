// A whole run on a grid large enough for the result file to be formatted on
// several threads: the plain writer (CAVITY_KERNEL=reference), the fast one
// on one thread, on three and on all cores leave the same transcript and the
// same "Result.dat".
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "util/run_program.hpp"
#include "util/same_text.hpp"

TEST(ResultFileRun, EveryVariantLeavesTheSameFile) {
  using env = std::vector<std::pair<std::string, std::string>>;
  const std::pair<const char*, env> variants[] = {
      {"reference", {{"CAVITY_KERNEL", "reference"}}},
      {"1 thread", {{"CAVITY_THREADS", "1"}}},
      {"3 threads", {{"CAVITY_THREADS", "3"}}},
      {"all cores", {}},
  };
  std::string first_out, first_file;
  for (const auto& [name, variables] : variants) {
    const std::string dir = testutil::make_temp_dir("result_file_run");
    testutil::write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
    testutil::run_options options;
    options.dir = dir;
    options.input = "80\n60\n\n";
    options.env = variables;
    options.unset_env = {"COMSPEC", "CAVITY_THREADS", "CAVITY_KERNEL"};
    const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
    ASSERT_EQ(r.status, 0) << name << ": " << r.err;
    const std::string file = testutil::read_file(dir + "/Result.dat");
    std::size_t lines = 0;
    for (char c : file) lines += c == '\n';
    ASSERT_EQ(lines, 2u + 2u * 81u * 61u) << name;
    if (first_file.empty()) {
      first_out = r.out;
      first_file = file;
      continue;
    }
    EXPECT_TRUE(testutil::same_text(first_out, r.out)) << name;
    EXPECT_TRUE(file == first_file) << name << ": the result file differs";
  }
}
