// The result file's fast path: the same bytes as the plain statements, laid
// out with fixed widths, formatted on several threads and written in large
// blocks.
#pragma once

#include <cstddef>

#include "lattice/lattice.hpp"

namespace output {

// psi as compute_stream_function gives it, bit for bit, row by row instead of
// column by column. Returns false, leaving psi unspecified, when rho, u or v
// hold a value that is not finite: then only the plain order is known to
// trap exactly as the plain writer does.
bool fast_stream_function(int n, int m, const lattice::field& rho, const lattice::field& u,
                          const lattice::field& v, lattice::field& psi);

// Rewrites "Result.dat" exactly as reference_write_result_file does, with up
// to `threads` formatting threads; the bytes do not depend on the count.
void fast_write_result_file(int n, int m, float lid_speed, const lattice::field& rho,
                            const lattice::field& u, const lattice::field& v, int threads);

// Bytes of one node's two records: " " X(15) Y(16) U(16) V(16) CR LF
// Stream(16) CR LF.
constexpr std::size_t node_bytes = 84;

// The X texts of i = 0..n and the Y texts of j = 0..m, 16 columns each,
// right-justified; computed once per (n, m) and kept for the process.
struct coordinate_texts {
  const char* x;
  const char* y;
};
coordinate_texts coordinate_texts_for(int n, int m);

// Lays out nodes [first, last) (storage order, which is the file order) at
// out, node_bytes each. Returns false, with the bytes unspecified, when a U
// or V would trap when rounded to a float (overflow, or a value that is not
// finite), so the caller can hand that node to the plain statements.
bool format_node_records(int n, const coordinate_texts& xy, double speed,
                         const lattice::field& u, const lattice::field& v,
                         const lattice::field& psi, std::size_t first, std::size_t last,
                         char* out);

}  // namespace output
