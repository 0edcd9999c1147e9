// The node statements laid out directly: five reals, each right-justified in
// 16 columns (the first one's 15 behind the record's leading blank), a line
// end after the fourth and after the fifth. This is what the generic layout
// gives for a five-real statement, since no real text exceeds 15 characters.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "output/fast_node_records.hpp"
#include "textio/allocation.hpp"
#include "textio/error.hpp"
#include "textio/real_form.hpp"

namespace output {

namespace {

constexpr std::size_t field_width = 16;

// A double whose rounding to float overflows: at or beyond the midpoint
// between the largest float and 2^128 (the tie goes to the even 2^128).
constexpr double float_overflow_edge = 0x1.ffffffp+127;

// Writes v right-justified in 16 columns at out.
inline void put_real(float value, char* out) {
  // Blanks, then the text behind them: the 16 bytes ending at the text's end.
  char scratch[field_width + textio::real_text_max];
  std::memset(scratch, ' ', field_width);
  const std::size_t length = textio::format_real(value, scratch + field_width);
  std::memcpy(out, scratch + length, field_width);
}

inline bool finite_bits(float value) {
  return (std::bit_cast<std::uint32_t>(value) & 0x7F800000u) != 0x7F800000u;
}

void fill_coordinate_column(std::vector<char>& texts, int count, int m) {
  // Sized in 64 bits: on a 32-bit target 16 (n + 1) can pass the address space.
  const std::uint64_t values = static_cast<std::uint64_t>(count) + 1;
  const std::uint64_t bytes = values * field_width;
  if (bytes > SIZE_MAX) textio::fatal_alloc(textio::error_code::F6773);
  textio::assign_or_report(texts, static_cast<std::size_t>(bytes), ' ',
                           textio::error_code::F6773);
  const double height = static_cast<double>(m);
  for (std::size_t k = 0; k < static_cast<std::size_t>(values); ++k)
    put_real(static_cast<float>(static_cast<double>(k) / height), texts.data() + k * field_width);
}

}  // namespace

coordinate_texts coordinate_texts_for(coordinate_cache& cache, int n, int m) {
  if (cache.n != n || cache.m != m) {
    cache.n = cache.m = -1;
    fill_coordinate_column(cache.x, n, m);
    fill_coordinate_column(cache.y, m, m);
    cache.n = n;
    cache.m = m;
  }
  return {cache.x.data(), cache.y.data()};
}

bool format_node_records(int n, const coordinate_texts& xy, double speed,
                         const lattice::field& u, const lattice::field& v,
                         const lattice::field& psi, std::size_t first, std::size_t last,
                         char* out) {
  const std::size_t row = static_cast<std::size_t>(n) + 1;
  std::size_t i = first % row;
  std::size_t j = first / row;
  for (std::size_t p = first; p < last; ++p) {
    // U and V are rounded only after the check, so nothing here can trap.
    if (!finite_bits(u[p]) || !finite_bits(v[p])) return false;
    const double scaled_u = static_cast<double>(u[p]) / speed;
    const double scaled_v = static_cast<double>(v[p]) / speed;
    if (!(std::fabs(scaled_u) < float_overflow_edge) ||
        !(std::fabs(scaled_v) < float_overflow_edge))
      return false;
    std::memcpy(out, xy.x + i * field_width, field_width);
    std::memcpy(out + 16, xy.y + j * field_width, field_width);
    put_real(static_cast<float>(scaled_u), out + 32);
    put_real(static_cast<float>(scaled_v), out + 48);
    out[64] = '\r';
    out[65] = '\n';
    put_real(psi[p], out + 66);
    out[82] = '\r';
    out[83] = '\n';
    out += node_bytes;
    if (++i == row) {
      i = 0;
      ++j;
    }
  }
  return true;
}

}  // namespace output
