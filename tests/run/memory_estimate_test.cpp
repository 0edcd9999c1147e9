// The up-front memory estimate against what a run really allocates: every
// allocation of this test program is counted, and the most a solver holds at
// once beyond its six fields, over the steps, the residuals and the
// snapshots of a run, must stay within solver_scratch_bytes, for either
// solver, several grids and thread counts.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>

#include "lattice/run_state.hpp"
#include "output/fast_result_file.hpp"
#include "output/reference_result_file.hpp"
#include "run/initial_state.hpp"
#include "run/run_parameters.hpp"
#include "run/snapshot_in_flight.hpp"
#include "run/solver.hpp"
#include "util/fresh_folder.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define CAVITY_COUNTS_ALLOCATIONS 0
#else
#define CAVITY_COUNTS_ALLOCATIONS 1
#endif

namespace {

// Bytes held now and the most held since the last reset; each block carries
// its size in front of it.
std::atomic<std::int64_t> held{0};
std::atomic<std::int64_t> most{0};

}  // namespace

#if CAVITY_COUNTS_ALLOCATIONS
namespace {

constexpr std::size_t front = 16;  // keeps malloc's alignment

void* take(std::size_t size) {
  void* block = std::malloc(size + front);
  if (block == nullptr) return nullptr;
  *static_cast<std::size_t*>(block) = size;
  const std::int64_t now = held.fetch_add(static_cast<std::int64_t>(size)) +
                           static_cast<std::int64_t>(size);
  std::int64_t seen = most.load();
  while (now > seen && !most.compare_exchange_weak(seen, now)) {
  }
  return static_cast<char*>(block) + front;
}

void give(void* p) {
  if (p == nullptr) return;
  char* block = static_cast<char*>(p) - front;
  held.fetch_sub(static_cast<std::int64_t>(*reinterpret_cast<std::size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
  void* p = take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t size) {
  void* p = take(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return take(size); }
void operator delete(void* p) noexcept { give(p); }
void operator delete[](void* p) noexcept { give(p); }
void operator delete(void* p, std::size_t) noexcept { give(p); }
void operator delete[](void* p, std::size_t) noexcept { give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { give(p); }
#endif

namespace {

using run::solver_kind;

class MemoryEstimate : public testutil::in_fresh_folder {};

lattice::run_state start_of_run(int n, int m) {
  lattice::run_state s;
  s.g = lattice::make_grid(n, m);
  const std::size_t nodes = lattice::grid_nodes(s.g);
  for (lattice::field* x : {&s.rho, &s.u, &s.v, &s.u_old, &s.v_old}) x->assign(nodes, 0.0f);
  s.f.assign(9 * nodes, 0.0f);
  run::set_run_parameters(m, 100.0f, s.tau, s.lid_speed);
  run::fill_initial_state(n, m, s.lid_speed, s.rho, s.u, s.v, s.f, s.u_old, s.v_old);
  return s;
}

// The most the run holds beyond its fields: made from its start, eight steps
// with their residuals (the steps feed the residual from the second on), and
// after step 5 and at the end the snapshot the driver writes (or, without
// snapshots, only the moments it reads); in flight, the one after step 5 is
// a report's, written while steps 6 to 8 run.
enum class snapshots { none, in_line, in_flight };

std::int64_t peak_beyond_fields(solver_kind kind, int n, int m, int threads, snapshots how) {
  lattice::run_state start = start_of_run(n, m);
  const std::int64_t fields = held.load();
  most.store(fields);
  {
    run::solver s = run::make_solver(kind, std::move(start), threads);
    output::result_file_buffers buffers;
    run::snapshot_writer writer;
    const auto snapshot = [&] {
      if (how == snapshots::none)
        run::solver_moments(s);
      else
        run::solver_write_result_file(s, buffers);
    };
    float residual = 1e30f;
    for (int step = 1; step <= 8; ++step) {
      run::solver_advance(s);
      if (step == 5 && how == snapshots::in_flight)
        run::write_report_snapshot(writer, s, buffers, 1, residual);
      else if (step == 5)
        snapshot();
      run::solver_update_residual(s, residual);
    }
    run::settle_snapshot(writer);
    snapshot();
  }
  return most.load() - fields;
}

const char* name(solver_kind kind) { return kind == solver_kind::fast ? "fast" : "reference"; }

TEST_F(MemoryEstimate, CoversWhatARunAllocates) {
  if (!CAVITY_COUNTS_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator";
  const int grids[][2] = {{8, 8}, {100, 70}, {257, 130}, {600, 40}, {40, 600}, {700, 500}};
  for (const auto& g : grids)
    for (const solver_kind kind : {solver_kind::reference, solver_kind::fast})
      for (int threads : {1, 3, 8}) {
        if (kind == solver_kind::reference && threads > 1) continue;
        const lattice::grid grid = lattice::make_grid(g[0], g[1]);
        const std::uint64_t estimate =
            run::solver_scratch_bytes(kind, grid, threads) + run::snapshot_copy_bytes(kind, grid);
        const std::uint64_t writer_estimate =
            kind == solver_kind::fast ? output::fast_snapshot_scratch_bytes(g[0], g[1])
                                      : output::reference_snapshot_scratch_bytes(g[0], g[1]);
        const std::uint64_t snapshot_estimate =
            writer_estimate + run::snapshot_copy_bytes(kind, grid);
        ASSERT_GT(estimate, snapshot_estimate);
        // The steps and the residual alone, against their part of the estimate:
        // the snapshot's share is large on small grids and would hide theirs.
        const std::int64_t stepping =
            peak_beyond_fields(kind, g[0], g[1], threads, snapshots::none);
        EXPECT_LE(stepping, static_cast<std::int64_t>(estimate - snapshot_estimate))
            << name(kind) << " n=" << g[0] << " m=" << g[1] << " threads=" << threads;
        EXPECT_GT(stepping, 0);
        // The whole run. The snapshot writer keeps its block buffers for the
        // process: a grid after a larger one does not allocate them again. A
        // writer thread takes its text beyond the estimate, and only where the
        // memory is there when it starts.
        for (const snapshots how : {snapshots::in_flight, snapshots::in_line}) {
          const std::int64_t whole = peak_beyond_fields(kind, g[0], g[1], threads, how);
          const std::uint64_t writer =
              how == snapshots::in_flight ? run::snapshot_writer_bytes(kind, grid) : 0;
          EXPECT_LE(whole, static_cast<std::int64_t>(estimate + writer))
              << name(kind) << " n=" << g[0] << " m=" << g[1] << " threads=" << threads
              << (how == snapshots::in_flight ? " in flight" : "");
        }
      }
}

}  // namespace
