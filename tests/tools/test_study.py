#!/usr/bin/python3
"""tools/study.py: small studies locally and on a real Dask cluster, against direct runs.

    test_study.py CAVITY_BINARY

Exits with status 77 (skipped) where Debian's python3-distributed is missing.
"""

import csv
import json
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

import tooltest

try:
    import distributed  # noqa: F401
    HAVE_DASK = True
except ImportError:
    HAVE_DASK = False

STUDY = os.path.join(tooltest.TOOLS, "study.py")
CAVITY = None  # set from the command line
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# The study's own stop test, and the program's, which the tests that stop and resume a
# case give with --tolerance to keep those runs short.
TOL = "1e-08"
FAST = "1e-07"


def name(n, re, tol=TOL):
    return f"n{n}-m{n}-re{re}-tol{tol}"


SMALL = ["--re", "10", "100", "--grid", "16", "24"]
SMALL_CASES = [name(16, 10), name(16, 100), name(24, 10), name(24, 100)]
MACHINE_COLUMNS = {"wall_s", "threads", "host", "node_updates_per_s"}

_direct_cache = {}


def direct_run(n, m, re, tolerance=TOL):
    """Runs cavity as a user would, in a fresh folder: (transcript, Result.dat bytes)."""
    return _direct(n, m, re, tolerance)[:2]


def direct_history(n, m, re, tolerance=TOL):
    """The (step, residual) lines of a direct run's CAVITY_HISTORY file."""
    return _direct(n, m, re, tolerance)[2]


def history_columns(text):
    """(step, residual) of the step lines: the comment line names the run's team, which
    differs between a study's run and a direct one."""
    return [tuple(ln.split(",")[:2]) for ln in text.splitlines() if ln[:1].isdigit()]


def _direct(n, m, re, tolerance):
    key = (n, m, re, tolerance)
    if key not in _direct_cache:
        with tempfile.TemporaryDirectory(prefix="cavity-study-direct-") as d:
            with open(os.path.join(d, "Input_Parameters.Input"), "w", newline="\r\n") as f:
                f.write(f"Reynolds number\n{re}\n")
            env = dict(os.environ, CAVITY_THREADS="2", CAVITY_HISTORY="h.csv")
            if tolerance:
                env["CAVITY_TOLERANCE"] = tolerance
            proc = subprocess.run([CAVITY], cwd=d, input=f"{n}\n{m}\n\n".encode(),
                                  capture_output=True, timeout=300, env=env)
            assert proc.returncode == 0, proc.stderr
            with open(os.path.join(d, "Result.dat"), "rb") as f:
                data = f.read()
            with open(os.path.join(d, "h.csv")) as f:
                hist = history_columns(f.read())
            _direct_cache[key] = (proc.stdout, data, hist)
    return _direct_cache[key]


def expected_row(n, m, re, tolerance=TOL):
    """The summary's numbers for a direct run, computed with the tools' own functions."""
    import compare_ghia
    import ghia
    import profiles
    import result_file
    transcript, data = direct_run(n, m, re, tolerance)
    res = result_file.parse_result(data)
    reports = [ln for ln in transcript.decode().replace("\r", "").split("\n")
               if ln.startswith("Step==")]
    row = {"n": str(n), "m": str(m), "re": str(re), "exit_status": "0",
           "steps": str(int(reports[-1][6:]) * 50)}
    last_step, last_residual = direct_history(n, m, re, tolerance)[-1]
    row.update(final_step=last_step, final_residual=repr(float(last_residual)))
    density = profiles.mean_density(res)
    vc = profiles.vortex_centre(res, res.stream / (density * profiles.LID_SPEED * res.m))
    row.update(vortex_x=f"{vc['x']:.5f}", vortex_y=f"{vc['y']:.5f}", psi=f"{vc['psi']:.6f}")
    if re in ghia.reynolds_numbers():
        c = compare_ghia.compare(res, re)
        row.update(u_max_diff=f"{c['u_stats']['max']:.6f}", v_max_diff=f"{c['v_stats']['max']:.6f}",
                   u_max_at=f"{c['u_stats']['at']:.4f}", v_max_at=f"{c['v_stats']['at']:.4f}")
    else:
        row.update(u_max_diff="", v_max_diff="")
    return row


def run_study(*args, env=None, timeout=300):
    return subprocess.run([tooltest.PYTHON, STUDY, *args], capture_output=True, text=True,
                          timeout=timeout, env=env)


def read_summary(study):
    with open(os.path.join(study, "summary.csv"), newline="") as f:
        return {r["case"]: r for r in csv.DictReader(f)}


def cavity_processes(under):
    """PIDs of running cavity processes whose working folder lies under this folder."""
    out = []
    binary = os.path.realpath(CAVITY)
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            exe = os.readlink(f"/proc/{pid}/exe")
            cwd = os.readlink(f"/proc/{pid}/cwd")
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if exe == binary and cwd.startswith(under) and state != "Z":
            out.append(int(pid))
    return out


def parent_of(pid):
    with open(f"/proc/{pid}/stat") as f:
        return int(f.read().rsplit(")", 1)[1].split()[1])


# What only a hang reaches: a two-core machine busy with the other tests is slow, not stuck.
HANG = 600


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout} s waiting for {what}")


class StudyChecks(unittest.TestCase):
    def check_small_study(self, study, proc, others=()):
        self.assertEqual(proc.returncode, 0, proc.stderr)
        rows = read_summary(study)
        self.assertEqual(sorted(rows), sorted(SMALL_CASES + list(others)))
        for case in SMALL_CASES:
            row = rows[case]
            n, m, re = row_key = int(row["n"]), int(row["m"]), int(row["re"])
            with self.subTest(case=case):
                want = expected_row(*row_key)
                for key, value in want.items():
                    self.assertEqual(row[key], value, key)
                self.assertEqual(row["report"], "")
                self.assertGreater(float(row["node_updates_per_s"]), 0)
                folder = os.path.join(study, "cases", case)
                transcript, data = direct_run(n, m, re)
                with open(os.path.join(folder, "Result.dat"), "rb") as f:
                    self.assertEqual(f.read(), data)
                with open(os.path.join(folder, "transcript.txt"), "rb") as f:
                    self.assertEqual(f.read(), transcript)
                with open(os.path.join(folder, "stdin.txt")) as f:
                    self.assertEqual(f.read(), f"{n}\n{m}\n\n")
                with open(os.path.join(folder, "Input_Parameters.Input"), "rb") as f:
                    self.assertEqual(f.read(), f"Reynolds number\r\n{re}\r\n".encode())
                with open(os.path.join(folder, "status.json")) as f:
                    self.assertEqual(json.load(f)["exit_status"], 0)
                # The residual history of every step, as a direct run writes it.
                with open(os.path.join(folder, "history.csv")) as f:
                    self.assertEqual(history_columns(f.read()), direct_history(n, m, re))
        with open(os.path.join(study, "report.md")) as f:
            report = f.read()
        for picture in ("ghia.png", "profiles-re10.png", "profiles-re100.png",
                        "residuals-re10.png", "residuals-re100.png",
                        f"cases/{name(24, 100)}/residual.png"):
            self.assertIn(f"]({picture})", report)
            with open(os.path.join(study, picture), "rb") as f:
                self.assertEqual(f.read(8), PNG_SIGNATURE)
        self.assertIn(f"| 100 | 24 x 24, tol {TOL} | 0 |", report)
        if others:
            # Three grids a Reynolds number: the order, the extrapolation and the GCI.
            self.assertIn("## Grid convergence", report)
            self.assertIn("Grids 32 x 32, 24 x 24, 16 x 16 (finest first)", report)
            for label in ("psi at the primary vortex", "least U on x = 0.5",
                          "largest V on y = 0.5"):
                self.assertIn(f"| {label} |", report)
        else:
            # Two grids a Reynolds number: no order is claimed.
            self.assertNotIn("## Grid convergence", report)


class Local(StudyChecks):
    def test_small_study_matches_direct_runs_and_resumes(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            proc = run_study(*SMALL, "-o", study, "--cavity", CAVITY)
            self.check_small_study(study, proc)
            self.assertIn("4 of 4 cases to run (this machine", proc.stderr)

            # The same command again runs nothing; an extended one runs the new cases only.
            stamps = {n: os.path.getmtime(os.path.join(study, "cases", n, "status.json"))
                      for n in SMALL_CASES}
            again = run_study(*SMALL, "-o", study, "--cavity", CAVITY)
            self.assertEqual(again.returncode, 0, again.stderr)
            self.assertIn("4 of 4 cases already in", again.stderr)
            self.assertNotIn("to run", again.stderr)
            more = run_study("--re", "10", "100", "--grid", "16", "24", "32", "-o", study,
                             "--cavity", CAVITY)
            self.assertEqual(more.returncode, 0, more.stderr)
            self.assertIn("2 of 6 cases to run", more.stderr)
            for n in SMALL_CASES:
                self.assertEqual(os.path.getmtime(os.path.join(study, "cases", n, "status.json")),
                                 stamps[n])
            rows = read_summary(study)
            self.assertEqual(len(rows), 6)
            self.assertEqual(rows[name(32, 100)]["steps"], expected_row(32, 32, 100)["steps"])

            # A case folder left without its status (a study killed while writing) runs again.
            folder = os.path.join(study, "cases", name(16, 100))
            os.remove(os.path.join(folder, "status.json"))
            os.remove(os.path.join(folder, "Result.dat"))
            proc = run_study(*SMALL, "-o", study, "--cavity", CAVITY)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("1 of 4 cases to run", proc.stderr)
            self.check_small_study(study, proc, others=[name(32, 10), name(32, 100)])

    def test_the_tolerance_is_passed_on_and_names_the_cases(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            proc = run_study("--re", "100", "--grid", "16", "--tolerance", "5e-8", "-o", study,
                             "--cavity", CAVITY)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            rows = read_summary(study)
            self.assertEqual(list(rows), ["n16-m16-re100-tol5e-08"])
            row = rows["n16-m16-re100-tol5e-08"]
            self.assertEqual(row["tolerance"], "5e-08")
            folder = os.path.join(study, "cases", "n16-m16-re100-tol5e-08")
            with open(os.path.join(folder, "transcript.txt"), "rb") as f:
                self.assertEqual(f.read(), direct_run(16, 16, 100, "5e-08")[0])
            self.assertEqual(row["final_step"], direct_history(16, 16, 100, "5e-08")[-1][0])
            self.assertLess(float(row["final_residual"]), 5e-8)
            self.assertGreater(int(row["final_step"]),
                               int(expected_row(16, 16, 100, None)["final_step"]))
            # The program's own bound, given as such, stops where a plain run stops.
            fast = os.path.join(d, "fast")
            proc = run_study("--re", "100", "--grid", "16", "--tolerance", "1e-7", "-o", fast,
                             "--cavity", CAVITY)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            folder = os.path.join(fast, "cases", name(16, 100, FAST))
            with open(os.path.join(folder, "transcript.txt"), "rb") as f:
                self.assertEqual(f.read(), direct_run(16, 16, 100, None)[0])
            for bad in ("0", "-1e-7", "abc", "1e-50", "1e39"):
                with self.subTest(tolerance=bad):
                    proc = run_study("--re", "100", "--grid", "16", "--tolerance", bad, "-o",
                                     os.path.join(d, "bad"), "--cavity", CAVITY)
                    self.assertEqual(proc.returncode, 2)
                    self.assertIn("--tolerance", proc.stderr)
                    self.assertFalse(os.path.exists(os.path.join(d, "bad")))

    def test_a_case_the_residual_cannot_stop_is_ended_once_settled(self):
        # 1e-12 is out of the residual's reach: the settling stop ends the run, through its
        # checkpointed stop, and the case is a finished one whose checkpoint is gone. The
        # reference kernel is slow enough for every window to be sampled.
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            env = dict(os.environ, CAVITY_KERNEL="reference", TMPDIR=d)
            proc = run_study("--re", "100", "--grid", "24", "--tolerance", "1e-12", "--settle",
                             "--threads", "1", "-o", study, "--cavity", CAVITY, env=env)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            case = "n24-m24-re100-tol1e-12-settle0.0001x10"
            row = read_summary(study)[case]
            self.assertEqual(row["steady"], "settled")
            self.assertEqual(row["exit_status"], "0")
            self.assertLess(int(row["final_step"]), 200000)
            self.assertGreater(float(row["final_residual"]), 1e-12)
            # The stop follows the decision within a report or two (the history's lines are
            # written out a report behind).
            self.assertLessEqual(abs(int(row["settled_at"]) - int(row["final_step"])), 100)
            with open(os.path.join(study, "report.md")) as f:
                self.assertIn("yes (", next(ln for ln in f if ln.startswith("| 100 | 24 x 24")))
            self.assertEqual(checkpoints_under(d), {})
            # The settled flow is the steady one: psi as a run to the residual 1e-8 has it.
            steady = expected_row(24, 24, 100)
            self.assertLess(abs(float(row["psi"]) / float(steady["psi"]) - 1), 2e-4)

    def test_a_failing_case_is_recorded_and_the_others_finish(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            proc = run_study("--re", "100", "1e7", "--grid", "16", "-o", study,
                             "--cavity", CAVITY)
            self.assertEqual(proc.returncode, 1)
            self.assertIn(f"1 cases failed: {name(16, 10000000)}", proc.stderr)
            rows = read_summary(study)
            self.assertEqual(rows[name(16, 100)]["exit_status"], "0")
            bad = rows[name(16, 10000000)]
            self.assertEqual(bad["exit_status"], "1")
            self.assertIn("M6104", bad["report"])
            with open(os.path.join(study, "report.md")) as f:
                self.assertIn("## Cases that failed", f.read())
            # Not run again unless asked.
            again = run_study("--re", "100", "1e7", "--grid", "16", "-o", study,
                              "--cavity", CAVITY)
            self.assertIn("2 of 2 cases already in", again.stderr)
            retry = run_study("--re", "100", "1e7", "--grid", "16", "-o", study,
                              "--cavity", CAVITY, "--retry-failed")
            self.assertIn("1 of 2 cases to run", retry.stderr)

    def test_interrupt_stops_the_runs_and_keeps_the_finished_cases(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            tmp = os.path.join(d, "tmp")
            os.mkdir(tmp)
            env = dict(os.environ, TMPDIR=tmp)
            # Both cases at once, whatever the cores: the larger is run first, and on
            # one job at a time the small one would only finish after it.
            args = [tooltest.PYTHON, STUDY, "--re", "400", "--grid", "16", "128", "-o", study,
                    "--cavity", CAVITY, "--threads", "1", "--jobs", "2", "--tolerance", FAST]
            proc = subprocess.Popen(args, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: os.path.exists(
                    os.path.join(study, "cases", name(16, 400, FAST), "status.json")), HANG,
                    "the small case")
                wait_for(lambda: cavity_processes(tmp), HANG, "the large case's run")
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=HANG)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual(proc.returncode, 130, err)
            self.assertIn("interrupted", err)
            self.assertEqual(cavity_processes(tmp), [])
            self.assertEqual(sorted(os.listdir(os.path.join(study, "cases"))),
                             [name(16, 400, FAST)])
            # The report and the last line say what is left, and why.
            self.assertIn("1 cases, 1 not run (listed in the report)", out)
            with open(os.path.join(study, "report.md")) as f:
                report = f.read()
            self.assertIn("## Cases not run", report)
            self.assertIn(f"- `{name(128, 400, FAST)}`: interrupted while running", report)
            self.assertEqual([e for e in os.listdir(tmp) if e.startswith("cavity-study-n")], [])
            # Resumed: the large case only.
            # On one thread: a fixed team of all the cores crawls on a busy machine.
            proc = run_study("--re", "400", "--grid", "16", "128", "-o", study,
                             "--cavity", CAVITY, "--tolerance", FAST, "--threads", "1")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertIn("1 of 2 cases to run", proc.stderr)
            self.assertEqual(len(read_summary(study)), 2)


def checkpoints_under(tmp):
    """The case checkpoints under a TMPDIR: {path: the step each records}."""
    found = {}
    top = os.path.join(tmp, "cavity-study-checkpoints")
    for key in os.listdir(top) if os.path.isdir(top) else []:
        path = os.path.join(top, key, "checkpoint")
        try:
            with open(path, "rb") as f:
                head = f.read(96)
        except OSError:
            continue
        if len(head) == 96 and head[:8] == b"CAVITYCK":
            found[path] = int.from_bytes(head[32:36], "little", signed=True)
    return found


class Resume(StudyChecks):
    def test_a_case_stopped_mid_run_continues_from_its_checkpoint(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            tmp = os.path.join(d, "tmp")
            os.mkdir(tmp)
            env = dict(os.environ, TMPDIR=tmp, CAVITY_CHECKPOINT_EVERY="1")
            # One thread: the run lasts a few seconds even on a fast machine, past the
            # first checkpoint (one a second) and the interrupt.
            args = ["--re", "400", "--grid", "128", "-o", study, "--cavity", CAVITY,
                    "--threads", "1", "--tolerance", FAST]
            proc = subprocess.Popen([tooltest.PYTHON, STUDY, *args], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                wait_for(lambda: any(s >= 2500 for s in checkpoints_under(tmp).values()), HANG,
                         "a checkpoint of step 2500 or later")
                proc.send_signal(signal.SIGINT)
                out, err = proc.communicate(timeout=HANG)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            self.assertEqual(proc.returncode, 130, err)
            self.assertEqual(cavity_processes(tmp), [])
            self.assertEqual(os.listdir(os.path.join(study, "cases")), [])
            kept = checkpoints_under(tmp)
            self.assertEqual(len(kept), 1)
            (path, step), = kept.items()
            self.assertGreaterEqual(step, 2500)
            with open(path, "rb") as f:
                good = f.read()

            # The case run again reads that checkpoint: a damaged one fails it...
            damaged = bytearray(good)
            damaged[len(good) // 2] ^= 0x40
            with open(path, "wb") as f:
                f.write(damaged)
            again = run_study(*args, env=env)
            self.assertEqual(again.returncode, 1, again.stderr)
            report = read_summary(study)[name(128, 400, FAST)]["report"]
            self.assertIn("is damaged: its contents fail their checksum", report)
            self.assertEqual(checkpoints_under(tmp), {})

            # ...and the whole one makes it end as the run that was never stopped.
            os.makedirs(os.path.dirname(path))
            with open(path, "wb") as f:
                f.write(good)
            retry = run_study(*args, "--retry-failed", env=env)
            self.assertEqual(retry.returncode, 0, retry.stderr)
            # It says so, with the step the checkpoint's header gives.
            self.assertIn(f"{name(128, 400, FAST)}: resuming from step {step} of checkpoint "
                          f"{path}\n", retry.stderr)
            transcript, data = direct_run(128, 128, 400, FAST)
            folder = os.path.join(study, "cases", name(128, 400, FAST))
            with open(os.path.join(folder, "transcript.txt"), "rb") as f:
                self.assertEqual(f.read(), transcript)
            with open(os.path.join(folder, "Result.dat"), "rb") as f:
                self.assertEqual(f.read(), data)
            self.assertEqual(read_summary(study)[name(128, 400, FAST)]["exit_status"], "0")
            self.assertEqual(os.listdir(os.path.join(tmp, "cavity-study-checkpoints")), [])


class Binary(unittest.TestCase):
    def test_a_worker_without_the_program_runs_the_copy_the_client_sent(self):
        import hashlib
        import study
        with open(CAVITY, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        self.assertEqual(study._binary(CAVITY, digest, data), CAVITY)
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            saved, tempfile.tempdir = tempfile.tempdir, d
            try:
                for _ in range(2):  # made once, then found
                    exe = study._binary(os.path.join(d, "elsewhere", "cavity"), digest, data)
                    self.assertTrue(exe.startswith(d))
                    self.assertTrue(os.access(exe, os.X_OK))
                    with open(exe, "rb") as f:
                        self.assertEqual(f.read(), data)
                answer = study.run_case({"name": "n16-m16-re100", "n": 16, "m": 16, "re": "100"},
                                        os.path.join(d, "elsewhere", "cavity"), digest, data,
                                        1, "no-stop", None)
            finally:
                tempfile.tempdir = saved
        self.assertEqual(answer["status"]["exit_status"], 0, answer["status"]["report"])
        self.assertEqual(answer["files"]["Result.dat"], direct_run(16, 16, 100, None)[1])


class Refusals(unittest.TestCase):
    def one_line_error(self, proc, words):
        self.assertEqual(proc.returncode, 1, proc.stderr)
        lines = proc.stderr.splitlines()
        self.assertEqual(len(lines), 1, proc.stderr)
        self.assertTrue(lines[0].startswith("study.py: error: "), lines[0])
        self.assertIn(words, lines[0])

    def test_missing_binary_unreachable_scheduler_and_a_foreign_folder(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            self.one_line_error(run_study(*SMALL, "-o", study, "--cavity",
                                          os.path.join(d, "no-cavity")),
                                "the cavity program is not at")
            self.assertFalse(os.path.exists(study))
            import socket
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                port = s.getsockname()[1]  # bound, not listening: connections are refused
                self.one_line_error(run_study(*SMALL, "-o", study, "--cavity", CAVITY,
                                              "--scheduler", f"tcp://127.0.0.1:{port}",
                                              "--connect-timeout", "2"),
                                    "cannot reach the Dask scheduler")
            other = os.path.join(d, "other")
            os.mkdir(other)
            with open(os.path.join(other, "notes.txt"), "w") as f:
                f.write("mine\n")
            self.one_line_error(run_study(*SMALL, "-o", other, "--cavity", CAVITY),
                                "holds something other than a study")
            self.assertEqual(os.listdir(other), ["notes.txt"])

    def test_a_bad_or_closed_scheduler_address_fails_at_once_and_leaves_no_folder(self):
        import socket
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]  # bound, not listening: connections are refused
            cases = [("tcp://127.0.0.1", "not a scheduler address"),
                     ("127.0.0.1:http", "not a scheduler address"),
                     ("http://127.0.0.1:8786", "not a scheduler address"),
                     ("tcp://127.0.0.1:99999", "not a scheduler address"),
                     ("tcp://no-such-host.invalid:8786", "unknown host no-such-host.invalid"),
                     (f"tcp://127.0.0.1:{port}", f"nothing listens on port {port}")]
            for address, words in cases:
                with self.subTest(address=address), \
                        tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
                    study = os.path.join(d, "study")
                    start = time.monotonic()
                    self.one_line_error(run_study(*SMALL, "-o", study, "--cavity", CAVITY,
                                                  "--scheduler", address), words)
                    # Well inside the default connect timeout of 10 s.
                    self.assertLess(time.monotonic() - start, 8)
                    self.assertFalse(os.path.exists(study))

    def test_a_missing_module_names_the_interpreter_and_the_package(self):
        code = ("import sys; sys.modules['distributed'] = None; "
                f"sys.argv = [{STUDY!r}] + sys.argv[1:]; "
                f"exec(compile(open({STUDY!r}).read(), {STUDY!r}, 'exec'), "
                f"{{'__file__': {STUDY!r}, '__name__': '__main__'}})")
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            proc = subprocess.run([tooltest.PYTHON, "-c", code, *SMALL, "-o",
                                   os.path.join(d, "s"), "--cavity", CAVITY],
                                  capture_output=True, text=True, timeout=120)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.strip(),
                         f"study.py: error: {tooltest.PYTHON} has no module distributed; "
                         "install Debian's python3-distributed")


class Cluster(StudyChecks):
    """A real scheduler and two workers on 127.0.0.1, each with its own folders."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="cavity-study-cluster-")
        d = cls.dir.name
        cls.procs = []
        scheduler_file = os.path.join(d, "scheduler.json")
        cls.logs = []

        def start(args, name, cwd):
            os.makedirs(cwd, exist_ok=True)
            log = open(os.path.join(d, f"{name}.log"), "w")
            cls.logs.append(log)
            p = subprocess.Popen(args, cwd=cwd, stdout=log, stderr=subprocess.STDOUT,
                                 env=dict(os.environ, TMPDIR=cwd))
            cls.procs.append(p)
            return p

        start(["dask", "scheduler", "--host", "127.0.0.1", "--port", "0", "--no-dashboard",
               "--scheduler-file", scheduler_file], "scheduler", os.path.join(d, "scheduler"))
        wait_for(lambda: os.path.exists(scheduler_file) and os.path.getsize(scheduler_file),
                 60, "the scheduler")
        time.sleep(0.2)
        with open(scheduler_file) as f:
            cls.address = json.load(f)["address"]
        cls.worker_dirs = []
        cls.workers = []
        for k in (1, 2):
            cls.start_worker = staticmethod(lambda k: start(
                ["dask", "worker", cls.address, "--nthreads", "1", "--no-nanny",
                 "--no-dashboard", "--name", f"w{k}",
                 "--local-directory", os.path.join(d, f"worker{k}")],
                f"worker{k}", os.path.join(d, f"worker{k}")))
            cls.workers.append(cls.start_worker(k))
            cls.worker_dirs.append(os.path.join(d, f"worker{k}"))
        from distributed import Client
        warnings.simplefilter("ignore", DeprecationWarning)
        with Client(cls.address, timeout=30) as c:
            c.wait_for_workers(2, timeout=60)

    @classmethod
    def tearDownClass(cls):
        for p in reversed(cls.procs):
            if p.poll() is None:
                p.terminate()
        for p in cls.procs:
            try:
                p.wait(timeout=10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
        for log in cls.logs:
            log.close()
        cls.dir.cleanup()

    def test_1_small_study_on_the_cluster_matches_direct_runs(self):
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            proc = run_study(*SMALL, "-o", study, "--cavity", CAVITY,
                             "--scheduler", self.address)
            self.assertIn(f"4 of 4 cases to run ({self.address}", proc.stderr)
            self.check_small_study(study, proc)
            # Two workers of one case at a time on this host: each case gets half its cores.
            import study as study_tool
            want = max(1, study_tool.worker.host_cores() // 2)
            for name, row in read_summary(study).items():
                self.assertEqual(row["threads"], str(want), name)
            # The workers kept nothing: the case files came back to the study folder.
            for wd in self.worker_dirs:
                left = [e for e in os.listdir(wd) if e.startswith("cavity-study-n")]
                self.assertEqual(left, [])

    def test_2_a_worker_killed_in_a_case_and_the_case_retried(self):
        n, re = 96, 400
        with tempfile.TemporaryDirectory(prefix="cavity-study-test-") as d:
            study = os.path.join(d, "study")
            proc = subprocess.Popen([tooltest.PYTHON, STUDY, "--re", str(re), "--grid", str(n),
                                     "16", "-o", study, "--cavity", CAVITY, "--threads", "1",
                                     "--scheduler", self.address, "--tolerance", FAST],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                def running_large_case():
                    for k, wd in enumerate(self.worker_dirs):
                        for pid in cavity_processes(wd):
                            try:
                                cwd = os.readlink(f"/proc/{pid}/cwd")
                                with open(os.path.join(cwd, "transcript.txt")) as f:
                                    text = f.read()
                            except OSError:
                                continue
                            if f"cavity-study-n{n}-" in cwd and text.count("Step==") > 20:
                                return k, pid
                    return None
                k, pid = wait_for(running_large_case, HANG, "the large case's run")
                worker = self.workers[k]
                self.assertEqual(parent_of(pid), worker.pid)
                worker.kill()
                worker.wait()
                wait_for(lambda: not cavity_processes(self.worker_dirs[k]), 10,
                         "the killed worker's run to end")
                out, err = proc.communicate(timeout=300)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            # A worker again in its place for the other tests.
            self.workers[k] = self.start_worker(k + 1)
            self.assertEqual(proc.returncode, 0, err)
            rows = read_summary(study)
            self.assertEqual(sorted(rows), [name(16, re, FAST), name(n, re, FAST)])
            for case, row in rows.items():
                want = expected_row(int(row["n"]), int(row["m"]), re, FAST)
                for key, value in want.items():
                    self.assertEqual(row[key], value, f"{case} {key}")
            _, data = direct_run(n, n, re, FAST)
            with open(os.path.join(study, "cases", name(n, re, FAST), "Result.dat"), "rb") as f:
                self.assertEqual(f.read(), data)


def main():
    global CAVITY
    if len(sys.argv) < 2:
        print("usage: test_study.py CAVITY_BINARY [unittest options]", file=sys.stderr)
        return 2
    CAVITY = os.path.abspath(sys.argv.pop(1))
    if not HAVE_DASK:
        print(f"test_study: skipped: {sys.executable} has no module 'distributed' "
              "(Debian: apt-get install python3-distributed)")
        return 77
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
