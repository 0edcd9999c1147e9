// The fast result file against the plain statements: the same bytes for many
// grid shapes, thread counts and field values, and the same end (status,
// report, file left behind) when a value traps.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "lattice/lattice.hpp"
#include "output/fast_result_file.hpp"
#include "output/fast_stream_function.hpp"
#include "output/reference_stream_function.hpp"
#include "output/reference_result_file.hpp"
#include "platform/fp_flags.hpp"
#include "platform/platform.hpp"
#include "textio/error.hpp"
#include "util/child_process.hpp"
#include "util/fresh_folder.hpp"
#include "util/run_program.hpp"
#include "util/side_files.hpp"

namespace {

using lattice::field;

float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }

// A mix of what a snapshot can hold and of the texts' edge cases: small
// velocities, signed zeros, subnormals, values on both sides of 1 and of
// 10^7 after the division by the lid speed, and large magnitudes.
float edge_value(std::mt19937& random, float lid_speed) {
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  const auto bits = static_cast<std::uint32_t>(random());
  const std::uint32_t sign = bits & 0x80000000u;
  switch (kind(random)) {
    case 0: return 0.0f;
    case 1: return from_bits(0x80000000u);
    case 2: return from_bits(sign | (bits & 0x7FFFFFu));  // subnormal, or a signed zero
    case 3: return unit(random) * lid_speed;               // |U| below 1: exponent form
    case 4: return unit(random) * 1.0e6f * lid_speed;      // mostly the fixed form
    case 5: {
      // Exact multiples of the lid speed: U = 1, 9999999 and 10^7 and their neighbours.
      const float targets[] = {1.0f, -1.0f, from_bits(0x3F7FFFFFu), 9999999.0f, 1.0e7f,
                               1048576.5f, 0.01f, 0.5f};
      return targets[bits % 8] * lid_speed;
    }
    case 6: {
      // Any finite pattern up to about 10^30.
      const std::uint32_t exponent = (bits >> 23) & 0xFFu;
      return from_bits(sign | ((exponent % 227u) << 23) | (bits & 0x7FFFFFu));
    }
    default: return unit(random) * 0.1f;
  }
}

struct snapshot {
  int n, m;
  float lid_speed;
  field rho, u, v;
};

snapshot random_snapshot(int n, int m, float lid_speed, std::uint32_t seed) {
  std::mt19937 random(seed);
  const std::size_t nodes = lattice::node_count(n, m);
  snapshot s{n, m, lid_speed, field(nodes), field(nodes), field(nodes)};
  std::uniform_real_distribution<float> density(4.5f, 5.5f);
  for (std::size_t p = 0; p < nodes; ++p) {
    // Densities stay within 10 so psi stays finite; a few odd ones.
    const auto pick = random() % 16;
    s.rho[p] = pick == 0 ? 0.0f : pick == 1 ? -density(random) : density(random);
    s.u[p] = edge_value(random, lid_speed);
    s.v[p] = edge_value(random, lid_speed);
  }
  return s;
}

// Each test works in a fresh folder of its own.
class FastResultFile : public testutil::in_fresh_folder {};

std::string first_difference(const std::string& a, const std::string& b) {
  std::size_t k = 0;
  while (k < a.size() && k < b.size() && a[k] == b[k]) ++k;
  const std::size_t from = k < 90 ? 0 : k - 90;
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(k) + ": [" + a.substr(from, 180) +
         "] vs [" + b.substr(from, 180) + "]";
}

}  // namespace

// Shapes cover one node wide or high, sizes below one formatting part, a last
// part and a last block cut short, and more blocks than the buffer ring
// holds; a shape comes back after others so a kept coordinate text must
// follow the grid.
TEST_F(FastResultFile, SameBytesAsThePlainStatements) {
  struct shape {
    int n, m;
    float lid_speed;
  };
  const shape shapes[] = {
      {1, 1, 0.1f},   {2, 1, 0.1f},     {1, 2, 1.0f},   {3, 7, -0.25f}, {7, 3, 3.0e-3f},
      {31, 1, 0.1f},  {1, 40, 0.1f},    {64, 63, 0.1f}, {100, 100, 0.1f},
      {257, 255, 0.7f}, {600, 500, 0.1f}, {3, 7, 0.1f},
  };
  const int thread_counts[] = {1, 2, 5, 16};
  std::uint32_t seed = 1;
  // One set of buffers for every shape, as a run keeps them.
  output::result_file_buffers buffers;
  for (const shape& sh : shapes) {
    const snapshot s = random_snapshot(sh.n, sh.m, sh.lid_speed, seed++);
    output::reference_write_result_file(s.n, s.m, s.lid_speed, s.rho, s.u, s.v);
    const std::string expected = result();
    ASSERT_EQ(expected.size(),
              std::string(" VARIABLES =X,Y,U,V,Stream\r\n").size() + 34 +
                  84 * lattice::node_count(s.n, s.m));
    for (const int threads : thread_counts) {
      output::fast_write_result_file(buffers, s.n, s.m, s.lid_speed, s.rho, s.u, s.v, threads);
      const std::string got = result();
      ASSERT_TRUE(got == expected) << sh.n << " x " << sh.m << " on " << threads
                                   << " threads: " << first_difference(expected, got);
    }
  }
}

TEST_F(FastResultFile, RewritingLeavesNoTraceOfALongerFile) {
  const snapshot big = random_snapshot(90, 80, 0.1f, 77);
  const snapshot small = random_snapshot(5, 4, 0.1f, 78);
  output::result_file_buffers buffers;
  output::fast_write_result_file(buffers, big.n, big.m, big.lid_speed, big.rho, big.u, big.v, 4);
  output::fast_write_result_file(buffers, small.n, small.m, small.lid_speed, small.rho, small.u,
                                 small.v, 4);
  const std::string got = result();
  output::reference_write_result_file(small.n, small.m, small.lid_speed, small.rho, small.u,
                                      small.v);
  EXPECT_EQ(got, result());
}

// The row-by-row stream function equals the column-by-column one bit for bit
// on any team (strips narrower than a team, one column, a column per
// thread), and declines fields with a value that is not finite.
TEST(FastStreamFunction, SameBitsAsThePlainOrder) {
  const int shapes[][2] = {{1, 1}, {1, 9}, {9, 1}, {13, 6}, {40, 3}, {128, 129}, {301, 77}};
  std::uint32_t seed = 100;
  for (const auto& sh : shapes) {
    snapshot s = random_snapshot(sh[0], sh[1], 0.1f, seed++);
    field plain(lattice::node_count(s.n, s.m));
    output::compute_stream_function(s.n, s.m, s.rho, s.u, s.v, plain);
    for (const int threads : {1, 3, 7}) {
      field fast(plain.size(), 42.0f);
      ASSERT_TRUE(output::fast_stream_function(s.n, s.m, s.rho, s.u, s.v, fast, threads));
      for (std::size_t p = 0; p < plain.size(); ++p)
        ASSERT_EQ(std::bit_cast<std::uint32_t>(plain[p]), std::bit_cast<std::uint32_t>(fast[p]))
            << sh[0] << " x " << sh[1] << " on " << threads << " threads at node " << p;
    }
  }

  struct bad {
    const char* what;
    int which;  // 0 rho, 1 u, 2 v
    int i, j;
    std::uint32_t bits;
  };
  const bad cases[] = {
      {"infinite rho inside", 0, 3, 2, 0x7F800000u},
      {"NaN u on the lid", 1, 2, 4, 0x7FC00000u},
      {"signalling NaN u", 1, 5, 1, 0x7F800001u},
      {"-infinity v on the bottom", 2, 4, 0, 0xFF800000u},
  };
  for (const bad& c : cases) {
    snapshot s = random_snapshot(6, 4, 0.1f, 7);
    field& target = c.which == 0 ? s.rho : c.which == 1 ? s.u : s.v;
    target[lattice::node_index(s.n, c.i, c.j)] = from_bits(c.bits);
    field psi;
    EXPECT_FALSE(output::fast_stream_function(s.n, s.m, s.rho, s.u, s.v, psi)) << c.what;
    EXPECT_FALSE(output::fast_stream_function(s.n, s.m, s.rho, s.u, s.v, psi, 4)) << c.what;
  }
}

namespace {

struct ending {
  int status = -1;
  std::string err;
  std::string file;  // "Result.dat" as left behind, or "(none)"
};

// Runs `write` in a child process in `dir`, with the program's floating-point
// traps and standard error in a file, and reports how it ended.
ending run_trapped(const std::string& dir, const std::function<void()>& write) {
  const testutil::child_ending child = testutil::run_in_child(dir, [&] {
    if (chdir(dir.c_str()) != 0) _exit(90);
    platform::start_fp_traps(textio::fatal_math);
    write();
  });
  ending e;
  e.status = child.status;
  e.err = child.err;
  e.file = testutil::file_exists(dir + "/Result.dat") ? testutil::read_file(dir + "/Result.dat")
                                                      : "(none)";
  return e;
}

}  // namespace

// A value that traps ends the run at the same node, behind the same bytes, as
// in the plain writer; a fault before the file is opened leaves the old file.
TEST(FastResultFileFaults, EndsAsThePlainStatementsDo) {
  struct fault {
    const char* what;
    int n, m;
    float lid_speed;
    int which;  // 0 rho, 1 u, 2 v
    std::size_t node;
    std::uint32_t bits;
    int status;
    const char* code;
  };
  const fault cases[] = {
      // U on the left wall (i = 0) does not enter psi, V off the bottom row neither.
      {"U overflows in the third block", 400, 400, 0.1f, 1, 401 * 349, 0x7F7FFFFFu, 1, "M6104"},
      {"V overflows in the first block", 400, 400, 0.1f, 2, 401 + 5, 0xFF000000u, 1, "M6104"},
      {"signalling NaN in V", 300, 300, 0.1f, 2, 70000, 0x7F800001u, 1, "M6101"},
      {"a lid speed of zero", 100, 90, 0.0f, 1, 0, 0x3F800000u, 1, "M6103"},
      {"quiet NaN in U, no trap", 200, 100, 0.1f, 1, 5000, 0x7FC00000u, 0, ""},
      {"psi overflows before the file opens", 120, 100, 0.1f, 0, 0, 0x7F7FFFFFu, 1, "M6104"},
      {"infinite density times zero velocity", 120, 100, 0.1f, 0, 130, 0x7F800000u, 1, "M6101"},
  };
  for (const fault& c : cases) {
    snapshot s = random_snapshot(c.n, c.m, c.lid_speed, 5);
    for (std::size_t p = 0; p < s.u.size(); ++p) {  // finite, modest values
      s.u[p] = s.u[p] * 1.0e-30f;
      s.v[p] = s.v[p] * 1.0e-30f;
    }
    if (c.which == 0 && c.bits == 0x7F7FFFFFu) {
      // The largest density and velocity over a whole column.
      for (int j = 0; j <= c.m; ++j) {
        s.rho[lattice::node_index(c.n, 3, j)] = from_bits(c.bits);
        s.u[lattice::node_index(c.n, 3, j)] = from_bits(c.bits);
      }
    } else {
      field& target = c.which == 0 ? s.rho : c.which == 1 ? s.u : s.v;
      target[c.node] = from_bits(c.bits);
      if (c.which == 0) s.u[c.node] = s.u[c.node - (c.n + 1)] = 0.0f;  // 0 x infinity
    }
    const std::string earlier = std::string(3000, 'x') + "\r\n";
    auto prepare = [&](const std::string& tag) {
      const std::string dir = testutil::make_temp_dir(tag);
      testutil::write_file(dir + "/Result.dat", earlier);
      return dir;
    };
    const std::string plain_dir = prepare("fault-plain");
    const ending plain = run_trapped(plain_dir, [&] {
      output::reference_write_result_file(s.n, s.m, s.lid_speed, s.rho, s.u, s.v);
    });
    EXPECT_EQ(plain.status, c.status) << c.what;
    EXPECT_NE(plain.err.find(c.code), std::string::npos) << c.what << ": " << plain.err;
    // A snapshot ended by a trap is dropped: the earlier file stays whole.
    if (c.status == 1) {
      EXPECT_EQ(earlier, plain.file) << c.what;
    }
    EXPECT_TRUE(testutil::side_files_of(plain_dir + "/Result.dat").empty()) << c.what;
    for (const int threads : {1, 4}) {
      const ending fast = run_trapped(prepare("fault-fast"), [&] {
        output::result_file_buffers buffers;
        output::fast_write_result_file(buffers, s.n, s.m, s.lid_speed, s.rho, s.u, s.v, threads);
      });
      EXPECT_EQ(fast.status, plain.status) << c.what << ", " << threads << " threads";
      EXPECT_EQ(fast.err, plain.err) << c.what << ", " << threads << " threads";
      EXPECT_TRUE(fast.file == plain.file)
          << c.what << ", " << threads << " threads: " << first_difference(plain.file, fast.file);
    }
  }
}
