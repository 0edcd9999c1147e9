// A slow, plainly exact reference for the real item's text, for tests only:
// the exact decimal expansion of the float from the C library's printf, then
// the roundings done on the digit string.
#pragma once

#include <string>

namespace testutil {

// A finite nonzero float's exact value as d.ddd... x 10^exponent: the digit
// string has no leading zero; trailing zeros are kept up to its fixed length.
struct decimal_expansion {
  bool negative = false;
  std::string digits;  // 121 digits, all significant ones included
  int exponent = 0;    // decimal exponent of the first digit
};

// Aborts if v is zero or not finite, or if printf's expansion is not exact
// (nonzero digits past the most any float can have).
decimal_expansion exact_expansion(float v);

// The most significant decimal digits any float's exact value has: the
// smallest binade's m * 2^-149 = m * 5^149 / 10^149 with m < 2^24.
constexpr int max_float_digits = 112;

// Rounds the first n digits of the expansion, halves upward in magnitude;
// a carry out of the top digit gives "1000..." and raises the exponent.
decimal_expansion round_half_up(const decimal_expansion& x, int n);

// The text from seven rounded digits: fixed form when 1 <= |v| < 10^7
// (decided by `exact_exponent`, that of the unrounded value), else the
// exponent form.
std::string layout_real(const decimal_expansion& seven, int exact_exponent);

// The whole text: zero, else 17-digit then 7-digit rounding, then layout.
std::string exact_real_text(float v);

}  // namespace testutil
