#include <cmath>

#include "platform/fp_flags.hpp"
#include "run/reference_residual.hpp"

namespace run {

void reference_update_residual(const int& n, const int& m, float& residual,
                               const lattice::field& u, const lattice::field& v,
                               lattice::field& u_old, lattice::field& v_old,
                               float& velocity_square_sum) {
  residual = 0.0f;
  for (int i = 0; i <= n; ++i) {
    for (int j = 0; j <= m; ++j) {
      const std::size_t p = lattice::node_index(n, i, j);
      const double un = u[p];
      const double vn = v[p];
      velocity_square_sum =
          static_cast<float>((un * un + vn * vn) + static_cast<double>(velocity_square_sum));
      const double du = un - static_cast<double>(u_old[p]);
      const double dv = vn - static_cast<double>(v_old[p]);
      residual = static_cast<float>((du * du + dv * dv) + static_cast<double>(residual));
      u_old[p] = u[p];
      v_old[p] = v[p];
    }
  }
  // Squares of floats cannot overflow a double: the sums' only fault is an
  // overflow where one is stored, so one test after the loop names it.
  residual = platform::checked(residual);
  velocity_square_sum = platform::checked(velocity_square_sum);
  residual = static_cast<float>(std::sqrt(static_cast<double>(residual)) /
                                std::sqrt(static_cast<double>(velocity_square_sum)));
}

}  // namespace run
