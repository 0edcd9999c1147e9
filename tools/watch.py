#!/usr/bin/python3
"""Watches a cavity run: redraws its flow and residual history as they change.

    watch.py DIR [--once] [-o OUT.png] [--interval SECONDS] [--window]

DIR is the run's folder (./run.sh N M [RE] runs in run/nN-mM-reRE/): its "Result.dat", which
the program replaces whole at every progress report, and its residual history (history.csv,
from CAVITY_HISTORY), which grows by a line a step. Every time either changes, OUT.png
(default DIR/watch.png) is drawn again: the speed with the streamlines of the latest
snapshot, the residual of every step against the stop test, whether the flow has settled
(tools/settling.py: from DIR/settling.csv, which ./run.sh keeps, else from the snapshots
the watch sees), the steps done and the time left, from where a straight line through log(residual) over the last quarter of the steps
meets the stop test's bound. It only reads the run's files, so the run goes on exactly as
it would unwatched. --window also shows the view in a window, where there is a display.
"""

import argparse
import math
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy", "matplotlib")

import matplotlib  # noqa: E402
import numpy as np  # noqa: E402

import history  # noqa: E402
import result_file  # noqa: E402
import settling  # noqa: E402
from study.common import duration_text  # noqa: E402

DEFAULT_TOLERANCE = 1.0e-7


def file_key(path):
    """What tells one version of a file from the next: a renamed-in snapshot has another
    inode, a growing history another size."""
    try:
        st = os.stat(path)
    except OSError:
        return None
    return (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns)


read_whole_result = settling.read_whole_result
STEP_LIMIT = 1_000_000


class FlowFollower:
    """Whether the run's flow has settled: from DIR/settling.csv where ./run.sh keeps the
    record, else from the snapshots this watch itself sees (at the history's last step)."""

    def __init__(self, folder, lid_speed):
        self.path = os.path.join(folder, "settling.csv")
        self.lid_speed = lid_speed
        self.own = None
        self.m = None

    def text(self, res, follower):
        if res is None:
            return None
        if res.n < 2 or res.m < 2:
            return "no interior node, nothing to settle"
        if self.m != res.m:
            self.m, self.own = res.m, settling.Sampler(res.m, self.lid_speed)
        samples = settling.read_samples(self.path)
        lid = settling.read_lid_speed(self.path) or self.lid_speed
        if not samples:
            if follower.last is not None:
                self.own.every = 0
                self.own.offer(follower.last[0], res.path)
            samples = self.own.samples
        return settling.verdict_text(settling.verdict(samples, res.m, lid))


class HistoryFollower:
    """The residual history so far, read a piece at a time as the file grows: the stop
    test's bound from its comment line and (step, residual, seconds) of every step, thinned
    evenly beyond LIMIT samples so that an hour-long run stays cheap to draw."""

    LIMIT = 20000

    def __init__(self, path):
        self.path = path
        self.reset(None)

    def reset(self, identity):
        self.identity = identity
        self.offset = 0
        self.rest = b""
        self.every = 1
        self.count = 0
        self.samples = []
        self.last = None
        self.tolerance = None
        self.isa = None
        self.threads = None

    def read(self):
        """Reads what was added; True when there is something new."""
        try:
            with open(self.path, "rb") as f:
                st = os.fstat(f.fileno())
                identity = (st.st_dev, st.st_ino)
                # Another run started in the folder: its file is new, or was cut back.
                if identity != self.identity or st.st_size < self.offset:
                    self.reset(identity)
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return False
        if not data:
            return False
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()  # a line still being written
        for line in lines:
            if line.startswith(b"#"):
                try:
                    self.tolerance, self.isa, self.threads = history.parse_comment(
                        line.decode("ascii"), self.path)
                except (history.HistoryError, UnicodeDecodeError):
                    pass
                continue
            parts = line.split(b",")
            if len(parts) != 3 or not parts[0].isdigit():
                continue
            try:
                step, res, sec = int(parts[0]), float(parts[1]), float(parts[2])
            except ValueError:
                continue
            self.last = (step, res, sec)
            self.count += 1
            if self.count % self.every == 0:
                self.samples.append(self.last)
                if len(self.samples) >= self.LIMIT:
                    self.samples = self.samples[::2]
                    self.every *= 2
        return True

    def bound(self):
        return self.tolerance if self.tolerance is not None else DEFAULT_TOLERANCE

    def as_history(self):
        rows = self.samples + ([self.last] if self.samples and self.last != self.samples[-1]
                               else [])
        a = np.array(rows, dtype=float).reshape(-1, 3)
        return history.History(self.path, a[:, 0].astype(np.int64), a[:, 1], a[:, 2],
                               self.tolerance, self.isa, self.threads)

    def finished(self):
        """The last step's residual is below the bound: that step was the run's last."""
        return self.last is not None and not self.last[1] >= self.bound()

    def time_left(self):
        """(seconds, steps) still to run until the residual meets the bound, or None while
        the residual is not falling or too few steps are in. A line through log(residual)
        against step over the last quarter of the steps averages over the swings of the
        pressure waves; each step still to run takes the mean time of that quarter's."""
        if self.last is None:
            return None
        now = self.last[0]
        window = [s for s in self.samples if s[0] >= 0.75 * now and s[1] > 0]
        if len(window) < 20 or window[-1][0] - window[0][0] < 100:
            return None
        steps = np.array([s[0] for s in window], dtype=float)
        logs = np.log([s[1] for s in window])
        slope, intercept = np.polyfit(steps, logs, 1)
        if slope >= 0:
            return None
        left = max(0.0, (math.log(self.bound()) - (intercept + slope * now)) / slope)
        per_step = (window[-1][2] - window[0][2]) / (window[-1][0] - window[0][0])
        return left * per_step, left


def progress_text(follower):
    """The steps done and the time left, in one line."""
    if follower.last is None:
        return "no step yet"
    step, res, sec = follower.last
    done = f"step {step:,}, residual {res:.3g}, {duration_text(sec)} of stepping"
    if follower.finished():
        return f"finished at step {step:,}, residual {res!r} below the stop test " \
               f"{follower.bound():.3g}, {duration_text(sec)} of stepping"
    if step >= STEP_LIMIT:
        return f"stopped at the STEP LIMIT {STEP_LIMIT:,}, residual {res!r} still above the " \
               f"stop test {follower.bound():.3g}, {duration_text(sec)} of stepping"
    left = follower.time_left()
    if left is None:
        return done + "; time left not known yet (the residual is not falling steadily)"
    seconds, steps = left
    return done + f"; about {duration_text(seconds)} left at the last quarter's rate of " \
                  f"decay ({steps:,.0f} steps to the stop test {follower.bound():.3g})"


def draw_flow(ax, res, when):
    import plot_result
    if res is None:
        ax.text(0.5, 0.5, "no whole snapshot yet", ha="center", va="center",
                transform=ax.transAxes)
        ax.set_axis_off()
        return
    if res.n < 2 or res.m < 2:
        ax.text(0.5, 0.5, f"a {res.n} x {res.m} grid has no interior node:\nno flow to draw",
                ha="center", va="center", transform=ax.transAxes)
        ax.set_axis_off()
        return
    # A picture some 400 nodes across shows all a screen can: on a finer grid every k-th node.
    k = max(1, math.ceil(max(res.n, res.m) / 400))
    speed = res.speed()[::k, ::k]
    width = res.n / res.m
    image = ax.imshow(speed, origin="lower", extent=(0, width, 0, 1), cmap="viridis",
                      interpolation="bilinear", vmin=0.0, vmax=max(1.0, float(speed.max())))
    # A bar of the image's own height, whatever the grid's shape.
    from mpl_toolkits.axes_grid1 import make_axes_locatable
    bar = make_axes_locatable(ax).append_axes("right", size="4%", pad=0.08)
    ax.figure.colorbar(image, cax=bar, label="speed / lid speed")
    try:
        psi = plot_result.normalised_psi(res)
    except ValueError:  # the fluid is still at rest
        psi = None
    if psi is not None:
        levels = plot_result.stream_levels(psi)
        for colour, chosen in (("white", [v for v in levels if v < 0]),
                               ("orange", [v for v in levels if v > 0])):
            if chosen:
                ax.contour(res.x[::k, ::k], res.y[::k, ::k], psi[::k, ::k], levels=chosen,
                           colors=colour, linestyles="solid", linewidths=0.7)
    ax.set_aspect("equal")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    ax.set_title(f"{res.n} x {res.m} grid: snapshot of {when}", fontsize="medium")


def draw_view(fig, folder, res, result_time, follower, flow=None):
    import plot_history
    fig.clf()
    ax_flow, ax_res = fig.subplots(1, 2, gridspec_kw={"width_ratios": [1, 1.15]})
    when = time.strftime("%H:%M:%S", time.localtime(result_time)) if result_time else ""
    draw_flow(ax_flow, res, when)
    if follower.last is None:
        ax_res.text(0.5, 0.5, "no residual history yet", ha="center", va="center",
                    transform=ax_res.transAxes)
        ax_res.set_axis_off()
    else:
        plot_history.draw(follower.as_history(), follower.bound(), None, ax=ax_res)
        ax_res.set_title("residual of every step", fontsize="medium")
    name = os.path.normpath(folder)
    if name in (".", ".."):
        name = os.path.abspath(folder)
    title = f"{name}\n{progress_text(follower)}" + (f"\nflow: {flow}" if flow else "")
    fig.suptitle(title, fontsize="medium")
    fig.tight_layout()


def write_png(fig, out, dpi):
    """Drawn beside OUT and renamed onto it, so that a viewer never opens half a picture."""
    partial = os.path.join(os.path.dirname(out) or ".", "." + os.path.basename(out) + ".partial")
    fig.savefig(partial, dpi=dpi, format="png")
    os.replace(partial, out)


def open_window():
    """An interactive backend where there is a display, else None (the PNG alone)."""
    if not (os.environ.get("DISPLAY") or os.environ.get("WAYLAND_DISPLAY")):
        return "no display"
    for backend in ("TkAgg", "QtAgg", "GTK3Agg"):
        try:
            matplotlib.use(backend, force=True)
            import matplotlib.pyplot as plt
            plt.figure()
            plt.close("all")
            return None
        except Exception:  # a backend whose toolkit is missing: try the next
            continue
    matplotlib.use("Agg", force=True)
    return "no window toolkit for matplotlib (Debian: python3-tk)"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder", metavar="DIR", help="the run's folder")
    parser.add_argument("-o", "--output", metavar="OUT.png",
                        help="the picture (default: DIR/watch.png)")
    parser.add_argument("--history", default="history.csv",
                        help="the history file's name in DIR (default: history.csv)")
    parser.add_argument("--interval", type=float, default=2.0,
                        help="seconds between two looks at the files (default: 2)")
    parser.add_argument("--once", action="store_true",
                        help="draw once and stop (exit status 1 when there is nothing to draw)")
    parser.add_argument("--window", action="store_true",
                        help="show the view in a window too, where there is a display")
    parser.add_argument("--dpi", type=int, default=80)
    parser.add_argument("--lid-speed", type=float, default=0.1,
                        help="the run's CAVITY_LID_SPEED (default: the one DIR/settling.csv "
                             "names, else 0.1): a lid transit, over which the flow's change is "
                             "judged, is m / lid speed steps")
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])
    if not os.path.isdir(args.folder):
        result_file.fail(prog, f"{args.folder}: not a folder")
    if args.interval <= 0:
        result_file.fail(prog, f"--interval must be positive (it is {args.interval:g})")
    out = args.output or os.path.join(args.folder, "watch.png")
    window = False
    if args.window:
        why = open_window()
        if why:
            print(f"{prog}: no window ({why}); drawing {out} only", flush=True)
        window = why is None
    if not window:
        matplotlib.use("Agg", force=True)
    import matplotlib.pyplot as plt

    result_path = os.path.join(args.folder, "Result.dat")
    follower = HistoryFollower(os.path.join(args.folder, args.history))
    flows = FlowFollower(args.folder, args.lid_speed)
    fig = plt.figure(figsize=(12, 5.2))
    res, res_key, res_time = None, None, None
    shown = None
    try:
        while True:
            changed = follower.read()
            key = file_key(result_path)
            if key is not None and key != res_key:
                snapshot = read_whole_result(result_path)
                if snapshot is not None:
                    res, res_key, res_time, changed = snapshot, key, key[3] / 1e9, True
            if changed or shown is None:
                if res is None and follower.last is None:
                    if args.once:
                        result_file.fail(prog, f"{args.folder}: nothing to draw yet (no whole "
                                               f"Result.dat, no steps in {args.history})")
                else:
                    flow = flows.text(res, follower)
                    draw_view(fig, args.folder, res, res_time, follower, flow)
                    try:
                        write_png(fig, out, args.dpi)
                    except OSError as e:
                        result_file.fail(prog, f"{out}: cannot write: {e.strerror}")
                    shown = progress_text(follower)
                    print(f"{out}: {shown}" + (f"\n{out}: flow: {flow}" if flow else ""),
                          flush=True)
                    if window:
                        fig.canvas.draw_idle()
            if args.once:
                return 0
            if window:
                plt.pause(args.interval)
            else:
                time.sleep(args.interval)
    except KeyboardInterrupt:
        return 0


if __name__ == "__main__":
    sys.exit(main())
