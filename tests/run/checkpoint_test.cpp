// The checkpoint file on plain arrays: the hash is XXH64, and what is
// written is read back bit for bit, every field in its place.
#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "run/checkpoint.hpp"
#include "util/fresh_folder.hpp"

namespace {

TEST(checkpoint_hash, is_xxh64_on_every_tail_length) {
  const std::string text =
      "The quick brown fox jumps over the lazy dog, then naps beside the lid-driven cavity for a "
      "while.";
  // From the reference implementation (xxhsum -H64), one per path through
  // the stripes and the 8-, 4- and 1-byte tails.
  const struct {
    std::size_t length;
    std::uint64_t hash;
  } known[] = {{0, 0xef46db3751d8e999ull},  {3, 0x4108f90b5de14d15ull},
               {7, 0xc6fce9d72e310949ull},  {12, 0xb2ed38017844f789ull},
               {31, 0x3f8d95ab32c127d9ull}, {32, 0xe2bbc9136629a4eeull},
               {45, 0x2064e8498f5f66e7ull}, {96, 0x8bef63373104551eull}};
  for (const auto& k : known)
    EXPECT_EQ(k.hash, run::checkpoint_hash(text.data(), k.length)) << k.length << " bytes";
}

// Against the reference program itself, where it is installed (Debian's
// xxhash): bytes of every length up to a few stripes and a few large
// ones, and a real checkpoint file whole.
TEST(checkpoint_hash, matches_xxhsum) {
  if (std::system("xxhsum --version >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "xxhsum is not installed (Debian: apt-get install xxhash)";
  const std::string dir = testutil::make_temp_dir("checkpoint-xxhsum");
  std::string bytes;
  std::uint64_t state = 0x243F6A8885A308D3ull;
  for (int k = 0; k < (1 << 17); ++k) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    bytes.push_back(static_cast<char>(state >> 56));
  }
  std::vector<std::size_t> lengths;
  for (std::size_t l = 0; l <= 100; ++l) lengths.push_back(l);
  for (const std::size_t l : {1000u, 4097u, 65536u, 131071u}) lengths.push_back(l);
  std::string list;
  for (const std::size_t l : lengths) {
    const std::string name = dir + "/" + std::to_string(l);
    testutil::write_file(name, bytes.substr(0, l));
    list += " '" + name + "'";
  }
  const std::string out_name = dir + "/sums";
  const std::string command = "xxhsum -H64" + list + " > '" + out_name + "' 2>/dev/null";
  ASSERT_EQ(0, std::system(command.c_str()));
  std::istringstream sums(testutil::read_file(out_name));
  for (const std::size_t l : lengths) {
    std::string hex, name;
    ASSERT_TRUE(sums >> hex >> name) << l << " bytes";
    EXPECT_EQ(dir + "/" + std::to_string(l), name);
    EXPECT_EQ(std::stoull(hex, nullptr, 16), run::checkpoint_hash(bytes.data(), l))
        << l << " bytes";
  }
}

class checkpoint_file : public testutil::in_fresh_folder {};

// Every value distinct and not a small integer, so that a field read into
// the place of another, or shifted by one element, shows.
lattice::field numbered(std::size_t count, float start) {
  lattice::field f(count);
  for (std::size_t i = 0; i < count; ++i) f[i] = start + 0.001f * static_cast<float>(i);
  return f;
}

TEST_F(checkpoint_file, reads_back_what_was_written_into_the_right_fields) {
  const int n = 5, m = 3;
  const std::size_t nodes = 6 * 4;
  run::checkpoint_scalars s;
  s.n = n;
  s.m = m;
  s.reynolds = 123.25f;
  s.tau = 0.5073f;
  s.lid_speed = 0.1f;
  s.step = 150;
  s.residual = 3.5e-6f;
  s.velocity_square_sum = std::bit_cast<float>(0x4123abcdu);
  const std::vector<float> reports = {1.0f, 2.5e-3f, -0.0f};
  const lattice::field f = numbered(9 * nodes, 1.0f), rho = numbered(nodes, 2.0f),
                       u = numbered(nodes, 3.0f), v = numbered(nodes, 4.0f),
                       u_old = numbered(nodes, 5.0f), v_old = numbered(nodes, 6.0f);
  run::write_checkpoint("ck", s, reports, f, rho, u, v, u_old, v_old);
  EXPECT_FALSE(testutil::file_exists("ck.partial"));
  EXPECT_EQ(run::checkpoint_bytes(n, m, 3), testutil::read_file("ck").size());

  run::checkpoint_scalars back;
  back.n = n;
  back.m = m;
  back.reynolds = s.reynolds;
  back.tau = s.tau;
  back.lid_speed = s.lid_speed;
  std::vector<float> reports_back;
  lattice::field f2(9 * nodes), rho2(nodes), u2(nodes), v2(nodes), u_old2(nodes), v_old2(nodes);
  ASSERT_TRUE(run::read_checkpoint("ck", back, reports_back, f2, rho2, u2, v2, u_old2, v_old2));
  EXPECT_EQ(150, back.step);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(s.residual), std::bit_cast<std::uint32_t>(back.residual));
  EXPECT_EQ(0x4123abcdu, std::bit_cast<std::uint32_t>(back.velocity_square_sum));
  ASSERT_EQ(3u, reports_back.size());
  EXPECT_EQ(0, std::memcmp(reports.data(), reports_back.data(), 3 * sizeof(float)));
  EXPECT_EQ(f, f2);
  EXPECT_EQ(rho, rho2);
  EXPECT_EQ(u, u2);
  EXPECT_EQ(v, v2);
  EXPECT_EQ(u_old, u_old2);
  EXPECT_EQ(v_old, v_old2);

  // Written again, the new one takes the old one's place whole.
  s.step = 200;
  run::write_checkpoint("ck", s, {1.0f, 2.0f, 3.0f, 4.0f}, f, rho, u, v, u_old, v_old);
  std::vector<float> four;
  ASSERT_TRUE(run::read_checkpoint("ck", back, four, f2, rho2, u2, v2, u_old2, v_old2));
  EXPECT_EQ(200, back.step);
  EXPECT_EQ(4u, four.size());

  run::remove_checkpoint("ck");
  EXPECT_FALSE(testutil::file_exists("ck"));
  EXPECT_FALSE(run::read_checkpoint("ck", back, four, f2, rho2, u2, v2, u_old2, v_old2));
}

}  // namespace
