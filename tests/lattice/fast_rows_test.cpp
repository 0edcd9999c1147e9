// Each row code's collision against the node rules, value for value and with
// the same exception flags, for divisors of every kind a run can meet (normal,
// subnormal, zero, negative) and for values of every size, zeros, subnormals
// and non-finite ones, in whole blocks of eight nodes and in a part block.
#include "lattice/fast_rows.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cstdint>
#include <random>
#include <vector>

#include "lattice/node_rules.hpp"
#include "util/kernel_variants.hpp"

namespace {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

// One row of n + 1 nodes: f in the fast arrangement (direction k of node i
// at k (n + 1) + i) and the node fields.
struct row {
  int n;
  std::vector<float> f, rho, u, v;
};

// Densities 0.5 to 6 and speeds up to 0.2; f near equilibrium, or with
// `wild` anything from subnormal to 1e30 in either sign, with zeros.
row random_row(int n, bool wild, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> density(0.5f, 6.0f), speed(-0.2f, 0.2f),
      noise(-0.3f, 0.3f);
  std::uniform_int_distribution<int> exponent(-140, 100), pick(0, 15);
  row r{n, std::vector<float>(9 * static_cast<std::size_t>(n + 1)), {}, {}, {}};
  for (int i = 0; i <= n; ++i) {
    r.rho.push_back(density(gen));
    r.u.push_back(speed(gen));
    r.v.push_back(speed(gen));
  }
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i <= n; ++i) {
      float x = lattice::lattice_w[k] * r.rho[static_cast<std::size_t>(i)] * (1.0f + noise(gen));
      if (wild) {
        const int kind = pick(gen);
        if (kind == 0) x = 0.0f;
        else if (kind == 1) x = -0.0f;
        else if (kind < 8) x = std::ldexp(noise(gen), exponent(gen));
      }
      r.f[static_cast<std::size_t>(k * (n + 1) + i)] = x;
    }
  return r;
}

// Collides `r` with the row code and with the node rules; every value and
// the raised flags must agree.
void check_row(const lattice::row_code& code, const row& r, float tau) {
  const std::size_t plane = lattice::fast_ring_plane(r.n);
  std::vector<float> out(lattice::ring_planes * plane, 0.0f);
  const lattice::row_inputs in{r.f.data(), r.rho.data(), r.u.data(), r.v.data()};
  std::feclearexcept(FE_ALL_EXCEPT);
  code.collide(r.n, in, tau, out.data(), plane);
  const int got_flags = std::fetestexcept(trapped);

  std::vector<float> want(r.f.size());
  std::feclearexcept(FE_ALL_EXCEPT);
  for (int i = 0; i <= r.n; ++i) {
    const std::size_t p = static_cast<std::size_t>(i);
    const float usq = lattice::speed_square(r.u[p], r.v[p]);
    for (int k = 0; k < 9; ++k) {
      const std::size_t at = static_cast<std::size_t>(k * (r.n + 1) + i);
      const float feq = lattice::equilibrium(k, r.rho[p], r.u[p], r.v[p], usq);
      want[at] = lattice::relaxed(r.f[at], feq, tau);
    }
  }
  const int want_flags = std::fetestexcept(trapped);
  std::feclearexcept(FE_ALL_EXCEPT);

  EXPECT_EQ(got_flags, want_flags) << code.isa << " tau " << tau;
  int wrong = 0;
  for (int k = 0; k < 9; ++k)
    for (int i = 0; i <= r.n; ++i) {
      const std::uint32_t g = std::bit_cast<std::uint32_t>(
          out[static_cast<std::size_t>(k) * plane + lattice::ring_pad + static_cast<std::size_t>(i)]);
      const std::uint32_t w =
          std::bit_cast<std::uint32_t>(want[static_cast<std::size_t>(k * (r.n + 1) + i)]);
      if (g != w && ++wrong <= 3)
        ADD_FAILURE() << code.isa << " tau " << tau << " k " << k << " i " << i << ": 0x"
                      << std::hex << g << ", want 0x" << w;
    }
}

// Divisors: 0.5 and its neighbour, a run's (Re 100 on 256 rows), large and
// small normal ones (quotients past the floats), subnormal, zero, negative.
const std::uint32_t divisors[] = {0x3F000000, 0x3F000001, 0x3F07AE14, 0x3F800000,
                                  0x3FA24DD3, 0x3FF33333, 0x7149F2CA, 0x7F7FFFFF,
                                  0x00800000, 0x00000001, 0x00000000, 0x80000000,
                                  0xBF333333};

TEST(FastRows, CollisionIsTheNodeRulesForEveryDivisor) {
  for (const char* name : testutil::runnable_row_codes()) {
    const lattice::row_code& code = *lattice::fast_row_code_named(name);
    unsigned seed = 1;
    for (const std::uint32_t bits : divisors) {
      const float tau = std::bit_cast<float>(bits);
      // 21 nodes: two whole blocks of eight and a part block; and one node.
      for (const int n : {20, 0}) {
        check_row(code, random_row(n, false, seed++), tau);
        check_row(code, random_row(n, true, seed++), tau);
      }
    }
  }
}

// Infinities and NaNs in f, one lane among finite ones, and a NaN density:
// each lane's values and flags stay its own.
TEST(FastRows, NonFiniteValuesAmongFiniteOnes) {
  const float specials[] = {std::bit_cast<float>(0x7F800000u), std::bit_cast<float>(0xFF800000u),
                            std::bit_cast<float>(0x7FC00001u), std::bit_cast<float>(0xFFC00000u)};
  for (const char* name : testutil::runnable_row_codes()) {
    const lattice::row_code& code = *lattice::fast_row_code_named(name);
    for (const std::uint32_t bits : {0x3F000001u, 0x3FA24DD3u}) {
      for (int lane = 0; lane < 21; lane += 4) {
        row r = random_row(20, false, 100 + static_cast<unsigned>(lane));
        const float special = specials[(lane / 4) % 4];
        r.f[static_cast<std::size_t>(3 * 21 + lane)] = special;
        check_row(code, r, std::bit_cast<float>(bits));
      }
      // A non-finite density: every direction of that node.
      row r = random_row(20, false, 7);
      r.rho[9] = specials[2];
      check_row(code, r, std::bit_cast<float>(bits));
    }
  }
}

// Where the result nearly cancels (f near feq / (1 - tau)), the last bit of
// the double quotient can decide the float result: these f, at rest
// (u = v = 0, direction 0), tell a true division from a product by 1 / tau.
TEST(FastRows, QuotientIsATrueDivision) {
  const struct {
    std::uint32_t tau, rho, f;
  } table[] = {
      {0x3F07AE14, 0x3F836224, 0x3F787AA9},  // tau 0.53
      {0x3F07AE14, 0x3F952561, 0x3F8D0950},
      {0x3FA24DD3, 0x3F805CCD, 0xBFD4DF98},  // a run's tau, Re 100 on 256 rows
      {0x3FA24DD3, 0x3F809AAB, 0xBFD5461F},
      {0x3F3504F3, 0x3F81EEF0, 0x3FC52A4D},  // tau 1/sqrt(2)
      {0x3F3504F3, 0x3FC8DCF5, 0x401865CF},
  };
  for (const auto& c : table) {
    const float tau = std::bit_cast<float>(c.tau);
    const float rho = std::bit_cast<float>(c.rho);
    const float f = std::bit_cast<float>(c.f);
    // The case must be one: by the reciprocal, the float comes out otherwise.
    const float feq = lattice::equilibrium(0, rho, 0.0f, 0.0f, 0.0f);
    const volatile double t = tau;
    const double by_reciprocal =
        static_cast<double>(f) - (static_cast<double>(f) - static_cast<double>(feq)) * (1.0 / t);
    ASSERT_NE(std::bit_cast<std::uint32_t>(static_cast<float>(by_reciprocal)),
              std::bit_cast<std::uint32_t>(lattice::relaxed(f, feq, tau)))
        << std::hex << c.f;
    for (const char* name : testutil::runnable_row_codes()) {
      // In a whole block (node 3) and in the part block (node 18).
      row r = random_row(20, false, 11);
      for (const int node : {3, 18}) {
        r.rho[static_cast<std::size_t>(node)] = rho;
        r.u[static_cast<std::size_t>(node)] = 0.0f;
        r.v[static_cast<std::size_t>(node)] = 0.0f;
        r.f[static_cast<std::size_t>(node)] = f;
      }
      check_row(*lattice::fast_row_code_named(name), r, tau);
    }
  }
}

}  // namespace
