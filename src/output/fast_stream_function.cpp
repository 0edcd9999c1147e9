// Each psi(i, j) above the bottom row depends only on psi(i, j-1) and on
// inputs: the columns are independent chains. Walking them row by row, x
// fastest, evaluates the same expression on the same operands for every node,
// so every value is the same bit for bit, but the loop runs over contiguous
// memory with no chain between neighbours. Only the bottom row stays a chain.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>

#include "output/fast_stream_function.hpp"
#include "platform/team.hpp"

namespace output {

namespace {

// Whether all of [first, first + count) are finite, by their exponent bits
// (no arithmetic, so no signalling value can trap here).
bool row_finite(const float* values, std::size_t count) {
  std::uint32_t bad = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(values[k]);
    bad |= static_cast<std::uint32_t>((bits & 0x7F800000u) == 0x7F800000u);
  }
  return bad == 0;
}

}  // namespace

bool fast_stream_function(int n, int m, const lattice::field& rho, const lattice::field& u,
                          const lattice::field& v, lattice::field& psi, int threads) {
  const std::size_t row = static_cast<std::size_t>(n) + 1;
  const std::size_t nodes = lattice::node_count(n, m);
  if (psi.size() < nodes) psi.resize(nodes);
  const float* r = rho.data();
  const float* uu = u.data();
  const float* vv = v.data();
  float* s = psi.data();

  // Every input is looked at before any value is computed: with one that
  // is not finite, the plain order alone says which fault comes first. With
  // every input finite the only fault left is an overflow when a value is
  // stored, and that reports the same whichever node meets it first.
  if (!row_finite(vv, row)) return false;
  const int team = threads < 1 ? 1 : threads;
  std::atomic<bool> finite{true};
  platform::team_run(team, [&](int t, int count) {
    const auto [first, last] = platform::team_share(nodes, t, count);
    if (!row_finite(r + first, last - first) || !row_finite(uu + first, last - first))
      finite.store(false, std::memory_order_relaxed);
  });
  if (!finite.load()) return false;
  s[0] = 0.0f;
  for (std::size_t i = 1; i < row; ++i) {
    // Along the bottom wall psi changes with -rho v.
    const float a = static_cast<float>((static_cast<double>(r[i - 1]) + static_cast<double>(r[i])) * 0.5);
    s[i] = static_cast<float>(static_cast<double>(s[i - 1]) -
                              ((static_cast<double>(vv[i - 1]) + static_cast<double>(vv[i])) *
                               static_cast<double>(a)) *
                                  0.5);
  }
  // The columns in strips of whole cache lines, one a thread of the team.
  constexpr std::size_t line = 16;
  platform::team_run(team, [&](int t, int count) {
    const std::size_t lines = (row + line - 1) / line;
    const std::size_t i0 = std::max<std::size_t>(1, lines * static_cast<std::size_t>(t) /
                                                        static_cast<std::size_t>(count) * line);
    const std::size_t i1 =
        std::min(row, lines * (static_cast<std::size_t>(t) + 1) / static_cast<std::size_t>(count) * line);
    for (int j = 1; j <= m; ++j) {
      const std::size_t here = row * static_cast<std::size_t>(j);
      const std::size_t below = here - row;
      if (t == 0) s[here] = 0.0f;
      // Up each column psi changes with rho u.
      for (std::size_t i = i0; i < i1; ++i) {
        const float b = static_cast<float>(
            (static_cast<double>(r[below + i]) + static_cast<double>(r[here + i])) * 0.5);
        s[here + i] = static_cast<float>(
            ((static_cast<double>(uu[below + i]) + static_cast<double>(uu[here + i])) *
             static_cast<double>(b)) *
                0.5 +
            static_cast<double>(s[below + i]));
      }
    }
  });
  return true;
}

}  // namespace output
