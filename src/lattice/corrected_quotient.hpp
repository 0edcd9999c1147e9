// a / tau in double without a division: a product by the reciprocal and one
// fused correction give exactly the quotient the division rounds, where
// the division is slow (AVX-512 rows divide nine times per node).
//
//   y = RN(1/tau),  q = RN(a y),  r = fma(q, tau, -a),  q' = fma(-r, y, q)
//
// Claim: q' = RN(a / tau), bit for bit and with no trapped flag, for every
// positive normal float tau and every double a with 2^-893 <= |a| <= 2^896
// or a = +-0. RN is double rounding to nearest, ties to even; u = 2^-53.
//
// Write x = a/tau, a > 0 (RN and fma are odd in a, so a < 0 mirrors it);
// e_a, e_t, e_x the binades of a, tau, x (2^e <= . < 2^(e+1)), so e_x is
// e_a - e_t or e_a - e_t - 1. tau is a float: tau in 2^(e_t - 23) Z.
//
// Range. 2^-126 <= tau < 2^128 gives 2^-1021 < x <= 2^1022, so 1/tau, a y,
// q, q' and x are normal doubles with room: ulp(z) <= 2^-52 z, no overflow,
// and no rounding below 2^-1022. The bounds on a are exactly these two
// limits moved by tau's range (-1021 + 128 = -893, 1022 - 126 = 896).
//
// 1. y b is near one. |y - 1/tau| <= ulp(1/tau)/2 <= u / tau, so
//    delta = y tau - 1 has |delta| <= u.
// 2. q is within 2^-51 x. |a y - x| = x |delta| <= u x and
//    |q - a y| <= u a y, so |q - x| <= u x + u (1 + u) x < 2^-51 x.
// 3. r is exact. q lies in binade e_x - 1 or above, q in 2^(e_a - e_t - 54) Z,
//    so q tau in 2^(e_a - 77) Z, and a in 2^(e_a - 52) Z: q tau - a is a
//    multiple of 2^(e_a - 77) with |q tau - a| = tau |q - x| < 2^-51 a
//    < 2^(e_a - 50), under 2^27 of those steps: representable, since
//    e_a - 77 >= -970 lies above the smallest subnormal step 2^-1074.
// 4. The correction. q - r y = q - (q - x) tau y = x + (x - q) delta, one
//    rounding by the fma: q' = RN(x + eta), |eta| <= 2^-51 x u
//    < 2^-104 2^(e_x + 1) = 2^-51 ulp(x).
// 5. No midpoint within |eta| of x. A midpoint mid between two doubles near
//    x lies in binade e_x - 1 or above, so mid in 2^(e_x - 54) Z and
//    mid tau in 2^(e_a - 78) Z, as a is: a - mid tau is zero or at least
//    2^(e_a - 78), and |x - mid| = |a - mid tau| / tau > 2^(e_a - e_t - 79)
//    >= 2^-27 ulp(x) > |eta|. Nor is x a midpoint: mid's odd part has 54
//    bits, so mid tau has an odd part of at least 54 bits, and a has at
//    most 53. So x and x + eta lie between the same two midpoints and
//    round alike: q' = RN(x).
// 6. Zeros. a = +0: q = +0, r = +0 + -0 = +0, q' = -0 + +0 = +0 = +0 / tau;
//    a = -0: q = -0, r = -0 + +0 = +0, q' = -0 + -0 = -0 = -0 / tau. (With a
//    negative tau +0 would give +0 where the division gives -0, so negative
//    tau takes the division.)
// 7. Flags. In range every step is normal or exact, so none raises
//    invalid, division by zero or overflow, and neither does the division
//    there. Everything else (NaN, infinities, |a| out of range, tau not
//    positive normal) takes the division itself, with its own flags.
//
// The lattice's a is a difference of two floats rounded to double: zero,
// or 2^-149 <= |a| <= 2^129 when finite, inside the range; so the vector
// rows test only for non-finite lanes (fast_rows_body.hpp).
#pragma once

#include <cmath>

namespace lattice {

inline constexpr double corrected_quotient_min = 0x1p-893;
inline constexpr double corrected_quotient_max = 0x1p896;

// Whether a divisor admits the corrected quotient: a positive normal float.
inline bool corrected_quotient_divisor(float tau) {
  return tau > 0.0f && std::isnormal(tau);
}

// a / tau as the division rounds it; `tau` admitted by
// corrected_quotient_divisor and y = 1.0 / tau.
inline double corrected_quotient(double a, double tau, double y) {
  // Quiet comparisons: a NaN raises nothing here, as in the division.
  const double size = std::fabs(a);
  const bool in_range = std::islessequal(size, corrected_quotient_max) &&
                        (std::isgreaterequal(size, corrected_quotient_min) || size == 0.0);
  if (!in_range) return a / tau;
  const double q = a * y;
  const double r = std::fma(q, tau, -a);
  return std::fma(-r, y, q);
}

}  // namespace lattice
