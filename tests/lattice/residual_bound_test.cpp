// The bound on the residual's float chain: the chain's value always lies in
// it, for term sequences built to make the chain round one way every time;
// and the stop test's answer is given only where every value in it gives
// the same, with tolerances right at the edge.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lattice/residual_bound.hpp"

namespace {

// The chain as the residual runs it, and the double sum in another order.
struct sums {
  float chain = 0.0f;
  double sum = 0.0;
};

sums both_sums(const std::vector<double>& terms) {
  sums out;
  for (double t : terms) out.chain = static_cast<float>(t + static_cast<double>(out.chain));
  // Backwards in two halves, as the lanes and bands of a step might add them.
  double a = 0.0, b = 0.0;
  for (std::size_t k = terms.size(); k-- > 0;) (k % 2 == 0 ? a : b) += terms[k];
  out.sum = a + b;
  return out;
}

// A start of 1, then terms just under half a float step of the sum (every
// addition rounds down: the chain stays at 1) or just over it (every one
// rounds up to a whole step: the chain runs at twice the sum's pace).
std::vector<double> one_sided(std::size_t count, bool up) {
  std::vector<double> terms(count, up ? 0x1.000002p-24 : 0x1.fffffp-25);
  terms[0] = 1.0;
  return terms;
}

TEST(residual_bound, the_chain_lies_inside_even_when_it_always_rounds_one_way) {
  for (std::size_t count : {2u, 100u, 5000u, 200000u})
    for (bool up : {false, true}) {
      const sums s = both_sums(one_sided(count, up));
      const lattice::chain_bounds b = lattice::residual_chain_bounds(s.sum, count);
      EXPECT_LE(b.lo, static_cast<double>(s.chain)) << count << " up=" << up;
      EXPECT_GE(b.hi, static_cast<double>(s.chain)) << count << " up=" << up;
    }
  // Tiny terms below the normal floats, and random ones.
  std::mt19937 gen(9);
  std::uniform_real_distribution<double> d(0.0, 1.0);
  for (int trial = 0; trial < 40; ++trial) {
    std::vector<double> terms(1 + static_cast<std::size_t>(trial) * 97);
    const double scale = trial % 4 == 0 ? 0x1p-140 : trial % 4 == 1 ? 1e-9 : 1.0;
    for (double& t : terms) t = scale * d(gen) * d(gen);
    const sums s = both_sums(terms);
    const lattice::chain_bounds b = lattice::residual_chain_bounds(s.sum, terms.size());
    EXPECT_LE(b.lo, static_cast<double>(s.chain)) << trial;
    EXPECT_GE(b.hi, static_cast<double>(s.chain)) << trial;
  }
}

// Where the rounding down of the chain is as large as it gets, the bound
// is not loose by more than a few times: at 200,000 terms the chain is
// 1 against a sum of about 1.006, and lo must be below 1 but not far.
TEST(residual_bound, is_near_the_worst_case) {
  const std::size_t count = 200000;
  const sums s = both_sums(one_sided(count, false));
  EXPECT_EQ(1.0f, s.chain);
  const lattice::chain_bounds b = lattice::residual_chain_bounds(s.sum, count);
  EXPECT_GT(b.lo, 1.0 - 4.0 * (s.sum - 1.0));
}

// The least float at or above the bound's low end, as the decision takes it.
float least_at_or_above(double x) {
  float f = static_cast<float>(x);
  if (static_cast<double>(f) < x) f = std::nextafter(f, FLT_MAX);
  return f;
}

TEST(residual_bound, decides_only_where_every_value_in_it_goes_on) {
  const std::uint64_t count = 1000000;  // about a 1024 x 1024 grid: 6 % wide
  const float s = 3.0e5f;
  for (double sum : {1e-12, 2.5e-6, 0.75, 1e20}) {
    const lattice::chain_bounds b = lattice::residual_chain_bounds(sum, count);
    ASSERT_GT(b.lo, 0.0);
    EXPECT_GT(b.hi / b.lo, 1.1);  // about 2 x 6 %
    // The smallest residual the chain can give, and one float above it.
    const float edge = lattice::residual_of(least_at_or_above(b.lo), s);
    EXPECT_TRUE(lattice::residual_surely_above(sum, count, s, edge)) << sum;
    EXPECT_FALSE(lattice::residual_surely_above(sum, count, s, std::nextafter(edge, FLT_MAX)))
        << sum;
    // The residual of the double sum itself is well inside: the bound
    // cannot tell whether it goes on.
    const float middle = lattice::residual_of(static_cast<float>(sum), s);
    EXPECT_FALSE(lattice::residual_surely_above(sum, count, s, middle)) << sum;
  }
}

TEST(residual_bound, never_decides_where_it_cannot_hold) {
  const float s = 1.0f;
  // Too many terms: N u reaches a half.
  EXPECT_FALSE(lattice::residual_surely_above(1.0, std::uint64_t{1} << 23, s, 1e-30f));
  EXPECT_TRUE(lattice::residual_surely_above(1.0, std::uint64_t{1} << 20, s, 1e-30f));
  // A chain that may overflow a float (hi is 0.6 % above 3.39e38, past the
  // largest float): the fault must be met. 3.0e38 is clear of it.
  EXPECT_FALSE(lattice::residual_surely_above(3.39e38, 100000, s, 1e-30f));
  EXPECT_TRUE(lattice::residual_surely_above(3.0e38, 100000, s, 1e-30f));
  EXPECT_FALSE(lattice::residual_surely_above(INFINITY, 100, s, 1e-30f));
  EXPECT_FALSE(lattice::residual_surely_above(NAN, 100, s, 1e-30f));
  // Nothing changed: a zero sum has no low end above zero.
  EXPECT_FALSE(lattice::residual_surely_above(0.0, 100, s, 1e-30f));
  // A square sum that is not a positive finite float.
  EXPECT_FALSE(lattice::residual_surely_above(1.0, 100, 0.0f, 1e-30f));
  EXPECT_FALSE(lattice::residual_surely_above(1.0, 100, INFINITY, 1e-30f));
}

}  // namespace
