#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lattice/lattice.hpp"
#include "run/reference_residual.hpp"

namespace {

// The running sum of squared velocities is carried from call to call, as a
// run carries it from its start; each sequence runs in a child process of its
// own (a re-executed death-test child), which reports each mismatch on
// standard error and exits with 1 if there was one.
struct child_checks {
  std::string failures;
  void expect(bool ok, const std::string& what) {
    if (!ok) failures += what + "\n";
  }
  [[noreturn]] void finish() {
    std::fputs(failures.c_str(), stderr);
    std::exit(failures.empty() ? 0 : 1);
  }
};

std::string show(float x) {
  char text[40];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(x));
  return text;
}

void residual_sequence() {
  child_checks c;
  const int n = 4, m = 3;
  const std::size_t nodes = lattice::node_count(n, m);
  lattice::field u(nodes, 0.0f), v(nodes, 0.0f), u_old(nodes, 0.0f), v_old(nodes, 0.0f);
  float residual = 1.0e30f;
  float sum = 1.0e-30f;

  // A field at rest, unchanged: 0, with no division by zero.
  run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
  c.expect(residual == 0.0f, "rest: residual " + show(residual));

  // The first moving field, against zero old values: numerator and
  // denominator hold the same squares, so exactly 1.
  for (int i = 1; i <= n - 1; ++i) u[lattice::node_index(n, i, m)] = 0.1f;
  u[lattice::node_index(n, 2, 1)] = -0.03f;
  v[lattice::node_index(n, 1, 2)] = 0.02f;
  run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
  c.expect(residual == 1.0f, "first call: residual " + show(residual));
  for (std::size_t p = 0; p < nodes; ++p) {
    c.expect(u_old[p] == u[p], "u_old not copied at " + std::to_string(p));
    c.expect(v_old[p] == v[p], "v_old not copied at " + std::to_string(p));
  }

  // The same field again: nothing changed.
  run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
  c.expect(residual == 0.0f, "repeated call: residual " + show(residual));

  // The same change once more: the sum has grown by two calls' squares, so
  // the same change weighs 1 / sqrt(3) of what it did at the first call.
  std::fill(u_old.begin(), u_old.end(), 0.0f);
  std::fill(v_old.begin(), v_old.end(), 0.0f);
  run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
  c.expect(std::fabs(residual - 1.0 / std::sqrt(3.0)) < 1e-6,
           "third call: residual " + show(residual));
  c.finish();
}

// Once the sum is large, small velocities drown in it: the same change shows
// as a smaller residual late in a run, and node contributions below half an
// ulp of the float sum are lost one by one.
void residual_grows_stale() {
  child_checks c;
  const int n = 99, m = 99;
  const std::size_t nodes = lattice::node_count(n, m);
  lattice::field u(nodes, 0.0f), v(nodes, 0.0f), u_old(nodes, 0.0f), v_old(nodes, 0.0f);
  float residual = 0.0f;
  float sum = 1.0e-30f;
  u[0] = 1.0f;
  for (int call = 1; call <= 100; ++call) {
    u_old[0] = 0.0f;
    run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
    c.expect(std::fabs(residual - 1.0 / std::sqrt(call)) < 1e-6,
             "call " + std::to_string(call) + ": " + show(residual));
  }
  // Sum now 100. Node (0, 0) adds 1 more, then 9999 nodes of 2^-13 each
  // add 2^-26 to 101, whose half ulp is 2^-18: the sum stays 101, while the
  // change of those nodes is summed exactly.
  std::fill(u.begin(), u.end(), std::ldexp(1.0f, -13));
  u[0] = 1.0f;
  run::reference_update_residual(n, m, residual, u, v, u_old, v_old, sum);
  const double change = 9999.0 * std::ldexp(1.0, -26);
  const float expected = static_cast<float>(std::sqrt(change) / std::sqrt(101.0));
  c.expect(residual == expected, "small changes: " + show(residual) + " want " + show(expected));
  c.finish();
}

}  // namespace

TEST(Residual, FirstRepeatedAndLaterCallsInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(residual_sequence(), ::testing::ExitedWithCode(0), "");
}

TEST(Residual, SumPersistsAndSaturates) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(residual_grows_stale(), ::testing::ExitedWithCode(0), "");
}
