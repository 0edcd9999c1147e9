#include "run/initialize.hpp"

#include "textio/fp_flags.hpp"
#include "textio/pause.hpp"
#include "textio/reader.hpp"
#include "textio/units.hpp"
#include "textio/writer.hpp"

namespace run {

namespace {

constexpr int parameter_unit = 0;
constexpr char parameter_file[] = "Input_Parameters.Input";

void write_banner_record(const char* text, int length) {
  textio::write_begin(textio::console);
  textio::write_text(text, length);
  textio::write_end();
}

}  // namespace

void initialize_run(const int& n, const int& m, lattice::field& rho, lattice::field& u,
                    lattice::field& v, float& tau, lattice::field& f, lattice::field& u_old,
                    lattice::field& v_old, float& lid_speed) {
  // Record 1 is a title and is skipped whole; record 2 starts with Re.
  float reynolds = 0.0f;
  textio::open_unit(parameter_unit, parameter_file, sizeof parameter_file - 1);
  textio::read_begin(parameter_unit);
  textio::read_end();
  textio::read_begin(parameter_unit);
  textio::read_real(reynolds);
  textio::read_end();
  textio::close_unit(parameter_unit);

  const float rho0 = 5.0f;
  lid_speed = 0.1f;

  // The viscosity is kept in double: tau is rounded once, at the end.
  const double viscosity = textio::checked(
      (static_cast<double>(m) * static_cast<double>(lid_speed)) / static_cast<double>(reynolds));
  tau = textio::checked(static_cast<float>(viscosity * 3.0 + 0.5));

  const std::size_t nodes = lattice::node_count(n, m);
  for (std::size_t p = 0; p < nodes; ++p) rho[p] = rho0;
  for (std::size_t p = 0; p < nodes; ++p) u[p] = 0.0f;
  for (std::size_t p = 0; p < nodes; ++p) u_old[p] = u[p];
  for (std::size_t p = 0; p < nodes; ++p) v[p] = 0.0f;
  for (std::size_t p = 0; p < nodes; ++p) v_old[p] = v[p];
  // The lid's end nodes belong to the side walls and stay at rest; u_old
  // keeps 0 so that the first residual sees the lid start.
  for (int i = 1; i <= n - 1; ++i) u[lattice::node_index(n, i, m)] = lid_speed;
  // Equilibrium of fluid at rest: the lid velocity is not part of it.
  for (int k = 0; k < 9; ++k)
    for (int j = 0; j <= m; ++j)
      for (int i = 0; i <= n; ++i)
        f[lattice::dist_index(n, k, i, j)] =
            static_cast<float>(static_cast<double>(rho[lattice::node_index(n, i, j)]) *
                               static_cast<double>(lattice::lattice_w[k]));

  textio::pause_console();

  static const char stars[] =
      "******************************************************************************";
  static_assert(sizeof stars - 1 == 78);
  write_banner_record(stars, 25);
  write_banner_record("* Please Waite...       *", 25);
  write_banner_record(stars, 78);
}

}  // namespace run
