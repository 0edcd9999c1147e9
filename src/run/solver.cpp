#include "run/solver.hpp"

#include <utility>

#include "lattice/fast_rows.hpp"
#include "lattice/reference_step.hpp"
#include "output/fast_result_file.hpp"
#include "output/reference_result_file.hpp"
#include "platform/platform.hpp"
#include "run/reference_residual.hpp"
#include "run/run_settings.hpp"

namespace run {

solver make_solver_with_workers(solver_kind kind, lattice::run_state&& state, int workers,
                                const char* isa) {
  solver s;
  s.kind = kind;
  s.tau = state.tau;
  s.lid_speed = state.lid_speed;
  s.velocity_square_sum = state.velocity_square_sum;
  s.g = state.g;
  s.team.most = workers < 1 ? 1 : workers;
  if (kind == solver_kind::reference) {
    s.plain = std::move(state);
    return s;
  }
  lattice::fast_kernel_import(s.kernel, state, lattice::fast_row_code_named(isa), s.team.most);
  return s;
}

namespace {

// Between two looks at the load: a new team costs milliseconds, a look a
// tenth of one, and a program that starts or ends is seen soon enough.
constexpr std::chrono::milliseconds look_interval{100};

}  // namespace

int solver_typical_load(solver& s, int others) {
  constexpr int kept = load_looks_kept;
  team_policy& t = s.team;
  t.recent_others[t.looks % kept] = others;
  ++t.looks;
  const int count = t.looks < kept ? t.looks : kept;
  // Of the kept looks, the one with as many below it as above.
  for (int a = 0; a < count; ++a) {
    int below = 0, equal = 0;
    for (int b = 0; b < count; ++b) {
      below += t.recent_others[b] < t.recent_others[a];
      equal += t.recent_others[b] == t.recent_others[a];
    }
    if (below <= count / 2 && count / 2 < below + equal) return t.recent_others[a];
  }
  return others;
}

namespace {

void look_at_load(solver& s) {
  const auto now = std::chrono::steady_clock::now();
  if (now - s.team.last_look < look_interval) return;
  s.team.last_look = now;
  solver_follow_load(s, usable_cores() - s.team.kept,
                     solver_typical_load(s, platform::other_running_tasks()));
}

}  // namespace

solver make_solver(solver_kind kind, lattice::run_state&& state, int threads, const char* isa,
                   bool follow_load) {
  const int workers = lattice::fast_kernel_workers(state.g.n, state.g.m, threads);
  solver s = make_solver_with_workers(kind, std::move(state), workers, isa);
  s.team.follows_load = kind == solver_kind::fast && follow_load;
  if (s.team.follows_load) look_at_load(s);
  return s;
}

void solver_keep_processor(solver& s) {
  if (s.team.kept == 1 || usable_cores() < 2) return;
  s.team.kept = 1;
  s.team.last_look = {};  // the next step looks again
}

void solver_follow_load(solver& s, int processors, int others) {
  if (s.kind != solver_kind::fast) return;
  const lattice::grid& g = s.g;
  const int team =
      lattice::fast_kernel_workers(g.n, g.m, team_for_load(s.team.most, processors, others));
  // The team's threads stay for the run: a larger team wakes the ones it had,
  // and one the system would not start leaves the step to fewer.
  lattice::fast_kernel_set_workers(s.kernel, team);
}

int solver_team(const solver& s) {
  return s.kind == solver_kind::fast ? s.kernel.threads : 1;
}

void solver_advance(solver& s) {
  if (s.team.follows_load) look_at_load(s);
  if (s.kind == solver_kind::reference) {
    lattice::run_state& p = s.plain;
    lattice::reference_advance_step(p.g.n, p.g.m, p.rho, p.u, p.v, s.tau, p.f, s.lid_speed);
    return;
  }
  lattice::fast_kernel_step(s.kernel, s.tau, s.lid_speed);
}

void solver_update_residual(solver& s, float& residual, const residual_use& use) {
  if (s.kind == solver_kind::reference) {
    lattice::run_state& p = s.plain;
    reference_update_residual(p.g.n, p.g.m, residual, p.u, p.v, p.u_old, p.v_old,
                              s.velocity_square_sum);
    return;
  }
  lattice::fast_update_residual(s.residual, s.kernel, residual, s.velocity_square_sum, use);
}

lattice::moments_view solver_moments(solver& s) {
  if (s.kind == solver_kind::reference) return {&s.plain.rho, &s.plain.u, &s.plain.v};
  return lattice::fast_kernel_moments(s.kernel);
}

lattice::run_state solver_export(solver& s) {
  lattice::run_state out;
  if (s.kind == solver_kind::reference) {
    out = s.plain;
  } else {
    lattice::fast_kernel_export(s.kernel, out);
  }
  out.tau = s.tau;
  out.lid_speed = s.lid_speed;
  out.velocity_square_sum = s.velocity_square_sum;
  return out;
}

void solver_write_result_file(solver& s, output::result_file_buffers& buffers) {
  const lattice::moments_view now = solver_moments(s);
  const int n = s.g.n;
  const int m = s.g.m;
  if (s.kind == solver_kind::reference) {
    output::reference_write_result_file(n, m, s.lid_speed, *now.rho, *now.u, *now.v);
    return;
  }
  // The step's team: a team of another size would have to be built anew.
  output::fast_write_result_file(buffers, n, m, s.lid_speed, *now.rho, *now.u, *now.v,
                                 solver_team(s));
}

std::uint64_t solver_scratch_bytes(solver_kind kind, const lattice::grid& g, int threads) {
  if (kind == solver_kind::reference)
    return lattice::reference_step_scratch_bytes(g.nodes) +
           output::reference_snapshot_scratch_bytes(g.n, g.m);
  return lattice::fast_kernel_scratch_bytes(g, lattice::fast_kernel_workers(g.n, g.m, threads)) +
         lattice::fast_residual_scratch_bytes(g) + output::fast_snapshot_scratch_bytes(g.n, g.m);
}

const char* solver_isa(const solver& s) { return lattice::fast_kernel_isa(s.kernel); }

}  // namespace run
