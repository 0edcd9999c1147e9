// The text of a real item: 0.000000E+00 for zero, the fixed form d.dddddd
// for 1 <= |v| < 1e7, otherwise the exponent form d.ddddddE+xx; seven
// significant digits, rounded from the 17-digit decimal form, halves away
// from zero.
#pragma once

#include <cstddef>

namespace textio {

// Longest text: "-1234567.000000" (15) or "-1.234567E+38" (13).
constexpr std::size_t real_text_max = 15;

// Writes the text (not justified, no terminator) and returns its length.
std::size_t format_real(float value, char* out);

}  // namespace textio
