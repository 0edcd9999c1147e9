// The SIMD row code of the fast kernel, compiled once per instruction set:
// fast_rows.cpp includes it inside a namespace under a target pragma, with
// CAVITY_ROWS_AVX512 set where AVX-512 may be used and CAVITY_ROWS_AVX2 where AVX2 may.
//
// Eight nodes along a row share one vector. Every value is computed per lane
// with the reference's operations in the reference's order (the float sums
// run over k inside each lane), so the lanes are exact. Lanes past the last
// node are neither read from f nor stored; where they would divide, they
// divide by one, so they raise no flag of their own.
//
// Not include-guarded on purpose.

typedef float v8f __attribute__((vector_size(32)));
typedef double v8d __attribute__((vector_size(64)));
typedef int v8i __attribute__((vector_size(32)));
typedef unsigned long long v8u __attribute__((vector_size(64)));

constexpr int lanes = 8;

__attribute__((always_inline)) inline v8f load8(const float* p) {
  v8f x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

// The first `width` floats from p, the spare lanes zero: nothing is read
// past a row, which may be the last one of a field.
__attribute__((always_inline)) inline v8f load_part(const float* p, int width) {
  if (width >= lanes) return load8(p);
  v8f x = v8f{};
  for (int l = 0; l < width; ++l) x[l] = p[l];
  return x;
}

__attribute__((always_inline)) inline void store8(float* p, v8f x) {
  std::memcpy(p, &x, sizeof x);
}

__attribute__((always_inline)) inline v8u load8u(const std::uint64_t* p) {
  v8u x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

__attribute__((always_inline)) inline void store8u(std::uint64_t* p, v8u x) {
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

// rho = sum over k of f_k, and the two momentum sums, each in k order in
// float, as the moments store them. The zero products stay: they fix the
// sign of a zero sum.
__attribute__((always_inline)) inline void moment_sums(const v8f* g, v8f& s, v8f& su, v8f& sv) {
  const v8f zero = {};
  s = zero;
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) s = g[k] + s;
  su = zero;
  su = 0.0f * g[0] + su;
  su = g[1] + su;
  su = 0.0f * g[2] + su;
  su = -g[3] + su;
  su = 0.0f * g[4] + su;
  su = g[5] + su;
  su = -g[6] + su;
  su = -g[7] + su;
  su = g[8] + su;
  sv = zero;
  sv = 0.0f * g[0] + sv;
  sv = 0.0f * g[1] + sv;
  sv = g[2] + sv;
  sv = 0.0f * g[3] + sv;
  sv = -g[4] + sv;
  sv = g[5] + sv;
  sv = g[6] + sv;
  sv = -g[7] + sv;
  sv = -g[8] + sv;
}

// BGK collision of eight nodes: direction k of the eight at g + k * stride;
// `r`, `uf`, `vf` the node fields. Writes plane k of `out` and the moments
// used. The values are loaded where
// they are used, not held: eight lanes of double take two registers each
// without AVX-512, and held values would spill.
__attribute__((always_inline)) inline void collide_block(const float* g, std::size_t stride,
                                                         v8f r, v8f uf, v8f vf, double tau,
                                                         float* out, std::size_t plane) {
  store8(out + ring_rho * plane, r);
  store8(out + ring_u * plane, uf);
  store8(out + ring_v * plane, vf);
  const v8d un = widen(uf);
  const v8d vn = widen(vf);
  const v8d rd = widen(r);
  const v8d usq = widen(narrow(un * un + vn * vn));
  const v8d speed_term = usq * 1.5;
  // feq_k = (((cu cu) 4.5 + 3 cu + 1) - 1.5 usq) rho w_k, cu = c_k . u, in
  // that order. The products by 0 and 1 of the tables only ever add or
  // flip the sign of a zero that the "+ 1" then absorbs, so the projections
  // are taken as they come out: +-u, +-v, +-(u + v), +-(v - u), 0 at rest.
  // Opposite directions negate cu exactly, so they share cu cu and 3 cu.
  const auto relax = [&](int k, v8d quadratic, v8d linear) {
    const v8d feq = widen(narrow((((quadratic + linear) + 1.0) - speed_term) * rd *
                                 static_cast<double>(lattice_w[k])));
    const v8d fk = widen(load8(g + k * stride));
    store8(out + k * plane, narrow(fk - (fk - feq) / tau));
  };
  {
    const v8d feq = widen(narrow((1.0 - speed_term) * rd * static_cast<double>(lattice_w[0])));
    const v8d fk = widen(load8(g));
    store8(out, narrow(fk - (fk - feq) / tau));
  }
  const v8d qx = (un * un) * 4.5;
  const v8d lx = un * 3.0;
  relax(1, qx, lx);
  relax(3, qx, -lx);
  const v8d qy = (vn * vn) * 4.5;
  const v8d ly = vn * 3.0;
  relax(2, qy, ly);
  relax(4, qy, -ly);
  // The square takes the unrounded projection times the stored one.
  const v8d d5 = un + vn;
  const v8d c5 = widen(narrow(d5));
  const v8d q5 = (d5 * c5) * 4.5;
  const v8d l5 = c5 * 3.0;
  relax(5, q5, l5);
  relax(7, q5, -l5);
  const v8d d6 = vn - un;
  const v8d c6 = widen(narrow(d6));
  const v8d q6 = (d6 * c6) * 4.5;
  const v8d l6 = c6 * 3.0;
  relax(6, q6, l6);
  relax(8, q6, -l6);
}

// Collision of nodes 0..n of one row into a plane-major ring row: node i of
// direction k at out[k * plane + ring_pad + i].
void collide_row(int n, const row_inputs& in, float tau, float* out, std::size_t plane) {
  const double t = tau;
  const int nodes = n + 1;
  const std::size_t stride = static_cast<std::size_t>(nodes);
  float* dest = out + ring_pad;
  int i = 0;
  for (; i + lanes <= nodes; i += lanes)
    collide_block(in.f + i, stride, load8(in.rho + i), load8(in.u + i), load8(in.v + i), t,
                  dest + i, plane);
  if (i == nodes) return;
  // The last nodes through a local block whose spare lanes repeat the last
  // node: they fault exactly when it does, and are not stored.
  const int live = nodes - i;
  float g[9 * lanes];
  v8f r, uf, vf;
  for (int l = 0; l < lanes; ++l) {
    const int src = l < live ? i + l : n;
    for (int k = 0; k < 9; ++k) g[k * lanes + l] = in.f[k * stride + static_cast<std::size_t>(src)];
    r[l] = in.rho[src];
    uf[l] = in.u[src];
    vf[l] = in.v[src];
  }
  float res[ring_planes * lanes];
  collide_block(g, lanes, r, uf, vf, t, res, lanes);
  for (int k = 0; k < ring_planes; ++k)
    std::memcpy(dest + k * plane + i, res + k * lanes, live * sizeof(float));
}

// Streaming and moments of eight interior nodes of an interior row. src[k]
// points at the ring value that streams into node 0 of direction k; lanes
// from `live` on are dead.
template <bool tail>
__attribute__((always_inline)) inline void output_block(const float* const* src, int i0,
                                                        int live, std::size_t stride,
                                                        float* f_row, float* rho_out,
                                                        float* u_out, float* v_out) {
  v8f g[9];
#pragma GCC unroll 9
  for (int k = 0; k < 9; ++k) g[k] = load8(src[k] + i0);
  v8f s, su, sv;
  moment_sums(g, s, su, sv);
  v8f divisor = s;
  if (tail) {
    v8i alive = {0, 1, 2, 3, 4, 5, 6, 7};
    alive = alive < live;
    const v8f one = v8f{} + 1.0f;
    divisor = alive ? s : one;
  }
  const v8f uq = su / divisor;
  const v8f vq = sv / divisor;
  if (!tail) {
#pragma GCC unroll 9
    for (int k = 0; k < 9; ++k) store8(f_row + k * stride + i0, g[k]);
    store8(rho_out + i0, s);
    store8(u_out + i0, uq);
    store8(v_out + i0, vq);
    return;
  }
  for (int l = 0; l < live; ++l) {
    for (int k = 0; k < 9; ++k) f_row[k * stride + static_cast<std::size_t>(i0 + l)] = g[k][l];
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
    const int cx = static_cast<int>(lattice_cx[k]);
    const int cy = static_cast<int>(lattice_cy[k]);
    const float* row = cy > 0 ? below : (cy < 0 ? above : here);
    src[k] = row + k * plane + ring_pad - cx;
  }
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  const int last = n - 1;
  int i = 1;
  for (; i + lanes - 1 <= last; i += lanes)
    output_block<false>(src, i, lanes, stride, f_row, rho_row, u_row, v_row);
  if (i <= last) output_block<true>(src, i, last - i + 1, stride, f_row, rho_row, u_row, v_row);
}
