#!/usr/bin/python3
"""Draws a "Result.dat" as one PNG: speed and streamlines, and the centre-line profiles.

The streamlines are contours of the stream function. With --re the profiles
are drawn beside Ghia, Ghia & Shin's (1982) points for that Reynolds number.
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
import numpy as np  # noqa: E402

import ghia  # noqa: E402
import profiles  # noqa: E402
import result_file  # noqa: E402


def stream_levels(psi):
    """Evenly spaced levels through the main vortex, finer ones for the corner eddies."""
    low, high = float(psi.min()), float(psi.max())
    levels = list(np.linspace(low, 0.0, 12)[1:-1]) if low < 0 else []
    if high > 0:
        levels += list(high * np.array([0.05, 0.2, 0.5, 0.8]))
    return sorted(levels)


def ghia_points(re):
    """Ghia's centre-line points without the misprinted cells: ((y, U), (x, V)) arrays."""
    lines = ghia.centre_lines(re)
    if lines is None:
        raise ValueError(f"no Ghia data for Re {re:g}; available: "
                         + ", ".join(str(r) for r in ghia.reynolds_numbers()))
    gy, gu, _, u_bad = lines["u"]
    gx, gv, _, v_bad = lines["v"]
    keep_u = np.array([y not in u_bad for y in gy])
    keep_v = np.array([x not in v_bad for x in gx])
    return (gy[keep_u], gu[keep_u]), (gx[keep_v], gv[keep_v])


def draw_ghia_points(ax_u, ax_v, re):
    """Ghia's points on a U(y) axis and a V(x) axis, as open red circles."""
    (gy, gu), (gx, gv) = ghia_points(re)
    ax_u.plot(gu, gy, "o", mfc="none", color="C3", label="Ghia et al. 1982")
    ax_v.plot(gx, gv, "o", mfc="none", color="C3", label="Ghia et al. 1982")


def draw(res, re=None, title=None):
    fig, (ax_map, ax_u, ax_v) = plt.subplots(
        1, 3, figsize=(13, 4.6), gridspec_kw={"width_ratios": [1.25, 1, 1]})
    speed = res.speed()
    width = res.n / res.m
    image = ax_map.imshow(speed, origin="lower", extent=(0, width, 0, 1), cmap="viridis",
                          interpolation="bilinear", vmin=0.0, vmax=max(1.0, float(speed.max())))
    fig.colorbar(image, ax=ax_map, fraction=0.046, pad=0.04, label="speed / lid speed")
    levels = stream_levels(res.stream)
    if levels:
        ax_map.contour(res.x, res.y, res.stream, levels=levels, colors="white", linestyles="solid",
                       linewidths=0.7)
    ax_map.set_aspect("equal")
    ax_map.set_xlabel("x")
    ax_map.set_ylabel("y")
    ax_map.set_title("speed and streamlines")

    xc = profiles.centre_x(res)
    ys = res.y[:, 0]
    xs = res.x[0, :]
    ax_u.plot(profiles.vertical_line(res, res.u, xc), ys, "-", color="C0", label="run")
    ax_u.set_xlabel(f"U at x = {xc:.4g}")
    ax_u.set_ylabel("y")
    ax_u.set_title("U on the vertical centre line")
    ax_v.plot(xs, profiles.horizontal_line(res, res.v, 0.5), "-", color="C0", label="run")
    ax_v.set_xlabel("x")
    ax_v.set_ylabel("V at y = 0.5")
    ax_v.set_title("V on the horizontal centre line")

    if re is not None:
        draw_ghia_points(ax_u, ax_v, re)
    for ax in (ax_u, ax_v):
        ax.grid(True, alpha=0.3)
        ax.legend(loc="best", fontsize="small")
    fig.suptitle(title or f"{res.path}: {res.n} x {res.m} grid"
                 + (f", Re {re:g}" if re is not None else ""))
    fig.tight_layout()
    return fig


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("result", metavar="RESULT_FILE", help='a "Result.dat" written by cavity')
    parser.add_argument("--re", type=float, default=None,
                        help="Reynolds number of the run: adds Ghia's points to the profiles")
    parser.add_argument("-o", "--output", metavar="OUT.png",
                        help="output file (default: RESULT_FILE with the suffix .png)")
    parser.add_argument("--title", help="title above the plots")
    parser.add_argument("--dpi", type=int, default=100)
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])
    res = result_file.load_or_exit(args.result, prog)
    re = None if args.re is None else (int(args.re) if args.re == int(args.re) else args.re)
    out = args.output or os.path.splitext(args.result)[0] + ".png"
    try:
        fig = draw(res, re, args.title)
        fig.savefig(out, dpi=args.dpi)
    except ValueError as e:
        result_file.fail(prog, f"{args.result}: {e}")
    except OSError as e:
        result_file.fail(prog, f"{out}: cannot write: {e.strerror}")
    print(f"{out}: written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
