#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "kernel_fixture.hpp"
#include "lattice/lattice.hpp"

using namespace lattice;
using kernel_test::bits;

TEST(LatticeTables, WeightsAreTheNearestFloats) {
  const std::uint32_t expected[9] = {0x3EE38E39, 0x3DE38E39, 0x3DE38E39, 0x3DE38E39, 0x3DE38E39,
                                     0x3CE38E39, 0x3CE38E39, 0x3CE38E39, 0x3CE38E39};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(bits(lattice_w[k]), expected[k]) << "k=" << k;
}

TEST(LatticeTables, VelocitySetAndOpposites) {
  const float cx[9] = {0, 1, 0, -1, 0, 1, -1, -1, 1};
  const float cy[9] = {0, 0, 1, 0, -1, 1, 1, -1, -1};
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(lattice_cx[k], cx[k]) << "k=" << k;
    EXPECT_EQ(lattice_cy[k], cy[k]) << "k=" << k;
    const int o = opposite[k];
    ASSERT_GE(o, 0);
    ASSERT_LE(o, 8);
    EXPECT_EQ(lattice_cx[o], -lattice_cx[k]) << "k=" << k;
    EXPECT_EQ(lattice_cy[o], -lattice_cy[k]) << "k=" << k;
    EXPECT_EQ(opposite[o], k);
    EXPECT_EQ(lattice_w[o], lattice_w[k]);
  }
}

TEST(LatticeTables, WeightMomentsAreIsotropic) {
  double w = 0, wx = 0, wy = 0, wxx = 0, wyy = 0, wxy = 0;
  for (int k = 0; k < 9; ++k) {
    const double c = lattice_cx[k], d = lattice_cy[k], q = lattice_w[k];
    w += q;
    wx += q * c;
    wy += q * d;
    wxx += q * c * c;
    wyy += q * d * d;
    wxy += q * c * d;
  }
  const double eps = 1e-7;  // float rounding of the weights
  EXPECT_NEAR(w, 1.0, eps);
  EXPECT_EQ(wx, 0.0);
  EXPECT_EQ(wy, 0.0);
  EXPECT_NEAR(wxx, 1.0 / 3.0, eps);
  EXPECT_NEAR(wyy, 1.0 / 3.0, eps);
  EXPECT_EQ(wxy, 0.0);
}

TEST(LatticeStorage, PositionsFollowFirstIndexFastest) {
  // n = 2, m = 1: 54 entries, (4, 2, 1) at 4 + 18 + 27.
  EXPECT_EQ(9 * node_count(2, 1), 54u);
  EXPECT_EQ(dist_index(2, 4, 2, 1), 49u);
  EXPECT_EQ(node_index(2, 2, 1), 5u);
  EXPECT_EQ(dist_index(2, 0, 1, 0), 9u);
  EXPECT_EQ(dist_index(2, 0, 0, 1), 27u);
  // Large grids are indexed without 32-bit overflow.
  EXPECT_EQ(node_index(100000, 3, 100000), 3u + 100001ull * 100000ull);
}

TEST(LatticeStorage, NodeCountRefusesWhatCannotBeAddressed) {
  struct row {
    int n, m;
    std::uint64_t expected;
  };
  const int big = std::numeric_limits<int>::max();
  const bool wide = sizeof(std::size_t) >= 8;
  const row cases[] = {
      {1, 1, 4},
      {2, 1, 6},
      {100, 100, 10201},
      {0, 0, 1},
      {-5, 3, 0},
      // 2^31 * 2^31 nodes: 36 bytes each overflow any size_t.
      {big, big, 0},
      // 2^31 * 2 nodes: fits a 64-bit size_t, not a 32-bit one.
      {big, 1, wide ? 2ull * (static_cast<std::uint64_t>(big) + 1) : 0},
  };
  for (const row& c : cases)
    EXPECT_EQ(node_count(c.n, c.m), c.expected) << "n=" << c.n << " m=" << c.m;
  if (wide) {
    // The largest grid with n = 2^31 - 1 whose f still has a byte size, and the next one.
    const std::uint64_t limit = std::numeric_limits<std::size_t>::max() / 36;
    const std::uint64_t rows = limit / (static_cast<std::uint64_t>(big) + 1);
    const int m_fit = static_cast<int>(rows - 1);
    EXPECT_EQ(node_count(big, m_fit), (static_cast<std::uint64_t>(big) + 1) * rows);
    EXPECT_EQ(node_count(big, m_fit + 1), 0u);
  }
}
