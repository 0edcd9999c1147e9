// A run handed from one solver to another: the state exported between two
// steps (or between a step and its residual) and imported into a fresh
// solver of either kind goes on with the same residuals and the same fields,
// bit for bit, as the run that was never interrupted; and exporting leaves
// the solver it came from going on as before.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "lattice/run_state.hpp"
#include "run/initial_state.hpp"
#include "run/run_parameters.hpp"
#include "run/solver.hpp"
#include "util/kernel_variants.hpp"

namespace {

using lattice::field;
using run::solver_kind;

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// The program's start at Reynolds number 400, with a swirl in the interior
// so that the first steps change a lot and cross the residual's binades.
lattice::run_state start_of_run(int n, int m) {
  lattice::run_state s;
  s.g = lattice::make_grid(n, m);
  const std::size_t nodes = lattice::grid_nodes(s.g);
  for (field* x : {&s.rho, &s.u, &s.v, &s.u_old, &s.v_old}) x->assign(nodes, 0.0f);
  s.f.assign(9 * nodes, 0.0f);
  run::set_run_parameters(m, 400.0f, s.tau, s.lid_speed);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, s.u_old, s.v_old);
  for (int j = 1; j <= m - 1; ++j)
    for (int i = 1; i <= n - 1; ++i) {
      s.u[lattice::node_index(n, i, j)] = 0.05f * std::sin(0.3f * i + 0.7f * j);
      s.v[lattice::node_index(n, i, j)] = 0.05f * std::cos(0.5f * i - 0.2f * j);
    }
  return s;
}

::testing::AssertionResult same_state(const lattice::run_state& a, const lattice::run_state& b) {
  const auto same = [](const field& x, const field& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  const char* bad = !same(a.f, b.f)                                        ? "f"
                    : !same(a.rho, b.rho)                                  ? "rho"
                    : !same(a.u, b.u)                                      ? "u"
                    : !same(a.v, b.v)                                      ? "v"
                    : !same(a.u_old, b.u_old)                              ? "u_old"
                    : !same(a.v_old, b.v_old)                              ? "v_old"
                    : bits(a.velocity_square_sum) != bits(b.velocity_square_sum) ? "square sum"
                    : bits(a.tau) != bits(b.tau)                           ? "tau"
                    : bits(a.lid_speed) != bits(b.lid_speed)               ? "lid speed"
                                                                           : nullptr;
  if (bad == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " differs";
}

// A whole run of `steps` steps, each followed by its residual.
struct whole_run {
  std::vector<std::uint32_t> residuals;
  lattice::run_state end;
};

whole_run uninterrupted(const lattice::run_state& start, int steps) {
  lattice::run_state copy = start;
  run::solver s = run::make_solver(solver_kind::reference, std::move(copy), 1);
  whole_run out;
  for (int step = 1; step <= steps; ++step) {
    float residual = 0.0f;
    run::solver_advance(s);
    run::solver_update_residual(s, residual);
    out.residuals.push_back(bits(residual));
  }
  out.end = run::solver_export(s);
  return out;
}

const char* name(solver_kind kind) { return kind == solver_kind::fast ? "fast" : "reference"; }

struct hand_over {
  solver_kind from, to;
};
const hand_over hand_overs[] = {{solver_kind::reference, solver_kind::fast},
                                {solver_kind::fast, solver_kind::reference},
                                {solver_kind::fast, solver_kind::fast}};

// Shapes with a single row of bands, tails of eight-column blocks, and a
// grid large enough for several workers.
const int shapes[][2] = {{1, 1}, {9, 4}, {17, 33}, {64, 48}};

TEST(Solver, ExportThenImportGoesOnBitForBit) {
  const std::vector<const char*> isas = testutil::runnable_row_codes();
  const int steps = 20;
  for (const auto& g : shapes) {
    const lattice::run_state start = start_of_run(g[0], g[1]);
    const whole_run want = uninterrupted(start, steps);
    for (const char* isa : isas)
      for (const hand_over& h : hand_overs)
        for (int threads : {1, 4})
          // Handed over after the residual of step `at`, or (mid) after step
          // `at` + 1 but before its residual: before the first residual, on
          // the first fed one, and in a settled run.
          for (int at : {0, 1, 11})
            for (bool mid : {false, true}) {
              // Several workers on the largest grid only: the kernel tests cover the bands.
              if (threads > 1 && g[0] < 64) continue;
              const auto where = [&] {
                return std::string(name(h.from)) + " to " + name(h.to) + " " + isa +
                       " n=" + std::to_string(g[0]) + " m=" + std::to_string(g[1]) +
                       " threads=" + std::to_string(threads) + " at=" + std::to_string(at) +
                       (mid ? " mid-step" : "");
              };
              lattice::run_state copy = start;
              run::solver first = run::make_solver_with_workers(h.from, std::move(copy),
                                                                threads, isa);
              std::vector<std::uint32_t> got;
              for (int step = 1; step <= at; ++step) {
                float residual = 0.0f;
                run::solver_advance(first);
                run::solver_update_residual(first, residual);
                got.push_back(bits(residual));
              }
              if (mid) run::solver_advance(first);
              lattice::run_state handed = run::solver_export(first);
              run::solver second =
                  run::make_solver_with_workers(h.to, std::move(handed), threads, isa);
              // Both go on: the new solver, and the one that was exported.
              std::vector<std::uint32_t> kept = got;
              for (int step = at + 1; step <= steps; ++step) {
                float residual = 0.0f, kept_residual = 0.0f;
                if (!(mid && step == at + 1)) {
                  run::solver_advance(second);
                  run::solver_advance(first);
                }
                run::solver_update_residual(second, residual);
                run::solver_update_residual(first, kept_residual);
                got.push_back(bits(residual));
                kept.push_back(bits(kept_residual));
              }
              ASSERT_EQ(want.residuals, got) << where();
              ASSERT_EQ(want.residuals, kept) << where() << " (the exported solver)";
              ASSERT_TRUE(same_state(want.end, run::solver_export(second))) << where();
              ASSERT_TRUE(same_state(want.end, run::solver_export(first)))
                  << where() << " (the exported solver)";
            }
  }
}

// The end of a run exported twice in a row gives the same state: exporting
// changes nothing the next export or step reads.
TEST(Solver, ExportIsRepeatable) {
  for (const solver_kind kind : {solver_kind::reference, solver_kind::fast}) {
    lattice::run_state copy = start_of_run(30, 20);
    run::solver s = run::make_solver_with_workers(kind, std::move(copy), 3);
    float residual = 0.0f;
    for (int step = 0; step < 5; ++step) {
      run::solver_advance(s);
      run::solver_update_residual(s, residual);
    }
    const lattice::run_state a = run::solver_export(s);
    EXPECT_TRUE(same_state(a, run::solver_export(s))) << name(kind);
    const lattice::run_state view_check = a;
    const lattice::moments_view now = run::solver_moments(s);
    EXPECT_EQ(0, std::memcmp(now.u->data(), view_check.u.data(), view_check.u.size() * 4))
        << name(kind);
    EXPECT_EQ(0, std::memcmp(now.rho->data(), view_check.rho.data(), view_check.rho.size() * 4))
        << name(kind);
  }
}

}  // namespace

// A run whose team follows a changing load, read from a fake load source
// before a step, between a step and its residual, and before a snapshot's
// moments: the team is what the load leaves free, and every residual, the
// moments and the end are the reference's, bit for bit, on every row code.
TEST(Solver, ATeamThatFollowsTheLoadGivesTheReferenceRun) {
  // 161 x 101 nodes: room for six workers (fast_kernel_workers).
  const int n = 160, m = 100, processors = 6, steps = 42;
  ASSERT_EQ(processors, lattice::fast_kernel_workers(n, m, processors));
  const lattice::run_state start = start_of_run(n, m);
  const whole_run want = uninterrupted(start, steps);
  struct load {
    int others;  // tasks of other programs running
    int team;    // the workers they leave
  };
  const load loads[] = {{0, 6}, {5, 1}, {2, 4}, {9, 1}, {0, 6}, {3, 3}, {1, 5}, {4, 2}, {6, 1}};
  const std::size_t count = sizeof loads / sizeof loads[0];
  for (const char* isa : testutil::runnable_row_codes()) {
    lattice::run_state copy = start;
    run::solver s = run::make_solver_with_workers(solver_kind::fast, std::move(copy), processors, isa);
    lattice::run_state reference_copy = start;
    run::solver r = run::make_solver_with_workers(solver_kind::reference, std::move(reference_copy), 1);
    std::vector<std::uint32_t> got;
    std::size_t next = 0;
    const auto follow = [&] {
      const load& now = loads[next++ % count];
      run::solver_follow_load(s, processors, now.others);
      EXPECT_EQ(now.team, run::solver_team(s)) << isa << " others=" << now.others;
    };
    for (int step = 1; step <= steps; ++step) {
      follow();
      run::solver_advance(s);
      run::solver_advance(r);
      if (step % 7 == 0) {
        follow();
        const lattice::moments_view a = run::solver_moments(s);
        const lattice::moments_view b = run::solver_moments(r);
        for (const auto& [x, y] : {std::pair{a.rho, b.rho}, {a.u, b.u}, {a.v, b.v}})
          ASSERT_EQ(0, std::memcmp(x->data(), y->data(), y->size() * sizeof(float)))
              << isa << " step " << step;
      }
      if (step % 3 == 0) follow();
      float residual = 0.0f;
      float reference_residual = 0.0f;
      run::solver_update_residual(s, residual);
      run::solver_update_residual(r, reference_residual);
      got.push_back(bits(residual));
    }
    EXPECT_EQ(want.residuals, got) << isa;
    EXPECT_TRUE(same_state(want.end, run::solver_export(s))) << isa;
  }
}

// One look at a burst of short tasks does not move the team; a load that
// stays does, once most of the kept looks have seen it.
TEST(Solver, TheLoadFollowedIsTheMedianOfTheLastLooks) {
  run::solver s;
  const struct {
    int others, typical;
  } looks[] = {
      {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0},
      {12, 0}, {0, 0}, {9, 0},  // a burst, a quiet look, a load that begins
      {9, 9}, {9, 9},           // three of the five looks see it
      {0, 9}, {0, 9}, {0, 0},   // and it is left behind once it has gone from most
  };
  int at = 0;
  for (const auto& look : looks) {
    EXPECT_EQ(look.typical, run::solver_typical_load(s, look.others)) << "look " << at;
    ++at;
  }
}
