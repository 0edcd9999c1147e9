// The fast kernel against the reference: same start, same steps, the same
// bits in f, rho, u and v after every step, for many grid shapes and worker
// counts and for every row code variant this processor runs; and a fault in
// the step is reported as the reference reports it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "lattice/lattice.hpp"
#include "lattice/reference_step.hpp"
#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "run/initial_state.hpp"
#include "run/solver.hpp"
#include "textio/error.hpp"
#include "util/solver_start.hpp"
#include "util/kernel_variants.hpp"

namespace {

using lattice::field;

struct state {
  int n, m;
  field rho, u, v, f;
  float tau, lid_speed;
};

// The program's start, as the run sets it up.
state initial_state(int n, int m, float tau) {
  state s{n, m, {}, {}, {}, {}, tau, 0.1f};
  const std::size_t nodes = lattice::node_count(n, m);
  s.rho.assign(nodes, 0.0f);
  s.u.assign(nodes, 0.0f);
  s.v.assign(nodes, 0.0f);
  s.f.assign(9 * nodes, 0.0f);
  field u_old(nodes), v_old(nodes);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, u_old, v_old);
  return s;
}

// A random physical state: densities near 1..6, interior velocities up to
// 0.15, boundary velocities as the run keeps them, f near equilibrium.
state random_state(int n, int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> density(1.0f, 6.0f), speed(-0.15f, 0.15f),
      noise(-0.05f, 0.05f), relax(0.5001f, 2.0f);
  state s = initial_state(n, m, relax(gen));
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) {
      const std::size_t p = lattice::node_index(n, i, j);
      s.rho[p] = density(gen);
      if (i > 0 && i < n && j > 0 && j < m) {
        s.u[p] = speed(gen);
        s.v[p] = speed(gen);
      }
      for (int k = 0; k < 9; ++k)
        s.f[9 * p + k] = static_cast<float>(s.rho[p] * lattice::lattice_w[k] * (1.0 + noise(gen)));
    }
  return s;
}

::testing::AssertionResult same_bits(const state& a, const state& b) {
  const auto same = [](const field& x, const field& y) {
    return x.size() == y.size() && std::memcmp(x.data(), y.data(), x.size() * sizeof(float)) == 0;
  };
  const char* bad = !same(a.f, b.f) ? "f" : !same(a.rho, b.rho) ? "rho" : !same(a.u, b.u) ? "u"
                    : !same(a.v, b.v) ? "v" : nullptr;
  if (bad == nullptr) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << bad << " differs";
}

void reference_step(state& s) {
  lattice::reference_advance_step(s.n, s.m, s.rho, s.u, s.v, s.tau, s.f, s.lid_speed);
}

// A fast solver started from s, stepping on exactly `workers` workers.
run::solver fast_solver(const state& s, int workers, const char* isa = nullptr) {
  return run::make_solver_with_workers(
      run::solver_kind::fast,
      testutil::solver_start(s.n, s.m, s.tau, s.lid_speed, s.f, s.rho, s.u, s.v), workers, isa);
}

// The fields as the reference would hold them, f in the plain order.
state exported(run::solver& fast) {
  lattice::run_state now = run::solver_export(fast);
  return state{now.g.n, now.g.m, now.rho, now.u, now.v, now.f, now.tau, now.lid_speed};
}

class FastKernel : public ::testing::Test {};

struct shape {
  int n, m;
};
// n = 1, m = 1, n != m, odd sizes; rows whose n-1 interior nodes fill whole
// blocks of 8 (n = 9, 17), leave a tail (8, 40) or fit in one (2, 3, 7).
const shape shapes[] = {{1, 1},  {1, 7},  {6, 1},  {2, 2},   {3, 5},  {7, 7},   {8, 8},
                        {9, 4},  {15, 16}, {16, 15}, {17, 33}, {31, 2}, {40, 23}, {64, 64},
                        {100, 70}};
const int thread_counts[] = {1, 2, 3, 5, 16};

TEST_F(FastKernel, MatchesReferenceFromInitialState) {
  for (const char* isa : testutil::runnable_row_codes()) {
    for (const shape& g : shapes)
      for (int threads : thread_counts) {
        state ref = initial_state(g.n, g.m, 0.53f);
        run::solver fast = fast_solver(ref, threads, isa);
        for (int step = 1; step <= 12; ++step) {
          reference_step(ref);
          run::solver_advance(fast);
          ASSERT_TRUE(same_bits(ref, exported(fast))) << isa << " n=" << g.n << " m=" << g.m
                                            << " threads=" << threads << " step=" << step;
        }
      }
  }
}

TEST_F(FastKernel, MatchesReferenceFromRandomStates) {
  for (const char* isa : testutil::runnable_row_codes()) {
    unsigned seed = 1;
    for (const shape& g : shapes)
      for (int threads : thread_counts) {
        state ref = random_state(g.n, g.m, seed++);
        run::solver fast = fast_solver(ref, threads, isa);
        for (int step = 1; step <= 6; ++step) {
          reference_step(ref);
          run::solver_advance(fast);
          ASSERT_TRUE(same_bits(ref, exported(fast)))
              << isa << " n=" << g.n << " m=" << g.m << " threads=" << threads
              << " step=" << step << " seed=" << seed - 1;
        }
      }
  }
}

// A right wall holding nothing: the reference only sums its zeros, but the
// lanes past the last interior node see zero sums there. They must raise no
// flag (a flag with no fault behind it would end in abort), and the values
// must still match.
TEST_F(FastKernel, EmptyRightWallRaisesNoFault) {
  for (const char* isa : testutil::runnable_row_codes()) {
    for (int n : {4, 12, 13, 20})
      for (int threads : {1, 3}) {
        state ref = random_state(n, 9, static_cast<unsigned>(n));
        for (int j = 0; j <= ref.m; ++j) {
          const std::size_t p = lattice::node_index(n, n, j);
          ref.rho[p] = 0.0f;
          for (int k = 0; k < 9; ++k) ref.f[9 * p + k] = 0.0f;
        }
        run::solver fast = fast_solver(ref, threads, isa);
        reference_step(ref);
        run::solver_advance(fast);
        ASSERT_TRUE(same_bits(ref, exported(fast))) << isa << " n=" << n << " threads=" << threads;
      }
  }
}

// Values where the rounding choices show: zero-sign sums, ties of the
// double-to-float conversions, denormal velocities, a negative lid speed.
TEST_F(FastKernel, MatchesReferenceOnEdgeValues) {
  const float edge[] = {0.0f, -0.0f, 1e-40f, -1e-45f, 0.1f, -0.1f, 1.0f / 3.0f, 0x1.000002p-3f,
                        0x1.fffffep-1f, 1e-20f};
  for (const char* isa : testutil::runnable_row_codes()) {
    unsigned seed = 99;
    for (int threads : {1, 4}) {
      state ref = random_state(13, 11, seed++);
      std::mt19937 gen(seed);
      for (std::size_t p = 0; p < ref.u.size(); ++p) {
        ref.u[p] = edge[gen() % 10];
        ref.v[p] = edge[gen() % 10];
        if (gen() % 4 == 0)
          for (int k = 0; k < 9; ++k) ref.f[9 * p + k] = edge[gen() % 10];
      }
      ref.lid_speed = -0.25f;
      ref.tau = 1.0f;
      run::solver fast = fast_solver(ref, threads, isa);
      for (int step = 1; step <= 4; ++step) {
        reference_step(ref);
        run::solver_advance(fast);
        ASSERT_TRUE(same_bits(ref, exported(fast))) << isa << " threads=" << threads << " step=" << step;
      }
    }
  }
}

TEST_F(FastKernel, SameResultForEveryWorkerCount) {
  run::solver first = fast_solver(random_state(50, 41, 7), 1);
  for (int step = 0; step < 3; ++step) run::solver_advance(first);
  for (int threads : {2, 7, 15, 42}) {
    run::solver other = fast_solver(random_state(50, 41, 7), threads);
    for (int step = 0; step < 3; ++step) run::solver_advance(other);
    EXPECT_TRUE(same_bits(exported(first), exported(other))) << "threads=" << threads;
  }
}

// A state where an early row divides 0 by 0 in the moments while a later
// node overflows in the collision: the reference collides every node first,
// so it reports the overflow; so must the fast kernel, whatever the workers.
state mixed_fault_state() {
  state s = initial_state(12, 12, 0.8f);
  for (int j = 0; j <= 2; ++j)
    for (int i = 2; i <= 4; ++i) {
      const std::size_t p = lattice::node_index(12, i, j);
      s.rho[p] = 0.0f;
      for (int k = 0; k < 9; ++k) s.f[9 * p + k] = 0.0f;
    }
  s.u[lattice::node_index(12, 1, 10)] = 1e20f;  // usq overflows
  return s;
}

void run_and_report(state s, int threads, const char* isa) {
  run::solver fast = fast_solver(s, threads, isa);
  platform::start_fp_traps(textio::fatal_math);
  run::solver_advance(fast);
  std::exit(0);
}

TEST(FastKernelDeathTest, CollisionFaultWinsOverEarlierMomentFault) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* isa : testutil::runnable_row_codes())
    for (int threads : {1, 2, 6}) {
      EXPECT_EXIT(run_and_report(mixed_fault_state(), threads, isa), ::testing::ExitedWithCode(1),
                  "M6104: MATH\r\n- floating-point error: overflow")
          << isa << " threads=" << threads;
    }
}

TEST(FastKernelDeathTest, MomentFaultIsReportedWithItsKind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* isa : testutil::runnable_row_codes())
    for (int threads : {1, 3}) {
      state s = mixed_fault_state();
      s.u[lattice::node_index(12, 1, 10)] = 0.0f;
      EXPECT_EXIT(run_and_report(s, threads, isa), ::testing::ExitedWithCode(1),
                  "M6101: MATH\r\n- floating-point error: invalid")
          << isa << " threads=" << threads;
    }
}


// The replays are skipped, as if neither had placed the fault the rows
// flagged: the run still ends with the report of the flags' kind, never an
// abort.
void run_without_replays(state s, int threads, const char* isa) {
  run::solver fast = fast_solver(s, threads, isa);
  platform::start_fp_traps(textio::fatal_math);
  lattice::fast_kernel_step(fast.kernel, fast.tau, fast.lid_speed,
                            lattice::fault_replays::skipped);
  std::exit(0);
}

TEST(FastKernelDeathTest, UnplacedFaultIsReportedByTheFlagsKind) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  state moments_only = mixed_fault_state();
  moments_only.u[lattice::node_index(12, 1, 10)] = 0.0f;
  const struct {
    const char* name;
    const state& start;
    const char* report;
  } cases[] = {
      // Overflow and invalid both flagged: an overflow is named before the
      // invalid operation it may have led to.
      {"collision overflow and moment 0/0", mixed_fault_state(),
       "M6104: MATH\r\n- floating-point error: overflow"},
      {"moment 0/0 alone", moments_only, "M6101: MATH\r\n- floating-point error: invalid"},
  };
  for (const auto& c : cases)
    for (const char* isa : testutil::runnable_row_codes())
      for (int threads : {1, 3}) {
        EXPECT_EXIT(run_without_replays(c.start, threads, isa), ::testing::ExitedWithCode(1),
                    c.report)
            << c.name << ", " << isa << " threads=" << threads;
      }
}

// A worker the test holds back at the start of each of its shares: the one
// numbered `held_worker` (-1: none), for `held_for`. The program has no such
// hold: the team calls this only where a test binary defines it.
std::atomic<int> held_worker{-1};
std::chrono::microseconds held_for{0};

}  // namespace

#if defined(__GNUC__) && !defined(_WIN32)
namespace platform {
void team_worker_seam(int worker) {
  if (worker == held_worker.load()) std::this_thread::sleep_for(held_for);
}
}  // namespace platform
#endif

namespace {

bool seam_here() {
#if defined(__GNUC__) && !defined(_WIN32)
  return true;
#else
  return false;
#endif
}

// Its neighbours wait for a slow worker's edge rows, and write theirs while
// it sleeps: the bits stay the reference's whichever worker is late, the
// caller among them.
TEST(FastKernelSlowWorker, TheSameBitsWhicheverWorkerIsLate) {
  if (!seam_here()) GTEST_SKIP() << "the team's test hold needs weak symbols";
  held_for = std::chrono::microseconds(700);
  for (const char* isa : testutil::runnable_row_codes())
    for (const int workers : {2, 5}) {
      state ref = random_state(60, 53, 11);
      run::solver fast = fast_solver(ref, workers, isa);
      for (int step = 0; step < 2 * workers + 2; ++step) {
        held_worker = step % (workers + 1) == workers ? -1 : step % (workers + 1);
        reference_step(ref);
        run::solver_advance(fast);
        held_worker = -1;
        ASSERT_TRUE(same_bits(ref, exported(fast)))
            << isa << " workers=" << workers << " step=" << step << " held=" << step % (workers + 1);
      }
    }
}

void run_held_and_report(state s, int workers, const char* isa, int held) {
  held_worker = held;
  held_for = std::chrono::milliseconds(5);
  run_and_report(std::move(s), workers, isa);
}

// The band that overflows and the ones that do not end their step at
// different times; the report is the reference's whichever of them the
// others wait for.
TEST(FastKernelSlowWorkerDeathTest, AFaultInOneBandIsReportedWhileAnotherIsLate) {
  if (!seam_here()) GTEST_SKIP() << "the team's test hold needs weak symbols";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const char* isa : testutil::runnable_row_codes())
    for (const int held : {0, 1, 2}) {
      EXPECT_EXIT(run_held_and_report(mixed_fault_state(), 3, isa, held),
                  ::testing::ExitedWithCode(1), "M6104: MATH\r\n- floating-point error: overflow")
          << isa << " held=" << held;
    }
}

}  // namespace
