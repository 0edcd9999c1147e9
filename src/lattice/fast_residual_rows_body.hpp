// The residual's SIMD row code, compiled once per instruction set beside
// the step's rows: fast_rows.cpp includes it after fast_rows_body.hpp, in
// the same namespace under the same target pragma, and it uses that file's
// vector types and loads. Each addend is formed in double per lane as the
// serial chain forms it, so the counts are exact.
//
// Not include-guarded on purpose.

// Whether any lane is not zero; where the test costs more than it saves,
// always true.
__attribute__((always_inline)) inline bool any_lane(v8u x) {
#if CAVITY_ROWS_AVX512
  __m512i v;
  std::memcpy(&v, &x, sizeof v);
  return _mm512_test_epi64_mask(v, v) != 0;
#elif CAVITY_ROWS_AVX2
  __m256i low, high;
  std::memcpy(&low, &x, sizeof low);
  std::memcpy(&high, reinterpret_cast<const char*>(&x) + sizeof low, sizeof high);
  const __m256i both = _mm256_or_si256(low, high);
  return _mm256_testz_si256(both, both) == 0;
#else
  (void)x;
  return true;
#endif
}

// Adds one addend per lane to a chain's step counts, for an even and an odd
// start. Off a tie the step count is the addend's own; at an exact tie the
// sum lands on whichever neighbour step is even, which the parity of the
// counts so far decides. Integer bit operations only, no branch and no
// floating compare: ties are common, and the compiler keeps these in vectors.
__attribute__((always_inline)) inline void add_steps(v8d a, v8u base_bits, v8u& even, v8u& odd,
                                                     v8u& any, v8u& big) {
  const v8d two52 = v8d{} + 0x1p52;
  // The binade [2^e, 2^(e+1)): its top is one exponent up, and a float step
  // is 2^(e-23), so 2^(23-e) float steps make one.
  const v8u top_bits = base_bits + (1ULL << 52);
  const v8u scale_bits = (2069ULL << 52) - base_bits;
  const v8d base = __builtin_bit_cast(v8d, base_bits);
  const v8d scale = __builtin_bit_cast(v8d, scale_bits);
  const v8u abits = __builtin_bit_cast(v8u, a);
  any |= abits;  // addends are +0 or positive
  // Top bit set once an addend reaches the top: such a column is sent to the
  // serial chain, and its counts, which could wrap, are not used.
  big |= top_bits - abits - 1;
  const v8d t = ((base + a) - base) * scale;  // on the double grid, in float steps
  const v8d rounded = t + two52;              // nearest, ties to even
  const v8d d = t - (rounded - two52);
  const v8u k = __builtin_bit_cast(v8u, rounded) - __builtin_bit_cast(v8u, two52);
  const v8u dbits = __builtin_bit_cast(v8u, d);
  const v8u off_half = (dbits & 0x7fffffffffffffffULL) ^ 0x3fe0000000000000ULL;  // 0 at |d| = 1/2
  const v8u tie = ((off_half | -off_half) >> 63) - 1;  // all ones at a tie
  if (!any_lane(tie)) {
    even += k;
    odd += k;
    return;
  }
  const v8u below = k - (dbits >> 63);  // the step under a tie
  even += k + (tie & (below + ((even + below) & 1) - k));
  odd += k + (tie & (below + ((odd + below + 1) & 1) - k));
}

// One row's addends for both chains, column by column: the squared velocity
// and the squared change, formed in double as the serial chain forms them.
void residual_row(int columns, const float* u_old, const float* v_old, const float* u_new,
                  const float* v_new, const std::uint64_t* base_s, const std::uint64_t* base_r,
                  std::uint64_t* const* sums) {
  for (int c = 0; c < columns; c += lanes) {
    const v8f uf = load_part(u_new + c, columns - c);
    const v8f vf = load_part(v_new + c, columns - c);
    const v8f uo = load_part(u_old + c, columns - c);
    const v8f vo = load_part(v_old + c, columns - c);
    const v8d un = widen(uf);
    const v8d vn = widen(vf);
    const v8d du = un - widen(uo);
    const v8d dv = vn - widen(vo);
    v8u acc[residual_sums];
#pragma GCC unroll 8
    for (int q = 0; q < residual_sums; ++q) acc[q] = load8u(sums[q] + c);
    add_steps(un * un + vn * vn, load8u(base_s + c), acc[even_s], acc[odd_s], acc[any_s],
              acc[big_s]);
    add_steps(du * du + dv * dv, load8u(base_r + c), acc[even_r], acc[odd_r], acc[any_r],
              acc[big_r]);
#pragma GCC unroll 8
    for (int q = 0; q < residual_sums; ++q) store8u(sums[q] + c, acc[q]);
  }
}

// One row's terms for a step whose square sum is to stay inside the binade
// [2^e, 2^(e+1)) it starts in (base_bits: 2^e): per lane, the whole grid
// steps 2^(e-23) each squared velocity adds to a float accumulator in that
// binade, which no accumulator value changes except at an exact tie, and the
// squared changes in double, in any order. acc[light_steps + l] gains the
// steps, acc[light_bad + l] a set top bit for a tie or an addend of 2^e or
// more (either makes the counts unusable), acc[light_change + l] the bits of
// the double sum of the squared changes.
void residual_light_row(int columns, const float* u_old, const float* v_old, const float* u_new,
                        const float* v_new, std::uint64_t base_bits, std::uint64_t* acc) {
  const v8d two52 = v8d{} + 0x1p52;
  const v8u base_u = v8u{} + static_cast<unsigned long long>(base_bits);
  const v8d base = __builtin_bit_cast(v8d, base_u);
  // 2^(23-e): the addend's double grid part in float steps, exactly.
  const v8d scale = __builtin_bit_cast(v8d, (2069ULL << 52) - base_u);
  v8u steps = load8u(acc + light_steps);
  v8u bad = load8u(acc + light_bad);
  v8d change = __builtin_bit_cast(v8d, load8u(acc + light_change));
  for (int c = 0; c < columns; c += lanes) {
    const v8f uf = load_part(u_new + c, columns - c);
    const v8f vf = load_part(v_new + c, columns - c);
    const v8f uo = load_part(u_old + c, columns - c);
    const v8f vo = load_part(v_old + c, columns - c);
    const v8d un = widen(uf);
    const v8d vn = widen(vf);
    const v8d du = un - widen(uo);
    const v8d dv = vn - widen(vo);
    const v8d a = un * un + vn * vn;
    const v8u abits = __builtin_bit_cast(v8u, a);
    // Top bit set where a >= 2^e (addends are +0 or positive, bits ordered).
    bad |= base_u - abits - 1;
    // acc + a rounds to the double grid 2^(e-52) as 2^e + a does (acc - 2^e
    // is a whole number of float steps), then to the float grid: t float
    // steps, off a tie the nearest whole k whatever acc is.
    const v8d t = ((base + a) - base) * scale;
    const v8d rounded = t + two52;
    const v8d d = t - (rounded - two52);
    steps += __builtin_bit_cast(v8u, rounded) - __builtin_bit_cast(v8u, two52);
    const v8u dbits = __builtin_bit_cast(v8u, d);
    const v8u off_half = (dbits & 0x7fffffffffffffffULL) ^ 0x3fe0000000000000ULL;
    bad |= ((off_half | -off_half) >> 63) - 1;  // all ones at a tie
    change += du * du + dv * dv;
  }
  store8u(acc + light_steps, steps);
  store8u(acc + light_bad, bad);
  store8u(acc + light_change, __builtin_bit_cast(v8u, change));
}

// Both chains over `width` (1..8) columns from c0, down all rows m+1 in node
// order within each column, from the fields themselves; `out` receives the
// eight sums of each column, sum q of column c0+l at out[q * lanes + l].
void residual_columns(int n, int m, int c0, int width, const float* u, const float* v,
                      const float* u_old, const float* v_old, const std::uint64_t* base_s,
                      const std::uint64_t* base_r, std::uint64_t* out) {
  const std::size_t stride = static_cast<std::size_t>(n) + 1;
  v8u bs, br;
  for (int l = 0; l < lanes; ++l) {
    bs[l] = base_s[c0 + (l < width ? l : 0)];
    br[l] = base_r[c0 + (l < width ? l : 0)];
  }
  v8u acc[residual_sums];
  for (int q = 0; q < residual_sums; ++q) acc[q] = v8u{};
  u += c0;
  v += c0;
  u_old += c0;
  v_old += c0;
  for (int j = 0; j <= m; ++j) {
    const std::size_t p = stride * static_cast<std::size_t>(j);
    // Spare lanes add zeros; their counts are not used.
    const v8f uf = load_part(u + p, width);
    const v8f vf = load_part(v + p, width);
    const v8f uo = load_part(u_old + p, width);
    const v8f vo = load_part(v_old + p, width);
    const v8d un = widen(uf);
    const v8d vn = widen(vf);
    const v8d du = un - widen(uo);
    const v8d dv = vn - widen(vo);
    add_steps(un * un + vn * vn, bs, acc[even_s], acc[odd_s], acc[any_s], acc[big_s]);
    add_steps(du * du + dv * dv, br, acc[even_r], acc[odd_r], acc[any_r], acc[big_r]);
  }
  for (int q = 0; q < residual_sums; ++q) store8u(out + q * lanes, acc[q]);
}
