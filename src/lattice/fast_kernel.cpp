#include "lattice/fast_kernel.hpp"

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <vector>

#include "lattice/fast_band.hpp"
#include "lattice/fast_fault_resolve.hpp"
#include "lattice/fast_feed_row.hpp"
#include "lattice/fast_layout.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/node_rules.hpp"
#include "lattice/residual_feed.hpp"
#include "platform/fp_flags.hpp"
#include "platform/team.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"

namespace lattice {

namespace {

// Below this many nodes per worker, starting the workers costs more than
// they save: a 64 x 64 grid's whole run is faster on one worker than on two.
constexpr std::size_t min_nodes_per_worker = 2200;
constexpr int max_bands = 768;
// Rows per worker, at least, in bands of this many: a band of fewer rows
// spends more of its step waiting for its neighbours' edges.
constexpr int bands_per_worker = 3;

[[noreturn]] void scratch_refused() { textio::fatal_alloc(textio::error_code::F6773); }

std::size_t padded_columns(int n) { return feed_padded_columns(n); }

// The sizes of the kernel's allocations, each written once: the allocation
// and the up-front estimate (fast_kernel_scratch_bytes) both take them here.

// The bands of a step on a team of `workers`: one a worker, the same one
// at every step, so that its rows stay in its core's cache from step to step.
int bands_for(int workers, int m) {
  int bands = workers;
  // Compared without forming m + 1, which need not fit an int here.
  if (bands - 1 > m) bands = m + 1;
  if (bands > max_bands) bands = max_bands;
  return bands;
}

// Floats of one ring row: all its planes.
std::size_t ring_row_floats(int n) { return ring_planes * fast_ring_plane(n); }

// The ring store: two ring rows per band, three ring rows per worker.
std::size_t ring_store_floats(int n, int bands, int workers) {
  return ring_row_floats(n) * 2 * static_cast<std::size_t>(bands) +
         ring_row_floats(n) * 3 * static_cast<std::size_t>(workers);
}

// The residual's sums, eight per column of every band.
std::size_t feed_sum_words(int n, int bands) {
  return static_cast<std::size_t>(bands) * residual_sums * padded_columns(n);
}

// The step stamp of every row written back.
std::size_t row_stamp_count(int m) { return static_cast<std::size_t>(m) + 1; }

// One row of f, the scratch of rearranging it.
std::size_t layout_row_floats(int n) { return 9 * (static_cast<std::size_t>(n) + 1); }

// A step's team on `threads` workers: never more than the rows, nor than
// the bands there is room for.
int step_workers(int threads, int m) {
  int workers = threads < 1 ? 1 : threads;
  if (workers - 1 > m) workers = m + 1;
  if (workers > max_bands) workers = max_bands;
  return workers;
}

// The scratch, for the most workers the kernel may use: a team that grows
// later finds its room already there.
void reserve(fast_kernel& kern, int n, int m) {
  const int workers = step_workers(kern.most, m);
  const int bands = bands_for(workers, m);
  const std::size_t length = ring_row_floats(n);
  const std::size_t edge_need = length * 2 * static_cast<std::size_t>(bands);
  const std::size_t need = ring_store_floats(n, bands, workers);
  // Zeros outside the nodes, for good: rows only ever write their nodes.
  if (length != kern.ring_row || kern.ring_store.size() < need) {
    textio::assign_or_report(kern.ring_store, need, 0.0f, textio::error_code::F6773);
    kern.ring_row = length;
  }
  kern.edges = kern.ring_store.data();
  kern.rings = kern.edges + edge_need;
  if (kern.row_written.size() != row_stamp_count(m))
    textio::assign_or_report(kern.row_written, row_stamp_count(m), 0u, textio::error_code::F6773);
}

// One worker's share of a team of `team`: the boundaries below its bands
// first, so that its neighbours rarely wait for them, then its bands (one
// each where the runtime gave the whole team). Every worker collides its
// boundaries before it waits for any, so a band never waits forever.
void worker_share(fast_kernel& kern, int worker, int team) {
  std::fenv_t saved;
  std::feholdexcept(&saved);
  for (int b = worker; b < kern.job.bands; b += team)
    if (b >= 1) fast_edge_task(kern, b);
  for (int c = worker; c < kern.job.bands; c += team) fast_band_task(kern, c, worker);
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetenv(&saved);
}

// The bands of a step on `team` workers, and the scratch for them; false
// when the residual's sums cannot be had.
bool prepare_bands(fast_kernel& kern, int team) {
  fast_step_job& job = kern.job;
  job.workers = team;
  job.bands = bands_for(team, job.m);
  reserve(kern, job.n, job.m);
  if (!job.feeding) return true;
  const std::size_t need = feed_sum_words(job.n, bands_for(step_workers(kern.most, job.m), job.m));
  try {
    if (kern.feed.sums.size() < need) kern.feed.sums.resize(need);
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return false;
}

// f between the two arrangements, through one row of scratch.
void rearrange(const grid& g, float* f, bool to_fast) {
  field row;
  textio::assign_or_report(row, layout_row_floats(g.n), 0.0f, textio::error_code::F6773);
  if (to_fast)
    to_fast_layout(g.n, g.m, f, row.data());
  else
    to_plain_layout(g.n, g.m, f, row.data());
}

// The copy owed to u_old, v_old, made now: the step that would have made it
// does not feed.
void settle_old(fast_kernel& kern) {
  if (!kern.feed.old_behind) return;
  const moments_view now = fast_kernel_moments(kern);
  kern.u_old = *now.u;
  kern.v_old = *now.v;
  kern.feed.old_behind = false;
}

}  // namespace

void fast_kernel_import(fast_kernel& kern, run_state& s, const row_code* code, int threads) {
  kern.g = s.g;
  kern.code = code != nullptr ? code : fast_row_code_named(nullptr);
  kern.threads = threads < 1 ? 1 : threads;
  kern.most = kern.threads;
  kern.f = std::move(s.f);
  kern.rho = std::move(s.rho);
  kern.u = std::move(s.u);
  kern.v = std::move(s.v);
  kern.u_old = std::move(s.u_old);
  kern.v_old = std::move(s.v_old);
  if (grid_nodes(kern.g) != 0) rearrange(kern.g, kern.f.data(), true);
  kern.feed = residual_feed{};
  kern.job = fast_step_job{};
  kern.ring_row = 0;
  kern.edge_ready = std::make_unique<std::atomic<unsigned>[]>(max_bands);
  kern.edge_sleepers = std::make_unique<std::atomic<int>[]>(max_bands);
  kern.edge_ok = std::make_unique<bool[]>(max_bands);
  kern.faults = std::make_unique<fast_step_faults>();
}

void fast_kernel_export(fast_kernel& kern, run_state& s) {
  s.g = kern.g;
  const moments_view now = fast_kernel_moments(kern);
  s.rho = *now.rho;
  s.u = *now.u;
  s.v = *now.v;
  s.u_old = kern.feed.old_behind ? *now.u : kern.u_old;
  s.v_old = kern.feed.old_behind ? *now.v : kern.v_old;
  s.f = kern.f;
  if (grid_nodes(kern.g) != 0) rearrange(kern.g, s.f.data(), false);
}

void fast_kernel_step(fast_kernel& kern, float tau, float lid_speed, fault_replays replays) {
  const int n = kern.g.n;
  const int m = kern.g.m;
  if (grid_nodes(kern.g) == 0) return;
  const bool feeding = kern.feed.wanted;
  if (!feeding) settle_old(kern);
  const int workers = step_workers(kern.threads, m);
  fast_step_job& job = kern.job;
  job.n = n;
  job.m = m;
  job.rho = kern.rho.data();
  job.u = kern.u.data();
  job.v = kern.v.data();
  job.f = kern.f.data();
  job.tau = tau;
  job.lid_speed = lid_speed;
  job.code = kern.code;
  job.plane = fast_ring_plane(n);
  job.padded = padded_columns(n);
  job.feeding = feeding && kern.feed.padded == job.padded;
  if (++job.stamp == 0) {
    for (unsigned& stamp : kern.row_written) stamp = 0;
    for (int b = 0; b < max_bands; ++b) kern.edge_ready[b].store(0, std::memory_order_relaxed);
    job.stamp = 1;
  }
  fast_step_faults& faults = *kern.faults;
  faults.collision.store(false, std::memory_order_relaxed);
  faults.late.store(false, std::memory_order_relaxed);
  faults.flags.store(0, std::memory_order_relaxed);

  // The bands are the team's, set before it starts: the system may give
  // fewer threads, which then take the bands in turn.
  if (!prepare_bands(kern, workers)) scratch_refused();
  platform::team_run(workers, [&](int member, int members) { worker_share(kern, member, members); });

  // The collision of every node comes before the later stages, so its fault
  // is named first; each replay ends the run where it meets the fault.
  const bool collision = faults.collision.load();
  const bool late = faults.late.load();
  if (collision || late) fast_resolve_faults(kern, collision, faults.flags.load(), replays);
  kern.feed.ready = job.feeding;
  kern.feed.bands = job.bands;
  kern.feed.wanted = false;
  // A fed step wrote the velocity it started from into u_old, v_old.
  if (job.feeding) kern.feed.old_behind = false;
}

void fast_kernel_set_workers(fast_kernel& kern, int workers) {
  kern.threads = workers < 1 ? 1 : workers > kern.most ? kern.most : workers;
}

int fast_kernel_workers(int n, int m, int threads) {
  const std::size_t count = node_count(n, m);
  int workers = threads < 1 ? 1 : threads;
  const std::size_t by_nodes = count / min_nodes_per_worker;
  if (static_cast<std::size_t>(workers) > by_nodes)
    workers = by_nodes < 1 ? 1 : static_cast<int>(by_nodes);
  // Every worker gets a few bands of a few rows.
  const long long by_rows = (static_cast<long long>(m) + 1) / (4 * bands_per_worker);
  if (workers > by_rows) workers = by_rows < 1 ? 1 : static_cast<int>(by_rows);
  return workers;
}

moments_view fast_kernel_moments(fast_kernel& kern) { return {&kern.rho, &kern.u, &kern.v}; }

std::uint64_t fast_kernel_scratch_bytes(const grid& g, int threads) {
  // A step's team is never larger than the workers it asks for.
  const int workers = step_workers(threads, g.m);
  const int bands = bands_for(workers, g.m);
  // In 64 bits: on a 32-bit target the bytes of m + 1 stamps need not fit a size_t.
  const std::uint64_t row_stamps =
      static_cast<std::uint64_t>(row_stamp_count(g.m)) * sizeof(unsigned);
  const std::uint64_t edge_flags =
      max_bands * (sizeof(std::atomic<unsigned>) + sizeof(std::atomic<int>) + sizeof(bool));
  return ring_store_floats(g.n, bands, workers) * sizeof(float) +
         feed_sum_words(g.n, bands) * sizeof(std::uint64_t) + row_stamps + edge_flags +
         sizeof(fast_step_faults) + layout_row_floats(g.n) * sizeof(float);
}

residual_side fast_kernel_residual_side(fast_kernel& kern) {
  return {kern.g, kern.code, kern.threads, &kern.feed, kern.u_old.data(), kern.v_old.data()};
}

const char* fast_kernel_isa(const fast_kernel& kern) {
  return kern.code != nullptr ? kern.code->isa : fast_row_code_named(nullptr)->isa;
}

}  // namespace lattice
