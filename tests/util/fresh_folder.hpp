// A test that works in a fresh folder of its own: the working directory is
// changed to it for the test and back afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "util/run_program.hpp"

namespace testutil {

class in_fresh_folder : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    dir_ = make_temp_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    ASSERT_EQ(chdir(dir_.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(chdir(home_.c_str()), 0); }
  std::string result() { return read_file(dir_ + "/Result.dat"); }

  std::string home_, dir_;
};

}  // namespace testutil
