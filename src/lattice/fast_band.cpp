#include "lattice/fast_band.hpp"

#include <atomic>
#include <cfenv>

#include "lattice/fast_feed_row.hpp"
#include "lattice/fast_layout.hpp"
#include "lattice/fast_rows.hpp"
#include "lattice/residual_feed.hpp"
#include "platform/platform.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define CAVITY_PAUSE() _mm_pause()
#else
#define CAVITY_PAUSE() ((void)0)
#endif

namespace lattice {

namespace {

constexpr int trapped = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

std::size_t node_offset(const fast_kernel& kern, int j) {
  return (static_cast<std::size_t>(kern.job.n) + 1) * static_cast<std::size_t>(j);
}

int band_start(const fast_kernel& kern, int b) {
  return static_cast<int>(static_cast<long long>(kern.job.m + 1) * b / kern.job.bands);
}

float* edge_row(const fast_kernel& kern, int b, int side) {
  return kern.edges + kern.ring_row * (2 * static_cast<std::size_t>(b) + side);
}

// Post-collision values of row j into `out`; false when a trapped fault was
// raised (traps are masked inside the step).
bool collide(fast_kernel& kern, int j, float* out) {
  const std::size_t node = node_offset(kern, j);
  const row_inputs in = {kern.job.f + fast_row_start(kern.job.n, j), kern.job.rho + node,
                         kern.job.u + node, kern.job.v + node};
  kern.job.code->collide(kern.job.n, in, kern.job.tau, out, kern.job.plane);
  const int flags = std::fetestexcept(trapped);
  if (flags != 0) kern.faults->flags.fetch_or(flags, std::memory_order_relaxed);
  return flags == 0;
}

// Spins a little, then sleeps: a neighbour that the system has descheduled
// gets the core back instead of waiting out a time slice.
void wait_for_edge(fast_kernel& kern, int b) {
  for (int spins = 0; spins < 2000; ++spins) {
    if (kern.edge_ready[b].load(std::memory_order_acquire) == kern.job.stamp) return;
    CAVITY_PAUSE();
  }
  // Counted before the last look, so that the edge's collider wakes it.
  kern.edge_sleepers[b].fetch_add(1, std::memory_order_seq_cst);
  unsigned now = kern.edge_ready[b].load(std::memory_order_seq_cst);
  while (now != kern.job.stamp) {
    platform::sleep_while(kern.edge_ready[b], now);
    now = kern.edge_ready[b].load(std::memory_order_acquire);
  }
  kern.edge_sleepers[b].fetch_sub(1, std::memory_order_relaxed);
}

}  // namespace

// Faults are collected from the flags and resolved in the reference's
// order afterwards, so the report names the fault the reference meets first.
void fast_edge_task(fast_kernel& kern, int b) {
  const int j = band_start(kern, b);
  bool ok = collide(kern, j - 1, edge_row(kern, b, 0));
  ok = collide(kern, j, edge_row(kern, b, 1)) && ok;
  if (!ok) kern.faults->collision.store(true, std::memory_order_relaxed);
  std::feclearexcept(FE_ALL_EXCEPT);
  kern.edge_ok[b] = ok;
  kern.edge_ready[b].store(kern.job.stamp, std::memory_order_seq_cst);
  // The system's wake only where a band sleeps: it is a call into the kernel.
  if (kern.edge_sleepers[b].load(std::memory_order_seq_cst) != 0)
    platform::wake_all(kern.edge_ready[b]);
}

void fast_band_task(fast_kernel& kern, int c, int worker) {
  const int j0 = band_start(kern, c);
  const int j1 = band_start(kern, c + 1);
  const bool first = c == 0;
  const bool last = c == kern.job.bands - 1;
  if (kern.job.feeding) fast_feed_band_begin(kern, c);
  // Both boundaries' rows are inputs, and their collision read the original
  // f of this band's edge rows, which this band overwrites.
  if (!first) wait_for_edge(kern, c);
  if (!first && !kern.edge_ok[c]) return;

  float* base = kern.rings + kern.ring_row * 3 * static_cast<std::size_t>(worker);
  float* ring[3] = {base, base + kern.ring_row, base + 2 * kern.ring_row};
  const float* below = first ? nullptr : edge_row(kern, c, 0);
  const float* here = nullptr;
  bool ok = true;
  // Row j after collision: a boundary's row, or collided into a free ring
  // row. Both of the next boundary's rows are inputs, and their collision
  // read the original f of this band's last row, which this band overwrites.
  const auto post = [&](int j) -> const float* {
    if (!first && j == j0) return edge_row(kern, c, 1);
    if (!last && (j == j1 - 1 || j == j1)) {
      wait_for_edge(kern, c + 1);
      if (!kern.edge_ok[c + 1]) {
        ok = false;
        return nullptr;
      }
      return edge_row(kern, c + 1, j == j1 ? 1 : 0);
    }
    float* slot = ring[0] == here || ring[0] == below
                      ? (ring[1] == here || ring[1] == below ? ring[2] : ring[1])
                      : ring[0];
    if (!collide(kern, j, slot)) {
      kern.faults->collision.store(true, std::memory_order_relaxed);
      ok = false;
    }
    return slot;
  };
  here = post(j0);
  for (int j = j0; ok && j < j1; ++j) {
    const float* above = j + 1 <= kern.job.m ? post(j + 1) : nullptr;
    if (!ok || kern.faults->collision.load(std::memory_order_relaxed)) break;
    const std::size_t node = node_offset(kern, j);
    fast_output_row(*kern.job.code, kern.job.n, kern.job.m, j, below, here, above, kern.job.plane,
                    kern.job.lid_speed, kern.job.f + fast_row_start(kern.job.n, j),
                    kern.job.rho + node, kern.job.u + node, kern.job.v + node);
    kern.row_written[static_cast<std::size_t>(j)] = kern.job.stamp;
    const int flags = std::fetestexcept(trapped);
    if (flags != 0) {
      kern.faults->late.store(true, std::memory_order_relaxed);
      kern.faults->flags.fetch_or(flags, std::memory_order_relaxed);
      std::feclearexcept(FE_ALL_EXCEPT);
    } else if (kern.job.feeding) {
      // A faulted row is not fed: an infinite velocity would make the feed
      // raise invalid, which the next row's collision would then take as
      // its own. On finite velocities the feed raises no trapped flag.
      fast_feed_row(kern, j, c, here);
    }
    below = here;
    here = above;
  }
}

}  // namespace lattice
