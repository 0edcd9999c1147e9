#!/usr/bin/python3
"""A real three-grid study at its defaults gives a plausible order for the primary vortex.

    test_study_convergence.py CAVITY_BINARY

Re 100 on 16, 32 and 64 (a few seconds): the cases stop at the study's own tolerance,
settle far enough that the grids, not the stop, drive the differences, and psi at the
primary vortex converges with an order near the method's 2, extrapolated close to Ghia's
value. Exits with status 77 (skipped) where Debian's python3-distributed is missing.
"""

import csv
import os
import subprocess
import sys
import tempfile
import unittest

import tooltest

try:
    import distributed  # noqa: F401
    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False

STUDY = os.path.join(tooltest.TOOLS, "study.py")
CAVITY = None
GHIA_PSI = -0.103423


def table_row(report, label):
    line = next(ln for ln in report.splitlines() if ln.startswith(f"| {label} |"))
    return [c.strip() for c in line.split("|")[1:-1]]


class DefaultStudy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="cavity-study-conv-")
        cls.study = os.path.join(cls.dir.name, "study")
        cls.proc = subprocess.run([tooltest.PYTHON, STUDY, "--re", "100", "--grid", "16", "32",
                                   "64", "-o", cls.study, "--cavity", CAVITY, "--threads", "2"],
                                  capture_output=True, text=True, timeout=600)
        with open(os.path.join(cls.study, "report.md")) as f:
            cls.report = f.read()
        with open(os.path.join(cls.study, "summary.csv"), newline="") as f:
            cls.rows = {r["case"]: r for r in csv.DictReader(f)}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_the_cases_settle_at_the_default_tolerance(self):
        self.assertEqual(self.proc.returncode, 0, self.proc.stderr)
        self.assertEqual(sorted(self.rows), [f"n{g}-m{g}-re100-tol1e-08" for g in (16, 32, 64)])
        for case, row in self.rows.items():
            with self.subTest(case=case):
                self.assertLess(float(row["final_residual"]), 1e-8)
                # How far it settled was measured late in the run, not guessed.
                self.assertGreater(int(row["late_from_step"]), 0)
                self.assertLessEqual(int(row["late_from_step"]), 0.8 * int(row["final_step"]))
        cells = table_row(self.report, "psi at the primary vortex")
        fine, medium = float(cells[1]), float(cells[2])
        settling, difference = float(cells[4]), float(cells[5])
        self.assertAlmostEqual(difference, abs(fine - medium), delta=0.05 * difference)
        self.assertLess(settling, 0.05 * difference)

    def test_psi_converges_with_a_plausible_order_towards_ghia(self):
        cells = table_row(self.report, "psi at the primary vortex")
        self.assertEqual(cells[-1], "", cells)
        p, extrapolated, gci = float(cells[6]), float(cells[7]), cells[8]
        self.assertGreaterEqual(p, 1.0)
        self.assertLessEqual(p, 3.0)
        self.assertLess(abs(extrapolated - GHIA_PSI), 0.01 * abs(GHIA_PSI))
        # The extrapolation lies beyond the finest grid, on the side the grids move to.
        fine, medium = float(cells[1]), float(cells[2])
        self.assertGreater((extrapolated - fine) * (fine - medium), 0)
        self.assertTrue(gci.endswith(" %"))
        self.assertIn("Mach number", self.report)


def main():
    global CAVITY
    if len(sys.argv) < 2:
        print("usage: test_study_convergence.py CAVITY_BINARY [unittest options]",
              file=sys.stderr)
        return 2
    CAVITY = os.path.abspath(sys.argv.pop(1))
    if not HAVE_DASK:
        print(f"test_study_convergence: skipped: {sys.executable} has no module 'distributed' "
              "(Debian: apt-get install python3-distributed)")
        return 77
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
