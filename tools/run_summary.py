#!/usr/bin/python3
"""The one line that ends ./run.sh N M [RE]: what the run did, from its residual history.

    run_summary.py HISTORY_FILE N M

prints "done: STEPS steps, final residual R, S s of stepping, U million node updates per
second, ROW CODE, T threads". The program's transcript counts progress reports, not steps,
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


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    prog = os.path.basename(sys.argv[0])
    if len(argv) != 3 or not all(a.isdigit() for a in argv[1:]):
        print(f"usage: {prog} HISTORY_FILE N M", file=sys.stderr)
        return 2
    try:
        hist = history.read_history(argv[0])
    except history.HistoryError as e:
        result_file.fail(prog, str(e))
    print(summary_line(hist, int(argv[1]), int(argv[2])))
    return 0


if __name__ == "__main__":
    sys.exit(main())
