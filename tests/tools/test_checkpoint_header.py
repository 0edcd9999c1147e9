#!/usr/bin/python3
"""tools/checkpoint_header.py on checkpoints that cavity wrote: the step, the grid and the
Reynolds number from the header, and the line a resumed run is announced with; a
truncated, damaged or foreign file is refused.

    test_checkpoint_header.py CAVITY_BINARY
"""

import os
import signal
import subprocess
import sys
import time
import unittest

import tooltest
import checkpoint_header

CAVITY = None


def stopped_run(d, n, re):
    """A run of n x n at re stopped by SIGTERM after a few checkpoints: (checkpoint path,
    the steps of its transcript's reports)."""
    with open(os.path.join(d, "Input_Parameters.Input"), "w", newline="\r\n") as f:
        f.write(f"Reynolds number\n{re}\n")
    path = os.path.join(d, "run.ckpt")
    env = dict(os.environ, CAVITY_THREADS="1", CAVITY_CHECKPOINT=path,
               CAVITY_CHECKPOINT_EVERY="0")
    with open(os.path.join(d, "t.txt"), "wb") as out:
        proc = subprocess.Popen([CAVITY], cwd=d, stdin=subprocess.PIPE, stdout=out,
                                stderr=subprocess.DEVNULL, env=env)
        proc.stdin.write(f"{n}\n{n}\n\n".encode())
        proc.stdin.close()
        deadline = time.monotonic() + 120
        while time.monotonic() < deadline and proc.poll() is None:
            with open(os.path.join(d, "t.txt"), "rb") as f:
                if f.read().count(b"Step==") >= 5:
                    break
            time.sleep(0.01)
        proc.send_signal(signal.SIGTERM)
        proc.wait(timeout=60)
    with open(os.path.join(d, "t.txt"), "rb") as f:
        reports = [int(ln[6:]) * 50 for ln in f.read().replace(b"\r", b"").split(b"\n")
                   if ln.startswith(b"Step==")]
    return path, reports


class Header(unittest.TestCase):
    def test_the_header_of_a_stopped_run(self):
        with tooltest.temp_dir() as d:
            path, reports = stopped_run(d, 96, 400)
            h = checkpoint_header.read_header(path)
            # Written at the stop signal: the last whole step, at or after the last report.
            self.assertGreaterEqual(h["step"], reports[-1])
            self.assertLess(h["step"], reports[-1] + 50)
            self.assertEqual((h["n"], h["m"], h["format"]), (96, 96, 1))
            self.assertAlmostEqual(h["reynolds"], 400.0)
            self.assertAlmostEqual(h["lid_speed"], 0.1, places=7)
            self.assertEqual(h["reports"], h["step"] // 50)
            self.assertEqual(h["size"], os.path.getsize(path))
            proc = tooltest.run_tool("checkpoint_header.py", path)
            self.assertEqual((proc.returncode, proc.stderr), (0, ""))
            self.assertEqual(proc.stdout, f"resuming from step {h['step']} of checkpoint {path}\n")
            self.assertEqual(checkpoint_header.resume_line(path), proc.stdout.strip())

            with open(path, "rb") as f:
                good = f.read()
            bad = os.path.join(d, "bad.ckpt")
            flipped = bytearray(good)
            flipped[32] ^= 1  # the step: the header's checksum no longer holds
            cases = [("truncated", good[:-1], "truncated"),
                     ("no whole header", good[:60], "not even a header"),
                     ("damaged header", bytes(flipped), "fails its checksum"),
                     ("another file", b"step,residual,seconds\n", "not a cavity checkpoint")]
            for what, data, words in cases:
                with self.subTest(what):
                    with open(bad, "wb") as f:
                        f.write(data)
                    proc = tooltest.run_tool("checkpoint_header.py", bad)
                    self.assertEqual(proc.returncode, 2)
                    self.assertEqual(proc.stdout, "")
                    self.assertIn(words, proc.stderr)
                    self.assertEqual(len(proc.stderr.splitlines()), 1)
                    self.assertIsNone(checkpoint_header.resume_line(bad))
            # No file: a fresh start, nothing to say.
            proc = tooltest.run_tool("checkpoint_header.py", os.path.join(d, "none.ckpt"))
            self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (1, "", ""))

    def test_the_hash_is_xxh64(self):
        # The published XXH64 values (seed 0) of "" and "abc", and a length of 32 or more
        # that takes the four-lane path.
        self.assertEqual(checkpoint_header.xxh64(b""), 0xEF46DB3751D8E999)
        self.assertEqual(checkpoint_header.xxh64(b"abc"), 0x44BC2CF5AD770999)
        self.assertEqual(checkpoint_header.xxh64(b"Nobody inspects the spammish repetition"),
                         0xFBCEA83C8A378BF1)


def main():
    global CAVITY
    if len(sys.argv) < 2:
        print("usage: test_checkpoint_header.py CAVITY_BINARY [unittest options]",
              file=sys.stderr)
        return 2
    CAVITY = os.path.abspath(sys.argv.pop(1))
    result = unittest.main(exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
