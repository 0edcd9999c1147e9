"""Reader for the residual history that cavity writes with CAVITY_HISTORY=FILE.

The file is a header line "step,residual,seconds", then one line a step: the
step number, the residual that step's update left and the wall-clock seconds
since the first step began. A first line "# tolerance=X" before the header gives
the stop test's bound of the run (CAVITY_TOLERANCE); without it the bound is the
usual 1.0e-7.
"""

import numpy as np

HEADER = "step,residual,seconds"
TOLERANCE_PREFIX = "# tolerance="
DEFAULT_TOLERANCE = 1.0e-7


class HistoryError(Exception):
    """The file is missing or not in the layout cavity writes."""


class History:
    """The columns as arrays: step (int), residual and seconds (float)."""

    def __init__(self, path, step, residual, seconds, tolerance=DEFAULT_TOLERANCE):
        self.path, self.step, self.residual, self.seconds = path, step, residual, seconds
        self.tolerance = tolerance


def parse_history(text, path="history.csv"):
    lines = text.splitlines()
    tolerance, first = DEFAULT_TOLERANCE, 0
    if lines and lines[0].startswith(TOLERANCE_PREFIX):
        value = lines[0][len(TOLERANCE_PREFIX):].strip()
        try:
            tolerance = float(value)
            if not 0 < tolerance < float("inf"):
                raise ValueError
        except ValueError:
            raise HistoryError(f"{path}: line 1: not a positive tolerance: {value[:40]!r}") \
                from None
        first = 1
    if len(lines) <= first or lines[first].strip() != HEADER:
        raise HistoryError(f"{path}: line {first + 1}: not a residual history (the header is "
                           f"not {HEADER!r})")
    rows = []
    for k, line in enumerate(lines[first + 1:], start=first + 2):
        parts = line.split(",")
        try:
            if len(parts) != 3:
                raise ValueError
            rows.append((int(parts[0]), float(parts[1]), float(parts[2])))
        except ValueError:
            # A run stopped in the middle of a write leaves at most a part of its last line.
            if k == len(lines):
                break
            raise HistoryError(f"{path}: line {k}: not 'step,residual,seconds': {line[:60]!r}") \
                from None
    a = np.array(rows, dtype=float).reshape(-1, 3)
    return History(path, a[:, 0].astype(np.int64), a[:, 1], a[:, 2], tolerance)


def read_history(path):
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            text = f.read()
    except OSError as e:
        raise HistoryError(f"{path}: cannot read: {e.strerror}") from None
    return parse_history(text, path)


def decay_rate(hist, last_fraction=0.25):
    """The residual's rate of decay per step over the last part of the history: the slope
    of a least-squares line through log(residual) against step, or None when it is not
    falling. Pressure waves make the residual oscillate; the fit averages over them."""
    keep = hist.residual > 0
    steps, res = hist.step[keep], hist.residual[keep]
    if len(steps) < 20:
        return None
    start = int(len(steps) * (1.0 - last_fraction))
    slope = np.polyfit(steps[start:], np.log(res[start:]), 1)[0]
    return float(slope) if slope < 0 else None
