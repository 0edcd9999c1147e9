// Whole runs compared byte for byte with checked-in fixtures: the console
// transcript (CR LF included), standard error, the exit status and the final
// "Result.dat". Each folder under cases/ is one run:
//   stdin, stdout, stderr, exit_status      what goes in and what must come out
//   Input_Parameters.Input                  the parameter file (absent: none)
//   Result.dat.expected                     the final result file (absent: none written)
//   mode                                    "pty": stdin and stdout on a terminal
// Every run is repeated with the reference kernel, and with 1 and 4 threads
// for every row code this processor runs, not only the one a run picks.
#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;

std::vector<std::string> case_names() {
  std::vector<std::string> names;
  std::string root = testutil::fixture_path("golden/cases");
  if (DIR* d = opendir(root.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<testutil::kernel_variant> variants = testutil::kernel_variants({1, 4});

class golden : public testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(golden, run_matches_fixture_byte_for_byte) {
  const auto& [name, which] = GetParam();
  const testutil::kernel_variant& var = variants[static_cast<std::size_t>(which)];
  const std::string fixture = testutil::fixture_path("golden/cases/" + name);
  const std::string dir = testutil::make_temp_dir("golden-" + name);
  if (file_exists(fixture + "/Input_Parameters.Input"))
    testutil::write_file(dir + "/Input_Parameters.Input", read_file(fixture + "/Input_Parameters.Input"));

  testutil::run_options options;
  options.dir = dir;
  options.input = read_file(fixture + "/stdin");
  options.pty = file_exists(fixture + "/mode") && read_file(fixture + "/mode").rfind("pty", 0) == 0;
  options.env = var.env;
  options.unset_env = {"COMSPEC"};
  testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);

  const std::string out = read_file(fixture + "/stdout");
  EXPECT_TRUE(testutil::same_text(out, r.out)) << "standard output";
  EXPECT_TRUE(testutil::same_text(read_file(fixture + "/stderr"), r.err)) << "standard error";
  EXPECT_EQ(std::stoi(read_file(fixture + "/exit_status")), r.status);
  const std::string result_path = dir + "/Result.dat";
  if (file_exists(fixture + "/Result.dat.expected")) {
    ASSERT_TRUE(file_exists(result_path));
    const std::string expected = read_file(fixture + "/Result.dat.expected");
    const std::string got = read_file(result_path);
    EXPECT_TRUE(testutil::same_text(expected, got)) << "Result.dat";
  } else {
    EXPECT_FALSE(file_exists(result_path));
  }
}

// What a failed comparison shows: the first line that differs, its line end spelled out.
TEST(same_text, a_failure_names_the_first_differing_line_with_its_line_end) {
  const std::string expected = "Step==          1\r\nResidual of Flow==   1.671248E-03\r\n***\r\n";
  const struct {
    std::string got;
    const char* message;
  } cases[] = {
      {"Step==          1\r\nResidual of Flow==   1.671249E-03\r\n***\r\n",
       "first difference at line 2, byte 47 (the texts have 59 and 59 bytes)\n"
       "  expected: \"Residual of Flow==   1.671248E-03<CR><LF>\"\n"
       "  got:      \"Residual of Flow==   1.671249E-03<CR><LF>\""},
      {"Step==          1\nResidual",
       "first difference at line 1, byte 17 (the texts have 59 and 26 bytes)\n"
       "  expected: \"Step==          1<CR><LF>\"\n"
       "  got:      \"Step==          1<LF>\""},
      {"Step==          1\r\n",
       "first difference at line 2, byte 19 (the texts have 59 and 19 bytes)\n"
       "  expected: \"Residual of Flow==   1.671248E-03<CR><LF>\"\n"
       "  got:      (the text ends before it)"},
  };
  for (const auto& c : cases) {
    const testing::AssertionResult r = testutil::same_text(expected, c.got);
    EXPECT_FALSE(r);
    EXPECT_EQ(std::string(c.message), r.message());
  }
  EXPECT_TRUE(testutil::same_text(expected, expected));
  EXPECT_EQ("<x00>a<TAB><x7F><xC3>", testutil::readable_line(std::string("\0a\t\x7f\xc3", 5)));
}

INSTANTIATE_TEST_SUITE_P(cases, golden,
                         testing::Combine(testing::ValuesIn(case_names()), testing::Range(0, static_cast<int>(variants.size()))),
                         [](const testing::TestParamInfo<golden::ParamType>& row_info) {
                           std::string s = std::get<0>(row_info.param) + "_" +
                                           variants[static_cast<std::size_t>(std::get<1>(row_info.param))].name;
                           std::replace_if(s.begin(), s.end(), [](char c) { return !isalnum(c); }, '_');
                           return s;
                         });

}  // namespace
