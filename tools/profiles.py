"""Centre-line profiles, the primary vortex and the mean density of a result.

Values between nodes come from local cubic Lagrange interpolation through the
four nearest nodes: it is exact for cubics, so it adds far less error than the
lattice itself where the profiles bend sharply under the lid.
"""

import numpy as np

LID_SPEED = 0.1  # the solver's fixed lid speed in lattice units


def cubic_at(coords, values, t):
    """Interpolates values given at increasing coords to the point t.

    values may carry further axes after the first; the result drops the first.
    """
    coords = np.asarray(coords, dtype=np.float64)
    values = np.asarray(values, dtype=np.float64)
    count = len(coords)
    if not coords[0] - 1e-9 <= t <= coords[-1] + 1e-9:
        raise ValueError(f"{t} lies outside [{coords[0]}, {coords[-1]}]")
    hit = np.flatnonzero(np.abs(coords - t) <= 1e-9 * max(1.0, abs(t)))
    if hit.size:
        return values[hit[0]]
    k = int(np.searchsorted(coords, t))  # coords[k-1] < t < coords[k]
    lo = min(max(k - 2, 0), max(count - 4, 0))
    idx = range(lo, min(lo + 4, count))
    total = np.zeros(values.shape[1:])
    for a in idx:
        weight = 1.0
        for b in idx:
            if b != a:
                weight *= (t - coords[b]) / (coords[a] - coords[b])
        total = total + weight * values[a]
    return total


def vertical_line(res, field, x):
    """field (shaped [j, i]) on the line X = x: one value per row j."""
    return cubic_at(res.x[0, :], field.T, x)


def horizontal_line(res, field, y):
    """field on the line Y = y: one value per column i."""
    return cubic_at(res.y[:, 0], field, y)


def centre_x(res):
    """X of the vertical centre line: the cavity spans 0..n/m in X."""
    return 0.5 * res.n / res.m


def u_centre_line(res, ys):
    """U on the vertical centre line at each y of ys."""
    column = vertical_line(res, res.u, centre_x(res))
    return np.array([cubic_at(res.y[:, 0], column, y) for y in ys])


def v_centre_line(res, xs):
    """V on the horizontal centre line Y = 0.5 at each x of xs."""
    row = horizontal_line(res, res.v, 0.5)
    return np.array([cubic_at(res.x[0, :], row, x) for x in xs])


def mean_density(res, lid_speed=LID_SPEED):
    """The run's density as the stream function carries it.

    The file has no density, but each step of Stream up a column is
    (u_below + u_above) / 2 times the mean density of the two nodes, so a
    least-squares fit of those steps against the velocity recovers it,
    weighted towards the nodes that carry the flow. Column 0 is left out:
    Stream is zero there by definition.
    """
    s = 0.5 * (res.u[:-1, 1:] + res.u[1:, 1:]) * lid_speed
    dpsi = np.diff(res.stream[:, 1:], axis=0)
    weight = float(np.sum(s * s))
    if weight == 0.0:
        raise ValueError("the fluid is at rest: no density can be read from Stream")
    return float(np.sum(s * dpsi)) / weight


def volume_stream(res):
    """Stream function of U and V alone (units of lid speed times side), no density.

    Integrated like the file's Stream: zero on the left wall, along the bottom
    by -V, then up each column by U, with the trapezoidal rule.
    """
    h = 1.0 / res.m
    bottom = np.concatenate([[0.0], np.cumsum(-0.5 * (res.v[0, :-1] + res.v[0, 1:]) * h)])
    steps = 0.5 * (res.u[:-1, :] + res.u[1:, :]) * h
    psi = bottom[None, :] + np.vstack([np.zeros((1, res.n + 1)), np.cumsum(steps, axis=0)])
    psi[:, 0] = 0.0
    return psi


def _parabola_vertex(fm, f0, fp):
    """Offset in node spacings and value of the extremum through three values."""
    curve = fm - 2.0 * f0 + fp
    if curve == 0.0:
        return 0.0, f0
    offset = 0.5 * (fm - fp) / curve
    offset = min(max(offset, -0.5), 0.5)
    return offset, f0 - 0.25 * (fm - fp) * offset


def _refined_extremum(res, psi, i, j):
    """(x, y, psi) at node (i, j) refined by a parabola through its neighbours along x and
    along y; on a wall node no refinement is made in that direction."""
    x, y, value = res.x[j, i], res.y[j, i], psi[j, i]
    h = 1.0 / res.m
    if 0 < i < res.n:
        dx, vx = _parabola_vertex(psi[j, i - 1], psi[j, i], psi[j, i + 1])
        x += dx * h
        value += vx - psi[j, i]
    if 0 < j < res.m:
        dy, vy = _parabola_vertex(psi[j - 1, i], psi[j, i], psi[j + 1, i])
        y += dy * h
        value += vy - psi[j, i]
    return x, y, value


def vortex_centre(res, psi):
    """Minimum of psi (shaped [j, i]): (x, y, psi_min), refined between nodes.

    The node of the minimum is refined by a parabola through its neighbours
    along x and along y; on a wall node no refinement is made in that direction.
    """
    j, i = np.unravel_index(int(np.argmin(psi)), psi.shape)
    x, y, value = _refined_extremum(res, psi, i, j)
    return {"node": (int(i), int(j)), "node_x": float(res.x[j, i]), "node_y": float(res.y[j, i]),
            "node_psi": float(psi[j, i]), "x": float(x), "y": float(y), "psi": float(value)}


# The lower corners' first eddies: each is the largest psi (they turn against the primary
# vortex) in the quarter of the cavity next to its corner.
EDDY_REGIONS = {"bottom_left_1": ((0.0, 0.5), (0.0, 0.5)),
                "bottom_right_1": ((0.5, 1.0), (0.0, 0.5))}


def eddy_centre(res, psi, name):
    """The centre of a corner eddy (EDDY_REGIONS): (x, y, psi_max) refined between nodes
    like vortex_centre, or None when psi is not positive anywhere there (no eddy)."""
    (x0, x1), (y0, y1) = EDDY_REGIONS[name]
    inside = (res.x > x0 * res.n / res.m) & (res.x < x1 * res.n / res.m) & \
        (res.y > y0) & (res.y < y1)
    masked = np.where(inside, psi, -np.inf)
    j, i = np.unravel_index(int(np.argmax(masked)), psi.shape)
    if not inside[j, i] or psi[j, i] <= 0:
        return None
    x, y, value = _refined_extremum(res, psi, i, j)
    return {"x": float(x), "y": float(y), "psi": float(value)}


def value_at(res, field, x, y):
    """A field (shaped [j, i]) at the point (x, y), bilinear between the four nodes about it."""
    h = 1.0 / res.m
    fi = min(max(x / h, 0.0), float(res.n))
    fj = min(max(y / h, 0.0), float(res.m))
    i, j = min(int(fi), max(res.n - 1, 0)), min(int(fj), max(res.m - 1, 0))
    a, b = fi - i, fj - j
    i1, j1 = min(i + 1, res.n), min(j + 1, res.m)
    return float((1 - a) * (1 - b) * field[j, i] + a * (1 - b) * field[j, i1] +
                 (1 - a) * b * field[j1, i] + a * b * field[j1, i1])
