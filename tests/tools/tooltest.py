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
