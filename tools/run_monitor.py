#!/usr/bin/python3
"""Beside a run of ./run.sh N M [RE]: its progress line, its settling record and its
opt-in settling stop.

    run_monitor.py DIR M --pid-file FILE [--lid-speed U] [--progress]
                   [--settle BOUND] [--transits K]

While the program whose process id FILE holds runs in DIR, this samples its snapshots
("Result.dat", taken at the step of the transcript's last progress report) into
DIR/settling.csv (tools/settling.py), and with --progress rewrites one line on standard
error: the step, the residual, the steps per second and the time left. With --settle the
run is ended once its flow has settled (every watched quantity's change and drift over the
last K lid transits below BOUND): SIGTERM, which with CAVITY_CHECKPOINT set writes the last
whole step's checkpoint and ends the run; DIR/settled.txt then says so. The monitor only
reads the run's files, so the run goes on exactly as it would unwatched, and it ends once
the run has ended, after a last sample of the final snapshot.
"""

import argparse
import os
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy")

import settling  # noqa: E402
from study.common import duration_text  # noqa: E402
from study.worker import HistoryTail, _transcript_tail  # noqa: E402

TRANSCRIPT = "transcript.txt"
SETTLED = "settled.txt"
STEP_LIMIT = 1_000_000


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        return True
    return True


def read_pid(path):
    try:
        with open(path) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def progress_line(tail, rate, tolerance, verdict=None):
    step, residual, _ = tail.last
    parts = [f"step {step:,}", f"residual {residual:.3g}"]
    if rate:
        parts.append(f"{rate:,.0f} steps/s")
        left = (STEP_LIMIT - step) / rate
        to_bound = tail.time_left(tolerance)
        if to_bound is not None and to_bound < left:
            parts.append(f"about {duration_text(to_bound)} left")
        else:
            parts.append(f"at most {duration_text(left)} left (the step limit)")
    if verdict is not None and verdict["state"] not in ("short",):
        parts.append(f"{verdict['state']}: {settling.LABELS[verdict['key']]} moved "
                     f"{verdict['change']:.2g}")
    return "  ".join(parts)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="run_monitor.py", description=__doc__.split("\n")[0])
    parser.add_argument("folder")
    parser.add_argument("m", type=int)
    parser.add_argument("--pid-file", required=True)
    parser.add_argument("--lid-speed", type=float, default=settling.profiles.LID_SPEED)
    parser.add_argument("--tolerance", type=float, default=1.0e-7)
    parser.add_argument("--progress", action="store_true")
    parser.add_argument("--settle", type=float, default=None, metavar="BOUND")
    parser.add_argument("--transits", type=float, default=settling.TRANSITS)
    args = parser.parse_args(argv)
    folder = args.folder
    # Ctrl-C at the terminal is the run's to take; this ends when the run has.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    sampler = settling.Sampler(args.m, args.lid_speed, os.path.join(folder, "settling.csv"))
    tail = HistoryTail(os.path.join(folder, "history.csv"))
    result = os.path.join(folder, "Result.dat")
    deadline = time.monotonic() + 60
    pid = None
    while pid is None:
        pid = read_pid(args.pid_file)
        if pid is None:
            if time.monotonic() > deadline:
                return 1
            time.sleep(0.01)
    shown = 0
    rates = []          # (time, step)
    stopping = False
    verdict = None
    drawn = 0.0
    while alive(pid):
        time.sleep(0.01)
        report, _ = _transcript_tail(os.path.join(folder, TRANSCRIPT))
        if report and not stopping and sampler.offer(report * 50, result) and (args.settle or args.progress):
            verdict = settling.verdict(sampler.samples, args.m, args.lid_speed, args.transits,
                                       args.settle or settling.BOUND)
            if args.settle and verdict["state"] == "settled" and not stopping:
                with open(os.path.join(folder, SETTLED), "w") as f:
                    f.write(f"stopped at step {report * 50:,}: "
                            f"{settling.verdict_text(verdict)}\n")
                stopping = True
                try:
                    os.kill(pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
        if args.progress and time.monotonic() - drawn >= 0.25:
            drawn = time.monotonic()
            tail.read()
            if tail.last is not None:
                now = time.monotonic()
                rates.append((now, tail.last[0]))
                rates = [r for r in rates if r[0] >= now - 5]
                rate = ((rates[-1][1] - rates[0][1]) / (rates[-1][0] - rates[0][0])
                        if len(rates) > 1 and rates[-1][0] > rates[0][0] else None)
                text = progress_line(tail, rate, args.tolerance, verdict)
                try:
                    columns = os.get_terminal_size(2).columns
                except OSError:
                    columns = 0
                width = columns - 1 if columns >= 40 else 119
                text = text[:width]
                sys.stderr.write("\r" + text + " " * max(0, shown - len(text)))
                sys.stderr.flush()
                shown = len(text)
    if shown:
        sys.stderr.write("\r" + " " * shown + "\r")
        sys.stderr.flush()
    # The final snapshot, at the history's last step, when the run wrote one.
    tail.read()
    if tail.last is not None and not stopping:
        sampler.every = 0
        sampler.offer(tail.last[0], result)
    return 0


if __name__ == "__main__":
    sys.exit(main())
