#include "lattice/fast_rows.hpp"

#include <cstring>

#include "lattice/lattice.hpp"

#pragma GCC diagnostic ignored "-Wpsabi"

namespace lattice {

namespace {

// Directions 0..7 of one node sit in one vector; direction 8 is scalar.
typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

// The collision of one node, with the reference's operations in its order:
// usq, then per direction cu, feq (square of unrounded times stored cu), f.
__attribute__((always_inline)) inline void collide_node(const float* in, float rho, float u,
                                                        float v, double tau, float* out) {
  const v8d cx = {0.0, 1.0, 0.0, -1.0, 0.0, 1.0, -1.0, -1.0};
  const v8d cy = {0.0, 0.0, 1.0, 0.0, -1.0, 1.0, 1.0, -1.0};
  const v8d w = {static_cast<double>(lattice_w[0]), static_cast<double>(lattice_w[1]),
                 static_cast<double>(lattice_w[2]), static_cast<double>(lattice_w[3]),
                 static_cast<double>(lattice_w[4]), static_cast<double>(lattice_w[5]),
                 static_cast<double>(lattice_w[6]), static_cast<double>(lattice_w[7])};
  const double un = u;
  const double vn = v;
  const float usq = static_cast<float>(un * un + vn * vn);
  const double speed_term = static_cast<double>(usq) * 1.5;
  const double r = rho;

  const v8d cu_exact = un * cx + vn * cy;
  const v8d cu = __builtin_convertvector(__builtin_convertvector(cu_exact, v8f), v8d);
  const v8d feq_exact = ((((cu_exact * cu) * 4.5 + cu * 3.0) + 1.0) - speed_term) * r * w;
  const v8d feq = __builtin_convertvector(__builtin_convertvector(feq_exact, v8f), v8d);
  v8f fin;
  std::memcpy(&fin, in, sizeof fin);
  const v8d fk = __builtin_convertvector(fin, v8d);
  const v8f fout = __builtin_convertvector(fk - (fk - feq) / tau, v8f);
  std::memcpy(out, &fout, sizeof fout);

  // Direction 8: (+1, -1).
  const double cu8_exact = un * 1.0 + vn * -1.0;
  const double cu8 = static_cast<float>(cu8_exact);
  const double feq8 = static_cast<float>(
      ((((cu8_exact * cu8) * 4.5 + cu8 * 3.0) + 1.0) - speed_term) * r *
      static_cast<double>(lattice_w[8]));
  const double f8 = in[8];
  out[8] = static_cast<float>(f8 - (f8 - feq8) / tau);
}

__attribute__((always_inline)) inline void collide_row_body(int n, const float* in,
                                                            const float* rho, const float* u,
                                                            const float* v, float tau,
                                                            float* out) {
  const double t = tau;
  for (int i = 0; i <= n; ++i) collide_node(in + 9 * i, rho[i], u[i], v[i], t, out + 9 * i);
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define CAVITY_X86_VARIANTS 1
__attribute__((target("avx512f,avx512vl,avx512dq"))) void collide_row_avx512(
    int n, const float* in, const float* rho, const float* u, const float* v, float tau,
    float* out) {
  collide_row_body(n, in, rho, u, v, tau, out);
}

__attribute__((target("avx2"))) void collide_row_avx2(int n, const float* in, const float* rho,
                                                      const float* u, const float* v,
                                                      float tau, float* out) {
  collide_row_body(n, in, rho, u, v, tau, out);
}
#endif

// Stores a node's nine values, its density and (inside) its velocity, with
// the reference's float accumulation in k order.
inline void store_moments(const float* g, bool interior, float* f_out, float* rho_out,
                          float* u_out, float* v_out) {
  float s = 0.0f;
  for (int k = 0; k < 9; ++k) {
    f_out[k] = g[k];
    s = g[k] + s;
  }
  *rho_out = s;
  if (!interior) return;
  float su = 0.0f;
  float sv = 0.0f;
  for (int k = 0; k < 9; ++k) {
    su = lattice_cx[k] * g[k] + su;
    sv = lattice_cy[k] * g[k] + sv;
  }
  *u_out = su / s;
  *v_out = sv / s;
}

// Any node, with every rule tested: used on the rows and columns of the walls.
void boundary_node(int n, int m, int i, int j, const float* below, const float* here,
                   const float* above, float lid_speed, const float* corner, float* f_row,
                   float* rho_row, float* u_row, float* v_row) {
  float g[9];
  for (int k = 0; k < 9; ++k) {
    const int si = i - static_cast<int>(lattice_cx[k]);
    const int sj = j - static_cast<int>(lattice_cy[k]);
    // A value with no upstream node keeps the node's own post-collision value.
    if (si < 0 || si > n || sj < 0 || sj > m) {
      g[k] = here[9 * i + k];
    } else {
      const float* row = sj < j ? below : (sj > j ? above : here);
      g[k] = row[9 * si + k];
    }
  }
  // Bounce-back: bottom, then right, then left, as the wall pass orders them.
  if (j == 0) {
    g[2] = g[4];
    g[5] = g[7];
    g[6] = g[8];
  }
  if (i == n) {
    g[3] = g[1];
    g[7] = g[5];
    g[6] = g[8];
  }
  if (i == 0) {
    g[1] = g[3];
    g[5] = g[7];
    g[8] = g[6];
  }
  if (j == m && i >= 1 && i <= n - 1) {
    const double f0 = g[0], f1 = g[1], f2 = g[2], f3 = g[3], f5 = g[5], f6 = g[6];
    const float rho_lid = static_cast<float>(((((f2 + f5) + f6) * 2.0 + f0) + f1) + f3);
    const double drive = static_cast<double>(lid_speed) * static_cast<double>(rho_lid);
    g[4] = g[2];
    g[7] = static_cast<float>(f5 - drive / 6.0);
    g[8] = static_cast<float>(drive / 6.0 + f6);
  }
  if (j == 0 && i == 0) {
    g[6] = corner[0];
    g[8] = corner[1];
  }
  if (j == 0 && i == n) {
    g[5] = corner[2];
    g[7] = corner[3];
  }
  const bool interior = i >= 1 && i <= n - 1 && j >= 1 && j <= m - 1;
  store_moments(g, interior, f_row + 9 * i, rho_row + i, u_row + i, v_row + i);
}

}  // namespace

collide_row_fn fast_collide_row() {
#ifdef CAVITY_X86_VARIANTS
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx512dq"))
    return collide_row_avx512;
  if (__builtin_cpu_supports("avx2")) return collide_row_avx2;
#endif
  return fast_collide_row_generic;
}

const char* fast_collide_row_isa() {
  const collide_row_fn chosen = fast_collide_row();
#ifdef CAVITY_X86_VARIANTS
  if (chosen == collide_row_avx512) return "avx512";
  if (chosen == collide_row_avx2) return "avx2";
#endif
  (void)chosen;
  return "generic";
}

void fast_collide_row_generic(int n, const float* in, const float* rho, const float* u,
                              const float* v, float tau, float* out) {
  collide_row_body(n, in, rho, u, v, tau, out);
}

float fast_equilibrium(float rho, float u, float v, int k) {
  const double un = u;
  const double vn = v;
  const float usq = static_cast<float>(un * un + vn * vn);
  const double cu_exact = un * static_cast<double>(lattice_cx[k]) +
                          vn * static_cast<double>(lattice_cy[k]);
  const double cu = static_cast<float>(cu_exact);
  return static_cast<float>(((((cu_exact * cu) * 4.5 + cu * 3.0) + 1.0) -
                             static_cast<double>(usq) * 1.5) *
                            static_cast<double>(rho) * static_cast<double>(lattice_w[k]));
}

void fast_output_row(int n, int m, int j, const float* below, const float* here,
                     const float* above, float lid_speed, float* f_row, float* rho_row,
                     float* u_row, float* v_row) {
  float corner[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  if (j == 0) {
    // Taken before this row's rho, u, v are overwritten: the equilibria of
    // the start of the step, as the collision computed them.
    corner[0] = fast_equilibrium(rho_row[0], u_row[0], v_row[0], 6);
    corner[1] = fast_equilibrium(rho_row[0], u_row[0], v_row[0], 8);
    corner[2] = fast_equilibrium(rho_row[n], u_row[n], v_row[n], 5);
    corner[3] = fast_equilibrium(rho_row[n], u_row[n], v_row[n], 7);
  }
  if (j == 0 || j == m) {
    for (int i = 0; i <= n; ++i)
      boundary_node(n, m, i, j, below, here, above, lid_speed, corner, f_row, rho_row, u_row,
                    v_row);
    return;
  }
  boundary_node(n, m, 0, j, below, here, above, lid_speed, corner, f_row, rho_row, u_row, v_row);
  for (int i = 1; i <= n - 1; ++i) {
    const float* c = here + 9 * i;
    const float* b = below + 9 * i;
    const float* a = above + 9 * i;
    const float g0 = c[0], g1 = c[-9 + 1], g2 = b[2], g3 = c[9 + 3], g4 = a[4];
    const float g5 = b[-9 + 5], g6 = b[9 + 6], g7 = a[9 + 7], g8 = a[-9 + 8];
    float* o = f_row + 9 * i;
    o[0] = g0; o[1] = g1; o[2] = g2; o[3] = g3; o[4] = g4;
    o[5] = g5; o[6] = g6; o[7] = g7; o[8] = g8;
    float s = 0.0f;
    s = g0 + s; s = g1 + s; s = g2 + s; s = g3 + s; s = g4 + s;
    s = g5 + s; s = g6 + s; s = g7 + s; s = g8 + s;
    rho_row[i] = s;
    // The zero products stay: they fix the sign of a zero sum.
    float su = 0.0f;
    su = 0.0f * g0 + su; su = g1 + su; su = 0.0f * g2 + su; su = -g3 + su; su = 0.0f * g4 + su;
    su = g5 + su; su = -g6 + su; su = -g7 + su; su = g8 + su;
    float sv = 0.0f;
    sv = 0.0f * g0 + sv; sv = 0.0f * g1 + sv; sv = g2 + sv; sv = 0.0f * g3 + sv; sv = -g4 + sv;
    sv = g5 + sv; sv = g6 + sv; sv = -g7 + sv; sv = -g8 + sv;
    u_row[i] = su / s;
    v_row[i] = sv / s;
  }
  boundary_node(n, m, n, j, below, here, above, lid_speed, corner, f_row, rho_row, u_row, v_row);
}

}  // namespace lattice
