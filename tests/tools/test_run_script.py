#!/usr/bin/python3
"""run.sh: with N M [RE] one command from the grid to the pictures; without, the dialogue.

    test_run_script.py CAVITY_BINARY

run.sh builds into build/ beside it; the test runs only when CAVITY_BINARY is that
build's program (exit 77, skipped, otherwise), so that it tests what it runs.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

import tooltest

RUN_SH = os.path.join(tooltest.ROOT, "run.sh")
RUN_DIR = os.path.join(tooltest.ROOT, "run")
CAVITY = None
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def script_env(**extra):
    env = dict(os.environ)
    for name in ("CAVITY_HISTORY", "CAVITY_TOLERANCE", "CAVITY_CHECKPOINT",
                 "CAVITY_CHECKPOINT_EVERY"):
        env.pop(name, None)
    env.update(extra)
    return env


def run_script(*args, stdin=b"", **extra):
    return subprocess.run([RUN_SH, *args], input=stdin, capture_output=True, timeout=600,
                          env=script_env(**extra))


END_LINE = re.compile(r"^done: (?P<steps>[\d,]+) steps?(?P<resumed> \((?P<part>[\d,]+) of them "
                      r"after resuming from step (?P<from>[\d,]+)\))?, final residual "
                      r"(?P<residual>\S+), (?P<seconds>[\d.,]+) s of stepping, "
                      r"(?:(?P<rate>[\d.]+) million node updates per second|too quick to time), "
                      r"(?:(?P<isa>\w+) row code|the reference kernel), (?P<threads>\d+) threads?$")


def whole(text):
    return int(text.replace(",", ""))


def clean_folder(test, n, m, re_text):
    folder = os.path.join(RUN_DIR, f"n{n}-m{m}-re{re_text}")
    shutil.rmtree(folder, ignore_errors=True)
    test.addCleanup(shutil.rmtree, folder, True)
    return folder


def direct_run(n, m, re, *args):
    """cavity itself, as a user runs it: its transcript."""
    with tempfile.TemporaryDirectory(prefix="cavity-run-sh-") as d:
        with open(os.path.join(d, "Input_Parameters.Input"), "w", newline="\r\n") as f:
            f.write(f"Reynolds number\n{re}\n")
        proc = subprocess.run([CAVITY, *args], cwd=d, input=f"{n}\n{m}\n\n".encode(),
                              capture_output=True, timeout=300)
        assert proc.returncode == 0, proc.stderr
        return proc.stdout


class WithArguments(unittest.TestCase):
    def check_end_line(self, line, folder, n, m):
        """The end line's fields against the history the run wrote."""
        import history
        h = history.read_history(os.path.join(folder, "history.csv"))
        with open(os.path.join(folder, "history.csv")) as f:
            last_line = f.read().splitlines()[-1].split(",")
        got = END_LINE.match(line)
        self.assertIsNotNone(got, line)
        self.assertEqual(whole(got["steps"]), h.step[-1])
        self.assertEqual(got["residual"], last_line[1])
        self.assertAlmostEqual(float(got["seconds"].replace(",", "")), h.seconds[-1],
                               delta=0.051 * h.seconds[-1] + 1e-6)
        done = int(h.step[-1] - h.step[0] + 1)
        if got["rate"]:
            rate = done * (n + 1) * (m + 1) / h.seconds[-1] / 1e6
            self.assertAlmostEqual(float(got["rate"]), rate, delta=1e-3 * rate)
        self.assertEqual(got["isa"] or "reference", h.isa)
        self.assertEqual(int(got["threads"]), h.threads)
        return got

    def run_case(self, n, m, re):
        folder = clean_folder(self, n, m, re)
        proc = run_script(str(n), str(m), str(re))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertEqual(proc.stderr, b"")
        shown = f"run/n{n}-m{m}-re{re}"
        # The run's own transcript comes first, unchanged.
        transcript = direct_run(n, m, re)
        self.assertTrue(proc.stdout.startswith(transcript))
        all_lines = proc.stdout.decode().splitlines()
        got = self.check_end_line(all_lines[-1], folder, n, m)
        self.assertIsNone(got["resumed"])
        last = all_lines[-5:-1]
        self.assertEqual(last[0], f"result:    {shown}/Result.dat")
        self.assertEqual(last[1], f"residuals: {shown}/history.csv, drawn in {shown}/residual.png")
        self.assertEqual(last[2], f"picture:   {shown}/flow.png")
        for name in ("flow.png", "residual.png"):
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(f.read(8), PNG_SIGNATURE, name)
        with open(os.path.join(folder, "Input_Parameters.Input"), "rb") as f:
            self.assertEqual(f.read(), f"Reynolds number\r\n{re}\r\n".encode())
        import history
        h = history.read_history(os.path.join(folder, "history.csv"))
        self.assertEqual(list(h.step), list(range(1, len(h.step) + 1)))
        self.assertLess(h.residual[-1], 1e-7)
        return folder, last[3]

    def test_square_grid_with_ghia_data_is_compared(self):
        folder, line = self.run_case(16, 16, 100)
        self.assertEqual(line, "compared with Ghia et al. (1982): run/n16-m16-re100/compare-ghia.txt")
        with open(os.path.join(folder, "compare-ghia.txt")) as f:
            self.assertIn("largest |run-Ghia|", f.read())

    def test_no_comparison_says_why(self):
        _, line = self.run_case(12, 8, 20)
        self.assertEqual(line, "not compared with Ghia et al. (1982): their data are for a "
                               "square cavity, and this grid is 12 x 8")
        folder, line = self.run_case(12, 12, 20)
        self.assertTrue(line.startswith("not compared with Ghia et al. (1982): they give Re 100, "),
                        line)
        self.assertFalse(os.path.exists(os.path.join(folder, "compare-ghia.txt")))

    def test_a_grid_with_no_interior_node_is_run_and_what_cannot_be_drawn_said(self):
        # 1 wide: the fluid stays at rest, nothing to draw; 1 high: the lid's row moves.
        for n, m, drawn in ((1, 1, False), (1, 3, False), (2, 1, True)):
            with self.subTest(n=n, m=m):
                folder = clean_folder(self, n, m, 100)
                proc = run_script(str(n), str(m))
                self.assertEqual(proc.returncode, 0, proc.stderr.decode())
                self.assertEqual(proc.stderr, b"")
                self.assertTrue(proc.stdout.startswith(direct_run(n, m, 100)))
                last = proc.stdout.decode().splitlines()[-3:]
                why = f"a {n} x {m} grid has no interior node"
                picture = (f"picture:   run/n{n}-m{m}-re100/flow.png" if drawn else
                           f"picture:   none: {why}, so there is no flow to draw")
                self.assertEqual(last[0], picture)
                self.assertEqual(last[1], f"not compared with Ghia et al. (1982): {why}")
                self.check_end_line(last[2], folder, n, m)
                self.assertEqual(os.path.exists(os.path.join(folder, "flow.png")), drawn)

    def test_tau_too_close_to_one_half_is_warned_and_the_failure_explained(self):
        # tau - 0.5 = 0.3 m / Re: 0.009, 0.003 and 0.0048 end in M6104; tau - 0.5 of at least
        # 0.0125 is not warned of (run_case's empty standard error). With a checkpoint at
        # every report, the failed run's is kept, and named.
        for n, m, re_text, tau, every in ((3, 3, "100", "0.509", None),
                                          (10, 10, "1e3", "0.503", None),
                                          (16, 16, "1000", "0.5048", "0")):
            with self.subTest(n=n, m=m, re=re_text):
                folder = clean_folder(self, n, m, re_text)
                extra = {"CAVITY_CHECKPOINT_EVERY": every} if every else {}
                proc = run_script(str(n), str(m), re_text, **extra)
                self.assertEqual(proc.returncode, 1)
                err = proc.stderr.decode().splitlines()
                said = f"tau = 0.5 + 0.3 m / Re = {tau} (m = {m}, Re = {re_text})"
                self.assertTrue(err[0].startswith(f"run.sh: warning: {said} is within 0.0125 "
                                                  "of 0.5"), err[0])
                self.assertIn("run-time error M6104: MATH", err)
                kept = os.path.exists(os.path.join(folder, "checkpoint.ckpt"))
                self.assertEqual(kept, every is not None)
                failed = err[-2] if kept else err[-1]
                self.assertTrue(failed.startswith(f"run.sh: the run failed: {said} is too "
                                                  "close to 0.5"), failed)
                self.assertIn("gives tau >= 0.515", failed)
                if kept:
                    self.assertEqual(err[-1], f"run.sh: run/n{n}-m{m}-re{re_text}/checkpoint.ckpt "
                                              "is kept, and the same command goes on from it; "
                                              "remove it to start afresh")
                # The transcript as the program wrote it, and no end line.
                self.assertFalse(proc.stdout.decode().rstrip().splitlines()[-1]
                                 .startswith("done:"))

    def test_a_killed_run_resumes_from_its_checkpoint_and_says_so(self):
        import checkpoint_header
        n, m, re_text = 64, 64, 400
        folder = clean_folder(self, n, m, re_text)
        checkpoint = os.path.join(folder, "checkpoint.ckpt")
        # A checkpoint at every report; killed once one exists past step 1,000.
        run = subprocess.Popen([RUN_SH, str(n), str(m), str(re_text)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL, start_new_session=True,
                               env=script_env(CAVITY_CHECKPOINT_EVERY="0"))
        try:
            deadline = time.time() + 300
            while time.time() < deadline and run.poll() is None:
                step = checkpoint_header.resume_step(checkpoint)
                if step is not None and step >= 1000:
                    break
                time.sleep(0.05)
        finally:
            if run.poll() is None:
                os.killpg(run.pid, signal.SIGKILL)
            run.wait()
        step = checkpoint_header.resume_step(checkpoint)
        self.assertIsNotNone(step, "the run ended before it could be killed")
        proc = run_script(str(n), str(m), str(re_text))
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        out = proc.stdout.decode()
        first, rest = out.split("\n", 1)
        self.assertEqual(first, f"resuming from step {step} of checkpoint "
                                f"run/n{n}-m{m}-re{re_text}/checkpoint.ckpt")
        # The transcript after the line is the uninterrupted run's.
        self.assertTrue(rest.encode().startswith(direct_run(n, m, re_text)))
        got = self.check_end_line(out.splitlines()[-1], folder, n, m)
        self.assertEqual(whole(got["from"]), step)
        self.assertEqual(whole(got["part"]), whole(got["steps"]) - step)
        self.assertFalse(os.path.exists(checkpoint))  # removed at the normal end
        self.assertIsNone(checkpoint_header.resume_line(checkpoint))

    def test_a_checkpoint_the_program_refuses_is_named_for_removal(self):
        folder = clean_folder(self, 8, 8, 100)
        os.makedirs(folder)
        with open(os.path.join(folder, "checkpoint.ckpt"), "wb") as f:
            f.write(b"not a checkpoint\n")
        proc = run_script("8", "8")
        self.assertEqual(proc.returncode, 1)
        self.assertNotIn(b"resuming", proc.stdout)
        self.assertEqual(proc.stderr.decode().splitlines(), [
            "cavity: checkpoint checkpoint.ckpt is not a cavity checkpoint",
            "run.sh: remove run/n8-m8-re100/checkpoint.ckpt to start afresh"])
        with open(os.path.join(folder, "stderr.txt"), "rb") as f:  # the program's, kept
            self.assertEqual(f.read(), b"cavity: checkpoint checkpoint.ckpt is not a cavity "
                                       b"checkpoint\r\n")

    def test_bad_arguments_are_refused_before_anything_is_made(self):
        for args in (["5"], ["0", "5"], ["4", "-4"], ["4", "4", "abc"], ["4", "4", "0"],
                     ["4", "4", "-100"], ["4", "4", "100", "x"], ["4x", "4"]):
            with self.subTest(args=args):
                proc = run_script(*args)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"")
                self.assertTrue(proc.stderr.decode().startswith("usage: ./run.sh [N M [RE]]"))
                self.assertEqual(len(proc.stderr.decode().splitlines()), 1)
        self.assertFalse(any(e.startswith("n4-m4") or e.startswith("n0-") for e in os.listdir(RUN_DIR)))


class Options(unittest.TestCase):
    def test_help_is_on_standard_output_with_status_0(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                proc = run_script(flag)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                text = proc.stdout.decode()
                self.assertTrue(text.startswith("usage: ./run.sh [N M [RE]]"), text)
                for word in ("./run.sh N M [RE]", "--watch DIR", "checkpoint"):
                    self.assertIn(word, text)

    def test_watch_draws_a_finished_run(self):
        n, m = 12, 12
        folder = clean_folder(self, n, m, 100)
        self.assertEqual(run_script(str(n), str(m)).returncode, 0)
        proc = run_script("--watch", folder, "--once")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertIn(b": finished at step ", proc.stdout)
        with open(os.path.join(folder, "watch.png"), "rb") as f:
            self.assertEqual(f.read(8), PNG_SIGNATURE)


class WithoutArguments(unittest.TestCase):
    def test_the_program_reads_only_its_dialogue_so_help_is_a_plain_run(self):
        self.assertEqual(direct_run(8, 6, 100, "--help"), direct_run(8, 6, 100))

    def test_the_dialogue_as_before(self):
        with open(os.path.join(RUN_DIR, "Input_Parameters.Input"), "rb") as f:
            re = f.read().split(b"\r\n")[1].decode()
        proc = run_script(stdin=b"8\n6\n\n")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertEqual(proc.stdout, direct_run(8, 6, re))


if __name__ == "__main__":
    CAVITY = os.path.abspath(sys.argv.pop(1))
    if os.path.realpath(CAVITY) != os.path.realpath(os.path.join(tooltest.ROOT, "build", "cavity")):
        print(f"SKIPPED: run.sh builds build/cavity, and the program under test is {CAVITY}")
        sys.exit(77)
    unittest.main(verbosity=2)
