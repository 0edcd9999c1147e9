// The fault matrix, run from outside the program: each row provokes one
// failure a user can cause and checks the whole report, the exit status, the
// transcript, and what the files hold afterwards: no result file when there
// was none and the run failed before its first snapshot, an earlier run's
// result file with its text unchanged, or a whole snapshot when the run fails
// later; the parameter file is never changed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "util/error_report.hpp"
#include "util/kernel_variants.hpp"
#include "util/run_program.hpp"
#include "util/same_text.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const std::string dialogue_head = "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n";
const std::string pause_prompt =
    "Pause - Please enter a blank line (to continue) or a DOS command.\r\n";

const auto io_report = testutil::error_report;

const std::string end_of_console = io_report("F6501: READ(CON)", "end of file encountered");
const std::string end_of_parameter_file =
    io_report("F6501: READ(Input_Parameters.Input)",
              "end of file encountered: the second line of the parameter file must hold the "
              "Reynolds number (the first is a title)");
const std::string overflow_trap = testutil::math_report("M6104", "overflow");
const std::string no_memory =
    testutil::error_report("F6772", "insufficient memory for the solution fields");

// A whole snapshot of an n x m grid: the two header lines, then per node a
// line of four reals and a line of one, each of its fixed length.
::testing::AssertionResult is_whole_snapshot(const std::string& text, int n, int m) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
    lines.push_back(text.substr(start, end - start));
  if (start != text.size()) return ::testing::AssertionFailure() << "text after the last line end";
  const std::size_t nodes = static_cast<std::size_t>(n + 1) * static_cast<std::size_t>(m + 1);
  if (lines.size() != 2 + 2 * nodes)
    return ::testing::AssertionFailure() << lines.size() << " lines, want " << 2 + 2 * nodes;
  if (lines[0] != " VARIABLES =X,Y,U,V,Stream")
    return ::testing::AssertionFailure() << "header " << lines[0];
  char zone[64];
  std::snprintf(zone, sizeof zone, " ZONE I=%11dJ=%11d", n + 1, m + 1);
  if (lines[1] != zone) return ::testing::AssertionFailure() << "zone " << lines[1];
  for (std::size_t k = 2; k < lines.size(); k += 2)
    if (lines[k].size() != 64 || lines[k + 1].size() != 16)
      return ::testing::AssertionFailure() << "node line " << k << " cut short";
  return ::testing::AssertionSuccess();
}

// What the result file holds afterwards.
enum class result_after {
  none,      // there was none before, and there is none after
  kept,      // the earlier run's snapshot, put in place first, unchanged
  snapshot,  // a whole snapshot of this run's grid (an earlier one in place first)
};

struct matrix_row {
  const char* name;
  std::string typed;            // standard input
  bool pty;                     // typed on a pseudo-terminal
  const char* parameters;       // the parameter file; nullptr: none
  std::string expected_err;     // the whole of standard error
  std::string expected_out;     // the whole transcript; empty: only "no closing records"
  result_after result;
  int n = 0, m = 0;             // the grid, for result_after::snapshot
};

std::string long_line(std::size_t blanks, const char* value) {
  return std::string(blanks, ' ') + value + "\n";
}

const std::string divide_by_zero_trap =
    testutil::math_report("M6103", "divide by zero");
const std::string grid_message = "cavity: the grid needs n >= 1 and m >= 1 ";

// Rows whose files are plain ones.
const matrix_row rows[] = {
    // Faults met with no earlier result file in the folder.
    {"reynolds_zero_divides_by_zero", "4\n4\n\n", false, "Reynolds number\r\n0\r\n",
     divide_by_zero_trap, dialogue_head, result_after::none},
    {"reynolds_letters", "4\n4\n\n", false, "Reynolds number\r\nabc\r\n",
     io_report("F6103: READ(Input_Parameters.Input)", "invalid real"), "", result_after::none},
    {"parameter_file_one_record", "4\n4\n\n", false, "Reynolds number\r\n",
     end_of_parameter_file, "",
     result_after::none},
    {"grid_size_not_an_integer", "12.5\n", false, "Reynolds number\r\n100\r\n",
     io_report("F6101: READ(CON)", "invalid integer"),
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::none},
    {"grid_size_too_large_integer", "2147483648\n", false, "Reynolds number\r\n100\r\n",
     io_report("F6100: READ(CON)", "integer overflow"), "", result_after::none},
    {"end_of_input_at_n", "", false, "Reynolds number\r\n100\r\n", end_of_console,
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::none},
    // The pause leaves the pending line end of "m=" for the shutdown to write.
    {"end_of_input_at_pause", "4\n4\n", false, "Reynolds number\r\n100\r\n", end_of_console,
     dialogue_head + pause_prompt + "\r\n", result_after::none},
    {"grid_size_zero", "0\n5\n", false, "Reynolds number\r\n100\r\n",
     grid_message + "(n=0, m=5)\r\n", dialogue_head, result_after::none},
    {"grid_size_negative", "3\n-2\n", false, "Reynolds number\r\n100\r\n",
     grid_message + "(n=3, m=-2)\r\n", "", result_after::none},
    {"grid_too_large_to_address", "2000000000\n2000000000\n", false,
     "Reynolds number\r\n100\r\n", no_memory, dialogue_head, result_after::none},
    {"grid_too_large_for_memory", "100000\n100000\n", false, "Reynolds number\r\n100\r\n",
     no_memory, "", result_after::none},
    // Faults met with an earlier run's result file in the folder.
    {"parameter_file_empty", "4\n4\n\n", false, "", end_of_parameter_file, dialogue_head, result_after::kept},
    // n + 1 and m + 1 overflow 32 bits. The other size keeps even the first
    // field far beyond any memory, so that nothing is touched before F6772.
    {"grid_x_2147483647", "2147483647\n1000\n", false, nullptr, no_memory, dialogue_head,
     result_after::kept},
    {"grid_y_2147483647", "1000\n2147483647\n", false, nullptr, no_memory, dialogue_head,
     result_after::kept},
    {"grid_both_2147483647", "2147483647\n2147483647\n", false, nullptr, no_memory, dialogue_head,
     result_after::kept},
    // tau = 3 x 4 x 0.1 / 1e-39 + 0.5 does not fit a float: the trap comes
    // before the pause.
    {"reynolds_tiny_tau_overflows", "4\n4\n\n", false, "Re\r\n1e-39\r\n", overflow_trap,
     dialogue_head, result_after::kept},
    {"reynolds_tiny_negative_tau_overflows", "4\n4\n\n", false, "Re\r\n-1e-39\r\n", overflow_trap,
     dialogue_head, result_after::kept},
    // 1e-300 is a normal double but rounds to a float zero: the viscosity divides by zero.
    {"reynolds_below_the_floats_is_zero", "4\n4\n\n", false, "Re\r\n1e-300\r\n",
     divide_by_zero_trap, dialogue_head, result_after::kept},
    // tau < 0.5 amplifies every step: the values overflow between steps 100 and 150.
    {"reynolds_negative_blows_up_mid_run", "4\n4\n\n", false, "Re\r\n-100\r\n", overflow_trap, "",
     result_after::snapshot, 4, 4},
    // tau rounds to exactly 0.5: no damping, and the 4 x 4 flow overflows too.
    {"reynolds_huge_blows_up_mid_run", "4\n4\n\n", false, "Re\r\n1e38\r\n", overflow_trap, "",
     result_after::snapshot, 4, 4},
    {"end_of_input_at_m", "4\n", false, "Re\r\n100\r\n", end_of_console,
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n", result_after::kept},
    {"pty_line_of_131_characters", long_line(130, "7"), true, "Re\r\n100\r\n",
     io_report("F6407: READ(CON)", "console input line too long"),
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::kept},
    {"pty_line_of_500_characters", long_line(499, "7"), true, "Re\r\n100\r\n",
     io_report("F6407: READ(CON)", "console input line too long"),
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::kept},
    // 130 characters still fit: n is read, and the run ends at m instead.
    {"pty_line_of_130_characters_fits", long_line(129, "7") + "\x04", true, "Re\r\n100\r\n",
     end_of_console, dialogue_head, result_after::kept},
    {"pty_ctrl_d_at_n", "\x04", true, "Re\r\n100\r\n", end_of_console,
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::kept},
    {"pty_ctrl_d_at_m", "4\n\x04", true, "Re\r\n100\r\n", end_of_console, dialogue_head,
     result_after::kept},
    // Ctrl-V first, so that the terminal hands over character 26 instead of
    // suspending the program.
    {"pty_ctrl_z_line_at_n", "\x16\x1a\n", true, "Re\r\n100\r\n", end_of_console,
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n", result_after::kept},
    {"pty_ctrl_d_at_pause", "4\n4\n\x04", true, "Re\r\n100\r\n", end_of_console,
     dialogue_head + pause_prompt, result_after::kept},
};

// Every row once for each row code this processor runs.
const std::vector<const char*> runnable = testutil::runnable_row_codes();
const std::vector<std::string> row_codes(runnable.begin(), runnable.end());

class fault_matrix : public testing::TestWithParam<std::tuple<matrix_row, std::string>> {};

TEST_P(fault_matrix, reports_exits_with_one_and_leaves_files_whole) {
  const auto& [row, isa] = GetParam();
  const std::string dir = testutil::make_temp_dir(std::string("matrix-") + row.name);
  const std::string earlier =
      read_file(testutil::fixture_path("golden/cases/grid-2x1-re10/Result.dat.expected"));
  ASSERT_TRUE(is_whole_snapshot(earlier, 2, 1));
  if (row.result != result_after::none) write_file(dir + "/Result.dat", earlier);
  if (row.parameters) write_file(dir + "/Input_Parameters.Input", row.parameters);

  testutil::run_options options;
  options.dir = dir;
  options.input = row.typed;
  options.pty = row.pty;
  options.unset_env = {"COMSPEC"};
  options.env = {{"CAVITY_ISA", isa}};
  options.timeout_seconds = 600;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);

  EXPECT_EQ(row.expected_err, r.err);
  EXPECT_EQ(1, r.status);
  if (!row.expected_out.empty()) {
    EXPECT_TRUE(testutil::same_text(row.expected_out, r.out));
  }
  EXPECT_EQ(std::string::npos, r.out.find("Solution Has Finished!"));
  if (row.result == result_after::none) {
    EXPECT_FALSE(file_exists(dir + "/Result.dat"));
  } else if (row.result == result_after::kept) {
    EXPECT_EQ(earlier, read_file(dir + "/Result.dat"));
  } else {
    EXPECT_TRUE(is_whole_snapshot(read_file(dir + "/Result.dat"), row.n, row.m));
  }
  if (row.parameters) {
    EXPECT_EQ(row.parameters, read_file(dir + "/Input_Parameters.Input"));
  } else {
    // Sizes are read and fields allocated before the parameter file is opened.
    EXPECT_FALSE(file_exists(dir + "/Input_Parameters.Input"));
  }
}

INSTANTIATE_TEST_SUITE_P(rows, fault_matrix,
                         testing::Combine(testing::ValuesIn(rows), testing::ValuesIn(row_codes)),
                         [](const testing::TestParamInfo<fault_matrix::ParamType>& row_info) {
                           return std::string(std::get<0>(row_info.param).name) + "_" +
                                  std::get<1>(row_info.param);
                         });

// The mid-run failures leave the snapshot of their last report: the
// transcript's last progress report is the second one.
TEST(fault_matrix_mid_run, last_report_before_the_overflow_is_the_second) {
  for (const std::string& isa : row_codes)
    for (const char* reynolds : {"-100", "1e38"}) {
      const std::string dir = testutil::make_temp_dir("matrix-mid-run");
      write_file(dir + "/Input_Parameters.Input", std::string("Re\r\n") + reynolds + "\r\n");
      testutil::run_options options;
      options.dir = dir;
      options.input = "4\n4\n\n";
      options.env = {{"CAVITY_ISA", isa}};
      const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
      const std::size_t last = r.out.rfind("Step==");
      ASSERT_NE(std::string::npos, last) << reynolds << " " << isa;
      EXPECT_EQ("Step==          2\r\n", r.out.substr(last, 19)) << reynolds << " " << isa;
      // The trap ends the run after the report's 78 asterisks, and the line
      // pending at that point gets its line end.
      EXPECT_EQ(std::string(78, '*') + "\r\n", r.out.substr(r.out.size() - 80))
          << reynolds << " " << isa;
    }
}

TEST(fault_matrix_files, unreadable_parameter_file_cannot_be_opened) {
  const std::string dir = testutil::make_temp_dir("matrix-unreadable");
  chmod(dir.c_str(), 0777);
  const std::string earlier =
      read_file(testutil::fixture_path("golden/cases/grid-2x1-re10/Result.dat.expected"));
  write_file(dir + "/Result.dat", earlier);
  write_file(dir + "/Input_Parameters.Input", "Re\r\n100\r\n");
  chmod((dir + "/Input_Parameters.Input").c_str(), 0000);
  const testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", true);
  EXPECT_EQ(io_report("F6414: OPEN(Input_Parameters.Input)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_TRUE(testutil::same_text(dialogue_head, r.out));
  chmod((dir + "/Input_Parameters.Input").c_str(), 0644);
  EXPECT_EQ("Re\r\n100\r\n", read_file(dir + "/Input_Parameters.Input"));
  EXPECT_EQ(earlier, read_file(dir + "/Result.dat"));
}

TEST(fault_matrix_files, result_file_that_is_a_folder_cannot_be_opened) {
  const std::string dir = testutil::make_temp_dir("matrix-result-folder");
  write_file(dir + "/Input_Parameters.Input", "Re\r\n10\r\n");
  ASSERT_EQ(0, mkdir((dir + "/Result.dat").c_str(), 0777));
  write_file(dir + "/Result.dat/inside", "kept");
  // 2 x 1 converges at step 2: the only snapshot is finish_run's.
  const testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
  EXPECT_EQ(io_report("F6414: OPEN(Result.dat)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(dialogue_head + pause_prompt + "\r\n*************************\r\n* Please Waite...       *\r\n" +
                std::string(78, '*') + "\r\n",
            r.out);
  struct stat st;
  ASSERT_EQ(0, stat((dir + "/Result.dat").c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ("kept", read_file(dir + "/Result.dat/inside"));
}

}  // namespace
