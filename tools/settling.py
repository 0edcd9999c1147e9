"""Has the flow settled? What a user looks at, followed over the last lid transits.

The residual of the stop test divides the last step's change by a sum of the velocity over
every step so far, so it says how long a run has gone more than whether its flow is steady.
This module watches the flow itself, in the snapshots ("Result.dat") the run writes every 50
steps: the stream function's minimum (the primary vortex) and its position, the extrema of U
on the vertical centre line and of V on the horizontal one, and the kinetic energy. A lid
transit is the steps the lid takes to cross the cavity once, m / lid speed.

Each quantity's change is made dimensionless: psi and the kinetic energy relative to their
own size, the positions in cavity heights (weighed a tenth, WEIGHT), the velocities in lid
speeds. Over the last TRANSITS transits (the window) a quantity has "changed" by the largest distance of its
samples there from its latest value; its "drift" is what it would still move if its change
kept shrinking at the rate it shrank from the window before to this one (a geometric series,
Aitken's estimate, at most AHEAD windows on); when it did not shrink, AHEAD windows more of
it, and when it turned back, its change again. The three values that give the two changes
are each the mean of the samples within an eighth of a window, against the round-off's
swings. The flow is settled when
every quantity's change and drift are below the bound.

settling.csv: a comment line "# lid_speed=U" (the run's, so that a reader knows its transit),
then the header and one line a sample: step,psi,x,y,u_min,v_max,v_min,ke.
"""

import math
import os

import numpy as np

import profiles
import result_file

# The defaults: a change and a drift below 1e-4 over 10 transits. Below about 1e-5 the
# quantities only swing with the 32-bit round-off (64 x 64, Re 1000); over 3 transits a slow
# drift hides among the swings (64 x 64, Re 1000 "settled" at step 48,850, 4e-4 from its
# end), over 10 it shows (step 63,300, 2e-5 from its end, against 373,703 steps for the
# residual's stop test).
BOUND = 1.0e-4
TRANSITS = 10.0
# The most windows ahead a drift is followed: a decay slower than this, or one that does not
# slow down, counts as this many windows more of its latest change.
AHEAD = 10.0
FIELDS = ["psi", "x", "y", "u_min", "v_max", "v_min", "ke"]
LABELS = {"psi": "psi_min", "x": "x of psi_min", "y": "y of psi_min",
          "u_min": "least U on x = 0.5", "v_max": "largest V on y = 0.5",
          "v_min": "least V on y = 0.5", "ke": "kinetic energy"}
RELATIVE = {"psi", "ke"}
# The vortex's position counts a tenth: the parabola through a flat minimum swings with the
# round-off by some 3e-5 cavity heights (64 x 64, Re 1000), and references give it to four
# decimals at best.
WEIGHT = {"x": 0.1, "y": 0.1}
HEADER = "step," + ",".join(FIELDS)
# Samples a transit: enough to see an oscillation of a few transits' period.
SAMPLES_PER_TRANSIT = 8


def transit_steps(m, lid_speed=profiles.LID_SPEED):
    return m / float(lid_speed)


def read_whole_result(path):
    """The snapshot at path when it is whole, else None. The program renames each snapshot
    into place, so an open file is one snapshot; where it has to write in place (a device, a
    full disk), a file caught half-written has too few values and is left for the next look."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return None
    return parse_whole_result(data, path)


def parse_whole_result(data, path="Result.dat"):
    lines = data.split(b"\n")
    if len(lines) < 3 or lines[-1] != b"":
        return None
    try:
        n, m = (int(v) - 1 for v in
                lines[1].decode("ascii").replace("ZONE", "").replace("I=", " ")
                .replace("J=", " ").replace(",", " ").split())
        values = np.array(b" ".join(lines[2:]).split(), dtype=np.float64)
    except (ValueError, UnicodeDecodeError):
        return None
    if n < 1 or m < 1 or values.size != 5 * (n + 1) * (m + 1):
        return None
    # Two lines a node: X, Y, U, V on the first, Stream on the second.
    grid = values.reshape(m + 1, n + 1, 5)
    return result_file.Result(path, n, m, *(grid[:, :, k].copy() for k in range(5)))


def line_extremum(coords, values, lowest):
    """The smallest (or largest) value along a line, refined between the nodes by the
    parabola through the extreme node and its two neighbours: (position, value)."""
    k = min(range(len(values)), key=lambda i: values[i] if lowest else -values[i])
    if 0 < k < len(values) - 1:
        fm, f0, fp = values[k - 1], values[k], values[k + 1]
        den = fm - 2 * f0 + fp
        if den != 0:
            t = 0.5 * (fm - fp) / den
            if -1 <= t <= 1:
                h = coords[k + 1] - coords[k] if t >= 0 else coords[k] - coords[k - 1]
                return coords[k] + t * h, f0 - 0.25 * (fm - fp) * t
    return coords[k], values[k]


def quantities(res):
    """The watched quantities of one snapshot, or None for a fluid at rest (no density can
    be read from its stream function) or a grid with no interior line."""
    if res.n < 2 or res.m < 2:
        return None
    try:
        density = profiles.mean_density(res)
    except ValueError:
        return None
    psi = res.stream / (density * profiles.LID_SPEED * res.m)
    vc = profiles.vortex_centre(res, psi)
    ys = [float(t) for t in res.y[:, 0]]
    xs = [float(t) for t in res.x[0, :]]
    u_line = [float(t) for t in profiles.vertical_line(res, res.u, profiles.centre_x(res))]
    v_line = [float(t) for t in profiles.horizontal_line(res, res.v, 0.5)]
    return {"psi": vc["psi"], "x": vc["x"], "y": vc["y"],
            "u_min": line_extremum(ys, u_line, True)[1],
            "v_max": line_extremum(xs, v_line, False)[1],
            "v_min": line_extremum(xs, v_line, True)[1],
            "ke": float(0.5 * np.mean(res.u ** 2 + res.v ** 2))}


def sample_line(step, q):
    return f"{step}," + ",".join(repr(float(q[k])) for k in FIELDS)


def read_samples(path):
    """[(step, quantities)] of a settling.csv; [] when there is none. A last line cut short
    by a stop is left out."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            return read_samples_text(f.read())
    except OSError:
        return []


def read_lid_speed(path):
    """The lid speed a settling.csv's comment line names, or None."""
    try:
        with open(path, encoding="ascii", errors="replace") as f:
            first = f.readline()
    except OSError:
        return None
    if first.startswith("# lid_speed="):
        try:
            return float(first.split("=", 1)[1])
        except ValueError:
            return None
    return None


def read_samples_text(text):
    lines = [ln for ln in text.split("\n") if not ln.startswith("#")]
    out = []
    for line in lines[1:]:
        parts = line.split(",")
        if len(parts) != len(FIELDS) + 1:
            continue
        try:
            out.append((int(parts[0]), dict(zip(FIELDS, map(float, parts[1:])))))
        except ValueError:
            continue
    return out


def _at(samples, step, half):
    """The quantities about step: the mean of the samples within half steps of it (which
    averages over the round-off's swings), or the nearest sample when none is that near."""
    near = [q for s, q in samples if abs(s - step) <= half]
    if not near:
        return min(samples, key=lambda s: abs(s[0] - step))[1]
    return {k: sum(q[k] for q in near) / len(near) for k in FIELDS}


def _scaled(key, delta, latest):
    if key in WEIGHT:
        return WEIGHT[key] * abs(delta)
    if key in RELATIVE:
        size = abs(latest[key])
        return abs(delta) / size if size > 0 else (0.0 if delta == 0 else math.inf)
    return abs(delta)


def _unscaled(key, value, latest):
    """A dimensionless change back in the quantity's own units."""
    if key in WEIGHT:
        return value / WEIGHT[key]
    if key in RELATIVE:
        return value * abs(latest[key])
    return value


def _turns(values, floor):
    """How often a series turns back by more than floor: its swings."""
    turns, direction, anchor = 0, 0, values[0]
    for v in values[1:]:
        if direction >= 0 and v < anchor - floor:
            turns += direction > 0
            direction, anchor = -1, v
        elif direction <= 0 and v > anchor + floor:
            turns += direction < 0
            direction, anchor = 1, v
        elif (direction > 0 and v > anchor) or (direction < 0 and v < anchor):
            anchor = v
    return turns


def verdict(samples, m, lid_speed=profiles.LID_SPEED, transits=TRANSITS, bound=BOUND):
    """How far the flow of these samples had settled at the last one: a dict with
    state ("settled", "changing", "oscillating" or "short": less than two windows of
    samples), window (steps), for the quantity that moved most, key, change and drift, and
    left: each quantity's larger of change and drift in its own units."""
    window = transits * transit_steps(m, lid_speed)
    out = {"window": window, "transits": transits, "bound": bound, "key": None,
           "change": None, "drift": None, "state": "short", "steps": 0, "left": {}}
    if not samples:
        return out
    last_step, latest = samples[-1]
    first = samples[0][0]
    out["steps"] = last_step - first
    if last_step - first < 2 * window * 0.98:
        return out
    recent = [s for s in samples if s[0] >= last_step - window]
    half = window / 8
    earlier = _at(samples, last_step - 2 * window + half, half)
    middle = _at(samples, last_step - window, half)
    now = _at(samples, last_step - half, half)
    worst = None
    swinging = None
    for key in FIELDS:
        change = max(_scaled(key, q[key] - latest[key], latest) for _, q in recent)
        d2 = now[key] - middle[key]
        d1 = middle[key] - earlier[key]
        if d2 == 0:
            drift = 0.0
        elif d1 != 0 and d2 / d1 > 0 and abs(d2) < abs(d1):
            r = d2 / d1
            drift = _scaled(key, d2, latest) * min(r / (1 - r), AHEAD)
        elif d1 != 0 and d2 / d1 > 0:
            # Not slowing down: it may go on for as many windows more.
            drift = _scaled(key, d2, latest) * AHEAD
        else:
            drift = change  # swinging about a value
        size = max(change, drift)
        out["left"][key] = _unscaled(key, size, latest)
        scale = abs(latest[key]) if key in RELATIVE else 1.0 / WEIGHT.get(key, 1.0)
        two = [q[key] for s, q in samples if s >= last_step - 2 * window]
        if _turns(two, bound * scale) >= 3 and change >= bound:
            if swinging is None or size > swinging[0]:
                swinging = (size, key)
        if worst is None or size > worst[0]:
            worst = (size, key, change, drift)
    _, out["key"], out["change"], out["drift"] = worst
    if worst[0] < bound:
        out["state"] = "settled"
    elif swinging is not None:
        out["state"] = "oscillating"
        out["key"] = swinging[1]
    else:
        out["state"] = "changing"
    return out


def verdict_text(v):
    """The verdict in one line, as the end of a run says it."""
    over = f"over the last {v['transits']:g} lid transits ({v['window']:,.0f} steps)"
    if v["state"] == "short":
        return (f"not known: the snapshots sampled span {v['steps']:,} steps, fewer than the "
                f"{2 * v['window']:,.0f} (2 x {v['transits']:g} lid transits) it takes to tell "
                f"(--settle runs until it can)")
    what = LABELS[v["key"]]
    if v["state"] == "settled":
        return (f"steady: {over} psi_min, its position, the centre-line extrema and the "
                f"kinetic energy changed by at most {v['change']:.2g} and would drift by "
                f"{v['drift']:.2g} more (bound {v['bound']:g})")
    if v["state"] == "oscillating":
        return (f"NOT steady: {what} oscillates, swinging by {v['change']:.2g} {over} "
                f"(bound {v['bound']:g})")
    return (f"NOT steady yet: {what} changed by {v['change']:.2g} {over} and would drift by "
            f"{v['drift']:.2g} more (bound {v['bound']:g})")


class Sampler:
    """Takes a snapshot's quantities once every transit / SAMPLES_PER_TRANSIT steps and
    appends them to a settling.csv (when given a path)."""

    def __init__(self, m, lid_speed=profiles.LID_SPEED, path=None):
        self.every = max(50.0, transit_steps(m, lid_speed) / SAMPLES_PER_TRANSIT)
        self.samples = []
        self.path = path
        self.last_key = None
        if path is not None:
            self.samples = read_samples(path)
            if not self.samples:
                with open(path, "w") as f:
                    f.write(f"# lid_speed={float(lid_speed)!r}\n{HEADER}\n")

    def due(self, step):
        return step and (not self.samples or step >= self.samples[-1][0] + self.every)

    def offer(self, step, snapshot_path):
        """Samples the snapshot at snapshot_path, taken at step, when one is due; True when
        a sample was taken."""
        if not self.due(step):
            return False
        try:
            st = os.stat(snapshot_path)
        except OSError:
            return False
        key = (st.st_ino, st.st_size, st.st_mtime_ns)
        if key == self.last_key:
            return False
        res = read_whole_result(snapshot_path)
        q = quantities(res) if res is not None else None
        if q is None:
            return False
        self.last_key = key
        if self.samples and step <= self.samples[-1][0]:
            return False
        self.samples.append((step, q))
        if self.path is not None:
            with open(self.path, "a") as f:
                f.write(sample_line(step, q) + "\n")
        return True
