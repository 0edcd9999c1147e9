#!/usr/bin/python3
"""tools/settling.py and run.sh --settle: whether a flow had settled, and the stop by it.

    test_settling.py CAVITY_BINARY

The verdict on series whose end is known (a flow that settles, one that oscillates, one
that drifts too slowly for its change over a window to show it), the end lines of runs
stopped by the residual, the step limit and settling, and a real run that the residual's
bound cannot stop, ended by run.sh --settle once its flow has settled.
"""

import math
import os
import shutil
import subprocess
import sys
import unittest

import tooltest

import history
import run_summary
import settling

CAVITY = None
M = 32           # a transit is 320 steps at the lid speed 0.1


def series(values_at, last, every=40):
    """Samples every `every` steps up to `last`: each quantity from values_at(step)."""
    out = []
    for step in range(every, last + 1, every):
        base = values_at(step)
        out.append((step, {k: base.get(k, 0.25) for k in settling.FIELDS}))
    return out


def settling_flow(step, tau=20000.0):
    """Every quantity tends to its end value as exp(-step / tau)."""
    d = math.exp(-step / tau)
    return {"psi": -0.1 * (1 + 0.5 * d), "x": 0.6 + 0.05 * d, "y": 0.7 - 0.05 * d,
            "u_min": -0.2 - 0.1 * d, "v_max": 0.17 + 0.1 * d, "v_min": -0.24 - 0.1 * d,
            "ke": 0.05 * (1 + d)}


class Verdict(unittest.TestCase):
    def test_a_settling_flow_is_steady_only_once_what_is_left_is_below_the_bound(self):
        samples = series(settling_flow, 400000)
        bound = 1e-4
        first = None
        for k in range(10, len(samples), 25):
            v = settling.verdict(samples[:k], M, bound=bound)
            if v["state"] == "settled" and first is None:
                first = samples[k - 1][0]
            if first is not None:
                self.assertEqual(v["state"], "settled", samples[k - 1][0])
        self.assertIsNotNone(first)
        # What psi still had to move at the first "steady": below the bound, as the drift
        # estimate said, and not far below it (the verdict does not wait needlessly).
        left = 0.05 * math.exp(-first / 20000.0) / 0.1
        self.assertLess(left, bound)
        self.assertGreater(left, bound / 20)
        # The change over the window alone would have said "steady" far earlier.
        window = settling.TRANSITS * M / 0.1
        early = 20000.0 * math.log(0.05 * window / 20000.0 / 0.1 / bound)
        self.assertLess(early, 0.8 * first)

    def test_an_oscillating_flow_is_never_steady(self):
        def swinging(step):
            q = settling_flow(step, tau=500.0)
            q["ke"] *= 1 + 2e-3 * math.sin(2 * math.pi * step / 1500.0)
            return q
        samples = series(swinging, 200000)
        for k in (2000, 3000, len(samples)):
            v = settling.verdict(samples[:k], M)
            self.assertEqual((v["state"], v["key"]), ("oscillating", "ke"))
            self.assertIn("NOT steady: kinetic energy oscillates",
                          settling.verdict_text(v))

    def test_a_slow_drift_is_not_steady_though_its_change_over_a_window_is_small(self):
        # psi falls by 5e-5 (relative) a window, at a rate that is not slowing down.
        window = settling.TRANSITS * M / 0.1

        def drifting(step):
            q = settling_flow(1e9)
            q["psi"] = -0.1 * (1 + 5e-5 * step / window)
            return q
        v = settling.verdict(series(drifting, 200000), M)
        self.assertEqual((v["state"], v["key"]), ("changing", "psi"))
        self.assertLess(v["change"], settling.BOUND)
        self.assertGreaterEqual(v["drift"], settling.BOUND)
        self.assertTrue(settling.verdict_text(v).startswith("NOT steady yet: psi_min"))

    def test_too_few_samples_say_so(self):
        window = settling.TRANSITS * M / 0.1
        for last in (0, 40, int(1.9 * window)):
            v = settling.verdict(series(settling_flow, last), M)
            self.assertEqual(v["state"], "short")
            self.assertTrue(settling.verdict_text(v).startswith("not known: "))
        # The window is counted in lid transits, m / lid speed steps each.
        self.assertEqual(settling.verdict([], 64, lid_speed=0.05)["window"],
                         settling.TRANSITS * 64 / 0.05)


class EndLines(unittest.TestCase):
    def hist(self, last, residual, tolerance=1e-7):
        return history.parse_history(
            f"# tolerance={tolerance!r} isa=avx2 threads=2\nstep,residual,seconds\n"
            f"1,1,0.001\n{last},{residual!r},2.5\n")

    def test_each_stop_is_said_as_such(self):
        cases = [
            (self.hist(4423, 9.7e-8), None,
             "stop: the residual 9.7e-08 fell below the bound 1e-07 at step 4,423"),
            (self.hist(1_000_000, 1.126e-7), None,
             "stop: the STEP LIMIT 1,000,000, with the residual 1.126e-07 still above the "
             "bound 1e-07: the stop test was never met"),
            (self.hist(1_000_000, 1.1e-9, 1e-9), None,
             "stop: the STEP LIMIT 1,000,000, with the residual 1.1e-09 still above the "
             "bound 1e-09: the stop test was never met"),
            (self.hist(63899, 7e-7), "stopped at step 63,800: steady: ...",
             "stop: the flow had settled (run.sh --settle), stopped at step 63,800: steady: ..."),
        ]
        for hist, settled, line in cases:
            with self.subTest(line=line):
                self.assertEqual(run_summary.stop_line(hist, settled), line)


def run_sh(*args, **env):
    full = dict(os.environ)
    for name in ("CAVITY_HISTORY", "CAVITY_TOLERANCE", "CAVITY_CHECKPOINT",
                 "CAVITY_CHECKPOINT_EVERY", "CAVITY_LID_SPEED", "CAVITY_SETTLE_TRANSITS"):
        full.pop(name, None)
    full.update(env)
    return subprocess.run([os.path.join(tooltest.ROOT, "run.sh"), *args], capture_output=True,
                          timeout=600, env=full)


class SettleStop(unittest.TestCase):
    def test_a_run_the_residual_cannot_stop_is_ended_once_settled(self):
        folder = os.path.join(tooltest.ROOT, "run", "n32-m32-re100")
        shutil.rmtree(folder, ignore_errors=True)
        self.addCleanup(shutil.rmtree, folder, True)
        # The reference kernel on one thread is slow enough for every window to be sampled.
        proc = run_sh("--settle", "32", "32", "100", CAVITY_TOLERANCE="1e-12",
                      CAVITY_KERNEL="reference", CAVITY_THREADS="1")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        lines = proc.stdout.decode().splitlines()
        self.assertTrue(lines[-2].startswith("stop: the flow had settled (run.sh --settle), "
                                             "stopped at step "), lines[-2])
        self.assertTrue(lines[-1].startswith("flow: steady: over the last 10 lid transits "
                                             "(3,200 steps)"), lines[-1])
        self.assertFalse(os.path.exists(os.path.join(folder, "checkpoint.ckpt")))
        h = history.read_history(os.path.join(folder, "history.csv"))
        self.assertLess(h.step[-1], 100000)
        self.assertGreater(h.residual[-1], 1e-12)
        # The flow it stopped at is the settled one: psi_min as a run to the residual's
        # bound 1e-8, three times as long or more, has it.
        import result_file
        stopped = settling.quantities(result_file.read_result(os.path.join(folder,
                                                                           "Result.dat")))
        proc = run_sh("32", "32", "100", CAVITY_TOLERANCE="1e-8")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertTrue(proc.stdout.decode().splitlines()[-2].startswith("stop: the residual"))
        self.assertGreater(history.read_history(os.path.join(folder, "history.csv")).step[-1],
                           3 * h.step[-1])
        settled = settling.quantities(result_file.read_result(os.path.join(folder,
                                                                           "Result.dat")))
        self.assertLess(abs(stopped["psi"] / settled["psi"] - 1), 2 * settling.BOUND)


if __name__ == "__main__":
    CAVITY = os.path.abspath(sys.argv.pop(1))
    if os.path.realpath(CAVITY) != os.path.realpath(os.path.join(tooltest.ROOT, "build",
                                                                  "cavity")):
        print(f"SKIPPED: run.sh builds build/cavity, and the program under test is {CAVITY}")
        sys.exit(77)
    unittest.main(verbosity=2)
