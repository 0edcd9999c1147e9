// When the stop test can be answered without the residual's float chain.
//
// The chain r = float((t + r) in double), over N non-negative double terms t
// from r = 0, is needed bit for bit only where someone sees the residual.
// Elsewhere a double sum D of the same terms, in any order, bounds it: each
// of the chain's N additions rounds to double and then to float, a relative
// error of at most u = 2^-24 + 2^-52, and below the normal floats an
// absolute one of at most 2^-149; so with the standard bound for recursive
// summation of non-negative terms, gamma_N = N u / (1 - N u),
//   |r - S| <= gamma_N S + N 2^-148   (S the exact sum of the terms),
// and D, summed in double in any order, has |D - S| <= gamma'_N S + N 2^-1074
// with u' = 2^-53.
#pragma once

#include <cstdint>

namespace lattice {

// residual = sqrt(r) / sqrt(s), in double, stored as a float: every path
// computes it here.
float residual_of(float r, float s);

// The interval the chain's value lies in, from D: [lo, hi]; useless (lo <= 0)
// once N u reaches a half.
struct chain_bounds {
  double lo = 0.0;
  double hi = 0.0;
};
chain_bounds residual_chain_bounds(double sum, std::uint64_t terms);

// True only when the chain's value r, whatever it is in its interval, gives
// residual_of(r, s) >= tolerance, and no partial sum of the chain can
// overflow a float (so the chain would raise no fault): the run goes on
// without the chain. False when the bound cannot tell.
bool residual_surely_above(double sum, std::uint64_t terms, float s, float tolerance);

}  // namespace lattice
