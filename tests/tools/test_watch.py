#!/usr/bin/python3
"""tools/watch.py: the history read as it grows, the snapshot only when whole, the time left,
and the command on a real run in progress, which it must not change by a byte.

    test_watch.py CAVITY_BINARY
"""

import math
import re
import os
import signal
import subprocess
import sys
import time
import unittest

import tooltest

CAVITY = None
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
WATCH = os.path.join(tooltest.TOOLS, "watch.py")


def decaying_history(steps, rate=0.99, comment="# tolerance=1e-07 isa=portable threads=2"):
    """A history whose residual falls by 1 - rate a step, 2 ms a step."""
    lines = [comment, "step,residual,seconds"] + [
        f"{k},{0.5 * rate ** k!r},{0.002 * k:.6f}" for k in range(1, steps + 1)]
    return "".join(ln + "\n" for ln in lines).encode()


class Follower(unittest.TestCase):
    def test_pieces_a_cut_line_and_a_new_file(self):
        import watch
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "history.csv")
            f = watch.HistoryFollower(path)
            self.assertFalse(f.read())  # no file yet
            data = decaying_history(300)
            cut = data.index(b"\n151,") + 4  # in the middle of step 151's line
            with open(path, "wb") as out:
                out.write(data[:cut])
            self.assertTrue(f.read())
            self.assertEqual(f.last[0], 150)
            self.assertEqual((f.tolerance, f.isa, f.threads), (1e-7, "portable", 2))
            with open(path, "ab") as out:
                out.write(data[cut:])
            self.assertTrue(f.read())
            self.assertEqual(f.last, (300, 0.5 * 0.99 ** 300, 0.6))
            self.assertEqual([s[0] for s in f.samples], list(range(1, 301)))
            self.assertFalse(f.read())  # nothing new
            # Another run in the folder: a new, shorter file with another bound.
            os.remove(path)
            with open(path, "wb") as out:
                out.write(decaying_history(40, comment="# tolerance=1e-05 isa=reference "
                                                       "threads=1"))
            self.assertTrue(f.read())
            self.assertEqual((f.last[0], f.tolerance, f.isa), (40, 1e-5, "reference"))
            self.assertEqual(len(f.samples), 40)

    def test_time_left_where_the_decay_meets_the_bound(self):
        import watch
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "history.csv")
            with open(path, "wb") as out:
                out.write(decaying_history(1000))
            f = watch.HistoryFollower(path)
            f.read()
            seconds, steps = f.time_left()
            # 0.5 x 0.99^k = 1e-7 at k = log(2e-7) / log(0.99); 2 ms a step.
            expected = math.log(2e-7) / math.log(0.99) - 1000
            self.assertAlmostEqual(steps, expected, delta=1e-6 * expected)
            self.assertAlmostEqual(seconds, 0.002 * expected, delta=1e-6 * expected)
            self.assertIn("left", watch.progress_text(f))
            # A residual that does not fall gives no estimate, and a short history none.
            for data in (decaying_history(1000, rate=1.001), decaying_history(30)):
                with open(path, "wb") as out:
                    out.write(data)
                g = watch.HistoryFollower(path)
                g.read()
                self.assertIsNone(g.time_left())
                self.assertIn("not known yet", watch.progress_text(g))
            # Below the bound: finished.
            with open(path, "wb") as out:
                out.write(decaying_history(1700))
            g = watch.HistoryFollower(path)
            g.read()
            self.assertTrue(g.finished())
            self.assertTrue(watch.progress_text(g).startswith("finished at step 1,700"))

    def test_a_snapshot_is_read_only_when_whole(self):
        import result_file
        import watch
        whole = tooltest.fixture_bytes("grid-8x6-re20.dat")
        want = result_file.parse_result(whole)
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "Result.dat")
            with open(path, "wb") as out:
                out.write(whole)
            got = watch.read_whole_result(path)
            self.assertEqual((got.n, got.m), (8, 6))
            for name in ("x", "y", "u", "v", "stream"):
                self.assertTrue((getattr(got, name) == getattr(want, name)).all(), name)
            # A file written in place and caught half-way, at a line end or inside a line.
            for cut in (len(whole) // 2, whole.index(b"\n", len(whole) // 2) + 1,
                        len(whole) - 3):
                with open(path, "wb") as out:
                    out.write(whole[:cut])
                self.assertIsNone(watch.read_whole_result(path), cut)


def run_dir(d, n, m, re):
    with open(os.path.join(d, "Input_Parameters.Input"), "w", newline="\r\n") as f:
        f.write(f"Reynolds number\n{re}\n")


def start_cavity(d, n, m, env):
    with open(os.path.join(d, "stdin.txt"), "w") as f:
        f.write(f"{n}\n{m}\n\n")
    with open(os.path.join(d, "stdin.txt")) as typed:
        return subprocess.Popen([CAVITY], cwd=d, stdin=typed, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env)


class OnARun(unittest.TestCase):
    def test_it_draws_while_the_run_goes_on_and_changes_none_of_its_bytes(self):
        n, m, reynolds = 128, 128, 400
        env = dict(os.environ, CAVITY_THREADS="1", CAVITY_HISTORY="history.csv")
        env.pop("CAVITY_TOLERANCE", None)
        with tooltest.temp_dir() as watched, tooltest.temp_dir() as plain:
            for d in (watched, plain):
                run_dir(d, n, m, reynolds)
            # The watch starts first and waits for the files; its lines go to a file, read
            # until it has drawn the run's end.
            said = os.path.join(plain, "watch-lines.txt")
            with open(said, "w") as lines_out:
                watch = subprocess.Popen([tooltest.PYTHON, WATCH, watched, "--interval", "0.1"],
                                         stdout=lines_out, stderr=subprocess.PIPE, text=True)
            try:
                run = start_cavity(watched, n, m, env)
                out, err = run.communicate(timeout=600)
                self.assertEqual(run.returncode, 0, err)
                with open(os.path.join(watched, "history.csv")) as f:
                    last_step = int(f.read().splitlines()[-1].split(",")[0])
                deadline = time.time() + 60
                while time.time() < deadline and watch.poll() is None:
                    with open(said) as f:
                        if f"finished at step {last_step:,}" in f.read():
                            break
                    time.sleep(0.2)
            finally:
                watch.send_signal(signal.SIGINT)
                _, watch_err = watch.communicate(timeout=60)
            with open(said) as f:
                shown = f.read()
            os.remove(said)
            with open(os.path.join(watched, "watch.png"), "rb") as f:
                picture = f.read()
            self.assertEqual(watch.returncode, 0, watch_err)
            self.assertEqual(watch_err, "")
            lines = shown.splitlines()
            steps = [int(k.replace(",", "")) for k in re.findall(r": step ([\d,]+), ", shown)]
            self.assertTrue(steps, shown)
            self.assertLess(steps[0], last_step, "no picture while the run went on")
            self.assertEqual(steps, sorted(steps))
            self.assertIn(f"finished at step {last_step:,}", lines[-2])
            # Then whether the flow had settled, from the snapshots the watch saw.
            self.assertRegex(lines[-1], r": flow: (steady|NOT steady|not known)")
            self.assertEqual(picture[:8], PNG_SIGNATURE)

            # The same run unwatched: the same transcript, errors and result, byte for byte.
            alone = start_cavity(plain, n, m, env)
            plain_out, plain_err = alone.communicate(timeout=600)
            self.assertEqual(out, plain_out)
            self.assertEqual(err, plain_err)
            with open(os.path.join(watched, "Result.dat"), "rb") as a, \
                    open(os.path.join(plain, "Result.dat"), "rb") as b:
                self.assertTrue(a.read() == b.read(), "Result.dat differs")
            # Nothing of the watch's in the folder but its picture.
            self.assertEqual(sorted(set(os.listdir(watched)) - set(os.listdir(plain))),
                             ["watch.png"])

    def test_once_and_its_refusals(self):
        with tooltest.temp_dir() as d:
            proc = tooltest.run_tool("watch.py", d, "--once")
            self.assertEqual(proc.returncode, 1)
            self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
            self.assertIn("nothing to draw yet", proc.stderr)
            missing = os.path.join(d, "no-such-run")
            proc = tooltest.run_tool("watch.py", missing, "--once")
            self.assertEqual((proc.returncode, proc.stderr),
                             (1, f"watch.py: error: {missing}: not a folder\n"))
            # A history alone (no snapshot yet) and a grid with no interior node still draw.
            with open(os.path.join(d, "history.csv"), "wb") as f:
                f.write(decaying_history(200))
            out = os.path.join(d, "view.png")
            proc = tooltest.run_tool("watch.py", d, "--once", "-o", out)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertTrue(proc.stdout.startswith(f"{out}: step 200,"), proc.stdout)
            with open(out, "rb") as f:
                self.assertEqual(f.read(8), PNG_SIGNATURE)
            self.assertFalse([e for e in os.listdir(d) if e.endswith(".partial")])


if __name__ == "__main__":
    CAVITY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
