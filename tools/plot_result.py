#!/usr/bin/python3
"""Draws a "Result.dat" as one PNG: speed and streamlines, and the centre-line profiles.

The streamlines are contours of the stream function. With --re the profiles
are drawn beside Ghia, Ghia & Shin's (1982) points for that Reynolds number, on a
square grid (theirs is a square cavity; on another grid a line says so and the
points are left out). The streamlines are drawn at Ghia's own contour values, so
that the corner eddies show; a second panel shows the vorticity.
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


def normalised_psi(res):
    """The stream function in units of the lid speed times the cavity height, as Ghia's:
    the file's mass stream function over the mean density, the lid speed and m."""
    return res.stream / (profiles.mean_density(res) * profiles.LID_SPEED * res.m)


def stream_levels(psi):
    """Ghia's own contour values that lie inside the field's range: the primary vortex's
    from -1e-10 to -0.1175 and the secondary vortices' from 1e-8 to 3e-3, whose spacing by
    orders of magnitude shows the corner eddies."""
    low, high = float(psi.min()), float(psi.max())
    return [v for v in ghia.stream_contour_levels() if low < v < high]


# Vorticity contours: both signs, dense near zero where the corner eddies turn.
VORTICITY_LEVELS = [-5.0, -4.0, -3.0, -2.0, -1.0, -0.5, 0.0, 0.5, 1.0, 2.0, 3.0]


def ghia_overlay(res, re):
    """Re when Ghia's points can be drawn beside this run, else (None, the reason)."""
    if re is None:
        return None, None
    if res.n != res.m:
        return None, (f"no Ghia points: their data are for a square cavity, and this grid is "
                      f"{res.n} x {res.m}")
    return re, None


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


def colour_bar(fig, ax, image, label):
    """A colour bar as tall as the picture beside it, whatever the grid's aspect: a bar
    sized as a share of the axes box would stand twice as tall as a 2:1 picture."""
    from mpl_toolkits.axes_grid1 import make_axes_locatable
    cax = make_axes_locatable(ax).append_axes("right", size="4%", pad=0.08)
    return fig.colorbar(image, cax=cax, label=label)


def draw(res, re=None, title=None):
    """Speed and streamlines, vorticity, and the two centre-line profiles; re only where
    ghia_overlay allows it."""
    fig, axes = plt.subplots(2, 2, figsize=(12, 9.6))
    (ax_map, ax_w), (ax_u, ax_v) = axes
    speed = res.speed()
    width = res.n / res.m
    image = ax_map.imshow(speed, origin="lower", extent=(0, width, 0, 1), cmap="viridis",
                          interpolation="bilinear", vmin=0.0, vmax=max(1.0, float(speed.max())))
    colour_bar(fig, ax_map, image, "speed / lid speed")
    psi = normalised_psi(res)
    levels = stream_levels(psi)
    if levels:
        primary = [v for v in levels if v < 0]
        secondary = [v for v in levels if v > 0]
        if primary:
            ax_map.contour(res.x, res.y, psi, levels=primary, colors="white",
                           linestyles="solid", linewidths=0.7)
        if secondary:
            ax_map.contour(res.x, res.y, psi, levels=secondary, colors="orange",
                           linestyles="solid", linewidths=0.7)
    ax_map.set_aspect("equal")
    ax_map.set_xlabel("x")
    ax_map.set_ylabel("y")
    ax_map.set_title("speed; streamlines at Ghia's levels (orange: secondary vortices)",
                     fontsize="medium")

    w = res.vorticity()
    limit = 5.0
    image = ax_w.imshow(np.clip(w, -limit, limit), origin="lower", extent=(0, width, 0, 1),
                        cmap="RdBu_r", interpolation="bilinear", vmin=-limit, vmax=limit)
    colour_bar(fig, ax_w, image, "vorticity dV/dx - dU/dy (clipped at +-5)")
    ax_w.contour(res.x, res.y, w, levels=VORTICITY_LEVELS, colors="k", linestyles="solid",
                 linewidths=0.5)
    ax_w.set_aspect("equal")
    ax_w.set_xlabel("x")
    ax_w.set_ylabel("y")
    ax_w.set_title("vorticity (central differences of U and V)", fontsize="medium")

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
    if re is not None:
        try:
            ghia_points(re)  # no data for this Re: refused before anything is drawn
        except ValueError as e:
            result_file.fail(prog, f"{args.result}: {e}")
    shown, why = ghia_overlay(res, re)
    if why:
        print(f"{prog}: {why}")
    try:
        fig = draw(res, shown, args.title)
    except ValueError as e:  # a fluid at rest has no stream function to scale
        why = (f"a {res.n} x {res.m} grid has no interior node, so there is no flow to draw"
               if res.n < 2 or res.m < 2 else str(e))
        result_file.fail(prog, f"{args.result}: {why}")
    try:
        fig.savefig(out, dpi=args.dpi)
    except OSError as e:
        result_file.fail(prog, f"{out}: cannot write: {e.strerror}")
    print(f"{out}: written")
    return 0


if __name__ == "__main__":
    sys.exit(main())
