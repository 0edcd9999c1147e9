// The real item's text against hand-checked values and against the slow
// exact reference (printf's exact digits, rounded on the digit string).
#include "textio/real_form.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "util/exact_real_text.hpp"

namespace {

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// Also checks that nothing is written past the text: the writer hands a
// buffer of exactly real_text_max characters.
std::string text_of(float v) {
  char buffer[64];
  std::memset(buffer, '#', sizeof buffer);
  const std::size_t length = textio::format_real(v, buffer);
  EXPECT_LE(length, textio::real_text_max);
  for (std::size_t i = length; i < sizeof buffer; ++i) {
    if (buffer[i] != '#') {
      ADD_FAILURE() << "byte " << i << " written past the text of length " << length;
      break;
    }
  }
  return std::string(buffer, length);
}

std::string hex(std::uint32_t bits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", bits);
  return buffer;
}

struct case_t {
  std::uint32_t bits;
  const char* text;
};

void check_table(const std::vector<case_t>& table) {
  for (const case_t& c : table) {
    const float v = from_bits(c.bits);
    EXPECT_EQ(text_of(v), c.text) << hex(c.bits);
    EXPECT_EQ(testutil::exact_real_text(v), c.text) << "reference, " << hex(c.bits);
  }
}

TEST(RealForm, WorkedValues) {
  check_table({
      {0x00000000, "0.000000E+00"},
      {0x80000000, "0.000000E+00"},
      {0x3F800000, "1.000000"},
      {0x40A00000, "5.000000"},
      {0xBFC00000, "-1.500000"},
      {0x414587DD, "12.345670"},       // 12.34567
      {0x42F6E979, "123.456000"},      // 123.45600128
      {0x447A0000, "1000.000000"},
      {0x49800004, "1048577.000000"},  // 1048576.5
      {0x4B18967F, "9999999.000000"},
      {0x4B189680, "1.000000E+07"},
      {0x3F000000, "5.000000E-01"},
      {0x3DCCCCCD, "1.000000E-01"},
      {0xBD4CCCCD, "-5.000000E-02"},
      {0x3A000000, "4.882813E-04"},    // 2^-11
      {0x3F2AAAAB, "6.666667E-01"},    // nearest 2/3
      {0x33D6BF95, "1.000000E-07"},
      {0x7149F2CA, "1.000000E+30"},
      {0x00000001, "1.401298E-45"},    // smallest subnormal
  });
}

TEST(RealForm, RangeLimitsAndSigns) {
  check_table({
      {0x3F7FFFFF, "9.999999E-01"},     // largest float below 1
      {0xBF7FFFFF, "-9.999999E-01"},
      {0xBF800000, "-1.000000"},
      {0xCB18967F, "-9999999.000000"},  // the longest text
      {0xCB189680, "-1.000000E+07"},
      {0x3C23D70A, "1.000000E-02"},     // 0.0099999998 rounds up to the next power
      {0xBC23D70A, "-1.000000E-02"},
      {0x411FFFFF, "9.999999"},         // largest float below 10
      {0x4479FFFF, "999.999900"},       // largest float below 1000
      {0x7F7FFFFF, "3.402823E+38"},     // largest float
      {0xFF7FFFFF, "-3.402823E+38"},
      {0x80000001, "-1.401298E-45"},
      {0x007FFFFF, "1.175494E-38"},     // largest subnormal
      {0x00800000, "1.175494E-38"},     // smallest normal
      {0x7E967699, "1.000000E+38"},
  });
  EXPECT_EQ(text_of(from_bits(0xCB18967F)).size(), textio::real_text_max);
}

// Exact halves at the seventh digit go away from zero, where ties-to-even
// would not.
TEST(RealForm, ExactHalvesRoundAwayFromZero) {
  const std::vector<case_t> halves = {
      {0x49800004, "1048577.000000"},   // 1048576.5
      {0xC9800004, "-1048577.000000"},
      {0x3A000000, "4.882813E-04"},     // 4.8828125E-04
      {0xBA000000, "-4.882813E-04"},
      {0x4A000002, "2097153.000000"},   // 2097152.5
      {0x4B189685, "1.000001E+07"},     // 10000005
      {0x4B3C6141, "1.234567E+07"},     // 12345665
      {0x4B7FFFFF, "1.677722E+07"},     // 16777215
  };
  check_table(halves);
  for (const case_t& c : halves) {
    // Confirm that each is a true half: eight significant digits, the last 5.
    const testutil::decimal_expansion x = testutil::exact_expansion(from_bits(c.bits));
    EXPECT_EQ(x.digits[7], '5') << hex(c.bits);
    EXPECT_EQ(x.digits.find_first_not_of('0', 8), std::string::npos) << hex(c.bits);
  }
}

// For each 10^k in the float range: the largest float below it and the
// smallest at or above it. A normal float at or above is always "1" and
// zeros: its spacing (at most 2^-23 relative) stays below the seventh digit's
// half; subnormals below 1e-39 are spaced more coarsely.
TEST(RealForm, PowerOfTenBoundaries) {
  for (int k = -45; k <= 38; ++k) {
    const std::string power = "1e" + std::to_string(k);
    std::uint32_t bits = std::bit_cast<std::uint32_t>(std::strtof(power.c_str(), nullptr));
    // Step to the smallest float whose exact value is at least 10^k.
    auto at_least = [&](std::uint32_t b) {
      return b != 0 && testutil::exact_expansion(from_bits(b)).exponent >= k;
    };
    while (bits > 0 && at_least(bits - 1)) --bits;
    while (!at_least(bits)) ++bits;
    const float above = from_bits(bits);
    std::string expected;
    if (k >= 0 && k <= 6) {
      expected = "1" + std::string(k, '0') + "." + std::string(6, '0');
    } else {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "1.000000E%c%02d", k < 0 ? '-' : '+', k < 0 ? -k : k);
      expected = buffer;
    }
    if (bits < 0x00800000) expected = testutil::exact_real_text(above);  // subnormal: coarse
    EXPECT_EQ(text_of(above), expected) << "at 1e" << k;
    EXPECT_EQ(text_of(-above), "-" + expected) << "at -1e" << k;
    if (bits - 1 != 0) {
      const float below = from_bits(bits - 1);
      EXPECT_EQ(text_of(below), testutil::exact_real_text(below)) << "below 1e" << k;
      EXPECT_EQ(text_of(-below), testutil::exact_real_text(-below)) << "below -1e" << k;
      // Below 10^k the exact value has k digits before the point, so the
      // fixed form is used exactly for k = 1..7.
      const bool fixed = text_of(below).find('E') == std::string::npos;
      EXPECT_EQ(fixed, k >= 1 && k <= 7) << "below 1e" << k;
    }
  }
}

// The 17-digit step matters only when digits 8..17 are 4999999999 and the
// rest rounds them up. An exhaustive search over all floats finds none (the
// sweep counts them again); these are the closest: a 4 and seven 9s, which
// both the 17-digit and the direct rounding take down.
TEST(RealForm, SeventeenDigitNearMisses) {
  const std::vector<case_t> near = {
      {0x614DE861, "2.373954E+20"},   // 2.3739544999999989..E+20
      {0x36AFC14F, "5.237910E-06"},   // 5.2379104999999981..E-06
      {0x7F12A415, "1.949192E+38"},   // 1.9491924999999910..E+38
      {0x31229E99, "2.366425E-09"},   // 2.3664254999999911..E-09
  };
  check_table(near);
  for (const case_t& c : near) {
    const testutil::decimal_expansion x = testutil::exact_expansion(from_bits(c.bits));
    EXPECT_EQ(x.digits.substr(7, 8), "49999999") << hex(c.bits);
    EXPECT_NE(x.digits.substr(15, 2), "99") << hex(c.bits);
  }
}

// The reference's double rounding on a digit string that no float has:
// the 17-digit step turns ...4999999999|5 into ...5000000000, which then
// rounds up, where rounding the full expansion once would go down.
TEST(ExactRealText, DoubleRoundingRule) {
  testutil::decimal_expansion x;
  x.digits = "1234567499999999950000";
  x.exponent = 3;
  const auto twice = testutil::round_half_up(testutil::round_half_up(x, 17), 7);
  const auto once = testutil::round_half_up(x, 7);
  EXPECT_EQ(twice.digits, "1234568");
  EXPECT_EQ(once.digits, "1234567");
  EXPECT_EQ(testutil::layout_real(twice, x.exponent), "1234.568000");

  x.digits = "9999999500000000000";  // carry into a new leading digit
  x.exponent = -3;
  const auto up = testutil::round_half_up(x, 7);
  EXPECT_EQ(up.digits, "1000000");
  EXPECT_EQ(up.exponent, -2);
  EXPECT_EQ(testutil::layout_real(up, x.exponent), "1.000000E-02");
}

// printf's 121 digits hold every float's full expansion: at most 112
// significant digits, reached in the smallest binade.
TEST(ExactRealText, ExpansionIsExact) {
  const auto tenth = testutil::exact_expansion(from_bits(0x3DCCCCCD));
  EXPECT_EQ(tenth.exponent, -1);
  EXPECT_EQ(tenth.digits.substr(0, 27), "100000001490116119384765625");
  EXPECT_EQ(tenth.digits.find_first_not_of('0', 27), std::string::npos);

  const auto tiny = testutil::exact_expansion(from_bits(0x00000001));  // 5^149 * 10^-149
  EXPECT_EQ(tiny.exponent, -45);
  EXPECT_EQ(tiny.digits.substr(0, 40), "1401298464324817070923729583289916131280");
  EXPECT_EQ(tiny.digits.substr(100, 5), "03125");
  EXPECT_EQ(tiny.digits.find_first_not_of('0', 105), std::string::npos);

  const auto longest = testutil::exact_expansion(from_bits(0x00FFFFFF));  // (2^24-1) * 2^-149
  EXPECT_NE(longest.digits[testutil::max_float_digits - 1], '0');
  EXPECT_EQ(longest.digits.find_first_not_of('0', testutil::max_float_digits), std::string::npos);

  const auto largest = testutil::exact_expansion(from_bits(0x7F7FFFFF));
  EXPECT_EQ(largest.exponent, 38);
  EXPECT_EQ(largest.digits.substr(0, 39), "340282346638528859811704183484516925440");
}

// Every exponent, both signs, random mantissas, plus a stride walk over all
// bit patterns: over a million values against the reference.
TEST(RealForm, SampledAgainstExactReference) {
  std::vector<std::uint32_t> patterns;
  std::mt19937 random(20240611);
  for (std::uint32_t sign = 0; sign < 2; ++sign) {
    for (std::uint32_t biased = 0; biased < 255; ++biased) {
      for (int i = 0; i < 2048; ++i) {
        patterns.push_back(sign << 31 | biased << 23 | (random() & 0x7FFFFF));
      }
      patterns.push_back(sign << 31 | biased << 23);             // mantissa all zero
      patterns.push_back(sign << 31 | biased << 23 | 0x7FFFFF);  // all one
    }
  }
  for (std::uint64_t b = 12345; b < (1ull << 32); b += 16381) {  // odd stride: every residue class
    const auto bits = static_cast<std::uint32_t>(b);
    if (((bits >> 23) & 0xFF) != 0xFF) patterns.push_back(bits);
  }
  ASSERT_GT(patterns.size(), 1000000u);

  std::size_t mismatches = 0;
  for (const std::uint32_t bits : patterns) {
    const float v = from_bits(bits);
    const std::string got = text_of(v);
    const std::string want = testutil::exact_real_text(v);
    if (got != want && ++mismatches <= 10) {
      ADD_FAILURE() << hex(bits) << ": " << got << " != " << want;
    }
  }
  EXPECT_EQ(mismatches, 0u) << "of " << patterns.size();
}

// Integer arithmetic only: formatting raises no floating-point flag, not
// even inexact (traps for invalid, divide by zero and overflow are on in a run).
TEST(RealForm, RaisesNoFloatingPointFlags) {
  std::mt19937 random(7);
  std::feclearexcept(FE_ALL_EXCEPT);
  char buffer[64];
  std::size_t total = 0;
  for (int i = 0; i < 100000; ++i) {
    std::uint32_t bits = static_cast<std::uint32_t>(random());
    if (((bits >> 23) & 0xFF) == 0xFF) bits ^= 0x40000000;
    total += textio::format_real(from_bits(bits), buffer);
  }
  EXPECT_EQ(std::fetestexcept(FE_ALL_EXCEPT), 0);
  EXPECT_GT(total, 0u);
}

}  // namespace
