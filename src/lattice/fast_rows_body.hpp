// The SIMD row code of the fast kernel, compiled once per instruction set:
// fast_rows.cpp includes it inside a namespace under a target pragma, with
// CAVITY_ROWS_GATHER set to 1 where AVX2 gathers may be used and
// CAVITY_ROWS_AVX512 where AVX-512 may.
//
// Eight nodes along a row share one vector. Every value is computed per lane
// with the reference's operations in the reference's order (the float sums
// run over k inside each lane), so the lanes are exact. Lanes past the last
// node are neither read from f nor stored; in the moments they are zeroed
// and divided by one, so they raise no flag of their own.
//
// Not include-guarded on purpose.

typedef float v8f __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
typedef int v8i __attribute__((vector_size(32)));

constexpr int lanes = 8;

// The lattice tables as constants, so that the products by 0 and 1 fold.
constexpr float table_cx[9] = {0.0f, 1.0f, 0.0f, -1.0f, 0.0f, 1.0f, -1.0f, -1.0f, 1.0f};
constexpr float table_cy[9] = {0.0f, 0.0f, 1.0f, 0.0f, -1.0f, 1.0f, 1.0f, -1.0f, -1.0f};
constexpr float table_w[9] = {4.0f / 9.0f,  1.0f / 9.0f,  1.0f / 9.0f,  1.0f / 9.0f, 1.0f / 9.0f,
                              1.0f / 36.0f, 1.0f / 36.0f, 1.0f / 36.0f, 1.0f / 36.0f};

__attribute__((always_inline)) inline v8f load8(const float* p) {
  v8f x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

__attribute__((always_inline)) inline void store8(float* p, v8f x) {
  std::memcpy(p, &x, sizeof x);
}

#if CAVITY_ROWS_AVX512
// One instruction each; the generic conversion splits into halves here.
__attribute__((always_inline)) inline v8d widen(v8f x) {
  __m256 in;
  std::memcpy(&in, &x, sizeof in);
  const __m512d out = _mm512_cvtps_pd(in);
  v8d r;
  std::memcpy(&r, &out, sizeof r);
  return r;
}
__attribute__((always_inline)) inline v8f narrow(v8d x) {
  __m512d in;
  std::memcpy(&in, &x, sizeof in);
  const __m256 out = _mm512_cvtpd_ps(in);
  v8f r;
  std::memcpy(&r, &out, sizeof r);
  return r;
}
#else
__attribute__((always_inline)) inline v8d widen(v8f x) { return __builtin_convertvector(x, v8d); }
__attribute__((always_inline)) inline v8f narrow(v8d x) { return __builtin_convertvector(x, v8f); }
#endif

// Direction k of eight consecutive nodes from a row of f (k fastest).
__attribute__((always_inline)) inline v8f load_direction(const float* aos, int k) {
#if CAVITY_ROWS_GATHER
  const __m256i stride9 = _mm256_setr_epi32(0, 9, 18, 27, 36, 45, 54, 63);
  const __m256 x = _mm256_i32gather_ps(aos + k, stride9, 4);
  v8f r;
  std::memcpy(&r, &x, sizeof r);
  return r;
#else
  v8f r;
  for (int l = 0; l < lanes; ++l) r[l] = aos[9 * l + k];
  return r;
#endif
}

// BGK collision of eight nodes: `in` their nine values each (k fastest),
// `out` plane 0 at the first node, planes `plane` floats apart.
__attribute__((always_inline)) inline void collide_block(const float* in, const float* rho,
                                                         const float* u, const float* v,
                                                         double tau, float* out,
                                                         std::size_t plane) {
  const v8d un = widen(load8(u));
  const v8d vn = widen(load8(v));
  const v8d r = widen(load8(rho));
  const v8d usq = widen(narrow(un * un + vn * vn));
  const v8d speed_term = usq * 1.5;
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) {
    const double cx = table_cx[k];
    const double cy = table_cy[k];
    const double w = table_w[k];
    const v8d cu_exact = un * cx + vn * cy;
    const v8d cu = widen(narrow(cu_exact));
    // The square takes the unrounded projection times the stored one.
    const v8d feq =
        widen(narrow(((((cu_exact * cu) * 4.5 + cu * 3.0) + 1.0) - speed_term) * r * w));
    const v8d fk = widen(load_direction(in, k));
    store8(out + k * plane, narrow(fk - (fk - feq) / tau));
  }
}

// Collision of nodes 0..n of one row into a plane-major ring row: node i of
// direction k at out[k * plane + ring_pad + i].
void collide_row(int n, const float* in, const float* rho, const float* u, const float* v,
                 float tau, float* out, std::size_t plane) {
  const double t = tau;
  const int nodes = n + 1;
  int i = 0;
  for (; i + lanes <= nodes; i += lanes)
    collide_block(in + 9 * static_cast<std::size_t>(i), rho + i, u + i, v + i, t,
                  out + ring_pad + i, plane);
  if (i == nodes) return;
  // The last nodes through a local block whose spare lanes repeat the last
  // node: they fault exactly when it does, and are not stored.
  const int live = nodes - i;
  float fin[9 * lanes], rin[lanes], uin[lanes], vin[lanes], res[9 * lanes];
  for (int l = 0; l < lanes; ++l) {
    const int src = l < live ? i + l : n;
    std::memcpy(fin + 9 * l, in + 9 * static_cast<std::size_t>(src), 9 * sizeof(float));
    rin[l] = rho[src];
    uin[l] = u[src];
    vin[l] = v[src];
  }
  collide_block(fin, rin, uin, vin, t, res, lanes);
  for (int k = 0; k < 9; ++k)
    std::memcpy(out + k * plane + ring_pad + i, res + k * lanes, live * sizeof(float));
}

// Streaming and moments of eight interior nodes of an interior row. src[k]
// points at the ring value that streams into node 0 of direction k; `f_out`
// is node i0's place in the row of f; lanes from `live` on are dead.
template <bool tail>
__attribute__((always_inline)) inline void output_block(const float* const* src, int i0,
                                                        int live, const int* gather_index,
                                                        const float* here, float* f_out,
                                                        float* rho_out, float* u_out,
                                                        float* v_out) {
  v8f g[9];
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) g[k] = load8(src[k] + i0);
  v8i alive = {0, 1, 2, 3, 4, 5, 6, 7};
  alive = alive < live;
  const v8f zero = {};
  if (tail) {
#pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) g[k] = alive ? g[k] : zero;
  }

  // The row of f, k fastest: gathered straight from the ring where the
  // processor can, else lane by lane.
  float aos[9 * lanes];
  float* const f_dest = tail ? aos : f_out;
#if CAVITY_ROWS_GATHER
  if (gather_index != nullptr) {
    for (int o = 0; o < 9; ++o) {
      __m256i index;
      std::memcpy(&index, gather_index + lanes * o, sizeof index);
      const __m256 x = _mm256_i32gather_ps(here + i0, index, 4);
      std::memcpy(f_dest + lanes * o, &x, sizeof x);
    }
  } else
#endif
  {
    (void)gather_index;
    (void)here;
    for (int l = 0; l < lanes; ++l)
      for (int k = 0; k < 9; ++k) f_dest[9 * l + k] = g[k][l];
  }

  v8f s = zero;
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) s = g[k] + s;
  // The zero products stay: they fix the sign of a zero sum.
  v8f su = zero;
  su = 0.0f * g[0] + su;
  su = g[1] + su;
  su = 0.0f * g[2] + su;
  su = -g[3] + su;
  su = 0.0f * g[4] + su;
  su = g[5] + su;
  su = -g[6] + su;
  su = -g[7] + su;
  su = g[8] + su;
  v8f sv = zero;
  sv = 0.0f * g[0] + sv;
  sv = 0.0f * g[1] + sv;
  sv = g[2] + sv;
  sv = 0.0f * g[3] + sv;
  sv = -g[4] + sv;
  sv = g[5] + sv;
  sv = g[6] + sv;
  sv = -g[7] + sv;
  sv = -g[8] + sv;
  v8f divisor = s;
  if (tail) {
    const v8f one = zero + 1.0f;
    divisor = alive ? s : one;
  }
  const v8f uq = su / divisor;
  const v8f vq = sv / divisor;
  if (!tail) {
    store8(rho_out + i0, s);
    store8(u_out + i0, uq);
    store8(v_out + i0, vq);
    return;
  }
  std::memcpy(f_out, aos, 9 * live * sizeof(float));
  for (int l = 0; l < live; ++l) {
    rho_out[i0 + l] = s[l];
    u_out[i0 + l] = uq[l];
    v_out[i0 + l] = vq[l];
  }
}

// Nodes 1..n-1 of an interior row j (1 <= j <= m-1): streaming from the ring
// rows j-1, j, j+1 and the moments. Boundary nodes are done by the caller.
void output_interior(int n, const float* below, const float* here, const float* above,
                     std::size_t plane, float* f_row, float* rho_row, float* u_row,
                     float* v_row) {
  const float* src[9];
  for (int k = 0; k < 9; ++k) {
    const int cx = static_cast<int>(table_cx[k]);
    const int cy = static_cast<int>(table_cy[k]);
    const float* row = cy > 0 ? below : (cy < 0 ? above : here);
    src[k] = row + k * plane + ring_pad - cx;
  }
  const int* gather_index = nullptr;
#if CAVITY_ROWS_GATHER
  // Element p of a block's nine output vectors is direction p % 9 of node
  // p / 9: one index table per row, relative to `here`.
  int index[9 * lanes];
  std::ptrdiff_t reach = 0;
  for (int k = 0; k < 9; ++k) {
    const std::ptrdiff_t d = src[k] - here;
    reach = d < 0 ? (-d > reach ? -d : reach) : (d > reach ? d : reach);
  }
  if (reach + n < 0x3fffffff) {
    for (int p = 0; p < 9 * lanes; ++p)
      index[p] = static_cast<int>(src[p % 9] - here) + p / 9;
    gather_index = index;
  }
#endif
  const int last = n - 1;
  int i = 1;
  for (; i + lanes - 1 <= last; i += lanes)
    output_block<false>(src, i, lanes, gather_index, here, f_row + 9 * static_cast<std::size_t>(i),
                        rho_row, u_row, v_row);
  if (i <= last)
    output_block<true>(src, i, last - i + 1, gather_index, here,
                       f_row + 9 * static_cast<std::size_t>(i), rho_row, u_row, v_row);
}
