// The real item's text against the exact slow conversion, for every float
// whose bit pattern is in the input (four bytes each, little-endian).
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_checks.hpp"
#include "textio/real_form.hpp"
#include "util/exact_real_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (std::size_t p = 0; p + 4 <= size; p += 4) {
    const std::uint32_t bits = static_cast<std::uint32_t>(data[p]) |
                               static_cast<std::uint32_t>(data[p + 1]) << 8 |
                               static_cast<std::uint32_t>(data[p + 2]) << 16 |
                               static_cast<std::uint32_t>(data[p + 3]) << 24;
    const float v = std::bit_cast<float>(bits);
    // Only finite values ever reach the writer: a trap stops the run first.
    if (!std::isfinite(v)) continue;
    std::feclearexcept(FE_ALL_EXCEPT);
    char text[textio::real_text_max + 16];
    const std::size_t length = textio::format_real(v, text);
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "%08X", static_cast<unsigned>(bits));
    if (std::fetestexcept(FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW))
      fuzz::finding("format_real raised a trapped floating-point flag", pattern);
    if (length > textio::real_text_max) fuzz::finding("format_real text too long", pattern);
    const std::string expected = testutil::exact_real_text(v);
    const std::string got(text, length);
    if (got != expected) fuzz::finding("format_real differs from the exact text",
                                       std::string(pattern) + ": got " + got + ", want " + expected);
  }
  return 0;
}
