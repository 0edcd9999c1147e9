#include "util/exact_real_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace testutil {

namespace {

[[noreturn]] void fail(const char* what, float v) {
  std::fprintf(stderr, "exact_real_text: %s for %a\n", what, static_cast<double>(v));
  std::abort();
}

}  // namespace

decimal_expansion exact_expansion(float v) {
  if (!std::isfinite(v) || v == 0.0f) fail("zero or not finite", v);
  // Widening to double is exact; 120 digits after the point hold all of them.
  char buffer[160];
  const int length = std::snprintf(buffer, sizeof buffer, "%.*e", 120, static_cast<double>(v));
  if (length <= 0 || length >= static_cast<int>(sizeof buffer)) fail("printf failed", v);
  decimal_expansion x;
  const char* p = buffer;
  if (*p == '-') {
    x.negative = true;
    ++p;
  }
  for (; *p != 'e'; ++p) {
    if (*p == '.') continue;
    if (*p < '0' || *p > '9') fail("unexpected printf text", v);
    x.digits.push_back(*p);
  }
  x.exponent = std::atoi(p + 1);
  if (x.digits.size() != 121 || x.digits[0] == '0') fail("unexpected printf digits", v);
  for (std::size_t i = max_float_digits; i < x.digits.size(); ++i) {
    if (x.digits[i] != '0') fail("expansion longer than any float's", v);
  }
  return x;
}

decimal_expansion round_half_up(const decimal_expansion& x, int n) {
  decimal_expansion r = x;
  const bool up = static_cast<int>(x.digits.size()) > n && x.digits[n] >= '5';
  r.digits.resize(n);
  if (up) {
    int i = n - 1;
    while (i >= 0 && r.digits[i] == '9') r.digits[i--] = '0';
    if (i >= 0) {
      ++r.digits[i];
    } else {
      r.digits.insert(r.digits.begin(), '1');
      r.digits.pop_back();
      ++r.exponent;
    }
  }
  return r;
}

std::string layout_real(const decimal_expansion& seven, int exact_exponent) {
  std::string text = seven.negative ? "-" : "";
  const int x = exact_exponent + 1;  // digits before the point of the exact value
  if (x >= 1 && x <= 7) {
    const int before = seven.exponent + 1;
    std::string all = seven.digits + std::string(before - 1, '0');
    text += all.substr(0, before) + "." + all.substr(before);
  } else {
    const int e = seven.exponent;
    std::string magnitude = std::to_string(e < 0 ? -e : e);
    if (magnitude.size() < 2) magnitude = "0" + magnitude;
    text += seven.digits.substr(0, 1) + "." + seven.digits.substr(1) + "E" +
            (e < 0 ? "-" : "+") + magnitude;
  }
  return text;
}

std::string exact_real_text(float v) {
  if (v == 0.0f) return "0.000000E+00";
  const decimal_expansion x = exact_expansion(v);
  const decimal_expansion seven = round_half_up(round_half_up(x, 17), 7);
  return layout_real(seven, x.exponent);
}

}  // namespace testutil
