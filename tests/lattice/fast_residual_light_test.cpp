// The residual where only the stop test looks at it: steps that feed the
// light sums (one binade for the square sum, the change in double) against
// the reference step and the serial chain, step by step. The square sum is
// exact on every step; the residual is exact wherever it is asked for, and
// elsewhere answers the stop test as the exact one does, with tolerances
// set right at each step's exact residual so that the bound cannot decide.
// Then the light row code's counts against the float chain for both
// parities of the start, with exact ties built in.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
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

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

struct plain_run {
  int n, m;
  field rho, u, v, f, u_old, v_old;
  float tau = 0.0f, lid_speed = 0.0f, residual = 0.0f, sum = 1.0e-30f;
};

plain_run start_of_run(int n, int m, float reynolds) {
  plain_run s{n, m, {}, {}, {}, {}, {}, {}};
  const std::size_t nodes = lattice::node_count(n, m);
  for (field* x : {&s.rho, &s.u, &s.v, &s.u_old, &s.v_old}) x->resize(nodes);
  s.f.resize(9 * nodes);
  run::set_run_parameters(m, reynolds, s.tau, s.lid_speed);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, s.u_old, s.v_old);
  return s;
}

// How the tolerance of a step is set from its exact residual r.
enum class edge {
  equal,      // r itself: goes on, and only the exact chain can tell
  above,      // the next float up: stops, and only the exact chain can tell
  far_below,  // half of r: the bound decides, the chain is not needed
};

struct case_result {
  long long exact_calls = 0;
  long long bound_calls = 0;
};

// The reference and the fast solver side by side. Steps whose number is a
// multiple of `seen_every` ask for the exact value; every step's tolerance
// follows `pick`. The square sum must match on every step, the residual
// where asked for or at the edge, and the stop test's answer on every step.
case_result side_by_side(int n, int m, const char* isa, int threads, int steps, int seen_every,
                         edge (*pick)(int step)) {
  plain_run ref = start_of_run(n, m, 100.0f);
  lattice::run_state begin =
      testutil::solver_start(n, m, ref.tau, ref.lid_speed, ref.f, ref.rho, ref.u, ref.v);
  begin.u_old = ref.u_old;
  begin.v_old = ref.v_old;
  run::solver solver =
      run::make_solver_with_workers(run::solver_kind::fast, std::move(begin), threads, isa);
  float residual = 0.0f;
  for (int step = 1; step <= steps; ++step) {
    lattice::reference_advance_step(ref.n, ref.m, ref.rho, ref.u, ref.v, ref.tau, ref.f,
                                    ref.lid_speed);
    run::reference_update_residual(ref.n, ref.m, ref.residual, ref.u, ref.v, ref.u_old,
                                   ref.v_old, ref.sum);
    const edge e = pick(step);
    const float tolerance = e == edge::equal   ? ref.residual
                            : e == edge::above ? std::nextafter(ref.residual, INFINITY)
                                               : ref.residual * 0.5f;
    lattice::residual_use use;
    use.exact = step % seen_every == 0;
    use.next_exact = (step + 1) % seen_every == 0;
    use.tolerance = tolerance;
    run::solver_advance(solver);
    run::solver_update_residual(solver, residual, use);
    const std::string where = std::string(isa) + " " + std::to_string(n) + "x" +
                              std::to_string(m) + " threads=" + std::to_string(threads) +
                              " step=" + std::to_string(step);
    EXPECT_EQ(bits(ref.sum), bits(solver.velocity_square_sum)) << where;
    EXPECT_EQ(ref.residual >= tolerance, residual >= tolerance) << where;
    if (use.exact || e != edge::far_below) {
      EXPECT_EQ(bits(ref.residual), bits(residual)) << where;
    }
    if (::testing::Test::HasFailure()) break;
  }
  return {solver.residual.exact_calls, solver.residual.bound_calls};
}

edge always_far(int) { return edge::far_below; }
edge always_equal(int) { return edge::equal; }
edge always_above(int) { return edge::above; }
// Mostly far, now and then at the edge: the light sums and the chains from
// the fields take turns.
edge now_and_then(int step) {
  return step % 7 == 3 ? edge::equal : step % 11 == 5 ? edge::above : edge::far_below;
}

// The square sum crosses many binades in the first steps (it starts at
// 1e-30 and grows with every step), so both its light count and its chain
// from the fields run; then the bound answers the far tolerances.
TEST(FastResidualLight, StepByStepAgainstTheSerialChain) {
  const int shapes[][2] = {{1, 1}, {5, 3}, {17, 33}, {64, 48}};
  struct schedule {
    edge (*pick)(int);
    int seen_every;
  };
  const schedule schedules[] = {{always_far, 50},     {always_far, 1000}, {now_and_then, 50},
                                {always_equal, 1000}, {always_above, 13}};
  constexpr int steps = 160;
  for (const char* isa : testutil::runnable_row_codes())
    for (const auto& g : shapes)
      // Teams of 8 or more feed without storing the moments, smaller ones store them.
      for (int threads : {1, 3, 9})
        for (const schedule& sc : schedules) {
          const case_result r = side_by_side(g[0], g[1], isa, threads, steps, sc.seen_every,
                                             sc.pick);
          ASSERT_FALSE(::testing::Test::HasFailure());
          if (sc.pick == always_equal || sc.pick == always_above) {
            // Right at the tolerance on every step: every step's chain ran.
            EXPECT_EQ(steps, r.exact_calls) << isa;
          } else if (g[0] >= 17) {
            // Far from it: most steps need no chain.
            EXPECT_GT(r.bound_calls, steps / 2) << isa << " " << g[0];
          }
        }
}

// Calls no step fed (the fields set from outside, as after a step that does
// not feed): the light sums from the fields themselves, a square sum that
// stays in its binade with velocities far below it, and one that crosses it.
TEST(FastResidualLight, UnfedCallsTakeTheLightSumsFromTheFields) {
  for (const char* isa : testutil::runnable_row_codes())
    for (int threads : {1, 4}) {
      const int n = 37, m = 29;
      const std::size_t nodes = lattice::node_count(n, m);
      field u(nodes, 0.0f), v(nodes, 0.0f), u_old(nodes, 0.0f), v_old(nodes, 0.0f);
      const field none(9 * nodes, 0.0f);
      lattice::run_state st = testutil::solver_start(n, m, 1.0f, 0.1f, none, u, u, v);
      lattice::fast_kernel kern;
      lattice::fast_kernel_import(kern, st, lattice::fast_row_code_named(isa), threads);
      lattice::fast_residual res;
      std::mt19937 gen(17);
      std::uniform_real_distribution<float> d(-1.0f, 1.0f);
      float ref_sum = 1000.0f, fast_sum = 1000.0f;
      for (int call = 0; call < 12; ++call) {
        // Calls 6 and 7 add enough to carry the sum into the next binade.
        const float scale = call == 6 || call == 7 ? 1.0f : 0.01f;
        u_old = u;
        v_old = v;
        for (std::size_t p = 0; p < nodes; ++p) {
          u[p] = scale * d(gen);
          v[p] = scale * d(gen);
        }
        field ru_old = u_old, rv_old = v_old;
        float ref_residual = 0.0f;
        run::reference_update_residual(n, m, ref_residual, u, v, ru_old, rv_old, ref_sum);
        kern.u = u;
        kern.v = v;
        kern.u_old = u_old;
        kern.v_old = v_old;
        kern.feed.wanted = false;
        kern.feed.ready = false;
        float residual = 0.0f;
        lattice::residual_use use;
        use.exact = false;
        use.next_exact = false;
        use.tolerance = ref_residual * 0.5f;
        const long long bound_before = res.bound_calls;
        lattice::fast_update_residual(res, kern, residual, fast_sum, use);
        EXPECT_EQ(bits(ref_sum), bits(fast_sum)) << isa << " call " << call;
        EXPECT_TRUE(residual >= use.tolerance) << isa << " call " << call;
        EXPECT_TRUE(kern.u_old == ru_old && kern.v_old == rv_old) << isa << " call " << call;
        if (call != 6 && call != 7 && call > 0) {
          EXPECT_EQ(bound_before + 1, res.bound_calls) << isa << " call " << call;
        }
      }
      // The crossing calls ran the chains from the fields.
      EXPECT_GE(res.exact_calls, 1) << isa;
    }
}

// The light row code's counts for rows of addends, checked against the float
// chain run from starts of both parities inside the binade: wherever it
// flags nothing, start + steps must be the chain's result for every start;
// the ties it must flag. In the binade [1, 2) (grid 2^-23): u = 2^-12 makes
// u^2 = 2^-24, a tie; with v = 2^-38, 2^-24 + 2^-76 is no tie, but 1 plus it
// rounds to 1 + 2^-24 in double first, a tie again; with v = 2^-25 the sum
// 1 + 2^-24 + 2^-50 is exact in double and rounds up: one step, no tie.
TEST(FastResidualLight, RowCountsAreTheChainsOrFlagged) {
  struct special {
    float u, v;
    bool tie;
  };
  const special specials[] = {
      {0x1p-12f, 0.0f, true}, {0x1p-12f, 0x1p-38f, true}, {0x1p-12f, 0x1p-25f, false}};
  std::mt19937 gen(3);
  std::uniform_real_distribution<float> d(-1e-3f, 1e-3f);
  for (const char* isa : testutil::runnable_row_codes()) {
    const lattice::row_code& rows = *lattice::fast_row_code_named(isa);
    for (int trial = 0; trial < 80; ++trial) {
      const int columns = 1 + trial % 21;
      std::vector<float> u(32, 0.0f), v(32, 0.0f), u_old(32, 0.0f), v_old(32, 0.0f);
      for (int c = 0; c < columns; ++c) {
        u[static_cast<std::size_t>(c)] = d(gen);
        v[static_cast<std::size_t>(c)] = d(gen);
        u_old[static_cast<std::size_t>(c)] = d(gen);
      }
      // Most trials hold one of the special addends somewhere in the row.
      const int kind = trial % 4;
      const std::size_t at = static_cast<std::size_t>(trial % columns);
      if (kind < 3) {
        u[at] = specials[kind].u;
        v[at] = specials[kind].v;
      }
      std::uint64_t acc[lattice::light_words] = {};
      rows.residual_light_row(columns, u_old.data(), v_old.data(), u.data(), v.data(),
                              std::bit_cast<std::uint64_t>(1.0), acc);
      std::uint64_t steps = 0;
      bool bad = false;
      double change = 0.0;
      for (int l = 0; l < 8; ++l) {
        steps += acc[lattice::light_steps + l];
        bad = bad || (acc[lattice::light_bad + l] >> 63) != 0;
        change += std::bit_cast<double>(acc[lattice::light_change + l]);
      }
      std::vector<double> addends;
      double exact_change = 0.0;
      for (int c = 0; c < columns; ++c) {
        const double un = u[static_cast<std::size_t>(c)], vn = v[static_cast<std::size_t>(c)];
        addends.push_back(un * un + vn * vn);
        const double du = un - static_cast<double>(u_old[static_cast<std::size_t>(c)]);
        const double dv = vn - static_cast<double>(v_old[static_cast<std::size_t>(c)]);
        exact_change += du * du + dv * dv;
      }
      EXPECT_NEAR(exact_change, change, exact_change * 1e-12) << isa;
      const bool tie = kind < 3 && specials[kind].tie;
      EXPECT_EQ(tie, bad) << isa << " trial " << trial;
      if (bad) continue;
      for (float start : {1.0f, std::nextafter(1.0f, 2.0f), 1.5f, std::nextafter(1.5f, 2.0f)}) {
        float chain = start;
        for (double a : addends) chain = static_cast<float>(a + static_cast<double>(chain));
        EXPECT_EQ(bits(chain), bits(static_cast<float>(static_cast<double>(start) +
                                                        static_cast<double>(steps) * 0x1p-23)))
            << isa << " trial " << trial << " start " << start;
      }
    }
  }
}

// An addend of 2^e or more, here 1 in the binade [1, 2), is flagged: its
// count would not be the chain's once the sum leaves the binade.
TEST(FastResidualLight, AnAddendOfTheBinadeItselfIsFlagged) {
  for (const char* isa : testutil::runnable_row_codes()) {
    const lattice::row_code& rows = *lattice::fast_row_code_named(isa);
    for (float big : {1.0f, 1.5f, 3e10f}) {
      std::vector<float> u(16, 0.0f), v(16, 0.0f), u_old(16, 0.0f), v_old(16, 0.0f);
      u[5] = big;
      v[5] = 0.0f;
      std::uint64_t acc[lattice::light_words] = {};
      rows.residual_light_row(9, u_old.data(), v_old.data(), u.data(), v.data(),
                              std::bit_cast<std::uint64_t>(1.0), acc);
      EXPECT_NE(0u, acc[lattice::light_bad + 5] >> 63) << isa << " " << big;
      // The other lanes stay clear.
      EXPECT_EQ(0u, acc[lattice::light_bad + 4] >> 63) << isa;
    }
  }
}

}  // namespace
