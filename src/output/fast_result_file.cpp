// The snapshot's fast path. The nodes are cut into parts of part_nodes in
// file order and the parts into blocks; worker threads claim parts in order
// and lay them out into a ring of block buffers while the calling thread
// writes finished blocks, in order, in one large write each. Every node's
// bytes are a function of that node alone, so the file cannot depend on the
// thread count or on which thread formatted what.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "lattice/grid.hpp"
#include "output/fast_node_records.hpp"
#include "output/fast_result_file.hpp"
#include "output/fast_stream_function.hpp"
#include "output/reference_result_file.hpp"
#include "output/result_records.hpp"
#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "platform/team.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"
#include "textio/units.hpp"

namespace output {

namespace {

constexpr std::size_t part_nodes = 2048;       // about 170 kB of text
constexpr std::size_t parts_per_block = 32;    // blocks of about 5.5 MB
constexpr std::size_t ring_blocks = 3;         // one written, two being filled
constexpr std::size_t block_nodes = part_nodes * parts_per_block;
constexpr int max_threads = 64;

// The sizes of the writer's scratch, each used by its allocation and by the
// up-front estimate alike.
// One buffer of the ring: a block's text, or the whole grid's when smaller.
std::uint64_t block_buffer_bytes(std::uint64_t nodes) {
  return std::min<std::uint64_t>(nodes, block_nodes) * node_bytes;
}
// The blocks of a grid: parts of part_nodes nodes, parts_per_block a block.
std::uint64_t block_count(std::uint64_t nodes) {
  const std::uint64_t parts = (nodes + part_nodes - 1) / part_nodes;
  return (parts + parts_per_block - 1) / parts_per_block;
}
// The counters of the blocks: parts done and a fault seen.
std::uint64_t block_flag_bytes(std::uint64_t blocks) {
  return blocks * (sizeof(std::atomic<std::size_t>) + sizeof(std::atomic<bool>));
}

// The ring of block buffers, grown (the old one given back first) only when
// a grid needs more than it holds.
char* ring_for(std::vector<char>& ring, std::size_t block_bytes) {
  const std::size_t need = block_bytes * ring_blocks;
  if (need > ring.size()) {
    std::vector<char>().swap(ring);
    textio::assign_or_report(ring, need, '\0', textio::error_code::F6773);
  }
  return ring.data();
}

// What the formatting threads share during one call.
struct job {
  int n;
  coordinate_texts xy;
  double speed;
  const lattice::field* u;
  const lattice::field* v;
  const lattice::field* psi;
  std::size_t nodes;
  std::size_t parts;
  std::size_t blocks;
  char* ring;
  std::size_t block_bytes;
  std::atomic<std::size_t> next_part{0};
  std::atomic<std::uint32_t> blocks_written{0};  // the writer's progress
  std::atomic<bool> stop{false};
  std::unique_ptr<std::atomic<std::uint32_t>[]> parts_done;  // per block
  std::unique_ptr<std::atomic<bool>[]> faulted;            // per block
};

std::size_t parts_in_block(const job& w, std::size_t block) {
  const std::size_t first = block * parts_per_block;
  return std::min(parts_per_block, w.parts - first);
}

char* block_buffer(const job& w, std::size_t block) {
  return w.ring + (block % ring_blocks) * w.block_bytes;
}

// Traps on in a formatting thread; the first call installs the handler,
// and the threads must not race on it.
void enable_traps_here() {
  static std::mutex installing;
  const std::lock_guard<std::mutex> lock(installing);
  platform::enable_fp_traps();
}

void format_parts(job& w) {
  enable_traps_here();
  for (;;) {
    const std::size_t part = w.next_part.fetch_add(1, std::memory_order_relaxed);
    if (part >= w.parts) return;
    const std::size_t block = part / parts_per_block;
    // The block's buffer is free once the block ring_blocks before it is out.
    for (;;) {
      const std::uint32_t written = w.blocks_written.load(std::memory_order_acquire);
      if (w.stop.load(std::memory_order_acquire)) return;
      if (written + ring_blocks > block) break;
      platform::sleep_while(w.blocks_written, written);
    }
    const std::size_t first = part * part_nodes;
    const std::size_t last = std::min(first + part_nodes, w.nodes);
    char* out = block_buffer(w, block) + (first - block * block_nodes) * node_bytes;
    if (!format_node_records(w.n, w.xy, w.speed, *w.u, *w.v, *w.psi, first, last, out))
      w.faulted[block].store(true, std::memory_order_relaxed);
    if (w.parts_done[block].fetch_add(1, std::memory_order_acq_rel) + 1 == parts_in_block(w, block))
      platform::wake_all(w.parts_done[block]);
  }
}

// The node statements from node `first` on through the plain statements: a
// value that traps does so at the same node as in the plain writer, behind
// the same bytes.
void write_plain_from(int n, int m, double speed, const lattice::field& u,
                      const lattice::field& v, const lattice::field& psi, std::size_t first) {
  const std::size_t row = static_cast<std::size_t>(n) + 1;
  const std::size_t nodes = lattice::node_count(n, m);
  for (std::size_t p = first; p < nodes; ++p)
    write_node_statement(n, m, static_cast<int>(p % row), static_cast<int>(p / row), speed, u,
                         v, psi);
}

void write_serial(int n, int m, const coordinate_texts& xy, double speed,
                  const lattice::field& u, const lattice::field& v, const lattice::field& psi,
                  textio::unit_state& unit, char* buffer) {
  const std::size_t nodes = lattice::node_count(n, m);
  for (std::size_t first = 0; first < nodes; first += block_nodes) {
    const std::size_t last = std::min(first + block_nodes, nodes);
    if (!format_node_records(n, xy, speed, u, v, psi, first, last, buffer)) {
      write_plain_from(n, m, speed, u, v, psi, first);
      return;
    }
    textio::write_unit_bytes(unit, buffer, (last - first) * node_bytes);
  }
}

// The finished blocks, in order, in one large write each; returns the first
// node of a block that met a value that would trap (the node count when
// none did), after which the plain statements take over.
std::size_t write_blocks(job& w, textio::unit_state& unit) {
  std::size_t plain_from = w.nodes;  // none
  for (std::size_t b = 0; b < w.blocks; ++b) {
    const std::size_t expected = parts_in_block(w, b);
    for (;;) {
      const std::uint32_t done = w.parts_done[b].load(std::memory_order_acquire);
      if (done == expected) break;
      platform::sleep_while(w.parts_done[b], done);
    }
    if (w.faulted[b].load(std::memory_order_relaxed)) {
      plain_from = b * block_nodes;
      break;
    }
    const std::size_t first = b * block_nodes;
    const std::size_t last = std::min(first + block_nodes, w.nodes);
    textio::write_unit_bytes(unit, block_buffer(w, b), (last - first) * node_bytes);
    w.blocks_written.store(static_cast<std::uint32_t>(b + 1), std::memory_order_release);
    platform::wake_all(w.blocks_written);
  }
  w.stop.store(true, std::memory_order_release);
  w.blocks_written.fetch_add(1, std::memory_order_release);  // wakes any waiter
  platform::wake_all(w.blocks_written);
  return plain_from;
}

void write_threaded(int n, int m, const coordinate_texts& xy, double speed,
                    const lattice::field& u, const lattice::field& v, const lattice::field& psi,
                    textio::unit_state& unit, char* buffer, std::size_t block_bytes,
                    int threads) {
  job w;
  w.n = n;
  w.xy = xy;
  w.speed = speed;
  w.u = &u;
  w.v = &v;
  w.psi = &psi;
  w.nodes = lattice::node_count(n, m);
  w.parts = (w.nodes + part_nodes - 1) / part_nodes;
  w.blocks = static_cast<std::size_t>(block_count(w.nodes));
  w.ring = buffer;
  w.block_bytes = block_bytes;
  try {
    w.parts_done.reset(new std::atomic<std::uint32_t>[w.blocks]);
    w.faulted.reset(new std::atomic<bool>[w.blocks]);
  } catch (const std::bad_alloc&) {
    textio::fatal_alloc(textio::error_code::F6773);
  }
  for (std::size_t b = 0; b < w.blocks; ++b) {
    w.parts_done[b].store(0, std::memory_order_relaxed);
    w.faulted[b].store(false, std::memory_order_relaxed);
  }

  // The calling thread writes, the rest of the team formats.
  bool alone = false;
  std::size_t plain_from = w.nodes;  // none
  platform::team_run(threads, [&](int member, int members) {
    if (members == 1)
      alone = true;
    else if (member != 0)
      format_parts(w);
    else
      plain_from = write_blocks(w, unit);
  });
  if (alone) {
    write_serial(n, m, xy, speed, u, v, psi, unit, buffer);
    return;
  }
  if (plain_from < w.nodes) write_plain_from(n, m, speed, u, v, psi, plain_from);
}

}  // namespace

void fast_write_result_file(result_file_buffers& buffers, int n, int m, float lid_speed, const lattice::field& rho,
                            const lattice::field& u, const lattice::field& v, int threads) {
  // A lid speed of zero or one that is not finite makes U and V trap or not
  // be finite: only the plain writer says what the file then holds.
  if (!std::isfinite(lid_speed) || lid_speed == 0.0f) {
    reference_write_result_file(n, m, lid_speed, rho, u, v);
    return;
  }
  lattice::field psi;  // scratch of this one call
  allocate_psi(n, m, psi);
  const bool psi_done = fast_stream_function(n, m, rho, u, v, psi);
  // An overflow of psi is reported before the file is opened, as its trap.
  platform::check_fp_flags();
  if (!psi_done) {
    reference_write_result_file(n, m, lid_speed, rho, u, v);
    return;
  }
  const coordinate_texts xy = coordinate_texts_for(buffers.coordinates, n, m);
  const std::size_t nodes = lattice::node_count(n, m);
  const std::size_t parts = (nodes + part_nodes - 1) / part_nodes;
  const std::size_t block_bytes = static_cast<std::size_t>(block_buffer_bytes(nodes));
  char* buffer = ring_for(buffers.ring, block_bytes);
  const int workers = static_cast<int>(std::min<std::size_t>(
      static_cast<std::size_t>(std::clamp(threads, 1, max_threads)), parts));

  open_result_unit(n, m);
  write_result_header(n, m);
  textio::unit_state* unit = textio::find_unit(result_unit);
  if (unit != nullptr) {
    const double speed = static_cast<double>(lid_speed);
    if (workers <= 1)
      write_serial(n, m, xy, speed, u, v, psi, *unit, buffer);
    else
      write_threaded(n, m, xy, speed, u, v, psi, *unit, buffer, block_bytes, workers);
  }
  textio::close_unit(result_unit);
}

bool fast_format_result_text(result_file_buffers& buffers, int n, int m, float lid_speed,
                             const lattice::field& rho, const lattice::field& u,
                             const lattice::field& v, int threads) {
  if (!std::isfinite(lid_speed) || lid_speed == 0.0f) return false;
  const std::size_t nodes = lattice::node_count(n, m);
  if (buffers.psi.size() != nodes) allocate_psi(n, m, buffers.psi);
  if (buffers.text.size() != nodes * node_bytes)
    textio::assign_or_report(buffers.text, nodes * node_bytes, '\0', textio::error_code::F6773);
  const bool psi_done = fast_stream_function(n, m, rho, u, v, buffers.psi, threads);
  platform::check_fp_flags();
  if (!psi_done) return false;
  const coordinate_texts xy = coordinate_texts_for(buffers.coordinates, n, m);
  const double speed = static_cast<double>(lid_speed);
  // Smaller parts than the ring's: the team waits for its slowest thread.
  constexpr std::size_t team_part = part_nodes / 4;
  const long long part_count = static_cast<long long>((nodes + team_part - 1) / team_part);
  char* const text = buffers.text.data();
  const lattice::field& psi = buffers.psi;
  std::atomic<bool> faulted{false};
  std::atomic<long long> next_part{0};
  platform::team_run(threads, [&](int member, int) {
    if (member != 0) enable_traps_here();
    for (long long part = next_part.fetch_add(1, std::memory_order_relaxed); part < part_count;
         part = next_part.fetch_add(1, std::memory_order_relaxed)) {
      const std::size_t first = static_cast<std::size_t>(part) * team_part;
      const std::size_t last = std::min(first + team_part, nodes);
      if (!faulted.load(std::memory_order_relaxed) &&
          !format_node_records(n, xy, speed, u, v, psi, first, last, text + first * node_bytes))
        faulted.store(true, std::memory_order_relaxed);
    }
  });
  return !faulted.load();
}

void fast_write_result_text(const result_file_buffers& buffers, int n, int m) {
  open_result_unit(n, m);
  write_result_header(n, m);
  if (textio::unit_state* unit = textio::find_unit(result_unit))
    textio::write_unit_bytes(*unit, buffers.text.data(), buffers.text.size());
  textio::close_unit(result_unit);
}

std::uint64_t result_text_bytes(int n, int m) {
  const std::uint64_t nodes = lattice::make_grid(n, m).nodes;
  return nodes * (node_bytes + sizeof(float));
}

std::uint64_t fast_snapshot_scratch_bytes(int n, int m) {
  const std::uint64_t nodes = lattice::make_grid(n, m).nodes;
  const std::uint64_t psi = nodes * sizeof(float);
  const std::uint64_t ring_bytes = block_buffer_bytes(nodes) * ring_blocks;
  const std::uint64_t coordinates =
      (static_cast<std::uint64_t>(n) + static_cast<std::uint64_t>(m) + 4) * 16;
  const std::uint64_t block_flags = block_flag_bytes(block_count(nodes));
  // The fast path's psi, and the plain writer's own when it takes over.
  return 2 * psi + ring_bytes + coordinates + block_flags + result_records_bytes;
}

}  // namespace output
