// Quotients for the corrected-quotient tests: a / tau with the true division
// and the corrected one, compared bit for bit with the flags each raised, and
// dividends built so that a / tau falls next to a midpoint of two doubles,
// where a wrong correction would round the other way.
#pragma once

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>

#include "lattice/corrected_quotient.hpp"

namespace quotient_test {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

struct outcome {
  std::uint64_t bits;
  int flags;
};

// Volatile operands: the compiler may not fold the quotients of constants.
inline outcome divided(double a, float tau) {
  volatile double va = a;
  volatile double vt = tau;
  std::feclearexcept(FE_ALL_EXCEPT);
  const double q = va / vt;
  return {std::bit_cast<std::uint64_t>(q), std::fetestexcept(trapped)};
}

inline outcome corrected(double a, float tau) {
  volatile double va = a;
  volatile double vt = tau;
  const double y = 1.0 / vt;
  std::feclearexcept(FE_ALL_EXCEPT);
  const double q = lattice::corrected_quotient(va, vt, y);
  return {std::bit_cast<std::uint64_t>(q), std::fetestexcept(trapped)};
}

// The uncorrected product a * RN(1 / tau): where it differs from the
// quotient, the correction is what makes the result right.
inline std::uint64_t product_bits(double a, float tau) {
  volatile double va = a;
  volatile double vt = tau;
  const double y = 1.0 / vt;
  return std::bit_cast<std::uint64_t>(va * y);
}

// A positive normal float, its bit pattern uniform over the binades.
inline float random_divisor(std::mt19937_64& gen) {
  std::uniform_int_distribution<std::uint32_t> bits(0x00800000u, 0x7F7FFFFFu);
  return std::bit_cast<float>(bits(gen));
}

// A dividend a with a / tau within a few 2^-24 ulp of a midpoint M 2^s of
// two doubles (M odd, 54 bits), a / tau near 2^binade. With tau = T 2^t
// (T odd), M T rounds to 53 bits almost exactly when its low bits are a
// small odd c, so M is taken as c / T modulo a power of two, below random
// high bits.
inline double near_midpoint_dividend(float tau, int binade, std::mt19937_64& gen) {
  int t_exp = 0;
  const double t_sig = std::frexp(static_cast<double>(tau), &t_exp);  // [0.5, 1)
  std::uint64_t t_odd = static_cast<std::uint64_t>(std::ldexp(t_sig, 24));
  int t_shift = t_exp - 24;
  while ((t_odd & 1) == 0) {
    t_odd >>= 1;
    ++t_shift;
  }
  // t_odd^-1 modulo 2^64 by Newton's iteration (each step doubles the bits).
  std::uint64_t inverse = t_odd;
  for (int i = 0; i < 6; ++i) inverse *= 2 - t_odd * inverse;
  const int t_bits = std::bit_width(t_odd);
  // M T has 53 + t_bits or 54 + t_bits bits: the lowest t_bits ones go.
  const int low_bits = t_bits + 1;
  const std::uint64_t low_mask = (std::uint64_t{1} << low_bits) - 1;
  std::uniform_int_distribution<int> small(-3, 3);
  const std::uint64_t c = static_cast<std::uint64_t>(2 * small(gen) + 1);
  const std::uint64_t m_low = (c * inverse) & low_mask;
  std::uint64_t m = (std::uint64_t{1} << 53) | (gen() & ((std::uint64_t{1} << 53) - 1));
  m = (m & ~low_mask) | m_low;
  // a = RN(M T) 2^k, with k giving M 2^(k - t_shift) ~ 2^binade.
  const unsigned __int128 product = static_cast<unsigned __int128>(m) * t_odd;
  const double rounded = static_cast<double>(product);
  return std::ldexp(rounded, binade - 53 + t_shift);
}

}  // namespace quotient_test
