#include "output/reference_result_file.hpp"

#include "lattice/grid.hpp"
#include "output/reference_stream_function.hpp"
#include "output/result_records.hpp"
#include "textio/units.hpp"

namespace output {

void reference_write_result_file(const int& n, const int& m, const float& lid_speed,
                                 const lattice::field& rho, const lattice::field& u,
                                 const lattice::field& v) {
  // psi is scratch of this one call.
  lattice::field psi;
  allocate_psi(n, m, psi);
  compute_stream_function(n, m, rho, u, v, psi);

  open_result_unit(n, m);
  write_result_header(n, m);
  // Point order with x fastest.
  const double speed = static_cast<double>(lid_speed);
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) write_node_statement(n, m, i, j, speed, u, v, psi);
  textio::close_unit(result_unit);
}

std::uint64_t reference_snapshot_scratch_bytes(int n, int m) {
  return lattice::make_grid(n, m).nodes * sizeof(float) + result_records_bytes;
}

}  // namespace output
