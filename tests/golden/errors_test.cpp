// Every failure a user can provoke from outside ends with its exact report
// on standard error and exit status 1, and leaves no file half-written.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "util/run_program.hpp"

namespace {

using testutil::file_exists;
using testutil::read_file;
using testutil::write_file;

const std::string transcript_head =
    "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=";

std::string report(const std::string& code_and_place, const std::string& message) {
  return "\r\nrun-time error " + code_and_place + "\r\n- " + message + "\r\n";
}

struct fault_case {
  const char* name;
  const char* input;           // typed at the console (redirected)
  const char* parameters;      // the parameter file; nullptr: none
  const char* expected_err;    // the whole of standard error
  const char* expected_out;    // the whole console transcript; nullptr: not checked
};

const fault_case fault_cases[] = {
    {"reynolds_zero_divides_by_zero", "4\n4\n\n", "Reynolds number\r\n0\r\n",
     "\r\nrun-time error M6103: MATH\r\n- floating-point error: divide by zero\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n"},
    {"reynolds_letters", "4\n4\n\n", "Reynolds number\r\nabc\r\n",
     "\r\nrun-time error F6103: READ(Input_Parameters.Input)\r\n- invalid real\r\n", nullptr},
    {"parameter_file_one_record", "4\n4\n\n", "Reynolds number\r\n",
     "\r\nrun-time error F6501: READ(Input_Parameters.Input)\r\n- end of file encountered\r\n",
     nullptr},
    {"grid_size_not_an_integer", "12.5\n", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6101: READ(CON)\r\n- invalid integer\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n"},
    {"grid_size_too_large_integer", "2147483648\n", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6100: READ(CON)\r\n- integer overflow\r\n", nullptr},
    {"end_of_input_at_n", "", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\n"},
    {"end_of_input_at_pause", "4\n4\n", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6501: READ(CON)\r\n- end of file encountered\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n"
     // The pause leaves the pending line end of "m=" for the shutdown to write.
     "Pause - Please enter a blank line (to continue) or a DOS command.\r\n\r\n"},
    {"grid_size_zero", "0\n5\n", "Reynolds number\r\n100\r\n",
     "cavity: the grid needs n >= 1 and m >= 1 (n=0, m=5)\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n"},
    {"grid_size_negative", "3\n-2\n", "Reynolds number\r\n100\r\n",
     "cavity: the grid needs n >= 1 and m >= 1 (n=3, m=-2)\r\n", nullptr},
    {"grid_too_large_to_address", "2000000000\n2000000000\n", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6772\r\n- insufficient memory for the solution fields\r\n",
     "* Please Enter Dimensions(n And m Respectively).*\r\nn=\r\nm=\r\n"},
    {"grid_too_large_for_memory", "100000\n100000\n", "Reynolds number\r\n100\r\n",
     "\r\nrun-time error F6772\r\n- insufficient memory for the solution fields\r\n", nullptr},
};

void PrintTo(const fault_case& c, std::ostream* os) { *os << c.name; }

class fault : public testing::TestWithParam<fault_case> {};

TEST_P(fault, ends_with_its_report_and_status_one) {
  const fault_case& c = GetParam();
  const std::string dir = testutil::make_temp_dir(std::string("fault-") + c.name);
  if (c.parameters) write_file(dir + "/Input_Parameters.Input", c.parameters);
  testutil::run_options options;
  options.dir = dir;
  options.input = c.input;
  options.unset_env = {"COMSPEC"};
  testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);
  EXPECT_EQ(c.expected_err, r.err);
  EXPECT_EQ(1, r.status);
  if (c.expected_out) {
    EXPECT_EQ(c.expected_out, r.out);
  }
  // None of these runs gets as far as a snapshot.
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));
  if (c.parameters) {
    EXPECT_EQ(c.parameters, read_file(dir + "/Input_Parameters.Input"));
  }
}

INSTANTIATE_TEST_SUITE_P(cases, fault, testing::ValuesIn(fault_cases),
                         [](const testing::TestParamInfo<fault_case>& info) { return info.param.name; });

TEST(fault_files, missing_parameter_file_is_created_empty_then_end_of_file) {
  const std::string dir = testutil::make_temp_dir("fault-missing-parameters");
  testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", false);
  EXPECT_EQ(report("F6501: READ(Input_Parameters.Input)", "end of file encountered"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(transcript_head + "\r\n", r.out);
  ASSERT_TRUE(file_exists(dir + "/Input_Parameters.Input"));
  EXPECT_EQ("", read_file(dir + "/Input_Parameters.Input"));
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));
}

TEST(fault_files, parameter_file_that_is_a_folder_cannot_be_opened) {
  const std::string dir = testutil::make_temp_dir("fault-parameters-folder");
  ASSERT_EQ(0, mkdir((dir + "/Input_Parameters.Input").c_str(), 0777));
  testutil::run_result r = testutil::run_cavity(dir, "4\n4\n\n", false);
  EXPECT_EQ(report("F6414: OPEN(Input_Parameters.Input)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
}

// A name that is a loop of symbolic links is refused with F6414, and the
// message says why instead of claiming that access was denied.
TEST(fault_files, symbolic_link_loops_say_so) {
  const std::string loop_message = "too many levels of symbolic links (a loop of links)";
  struct loop_case {
    const char* name;   // the file made a loop
    const char* typed;
    const char* report_place;
  };
  const loop_case cases[] = {
      {"Input_Parameters.Input", "4\n4\n\n", "F6414: OPEN(Input_Parameters.Input)"},
      // 2 x 1 converges at step 2: finish_run's snapshot opens the result file.
      {"Result.dat", "2\n1\n\n", "F6414: OPEN(Result.dat)"},
  };
  for (const loop_case& c : cases) {
    const std::string dir = testutil::make_temp_dir("fault-link-loop");
    if (std::string(c.name) != "Input_Parameters.Input")
      write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
    ASSERT_EQ(0, symlink("loop-b", (dir + "/loop-a").c_str()));
    ASSERT_EQ(0, symlink("loop-a", (dir + "/loop-b").c_str()));
    ASSERT_EQ(0, symlink("loop-a", (dir + "/" + c.name).c_str()));
    testutil::run_result r = testutil::run_cavity(dir, c.typed, false);
    EXPECT_EQ(report(c.report_place, loop_message), r.err) << c.name;
    EXPECT_EQ(1, r.status) << c.name;
  }
}

TEST(fault_files, result_file_on_a_full_disk) {
  const std::string dir = testutil::make_temp_dir("fault-full-disk");
  write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
  ASSERT_EQ(0, symlink("/dev/full", (dir + "/Result.dat").c_str()));
  // 2 x 1 stops at step 2, so the only snapshot is the final one.
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
  EXPECT_EQ(report("F6422: WRITE(Result.dat)", "disk full"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ(std::string::npos, r.out.find("Solution Has Finished!"));
}

TEST(fault_files, result_file_that_is_a_pipe_is_written_without_the_cut) {
  const std::string dir = testutil::make_temp_dir("fault-pipe");
  write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n10\r\n");
  const std::string pipe_path = dir + "/Result.dat";
  ASSERT_EQ(0, mkfifo(pipe_path.c_str(), 0666));
  // The test holds the reading end open, so what the program writes stays
  // in the pipe until it is read after the run.
  const int reader = open(pipe_path.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", false);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(0, r.status);
  std::string collected;
  char buffer[4096];
  ssize_t got;
  while ((got = read(reader, buffer, sizeof buffer)) > 0) collected.append(buffer, static_cast<std::size_t>(got));
  close(reader);
  EXPECT_EQ(read_file(testutil::fixture_path("golden/cases/grid-2x1-re10/Result.dat.expected")),
            collected);
}

class unprivileged_files : public testing::Test {
 protected:
  void SetUp() override {
    dir = testutil::make_temp_dir("fault-perm");
    chmod(dir.c_str(), 0777);
    write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n100\r\n");
    chmod((dir + "/Input_Parameters.Input").c_str(), 0444);
  }
  std::string dir;
};

TEST_F(unprivileged_files, read_only_working_folder_cannot_create_the_result_file) {
  chmod(dir.c_str(), 0555);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", true);
  chmod(dir.c_str(), 0777);
  EXPECT_EQ(report("F6414: OPEN(Result.dat)", "access denied"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_FALSE(file_exists(dir + "/Result.dat"));
}

TEST_F(unprivileged_files, read_only_result_file_fails_at_its_first_write_and_keeps_its_text) {
  write_file(dir + "/Result.dat", "old snapshot\r\n");
  chmod((dir + "/Result.dat").c_str(), 0444);
  testutil::run_result r = testutil::run_cavity(dir, "2\n1\n\n", true);
  EXPECT_EQ(report("F6421: WRITE(Result.dat)", "write to a read-only or locked file"), r.err);
  EXPECT_EQ(1, r.status);
  EXPECT_EQ("old snapshot\r\n", read_file(dir + "/Result.dat"));
  EXPECT_FALSE(file_exists(dir + "/Result.dat.partial"));
}

}  // namespace
