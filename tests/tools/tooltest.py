"""Shared helpers for the tests of tools/: paths, fixtures, running a tool."""

import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
TOOLS = os.path.join(ROOT, "tools")
FIXTURES = os.path.join(HERE, "fixtures")
PYTHON = sys.executable or "/usr/bin/python3"

sys.path.insert(0, TOOLS)


def fixture(name):
    """Path of a result file of a finished run, as the solver wrote it."""
    return os.path.join(FIXTURES, name)


def fixture_bytes(name):
    with open(fixture(name), "rb") as f:
        return f.read()


def run_tool(tool, *args, cwd=None):
    """Runs tools/<tool> with the test's interpreter; returns the CompletedProcess."""
    return subprocess.run([PYTHON, os.path.join(TOOLS, tool), *args], cwd=cwd,
                          capture_output=True, text=True, timeout=300)


def temp_dir():
    return tempfile.TemporaryDirectory(prefix="cavity-tools-")


def synthetic_result(n, m, u, v, stream):
    """A Result on an n x m grid whose fields are functions of (x, y) arrays."""
    import numpy as np
    import result_file
    x = np.broadcast_to(np.arange(n + 1) / m, (m + 1, n + 1)).copy()
    y = np.broadcast_to((np.arange(m + 1) / m)[:, None], (m + 1, n + 1)).copy()
    return result_file.Result("synthetic", n, m, x, y, u(x, y), v(x, y), stream(x, y))


def real_text(value):
    """A value as the solver prints it: 7 significant digits, fixed form for 1 <= |v| < 1e7."""
    if value == 0.0:
        return "0.000000E+00"
    a = abs(value)
    if 1.0 <= a < 1e7:
        digits = len(str(int(a)))
        text = f"{float(f'{a:.{7 - digits}f}'):.6f}"
    else:
        text = f"{a:.6E}"
        mantissa, exponent = text.split("E")
        text = f"{mantissa}E{exponent[0]}{int(exponent[1:]):02d}"
    return ("-" if value < 0 else "") + text


def result_text(res):
    """A Result in the solver's layout: two CR LF lines per node, i fastest."""
    lines = [" VARIABLES =X,Y,U,V,Stream", f" ZONE I={res.n + 1:11d}J={res.m + 1:11d}"]
    for j in range(res.m + 1):
        for i in range(res.n + 1):
            x, y, u, v, s = (res.x[j, i], res.y[j, i], res.u[j, i], res.v[j, i],
                             res.stream[j, i])
            lines.append(" " + real_text(x).rjust(15)
                         + "".join(real_text(t).rjust(16) for t in (y, u, v)))
            lines.append(real_text(s).rjust(16))
    return "".join(ln + "\r\n" for ln in lines)
