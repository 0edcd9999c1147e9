#include "lattice/fast_rows.hpp"

#include <cstddef>
#include <cstring>

#include "lattice/lattice.hpp"
#include "lattice/node_rules.hpp"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CAVITY_X86_VARIANTS 1
#include <immintrin.h>
#endif

#pragma GCC diagnostic ignored "-Wpsabi"

namespace lattice {

namespace rows_portable {
#define CAVITY_ROWS_AVX512 0
#define CAVITY_ROWS_AVX2 0
#include "lattice/fast_rows_body.hpp"
#include "lattice/fast_residual_rows_body.hpp"
#undef CAVITY_ROWS_AVX2
#undef CAVITY_ROWS_AVX512
}  // namespace rows_portable

#ifdef CAVITY_X86_VARIANTS
#pragma GCC push_options
#pragma GCC target("avx2")
namespace rows_avx2 {
#define CAVITY_ROWS_AVX512 0
#define CAVITY_ROWS_AVX2 1
#include "lattice/fast_rows_body.hpp"
#include "lattice/fast_residual_rows_body.hpp"
#undef CAVITY_ROWS_AVX2
#undef CAVITY_ROWS_AVX512
}  // namespace rows_avx2
#pragma GCC pop_options

#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512dq,avx2")
// GCC 12 flags the undefined upper part inside its own conversion intrinsics.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
namespace rows_avx512 {
#define CAVITY_ROWS_AVX512 1
#define CAVITY_ROWS_AVX2 1
#include "lattice/fast_rows_body.hpp"
#include "lattice/fast_residual_rows_body.hpp"
#undef CAVITY_ROWS_AVX2
#undef CAVITY_ROWS_AVX512
}  // namespace rows_avx512
#pragma GCC diagnostic pop
#pragma GCC pop_options
#endif

namespace {

const row_code portable_code = {rows_portable::collide_row, rows_portable::output_interior,
                               rows_portable::residual_row, rows_portable::residual_light_row,
                              rows_portable::residual_columns, "portable"};
#ifdef CAVITY_X86_VARIANTS
const row_code avx2_code = {rows_avx2::collide_row, rows_avx2::output_interior,
                            rows_avx2::residual_row, rows_avx2::residual_light_row,
                              rows_avx2::residual_columns, "avx2"};
const row_code avx512_code = {rows_avx512::collide_row, rows_avx512::output_interior,
                              rows_avx512::residual_row, rows_avx512::residual_light_row,
                              rows_avx512::residual_columns, "avx512"};
#endif

const row_code& best_row_code() {
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq"))
    return avx512_code;
  if (__builtin_cpu_supports("avx2")) return avx2_code;
#endif
  return portable_code;
}

// Any node, with every rule tested: used on the rows and columns of the walls.
void boundary_node(int n, int m, int i, int j, const float* below, const float* here,
                   const float* above, std::size_t plane, float lid_speed, const float* corner,
                   float* f_row, float* rho_row, float* u_row, float* v_row) {
  float g[9];
  for (int k = 0; k < 9; ++k) {
    const int si = i - static_cast<int>(lattice_cx[k]);
    const int sj = j - static_cast<int>(lattice_cy[k]);
    // A value with no upstream node keeps the node's own post-collision value.
    const float* row = here;
    int node = i;
    if (si >= 0 && si <= n && sj >= 0 && sj <= m) {
      row = sj < j ? below : (sj > j ? above : here);
      node = si;
    }
    g[k] = row[k * plane + ring_pad + static_cast<std::size_t>(node)];
  }
  // Bounce-back: bottom, then right, then left, as the wall pass orders them.
  if (j == 0) apply_wall_rules(bottom_wall, g);
  if (i == n) apply_wall_rules(right_wall, g);
  if (i == 0) apply_wall_rules(left_wall, g);
  if (j == m && i >= 1 && i <= n - 1) apply_lid_rule(g, lid_speed);
  if (j == 0 && i == 0) {
    g[corner_left_diagonals[0]] = corner[0];
    g[corner_left_diagonals[1]] = corner[1];
  }
  if (j == 0 && i == n) {
    g[corner_right_diagonals[0]] = corner[2];
    g[corner_right_diagonals[1]] = corner[3];
  }
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  for (int k = 0; k < 9; ++k)
    f_row[static_cast<std::size_t>(k) * stride + static_cast<std::size_t>(i)] = g[k];
  const float s = node_density(g);
  rho_row[i] = s;
  if (i < 1 || i > n - 1 || j < 1 || j > m - 1) return;
  u_row[i] = node_velocity(node_momentum(g, lattice_cx), s);
  v_row[i] = node_velocity(node_momentum(g, lattice_cy), s);
}

}  // namespace

std::size_t fast_ring_plane(int n) {
  // Room for the padding on both sides and a whole block past the last node.
  const std::size_t used = static_cast<std::size_t>(n) + 1 + 2 * ring_pad + 8;
  return (used + 15) / 16 * 16;
}

const row_code* fast_row_code_named(const char* isa) {
  static const row_code& best = best_row_code();
  if (isa == nullptr) return &best;
  if (std::strcmp(isa, "portable") == 0) return &portable_code;
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (std::strcmp(isa, "avx2") == 0 && __builtin_cpu_supports("avx2")) return &avx2_code;
  if (std::strcmp(isa, "avx512") == 0 && &best == &avx512_code) return &avx512_code;
#endif
  return nullptr;
}

const char* const fast_row_code_names[fast_row_code_count] = {"portable", "avx2", "avx512"};

void fast_output_row(const row_code& code, int n, int m, int j, const float* below,
                     const float* here, const float* above, std::size_t plane, float lid_speed,
                     float* f_row, float* rho_row, float* u_row, float* v_row) {
  float corner[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (j == 0) {
    // The equilibria of the start of the step, as the collision computed them.
    const float* r = here + ring_rho * plane + ring_pad;
    const float* u = here + ring_u * plane + ring_pad;
    const float* v = here + ring_v * plane + ring_pad;
    const float left = speed_square(u[0], v[0]);
    const float right = speed_square(u[n], v[n]);
    corner[0] = equilibrium(corner_left_diagonals[0], r[0], u[0], v[0], left);
    corner[1] = equilibrium(corner_left_diagonals[1], r[0], u[0], v[0], left);
    corner[2] = equilibrium(corner_right_diagonals[0], r[n], u[n], v[n], right);
    corner[3] = equilibrium(corner_right_diagonals[1], r[n], u[n], v[n], right);
  }
  if (j == 0 || j == m) {
    for (int i = 0; i <= n; ++i)
      boundary_node(n, m, i, j, below, here, above, plane, lid_speed, corner, f_row, rho_row,
                    u_row, v_row);
    return;
  }
  boundary_node(n, m, 0, j, below, here, above, plane, lid_speed, corner, f_row, rho_row, u_row,
                v_row);
  code.output_interior(n, below, here, above, plane, f_row, rho_row, u_row, v_row);
  boundary_node(n, m, n, j, below, here, above, plane, lid_speed, corner, f_row, rho_row, u_row,
                v_row);
}

}  // namespace lattice
