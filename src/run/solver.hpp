// The solver a run steps: the reference (the plain transcription of the
// stages, the residual and the result file, the check any run can be put
// to) or the fast one, bit for bit the same. The driver picks one at the
// start; every stage after that asks the solver, not the environment.
#pragma once

#include <chrono>
#include <cstdint>

#include "lattice/fast_kernel.hpp"
#include "lattice/fast_residual.hpp"
#include "lattice/grid.hpp"
#include "lattice/run_state.hpp"
#include "output/fast_result_file.hpp"
#include "run/residual_use.hpp"

namespace run {

enum class solver_kind { reference, fast };

// The looks at the load a following team decides from.
constexpr int load_looks_kept = 5;

// How a fast solver's team is sized while the run goes on.
struct team_policy {
  int most = 1;  // the most workers of the step, the residual and the result file
  // The default team: the workers follow the machine's load (solver_follow_load).
  bool follows_load = false;
  std::chrono::steady_clock::time_point last_look{};
  // Processors kept for the run's own threads beside the team (the
  // snapshot writer), which a following team leaves them.
  int kept = 0;
  // The other programs' running tasks at the last looks, oldest overwritten.
  int recent_others[load_looks_kept] = {};
  int looks = 0;
};

struct solver {
  solver_kind kind = solver_kind::reference;
  lattice::grid g;
  float tau = 0.0f;
  float lid_speed = 0.0f;
  float velocity_square_sum = 1.0e-30f;
  team_policy team;
  lattice::run_state plain;     // reference: the fields (the fast solver leaves it empty)
  lattice::fast_kernel kernel;  // fast: the fields, f in the fast arrangement
  lattice::fast_residual residual;  // fast: the residual's predictions
};

// A solver of `kind` that goes on from `state` (taken over), with the
// workers worth using for its grid out of `threads`; with `follow_load` (the
// run's default team, no thread count set), the workers follow the
// machine's load. `isa` picks the fast row code ("portable", "avx2",
// "avx512"; null, or a name this processor cannot run (fast_row_code_named
// says which): the best it runs).
solver make_solver(solver_kind kind, lattice::run_state&& state, int threads,
                   const char* isa = nullptr, bool follow_load = false);

// As make_solver, with exactly `workers` fast workers however small the grid
// (for tests: every band shape on small grids).
solver make_solver_with_workers(solver_kind kind, lattice::run_state&& state, int workers,
                                const char* isa = nullptr);

// The workers the solver's steps, residual and result files run on now: the
// team the load left a fast solver, 1 for the reference.
int solver_team(const solver& s);

// One time step; a solver that follows the load looks at it again now and
// then first.
void solver_advance(solver& s);

// The workers of the fast solver's next steps, residuals and result files
// when `others` tasks of other programs run on `processors` processors
// (team_for_load), within the solver's most. A larger team is
// taken only as far as the system lets the threads start.
void solver_follow_load(solver& s, int processors, int others);

// Keeps a processor for a thread of the run's own that works beside the
// steps (the snapshot writer): a team that follows the load leaves it one
// from the next step on. A team of a set size stays as it is.
void solver_keep_processor(solver& s);

// Notes one look's count of other programs' running tasks and gives the
// median of the last looks: the count is of one instant, and a burst of
// short tasks would otherwise rebuild the team at every look.
int solver_typical_load(solver& s, int others);

// The residual of the last step (the relative change of the velocity).
// Where `use` does not ask for the exact value, the fast solver may leave
// one that only answers the stop test as the exact one would.
void solver_update_residual(solver& s, float& residual, const residual_use& use = {});

// rho, u and v as the reference holds them now, for the snapshot and the
// end of the run; valid until the next step.
lattice::moments_view solver_moments(solver& s);

// Everything the solver holds, in the plain order: a solver of either kind
// made from it goes on bit for bit.
lattice::run_state solver_export(solver& s);

// Rewrites "Result.dat" from the current moments, with the solver's writer
// (the fast one with the run's `buffers`).
void solver_write_result_file(solver& s, output::result_file_buffers& buffers);

// The most memory in bytes the solver's steps, residual and result file take
// beyond the six fields, on `threads` threads (the snapshot writer's copy
// not counted: snapshot_copy_bytes).
std::uint64_t solver_scratch_bytes(solver_kind kind, const lattice::grid& g, int threads);

// The fast row code a fast solver runs ("avx512", "avx2", "portable").
const char* solver_isa(const solver& s);

}  // namespace run
