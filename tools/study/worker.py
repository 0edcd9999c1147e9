"""One case, on a worker.

run_case and what it calls travel to the worker by value (the package registers this
module with cloudpickle): a worker needs Dask, not this checkout. So this module imports
nothing of the package, and the file names of a case folder are defined here. The tools
it uses, checkpoint_header and settling (with profiles and result_file), travel by value too.
"""

import hashlib
import math
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time

import settling
from checkpoint_header import resume_line

STATUS = "status.json"         # written last: a case folder with it holds a finished run
METRICS = "metrics.json"
TRANSCRIPT = "transcript.txt"
STDERR = "stderr.txt"
STDIN = "stdin.txt"
PARAMETERS = "Input_Parameters.Input"
RESULT = "Result.dat"
HISTORY = "history.csv"        # CAVITY_HISTORY: every step's residual
EARLIER = "Result-earlier.dat"  # a snapshot from late in the run, to see how far it settled
SETTLING = "settling.csv"      # the watched quantities of the snapshots (tools/settling.py)
REPORT_EVERY = 50              # "Step== k" is the k-th progress report, 50 steps apart
DEFAULT_TOLERANCE = 1.0e-7
PROGRESS_TOPIC = "cavity-study-progress"


def _transcript_tail(path):
    """(last report number, last residual text) of a transcript so far."""
    try:
        with open(path, "rb") as f:
            f.seek(0, os.SEEK_END)
            size = f.tell()
            f.seek(max(0, size - 4096))
            text = f.read().decode("ascii", "replace")
    except OSError:
        return None, None
    step = residual = None
    for line in text.replace("\r", "").split("\n"):
        if line.startswith("Step=="):
            try:
                step = int(line[6:])
            except ValueError:
                pass
        elif line.startswith("Residual of Flow=="):
            residual = line[len("Residual of Flow=="):].strip()
    return step, residual


class HistoryTail:
    """Follows a growing history file: reads only what was added since the last look and
    keeps at most about LIMIT (step, log residual, seconds) samples, thinned evenly."""

    LIMIT = 20000

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.rest = b""
        self.every = 1
        self.count = 0
        self.samples = []
        self.last = None           # the newest (step, residual, seconds)

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return
        self.offset += len(data)
        lines = (self.rest + data).split(b"\n")
        self.rest = lines.pop()
        for line in lines:
            parts = line.split(b",")
            if len(parts) != 3 or not parts[0].isdigit():
                continue
            step, res, sec = int(parts[0]), float(parts[1]), float(parts[2])
            self.last = (step, res, sec)
            self.count += 1
            if self.count % self.every == 0 and res > 0:
                self.samples.append((step, math.log(res), sec))
                if len(self.samples) >= self.LIMIT:
                    self.samples = self.samples[::2]
                    self.every *= 2

    def time_left(self, tolerance):
        """Seconds until the residual reaches the stop test, from its decay so far: a
        straight line through log(residual) against step over the last quarter of the
        steps (which averages over the pressure waves' swings) meets log(tolerance) after
        some more steps, each taking the mean time of a step over that quarter. None while
        the residual is not falling or there are too few steps."""
        if self.last is None or len(self.samples) < 40:
            return None
        now = self.last[0]
        window = [s for s in self.samples if s[0] >= 0.75 * now]
        if len(window) < 20 or window[-1][0] - window[0][0] < 100:
            return None
        n = len(window)
        ms = sum(s[0] for s in window) / n
        ml = sum(s[1] for s in window) / n
        var = sum((s[0] - ms) ** 2 for s in window)
        slope = sum((s[0] - ms) * (s[1] - ml) for s in window) / var
        if slope >= 0:
            return None
        log_now = ml + slope * (now - ms)
        steps_left = max(0.0, (math.log(tolerance) - log_now) / slope)
        per_step = (window[-1][2] - window[0][2]) / (window[-1][0] - window[0][0])
        return steps_left * per_step


class EarlierSnapshots:
    """Copies of the run's "Result.dat" taken as it goes, each at least RATIO times the
    steps of the one before, those older than half the latest dropped: at the end one of
    them lies between a half and about four fifths of the run, so that the quantities'
    change over the run's last stretch shows how far it had settled. A snapshot is whole
    (cavity renames each into place); its step is the transcript's last report's, or
    the next report's (50 steps on) when the snapshot came out in between."""

    RATIO = 1.25

    def __init__(self, folder):
        self.folder = folder
        self.kept = []     # (step, path), oldest first
        self.count = 0

    def offer(self, step):
        if not step or (self.kept and step < self.RATIO * self.kept[-1][0]):
            return
        source = os.path.join(self.folder, RESULT)
        target = os.path.join(self.folder, f".earlier-{self.count}")
        try:
            shutil.copyfile(source, target)
        except OSError:
            return
        self.count += 1
        self.kept.append((step, target))
        while len(self.kept) > 1 and self.kept[0][0] < step / 2:
            os.remove(self.kept.pop(0)[1])

    def pick(self, final_step):
        """(step, bytes) of the latest copy at most 4/5 of final_step on, or None."""
        usable = [k for k in self.kept if final_step and k[0] <= 0.8 * final_step]
        if not usable:
            return None
        step, path = usable[-1]
        try:
            with open(path, "rb") as f:
                return step, f.read()
        except OSError:
            return None


def _child_setup():
    """What the child does before exec: a session of its own (a Ctrl-C at the terminal
    goes to the study, which stops the runs itself), and SIGKILL when the thread that
    started it dies (a worker killed in the middle of a case leaves no run behind)."""
    parent = os.getpid()
    try:
        import ctypes
        prctl = ctypes.CDLL(None, use_errno=True).prctl  # looked up before the fork
    except (OSError, AttributeError):
        prctl = None

    def setup():
        os.setsid()
        if prctl is not None:
            prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL (Linux)
            if os.getppid() != parent:
                os._exit(1)  # the parent died before the signal was armed
    return setup


def _binary(path, digest, data):
    """The program to run: PATH when it is there with these bytes, else a cached copy."""
    try:
        with open(path, "rb") as f:
            if hashlib.sha256(f.read()).hexdigest() == digest:
                return path
    except OSError:
        pass
    folder = os.path.join(tempfile.gettempdir(), f"cavity-study-bin-{digest[:16]}")
    exe = os.path.join(folder, "cavity")
    if not os.path.exists(exe):
        os.makedirs(folder, exist_ok=True)
        tmp = f"{exe}.{os.getpid()}.{threading.get_ident()}"
        with open(tmp, "wb") as f:
            f.write(data)
        os.chmod(tmp, 0o755)
        os.replace(tmp, exe)
    return exe


def _mark_stopped(stop_name, dask_worker):
    """On each worker (client.run): the cases of this study stop their runs."""
    if not hasattr(dask_worker, "cavity_study_stops"):
        dask_worker.cavity_study_stops = set()
    dask_worker.cavity_study_stops.add(stop_name)


def host_cores():
    """The cores this process may run on (its affinity), else the machine's."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


def worker_host(address):
    """The host part of a worker's address: "tcp://10.0.0.5:4040" -> "10.0.0.5"."""
    rest = address.split("://", 1)[-1]
    return rest.rsplit(":", 1)[0].strip("[]")


def case_threads(worker, host_slots):
    """CAVITY_THREADS for a case on a cluster: the host's cores divided by the cases the
    workers on that host run at once (their threads, summed over the host's workers),
    so that several workers on one machine do not each take all of its cores."""
    slots = getattr(worker, "nthreads", 1) if worker is not None else 1
    if worker is not None and host_slots:
        slots = host_slots.get(worker_host(worker.address), slots)
    return max(1, host_cores() // max(1, slots))


def _case_checkpoint(case):
    """Where the case's run keeps its checkpoint (CAVITY_CHECKPOINT) on the machine
    that runs it: a folder that outlives the run's own, named after the study, the
    case and the program, so that the case run again there continues from it."""
    key = case.get("checkpoint_key")
    if not key:
        return None
    folder = os.path.join(tempfile.gettempdir(), "cavity-study-checkpoints", key)
    os.makedirs(folder, exist_ok=True)
    return os.path.join(folder, "checkpoint")


def run_case(case, path, digest, data, threads, stop_name, timeout, tolerance=None,
             host_slots=None):
    """Runs one case in a fresh folder; returns its files and status (never raises)."""
    import distributed
    try:
        worker = distributed.get_worker()
    except ValueError:
        worker = None
    host = socket.gethostname()
    if threads is None:
        threads = case_threads(worker, host_slots)
    bound = float(tolerance) if tolerance else DEFAULT_TOLERANCE

    def stopped():
        return stop_name in getattr(worker, "cavity_study_stops", ())

    def progress(step, residual, state, eta=None, note=None):
        if worker is not None:
            try:
                worker.log_event(PROGRESS_TOPIC, {"case": case["name"], "step": step,
                                                  "residual": residual, "state": state,
                                                  "host": host, "threads": threads,
                                                  "stop": stop_name, "eta_s": eta,
                                                  "note": note})
            except Exception:
                pass

    lid = float(case.get("lid_speed") or settling.profiles.LID_SPEED)
    settle = float(case["settle"]) if case.get("settle") else None
    transits = float(case.get("transits") or settling.TRANSITS)
    status = {"case": case["name"], "n": case["n"], "m": case["m"], "re": case["re"],
              "tolerance": tolerance, "host": host, "threads": threads, "exit_status": None,
              "report": "", "wall_s": None, "interrupted": False,
              "lid_speed": case.get("lid_speed"), "settle": case.get("settle"),
              "transits": transits}
    files = {}
    folder = None
    try:
        exe = _binary(path, digest, data)
        folder = tempfile.mkdtemp(prefix=f"cavity-study-{case['name']}-")
        typed = f"{case['n']}\n{case['m']}\n\n"
        with open(os.path.join(folder, PARAMETERS), "w", newline="\r\n") as f:
            f.write(f"Reynolds number\n{case['re']}\n")
        with open(os.path.join(folder, STDIN), "w") as f:
            f.write(typed)
        env = dict(os.environ, CAVITY_THREADS=str(threads), CAVITY_HISTORY=HISTORY)
        env.pop("CAVITY_TOLERANCE", None)
        env.pop("CAVITY_LID_SPEED", None)
        if case.get("lid_speed"):
            env["CAVITY_LID_SPEED"] = str(case["lid_speed"])
        if tolerance:
            env["CAVITY_TOLERANCE"] = str(tolerance)
        checkpoint = _case_checkpoint(case)
        if checkpoint:
            env["CAVITY_CHECKPOINT"] = checkpoint
        tail = HistoryTail(os.path.join(folder, HISTORY))
        earlier = EarlierSnapshots(folder)
        sampler = settling.Sampler(case["m"], lid)
        settled_at = None
        resumed = resume_line(checkpoint) if checkpoint else None
        if resumed:
            status["resumed"] = resumed
        progress(0, None, "started", note=resumed)
        start = time.monotonic()
        with open(os.path.join(folder, STDIN), "rb") as fin, \
                open(os.path.join(folder, TRANSCRIPT), "wb") as fout, \
                open(os.path.join(folder, STDERR), "wb") as ferr:
            proc = subprocess.Popen([exe], cwd=folder, stdin=fin, stdout=fout, stderr=ferr,
                                    env=env, preexec_fn=_child_setup())
        try:
            last_check = 0.0
            while True:
                try:
                    proc.wait(timeout=0.05)
                    break
                except subprocess.TimeoutExpired:
                    pass
                now = time.monotonic()
                report, _ = _transcript_tail(os.path.join(folder, TRANSCRIPT))
                if report:
                    earlier.offer(report * REPORT_EVERY)
                    if settled_at is None and \
                            sampler.offer(report * REPORT_EVERY, os.path.join(folder, RESULT)) \
                            and settle is not None:
                        v = settling.verdict(sampler.samples, case["m"], lid, transits, settle)
                        if v["state"] == "settled":
                            # The checkpointed stop: the last whole step's checkpoint, then
                            # the end; the snapshot sampled stays the case's result.
                            settled_at = report * REPORT_EVERY
                            proc.send_signal(signal.SIGTERM)
                if now - last_check >= 1.0:
                    last_check = now
                    tail.read()
                    if tail.last is not None:
                        progress(tail.last[0], repr(tail.last[1]), "running",
                                 tail.time_left(bound))
                    if stopped():
                        status["interrupted"] = True
                        break
                    if timeout and now - start > timeout:
                        status["report"] = f"stopped by the study after {timeout:g} s " \
                                           "(--case-timeout)"
                        break
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        status["wall_s"] = time.monotonic() - start
        status["exit_status"] = proc.returncode
        if settled_at is not None and proc.returncode in (0, 143, -signal.SIGTERM):
            # Ended as asked: a finished case, whose checkpoint is not to be gone on from.
            status["exit_status"], status["program_exit"] = 0, proc.returncode
            status["settled_at"] = settled_at
            if checkpoint:
                shutil.rmtree(os.path.dirname(checkpoint), ignore_errors=True)
        if checkpoint and proc.returncode >= 0 and not status["interrupted"] \
                and not status["report"]:
            # Ended on its own: nothing to go on from. A run stopped by the study or
            # killed by a signal keeps its checkpoint for the next attempt.
            shutil.rmtree(os.path.dirname(checkpoint), ignore_errors=True)
        if status["interrupted"]:
            progress(None, None, "stopped")
            return {"status": status, "files": {}}
        step, residual = _transcript_tail(os.path.join(folder, TRANSCRIPT))
        status["last_report"] = step
        status["steps"] = None if step is None else step * REPORT_EVERY
        status["last_residual"] = residual
        tail.read()
        if tail.last is not None:
            status["final_step"], status["final_residual"] = tail.last[0], tail.last[1]
            if settled_at is None and proc.returncode == 0:
                sampler.every = 0
                sampler.offer(tail.last[0], os.path.join(folder, RESULT))
        files[SETTLING] = ("\n".join([settling.HEADER] + [settling.sample_line(s, q) for s, q
                                                          in sampler.samples]) + "\n").encode()
        for name in (PARAMETERS, STDIN, TRANSCRIPT, STDERR, RESULT, HISTORY):
            p = os.path.join(folder, name)
            if os.path.exists(p):
                with open(p, "rb") as f:
                    files[name] = f.read()
        picked = earlier.pick(status.get("final_step") or status["steps"])
        if status["exit_status"] == 0 and picked:
            status["earlier_step"], files[EARLIER] = picked
        if status["exit_status"] != 0 and not status["report"]:
            err = files.get(STDERR, b"").decode("ascii", "replace").strip()
            status["report"] = err or f"cavity exited with status {proc.returncode}"
        progress(tail.last[0] if tail.last else None, residual, "finished")
    except Exception as e:  # a full disk, a missing library: recorded with the case
        status["report"] = f"the case could not be run on {host}: {type(e).__name__}: {e}"
    finally:
        if folder:
            shutil.rmtree(folder, ignore_errors=True)
    return {"status": status, "files": files}
