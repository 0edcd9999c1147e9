#!/usr/bin/env python3
"""Runs a Windows program under wine on a pseudo-terminal, so that it has a real
console, and types its input one line at a time.

    console_run.py EXE DIR INPUT OUTPUT

INPUT holds the typed lines (LF-separated); each is typed once the program has
gone quiet, followed by Enter. OUTPUT receives the transcript as the program
wrote it: wine's console adds cursor escape sequences and echoes the typed
lines, and both are taken out again. The exit status is the program's.
"""
import fcntl
import os
import pty
import re
import select
import struct
import sys
import termios
import time

exe, folder, input_path, output_path = sys.argv[1:5]
with open(input_path, "rb") as f:
    lines = f.read().split(b"\n")
if lines and lines[-1] == b"":
    lines.pop()

pid, fd = pty.fork()
if pid == 0:
    os.chdir(folder)
    attrs = termios.tcgetattr(0)
    attrs[1] &= ~termios.OPOST  # the program's CR LF reaches us unchanged
    attrs[3] &= ~termios.ECHO   # wine's console echoes on its own
    termios.tcsetattr(0, termios.TCSANOW, attrs)
    # Wide enough that no echoed line is wrapped.
    fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", 50, 400, 0, 0))
    os.execvp("wine", ["wine", exe])

escape = re.compile(rb"\x1b\[[0-9;?]*[A-Za-z]|\x1b\][^\x07]*\x07")


def pump(quiet, limit, first=False):
    """Collects output until none came for `quiet` seconds (after some came,
    when `first`); also says whether the program's side has closed."""
    got = b""
    start = last = time.time()
    while (time.time() - last < quiet or (first and not got)) and time.time() - start < limit:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if not ready:
            continue
        try:
            data = os.read(fd, 65536)
        except OSError:
            return got, True
        if not data:
            return got, True
        got += data
        last = time.time()
    return got, False


transcript = b""
# Wine sets up its console only when the program has started: what is
# typed before that is discarded.
chunk, ended = pump(1.0, 30.0, first=True)
transcript += escape.sub(b"", chunk)
for line in lines:
    if ended:
        break
    os.write(fd, line + b"\r")
    chunk, ended = pump(0.7, 60.0)
    chunk = escape.sub(b"", chunk)
    echo = line + b"\r\n"
    if chunk.startswith(echo):
        chunk = chunk[len(echo):]
    transcript += chunk
while not ended:
    chunk, ended = pump(5.0, 120.0)
    transcript += escape.sub(b"", chunk)
    if not chunk:
        break

_, status = os.waitpid(pid, 0)
with open(output_path, "wb") as f:
    f.write(transcript)
sys.exit(os.waitstatus_to_exitcode(status) if hasattr(os, "waitstatus_to_exitcode") else status >> 8)
