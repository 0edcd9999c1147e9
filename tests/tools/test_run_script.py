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
                 "CAVITY_CHECKPOINT_EVERY", "CAVITY_LID_SPEED", "CAVITY_SETTLE_TRANSITS"):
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
        # The run's own transcript is kept whole in the folder, not shown.
        transcript = direct_run(n, m, re)
        with open(os.path.join(folder, "transcript.txt"), "rb") as f:
            self.assertEqual(f.read(), transcript)
        self.assertNotIn(b"Step==", proc.stdout)
        all_lines = proc.stdout.decode().splitlines()
        got = self.check_end_line(all_lines[-3], folder, n, m)
        self.assertIsNone(got["resumed"])
        self.assertTrue(all_lines[-2].startswith("stop: the residual "), all_lines[-2])
        self.assertTrue(all_lines[-1].startswith("flow: "), all_lines[-1])
        self.assertEqual(all_lines[-4], f"transcript: {shown}/transcript.txt")
        last = all_lines[-8:-4]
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
                with open(os.path.join(folder, "transcript.txt"), "rb") as f:
                    self.assertEqual(f.read(), direct_run(n, m, 100))
                lines = proc.stdout.decode().splitlines()
                self.assertEqual(lines[-1], "flow: no interior node, nothing to settle")
                last = lines[-6:-5] + lines[-5:-4] + lines[-3:-2]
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
                # No end line.
                self.assertNotIn("done:", proc.stdout.decode())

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
        # The resumed transcript is the uninterrupted run's.
        with open(os.path.join(folder, "transcript.txt"), "rb") as f:
            self.assertEqual(f.read(), direct_run(n, m, re_text))
        got = self.check_end_line(out.splitlines()[-3], folder, n, m)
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
        # Each refusal names the argument it refused, then gives the usage.
        for args, said in (
                (["5"], 'give both N and M (only "5" was given)'),
                (["0", "5"], 'N must be a whole number of at least 1 (it is "0")'),
                (["4", "-4"], 'M must be a whole number of at least 1 (it is "-4")'),
                (["4", "4", "abc"], 'RE must be a positive number (it is "abc")'),
                (["4", "4", "0"], 'RE must be a positive number (it is "0")'),
                (["4", "4", "-100"], 'RE must be a positive number (it is "-100")'),
                (["4", "4", "100", "x"], 'at most three arguments, N M RE ("x" is one too many)'),
                (["4x", "4"], 'N must be a whole number of at least 1 (it is "4x")'),
                (["--settle=0", "4", "4"], '--settle=BOUND must be a positive number (it is "0")'),
                (["--fast", "4", "4"], 'unknown option "--fast"'),
                (["--verbose"], "--settle and --verbose go with N M [RE]")):
            with self.subTest(args=args):
                proc = run_script(*args)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"")
                err = proc.stderr.decode().splitlines()
                self.assertEqual(err[0], "run.sh: " + said)
                self.assertTrue(err[1].startswith("usage: ./run.sh [--settle[=BOUND]] "
                                                  "[--verbose] [N M [RE]]"), err[1])
                self.assertEqual(len(err), 2)
        # A lid speed the program would refuse is refused before anything is made, in its words.
        for bad in ("abc", "0", "0.6", "nan"):
            with self.subTest(lid_speed=bad):
                proc = run_script("4", "4", CAVITY_LID_SPEED=bad)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stderr.decode(), "run.sh: CAVITY_LID_SPEED must be a positive "
                                 f'number of at most 0.5 (it is "{bad}")\n')
        self.assertFalse(any(e.startswith("n4-m4") or e.startswith("n0-") for e in os.listdir(RUN_DIR)))


    def test_a_grid_too_large_for_the_memory_says_what_it_needs_and_what_there_is(self):
        clean_folder(self, 200000, 200000, 100)
        proc = run_script("200000", "200000")
        self.assertEqual(proc.returncode, 1)
        err = proc.stderr.decode().splitlines()
        self.assertIn("run-time error F6772", err)
        self.assertRegex(err[-1], r"^run\.sh: a 200000 x 200000 grid needs at least [\d.e+]+ "
                                  r"GiB for "
                                  r"its fields \(14 floats a node\), and this machine has "
                                  r"[\d.]+ GiB available$")

    def test_a_lid_speed_runs_in_a_folder_of_its_own_in_units_of_the_lid(self):
        folder = clean_folder(self, 16, 16, "100-u0.05")
        proc = run_script("16", "16", CAVITY_LID_SPEED="0.05")
        self.assertEqual(proc.returncode, 0, proc.stderr.decode())
        self.assertIn(b"transcript: run/n16-m16-re100-u0.05/transcript.txt", proc.stdout)
        import result_file
        res = result_file.read_result(os.path.join(folder, "Result.dat"))
        self.assertEqual(set(res.u[-1, 1:-1]), {1.0})  # U in units of the lid speed
        with open(os.path.join(folder, "compare-ghia.txt")) as f:
            self.assertIn("x lid speed 0.05 x m 16", f.read())

    def test_a_second_run_in_a_busy_folder_touches_nothing_and_says_so(self):
        n, m, re_text = 96, 96, "1000"
        folder = clean_folder(self, n, m, re_text)
        first = subprocess.Popen([RUN_SH, str(n), str(m), re_text], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, start_new_session=True,
                                 env=script_env())
        try:
            history_file = os.path.join(folder, "history.csv")
            deadline = time.time() + 300

            def stepping():
                return os.path.exists(history_file) and os.path.getsize(history_file) > 100000
            while time.time() < deadline and first.poll() is None and not stepping():
                time.sleep(0.05)
            self.assertIsNone(first.poll(), "the first run ended before the second began")
            before = {name: os.stat(os.path.join(folder, name)).st_mtime_ns
                      for name in ("Input_Parameters.Input", "stderr.txt")
                      if os.path.exists(os.path.join(folder, name))}
            second = run_script(str(n), str(m), re_text)
            self.assertEqual(second.returncode, 1)
            self.assertEqual(second.stdout, b"")
            self.assertEqual(second.stderr.decode(),
                             f"run.sh: another run is using run/n{n}-m{m}-re{re_text} (its "
                             "history, checkpoint and files): wait for it to end, or run "
                             "elsewhere\n")
            after = {name: os.stat(os.path.join(folder, name)).st_mtime_ns for name in before}
            self.assertEqual(before, after)
            self.assertIsNone(first.poll())
            import history
            h = history.read_history(history_file)  # the first run's, whole from step 1
            self.assertEqual(h.step[0], 1)
        finally:
            if first.poll() is None:
                os.killpg(first.pid, signal.SIGKILL)
            first.wait()


class Options(unittest.TestCase):
    def test_help_is_on_standard_output_with_status_0(self):
        for flag in ("--help", "-h"):
            with self.subTest(flag=flag):
                proc = run_script(flag)
                self.assertEqual((proc.returncode, proc.stderr), (0, b""))
                text = proc.stdout.decode()
                self.assertTrue(text.startswith("usage: ./run.sh [--settle[=BOUND]] "), text)
                for word in ("./run.sh N M [RE]", "--watch DIR", "checkpoint", "--settle",
                             "--verbose"):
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
