"""Grid convergence as Celik et al. (2008) set it out: the observed order from three grids,
the Richardson-extrapolated value and the grid convergence index (GCI) of the finest pair.

I. B. Celik, U. Ghia, P. J. Roache, C. J. Freitas, H. Coleman, P. E. Raad, "Procedure for
estimation and reporting of uncertainty due to discretization in CFD applications",
J. Fluids Eng. 130 (2008) 078001.

An order, an extrapolation and a GCI are given only where they mean something: the three
values converge monotonically, the order lies near the method's own (second order in space),
and the runs themselves moved, at their end, by much less than the grids differ. Otherwise
the result carries "problem", the reason, and nothing else is claimed.
"""

import math

# The safety factor of the GCI for three grids.
SAFETY = 1.25
# Observed orders outside this range, for a method of formal order 2, say that something
# other than the grid spacing (the stop, round-off, a non-asymptotic coarse grid) drives
# the differences.
PLAUSIBLE_ORDER = (1.0, 3.0)
# The runs' own change at their end must stay below this share of the fine-medium
# difference, or the order would measure where the runs stopped rather than the grid.
ITERATION_SHARE = 0.25


def _order_equation(e21, e32, r21, r32, tol, max_iter):
    """The order p of monotone differences (e21 / e32 > 0) by fixed-point iteration,
    p = (ln(e32 / e21) + ln((r21^p - 1) / (r32^p - 1))) / ln r21; None when it does not
    settle. Without the absolute value Celik et al. put around it, a divergent sequence
    (the fine change the larger) gives p <= 0 instead of a false positive order."""
    log_ratio = math.log(e32 / e21)
    p = log_ratio / math.log(r21)
    for _ in range(max_iter):
        if p <= 0:
            return p
        try:
            q = math.log((r21 ** p - 1) / (r32 ** p - 1))
        except (ValueError, ZeroDivisionError, OverflowError):
            return None
        p_new = (log_ratio + q) / math.log(r21)
        if abs(p_new - p) < tol:
            return p_new
        p = p_new
    return None


def observed_order(h, phi, tol=1e-12, max_iter=200, plausible=PLAUSIBLE_ORDER):
    """Three grids h[0] < h[1] < h[2] (fine to coarse) and their values: a dict with the
    order p, the extrapolated value, the relative errors and the GCI of the finest pair,
    or with "problem" saying why there is none (then "p" is absent; "p_observed" keeps an
    order that was found but is not plausible)."""
    h1, h2, h3 = h
    f1, f2, f3 = phi
    r21, r32 = h2 / h1, h3 / h2
    e21, e32 = f2 - f1, f3 - f2
    out = {"r21": r21, "r32": r32, "phi": tuple(phi), "oscillatory": False,
           "divergent": False}
    if e21 == 0 or e32 == 0:
        out["problem"] = "the same value on two grids"
        return out
    if e21 / e32 < 0:
        out["oscillatory"] = True
        out["problem"] = (f"oscillatory: the value moves by {-e32:+.3g} from the coarse to the "
                          f"medium grid and by {-e21:+.3g} from the medium to the fine one")
        return out
    p = _order_equation(e21, e32, r21, r32, tol, max_iter)
    if p is None:
        out["problem"] = "the order equation has no solution"
        return out
    if p <= 0:
        out["divergent"] = True
        out["problem"] = (f"divergent: the change from the medium to the fine grid "
                          f"({abs(e21):.3g}) is not smaller than from the coarse to the "
                          f"medium one ({abs(e32):.3g})")
        return out
    if not plausible[0] <= p <= plausible[1]:
        out["p_observed"] = p
        out["problem"] = (f"observed order {p:.3g} outside the plausible range "
                          f"{plausible[0]:g} to {plausible[1]:g} of a second-order method")
        return out
    rp = r21 ** p
    ext = (rp * f1 - f2) / (rp - 1)
    ea = abs((f1 - f2) / f1) if f1 != 0 else math.inf
    eext = abs((ext - f1) / ext) if ext != 0 else math.inf
    out.update(p=p, extrapolated=ext, ea21=ea, eext21=eext, gci21=SAFETY * ea / (rp - 1))
    return out


# The quantities of the report: key in a case's metrics, what it is.
QUANTITIES = [
    ("psi", "psi at the primary vortex"),
    ("vortex_x", "x of the primary vortex"),
    ("vortex_y", "y of the primary vortex"),
    ("u_min", "least U on x = 0.5"),
    ("v_max", "largest V on y = 0.5"),
    ("v_min", "least V on y = 0.5"),
    ("vorticity", "vorticity at the primary vortex"),
    ("eddy_bl_psi", "psi of the lower left eddy"),
    ("eddy_br_psi", "psi of the lower right eddy"),
]
# Botella and Peyret's vortex map gives these (the name of its vortex, the field).
REFERENCE = {"psi": ("primary", 2), "vortex_x": ("primary", 0), "vortex_y": ("primary", 1),
             "vorticity": ("primary", 3), "eddy_bl_psi": ("bottom_left_1", 2),
             "eddy_br_psi": ("bottom_right_1", 2)}


def late_change(rows, key):
    """The largest change a quantity could still make in the runs: from each run's settling
    record, the larger of its change over the last lid transits and the drift still to come
    (tools/settling.py); for a run without one, its change over the last stretch of the run
    (its value at its end against an earlier snapshot). None when a run has neither."""
    changes = [(r.get("settling_left") or {}).get(key,
                                                   (r.get("late_change") or {}).get(key))
               for r in rows]
    if any(c is None for c in changes):
        return None
    return max(changes)


def grid_study(rows):
    """The rows of one Reynolds number on grids of one shape: for each quantity the result
    of observed_order over the three finest grids, checked against how far the runs
    themselves still moved. None below three grids."""
    rows = sorted(rows, key=lambda r: -r["m"])  # finest first
    if len(rows) < 3:
        return None
    fine = rows[:3]
    h = [1.0 / r["m"] for r in fine]
    out = {"grids": [f"{r['n']} x {r['m']}" for r in fine], "h": h,
           "late_steps": [(r.get("late_from_step"), r.get("final_step")) for r in fine],
           "quantities": []}
    for key, label in QUANTITIES:
        phi = [r.get(key) for r in fine]
        if any(v is None for v in phi):
            continue
        difference = abs(phi[1] - phi[0])
        moved = late_change(fine, key)
        if moved is not None and moved >= ITERATION_SHARE * difference:
            o = {"phi": tuple(phi), "oscillatory": False, "divergent": False,
                 "problem": f"the runs still moved by up to {moved:.2g} over their last "
                            f"steps, not small against the fine-medium difference "
                            f"{difference:.2g}: the order would measure where they stopped"}
        else:
            o = observed_order(h, phi)
        o.update(key=key, label=label, late_change=moved, difference=difference)
        out["quantities"].append(o)
    return out
