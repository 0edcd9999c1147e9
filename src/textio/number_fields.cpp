#include "textio/number_fields.hpp"

#include <cfloat>
#include <charconv>
#include <cstring>
#include <system_error>

namespace textio {

namespace {

// Magnitudes are accumulated only up to this bound, which is above every
// value or base that can be accepted, so nothing overflows.
constexpr std::int64_t magnitude_cap = std::int64_t{1} << 40;

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool is_decimal(char c) { return c >= '0' && c <= '9'; }

std::int64_t accumulate(std::int64_t magnitude, int digit, int base) {
  if (magnitude >= magnitude_cap) return magnitude_cap;
  return magnitude * base + digit;
}

}  // namespace

bool parse_integer_field(const char* text, std::size_t length, std::int32_t& value,
                         error_code& fault) {
  std::size_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // The field is read from left to right and its first fault decides: a
  // base is judged when its "#" is met, a second "#" only where it stands.
  // The range comes last, once the whole field is known to be well formed.
  std::int64_t magnitude = 0;
  int base = 10;
  bool based = false;
  for (std::size_t k = i; k < length; ++k) {
    const char c = text[k];
    if (c == '#') {
      if (based) {
        fault = error_code::F6302;
        return false;
      }
      // "#" with no base before it means base 16.
      const std::int64_t given = k > i ? magnitude : 16;
      if (given < 2 || given > 36) {
        fault = error_code::F6303;
        return false;
      }
      base = static_cast<int>(given);
      based = true;
      magnitude = 0;
      continue;
    }
    const int d = based ? digit_value(c) : (is_decimal(c) ? c - '0' : 99);
    if (d >= base) {
      fault = error_code::F6101;
      return false;
    }
    magnitude = accumulate(magnitude, d, base);
  }
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  if (magnitude > limit) {
    fault = error_code::F6100;
    return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

bool parse_real_field(const char* text, std::size_t length, float& value, error_code& fault) {
  fault = error_code::F6103;
  std::size_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // Significant digits without the point; the value is digits x 10^scale.
  char digits[600];
  std::size_t count = 0;
  std::int64_t scale = 0;
  bool any_digit = false;
  bool point = false;
  for (; i < length; ++i) {
    const char c = text[i];
    if (is_decimal(c)) {
      any_digit = true;
      if (point) --scale;
      if (count == 0 && c == '0') continue;  // leading zeros carry nothing
      if (count < sizeof digits) digits[count++] = c;
      else ++scale;  // a dropped digit (never for a field of 520 characters)
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!any_digit) return false;
  if (i < length) {
    // E, e, D or d with a signed integer, or a sign and digits right after
    // the number (1.5-3 is 1.5E-3); at least one exponent digit.
    const char c = text[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') ++i;
    else if (c != '+' && c != '-') return false;
    bool exponent_negative = false;
    if (i < length && (text[i] == '+' || text[i] == '-')) {
      exponent_negative = text[i] == '-';
      ++i;
    }
    if (i == length) return false;
    std::int64_t exponent = 0;
    for (; i < length; ++i) {
      if (!is_decimal(text[i])) return false;
      exponent = accumulate(exponent, text[i] - '0', 10);
    }
    scale += exponent_negative ? -exponent : exponent;
  }

  if (count == 0) {
    value = negative ? -0.0f : 0.0f;
    return true;
  }
  // Decimal order of magnitude: 10^order <= |v| < 10^(order + 1).
  const std::int64_t order = scale + static_cast<std::int64_t>(count) - 1;
  if (order >= 39) {  // at least 1e39, far beyond the largest float
    fault = error_code::F6104;
    return false;
  }
  if (order <= -309) {  // below 1e-308, so below the smallest normal double
    fault = error_code::F6102;
    return false;
  }
  // Only now is the conversion handed a bounded exponent; it rounds exactly.
  char number[sizeof digits + 32];
  std::memcpy(number, digits, count);
  std::size_t size = count;
  number[size++] = 'e';
  const std::to_chars_result put = std::to_chars(number + size, number + sizeof number, scale);
  size = static_cast<std::size_t>(put.ptr - number);
  double magnitude = 0.0;
  const std::from_chars_result got =
      std::from_chars(number, number + size, magnitude, std::chars_format::scientific);
  if (got.ec == std::errc::result_out_of_range || magnitude < DBL_MIN) {
    fault = error_code::F6102;
    return false;
  }
  if (got.ec != std::errc() || got.ptr != number + size) return false;
  if (magnitude > static_cast<double>(FLT_MAX)) {
    fault = error_code::F6104;
    return false;
  }
  const float stored = static_cast<float>(magnitude);
  value = negative ? -stored : stored;
  return true;
}

}  // namespace textio
