#include "output/result_file.hpp"

#include <new>
#include <stdexcept>

#include "textio/error.hpp"
#include "textio/units.hpp"
#include "textio/writer.hpp"

namespace output {

namespace {

constexpr int result_unit = 20;
constexpr char result_name[] = "Result.dat";

void write_text(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  textio::write_text(text, length);
}

}  // namespace

void write_result_file(const int& n, const int& m, const float& lid_speed,
                       const lattice::field& rho, const lattice::field& u,
                       const lattice::field& v) {
  // psi is scratch of this one call.
  lattice::field psi;
  try {
    psi.resize(lattice::node_count(n, m));
  } catch (const std::bad_alloc&) {
    textio::fatal_alloc(textio::error_code::F6773);
  } catch (const std::length_error&) {
    textio::fatal_alloc(textio::error_code::F6773);
  }
  compute_stream_function(n, m, rho, u, v, psi);

  textio::open_unit(result_unit, result_name, sizeof result_name - 1);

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

  // Point order with x fastest; both coordinates over m, so cells are square.
  const double height = static_cast<double>(m);
  const double speed = static_cast<double>(lid_speed);
  for (int j = 0; j <= m; ++j) {
    for (int i = 0; i <= n; ++i) {
      const std::size_t p = lattice::node_index(n, i, j);
      textio::write_begin(result_unit);
      textio::write_real(static_cast<float>(static_cast<double>(i) / height));
      textio::write_real(static_cast<float>(static_cast<double>(j) / height));
      textio::write_real(static_cast<float>(static_cast<double>(u[p]) / speed));
      textio::write_real(static_cast<float>(static_cast<double>(v[p]) / speed));
      textio::write_real(psi[p]);
      textio::write_end();
    }
  }

  textio::close_unit(result_unit);
}

}  // namespace output
