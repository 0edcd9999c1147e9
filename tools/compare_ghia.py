#!/usr/bin/python3
"""Compares a finished run's "Result.dat" with Ghia, Ghia & Shin (1982).

Prints U on the vertical centre line and V on the horizontal one at Ghia's
stations, their differences to Ghia (and to Botella & Peyret at Re 1000), the
largest and root-mean-square differences, and the primary vortex; where Botella & Peyret
give their vortex map (Re 1000), the primary vortex and the first eddy of each lower corner
against it: position, psi and vorticity.
Misprinted Ghia cells and the wall stations (where the values are imposed)
are shown but not counted.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy")

import numpy as np  # noqa: E402

import ghia  # noqa: E402
import profiles  # noqa: E402
import result_file  # noqa: E402


def _profile_rows(stations, run, ref, other, suspect):
    rows = []
    for s, r, g, o in zip(stations, run, ref, other if other is not None else [None] * len(ref)):
        wall = s in (0.0, 1.0)
        rows.append({"station": float(s), "run": float(r), "ghia": float(g),
                     "diff": float(r - g), "other_diff": None if o is None else float(r - o),
                     "counted": not wall and s not in suspect,
                     "note": "wall" if wall else ("misprint" if s in suspect else "")})
    return rows


def _stats(rows, key="diff"):
    diffs = np.array([r[key] for r in rows if r["counted"] and r[key] is not None])
    if diffs.size == 0:
        return None
    k = int(np.argmax(np.abs(diffs)))
    counted = [r for r in rows if r["counted"]]
    return {"max": float(abs(diffs[k])), "at": counted[k]["station"],
            "rms": float(np.sqrt(np.mean(diffs * diffs))), "count": int(diffs.size)}


def compare(res, re, rho=None, lid_speed=profiles.LID_SPEED):
    """The comparison as a dict; raises ValueError when it cannot be made. lid_speed is the
    run's (CAVITY_LID_SPEED): the file's velocities are in its units, its Stream is not."""
    if res.n != res.m:
        raise ValueError(f"Ghia's cavity is square; this grid is {res.n} x {res.m}")
    lines = ghia.centre_lines(re)
    if lines is None:
        known = ", ".join(str(r) for r in ghia.reynolds_numbers())
        raise ValueError(f"no Ghia data for Re {re:g}; available: {known}")
    ys, u_ref, u_other, u_suspect = lines["u"]
    xs, v_ref, v_other, v_suspect = lines["v"]
    u_run = profiles.u_centre_line(res, ghia.exact_stations(ys))
    v_run = profiles.v_centre_line(res, ghia.exact_stations(xs))
    u_rows = _profile_rows(ys, u_run, u_ref, u_other, u_suspect)
    v_rows = _profile_rows(xs, v_run, v_ref, v_other, v_suspect)

    density = profiles.mean_density(res, lid_speed) if rho is None else rho
    psi = res.stream / (density * lid_speed * res.m)
    return {
        "n": res.n, "m": res.m, "re": re, "density": density, "lid_speed": lid_speed,
        "density_estimated": rho is None,
        "u": u_rows, "v": v_rows,
        "u_stats": _stats(u_rows), "v_stats": _stats(v_rows),
        "u_other_stats": _stats(u_rows, "other_diff") if u_other is not None else None,
        "v_other_stats": _stats(v_rows, "other_diff") if v_other is not None else None,
        "vortex": profiles.vortex_centre(res, psi),
        "vortex_volume": profiles.vortex_centre(res, profiles.volume_stream(res)),
        "vortex_refs": ghia.vortex_references(re),
        "vortex_map": vortex_map_rows(res, psi, re),
    }


MAPPED = ["primary", "bottom_left_1", "bottom_right_1"]


def vortex_map_rows(res, psi, re):
    """[(name, run (x, y, psi, vorticity) or None, reference)] for the vortices of Botella
    and Peyret's map that a grid resolves: the primary vortex and the first corner eddies
    (their own corner eddies, with psi some 1e-8, are left out)."""
    ref = ghia.vortex_map(re)
    if not ref or res.n < 2 or res.m < 2:
        return []
    vort = res.vorticity()
    rows = []
    for name in MAPPED:
        if name not in ref:
            continue
        c = profiles.vortex_centre(res, psi) if name == "primary" else \
            profiles.eddy_centre(res, psi, name)
        run = None if c is None else (c["x"], c["y"], c["psi"],
                                      profiles.value_at(res, vort, c["x"], c["y"]))
        rows.append((name, run, ref[name]))
    return rows


def _print_profile(title, coord, rows, stats, other_stats, out):
    has_other = other_stats is not None
    print(title, file=out)
    head = f"  {coord:>6}  {'run':>9}  {'Ghia':>9}  {'run-Ghia':>9}"
    if has_other:
        head += f"  {'run-B&P':>9}"
    print(head, file=out)
    for r in rows:
        line = f"  {r['station']:6.4f}  {r['run']:9.5f}  {r['ghia']:9.5f}  {r['diff']:+9.5f}"
        if has_other:
            line += f"  {r['other_diff']:+9.5f}"
        if r["note"]:
            line += f"  ({r['note']}, not counted)"
        print(line, file=out)
    print(f"  largest |run-Ghia| {stats['max']:.5f} at {coord} = {stats['at']:.4f}, "
          f"rms {stats['rms']:.5f} over {stats['count']} stations", file=out)
    if has_other:
        print(f"  largest |run-B&P|  {other_stats['max']:.5f} at {coord} = {other_stats['at']:.4f}, "
              f"rms {other_stats['rms']:.5f} (Botella & Peyret 1998, spectral)", file=out)


def print_report(result, path, out=sys.stdout):
    print(f"{path}: {result['n']} x {result['m']} grid, compared with Ghia, Ghia & Shin (1982) "
          f"at Re {result['re']:g}", file=out)
    _print_profile("U on the vertical centre line x = 0.5", "y", result["u"],
                   result["u_stats"], result["u_other_stats"], out)
    _print_profile("V on the horizontal centre line y = 0.5", "x", result["v"],
                   result["v_stats"], result["v_other_stats"], out)
    vc = result["vortex"]
    how = "estimated from Stream and U" if result["density_estimated"] else "given"
    print(f"Primary vortex (psi = Stream / (density {result['density']:.5f} ({how}) "
          f"x lid speed {result.get('lid_speed', profiles.LID_SPEED):g} x m {result['m']}))",
          file=out)
    print(f"  {'run':<18}  x {vc['x']:.4f}  y {vc['y']:.4f}  psi {vc['psi']:+.6f}"
          f"   (node i={vc['node'][0]} j={vc['node'][1]}: psi {vc['node_psi']:+.6f})", file=out)
    vv = result["vortex_volume"]
    print(f"  {'run, U only':<18}  x {vv['x']:.4f}  y {vv['y']:.4f}  psi {vv['psi']:+.6f}"
          f"   (stream function of U, no density)", file=out)
    for source, x, y, p in result["vortex_refs"]:
        ptext = f"psi {p:+.6f}" if p is not None else "psi    -"
        diff = f"   run-ref {vc['psi'] - p:+.6f} ({100 * (vc['psi'] - p) / abs(p):+.2f} %)" \
            if p is not None else ""
        print(f"  {source:<18}  x {x:.4f}  y {y:.4f}  {ptext}{diff}", file=out)
    if result.get("vortex_map"):
        print("Vortex map against Botella & Peyret (1998), spectral (vorticity dV/dx - dU/dy "
              "at the centre)", file=out)
        for name, run, ref in result["vortex_map"]:
            rx, ry, rp, rw = ref
            print(f"  {name:<15} B&P  x {rx:.4f}  y {ry:.4f}  psi {rp:+.6e}  "
                  f"vorticity {rw:+.4f}", file=out)
            if run is None:
                print(f"  {'':<15} run  none (psi is not positive in its corner's quarter)",
                      file=out)
                continue
            x, y, p, w = run
            print(f"  {'':<15} run  x {x:.4f}  y {y:.4f}  psi {p:+.6e}  vorticity {w:+.4f}"
                  f"   run-ref psi {100 * (p - rp) / abs(rp):+.2f} %, vorticity "
                  f"{100 * (w - rw) / abs(rw):+.2f} %", file=out)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("result", metavar="RESULT_FILE", help='a "Result.dat" of a finished run')
    parser.add_argument("--re", type=float, required=True, help="Reynolds number of the run")
    parser.add_argument("--rho", type=float, default=None,
                        help="mean density to scale Stream by (default: read from the file)")
    parser.add_argument("--lid-speed", type=float, default=profiles.LID_SPEED,
                        help="the run's lid speed, CAVITY_LID_SPEED (default 0.1)")
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])
    res = result_file.load_or_exit(args.result, prog)
    re = int(args.re) if args.re == int(args.re) else args.re
    try:
        if not 0 < args.lid_speed <= 0.5:
            raise ValueError(f"--lid-speed must be a positive number of at most 0.5 (it is "
                             f"{args.lid_speed:g})")
        result = compare(res, re, args.rho, args.lid_speed)
    except ValueError as e:
        result_file.fail(prog, f"{args.result}: {e}")
    print_report(result, args.result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
