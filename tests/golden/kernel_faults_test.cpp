// Runs whose arithmetic faults, made whole with the reference kernel and with
// the fast kernel on every row code this processor runs: the same transcript,
// standard error, exit status and "Result.dat", byte for byte. The fast
// kernel once aborted on the first five: a row whose moments divided by zero
// fed an infinite velocity to the residual, whose invalid flag the next
// row's collision then took as its own fault, and the replay found none.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;

struct fault_case {
  const char* name;
  int n, m;
  const char* reynolds;
  const char* code;  // the report the reference gives
};

const fault_case cases[] = {
    {"n16_m16_re_minus10", 16, 16, "-10", "M6103"},
    {"n24_m13_re_minus5", 24, 13, "-5", "M6103"},
    {"n9_m9_re_minus5", 9, 9, "-5", "M6104"},
    {"n32_m32_re_minus30", 32, 32, "-30", "M6103"},
    {"n2_m8_re_minus0_05", 2, 8, "-0.05", "M6103"},
    // Neighbours that always reported right: a tail block, whole blocks.
    {"n4_m4_re_minus1", 4, 4, "-1", "M6104"},
    {"n15_m15_re_minus10", 15, 15, "-10", "M6104"},
    {"n17_m17_re_minus10", 17, 17, "-10", "M6103"},
};

struct outcome {
  testutil::run_result run;
  bool has_result = false;
  std::string result;
};

outcome run_case(const fault_case& c, const testutil::kernel_variant& variant) {
  const std::string dir = testutil::make_temp_dir(std::string("kernel-faults-") + c.name);
  testutil::write_file(dir + "/Input_Parameters.Input",
                       std::string("Re\r\n") + c.reynolds + "\r\n");
  testutil::run_options options;
  options.dir = dir;
  options.input = std::to_string(c.n) + "\n" + std::to_string(c.m) + "\n\n";
  options.env = variant.env;
  options.unset_env = {"COMSPEC"};
  outcome o;
  o.run = testutil::run_program(CAVITY_BINARY, options);
  o.has_result = file_exists(dir + "/Result.dat");
  if (o.has_result) o.result = read_file(dir + "/Result.dat");
  return o;
}

const std::vector<testutil::kernel_variant> variants = testutil::kernel_variants({1, 3, 4});

class kernel_faults : public testing::TestWithParam<fault_case> {};

TEST_P(kernel_faults, every_row_code_reports_as_the_reference) {
  const fault_case& c = GetParam();
  const outcome reference = run_case(c, variants[0]);
  ASSERT_EQ(1, reference.run.status);
  ASSERT_NE(std::string::npos, reference.run.err.find(std::string(c.code) + ": MATH"))
      << reference.run.err;
  for (std::size_t v = 1; v < variants.size(); ++v) {
    const outcome fast = run_case(c, variants[v]);
    const std::string& name = variants[v].name;
    EXPECT_EQ(reference.run.status, fast.run.status) << name;
    EXPECT_EQ(reference.run.err, fast.run.err) << name;
    EXPECT_TRUE(testutil::same_text(reference.run.out, fast.run.out)) << name << ": the transcripts differ";
    EXPECT_EQ(reference.has_result, fast.has_result) << name;
    EXPECT_TRUE(reference.result == fast.result) << name << ": Result.dat differs";
  }
}

INSTANTIATE_TEST_SUITE_P(cases, kernel_faults, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<fault_case>& row_info) {
                           return std::string(row_info.param.name);
                         });

}  // namespace
