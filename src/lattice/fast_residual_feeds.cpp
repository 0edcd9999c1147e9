#include "lattice/fast_residual_parts.hpp"

#include <cstring>

#include "platform/team.hpp"

namespace lattice::residual_parts {

namespace {

v8u load8u(const std::uint64_t* p) {
  v8u x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

}  // namespace

// Both chains of columns c0 .. c1-1 from the fields, eight at a time.
void summarize_columns(fast_residual& res, const lattice::row_code& rows, int c0, int c1,
                       const std::uint64_t* base_s, const std::uint64_t* base_r) {
  for (int c = c0; c < c1; c += lanes) {
    const int width = c1 - c < lanes ? c1 - c : lanes;
    std::uint64_t out[lattice::residual_sums * lanes];
    rows.residual_columns(res.job.n, res.job.m, c, width, res.job.u, res.job.v, res.job.u_old,
                          res.job.v_old, base_s, base_r, out);
    for (int l = 0; l < width; ++l) {
      column_state& col = res.columns[static_cast<std::size_t>(c + l)];
      const auto at = [&](int q) { return out[q * lanes + l]; };
      col.s = chain_sum(at(lattice::even_s), at(lattice::odd_s), at(lattice::any_s),
                        at(lattice::big_s));
      col.r = chain_sum(at(lattice::even_r), at(lattice::odd_r), at(lattice::any_r),
                        at(lattice::big_r));
    }
  }
}

// The sums of eight columns from c0 on, from the steps' bands, band after
// band: a band started on the parity the bands before it left.
void join_bands(fast_residual& res, const lattice::residual_feed& feed, int c0, int width) {
  v8u s[2] = {}, r[2] = {}, any_s = {}, big_s = {}, any_r = {}, big_r = {};
  for (int b = 0; b < feed.bands; ++b) {
    const auto at = [&](int q) {
      return load8u(feed.sums.data() +
                    (static_cast<std::size_t>(b) * lattice::residual_sums +
                     static_cast<std::size_t>(q)) *
                        feed.padded +
                    static_cast<std::size_t>(c0));
    };
    const v8u even_s = at(lattice::even_s), odd_s = at(lattice::odd_s);
    const v8u even_r = at(lattice::even_r), odd_r = at(lattice::odd_r);
    for (std::uint64_t p = 0; p < 2; ++p) {
      const v8u odd_start_s = -((p + s[p]) & 1);  // all ones where the band starts odd
      s[p] += even_s + ((odd_s - even_s) & odd_start_s);
      const v8u odd_start_r = -((p + r[p]) & 1);
      r[p] += even_r + ((odd_r - even_r) & odd_start_r);
    }
    any_s |= at(lattice::any_s);
    big_s |= at(lattice::big_s);
    any_r |= at(lattice::any_r);
    big_r |= at(lattice::big_r);
  }
  for (int l = 0; l < width; ++l) {
    column_state& col = res.columns[static_cast<std::size_t>(c0 + l)];
    col.s = chain_sum(s[0][l], s[1][l], any_s[l], big_s[l]);
    col.r = chain_sum(r[0][l], r[1][l], any_r[l], big_r[l]);
  }
}

light_result gather_light(const std::uint64_t* words, int blocks) {
  light_result out;
  for (int b = 0; b < blocks; ++b) {
    const std::uint64_t* acc = words + static_cast<std::size_t>(b) * lattice::light_words;
    for (int l = 0; l < lanes; ++l) {
      out.steps += acc[lattice::light_steps + l];
      out.bad = out.bad || (acc[lattice::light_bad + l] >> 63) != 0;
      out.change += std::bit_cast<double>(acc[lattice::light_change + l]);
    }
  }
  return out;
}

// The light sums of the fields themselves, for a call no step fed.
light_result light_from_fields(fast_residual& res, const lattice::row_code& rows,
                               std::uint64_t base, int workers) {
  static_assert(lattice::light_words == 24);
  const std::size_t stride = static_cast<std::size_t>(res.job.n) + 1;
  const int height = res.job.m + 1;
  const int blocks = height < fast_residual::light_blocks ? height : fast_residual::light_blocks;
  const residual_job& job = res.job;
  platform::team_run(workers, [&](int member, int members) {
    const auto share = platform::team_share(static_cast<std::size_t>(blocks), member, members);
    for (auto b = static_cast<int>(share.first); b < static_cast<int>(share.second); ++b) {
      std::uint64_t* acc = res.light + static_cast<std::size_t>(b) * lattice::light_words;
      std::memset(acc, 0, lattice::light_words * sizeof(std::uint64_t));
      const int j0 = static_cast<int>(static_cast<long long>(height) * b / blocks);
      const int j1 = static_cast<int>(static_cast<long long>(height) * (b + 1) / blocks);
      for (int j = j0; j < j1; ++j) {
        const std::size_t p = stride * static_cast<std::size_t>(j);
        rows.residual_light_row(res.job.n + 1, job.u_old + p, job.v_old + p, job.u + p, job.v + p,
                                base, acc);
      }
    }
  });
  return gather_light(res.light, blocks);
}

// The binade [2^e, 2^(e+1)) whose grid steps a light feed counts: one whose
// top is still a float's binade, so that a sum inside it cannot overflow.
bool light_binade(float s, int& e) {
  e = binade_of(static_cast<double>(s));
  return e != no_binade && e <= 125;
}

// The square sum a light feed gives: start + steps grid steps 2^(e-23),
// when every partial sum stayed below 2^(e+1) and no addend was a tie or
// 2^e or more; the counts are then the chain's own. Counts only grow, and an
// addend that carries the chain to 2^(e+1) or past counts at least as many
// steps as reach it, so an end below the top proves every partial sum was.
bool light_square_sum(float start, int e, const light_result& light, float& s) {
  if (light.bad || light.steps >= (std::uint64_t{1} << 24)) return false;
  const double end =
      static_cast<double>(start) + static_cast<double>(light.steps) * power_of_two(e - 23);
  if (!(end < power_of_two(e + 1))) return false;
  s = static_cast<float>(end);
  return true;
}

}  // namespace lattice::residual_parts
