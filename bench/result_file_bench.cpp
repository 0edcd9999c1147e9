// One result-file snapshot at 1024 x 1024: the plain statements against the
// fast path on one thread and on all cores, as ratios to the plain one, next
// to the nanoseconds per real item text on one core. Every figure is the best
// of several runs, all in the same process, so a busy machine slows the
// reference as much as the rest. Writes "Result.dat" in a fresh folder under
// /tmp and removes it.
//
//   cavity_result_bench [reference runs, default 5] [fast runs, default 15]
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "lattice/lattice.hpp"
#include "output/fast_result_file.hpp"
#include "output/fast_stream_function.hpp"
#include "output/reference_stream_function.hpp"
#include "output/reference_result_file.hpp"
#include "textio/real_form.hpp"

namespace {

using lattice::field;
using clock_type = std::chrono::steady_clock;

// Best time in milliseconds of `runs` calls.
double best_ms(int runs, const std::function<void()>& call) {
  double best = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = clock_type::now();
    call();
    const auto stop = clock_type::now();
    best = std::min(best, std::chrono::duration<double, std::milli>(stop - start).count());
  }
  return best;
}

// A lid-driven vortex: the velocity of a developed cavity flow in shape and
// size (lid speed 0.1 on the top row, none on the walls), density near 5.
struct snapshot {
  int n, m;
  float lid_speed = 0.1f;
  field rho, u, v;
};

snapshot vortex(int n, int m) {
  snapshot s{n, m, 0.1f, {}, {}, {}};
  const std::size_t nodes = lattice::node_count(n, m);
  s.rho.assign(nodes, 5.0f);
  s.u.assign(nodes, 0.0f);
  s.v.assign(nodes, 0.0f);
  const double pi = 3.14159265358979323846;
  std::mt19937 random(2024);
  std::uniform_real_distribution<double> jitter(-1e-4, 1e-4);
  for (int j = 1; j < m; ++j)
    for (int i = 1; i < n; ++i) {
      const double x = static_cast<double>(i) / n, y = static_cast<double>(j) / m;
      const std::size_t p = lattice::node_index(n, i, j);
      s.u[p] = static_cast<float>(0.1 * std::sin(pi * x) * std::sin(pi * x) *
                                  std::sin(2 * pi * y) * (y * y * y) + jitter(random) * 0.01);
      s.v[p] = static_cast<float>(-0.1 * std::sin(2 * pi * x) * std::sin(pi * y) *
                                  std::sin(pi * y) * (y * y) + jitter(random) * 0.01);
      s.rho[p] = static_cast<float>(5.0 + 100.0 * jitter(random));
    }
  for (int i = 1; i < n; ++i) s.u[lattice::node_index(n, i, m)] = s.lid_speed;
  return s;
}

// Nanoseconds per format_real call over the values a snapshot writes: X, Y,
// U, V and psi of every node.
double ns_per_item(const snapshot& s, std::uint64_t& sink) {
  field psi(s.u.size());
  output::compute_stream_function(s.n, s.m, s.rho, s.u, s.v, psi);
  std::vector<float> items;
  items.reserve(5 * psi.size());
  for (int j = 0; j <= s.m; ++j)
    for (int i = 0; i <= s.n; ++i) {
      const std::size_t p = lattice::node_index(s.n, i, j);
      items.push_back(static_cast<float>(static_cast<double>(i) / s.m));
      items.push_back(static_cast<float>(static_cast<double>(j) / s.m));
      items.push_back(static_cast<float>(static_cast<double>(s.u[p]) / s.lid_speed));
      items.push_back(static_cast<float>(static_cast<double>(s.v[p]) / s.lid_speed));
      items.push_back(psi[p]);
    }
  char text[textio::real_text_max];
  const double ms = best_ms(7, [&] {
    std::uint64_t sum = 0;
    for (const float value : items) {
      const std::size_t length = textio::format_real(value, text);
      sum += length + static_cast<unsigned char>(text[length - 1]);
    }
    sink += sum;
  });
  return ms * 1e6 / static_cast<double>(items.size());
}

// What the file system alone costs for a snapshot's bytes: the cut to zero
// length, the same count of bytes in writes of the fast path's block size,
// and the close.
void file_system_floor(std::size_t bytes) {
  static std::vector<char> block(84 * 65536, ' ');
  const int fd = open("Result.dat", O_RDWR | O_CREAT, 0666);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  for (std::size_t left = bytes; left > 0;) {
    const std::size_t size = std::min(left, block.size());
    if (write(fd, block.data(), size) != static_cast<ssize_t>(size)) std::abort();
    left -= size;
  }
  close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  const int reference_runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const int fast_runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 15;
  const int cores = std::max(1, static_cast<int>(std::thread::hardware_concurrency()));

  char folder[] = "/tmp/cavity_result_bench_XXXXXX";
  if (mkdtemp(folder) == nullptr || chdir(folder) != 0) {
    std::perror("cavity_result_bench: temporary folder");
    return 1;
  }

  const snapshot s = vortex(1024, 1024);
  std::uint64_t sink = 0;
  const double item_ns = ns_per_item(s, sink);

  field psi(s.u.size());
  const double psi_plain = best_ms(fast_runs, [&] {
    output::compute_stream_function(s.n, s.m, s.rho, s.u, s.v, psi);
  });
  const double psi_fast = best_ms(fast_runs, [&] {
    output::fast_stream_function(s.n, s.m, s.rho, s.u, s.v, psi);
  });

  const double plain = best_ms(reference_runs, [&] {
    output::reference_write_result_file(s.n, s.m, s.lid_speed, s.rho, s.u, s.v);
  });
  output::result_file_buffers buffers;
  const double fast_one = best_ms(fast_runs, [&] {
    output::fast_write_result_file(buffers, s.n, s.m, s.lid_speed, s.rho, s.u, s.v, 1);
  });
  const double fast_all = best_ms(fast_runs, [&] {
    output::fast_write_result_file(buffers, s.n, s.m, s.lid_speed, s.rho, s.u, s.v, cores);
  });

  const std::size_t bytes = 62 + 84 * s.u.size();
  const double floor_ms = best_ms(fast_runs, [&] { file_system_floor(bytes); });

  std::printf("format_real, result-file values of a 1024^2 vortex, 1 thread: %.2f ns per item\n",
              item_ns);
  std::printf("stream function 1024^2: plain %.2f ms, row order %.2f ms (%.1fx)\n", psi_plain,
              psi_fast, psi_plain / psi_fast);
  std::printf("result-file snapshot 1024^2 (%.1f MB), best of %d / %d runs:\n",
              84.0 * static_cast<double>(s.u.size()) / 1e6, reference_runs, fast_runs);
  std::printf("  %-24s %10s %8s\n", "path", "ms", "speed-up");
  std::printf("  %-24s %10.2f %7.1fx\n", "reference", plain, 1.0);
  std::printf("  %-24s %10.2f %7.1fx\n", "fast, 1 thread", fast_one, plain / fast_one);
  char label[32];
  std::snprintf(label, sizeof label, "fast, %d threads", cores);
  std::printf("  %-24s %10.2f %7.1fx\n", label, fast_all, plain / fast_all);
  std::printf("  %-24s %10.2f %7.1fx\n", "cut, write, close only", floor_ms, plain / floor_ms);
  std::printf("  (checksum %llu)\n", static_cast<unsigned long long>(sink));

  unlink("Result.dat");
  if (chdir("/") == 0) rmdir(folder);
  return 0;
}
