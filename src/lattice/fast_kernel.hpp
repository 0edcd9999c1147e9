// The fast time step: one fused sweep per band of rows (collision into a
// ring of three post-collision rows, then streaming, walls, lid, corners and
// moments for the row in the middle), written back in place into its own f.
// Every stored value is bit for bit the reference's.
//
// The kernel owns the run's fields:
// - f in the fast arrangement (fast_layout.hpp);
// - rho, u and v, which every step writes;
// - u_old, v_old, which a fed step writes with the velocity it started from.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

#include "lattice/fast_rows.hpp"
#include "lattice/lattice.hpp"
#include "lattice/residual_feed.hpp"
#include "lattice/run_state.hpp"

namespace lattice {

// The step being run, shared with the workers. The rows are cut into bands
// of consecutive rows, handed out in order to whichever worker comes free;
// boundary b sits between bands b-1 and b, at the first row of band b.
struct fast_step_job {
  int n = 0;
  int m = 0;
  // The fields: the collision reads the moments the step before stored, and
  // the step stores its own over them, row by row. Reading them costs less
  // than dividing them out of f again, on one worker and on all 15 of a
  // machine whose memory moves 250 GB/s (1024 x 1024 on 15 threads: 2,560
  // against 1,920 million node updates a second).
  float* rho = nullptr;
  float* u = nullptr;
  float* v = nullptr;
  float* f = nullptr;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  bool feeding = false;
  const row_code* code = nullptr;
  std::size_t plane = 0;
  std::size_t padded = 0;
  int bands = 1;
  int workers = 1;
  unsigned stamp = 0;
};

// What the workers of a step raise, shared between them.
struct fast_step_faults {
  std::atomic<bool> collision{false};
  std::atomic<bool> late{false};
  std::atomic<int> flags{0};  // the trapped flags the rows raised this step
};

struct fast_kernel {
  grid g;
  const row_code* code = nullptr;
  int threads = 1;  // the workers a step uses (fewer on a grid of fewer rows)
  int most = 1;     // the most workers it may use: the scratch is sized for them
  field f;          // the fast arrangement
  field rho, u, v;
  field u_old, v_old;
  residual_feed feed;

  // Step scratch, sized at the first step.
  fast_step_job job;
  std::size_t ring_row = 0;  // floats of one ring row: all its planes
  // Per boundary, the ring rows on both sides of it, collided before either
  // band writes back; then three ring rows per worker.
  field ring_store;
  float* edges = nullptr;
  float* rings = nullptr;
  std::unique_ptr<std::atomic<unsigned>[]> edge_ready;
  std::unique_ptr<std::atomic<int>[]> edge_sleepers;  // bands asleep on the edge
  std::unique_ptr<bool[]> edge_ok;
  std::vector<unsigned> row_written;  // the step stamp of every row written back
  std::unique_ptr<fast_step_faults> faults;
};

// Takes the state over: f goes into the fast arrangement in place. `code`
// null: the run's own row code. `threads`: the workers a step uses (the run
// passes fast_kernel_workers of its threads).
void fast_kernel_import(fast_kernel& k, run_state& s, const row_code* code, int threads);

// The fields as the reference holds them now, f back in the plain order (the
// kernel keeps its own). tau, lid_speed and the square sum are the caller's.
void fast_kernel_export(fast_kernel& k, run_state& s);

// The workers the next steps use, 1 to the kernel's most; the results do not
// depend on them.
void fast_kernel_set_workers(fast_kernel& k, int workers);

// Whether a step that faulted replays its rows to name the fault as the
// reference does; `skipped` is for tests alone, to reach the report of a
// fault that no replay placed. A run always replays.
enum class fault_replays { run, skipped };

// One step; results do not depend on the worker count.
void fast_kernel_step(fast_kernel& k, float tau, float lid_speed,
                      fault_replays replays = fault_replays::run);

// The worker count worth using for a grid when `threads` are available:
// small grids run on fewer workers, since handing out work costs time.
int fast_kernel_workers(int n, int m, int threads);

// rho, u and v as the reference holds them now: the fields, which every
// step writes.
struct moments_view {
  const field* rho;
  const field* u;
  const field* v;
};
moments_view fast_kernel_moments(fast_kernel& k);

// The kernel as the fast residual sees it: the grid, the steps' row code
// and team, the feed the steps fill for it, and the old velocity, which the
// residual keeps. The residual names nothing else of the kernel; the moments
// it reads come from fast_kernel_moments.
struct residual_side {
  grid g;
  const row_code* code;
  int threads;
  residual_feed* feed;
  float* u_old;
  float* v_old;
};
residual_side fast_kernel_residual_side(fast_kernel& k);

// Which row code runs: "avx512", "avx2" or "portable".
const char* fast_kernel_isa(const fast_kernel& k);

// The bytes the kernel allocates beyond the six fields, at most, for a grid
// on `threads` workers.
std::uint64_t fast_kernel_scratch_bytes(const grid& g, int threads);

}  // namespace lattice
