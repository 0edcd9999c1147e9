#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "lattice/lattice.hpp"
#include "output/fast_result_file.hpp"
#include "output/reference_result_file.hpp"
#include "util/fresh_folder.hpp"
#include "util/run_program.hpp"

namespace {

// Each test works in a fresh folder of its own.
class ResultFile : public testutil::in_fresh_folder {};

// n = 2, m = 1 at density 5: the lid node (1, 1) moving at the lid speed and
// the bottom-right node given v = -lid_speed / 2, so that every column of
// the layout carries a value of its own.
struct snapshot {
  const int n = 2, m = 1;
  const float lid_speed = 0.1f;
  lattice::field rho, u, v;
  snapshot() : rho(6, 5.0f), u(6, 0.0f), v(6, 0.0f) {
    u[lattice::node_index(n, 1, m)] = lid_speed;
    v[lattice::node_index(n, 2, 0)] = -0.05f;
  }
  output::result_file_buffers buffers;
  void write() { output::fast_write_result_file(buffers, n, m, lid_speed, rho, u, v, 1); }
};

const char expected_file[] =
    " VARIABLES =X,Y,U,V,Stream\r\n"
    " ZONE I=          3J=          2\r\n"
    "    0.000000E+00    0.000000E+00    0.000000E+00    0.000000E+00\r\n"
    "    0.000000E+00\r\n"
    "        1.000000    0.000000E+00    0.000000E+00    0.000000E+00\r\n"
    "    0.000000E+00\r\n"
    "        2.000000    0.000000E+00    0.000000E+00   -5.000000E-01\r\n"
    "    1.250000E-01\r\n"
    "    0.000000E+00        1.000000    0.000000E+00    0.000000E+00\r\n"
    "    0.000000E+00\r\n"
    "        1.000000        1.000000        1.000000    0.000000E+00\r\n"
    "    2.500000E-01\r\n"
    "        2.000000        1.000000    0.000000E+00    0.000000E+00\r\n"
    "    1.250000E-01\r\n";

}  // namespace

TEST_F(ResultFile, LayoutForTwoByOne) {
  snapshot s;
  s.write();
  const std::string text = result();
  EXPECT_EQ(text, expected_file);
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 14u);
}

TEST_F(ResultFile, RewritingLeavesNoTraceOfALongerFile) {
  testutil::write_file(dir_ + "/Result.dat", std::string(5000, 'x') + "\r\n");
  snapshot s;
  s.write();
  EXPECT_EQ(result(), expected_file);
  s.write();  // a second snapshot of the same state: the same bytes
  EXPECT_EQ(result(), expected_file);
}

TEST_F(ResultFile, CoordinatesAreOverTheHeight) {
  // n = 4, m = 2: X runs 0 .. 2 in steps of 0.5, Y 0 .. 1; 2 + 2 * 15 lines.
  const int n = 4, m = 2;
  const float lid_speed = 0.1f;
  lattice::field rho(15, 1.0f), u(15, 0.0f), v(15, 0.0f);
  output::result_file_buffers buffers;
  output::fast_write_result_file(buffers, n, m, lid_speed, rho, u, v, 1);
  const std::string text = result();
  std::size_t lines = 0;
  for (char c : text) lines += c == '\n';
  EXPECT_EQ(lines, 32u);
  // Node (1, 2): X = 0.5, Y = 1 (the 14th node statement, lines 29 and 30).
  const std::string node_1_2 =
      "    5.000000E-01        1.000000    0.000000E+00    0.000000E+00\r\n"
      "    0.000000E+00\r\n";
  const std::string node_4_2 =
      "        2.000000        1.000000    0.000000E+00    0.000000E+00\r\n"
      "    0.000000E+00\r\n";
  EXPECT_NE(text.find(" ZONE I=          5J=          3\r\n" ), std::string::npos);
  EXPECT_NE(text.find(node_1_2 + "        1.000000        1.000000"), std::string::npos);
  ASSERT_GE(text.size(), node_4_2.size());
  EXPECT_EQ(text.substr(text.size() - node_4_2.size()), node_4_2);
}
