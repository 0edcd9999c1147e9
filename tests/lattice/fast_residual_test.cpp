// The parallel residual against the serial chain: the same residual, the
// same square sum and the same u_old, v_old, bit for bit, on fields built to
// cross binades inside a column, to hit exact ties, and to break the
// prediction from the previous call; for every summary code variant this
// processor runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/lattice.hpp"
#include "lattice/reference_step.hpp"
#include "lattice/fast_residual.hpp"
#include "run/initial_state.hpp"
#include "run/reference_residual.hpp"
#include "run/run_parameters.hpp"
#include "run/solver.hpp"
#include "util/solver_start.hpp"
#include "util/kernel_variants.hpp"

namespace {

using lattice::field;

// The serial chain with the square sum passed in, operation for operation.
void serial_residual(int n, int m, float& residual, const field& u, const field& v,
                     field& u_old, field& v_old, float& square_sum) {
  residual = 0.0f;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; j <= m; ++j) {
      const std::size_t p = lattice::node_index(n, i, j);
      const double un = u[p], vn = v[p];
      square_sum = static_cast<float>((un * un + vn * vn) + static_cast<double>(square_sum));
      const double du = un - static_cast<double>(u_old[p]);
      const double dv = vn - static_cast<double>(v_old[p]);
      residual = static_cast<float>((du * du + dv * dv) + static_cast<double>(residual));
      u_old[p] = u[p];
      v_old[p] = v[p];
    }
  residual = static_cast<float>(std::sqrt(static_cast<double>(residual)) /
                                std::sqrt(static_cast<double>(square_sum)));
}

struct fields {
  int n, m;
  field u, v, u_old, v_old;
  fields(int n_, int m_) : n(n_), m(m_) {
    const std::size_t nodes = lattice::node_count(n, m);
    u.assign(nodes, 0.0f);
    v.assign(nodes, 0.0f);
    u_old.assign(nodes, 0.0f);
    v_old.assign(nodes, 0.0f);
  }
};

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

class FastResidual : public ::testing::Test {};

// The fast residual over fields set from outside between its calls, as a
// step that does not feed it leaves them; its predictions carry on.
struct fast_side {
  lattice::fast_residual res;
  lattice::fast_kernel kern;
  bool started = false;

  void call(fields& b, float& residual, float& sum, int threads, const char* isa) {
    if (!started) {
      const field none(9 * lattice::node_count(b.n, b.m), 0.0f);
      lattice::run_state s = testutil::solver_start(b.n, b.m, 1.0f, 0.1f, none, b.u, b.u, b.v);
      lattice::fast_kernel_import(kern, s, lattice::fast_row_code_named(isa), threads);
      started = true;
    }
    kern.threads = threads;
    kern.u = b.u;
    kern.v = b.v;
    kern.u_old = b.u_old;
    kern.v_old = b.v_old;
    lattice::fast_update_residual(res, kern, residual, sum);
    b.u_old = kern.u_old;
    b.v_old = kern.v_old;
  }
};

// One call of each on copies of the same fields; both sums carried on.
struct lockstep {
  float serial_sum, fast_sum;
  const char* isa;
  fast_side fast;
  lockstep(float start, const char* isa_ = nullptr)
      : serial_sum(start), fast_sum(start), isa(isa_) {}

  ::testing::AssertionResult call(const fields& in, fields* keep, int threads) {
    fields a = in, b = in;
    float ra = -1.0f, rb = -2.0f;
    serial_residual(a.n, a.m, ra, a.u, a.v, a.u_old, a.v_old, serial_sum);
    fast.call(b, rb, fast_sum, threads, isa);
    if (keep) *keep = b;
    if (bits(ra) != bits(rb))
      return ::testing::AssertionFailure() << "residual " << ra << " vs " << rb;
    if (bits(serial_sum) != bits(fast_sum))
      return ::testing::AssertionFailure() << "square sum " << serial_sum << " vs " << fast_sum;
    if (std::memcmp(a.u_old.data(), b.u_old.data(), a.u_old.size() * 4) != 0 ||
        std::memcmp(a.v_old.data(), b.v_old.data(), a.v_old.size() * 4) != 0)
      return ::testing::AssertionFailure() << "u_old or v_old differ";
    return ::testing::AssertionSuccess();
  }
};

// Velocities as a run has them: a lid, a vortex, small changes per step.
void flow(fields& g, std::mt19937& gen, float scale, float change) {
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (int j = 0; j <= g.m; ++j)
    for (int i = 0; i <= g.n; ++i) {
      const std::size_t p = lattice::node_index(g.n, i, j);
      g.u_old[p] = g.u[p];
      g.v_old[p] = g.v[p];
      if (i == 0 || i == g.n || j == 0) continue;
      if (j == g.m) { g.u[p] = 0.1f; continue; }
      g.u[p] = scale * std::sin(0.1f * i + 0.2f * j) + change * d(gen);
      g.v[p] = scale * std::cos(0.3f * i - 0.1f * j) + change * d(gen);
    }
}

TEST_F(FastResidual, MatchesSerialChainOverARunLikeSequence) {
  const int shapes[][2] = {{1, 1}, {1, 9}, {8, 1}, {5, 7}, {16, 16}, {33, 17}, {130, 90}};
  for (const char* isa : testutil::runnable_row_codes()) {
    for (const auto& s : shapes)
      for (int threads : {1, 2, 5, 16}) {
        fields g(s[0], s[1]);
        std::mt19937 gen(static_cast<unsigned>(s[0] * 100 + s[1] + threads));
        lockstep chain(1.0e-30f, isa);
        for (int call = 0; call < 25; ++call) {
          // Steady changes, then a jump in scale that breaks the prediction.
          flow(g, gen, call == 17 ? 30.0f : 0.05f, call < 10 ? 1e-3f : 1e-6f);
          fields next = g;
          ASSERT_TRUE(chain.call(g, &next, threads)) << isa << " n=" << s[0] << " m=" << s[1]
                                                     << " threads=" << threads << " call=" << call;
          g = next;
        }
        // The summaries, not the serial fallback, carry the steady calls.
        if (s[0] >= 33) {
          EXPECT_LT(chain.fast.res.last_serial_columns, (s[0] + 1) / 3) << isa;
        }
      }
  }
}

// In a steady flow one node jumps: its addend passes the top of the binade
// its column was predicted in, wherever it sits in the column and in its
// strip of eight columns.
TEST_F(FastResidual, AnAddendPastThePredictedBinade) {
  for (const char* isa : testutil::runnable_row_codes()) {
    for (int threads : {1, 3}) {
      fields g(21, 14);
      std::mt19937 gen(11);
      lockstep chain(1.0e-30f, isa);
      for (int call = 0; call < 12; ++call) {
        flow(g, gen, 0.05f, 1e-5f);
        if (call >= 6) g.u[lattice::node_index(21, (call * 5) % 20 + 1, call % 13 + 1)] = 40.0f;
        fields next = g;
        ASSERT_TRUE(chain.call(g, &next, threads)) << isa << " threads=" << threads
                                                   << " call=" << call;
        g = next;
      }
    }
  }
}

// Every addend 1: the accumulators cross a binade at every power of two,
// inside columns and at their edges.
TEST_F(FastResidual, CrossesBinadesInsideColumns) {
  for (const char* isa : testutil::runnable_row_codes()) {
    for (int threads : {1, 3, 8}) {
      fields g(40, 63);
      for (float& x : g.u) x = 1.0f;
      lockstep chain(1.0e-30f, isa);
      for (int call = 0; call < 4; ++call) {
        fields next = g;
        ASSERT_TRUE(chain.call(g, &next, threads))
            << isa << " threads=" << threads << " call=" << call;
        g = next;
        for (float& x : g.u) x = -x;  // du = 2 every call from the second on
      }
    }
  }
}

// With the square sum at 1 (grid 2^-23), an addend 2^-24 is an exact tie
// that rounds to even, so whether it counts depends on the sum's parity;
// 2^-23 is a whole step that flips the parity. Mixed at random, the result
// depends on every tie's position.
TEST_F(FastResidual, ExactTiesFollowTheSerialOrder) {
  for (const char* isa : testutil::runnable_row_codes()) {
    for (int threads : {1, 2, 6}) {
      for (unsigned seed = 1; seed <= 4; ++seed) {
        std::mt19937 gen(seed * 31 + threads);
        fields g(29, 30);
        for (std::size_t p = 0; p < g.u.size(); ++p) {
          const unsigned pick = gen() % 4;
          g.u[p] = pick == 0 ? 0.0f : 0x1p-12f;        // u^2 = 2^-24, a half step
          g.v[p] = pick == 2 ? 0x1p-12f : 0.0f;        // with u: a whole step
          g.u_old[p] = pick == 3 ? 0x1.8p-12f : 0.0f;  // du^2 = 2^-26 around the residual
        }
        lockstep chain(1.0f, isa);
        for (int call = 0; call < 3; ++call) {
          ASSERT_TRUE(chain.call(g, nullptr, threads))
              << isa << " threads=" << threads << " seed=" << seed << " call=" << call;
        }
        // Predicted calls take the ties through the summaries.
        EXPECT_LT(chain.fast.res.last_serial_columns, 8) << isa;
      }
    }
  }
}

// Starts at the edges of the float range: below the normal range, and in
// the top binade where the fast path must not be taken.
TEST_F(FastResidual, EdgeStartsOfTheSquareSum) {
  const float starts[] = {0.0f, 1e-45f, 0x1p-126f, 1.0e-30f, 0x1.fffffep+126f, 1e38f};
  for (const char* isa : testutil::runnable_row_codes()) {
    for (float start : starts)
      for (int threads : {1, 4}) {
        fields g(20, 12);
        std::mt19937 gen(7);
        flow(g, gen, start > 1.0f ? 1e9f : 1e-20f, start > 1.0f ? 1e3f : 1e-25f);
        lockstep chain(start, isa);
        for (int call = 0; call < 3; ++call) {
          fields next = g;
          ASSERT_TRUE(chain.call(g, &next, threads))
              << isa << " start=" << start << " call=" << call;
          g = next;
          flow(g, gen, start > 1.0f ? 1e9f : 1e-20f, start > 1.0f ? 1e3f : 1e-25f);
        }
      }
  }
}

// A run's whole state, for the steps that feed the residual themselves.
struct run_state {
  int n, m;
  field rho, u, v, f, u_old, v_old;
  float tau, lid_speed = 0.1f, residual = 0.0f, sum = 1.0e-30f;
};

// The program's start (rest at density 5, the lid moving, f = w rho), with
// a swirl of `swirl` added to the interior so that the first steps change a lot.
run_state start_of_run(int n, int m, float reynolds, float swirl) {
  run_state s{n, m, {}, {}, {}, {}, {}, {}, 0.0f};
  const std::size_t nodes = lattice::node_count(n, m);
  for (field* x : {&s.rho, &s.u, &s.v, &s.u_old, &s.v_old}) x->resize(nodes);
  s.f.resize(9 * nodes);
  run::set_run_parameters(m, reynolds, s.tau, s.lid_speed);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, s.u_old, s.v_old);
  for (int j = 1; j <= m - 1; ++j)
    for (int i = 1; i <= n - 1; ++i) {
      s.u[lattice::node_index(n, i, j)] = swirl * std::sin(0.3f * i + 0.7f * j);
      s.v[lattice::node_index(n, i, j)] = swirl * std::cos(0.5f * i - 0.2f * j);
    }
  return s;
}

::testing::AssertionResult same_fields(const run_state& a, const run_state& b) {
  const auto same = [](const field& x, const field& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  const char* bad = !same(a.f, b.f)         ? "f"
                    : !same(a.rho, b.rho)   ? "rho"
                    : !same(a.u, b.u)       ? "u"
                    : !same(a.v, b.v)       ? "v"
                    : !same(a.u_old, b.u_old) ? "u_old"
                    : !same(a.v_old, b.v_old) ? "v_old"
                                              : nullptr;
  if (bad == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " differs";
}

// Steps that feed the residual: after every step the same residual and
// square sum as the reference step and the serial chain, and every few
// steps, handed back in the plain order, the same fields. Swirling starts
// make the first calls cross binades and break the prediction; the grids
// leave tails of eight-column blocks and bands of one row on many threads.
TEST_F(FastResidual, FedByTheStepsMatchesTheSerialChain) {
  const int shapes[][2] = {{1, 1}, {2, 3}, {9, 4}, {17, 33}, {64, 48}, {100, 70}};
  for (const char* isa : testutil::runnable_row_codes()) {
    for (const auto& g : shapes)
      for (int threads : {1, 3, 16})
        for (float swirl : {0.0f, 0.05f}) {
          run_state ref = start_of_run(g[0], g[1], 400.0f, swirl);
          run_state fast = ref;
          lattice::run_state begin = testutil::solver_start(
              fast.n, fast.m, fast.tau, fast.lid_speed, fast.f, fast.rho, fast.u, fast.v);
          begin.u_old = fast.u_old;
          begin.v_old = fast.v_old;
          run::solver solver =
              run::make_solver_with_workers(run::solver_kind::fast, std::move(begin), threads, isa);
          long long fed_serial_columns = 0;
          for (int step = 1; step <= 45; ++step) {
            lattice::reference_advance_step(ref.n, ref.m, ref.rho, ref.u, ref.v, ref.tau, ref.f,
                                            ref.lid_speed);
            serial_residual(ref.n, ref.m, ref.residual, ref.u, ref.v, ref.u_old, ref.v_old,
                            ref.sum);
            run::solver_advance(solver);
            run::solver_update_residual(solver, fast.residual);
            fast.sum = solver.velocity_square_sum;
            if (step > 10) fed_serial_columns += solver.residual.last_serial_columns;
            const auto where = [&] {
              return std::string(isa) + " n=" + std::to_string(g[0]) + " m=" +
                     std::to_string(g[1]) + " threads=" + std::to_string(threads) +
                     " swirl=" + std::to_string(swirl) + " step=" + std::to_string(step);
            };
            ASSERT_EQ(bits(ref.residual), bits(fast.residual)) << where();
            ASSERT_EQ(bits(ref.sum), bits(fast.sum)) << where();
            if (step % 15 == 0) {
              const lattice::run_state now = run::solver_export(solver);
              fast.f = now.f;
              fast.rho = now.rho;
              fast.u = now.u;
              fast.v = now.v;
              fast.u_old = now.u_old;
              fast.v_old = now.v_old;
              ASSERT_TRUE(same_fields(ref, fast)) << where();
              ASSERT_EQ(bits(ref.sum), bits(now.velocity_square_sum)) << where();
            }
          }
          // The steps' sums, not the serial fallback, carry a settled run.
          if (g[0] >= 64) {
            EXPECT_LT(fed_serial_columns, 35 * (g[0] + 1) / 4) << isa << " n=" << g[0];
          }
        }
  }
}

// The real reference and the fast residual in lockstep, both sums starting
// at 1.0e-30 as a run's do.
void lockstep_with_reference(int threads) {
  float fast_sum = 1.0e-30f;
  float reference_sum = 1.0e-30f;
  fast_side fast;
  fields g(70, 45);
  std::mt19937 gen(5);
  for (int call = 0; call < 30; ++call) {
    flow(g, gen, 0.05f, call < 10 ? 1e-3f : 1e-7f);
    fields a = g, b = g;
    float ra = 0.0f, rb = 0.0f;
    run::reference_update_residual(a.n, a.m, ra, a.u, a.v, a.u_old, a.v_old, reference_sum);
    fast.call(b, rb, fast_sum, threads, nullptr);
    if (bits(ra) != bits(rb) || std::memcmp(a.u_old.data(), b.u_old.data(), a.u_old.size() * 4) ||
        std::memcmp(a.v_old.data(), b.v_old.data(), a.v_old.size() * 4))
      std::exit(2);
    g = b;
  }
  std::exit(0);
}

TEST(FastResidualDeathTest, MatchesTheReferenceInAFreshProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int threads : {1, 4})
    EXPECT_EXIT(lockstep_with_reference(threads), ::testing::ExitedWithCode(0), "")
        << "threads=" << threads;
}

}  // namespace
