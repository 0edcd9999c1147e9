"""The cases of a study: grids x Reynolds numbers, their names and a guess of their work."""


def re_text(value):
    """A Reynolds number as the parameter file gets it and as case names show it."""
    return str(int(value)) if float(value) == int(value) else repr(float(value))


LID_SPEED = 0.1


def case_name(n, m, re, tolerance=None, lid_speed=None, settle=None, transits=None):
    """n64-m64-re100; a stop tolerance other than the usual one is part of the name
    (n64-m64-re100-tol1e-09), and so are a lid speed other than 0.1 (-u0.05) and the
    settling stop (-settle0.0001x10: its bound and lid transits), so that cases stopped by
    different tests or run at different speeds never mix."""
    name = f"n{n}-m{m}-re{re_text(re)}"
    if tolerance is not None:
        name += f"-tol{tolerance}"
    if lid_speed is not None:
        name += f"-u{lid_speed}"
    if settle is not None:
        name += f"-settle{settle}x{transits:g}"
    return name


def lid_speed_of(m, coarsest, scaling):
    """The lid speed of a grid m high: 0.1 on every grid (acoustic scaling: the Mach number
    stays, tau = 0.5 + 0.3 m / Re changes with the grid), or 0.1 coarsest / m (diffusive:
    tau stays, the Mach number falls as 1 / m). None for 0.1, the program's own."""
    if scaling == "acoustic" or m == coarsest:
        return None
    return repr(LID_SPEED * coarsest / m)


def make_cases(res, grids, nms, tolerance=None, scaling="acoustic", settle=None,
               transits=None):
    cases, seen = [], set()
    shapes = [(g, g) for g in grids] + [tuple(p) for p in nms]
    coarsest = min((m for _, m in shapes), default=1)
    for re in res:
        for n, m in shapes:
            lid = lid_speed_of(m, coarsest, scaling)
            name = case_name(n, m, re, tolerance, lid, settle, transits)
            if name not in seen:
                seen.add(name)
                cases.append({"name": name, "n": n, "m": m, "re": re_text(re),
                              "tolerance": tolerance, "lid_speed": lid, "settle": settle,
                              "transits": transits})
    return cases


def case_lid_speed(case):
    return float(case.get("lid_speed") or LID_SPEED)


def work_guess(case):
    """A rough number of node updates of a case (steps grow with the grid and Re)."""
    n, m, re = case["n"], case["m"], float(case["re"])
    steps = 3000.0 * (max(n, m) / 64.0) ** 0.65 * (max(re, 50.0) / 100.0) ** 0.75
    steps *= LID_SPEED / case_lid_speed(case)   # a slower lid takes longer to cross
    return (n + 1) * (m + 1) * steps
