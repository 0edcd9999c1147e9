#!/usr/bin/python3
"""Validation: a run at Reynolds number 100 against Ghia, Ghia & Shin (1982).

Runs cavity to convergence on a 128 x 128 grid (by default) in a fresh folder
and compares the final Result.dat with Ghia's centre-line tables and primary
vortex. With --result-file an existing result is judged instead of a new run.
Each good result is then broken on purpose (the flow of a lid moving the
wrong way, x and y swapped) and those copies must fail the same bounds.

Bounds, from the measured error of a correct run (128^2: largest centre-line
difference 0.0048 in U, 0.0071 in V; 64^2: 0.0069 and 0.0107), about twice
that, for the pressure waves still in the stopped state (they move the error
by about 0.005 from snapshot to snapshot) and Ghia's own error of a few
thousandths. A viscosity 20 % off (Re 80 or 125) already differs by 0.023 to
0.031, a reversed or transposed flow by 0.9 to 1.7.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools"))
import compare_ghia  # noqa: E402
import profiles  # noqa: E402
import result_file  # noqa: E402
import tooltest  # noqa: E402

REYNOLDS = 100
CENTRE_LINE_BOUND = 0.015   # largest |run - Ghia| of U or V at the stations
PSI_BOUND = 0.02            # relative difference of the vortex's psi to Ghia's
CENTRE_BOUND = 0.01         # distance of the vortex centre to Ghia's, in units of the side
STEP_LIMIT_REPORT = 20000   # "Step==" of the last report when the step limit was reached


def run_cavity(binary, grid, folder, timeout):
    with open(os.path.join(folder, "Input_Parameters.Input"), "w", newline="\r\n") as f:
        f.write(f"Reynolds number\n{REYNOLDS}\n")
    start = time.monotonic()
    proc = subprocess.run([binary], cwd=folder, input=f"{grid}\n{grid}\n\n".encode(),
                          capture_output=True, timeout=timeout)
    seconds = time.monotonic() - start
    out = proc.stdout.decode("ascii", "replace")
    if proc.returncode != 0:
        raise RuntimeError(f"cavity exited with status {proc.returncode}: "
                           f"{proc.stderr.decode('ascii', 'replace').strip()}")
    reports = [ln for ln in out.replace("\r", "").split("\n") if ln.startswith("Step==")]
    last = int(reports[-1][6:]) if reports else 0
    if last >= STEP_LIMIT_REPORT:
        raise RuntimeError("the run reached the step limit without converging")
    print(f"cavity: {grid} x {grid}, Re {REYNOLDS}, stopped after {last * 50} to "
          f"{last * 50 + 49} steps in {seconds:.1f} s")
    return os.path.join(folder, "Result.dat")


def judge(res, verbose=True):
    """Prints the comparison and the verdicts; returns the list of failures."""
    result = compare_ghia.compare(res, REYNOLDS)
    if verbose:
        compare_ghia.print_report(result, res.path)
    ghia_vortex = next(r for r in result["vortex_refs"] if r[0] == "Ghia1982")
    vc = result["vortex"]
    checks = [
        ("largest U difference", result["u_stats"]["max"], CENTRE_LINE_BOUND),
        ("largest V difference", result["v_stats"]["max"], CENTRE_LINE_BOUND),
        ("relative psi difference", abs(vc["psi"] - ghia_vortex[3]) / abs(ghia_vortex[3]),
         PSI_BOUND),
        ("vortex centre distance", ((vc["x"] - ghia_vortex[1]) ** 2
                                    + (vc["y"] - ghia_vortex[2]) ** 2) ** 0.5, CENTRE_BOUND),
    ]
    failures = []
    for name, value, bound in checks:
        ok = value <= bound
        print(f"{'  ' if not verbose else ''}{'ok  ' if ok else 'FAIL'} {name} {value:.5f} "
              f"(bound {bound})")
        if not ok:
            failures.append(name)
    return failures


def _with_flow(res, label, u, v):
    """A copy of res with this interior flow, the walls and lid kept, Stream recomputed."""
    broken = result_file.Result(f"{res.path} ({label})", res.n, res.m, res.x, res.y,
                                res.u.copy(), res.v.copy(), None)
    broken.u[1:-1, 1:-1] = u[1:-1, 1:-1]
    broken.v[1:-1, 1:-1] = v[1:-1, 1:-1]
    density = profiles.mean_density(res)
    broken.stream = profiles.volume_stream(broken) * density * profiles.LID_SPEED * res.m
    return broken


def broken_copies(res):
    """The flows a kernel with a reversed lid term or swapped axes would leave."""
    return [
        _with_flow(res, "lid term reversed", -res.u[:, ::-1], res.v[:, ::-1]),
        _with_flow(res, "x and y swapped", res.v.T, res.u.T),
    ]


def judge_with_broken_copies(res, keep_dir=None):
    failures = judge(res)
    if failures:
        return failures
    for broken in broken_copies(res):
        print(f"broken copy: {broken.path}")
        if keep_dir:
            name = broken.path.split("(")[-1].rstrip(")").replace(" ", "-") + ".dat"
            with open(os.path.join(keep_dir, name), "w", newline="") as f:
                f.write(tooltest.result_text(broken))
        if not judge(broken, verbose=False):
            failures.append(f"the bounds accept a broken flow ({broken.path})")
    return failures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("cavity", help="path of the cavity program")
    parser.add_argument("--grid", type=int, default=128, help="intervals in x and y (>= 64)")
    parser.add_argument("--timeout", type=float, default=1800.0, help="seconds for the run")
    parser.add_argument("--result-file", help="judge this Result.dat instead of running")
    parser.add_argument("--keep-broken", metavar="DIR",
                        help="write the broken copies into DIR as result files")
    args = parser.parse_args()
    try:
        if args.result_file:
            res = result_file.read_result(args.result_file)
            failures = judge_with_broken_copies(res, args.keep_broken)
        else:
            if args.grid < 64:
                parser.error("a grid below 64 x 64 is too coarse to be judged by these bounds")
            with tempfile.TemporaryDirectory(prefix="cavity-validation-") as d:
                path = run_cavity(os.path.abspath(args.cavity), args.grid, d, args.timeout)
                res = result_file.read_result(path)
                failures = judge_with_broken_copies(res, args.keep_broken)
    except (OSError, RuntimeError, ValueError, result_file.ResultFileError,
            subprocess.TimeoutExpired) as e:
        print(f"validation: error: {e}", file=sys.stderr)
        return 1
    if failures:
        print("validation FAILED: " + ", ".join(failures))
        return 1
    print("validation passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
