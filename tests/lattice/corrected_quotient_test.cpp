// The corrected quotient against the true division, bit for bit and flag for
// flag: at the edges of its range, next to midpoints, at ties (which only
// subnormal quotients can meet) and outside the range, where it divides.
#include "lattice/corrected_quotient.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "quotient_cases.hpp"

namespace {

using quotient_test::outcome;

// One division, with both operands given as bit patterns so that no decimal conversion can round
// them: a case a single bit away from a midpoint or a range edge has to arrive exactly.
struct case_t {
  std::uint64_t a;
  std::uint32_t tau;
  // RN(a RN(1/tau)) is not the quotient: only the correction gets it.
  bool product_misses;
  const char* what;
};

std::string hex(const case_t& c) {
  char buffer[64];
  // The longest text is 35 characters and the terminating null, so the buffer of 64 never cuts it.
  std::snprintf(buffer, sizeof buffer, "a 0x%016llX tau 0x%08X",
                static_cast<unsigned long long>(c.a), static_cast<unsigned>(c.tau));
  return buffer;
}

// Runs each case through the true division and the corrected quotient and compares bits, not
// values: that tells -0 from +0 and lets a NaN match a NaN, which == would not. The flags must
// agree as well.
void check_table(const std::vector<case_t>& table) {
  for (const case_t& c : table) {
    const double a = std::bit_cast<double>(c.a);
    const float tau = std::bit_cast<float>(c.tau);
    const outcome want = quotient_test::divided(a, tau);
    const outcome got = quotient_test::corrected(a, tau);
    EXPECT_EQ(got.bits, want.bits) << c.what << ", " << hex(c);
    EXPECT_EQ(got.flags, want.flags) << c.what << ", " << hex(c);
    // Checked one way only: true demands that the plain product differs from the division, while
    // false makes no claim about the product.
    if (c.product_misses) {
      EXPECT_NE(quotient_test::product_bits(a, tau), want.bits)
          << "not a case for the correction: " << c.what << ", " << hex(c);
    }
  }
}

// The product rounds twice, once in 1/tau and once in the multiplication, so its small error can
// push a quotient that lies next to a midpoint to the wrong neighbour. The divisors sit where that
// is delicate: 0x3F000001 is 0.5 + 2^-24 and 0x3F7FFFFF is 1 - 2^-24.
TEST(CorrectedQuotient, NextToMidpointsAndWhereTheProductMisses) {
  check_table({
      // a / tau within 2^-24 ulp of a midpoint.
      {0x3FD00002DAC00576, 0x3F000001, true, "tau just above 0.5"},
      {0x3FD00001AB400316, 0x3F000001, false, "tau just above 0.5, product right"},
      {0x3FE000029E7FFD52, 0x3F7FFFFF, true, "tau just below 1"},
      {0x3FE5555599555574, 0x3FAAAAAB, true, "tau 4/3"},
      {0x3FD6A0A2CDAB0942, 0x3F3504F3, true, "tau 1/sqrt(2)"},
      {0x416000016E7FFE82, 0x4B7FFFFF, true, "tau 2^24 - 1"},
      {0x41600002147FFDDB, 0x4B7FFFFF, false, "tau 2^24 - 1, product right"},
      {0xBFD00002DAC00576, 0x3F000001, true, "negative a"},
      // Plain random dividends whose product rounds the wrong way.
      {0x3FF05E55273A9BA9, 0x3F3504F3, true, "product one ulp off"},
      {0x3FF0B8B197E258BD, 0x3F0CCCCD, true, "product one ulp off, tau 0.55"},
  });
}

// The range of a runs from 2^-893 to 2^896, both ends included, and the two "divides" rows lie one
// bit outside it. With the extreme divisors the quotients stay normal: 2^-893 over almost 2^128 is
// just above 2^-1021, and 2^896 / 2^-126 is 2^1022.
TEST(CorrectedQuotient, EdgesOfTheRange) {
  check_table({
      {0x0820000000000000, 0x7F7FFFFF, false, "a = 2^-893, largest tau: quotient near 2^-1021"},
      {0x08200002DAC00576, 0x3F000001, true, "near-midpoint case with a near 2^-893"},
      {0x08200003BB7FFC35, 0x7F7FFFFF, true, "near-midpoint quotient near 2^-1021"},
      {0x77F0000000000000, 0x00800000, false, "a = 2^896, smallest normal tau: 2^1022"},
      {0x77E00002DAC00576, 0x3F000001, true, "near-midpoint case with a near 2^896"},
      {0x77ECEA759294EAF9, 0x00800001, true, "quotient near 2^1022"},
      {0x081FFFFFFFFFFFFF, 0x7F7FFFFF, false, "just below the range: divides"},
      {0x77F0000000000001, 0x00800000, false, "just above the range: divides"},
      {0x3FF0000000000001, 0x3F000000, false, "tau 0.5 exactly"},
      {0x3FF0000000000001, 0x3F800000, false, "tau 1"},
  });
}

// Here the flags matter as much as the bits: the largest double over 0.5 has to raise overflow
// just as the division does, and zeros, infinities and NaNs must come back with the division's own
// sign and payload.
TEST(CorrectedQuotient, OutsideTheRangeItDividesWithTheDivisionsFlags) {
  check_table({
      {0x0170000000000000, 0x71800000, false, "2^-1000 / 2^100: subnormal quotient"},
      {0x0000000000000001, 0x40400000, false, "smallest subnormal / 3: rounds to zero"},
      {0x0000000000000003, 0x40000000, false, "tie 1.5 2^-1074: to even, 2"},
      {0x0000000000000005, 0x40000000, false, "tie 2.5 2^-1074: to even, 2"},
      {0x7FEFFFFFFFFFFFFF, 0x3F000000, false, "largest double / 0.5: overflow"},
      {0x7FF0000000000000, 0x3F000001, false, "+infinity"},
      {0xFFF0000000000000, 0x3F000001, false, "-infinity"},
      {0x7FF8000000000001, 0x3F000001, false, "quiet NaN with a payload"},
      {0xFFF8000000000000, 0x3F000001, false, "the default NaN"},
      {0x0000000000000000, 0x3F400000, false, "+0"},
      {0x8000000000000000, 0x3F400000, false, "-0"},
  });
}

// Many constructed near-midpoint quotients over the whole range, every
// divisor binade: the sweep does the same at length.
TEST(CorrectedQuotient, ConstructedNearMidpointsAcrossTheRange) {
  // The fixed seed repeats the same sample on every run of a build, so a failure can be
  // reproduced.
  std::mt19937_64 gen(2027);
  std::uniform_int_distribution<int> binade(-1020, 1021);
  int misses = 0;
  for (int n = 0; n < 200000; ++n) {
    const float tau = quotient_test::random_divisor(gen);
    const double a = quotient_test::near_midpoint_dividend(tau, binade(gen), gen);
    const outcome want = quotient_test::divided(a, tau);
    const outcome got = quotient_test::corrected(a, tau);
    if (quotient_test::product_bits(a, tau) != want.bits) ++misses;
    // ASSERT stops at the first difference instead of printing up to 200000 of them. The dividend
    // is shown as the integer value of its bits, because a stream would round the double to six
    // digits.
    ASSERT_EQ(got.bits, want.bits) << std::bit_cast<std::uint64_t>(a) << " / " << tau;
    ASSERT_EQ(got.flags, want.flags) << std::bit_cast<std::uint64_t>(a) << " / " << tau;
  }
  // The construction must reach the cases the correction is for.
  EXPECT_GT(misses, 1000);
}

// This is the precondition for testing the range on a alone: a zero, subnormal, infinite or NaN
// divisor would break the bounds on the quotient. The rows stand on both sides of each limit:
// 0x007FFFFF, the largest subnormal, is refused and 0x00800000, the smallest normal, admitted;
// 0x7F7FFFFF, the largest finite value, is admitted and 0x7F800000, infinity, refused.
TEST(CorrectedQuotient, AdmitsOnlyPositiveNormalDivisors) {
  const struct {
    std::uint32_t tau;
    bool admitted;
  } table[] = {
      {0x00000000, false}, {0x80000000, false}, {0x00000001, false}, {0x007FFFFF, false},
      {0x00800000, true},  {0x3F000000, true},  {0x3FA24DD3, true},  {0x7F7FFFFF, true},
      {0xBF000000, false}, {0x80800000, false}, {0x7F800000, false}, {0x7FC00000, false},
  };
  for (const auto& c : table)
    EXPECT_EQ(lattice::corrected_quotient_divisor(std::bit_cast<float>(c.tau)), c.admitted)
        << std::hex << c.tau;
}

}  // namespace
