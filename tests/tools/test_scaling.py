#!/usr/bin/python3
"""The study's scalings through the real program: in the diffusive one every grid of a family
runs with the same tau (read back from the run's own checkpoint), at a lid speed that falls as
1 / m; in the acoustic one the lid stays at 0.1 and tau changes with the grid.

    test_scaling.py CAVITY_BINARY
"""

import os
import signal
import struct
import subprocess
import sys
import time
import unittest

import tooltest

import checkpoint_header
from study.cases import make_cases

CAVITY = None


def started_run(case, folder):
    """Starts the case's run in folder, stops it (SIGTERM, the checkpointed stop) once it has
    written its first snapshot, and returns its checkpoint's header: tau and the lid speed as
    the run holds them."""
    with open(os.path.join(folder, "Input_Parameters.Input"), "w", newline="\r\n") as f:
        f.write(f"Reynolds number\n{case['re']}\n")
    env = dict(os.environ, CAVITY_CHECKPOINT="c.ckpt", CAVITY_TOLERANCE="1e-30",
               CAVITY_THREADS="1")
    env.pop("CAVITY_LID_SPEED", None)
    if case["lid_speed"]:
        env["CAVITY_LID_SPEED"] = case["lid_speed"]
    with open(os.path.join(folder, "stdin"), "w") as f:
        f.write(f"{case['n']}\n{case['m']}\n\n")
    with open(os.path.join(folder, "stdin")) as fin, \
            open(os.path.join(folder, "stderr"), "w") as ferr:
        proc = subprocess.Popen([CAVITY], cwd=folder, stdin=fin, stdout=subprocess.DEVNULL,
                                stderr=ferr, env=env)
    deadline = time.time() + 120
    while time.time() < deadline and proc.poll() is None and \
            not os.path.exists(os.path.join(folder, "Result.dat")):
        time.sleep(0.01)
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=60)
    with open(os.path.join(folder, "stderr")) as f:
        err = f.read()
    assert err == "", err
    return checkpoint_header.read_header(os.path.join(folder, "c.ckpt"))


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class Scalings(unittest.TestCase):
    def taus(self, scaling):
        out = {}
        for case in make_cases([100], [16, 32, 64], [], "1e-08", scaling):
            with tooltest.temp_dir() as d:
                h = started_run(case, d)
            out[case["m"]] = (h["tau"], h["lid_speed"], case["name"])
        return out

    def test_diffusive_runs_every_grid_with_one_tau(self):
        got = self.taus("diffusive")
        self.assertEqual({m: t[1] for m, t in got.items()},
                         {16: f32(0.1), 32: f32(0.05), 64: f32(0.025)})
        self.assertEqual(len({t[0] for t in got.values()}), 1, got)
        self.assertAlmostEqual(got[16][0], 0.548, places=6)
        # The lid speed is part of a case's name where it is not the program's own 0.1.
        self.assertEqual([got[m][2] for m in (16, 32, 64)],
                         ["n16-m16-re100-tol1e-08", "n32-m32-re100-tol1e-08-u0.05",
                          "n64-m64-re100-tol1e-08-u0.025"])

    def test_acoustic_keeps_the_lid_and_changes_tau(self):
        got = self.taus("acoustic")
        self.assertEqual({t[1] for t in got.values()}, {f32(0.1)})
        for m in (16, 32, 64):
            self.assertAlmostEqual(got[m][0], 0.5 + 0.3 * m / 100, places=6)


if __name__ == "__main__":
    CAVITY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
