#!/usr/bin/python3
"""The study's grid convergence (observed order, Richardson extrapolation, GCI) on grid
results of a known order and on ones that do not converge, the check of how far the runs
settled, the late snapshots it uses, the time-left estimate on residual histories of a
known decay, and its progress line."""

import io
import math
import os
import unittest

import tooltest  # noqa: F401  (puts tools/ on the path)
from study import convergence, worker
from study.running import Progress


def exact(h, order, limit=0.1, c=0.3):
    return limit + c * h ** order


class ObservedOrder(unittest.TestCase):
    def test_known_orders_and_limits_come_back(self):
        # Equal ratios (r = 2) and unequal ones (r21 = 1.5625, r32 = 1.6), where the order
        # needs the fixed-point iteration.
        for ms, order in (([128, 64, 32], 2.0), ([100, 64, 40], 1.5), ([90, 60, 36], 1.0),
                          ([200, 100, 50], 3.0)):
            with self.subTest(grids=ms, order=order):
                h = [1.0 / m for m in ms]
                phi = [exact(x, order) for x in h]
                o = convergence.observed_order(h, phi)
                self.assertAlmostEqual(o["p"], order, places=8)
                self.assertAlmostEqual(o["extrapolated"], 0.1, places=10)
                self.assertFalse(o["oscillatory"])
                self.assertNotIn("problem", o)
                r21 = h[1] / h[0]
                ea = abs((phi[0] - phi[1]) / phi[0])
                self.assertAlmostEqual(o["ea21"], ea, places=14)
                self.assertAlmostEqual(o["gci21"], 1.25 * ea / (r21 ** order - 1), places=12)
                # The GCI bounds the fine grid's true relative error, with the safety factor.
                true = abs((phi[0] - 0.1) / phi[0])
                self.assertAlmostEqual(o["gci21"], 1.25 * true, places=8)

    def test_no_order_where_the_values_do_not_converge_as_a_second_order_method(self):
        # Fine to coarse; each case names why no order, extrapolation or GCI is given.
        h = [1 / 128, 1 / 64, 1 / 32]
        cases = [
            ("oscillatory", [1.0, 1.01, 0.98], "oscillatory"),
            ("divergent", [1.0, 1.04, 1.06], "divergent"),
            ("divergent, equal changes", [1.0, 1.02, 1.04], "divergent"),
            ("order too low", [exact(x, 0.5) for x in h], "outside the plausible range"),
            ("order too high", [exact(x, 4.0) for x in h], "outside the plausible range"),
            ("the same value twice", [1.0, 1.0, 1.2], "the same value on two grids"),
        ]
        for what, phi, reason in cases:
            with self.subTest(what):
                o = convergence.observed_order(h, phi)
                self.assertIn(reason, o.get("problem", ""))
                for key in ("p", "extrapolated", "gci21"):
                    self.assertNotIn(key, o)
        # A divergent sequence has |e21| > |e32|: without its sign the order equation
        # would give it the positive order 1.
        self.assertTrue(convergence.observed_order(h, [1.0, 1.04, 1.06])["divergent"])
        # Just inside the range: given.
        for order in convergence.PLAUSIBLE_ORDER:
            o = convergence.observed_order(h, [exact(x, order) for x in h])
            self.assertAlmostEqual(o["p"], order, places=8)
        self.assertAlmostEqual(
            convergence.observed_order(h, [exact(x, 4.0) for x in h])["p_observed"], 4.0,
            places=8)


class Settling(unittest.TestCase):
    def rows(self, moved):
        return [{"n": m, "m": m, "psi": exact(1 / m, 2), "vortex_x": 0.6 + (1 / m) ** 0.5,
                 "late_change": None if moved is None else {"psi": moved, "vortex_x": moved},
                 "late_from_step": 1000 * m, "final_step": 1500 * m} for m in (32, 64, 128)]

    def test_the_order_needs_runs_that_moved_little_against_the_grid_difference(self):
        # psi moves by 0.3 (1/64^2 - 1/128^2) = 5.5e-5 between the finest two grids.
        quiet = convergence.grid_study(self.rows(1e-6))
        self.assertEqual([q["key"] for q in quiet["quantities"]], ["psi", "vortex_x"])
        self.assertEqual(quiet["grids"], ["128 x 128", "64 x 64", "32 x 32"])
        psi = quiet["quantities"][0]
        self.assertAlmostEqual(psi["p"], 2.0, places=8)
        self.assertAlmostEqual(psi["difference"], 0.3 * (1 / 64 ** 2 - 1 / 128 ** 2), places=12)
        self.assertEqual(psi["late_change"], 1e-6)
        self.assertEqual(quiet["late_steps"][0], (128000, 192000))
        # x converges at order 1/2, outside the range: no order, with the reason.
        self.assertIn("outside the plausible range", quiet["quantities"][1]["problem"])
        # Moved by a quarter of the difference or more: no order, and why.
        loud = convergence.grid_study(self.rows(1.4e-5))
        self.assertNotIn("p", loud["quantities"][0])
        self.assertIn("still moved by up to 1.4e-05", loud["quantities"][0]["problem"])
        # Runs without an earlier snapshot: the order stands, how far is unknown.
        unknown = convergence.grid_study(self.rows(None))
        self.assertIsNone(unknown["quantities"][0]["late_change"])
        self.assertAlmostEqual(unknown["quantities"][0]["p"], 2.0, places=8)
        self.assertIsNone(convergence.grid_study(self.rows(0)[:2]))

    def test_the_report_prints_the_reason_in_place_of_the_numbers(self):
        from study import report
        rows = self.rows(1e-6)
        for r in rows:
            r.update(case=f"n{r['m']}", re="100", tolerance="1e-08", exit_status=0, report="")
        text = "\n".join(report.convergence_section(rows))
        psi_row = next(ln for ln in text.splitlines() if ln.startswith("| psi"))
        self.assertIn("| 2 | 0.1", psi_row)  # the order and the extrapolated value
        x_row = next(ln for ln in text.splitlines() if ln.startswith("| x of"))
        cells = [c.strip() for c in x_row.split("|")[1:-1]]
        self.assertEqual(cells[6:9], ["", "", ""])
        self.assertTrue(cells[-1].startswith("no order: observed order 0.5 outside"), cells[-1])
        self.assertIn("Mach number", text)
        self.assertIn("128 x 128 from step 128,000 to 192,000", text)


class EarlierSnapshots(unittest.TestCase):
    def test_one_copy_lies_late_in_the_run_whatever_its_length(self):
        with tooltest.temp_dir() as d:
            for final in (400, 5000, 123456):
                with self.subTest(final=final):
                    keep = worker.EarlierSnapshots(d)
                    for step in range(50, final + 1, 50):
                        with open(os.path.join(d, "Result.dat"), "w") as f:
                            f.write(str(step))
                        keep.offer(step)
                    step, data = keep.pick(final)
                    self.assertEqual(data, str(step).encode())  # the copy of that step
                    self.assertGreaterEqual(step, final / 2 / keep.RATIO)
                    self.assertLessEqual(step, 0.8 * final)
                    self.assertLessEqual(len(keep.kept), 5)  # older ones dropped
                    for _, path in keep.kept:
                        os.remove(path)


class TimeLeft(unittest.TestCase):
    def test_from_the_residual_decay_of_a_growing_file(self):
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "history.csv")
            tail = worker.HistoryTail(path)
            rate, per_step = 2e-3, 0.004
            def line(k):
                return f"{k},{1e-3 * math.exp(-rate * k)!r},{k * per_step:.6f}\n"
            with open(path, "w") as f:
                f.write("step,residual,seconds\n")
                for k in range(1, 3001):
                    f.write(line(k))
                f.write(line(3001)[:8])  # a line being written
            tail.read()
            self.assertEqual(tail.last[0], 3000)
            want = (math.log(1e-3) - rate * 3000 - math.log(1e-7)) / rate * per_step
            self.assertAlmostEqual(tail.time_left(1e-7) / want, 1.0, places=4)
            with open(path, "a") as f:  # the rest of the line, and more
                f.write(line(3001)[8:])
                for k in range(3002, 4001):
                    f.write(line(k))
            tail.read()
            self.assertEqual(tail.count, 4000)
            self.assertEqual(tail.last[0], 4000)
            want = (math.log(1e-3) - rate * 4000 - math.log(1e-7)) / rate * per_step
            self.assertAlmostEqual(tail.time_left(1e-7) / want, 1.0, places=4)
            # Thinned, not grown without bound.
            worker.HistoryTail.LIMIT, saved = 500, worker.HistoryTail.LIMIT
            try:
                thin = worker.HistoryTail(path)
                thin.read()
                self.assertLess(len(thin.samples), 500)
                self.assertAlmostEqual(thin.time_left(1e-7) / want, 1.0, places=2)
            finally:
                worker.HistoryTail.LIMIT = saved

    def test_a_rising_residual_gives_no_estimate(self):
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "history.csv")
            with open(path, "w") as f:
                f.write("step,residual,seconds\n")
                for k in range(1, 1001):
                    f.write(f"{k},{1e-5 * (1 + k / 1000)!r},{k * 0.001:.6f}\n")
            tail = worker.HistoryTail(path)
            tail.read()
            self.assertIsNone(tail.time_left(1e-7))


class TtyStream(io.StringIO):
    def isatty(self):
        return True


class ProgressLine(unittest.TestCase):
    def test_the_last_line_is_ended_and_running_cases_give_the_time_left(self):
        cases = [{"name": "a", "n": 8, "m": 8, "re": "100"},
                 {"name": "b", "n": 8, "m": 8, "re": "100"}]
        stream = TtyStream()
        p = Progress(cases, 2, 0, stream)
        p.event((0, {"case": "a", "state": "running", "step": 500, "residual": "1e-5",
                     "eta_s": 95.0}))
        p.event((0, {"case": "b", "state": "running", "step": 400, "residual": "1e-4",
                     "eta_s": 130.0}))
        self.assertAlmostEqual(p.time_left(["a", "b"]), 130.0, delta=1.0)
        p.draw(["a", "b"])
        self.assertIn("about 2 min 10 s left", stream.getvalue())
        self.assertFalse(stream.getvalue().endswith("\n"))
        p.close()
        self.assertTrue(stream.getvalue().endswith("\n"))
        p.close()  # nothing left open: no empty line
        self.assertFalse(stream.getvalue().endswith("\n\n"))
        # A running case that cannot tell yet: no made-up figure.
        p.event((0, {"case": "b", "state": "running", "step": 10, "residual": "1e-2",
                     "eta_s": None}))
        self.assertIsNone(p.time_left(["a", "b"]))


if __name__ == "__main__":
    unittest.main()
