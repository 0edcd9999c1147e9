#include "run/residual.hpp"

namespace run {

void update_residual(const int& n, const int& m, float& residual, const lattice::field& u,
                     const lattice::field& v, lattice::field& u_old, lattice::field& v_old) {
  reference_update_residual(n, m, residual, u, v, u_old, v_old);
}

}  // namespace run
