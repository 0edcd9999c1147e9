#!/usr/bin/python3
"""The one line that ends ./run.sh N M [RE]: what the run did, from its residual history.

    run_summary.py HISTORY_FILE N M [--settling CSV] [--lid-speed U] [--transits K]
                   [--bound B] [--settled FILE]

prints "done: STEPS steps, final residual R, S s of stepping, U million node updates per
second, ROW CODE, T threads", then what stopped the run ("stop: ..."; the residual's bound,
the step limit, or the settling stop whose line FILE holds) and, from the snapshots' record
CSV (tools/settling.py), whether its flow had settled ("flow: ..."). The program's transcript counts progress reports, not steps,
and says nothing of time or speed; the history (CAVITY_HISTORY) has a line per step with its
residual and the seconds since the first step, and a comment line naming the row code and
the team the run started with.
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy")

import history  # noqa: E402
import result_file  # noqa: E402
import settling  # noqa: E402

STEP_LIMIT = 1_000_000
DEFAULT_TOLERANCE = 1.0e-7


def seconds_text(seconds):
    """Wall time to a few digits: 0.000225, 0.16, 33.2, 3,605."""
    if seconds >= 100:
        return f"{seconds:,.0f}"
    return f"{seconds:.1f}" if seconds >= 10 else f"{seconds:.3g}"


def residual_text(value):
    """The residual as the file has it: the shortest text of its float (0, not 0.0)."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def plural(count, word):
    return f"{count:,} {word}" + ("" if count == 1 else "s")


def summary_line(hist, n, m):
    """The end line of a run of an n x m grid whose history is hist."""
    if len(hist.step) == 0:
        return "done: no step was recorded"
    last, first = int(hist.step[-1]), int(hist.step[0])
    done = last - first + 1  # a resumed run's history starts after its checkpoint's step
    seconds = float(hist.seconds[-1])
    steps = plural(last, "step") if first == 1 else \
        f"{plural(last, 'step')} ({done:,} of them after resuming from step {first - 1:,})"
    parts = [steps, f"final residual {residual_text(hist.residual[-1])}",
             f"{seconds_text(seconds)} s of stepping"]
    # Below a hundredth of a second the clock's start and the last line's write dominate.
    if seconds >= 0.01:
        rate = done * (n + 1) * (m + 1) / seconds / 1e6
        parts.append(f"{rate:.4g} million node updates per second")
    else:
        parts.append("too quick to time")
    if hist.isa == "reference":
        parts.append("the reference kernel")
    elif hist.isa:
        parts.append(f"{hist.isa} row code")
    if hist.threads is not None:
        parts.append(plural(hist.threads, "thread"))
    return "done: " + ", ".join(parts)


def stop_line(hist, settled_text=None):
    """What ended the run: the settling stop, the residual's bound or the step limit."""
    if settled_text:
        return f"stop: the flow had settled (run.sh --settle), {settled_text}"
    if len(hist.step) == 0:
        return "stop: before its first step"
    bound = hist.tolerance if hist.tolerance is not None else DEFAULT_TOLERANCE
    last, res = int(hist.step[-1]), float(hist.residual[-1])
    if res < bound:
        return (f"stop: the residual {residual_text(res)} fell below the bound {bound:g} at "
                f"step {last:,}")
    if last >= STEP_LIMIT:
        return (f"stop: the STEP LIMIT {STEP_LIMIT:,}, with the residual {residual_text(res)} "
                f"still above the bound {bound:g}: the stop test was never met")
    return f"stop: at step {last:,} before the stop test, with the residual {residual_text(res)}"


def flow_line(samples, m, lid_speed, transits, bound):
    v = settling.verdict(samples, m, lid_speed, transits, bound)
    return "flow: " + settling.verdict_text(v)


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    prog = os.path.basename(sys.argv[0])
    import argparse
    parser = argparse.ArgumentParser(prog=prog, add_help=False)
    parser.add_argument("history_file")
    parser.add_argument("n")
    parser.add_argument("m")
    parser.add_argument("--settling")
    parser.add_argument("--lid-speed", type=float, default=0.1)
    parser.add_argument("--transits", type=float, default=settling.TRANSITS)
    parser.add_argument("--bound", type=float, default=settling.BOUND)
    parser.add_argument("--settled")
    try:
        args = parser.parse_args(argv)
        if not (args.n.isdigit() and args.m.isdigit()):
            raise ValueError
    except (SystemExit, ValueError):
        print(f"usage: {prog} HISTORY_FILE N M [--settling CSV] [--lid-speed U] "
              "[--transits K] [--bound B] [--settled FILE]", file=sys.stderr)
        return 2
    try:
        hist = history.read_history(args.history_file)
    except history.HistoryError as e:
        result_file.fail(prog, str(e))
    n, m = int(args.n), int(args.m)
    print(summary_line(hist, n, m))
    if args.settling is not None:
        settled = None
        if args.settled:
            try:
                with open(args.settled) as f:
                    settled = f.read().strip()
            except OSError:
                settled = None
        print(stop_line(hist, settled))
        if n < 2 or m < 2:
            print("flow: no interior node, nothing to settle")
        else:
            samples = settling.read_samples(args.settling)
            print(flow_line(samples, m, args.lid_speed, args.transits, args.bound))
    return 0


if __name__ == "__main__":
    sys.exit(main())
