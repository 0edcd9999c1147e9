"""Reader for the residual history that cavity writes with CAVITY_HISTORY=FILE.

The file is a comment line "# tolerance=X isa=NAME threads=T" (the stop test's
bound, the fast row code or "reference", the starting team; files of older builds
lack it), a header line "step,residual,seconds", then one line a step: the step
number, the residual that step's update left and the wall-clock seconds since the
first step began.
"""

import numpy as np

HEADER = "step,residual,seconds"


class HistoryError(Exception):
    """The file is missing or not in the layout cavity writes."""


class History:
    """The columns as arrays: step (int), residual and seconds (float); and from the comment
    line, tolerance (float), isa (str) and threads (int), each None when the file has none."""

    def __init__(self, path, step, residual, seconds, tolerance=None, isa=None, threads=None):
        self.path, self.step, self.residual, self.seconds = path, step, residual, seconds
        self.tolerance, self.isa, self.threads = tolerance, isa, threads


def parse_comment(line, path="history.csv"):
    """(tolerance, isa, threads) of the line "# tolerance=X isa=NAME threads=T"."""
    fields = dict(f.partition("=")[::2] for f in line[1:].split())
    try:
        tolerance = float(fields["tolerance"])
        if not 0 < tolerance < float("inf"):
            raise ValueError
        isa = fields.get("isa") or None
        threads = int(fields["threads"]) if "threads" in fields else None
    except (KeyError, ValueError):
        raise HistoryError(f"{path}: line 1: not '# tolerance=X isa=NAME threads=T': "
                           f"{line[:60]!r}") from None
    return tolerance, isa, threads


def parse_history(text, path="history.csv"):
    lines = text.splitlines()
    meta = (None, None, None)
    first = 1
    if lines and lines[0].startswith("#"):
        meta = parse_comment(lines[0], path)
        first = 2
    if len(lines) < first or lines[first - 1].strip() != HEADER:
        raise HistoryError(f"{path}: line {first}: not a residual history (the header is not "
                           f"{HEADER!r})")
    rows = []
    for k, line in enumerate(lines[first:], start=first + 1):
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
    return History(path, a[:, 0].astype(np.int64), a[:, 1], a[:, 2], *meta)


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
