"""The command line: what to run, where, and the summary and report at the end."""

import argparse
import math
import os
import signal
import sys

import needed_modules

from .cases import make_cases, work_guess
from .common import PROG, ROOT, fail
from .folder import case_ok, check_study_dir, make_study_dir, read_status

# The study's stop test. Once a run has settled, its step change stays at the 32-bit
# round-off (residual x sqrt(step) levels off near 3.3e-6 at Re 100 on 32 to 128 grids), so
# the residual, divided by the growing sum of velocities, still falls as 1 / sqrt(step):
# 1e-8 comes by about 1e5 steps, after the flow has settled. A flow that keeps a slowly
# decaying oscillation (Re 1000 on 64 x 64) runs to the step limit instead.
STUDY_TOLERANCE = repr(1e-8)

DESCRIPTION = "Runs a study: many cavity runs (grids x Reynolds numbers) in one command."


def _terminate(signum, frame):
    raise KeyboardInterrupt


def default_cavity():
    return os.path.join(ROOT, "build", "cavity")


def positive_int(text):
    v = int(text)
    if v < 1:
        raise argparse.ArgumentTypeError(f"{text}: must be 1 or more")
    return v


def positive_number(text):
    try:
        v = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text}: not a number") from None
    if not math.isfinite(v) or v <= 0:
        raise argparse.ArgumentTypeError(f"{text}: must be a positive number")
    return v


def tolerance(text):
    """The stop test's bound as cavity gets it (CAVITY_TOLERANCE) and case names show it."""
    import numpy as np
    v = positive_number(text)
    if not 0 < np.float32(v) < np.inf:
        raise argparse.ArgumentTypeError(f"{text}: outside the range of a 32-bit float")
    return repr(v)


def parse_args(argv):
    parser = argparse.ArgumentParser(prog=PROG, description=DESCRIPTION)
    parser.add_argument("--re", type=positive_number, nargs="+", default=[], metavar="RE",
                        help="Reynolds numbers")
    parser.add_argument("--grid", type=positive_int, nargs="+", default=[], metavar="N",
                        help="square grids N x N")
    parser.add_argument("--nm", type=positive_int, nargs=2, action="append", default=[],
                        metavar=("N", "M"), help="a grid of N x M intervals (repeatable)")
    parser.add_argument("-o", "--output", metavar="STUDY_DIR", required=True,
                        help="the study folder (made when missing)")
    parser.add_argument("--cavity", metavar="PATH", default=None,
                        help="the cavity program (default: build/cavity beside tools/)")
    parser.add_argument("--tolerance", type=tolerance, default=STUDY_TOLERANCE, metavar="X",
                        help="the stop test's bound (CAVITY_TOLERANCE), part of the case "
                             f"names; default {STUDY_TOLERANCE}, which a settled run reaches "
                             "once its change is the 32-bit round-off (1e-7, the program's "
                             "own, stops runs before the grids can be compared)")
    parser.add_argument("--settle", type=positive_number, nargs="?", const=1.0e-4,
                        default=None, metavar="BOUND",
                        help="end each case once its flow has settled: psi_min, its position, "
                             "the centre-line extrema and the kinetic energy changed, and "
                             "would still drift, by less than BOUND (default 1e-4) over the "
                             "last --transits lid transits; for flows whose residual cannot "
                             "reach its bound (Re 1000 and above); part of the case names")
    parser.add_argument("--transits", type=positive_number, default=10.0, metavar="K",
                        help="the lid transits (m / lid speed steps each) over which the "
                             "flow's change is judged (default 10)")
    parser.add_argument("--scaling", choices=("acoustic", "diffusive"), default="acoustic",
                        help="acoustic (default): the lid at 0.1 on every grid, so the Mach "
                             "number stays and tau = 0.5 + 0.3 m / Re changes with the grid; "
                             "diffusive: the lid at 0.1 coarsest / m (CAVITY_LID_SPEED), so "
                             "tau stays and the Mach number falls with the grid")
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="run on the Dask cluster of this scheduler (tcp://host:8786)")
    parser.add_argument("--jobs", type=positive_int, default=None,
                        help="local runs at a time (default: a quarter of the cores)")
    parser.add_argument("--threads", type=positive_int, default=None,
                        help="CAVITY_THREADS of each case (default: the cores split between "
                             "the cases running at once on each host)")
    parser.add_argument("--case-timeout", type=float, default=None, metavar="SECONDS",
                        help="stop a case after this long and record it as failed")
    parser.add_argument("--retry-failed", action="store_true",
                        help="run the cases that failed before again")
    parser.add_argument("--connect-timeout", type=float, default=10.0, metavar="SECONDS",
                        help="for reaching the scheduler (default 10)")
    args = parser.parse_args(argv)
    if args.re and not (args.grid or args.nm):
        parser.error("give the grids with --grid and/or --nm")
    if (args.grid or args.nm) and not args.re:
        parser.error("give the Reynolds numbers with --re")
    return args


def main(argv=None):
    needed_modules.require("numpy", "matplotlib")
    args = parse_args(argv)
    signal.signal(signal.SIGTERM, _terminate)
    study = args.output
    cases = make_cases(args.re, args.grid, args.nm, args.tolerance, args.scaling,
                       None if args.settle is None else repr(args.settle),
                       args.transits if args.settle is not None else None)
    check_study_dir(study)
    done = {c["name"]: read_status(study, c["name"]) for c in cases}
    pending = [c["name"] for c in cases
               if done[c["name"]] is None or (args.retry_failed and not case_ok(done[c["name"]]))]
    if cases and len(pending) < len(cases):
        print(f"{PROG}: {len(cases) - len(pending)} of {len(cases)} cases already in "
              f"{study}: kept", file=sys.stderr)
    interrupted, lost, stopped = False, [], []
    client = cluster = None
    if pending:
        args.cavity = args.cavity or default_cavity()
        if not os.path.isfile(args.cavity) or not os.access(args.cavity, os.X_OK):
            fail(f"the cavity program is not at {args.cavity}: build it with `cmake -S . -B "
                 "build -DCMAKE_BUILD_TYPE=Release && cmake --build build --target cavity` "
                 "or give --cavity PATH")
        needed_modules.require("dask", "distributed")
        from .running import close_cluster, connect, local_jobs, run_pending
        jobs = local_jobs(args, pending)
        # Reached before the folder is made: a scheduler that is not there leaves nothing.
        try:
            client, cluster = connect(args, jobs)
        except KeyboardInterrupt:
            print(f"\n{PROG}: interrupted", file=sys.stderr)
            return 130
    try:
        try:
            make_study_dir(study)
        except OSError as e:
            fail(f"{study}: cannot make the study folder: {e.strerror}")
        if pending:
            pending.sort(key=lambda n: -work_guess(next(c for c in cases if c["name"] == n)))
            try:
                interrupted, lost, stopped = run_pending(args, client, study, cases, pending,
                                                         len(cases), jobs)
            except KeyboardInterrupt:  # while the cluster started or closed
                print(f"\n{PROG}: interrupted", file=sys.stderr)
                return 130
    finally:
        if cluster is not None:
            close_cluster(cluster)
    from .report import collect, write_report, write_summary
    rows = collect(study)
    finished = {r["case"] for r in rows}
    not_run = [c["name"] for c in cases if c["name"] not in finished]
    command = "tools/study.py " + " ".join(
        a if a and all(ch.isalnum() or ch in "-_./:=" for ch in a) else repr(a)
        for a in (sys.argv[1:] if argv is None else argv))
    summary = write_summary(study, rows)
    report = write_report(study, rows, command, not_run, stopped)
    left = f", {len(not_run)} not run (listed in the report)" if not_run else ""
    print(f"{summary}: {len(rows)} cases{left}\n{report}: written")
    if interrupted:
        return 130
    if lost:
        print(f"{PROG}: error: {len(lost)} cases were not run: {', '.join(lost)}; the same "
              "command runs them", file=sys.stderr)
        return 1
    failed = [r["case"] for r in rows if r["case"] in {c["name"] for c in cases}
              and not case_ok(r)]
    if failed:
        print(f"{PROG}: {len(failed)} cases failed: {', '.join(failed)} (see report.md)",
              file=sys.stderr)
        return 1
    return 0
