#include "lattice/residual_bound.hpp"

#include <cfloat>
#include <cmath>
#include <cstdint>

namespace lattice {

float residual_of(float r, float s) {
  return static_cast<float>(std::sqrt(static_cast<double>(r)) /
                            std::sqrt(static_cast<double>(s)));
}

chain_bounds residual_chain_bounds(double sum, std::uint64_t terms) {
  if (terms > std::uint64_t{1} << 53) return {0.0, INFINITY};
  // Through a signed count: the 32-bit build converts that without x87 arithmetic.
  const double count = static_cast<double>(static_cast<std::int64_t>(terms));
  const double u = 0x1p-24 + 0x1p-52;
  // Tested for a number first: an ordered comparison with one raises invalid.
  if (!std::isfinite(sum) || sum < 0.0 || sum > DBL_MAX / 4 || !(count * u < 0.5))
    return {0.0, INFINITY};
  // gamma_N for the chain, gamma'_N for the double sum.
  const double gamma = count * u / (1.0 - count * u);
  const double gamma_d = count * 0x1p-53 / (1.0 - count * 0x1p-53);
  // S in [D (1 - gamma'), D (1 + 2 gamma')] (gamma' <= 1/2), so
  // r in [D (1 - gamma - gamma'), D (1 + gamma + 3 gamma')] less and plus the
  // absolute terms; 2^-30 more covers the rounding of these very lines.
  const double g = gamma + 3.0 * gamma_d + 0x1p-30;
  const double absolute = count * 0x1p-147;
  return {sum * (1.0 - g) - absolute, sum * (1.0 + g) + absolute};
}

bool residual_surely_above(double sum, std::uint64_t terms, float s, float tolerance) {
  const chain_bounds b = residual_chain_bounds(sum, terms);
  // Every partial sum of the chain is at most hi: below the largest float,
  // none overflows.
  if (!(b.lo > 0.0) || !(b.hi < static_cast<double>(FLT_MAX))) return false;
  if (!std::isfinite(s) || !(s > 0.0f)) return false;
  // The least float at or above lo: the chain's value, a float, is no less.
  float least = static_cast<float>(b.lo);
  if (static_cast<double>(least) < b.lo) least = std::nextafter(least, FLT_MAX);
  // residual_of only grows with r (sqrt, a division by a positive number and
  // the rounding all keep order), so r >= least gives a residual no less.
  return residual_of(least, s) >= tolerance;
}

}  // namespace lattice
