#!/usr/bin/python3
"""Draws a residual history (CAVITY_HISTORY=FILE) as a PNG: log residual against step.

The stop test's bound is drawn as a line: the run's own, from the history file's first
line "# tolerance=X" where it has one, else 1.0e-7; --tolerance draws another.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy", "matplotlib")

import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import history  # noqa: E402
import result_file  # noqa: E402


def draw(hist, tolerance=1.0e-7, title=None, ax=None):
    """The history on an axis (a new figure without one); returns the figure."""
    fig = None
    if ax is None:
        fig, ax = plt.subplots(figsize=(7, 4.2))
    keep = hist.residual > 0
    ax.semilogy(hist.step[keep], hist.residual[keep], "-", color="C0", lw=0.8, label="residual")
    if tolerance:
        ax.axhline(tolerance, color="C3", ls="--", lw=1, label=f"stop test {tolerance:.3g}")
    ax.set_xlabel("step")
    ax.set_ylabel("residual")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(loc="best", fontsize="small")
    if len(hist.step):
        wall = hist.seconds[-1]
        ax.set_title((f"{title}: " if title else "") + f"{len(hist.step):,} steps in {wall:.1f} s")
    if fig is not None:
        fig.tight_layout()
    return fig or ax.figure


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("history", metavar="HISTORY_FILE", help="a file written by "
                        "CAVITY_HISTORY=HISTORY_FILE")
    parser.add_argument("-o", "--output", metavar="OUT.png",
                        help="output file (default: HISTORY_FILE with the suffix .png)")
    parser.add_argument("--tolerance", type=float, default=None,
                        help="the stop test's bound, drawn as a line (0: none; default: the "
                             "run's, as its history file records it, else 1.0e-7)")
    parser.add_argument("--title", help="title above the plot")
    parser.add_argument("--dpi", type=int, default=100)
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])
    try:
        hist = history.read_history(args.history)
    except history.HistoryError as e:
        result_file.fail(prog, str(e))
    out = args.output or os.path.splitext(args.history)[0] + ".png"
    try:
        tolerance = args.tolerance or hist.tolerance or 1.0e-7
        draw(hist, tolerance, args.title).savefig(out, dpi=args.dpi)
    except OSError as e:
        result_file.fail(prog, f"{out}: cannot write: {e.strerror}")
    print(f"{out}: written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
