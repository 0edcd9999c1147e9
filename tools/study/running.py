"""Running the pending cases: the Dask client, the progress line and the time left."""

import hashlib
import logging
import os
import shutil
import signal
import socket
import sys
import threading
import time

from .cases import work_guess
from .common import PROG, duration_text, fail
from .folder import case_ok, write_case
from .worker import PROGRESS_TOPIC, _mark_stopped, host_cores, run_case, worker_host


class Progress:
    """Cases done, the running cases' latest step and residual, and the time left."""

    def __init__(self, cases, total, done_before, stream=sys.stderr):
        self.cases = {c["name"]: c for c in cases}
        self.total = total
        self.done = done_before
        self.done_here = 0
        self.failed = 0
        self.running = {}
        self.lock = threading.Lock()
        self.start = time.monotonic()
        self.work_done = 0.0     # node updates of the cases finished in this session
        self.stream = stream
        self.tty = stream.isatty()
        self.last_len = 0

    def event(self, event):
        _, msg = event
        if not isinstance(msg, dict) or msg.get("case") not in self.cases:
            return
        if msg.get("note"):
            # Said once, on a line of its own: "resuming from step N of checkpoint FILE".
            with self.lock:
                self.line(f"{msg['case']}: {msg['note']}", final=True)
        with self.lock:
            if msg["state"] in ("finished", "stopped"):
                self.running.pop(msg["case"], None)
            else:
                msg = dict(msg, seen=time.monotonic())
                self.running[msg["case"]] = msg

    def finished(self, status):
        with self.lock:
            self.running.pop(status["case"], None)
            self.done += 1
            self.done_here += 1
            ok = case_ok(status)
            self.failed += 0 if ok else 1
            c = self.cases[status["case"]]
            steps = status.get("final_step") or status.get("steps")
            if steps:
                self.work_done += (c["n"] + 1) * (c["m"] + 1) * steps
        steps = status.get("final_step") or status.get("steps")
        wall = status.get("wall_s")
        what = (f"{steps:,} steps in {wall:.1f} s" if ok else
                "FAILED: " + (status.get("report") or "").splitlines()[-1][:120]
                if status.get("report") else f"FAILED: exit status {status.get('exit_status')}")
        self.line(f"[{self.done}/{self.total}] {status['case']}: {what} "
                  f"({status.get('host')}, {status.get('threads')} threads)", final=True)

    def time_left(self, pending):
        """Seconds until the study ends, or None. A running case reports its own time left
        from its residual's decay (worker.HistoryTail.time_left); the study takes the
        longest of those, less the seconds since each report. The cases not started yet
        add their guessed node updates at the speed of the cases so far (node updates per
        second of this session, over the cases running at once)."""
        now = time.monotonic()
        elapsed = now - self.start
        running = [max(0.0, msg["eta_s"] - (now - msg["seen"]))
                   for msg in self.running.values() if msg.get("eta_s") is not None]
        work_running = sum((self.cases[n]["n"] + 1) * (self.cases[n]["m"] + 1) *
                           (msg.get("step") or 0) for n, msg in self.running.items())
        work = self.work_done + work_running
        waiting = [n for n in pending if n not in self.running]
        if self.running and len(running) < len(self.running):
            return None              # a running case cannot tell yet
        left = max(running, default=0.0)
        if waiting:
            if work <= 0 or elapsed < 2:
                return None
            left += sum(work_guess(self.cases[n]) for n in waiting) * elapsed / work
        return left

    def draw(self, pending):
        if not self.tty:
            return
        with self.lock:
            width = shutil.get_terminal_size((100, 20)).columns - 1
            frac = self.done / self.total if self.total else 1.0
            bar = "#" * int(20 * frac) + "-" * (20 - int(20 * frac))
            eta = self.time_left(pending)
            eta_text = "?" if eta is None else duration_text(eta)
            parts = [f"[{bar}] {self.done}/{self.total} done, {len(self.running)} running, "
                     f"about {eta_text} left"]
            for name, msg in sorted(self.running.items()):
                step = msg.get("step")
                try:
                    res = f" res {float(msg['residual']):.2e}"
                except (TypeError, ValueError):
                    res = ""
                parts.append(f"{name} step {step or 0:,}{res}")
            text = " | ".join(parts)
        self.line(text[:width])

    def line(self, text, final=False):
        if self.tty:
            pad = max(0, self.last_len - len(text))
            self.stream.write("\r" + text + " " * pad + ("\n" if final else ""))
            self.last_len = 0 if final else len(text)
        elif final:
            self.stream.write(text + "\n")
        self.stream.flush()

    def close(self):
        """Ends a progress line left open, so that what follows starts on a line of its own."""
        if self.tty and self.last_len:
            self.stream.write("\n")
            self.last_len = 0
            self.stream.flush()


def _quiet_dask(level):
    for name in ["distributed"] + list(logging.root.manager.loggerDict):
        if name.startswith("distributed"):
            logging.getLogger(name).setLevel(level)


def check_address(address, timeout):
    """A scheduler address as "tcp://HOST:PORT" (or "HOST:PORT"), checked before Dask is
    asked: a malformed one, an unknown host or a port where nothing listens ends the tool
    at once with one line."""
    text = address
    if "://" in text:
        scheme, text = text.split("://", 1)
        if scheme != "tcp":
            fail(f"{address}: not a scheduler address (give tcp://HOST:PORT)")
    host, sep, port = text.rpartition(":")
    host = host.strip("[]")
    if not sep or not host or not port.isdigit() or not 0 < int(port) < 65536 or "/" in text:
        fail(f"{address}: not a scheduler address (give tcp://HOST:PORT)")
    try:
        with socket.create_connection((host, int(port)), timeout=timeout):
            pass
    except socket.gaierror as e:
        fail(f"cannot reach the Dask scheduler at {address}: unknown host {host} ({e.strerror})")
    except ConnectionRefusedError:
        fail(f"cannot reach the Dask scheduler at {address}: nothing listens on port {port}")
    except OSError as e:
        fail(f"cannot reach the Dask scheduler at {address}: {e.strerror or e}")


def connect(args, jobs):
    """A Dask client: the scheduler at --scheduler, or a LocalCluster in this process."""
    import dask
    import distributed
    dask.config.set({"distributed.logging.distributed": "error",
                     "distributed.admin.tick.limit": "1h"})
    _quiet_dask(logging.ERROR)
    if args.scheduler:
        check_address(args.scheduler, args.connect_timeout)
        try:
            client = distributed.Client(args.scheduler, timeout=args.connect_timeout,
                                        set_as_default=False)
        except Exception as e:  # noqa: BLE001 (OSError, TimeoutError, not a scheduler)
            _quiet_dask(logging.CRITICAL)
            fail(f"cannot reach the Dask scheduler at {args.scheduler}: {e}")
        if not client.scheduler_info().get("workers"):
            print(f"{PROG}: the scheduler at {args.scheduler} has no workers yet; waiting "
                  "for one", file=sys.stderr)
        return client, None
    # Threads of this process as workers: a case is a subprocess, so the GIL does not
    # matter, and the cases' files need no copying between processes.
    cluster = distributed.LocalCluster(n_workers=jobs, threads_per_worker=1, processes=False,
                                       dashboard_address=None)
    return distributed.Client(cluster, set_as_default=False), cluster


def host_slots(client):
    """The cases each host runs at once: the threads of its workers, summed."""
    slots = {}
    for address, info in client.scheduler_info().get("workers", {}).items():
        host = info.get("host") or worker_host(address)
        slots[host] = slots.get(host, 0) + int(info.get("nthreads") or 1)
    return slots


def local_jobs(args, pending):
    # About four threads a case: a run's speed grows with its threads far less than in
    # proportion, but the study waits for its largest case.
    return args.jobs or min(len(pending), max(1, host_cores() // 4))


def run_pending(args, client, study, cases, pending, total, jobs):
    threads = args.threads
    if threads is None and not args.scheduler:
        threads = max(1, host_cores() // jobs)
    stop_name = f"cavity-study-stop-{os.getpid()}-{time.time_ns()}"
    progress = Progress(cases, total, total - len(pending))
    interrupted = False
    lost = []
    stopped = []   # the cases that were running when the study was interrupted
    futures = {}
    try:
        client.subscribe_topic(PROGRESS_TOPIC, progress.event)
        with open(args.cavity, "rb") as f:
            data = f.read()
        digest = hashlib.sha256(data).hexdigest()
        where = args.scheduler or f"this machine, {jobs} at a time"
        slots = host_slots(client) if args.scheduler and threads is None else None
        t_text = (f"{threads} threads each" if threads else
                  "each host's cores split between the cases its workers run at once")
        print(f"{PROG}: {len(pending)} of {total} cases to run ({where}, {t_text})",
              file=sys.stderr)
        by_name = {c["name"]: c for c in cases}
        for name in pending:
            c = by_name[name]
            c = dict(c, checkpoint_key=hashlib.sha256(
                f"{socket.gethostname()}\0{os.path.abspath(study)}\0{name}\0{digest}".encode()
            ).hexdigest()[:24])
            futures[client.submit(run_case, c, os.path.abspath(args.cavity), digest, data,
                                  threads, stop_name, args.case_timeout, c.get("tolerance"),
                                  slots, key=f"cavity-case-{name}-{stop_name}", pure=False,
                                  priority=int(work_guess(c) / 1e6))] = name
        waiting = dict(futures)
        while waiting:
            for f in [f for f in waiting if f.done()]:
                name = waiting.pop(f)
                if f.status == "finished":
                    answer = f.result()
                    if answer["status"].get("interrupted"):
                        continue
                else:
                    try:
                        err = f.exception(timeout=5)
                    except Exception as e:  # noqa: BLE001
                        err = e
                    if f.status == "cancelled" or err is None:
                        lost.append(name)
                        continue
                    c = by_name[name]
                    answer = {"status": {"case": name, "n": c["n"], "m": c["m"], "re": c["re"],
                                         "tolerance": c.get("tolerance"), "host": None,
                                         "threads": threads, "exit_status": None,
                                         "wall_s": None,
                                         "report": f"the case did not finish on the cluster: "
                                                   f"{type(err).__name__}: {err}"},
                              "files": {}}
                try:
                    status = write_case(study, answer)
                except OSError as e:
                    progress.close()
                    print(f"{PROG}: error: {name}: cannot write the case: {e}", file=sys.stderr)
                    lost.append(name)
                    continue
                progress.finished(status)
            progress.draw(list(waiting.values()))
            if waiting:
                time.sleep(0.25)
    except KeyboardInterrupt:
        interrupted = True
        stopped = sorted(progress.running)
        progress.close()
        print(f"{PROG}: interrupted: stopping the running cases; the finished ones are "
              "kept, the same command goes on from there", file=sys.stderr)
        try:
            signal.signal(signal.SIGINT, signal.SIG_IGN)
            client.run(_mark_stopped, stop_name)
            deadline = time.monotonic() + 15
            while time.monotonic() < deadline and progress.running \
                    and any(not f.done() for f in futures):
                time.sleep(0.2)
            client.cancel([f for f in futures if not f.done()])
        except Exception:  # noqa: BLE001
            pass
    finally:
        progress.close()
        # The workers' own clients complain when the scheduler goes: not news.
        _quiet_dask(logging.CRITICAL)
        try:
            client.close(timeout=10)
        except Exception:  # noqa: BLE001
            pass
    return interrupted, lost, stopped


def close_cluster(cluster):
    if cluster is not None:
        try:
            cluster.close(timeout=10)
        except Exception:  # noqa: BLE001
            pass
