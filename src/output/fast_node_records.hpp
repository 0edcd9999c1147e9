// The node statements of the fast snapshot, laid out at fixed widths.
#pragma once

#include <cstddef>
#include <vector>

#include "lattice/lattice.hpp"

namespace output {

// Bytes of one node's two records: " " X(15) Y(16) U(16) V(16) CR LF
// Stream(16) CR LF.
constexpr std::size_t node_bytes = 84;

// The X texts of i = 0..n and the Y texts of j = 0..m, 16 columns each,
// right-justified.
struct coordinate_texts {
  const char* x;
  const char* y;
};

// The texts kept by their owner (the run's result-file buffers), remade
// only when the grid changes.
struct coordinate_cache {
  int n = -1;
  int m = -1;
  std::vector<char> x;
  std::vector<char> y;
};
coordinate_texts coordinate_texts_for(coordinate_cache& cache, int n, int m);

// Lays out nodes [first, last) (storage order, which is the file order) at
// out, node_bytes each. Returns false, with the bytes unspecified, when a U
// or V would trap when rounded to a float (overflow, or a value that is not
// finite), so the caller can hand that node to the plain statements.
bool format_node_records(int n, const coordinate_texts& xy, double speed,
                         const lattice::field& u, const lattice::field& v,
                         const lattice::field& psi, std::size_t first, std::size_t last,
                         char* out);

}  // namespace output
