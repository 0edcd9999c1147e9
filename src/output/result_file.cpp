#include "output/result_file.hpp"

#include <new>
#include <stdexcept>

#include "output/fast_result_file.hpp"
#include "output/result_records.hpp"
#include "textio/error.hpp"
#include "textio/fp_flags.hpp"
#include "textio/units.hpp"
#include "textio/writer.hpp"

namespace output {

namespace {

void write_text(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  textio::write_text(text, length);
}

}  // namespace

void allocate_psi(int n, int m, lattice::field& psi) {
  const std::size_t nodes = lattice::node_count(n, m);
  if (nodes == 0) textio::fatal_alloc(textio::error_code::F6773);
  try {
    psi.resize(nodes);
  } catch (const std::bad_alloc&) {
    textio::fatal_alloc(textio::error_code::F6773);
  } catch (const std::length_error&) {
    textio::fatal_alloc(textio::error_code::F6773);
  }
}

void open_result_unit() { textio::open_unit(result_unit, result_name, sizeof result_name - 1); }

void write_result_header(int n, int m) {
  textio::write_begin(result_unit);
  write_text("VARIABLES =X,Y,U,V,Stream");
  textio::write_end();

  textio::write_begin(result_unit);
  write_text("ZONE ");
  write_text("I=");
  textio::write_integer(n + 1);
  write_text("J=");
  textio::write_integer(m + 1);
  textio::write_end();
}

void write_node_statement(int n, int m, int i, int j, double speed, const lattice::field& u,
                          const lattice::field& v, const lattice::field& psi) {
  // Both coordinates over m, so cells are square.
  const double height = static_cast<double>(m);
  const std::size_t p = lattice::node_index(n, i, j);
  textio::write_begin(result_unit);
  textio::write_real(static_cast<float>(static_cast<double>(i) / height));
  textio::write_real(static_cast<float>(static_cast<double>(j) / height));
  // Without traps, each scaled value is tested before the statement goes
  // on, as its trap would stop it.
  textio::write_real(textio::checked(static_cast<float>(static_cast<double>(u[p]) / speed)));
  textio::write_real(textio::checked(static_cast<float>(static_cast<double>(v[p]) / speed)));
  textio::write_real(psi[p]);
  textio::write_end();
}

void reference_write_result_file(const int& n, const int& m, const float& lid_speed,
                                 const lattice::field& rho, const lattice::field& u,
                                 const lattice::field& v) {
  // psi is scratch of this one call.
  lattice::field psi;
  allocate_psi(n, m, psi);
  compute_stream_function(n, m, rho, u, v, psi);

  open_result_unit();
  write_result_header(n, m);
  // Point order with x fastest.
  const double speed = static_cast<double>(lid_speed);
  for (int j = 0; j <= m; ++j)
    for (int i = 0; i <= n; ++i) write_node_statement(n, m, i, j, speed, u, v, psi);
  textio::close_unit(result_unit);
}

// CAVITY_KERNEL=reference writes through the plain statements for the whole
// run, so that any run can be checked against them.
void write_result_file(const int& n, const int& m, const float& lid_speed,
                       const lattice::field& rho, const lattice::field& u,
                       const lattice::field& v) {
  if (use_reference_output()) {
    reference_write_result_file(n, m, lid_speed, rho, u, v);
    return;
  }
  fast_write_result_file(n, m, lid_speed, rho, u, v, result_thread_count());
}

}  // namespace output
