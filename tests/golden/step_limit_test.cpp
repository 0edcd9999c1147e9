// A run that never meets the stop test ends after step 1,000,000 like any
// other: its last progress report shows 20000, the closing records follow,
// the result file holds the final state, and the exit status is 0.
//
// 10 x 10 at Reynolds number 250 (tau = 0.512) never settles: the flow keeps
// oscillating with a residual near 3e-4 and stays finite for the whole run.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "util/run_program.hpp"

namespace {

int count_of(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++count;
  return count;
}

// 20000 rewrites of the result file cost seconds of disk writes on a
// journalled file system; memory-backed storage keeps the run at its CPU time.
class step_limit : public testing::Test {
 protected:
  void SetUp() override {
    char shm[] = "/dev/shm/cavity-step-limit-XXXXXX";
    if (mkdtemp(shm)) {
      dir = shm;
      in_memory = true;
    } else {
      dir = testutil::make_temp_dir("step-limit");
    }
  }
  void TearDown() override {
    if (!in_memory) return;
    unlink((dir + "/Result.dat").c_str());
    unlink((dir + "/Input_Parameters.Input").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
  bool in_memory = false;
};

TEST_F(step_limit, unsteady_run_stops_after_the_millionth_step_with_status_zero) {
  testutil::write_file(dir + "/Input_Parameters.Input", "Reynolds number\r\n250\r\n");
  testutil::run_options options;
  options.dir = dir;
  options.input = "10\n10\n\n";
  options.unset_env = {"COMSPEC"};
  options.timeout_seconds = 600;
  const testutil::run_result r = testutil::run_program(CAVITY_BINARY, options);

  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ("", r.err);
  // One report per 50 steps, numbered 1 to 20000, and no more.
  EXPECT_EQ(20000, count_of(r.out, "Step=="));
  const std::string stars(78, '*');
  const std::string last_report = "\r\nStep==      20000\r\nResidual of Flow==";
  const std::size_t at = r.out.rfind(last_report);
  ASSERT_NE(std::string::npos, at);
  EXPECT_EQ(std::string::npos, r.out.find("Step==      20001"));

  // The last residual is still above the tolerance: the step limit ended the run.
  const std::string residual_text = r.out.substr(at + last_report.size(), 15);
  EXPECT_GE(std::strtod(residual_text.c_str(), nullptr), 1.0e-7) << residual_text;
  EXPECT_EQ(r.out.substr(at + last_report.size() + 15),
            "\r\n" + stars + "\r\n\r\nSolution Has Finished!\r\n\r\nThanks For Using This Code.\r\n\r\n");

  // finish_run's snapshot: two header lines and two lines per node.
  const std::string result = testutil::read_file(dir + "/Result.dat");
  EXPECT_EQ(2 + 2 * 11 * 11, count_of(result, "\r\n"));
  EXPECT_EQ(0u, result.find(" VARIABLES =X,Y,U,V,Stream\r\n ZONE I=         11J=         11\r\n"));
}

}  // namespace
