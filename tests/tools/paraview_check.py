#!/usr/bin/python3
"""ParaView opens the converted result with the right points and values.

Converts a real run's Result.dat with tools/result_to_vtk.py into each format it
writes and has ParaView's own readers (through pvpython) read them back: the point
count, and X, Y, U, V, Stream, Speed and Velocity at the four corners, a lid node
and the centre must be the file's, in the .vts (structured grid), the binary .vtu
and the .xdmf with its HDF5 arrays. ParaView's Tecplot reader is also tried on the
file as written and with only its zone header given a separator; what it does
with each is printed.

Exits 77 (skipped) when pvpython is not installed.
"""

import json
import os
import re
import shutil
import subprocess
import sys

import numpy as np

import tooltest
import result_file

SKIP = 77


def node_indices(n, m):
    """Named nodes (i, j) and their VTK point indices (i fastest)."""
    named = {"corner (0,0)": (0, 0), "corner (n,0)": (n, 0), "corner (0,m)": (0, m),
             "corner (n,m)": (n, m), "lid": (n // 2, m), "centre": (n // 2, m // 2),
             "off the diagonal": (n // 4, 3 * m // 4)}
    return {name: (i, j, j * (n + 1) + i) for name, (i, j) in named.items()}


def main():
    pvpython = shutil.which("pvpython")
    if not pvpython:
        print("SKIPPED: pvpython is not installed "
              "(Debian: apt-get install --no-install-recommends paraview python3-paraview)")
        return SKIP
    source = sys.argv[1] if len(sys.argv) > 1 else tooltest.fixture("grid-32x32-re100.dat")
    res = result_file.read_result(source)
    nodes = node_indices(res.n, res.m)
    failures = []

    def check(what, ok):
        print(f"{'ok  ' if ok else 'FAIL'} {what}")
        if not ok:
            failures.append(what)

    with tooltest.temp_dir() as d:
        vts = os.path.join(d, "Result.vts")
        converted = [vts, os.path.join(d, "Result.vtu"), os.path.join(d, "Result.xdmf")]
        for out in converted:
            conv = tooltest.run_tool("result_to_vtk.py", source, "-o", out)
            if conv.returncode != 0:
                print(conv.stderr, end="")
                return 1
        with open(source, "rb") as f:
            data = f.read()
        raw = os.path.join(d, "Result.dat")
        fixed = os.path.join(d, "Result-comma.dat")
        with open(raw, "wb") as f:
            f.write(data)
        lines = data.split(b"\r\n")
        lines[1] = f" ZONE I={res.n + 1}, J={res.m + 1}".encode()
        with open(fixed, "wb") as f:
            f.write(b"\r\n".join(lines))

        proc = subprocess.run(
            [pvpython, "--force-offscreen-rendering", os.path.join(tooltest.HERE, "paraview_read.py"),
             f"vts:{vts}", f"tecplot:{raw}", f"tecplot:{fixed}", f"vtu:{converted[1]}",
             f"xdmf:{converted[2]}", "--nodes",
             *[str(p) for _, _, p in nodes.values()]],
            capture_output=True, text=True, timeout=300)
        found = [ln for ln in proc.stdout.splitlines() if ln.startswith("JSON ")]
        if proc.returncode != 0 or not found:
            print(proc.stdout + proc.stderr)
            print("FAIL pvpython did not run the reader script")
            return 1
        seen_vts, seen_raw, seen_fixed, seen_vtu, seen_xdmf = json.loads(found[-1][5:])

    count = (res.n + 1) * (res.m + 1)
    check(f"ParaView reads {seen_vts['points']} points from the .vts, the file has {count}",
          seen_vts["points"] == count)
    if seen_vts["points"] == count:
        check("structured grid of (n+1) x (m+1) x 1 points",
              seen_vts["dimensions"] == [res.n + 1, res.m + 1, 1])
        for k, (name, (i, j, _)) in enumerate(nodes.items()):
            want = {"U": res.u[j, i], "V": res.v[j, i], "Stream": res.stream[j, i],
                    "Speed": np.hypot(res.u[j, i], res.v[j, i])}
            got = {a: seen_vts["arrays"][a][k][0] for a in want}
            coords_ok = seen_vts["coords"][k] == [res.x[j, i], res.y[j, i], 0.0]
            velocity_ok = seen_vts["arrays"]["Velocity"][k] == [res.u[j, i], res.v[j, i], 0.0]
            check(f"{name} (i={i}, j={j}): U {got['U']:.7g} V {got['V']:.7g} "
                  f"Stream {got['Stream']:.7g}",
                  coords_ok and velocity_ok and got == {a: float(v) for a, v in want.items()})

    for kind, seen in (("vtu", seen_vtu), ("xdmf", seen_xdmf)):
        check(f"ParaView reads {seen['points']} points from the .{kind}, the file has {count}",
              seen["points"] == count)
        if seen["points"] != count:
            continue
        for k, (name, (i, j, _)) in enumerate(nodes.items()):
            want = {"U": res.u[j, i], "V": res.v[j, i], "Stream": res.stream[j, i]}
            got = {a: seen["arrays"][a][k][0] for a in want}
            check(f".{kind} {name}: the file's coordinates, U, V and Stream",
                  seen["coords"][k] == [res.x[j, i], res.y[j, i], 0.0]
                  and got == {a: float(v) for a, v in want.items()})

    # The Tecplot reader on the file as written: say what it does.
    print(f"ParaView's Tecplot reader, Result.dat as written: {seen_raw['points']} points")
    for line in proc.stderr.splitlines():
        if "vtkTecplotReader" in line and "ERR" in line:
            print("  " + re.sub(r"\x1b\[[0-9;]*m", "", line.split("ERR|", 1)[-1]).strip())
    if seen_raw["points"]:
        check("if the raw file is read, it gives every point", seen_raw["points"] == count)
    print(f"ParaView's Tecplot reader, header 'ZONE I={res.n + 1}, J={res.m + 1}': "
          f"{seen_fixed['points']} points")
    if seen_fixed["points"]:
        k = list(nodes).index("centre")
        i, j, _ = nodes["centre"]
        got = seen_fixed["arrays"]
        ok = (seen_fixed["points"] == count
              and abs(got["U"][k][0] - res.u[j, i]) <= 1e-6 * abs(res.u[j, i])
              and abs(got["STREAM"][k][0] - res.stream[j, i]) <= 1e-6 * abs(res.stream[j, i]))
        check("with the separated header every point is read, centre values agree", ok)
    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
