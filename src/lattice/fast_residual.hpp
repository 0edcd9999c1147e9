// The convergence residual, bit for bit the serial chain of the reference,
// evaluated in parallel, where its value is seen; elsewhere, where a bound
// answers the stop test, only the square sum exactly (it carries on to every
// later step) and the change as a double sum.
//
// On most steps the step feeds light sums: the whole square sum stays in the
// binade it starts in, and then every addend's count of the binade's grid
// steps is the same whatever the sum it meets, except at an exact tie, so
// the float chain's result is the start plus one integer sum of counts, in
// any order; the change's double sum decides the stop test when its bound
// keeps the residual clear of the tolerance (residual_bound.hpp). A step
// whose sum leaves its binade or meets a tie, or whose change the bound
// cannot decide, has the chains summed from the fields as below.
//
// Both sums are float accumulators fed with double addends in node order
// (i outer, j inner), so column after column. While an accumulator stays
// inside one binade [2^e, 2^(e+1)), each addition rounds the addend to the
// binade's grid independently of the accumulator, except at an exact tie,
// where only the accumulator's parity decides. So each column is summed in
// parallel, in its own node order, as integer grid steps for the binade
// predicted (by a step that feeds the chains, from the previous call; from
// the fields, from their own column sums in double) and for both parities
// of its start; a
// serial scan then applies one count per column, and a column whose
// prediction fails (a start in another binade, an end past the binade) runs
// as the plain serial chain.
#pragma once

#include <vector>

#include "lattice/fast_kernel.hpp"

namespace lattice {

// Who looks at the residual a step leaves (run/residual_use.hpp decides it
// for a run): the stop test always, which a bound on the float chain may
// answer alone (residual_bound.hpp); the exact value wherever it is seen.
struct residual_use {
  bool exact = true;       // this step's value is seen: the float chain runs
  bool next_exact = true;  // and the next step's
  float tolerance = 0.0f;  // the stop test's bound: residual >= tolerance goes on
};

// One chain's summary of one column, for its predicted binade. A tie rounds
// to the even grid step, so it depends on the parity of the accumulator:
// the column is summed for both parities of its start, and the scan takes
// the one the actual start has.
struct column_sum {
  std::int64_t steps[2] = {0, 0};  // grid steps added, for an even and an odd start
  bool nonzero = false;            // some addend was not zero
};

constexpr int no_binade = 1000;

struct column_state {
  int binade_r = no_binade;  // predicted binade of the residual at the column's start
  int binade_s = no_binade;  // and of the velocity square sum
  column_sum r, s;
  // Exact start and end values of the last call, the next call's prediction.
  float r_start = 0.0f, r_end = 0.0f, s_start = 0.0f, s_end = 0.0f;
  // Both chains' terms of the column summed in double: a prediction from
  // the call's own fields.
  double sum_r = 0.0, sum_s = 0.0;
};

// One call's work.
struct residual_job {
  int n = 0, m = 0;
  const float* u = nullptr;  // null: not fetched yet in this call
  const float* v = nullptr;
  float* u_old = nullptr;
  float* v_old = nullptr;
  float r = 0.0f;
  float s = 0.0f;
  float s_start_last = 0.0f;
  long long serial_columns = 0;
};

// What the residual keeps between calls: only its predictions, which make
// it fast and never change a bit.
struct fast_residual {
  residual_job job;
  std::vector<column_state> columns;
  bool predicted = false;  // the columns hold the last call's starts and ends
  // Columns that fell back to the serial chain in the last call (for tests
  // and the benchmark: it shows whether the prediction holds).
  long long last_serial_columns = 0;
  // Calls that ran the float chain of the change, and those a bound answered.
  long long exact_calls = 0;
  long long bound_calls = 0;
  // The light sums of a pass over the fields, one block per run of rows.
  static constexpr int light_blocks = 64;
  std::uint64_t light[light_blocks * 24] = {};
};

// The bytes the residual allocates for a grid, at most.
std::uint64_t fast_residual_scratch_bytes(const lattice::grid& g);

// As reference_update_residual, over the kernel's fields, with the kernel's
// row code and workers; feeds the kernel's next step. Where `use` does not
// ask for the exact value and the bound decides, `residual` is the double
// sum's (residual >= use.tolerance as the exact one), and the square sum
// is exact all the same.
void fast_update_residual(fast_residual& res, lattice::fast_kernel& kern, float& residual,
                          float& velocity_square_sum, const residual_use& use = {});

}  // namespace lattice
