// Whole runs that stop at a chosen step (CAVITY_TOLERANCE), without the
// residual history, so that the fast residual answers most stop tests from
// its bound: byte for byte the reference's transcript, standard error, exit
// status and "Result.dat", for every row code. The tolerances come from the
// reference's own history: the first step below it at a step that reports,
// at the step before a report (whose value the report shows), at any other
// step, and a tolerance equal to a residual the run meets, which goes on.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

const std::vector<testutil::kernel_variant> variants = testutil::kernel_variants({1, 9});

struct grid_case {
  const char* typed;  // the dialogue's answers
  const char* search_tolerance;  // where the history run stops
};

testutil::run_result run_with(const std::string& tag, const grid_case& g,
                              std::vector<std::pair<std::string, std::string>> env,
                              std::string* result_file, std::string* history = nullptr) {
  const std::string dir = testutil::make_temp_dir("tolerance-" + tag);
  testutil::write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
  testutil::run_options options;
  options.dir = dir;
  options.input = g.typed;
  options.unset_env = {"COMSPEC", "CAVITY_HISTORY", "CAVITY_TOLERANCE", "CAVITY_CHECKPOINT"};
  options.env = std::move(env);
  options.timeout_seconds = 600;
  testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  if (testutil::file_exists(dir + "/Result.dat")) *result_file = testutil::read_file(dir + "/Result.dat");
  if (history != nullptr && testutil::file_exists(dir + "/history.csv"))
    *history = testutil::read_file(dir + "/history.csv");
  return r;
}

// The residual of every step, from the history file (index 0: step 1).
std::vector<float> residuals(const std::string& text) {
  std::vector<float> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // The comment line and the column header come first.
    if (line.empty() || line[0] < '0' || line[0] > '9') continue;
    const std::size_t a = line.find(',');
    const std::size_t b = line.find(',', a + 1);
    float x = 0.0f;
    std::from_chars(line.data() + a + 1, line.data() + b, x);
    out.push_back(x);
  }
  return out;
}

std::string shortest(float x) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text, x);
  return std::string(text, end.ptr);
}

// The tolerance that stops the run first at the earliest step k past
// `after` with k mod 50 == `remainder` (any step with -1) where the
// residual falls to a new lowest value: the lowest before it, which a
// residual equal to it passes. 0 when there is none.
float stop_at(const std::vector<float>& h, int remainder, std::size_t after, std::size_t& step) {
  float lowest = h[0];
  for (std::size_t k = 1; k < h.size(); ++k) {
    const std::size_t number = k + 1;
    if (h[k] < lowest) {
      if (k > after && (remainder < 0 || static_cast<int>(number % 50) == remainder)) {
        step = number;
        return lowest;
      }
      lowest = h[k];
    }
  }
  return 0.0f;
}

void compare_with_reference(const std::string& tag, const grid_case& g, float tolerance,
                            std::size_t expected_stop) {
  const std::string text = shortest(tolerance);
  std::string ref_result;
  const testutil::run_result ref =
      run_with(tag + "-reference", g, {{"CAVITY_KERNEL", "reference"}, {"CAVITY_TOLERANCE", text}},
               &ref_result);
  ASSERT_EQ(0, ref.status) << ref.err;
  // The last report is that of the step before the stop or earlier.
  const std::size_t at = ref.out.rfind("Step==");
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(expected_stop / 50, std::stoul(ref.out.substr(at + 6, 11))) << tag;
  for (std::size_t v = 1; v < variants.size(); ++v) {
    std::vector<std::pair<std::string, std::string>> env = variants[v].env;
    env.push_back({"CAVITY_TOLERANCE", text});
    std::string result;
    const testutil::run_result r = run_with(tag + "-" + variants[v].name, g, env, &result);
    EXPECT_TRUE(testutil::same_text(ref.out, r.out)) << tag << " " << variants[v].name;
    EXPECT_EQ(ref.err, r.err) << tag << " " << variants[v].name;
    EXPECT_EQ(ref.status, r.status) << tag << " " << variants[v].name;
    EXPECT_TRUE(ref_result == result) << tag << " " << variants[v].name << ": Result.dat differs";
  }
}

// 30 x 30 runs on one worker (its steps store the moments while they feed
// the residual); 140 x 140 on nine (they leave the moments in f).
class tolerance_stop : public testing::TestWithParam<int> {};

TEST_P(tolerance_stop, stops_where_the_reference_stops) {
  const grid_case grids[] = {{"30\n30\n\n", "5e-7"}, {"140\n140\n\n", "6e-5"}};
  const grid_case& g = grids[GetParam()];
  const std::string tag = "grid" + std::to_string(GetParam());
  std::string result, history;
  const testutil::run_result plain =
      run_with(tag + "-history", g,
               {{"CAVITY_KERNEL", "reference"}, {"CAVITY_HISTORY", "history.csv"},
                {"CAVITY_TOLERANCE", g.search_tolerance}},
               &result, &history);
  ASSERT_EQ(0, plain.status) << plain.err;
  const std::vector<float> h = residuals(history);
  ASSERT_GT(h.size(), 200u);
  struct pick {
    const char* name;
    int remainder;
  };
  for (const pick p : {pick{"at-report", 0}, pick{"before-report", 49}, pick{"any-step", -1}}) {
    std::size_t step = 0;
    const float tolerance = stop_at(h, p.remainder, 100, step);
    ASSERT_GT(tolerance, 0.0f) << p.name;
    compare_with_reference(tag + "-" + p.name, g, tolerance, step);
  }
  // Equal to the residual of a step that sets a new lowest value: that
  // step goes on, and the run stops at the next step below it.
  std::size_t step = 0;
  const float lowest = stop_at(h, -1, h.size() / 2, step);
  ASSERT_GT(lowest, 0.0f);
  const float equal = h[step - 1];
  std::size_t stop = step + 1;
  while (stop <= h.size() && h[stop - 1] >= equal) ++stop;
  ASSERT_LE(stop, h.size());
  compare_with_reference(tag + "-equal", g, equal, stop);
}

// The nine-worker case carries the label many_threads (tests/CMakeLists.txt).
INSTANTIATE_TEST_SUITE_P(grids, tolerance_stop, testing::Values(0, 1),
                         [](const testing::TestParamInfo<int>& param) {
                           return std::string(param.param == 0 ? "one_worker" : "many_threads");
                         });

}  // namespace
