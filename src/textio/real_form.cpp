// The real item's text, by exact integer arithmetic only: the float is
// m * 2^e, and everything the text needs is T = floor(2 * |v| * 10^q) for the
// q that leaves 17 digits before the point. From T the 17-digit rounding
// (halves up) is (T + 1) / 2, and the 7-digit rounding follows by integer
// division. No float or double arithmetic, so no trap can fire here.
#include "textio/real_form.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace textio {
namespace {

using u64 = std::uint64_t;

#ifdef __SIZEOF_INT128__
using u128 = unsigned __int128;
#else
// 32-bit targets have no 128-bit integer: the few operations used here.
struct u128 {
  u64 lo = 0, hi = 0;
  constexpr u128() = default;
  constexpr u128(u64 v) : lo(v) {}
  constexpr u128(u64 h, u64 l) : lo(l), hi(h) {}
  constexpr explicit operator u64() const { return lo; }
  friend constexpr u128 operator+(u128 a, u128 b) {
    const u64 lo = a.lo + b.lo;
    return u128(a.hi + b.hi + (lo < a.lo ? 1 : 0), lo);
  }
  constexpr u128& operator+=(u128 b) { return *this = *this + b; }
  constexpr u128& operator|=(u64 b) {
    lo |= b;
    return *this;
  }
  friend constexpr u128 operator>>(u128 a, int s) {
    if (s == 0) return a;
    if (s >= 64) return u128(0, a.hi >> (s - 64));
    return u128(a.hi >> s, (a.lo >> s) | (a.hi << (64 - s)));
  }
  // Full product of the low halves plus the high half times b (mod 2^128).
  friend constexpr u128 operator*(u128 a, u128 b) {
    const u64 a0 = a.lo & 0xFFFFFFFFu, a1 = a.lo >> 32;
    const u64 b0 = b.lo & 0xFFFFFFFFu, b1 = b.lo >> 32;
    const u64 p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const u64 middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    const u64 lo = (middle << 32) | (p00 & 0xFFFFFFFFu);
    const u64 hi = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32) + a.hi * b.lo + a.lo * b.hi;
    return u128(hi, lo);
  }
};
#endif

// 17 - X spans -22 (X = 39, near the largest float) to 61 (X = -44, the
// smallest subnormal); the estimate of X may be one low, hence one more.
constexpr int min_q = -22;
constexpr int max_q = 62;

// 5^q exactly, in three 64-bit limbs (5^62 < 2^144), for q >= 0.
struct limbs3 {
  u64 w0, w1, w2;
};

constexpr std::array<limbs3, max_q + 1> make_pow5() {
  std::array<limbs3, max_q + 1> t{};
  u64 w0 = 1, w1 = 0, w2 = 0;
  for (int q = 0; q <= max_q; ++q) {
    t[q] = {w0, w1, w2};
    u128 c = static_cast<u128>(w0) * 5;
    w0 = static_cast<u64>(c);
    c = static_cast<u128>(w1) * 5 + static_cast<u64>(c >> 64);
    w1 = static_cast<u64>(c);
    w2 = w2 * 5 + static_cast<u64>(c >> 64);
  }
  return t;
}

constexpr auto pow5 = make_pow5();

// For k = -q > 0: R_k = ceil(2^L_k / 5^k) in [2^127, 2^128), L_k = 127 +
// bit length of 5^k. The product m * 2^t * R_k / 2^L_k exceeds the true
// quotient y = m * 2^t / 5^k by less than y / 2^127 < 2^-66, while y lies at
// least 5^-k > 2^-54 below the next integer: the floor is exact.
struct reciprocal {
  u64 lo, hi;
  int shift;  // L_k
};

constexpr std::array<reciprocal, -min_q + 1> make_reciprocals() {
  std::array<reciprocal, -min_q + 1> t{};
  u64 d = 1;
  for (int k = 1; k <= -min_q; ++k) {
    d *= 5;
    const int length = 64 - std::countl_zero(d);
    const int l = 127 + length;
    // Long division of 2^l by d, one bit at a time; the quotient has 128 bits.
    u128 quotient = 0;
    u64 rem = 0;
    for (int bit = l; bit >= 0; --bit) {
      rem = rem * 2 + (bit == l ? 1 : 0);
      quotient = quotient * 2;
      if (rem >= d) {
        rem -= d;
        quotient |= 1;
      }
    }
    if (rem != 0) quotient += 1;
    t[k] = {static_cast<u64>(quotient), static_cast<u64>(quotient >> 64), l};
  }
  return t;
}

constexpr auto recip = make_reciprocals();

// floor(m * 2^(e+1) * 10^q) for m < 2^24; the result is below 2^61.
u64 scaled_floor(u64 m, int e, int q) {
  if (q >= 0) {
    // m * 5^q * 2^j, j = e + 1 + q: the product is exact in 192 bits.
    const limbs3& p = pow5[q];
    const u128 a = static_cast<u128>(m) * p.w0;
    const u128 b = static_cast<u128>(m) * p.w1 + static_cast<u64>(a >> 64);
    const u64 l0 = static_cast<u64>(a);
    const u64 l1 = static_cast<u64>(b);
    const u64 l2 = static_cast<u64>(b >> 64) + m * p.w2;
    const int j = e + 1 + q;
    if (j >= 0) return l0 << j;  // then the product itself is below 2^61
    const int s = -j;  // at most 114: the product has 168 bits, the result 54 or more
    const u64 lo = s >= 64 ? l1 : l0;
    const u64 hi = s >= 64 ? l2 : l1;
    const int r = s & 63;
    return r == 0 ? lo : (lo >> r) | (hi << (64 - r));
  }
  // Only values of 1e17 and more get here, where t = e + 1 + q > 0.
  const int k = -q;
  const reciprocal& r = recip[k];
  const int t = e + 1 - k;
  const u128 a = static_cast<u128>(m) * r.lo;
  const u128 mid = static_cast<u128>(m) * r.hi + static_cast<u64>(a >> 64);
  // m * R_k = mid * 2^64 + low(a); the shift L_k - t exceeds 64.
  return static_cast<u64>(mid >> (r.shift - t - 64));
}

constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the seven digits of d (10^6 <= d < 10^7).
void seven_digits(std::uint32_t d, char* out) {
  out[0] = static_cast<char>('0' + d / 1000000);
  std::uint32_t rest = d % 1000000;
  std::memcpy(out + 1, digit_pairs + 2 * (rest / 10000), 2);
  rest %= 10000;
  std::memcpy(out + 3, digit_pairs + 2 * (rest / 100), 2);
  std::memcpy(out + 5, digit_pairs + 2 * (rest % 100), 2);
}

}  // namespace

std::size_t format_real(float value, char* out) {
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  const bool negative = (bits >> 31) != 0;
  const std::uint32_t biased = (bits >> 23) & 0xFF;
  const std::uint32_t fraction = bits & 0x7FFFFF;

  if (biased == 0xFF) {
    // Never reached in a run (faults trap first); a readable text all the same.
    const char* text = fraction != 0 ? "NaN" : (negative ? "-Infinity" : "Infinity");
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return length;
  }
  if (biased == 0 && fraction == 0) {
    std::memcpy(out, "0.000000E+00", 12);
    return 12;
  }

  u64 m;
  int e;
  if (biased == 0) {
    m = fraction;
    e = -149;
  } else {
    m = fraction | 0x800000u;
    e = static_cast<int>(biased) - 150;
  }
  // 2^b <= |v| < 2^(b+1); floor(b * log10 2) + 1 is X or one less.
  // 78913 / 2^18 is log10 2 closely enough for every |b| <= 1000.
  const int b = e + 63 - std::countl_zero(m);
  int x = ((b * 78913) >> 18) + 1;
  u64 t = scaled_floor(m, e, 17 - x);
  // floor(floor(z) / 10) = floor(z / 10): one digit fewer is still exact.
  const bool over = t >= 200000000000000000u;
  t = over ? t / 10 : t;
  x += over;
  const u64 d17 = (t + 1) / 2;  // 17 digits, halves up
  auto d7 = static_cast<std::uint32_t>((d17 + 5000000000u) / 10000000000u);
  int xr = x;  // exponent of the rounded value
  if (d7 == 10000000) {
    d7 = 1000000;
    xr += 1;
  }

  // The seven digits and then zeros, so that every copy below has a fixed size.
  char digits[16] = "000000000000000";
  seven_digits(d7, digits);
  char* p = out;
  *p = '-';
  p += negative;
  if (x >= 1 && x <= 7) {
    // For floats the rounding keeps 1 <= xr <= 7 here (9999999 is the
    // largest float below 10^7). The text after the sign has xr + 7 >= 8
    // characters: the 8 written first never pass its end.
    std::memcpy(p, digits, 8);
    p[xr] = '.';
    std::memcpy(p + xr + 1, digits + xr, 6);
    p += xr + 7;
  } else {
    // Exponents of floats lie within -45..38: always two digits.
    const int exponent = xr - 1;
    p[0] = digits[0];
    p[1] = '.';
    std::memcpy(p + 2, digits + 1, 6);
    p[8] = 'E';
    p[9] = exponent < 0 ? '-' : '+';
    const int magnitude = exponent < 0 ? -exponent : exponent;
    std::memcpy(p + 10, digit_pairs + 2 * magnitude, 2);
    p += 12;
  }
  return static_cast<std::size_t>(p - out);
}

}  // namespace textio
