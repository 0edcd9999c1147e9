"""Benchmark data of Ghia, Ghia & Shin (1982) and newer references, from data/ghia1982/.

Tables: U(x = 0.5, y) and V(x, y = 0.5) at Ghia's 17 stations, the primary
vortex centres, and the cells that look misprinted (left out of comparisons).
"""

import csv
import os

import numpy as np

DATA_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data", "ghia1982")

U_FILE = "u_vertical_centerline.csv"
V_FILE = "v_horizontal_centerline.csv"
BOTELLA_U_FILE = "botella_peyret_1998_re1000_u_vertical_centerline.csv"
BOTELLA_V_FILE = "botella_peyret_1998_re1000_v_horizontal_centerline.csv"
STREAM_LEVELS_FILE = "stream_contour_levels.csv"
VORTEX_MAP_FILE = "vortex_map_botella_peyret_1998_re1000.csv"


def _read_rows(name):
    with open(os.path.join(DATA_DIR, name), newline="") as f:
        return list(csv.DictReader(f))


def read_profile(name, re):
    """(stations, values) of one Reynolds-number column; None when the file lacks it."""
    rows = _read_rows(name)
    coord = next(iter(rows[0]))
    key = f"Re{re}"
    if key not in rows[0]:
        return None
    return (np.array([float(r[coord]) for r in rows]), np.array([float(r[key]) for r in rows]))


def exact_stations(printed):
    """The centre-line stations are nodes of Ghia's 129-point grid, printed to 4 decimals."""
    return np.round(np.asarray(printed) * 128.0) / 128.0


def reynolds_numbers():
    rows = _read_rows(U_FILE)
    return [int(k[2:]) for k in rows[0] if k.startswith("Re")]


def suspect_stations(table, re):
    """Stations of table ("u" or "v") at this Reynolds number that are misprinted."""
    return {float(r["coord"]) for r in _read_rows("suspect_cells.csv")
            if r["table"] == table and int(r["Re"]) == re}


def vortex_references(re):
    """[(source, x, y, psi or None)] for the primary vortex at this Reynolds number."""
    out = []
    for r in _read_rows("vortex_centres.csv"):
        if int(r["Re"]) == re:
            psi = float(r["psi"]) if r["psi"] else None
            out.append((r["source"], float(r["x"]), float(r["y"]), psi))
    return out


def centre_lines(re):
    """Ghia's U and V profiles and, where published, Botella & Peyret's.

    Returns {"u": (y, ghia, botella or None, suspect), "v": (x, ...)}, or None
    when Ghia has no column for this Reynolds number.
    """
    u = read_profile(U_FILE, re)
    v = read_profile(V_FILE, re)
    if u is None or v is None:
        return None
    bu = read_profile(BOTELLA_U_FILE, re)
    bv = read_profile(BOTELLA_V_FILE, re)
    return {"u": (u[0], u[1], None if bu is None else bu[1], suspect_stations("u", re)),
            "v": (v[0], v[1], None if bv is None else bv[1], suspect_stations("v", re))}


def stream_contour_levels():
    """The stream function values of Ghia's streamline figures, ascending: from -0.1175 at
    the primary vortex's core to 3e-3 in the secondary vortices, spaced so that the corner
    eddies, some orders of magnitude weaker, show."""
    with open(os.path.join(DATA_DIR, STREAM_LEVELS_FILE), newline="") as f:
        rows = list(csv.DictReader(line for line in f if not line.startswith("#")))
    return sorted(float(r["psi"]) for r in rows)


def vortex_map(re):
    """Botella & Peyret's vortex map at this Reynolds number: {name: (x, y, psi, vorticity)}
    for "primary", "bottom_left_1", "bottom_right_1" (the first corner eddies) and
    "bottom_left_2", "bottom_right_2" (their own corner eddies); {} where there is none."""
    try:
        rows = _read_rows(VORTEX_MAP_FILE)
    except OSError:
        return {}
    return {r["vortex"]: (float(r["x"]), float(r["y"]), float(r["psi"]), float(r["vorticity"]))
            for r in rows if float(r["Re"]) == re}
