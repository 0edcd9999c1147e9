#include "lattice/reference_kernel.hpp"

namespace lattice {

namespace {

// One bounce-back assignment along a wall: f(dst) = f(src) at every node of
// the wall, in node order. Source and destination are different directions,
// so a node-by-node copy reads every source before it is written.
void copy_along_row(int n, int j, int dst, int src, field& f) {
  for (int i = 0; i <= n; ++i) f[dist_index(n, dst, i, j)] = f[dist_index(n, src, i, j)];
}

void copy_along_column(int n, int m, int i, int dst, int src, field& f) {
  for (int j = 0; j <= m; ++j) f[dist_index(n, dst, i, j)] = f[dist_index(n, src, i, j)];
}

void wall_pass(int n, int m, field& f) {
  // Bottom wall, then right, then left: at a corner the later wall sees what
  // the earlier one wrote.
  copy_along_row(n, 0, 2, 4, f);
  copy_along_row(n, 0, 5, 7, f);
  copy_along_row(n, 0, 6, 8, f);
  copy_along_column(n, m, n, 3, 1, f);
  copy_along_column(n, m, n, 7, 5, f);
  copy_along_column(n, m, n, 6, 8, f);
  copy_along_column(n, m, 0, 1, 3, f);
  copy_along_column(n, m, 0, 5, 7, f);
  copy_along_column(n, m, 0, 8, 6, f);
}

void lid_pass(int n, int m, field& f, float lid_speed) {
  // The top corners belong to the side walls, not to the lid.
  for (int i = 1; i <= n - 1; ++i) {
    const double f0 = f[dist_index(n, 0, i, m)];
    const double f1 = f[dist_index(n, 1, i, m)];
    const double f2 = f[dist_index(n, 2, i, m)];
    const double f3 = f[dist_index(n, 3, i, m)];
    const double f5 = f[dist_index(n, 5, i, m)];
    const double f6 = f[dist_index(n, 6, i, m)];
    const float rho_lid = static_cast<float>(((((f2 + f5) + f6) * 2.0 + f0) + f1) + f3);
    const double drive = static_cast<double>(lid_speed) * static_cast<double>(rho_lid);
    f[dist_index(n, 4, i, m)] = f[dist_index(n, 2, i, m)];
    f[dist_index(n, 7, i, m)] = static_cast<float>(f5 - drive / 6.0);
    f[dist_index(n, 8, i, m)] = static_cast<float>(drive / 6.0 + f6);
  }
}

// Bounce-back has no streamed value for these diagonals: both their source
// and their opposite's source lie outside the grid.
void corner_pass(int n, field& f, const field& feq) {
  f[dist_index(n, 6, 0, 0)] = feq[dist_index(n, 6, 0, 0)];
  f[dist_index(n, 8, 0, 0)] = feq[dist_index(n, 8, 0, 0)];
  f[dist_index(n, 5, n, 0)] = feq[dist_index(n, 5, n, 0)];
  f[dist_index(n, 7, n, 0)] = feq[dist_index(n, 7, n, 0)];
}

}  // namespace

void reference_boundaries(const int& n, const int& m, field& f, const field& feq,
                          const float& lid_speed) {
  wall_pass(n, m, f);
  lid_pass(n, m, f, lid_speed);
  corner_pass(n, f, feq);
}

}  // namespace lattice
