#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lattice/lattice.hpp"
#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "run/initial_state.hpp"
#include "run/initialize.hpp"
#include "run/run_parameters.hpp"
#include "textio/console.hpp"
#include "textio/error.hpp"
#include "util/fresh_folder.hpp"
#include "util/run_program.hpp"

namespace {

using lattice::node_index;

struct case_row {
  int n, m;
  const char* parameters;  // the whole parameter file
  std::uint32_t expected_tau;  // bit pattern
};

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// 3 m lid_speed / Re + 0.5, in double and rounded once.
std::uint32_t tau_bits(int m, double reynolds) {
  return bits(static_cast<float>(m * static_cast<double>(0.1f) / reynolds * 3.0 + 0.5));
}

// One line per entry of the fields that is not the start of a run with this
// lid speed: fluid at rest at density 5, only the lid's inner nodes moving,
// u_old at 0 even there, f at the equilibrium of rest.
std::string initial_state_failures(int n, int m, float lid_speed, const lattice::field& rho,
                                   const lattice::field& u, const lattice::field& v,
                                   const lattice::field& f, const lattice::field& u_old,
                                   const lattice::field& v_old) {
  std::string failures;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) {
      const std::size_t p = node_index(n, i, j);
      const std::string at = " at " + std::to_string(i) + "," + std::to_string(j);
      const bool lid = j == m && i >= 1 && i <= n - 1;
      expect(rho[p] == 5.0f, "rho" + at);
      expect(bits(u[p]) == bits(lid ? lid_speed : 0.0f), "u" + at);
      expect(bits(v[p]) == 0u, "v" + at);
      expect(bits(u_old[p]) == 0u, "u_old" + at);
      expect(bits(v_old[p]) == 0u, "v_old" + at);
      for (int k = 0; k < 9; ++k)
        expect(bits(f[lattice::dist_index(n, k, i, j)]) ==
                   bits(static_cast<float>(5.0 * lattice::lattice_w[k])),
               "f" + std::to_string(k) + at);
    }
  return failures;
}

// initialize_run reads the parameter file from the working folder and the
// pause reply from standard input, so it runs in a forked child with both set
// up (forked, so that the child writes into the parent's folder); the child
// reports mismatches on standard error and exits 1.
[[noreturn]] void initialize_in_child(const case_row& c, const std::string& dir) {
  std::string failures;
  auto expect = [&](bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  };
  if (chdir(dir.c_str()) != 0) std::exit(2);
  textio::line_pending = false;  // as at program start, whatever ran before
  testutil::write_file("Input_Parameters.Input", c.parameters);
  testutil::write_file("reply", "\n");
  const int in = open("reply", O_RDONLY);
  const int out = open("transcript", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) std::exit(2);

  const int n = c.n, m = c.m;
  const std::size_t nodes = lattice::node_count(n, m);
  // Garbage everywhere first: every entry must be set.
  lattice::field rho(nodes, -7.0f), u(nodes, -7.0f), v(nodes, -7.0f), u_old(nodes, -7.0f),
      v_old(nodes, -7.0f), f(9 * nodes, -7.0f);
  float tau = -7.0f, lid_speed = -7.0f;
  run::initialize_run(n, m, rho, u, v, tau, f, u_old, v_old, lid_speed);

  expect(bits(lid_speed) == bits(0.1f), "lid_speed");
  expect(bits(tau) == c.expected_tau, "tau " + std::to_string(tau));
  failures += initial_state_failures(n, m, 0.1f, rho, u, v, f, u_old, v_old);
  std::fputs(failures.c_str(), stderr);
  std::exit(failures.empty() ? 0 : 1);
}

}  // namespace

TEST(InitializeRun, FieldsTauAndLidForSeveralGrids) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const case_row cases[] = {
      // m = 100, Re = 1000: the quotient is a little above 0.01; tau is the float nearest 0.53.
      {100, 100, "Reynolds number\r\n1000\r\n", bits(0.53f)},
      // Two numbers on the record: the first one is taken.
      {4, 100, "title\n1000 2000\n", bits(0.53f)},
      // n = 1: the lid has no moving node; n = 2: only u(1, m).
      {1, 3, "\n10\n", tau_bits(3, 10)},
      {2, 1, "Reynolds number\r\n10\r\n", tau_bits(1, 10)},
      {32, 32, "Re\n100\n", tau_bits(32, 100)},
  };
  for (const case_row& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " m=" + std::to_string(c.m));
    const std::string dir = testutil::make_temp_dir("initialize");
    EXPECT_EXIT(initialize_in_child(c, dir), ::testing::ExitedWithCode(0), "");
  }
}

TEST(InitializeRun, BannerFollowsThePause) {
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string dir = testutil::make_temp_dir("initialize_banner");
  const case_row c{2, 1, "Reynolds number\r\n10\r\n", tau_bits(1, 10)};
  EXPECT_EXIT(initialize_in_child(c, dir), ::testing::ExitedWithCode(0), "");
  // Standard output is a file here: the last record's line end is still
  // pending when the operation returns.
  const std::string expected =
      "Pause - Please enter a blank line (to continue) or a DOS command.\r\n"
      "*************************\r\n"
      "* Please Waite...       *\r\n" +
      std::string(78, '*');
  EXPECT_EQ(testutil::read_file(dir + "/transcript"), expected);
}

namespace {

// Runs initialize_run in the folder with traps on, as the program does; it is
// expected to end the process through the run-time error report.
[[noreturn]] void initialize_until_it_fails(const std::string& dir, const char* parameters) {
  if (chdir(dir.c_str()) != 0) std::exit(2);
  textio::line_pending = false;
  if (parameters != nullptr) testutil::write_file("Input_Parameters.Input", parameters);
  testutil::write_file("reply", "\n");
  const int in = open("reply", O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) std::exit(2);
  platform::start_fp_traps(textio::fatal_math);
  const int n = 4, m = 4;
  const std::size_t nodes = lattice::node_count(n, m);
  lattice::field rho(nodes), u(nodes), v(nodes), u_old(nodes), v_old(nodes), f(9 * nodes);
  float tau = 0.0f, lid_speed = 0.0f;
  run::initialize_run(n, m, rho, u, v, tau, f, u_old, v_old, lid_speed);
  std::exit(0);
}

}  // namespace

TEST(InitializeRun, BadParameterFilesEndTheRun) {
  GTEST_FLAG_SET(death_test_style, "fast");
  struct row {
    const char* parameters;  // null: no file at all
    const char* report;
  };
  const row cases[] = {
      {"Reynolds number\n0\n", "run-time error M6103: MATH"},        // viscosity's division
      {"Reynolds number\n1e-40\n", "run-time error M6104: MATH"},    // tau beyond a float
      {"Reynolds number\n", "run-time error F6501: READ\\(Input_Parameters.Input\\)"},
      {nullptr, "run-time error F6501: READ\\(Input_Parameters.Input\\)"},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.parameters ? c.parameters : "(missing)");
    const std::string dir = testutil::make_temp_dir("initialize_fail");
    EXPECT_EXIT(initialize_until_it_fails(dir, c.parameters), ::testing::ExitedWithCode(1),
                c.report);
    // A missing file is created empty by the opening.
    if (c.parameters == nullptr) {
      EXPECT_TRUE(testutil::file_exists(dir + "/Input_Parameters.Input"));
      EXPECT_EQ(testutil::read_file(dir + "/Input_Parameters.Input"), "");
    }
  }
}

// The pieces of initialize_run, called directly.

TEST(RunParameters, TauIsRoundedOnceFromTheViscosity) {
  struct row {
    int m;
    float reynolds;
    float expected_tau;
  };
  const row rows[] = {
      // The quotient is a little above 0.01 (lid_speed is the float nearest
      // 0.1); tau is still the float nearest 0.53.
      {100, 1000.0f, 0.53f},
      // Rounding the viscosity to a float before the sum would give the next
      // float above 0.59.
      {3, 10.0f, 0.59f},
      {1, 10.0f, 0.53f},
      // A negative Reynolds number is taken as it is: tau < 0.5.
      {4, -100.0f, 0.488f},
  };
  for (const row& r : rows) {
    SCOPED_TRACE("m=" + std::to_string(r.m) + " Re=" + std::to_string(r.reynolds));
    float tau = -7.0f, lid_speed = -7.0f;
    run::set_run_parameters(r.m, r.reynolds, tau, lid_speed);
    EXPECT_EQ(bits(lid_speed), bits(0.1f));
    EXPECT_EQ(bits(tau), bits(r.expected_tau)) << tau;
  }
  // A chosen lid speed is kept to the bit and enters tau the same way: a lid
  // speed that falls as 1 / m keeps tau on every grid.
  for (const int m : {32, 64, 128}) {
    const float chosen = static_cast<float>(3.2 / m);
    float tau = -7.0f, lid_speed = -7.0f;
    run::set_run_parameters(m, 100.0f, chosen, tau, lid_speed);
    EXPECT_EQ(bits(lid_speed), bits(chosen)) << m;
    EXPECT_EQ(bits(tau),
              bits(static_cast<float>(m * static_cast<double>(chosen) / 100.0 * 3.0 + 0.5)))
        << m;
    EXPECT_NEAR(0.596, tau, 1e-6) << m;
  }
  // The row that tells one rounding from two does tell them apart.
  const double viscosity = 3 * static_cast<double>(0.1f) / 10.0;
  EXPECT_NE(bits(static_cast<float>(static_cast<double>(static_cast<float>(viscosity)) * 3.0 + 0.5)),
            bits(0.59f));
}

TEST(InitialState, EveryEntryIsSetForSeveralGrids) {
  // n = 1: the lid has no moving node; n = 2: only u(1, m); a lid speed other
  // than 0.1 shows that the lid takes the one it is given.
  const struct { int n, m; float lid_speed; } grids[] = {{1, 3, 0.1f}, {2, 1, 0.1f}, {5, 4, -0.25f},
                                                         {32, 32, 0.1f}};
  for (const auto& g : grids) {
    SCOPED_TRACE("n=" + std::to_string(g.n) + " m=" + std::to_string(g.m));
    const std::size_t nodes = lattice::node_count(g.n, g.m);
    // Garbage everywhere first: every entry must be set.
    lattice::field rho(nodes, -7.0f), u(nodes, -7.0f), v(nodes, -7.0f), u_old(nodes, -7.0f),
        v_old(nodes, -7.0f), f(9 * nodes, -7.0f);
    run::fill_initial_state(g.n, g.m, g.lid_speed, rho, u, v, f, u_old, v_old);
    EXPECT_EQ(initial_state_failures(g.n, g.m, g.lid_speed, rho, u, v, f, u_old, v_old), "");
  }
}

class ReadReynolds : public testutil::in_fresh_folder {};

TEST_F(ReadReynolds, FirstValueOfTheSecondRecordWhateverTheTitle) {
  const struct { const char* file; float expected; } rows[] = {
      {"Reynolds number\r\n1000\r\n", 1000.0f},
      {"title\n1000 2000\n", 1000.0f},          // the rest of the record is not read
      {"\n-37.5\nnever read\n", -37.5f},       // an empty title; later records ignored
      {"a title, with a comma 5\n1e-3,7\n", 1e-3f},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.file);
    testutil::write_file("Input_Parameters.Input", r.file);
    float reynolds = -7.0f;
    run::read_reynolds(reynolds);
    EXPECT_EQ(bits(reynolds), bits(r.expected));
    // The file is left as it was.
    EXPECT_EQ(testutil::read_file("Input_Parameters.Input"), r.file);
  }
}
