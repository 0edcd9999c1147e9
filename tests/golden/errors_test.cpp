// Failures a user provokes through the files themselves (a folder, a full
// disk, a pipe, missing permissions) end with their exact report on standard
// error and exit status 1, and leave no file half-written. The faults of
// typed input and of the parameter file's text are rows of the fault matrix.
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
}

}  // namespace
