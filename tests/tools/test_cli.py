#!/usr/bin/python3
"""The three command-line tools: their output on a real run and their refusals."""

import os
import re
import subprocess
import sys
import unittest
from unittest import mock

import tooltest
import needed_modules
import result_file

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def _write(d, name, data):
    path = os.path.join(d, name)
    with open(path, "wb") as f:
        f.write(data)
    return path


class Refusals(unittest.TestCase):
    def test_bad_input_gives_status_1_and_one_line_on_stderr(self):
        data = tooltest.fixture_bytes("grid-32x32-re100.dat")
        tools = [
            ("plot_result.py", ["-o", "out.png"], "out.png"),
            ("compare_ghia.py", ["--re", "100"], None),
            ("result_to_vtk.py", ["-o", "out.vts"], "out.vts"),
        ]
        inputs = [
            ("missing", None, "cannot read"),
            ("truncated", data[: len(data) // 2], "truncated"),
            ("malformed", data.replace(b"ZONE", b"ZOME", 1), "zone header"),
        ]
        for tool, extra, output in tools:
            for kind, content, words in inputs:
                with self.subTest(tool=tool, input=kind), tooltest.temp_dir() as d:
                    path = os.path.join(d, "Result.dat")
                    if content is not None:
                        _write(d, "Result.dat", content)
                    proc = tooltest.run_tool(tool, path, *extra, cwd=d)
                    self.assertEqual(proc.returncode, 1)
                    lines = proc.stderr.splitlines()
                    self.assertEqual(len(lines), 1, proc.stderr)
                    self.assertTrue(lines[0].startswith(f"{tool}: error: {path}"), lines[0])
                    self.assertIn(words, lines[0])
                    self.assertEqual(proc.stdout, "")
                    if output:
                        self.assertFalse(os.path.exists(os.path.join(d, output)))

    def test_reynolds_numbers_without_data_and_non_square_grids(self):
        cases = [
            ("compare_ghia.py", "grid-32x32-re100.dat", ["--re", "250"], "no Ghia data for Re 250"),
            ("plot_result.py", "grid-32x32-re100.dat", ["--re", "250", "-o", "x.png"],
             "no Ghia data for Re 250"),
            ("compare_ghia.py", "grid-8x6-re20.dat", ["--re", "100"], "8 x 6"),
        ]
        for tool, name, extra, words in cases:
            with self.subTest(tool=tool, args=extra), tooltest.temp_dir() as d:
                proc = tooltest.run_tool(tool, tooltest.fixture(name), *extra, cwd=d)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(len(proc.stderr.splitlines()), 1, proc.stderr)
                self.assertIn(words, proc.stderr)


class RealRun(unittest.TestCase):
    def test_plot_writes_a_png(self):
        for name, extra in (("grid-32x32-re100.dat", ["--re", "100"]),
                            ("grid-8x6-re20.dat", []), ("grid-2x1-re10.dat", [])):
            with self.subTest(name=name), tooltest.temp_dir() as d:
                out = os.path.join(d, "flow.png")
                proc = tooltest.run_tool("plot_result.py", tooltest.fixture(name), *extra,
                                         "-o", out)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                with open(out, "rb") as f:
                    head = f.read(8)
                self.assertEqual(head, PNG_SIGNATURE)
                self.assertGreater(os.path.getsize(out), 10000)

    def test_ghia_points_only_on_a_square_grid_with_a_line_saying_why(self):
        with tooltest.temp_dir() as d:
            out = os.path.join(d, "flow.png")
            proc = tooltest.run_tool("plot_result.py", tooltest.fixture("grid-8x6-re20.dat"),
                                     "--re", "100", "-o", out)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout.splitlines(), [
                "plot_result.py: no Ghia points: their data are for a square cavity, and this "
                "grid is 8 x 6", f"{out}: written"])
            with open(out, "rb") as f:
                self.assertEqual(f.read(8), PNG_SIGNATURE)
        import plot_result
        res = result_file.read_result(tooltest.fixture("grid-8x6-re20.dat"))
        self.assertEqual(plot_result.ghia_overlay(res, 100)[0], None)
        square = result_file.read_result(tooltest.fixture("grid-32x32-re100.dat"))
        self.assertEqual(plot_result.ghia_overlay(square, 100), (100, None))

    def test_streamlines_at_ghia_levels_reach_the_corner_eddies(self):
        import ghia
        import numpy as np
        import plot_result
        levels = ghia.stream_contour_levels()
        self.assertEqual(len(levels), 24)
        self.assertEqual(levels, sorted(set(levels)))
        self.assertEqual((levels[0], levels[-1]), (-0.1175, 3.0e-3))
        # A field from the primary vortex's -0.104 to a corner eddy's 2e-6: every level of
        # Ghia's inside that range, the tiny positive ones included.
        psi = np.array([-0.104, 0.0, 2e-6])
        self.assertEqual(plot_result.stream_levels(psi),
                         [-0.1, -0.09, -0.07, -0.05, -0.03, -0.01, -1e-4, -1e-5, -1e-7, -1e-10,
                          1e-8, 1e-7, 1e-6])
        # The real run's eddies: the 32 x 32 run at Re 100 has psi > 1e-8 in its corners.
        res = result_file.read_result(tooltest.fixture("grid-32x32-re100.dat"))
        self.assertTrue(any(v > 0 for v in plot_result.stream_levels(
            plot_result.normalised_psi(res))))

    def test_colour_bars_stand_as_tall_as_their_pictures(self):
        import plot_result
        for n, m in ((40, 20), (20, 40), (32, 32), (64, 8)):
            with self.subTest(grid=f"{n} x {m}"):
                res = tooltest.synthetic_result(n, m, lambda x, y: y * y, lambda x, y: -x * y,
                                                lambda x, y: -0.1 * x * (n / m - x) * y * (1 - y))
                fig = plot_result.draw(res)
                fig.canvas.draw()
                pictures = [ax for ax in fig.axes if ax.images]
                bars = [ax for ax in fig.axes if ax.get_ylabel().startswith(("speed", "vort"))]
                self.assertEqual((len(pictures), len(bars)), (2, 2))
                for picture, bar in zip(pictures, bars):
                    p, b = picture.get_window_extent(), bar.get_window_extent()
                    self.assertAlmostEqual(b.height, p.height, delta=1.0)
                    self.assertAlmostEqual(b.y0, p.y0, delta=1.0)
                    self.assertGreater(b.x0, p.x1)  # beside it, not over it
                __import__("matplotlib.pyplot").pyplot.close(fig)

    def test_compare_table_at_a_node_station(self):
        # n = 32 puts nodes on x = 0.5 and y = 0.5: there the run's value is the file's.
        path = tooltest.fixture("grid-32x32-re100.dat")
        res = result_file.read_result(path)
        proc = tooltest.run_tool("compare_ghia.py", path, "--re", "100")
        self.assertEqual(proc.returncode, 0, proc.stderr)
        u_mid, v_mid = res.u[16, 16], res.v[16, 16]
        rows = re.findall(r"^\s+0\.5000\s+(\S+)\s+(\S+)\s+(\S+)$", proc.stdout, re.M)
        self.assertEqual(len(rows), 2, proc.stdout)
        (ru, gu, du), (rv, gv, dv) = rows
        self.assertEqual((float(ru), float(gu)), (round(u_mid, 5), -0.20581))
        self.assertAlmostEqual(float(du), u_mid + 0.20581, places=5)
        self.assertEqual((float(rv), float(gv)), (round(v_mid, 5), 0.05454))
        self.assertIn("(misprint", tooltest.run_tool(
            "compare_ghia.py", path, "--re", "400").stdout)
        for word in ("Primary vortex", "Ghia1982", "Marchi2009", "rms"):
            self.assertIn(word, proc.stdout)


COMMENT = "# tolerance=1e-07 isa=avx2 threads=6"


def history_text(steps, cut_last=False, comment=COMMENT):
    """A history as cavity writes it: a residual falling by 1 % a step, 2 ms a step (with
    comment=None, as older builds wrote it, without the comment line)."""
    lines = ([comment] if comment else []) + ["step,residual,seconds"] + [
        f"{k},{0.5 * 0.99 ** k!r},{0.002 * k:.6f}" for k in range(1, steps + 1)]
    text = "".join(ln + "\n" for ln in lines)
    return text[:text.rindex("\n", 0, len(text) - 1) + 1] + f"{steps},0.00" if cut_last else text


class History(unittest.TestCase):
    def test_plot_writes_a_png_and_the_reader_keeps_every_step(self):
        import history
        h = history.parse_history(history_text(500))
        self.assertEqual(list(h.step), list(range(1, 501)))
        self.assertEqual(h.residual[9], 0.5 * 0.99 ** 10)
        self.assertAlmostEqual(history.decay_rate(h), __import__("math").log(0.99), places=9)
        # A run killed in the middle of a line leaves part of it: the rest is kept.
        self.assertEqual(len(history.parse_history(history_text(500, cut_last=True)).step), 499)
        self.assertEqual((h.tolerance, h.isa, h.threads), (1e-7, "avx2", 6))
        # Without the comment line (an older build's file): the same steps, nothing known.
        old = history.parse_history(history_text(500, comment=None))
        self.assertEqual(list(old.step), list(h.step))
        self.assertEqual((old.tolerance, old.isa, old.threads), (None, None, None))
        ref = history.parse_history(history_text(5, comment="# tolerance=2.5e-09 isa=reference "
                                                            "threads=1"))
        self.assertEqual((ref.tolerance, ref.isa, ref.threads), (2.5e-9, "reference", 1))
        with tooltest.temp_dir() as d:
            path = _write(d, "h.csv", history_text(500).encode())
            proc = tooltest.run_tool("plot_history.py", path, cwd=d)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertEqual(proc.stdout, f"{os.path.join(d, 'h.png')}: written\n")
            with open(os.path.join(d, "h.png"), "rb") as f:
                self.assertEqual(f.read(8), PNG_SIGNATURE)

    def test_the_stop_line_is_the_runs_own_tolerance(self):
        import plot_history
        seen = []
        real_draw = plot_history.draw

        def spy(hist, tolerance=1.0e-7, title=None, ax=None):
            seen.append(tolerance)
            return real_draw(hist, tolerance, title, ax)
        # The comment line's tolerance, a file without the line, and --tolerance.
        tight = "# tolerance=2.5e-09 isa=avx2 threads=1"
        cases = [(history_text(50, comment=tight), [], 2.5e-9),
                 (history_text(50, comment=None), [], 1e-7),
                 (history_text(50, comment=tight), ["--tolerance", "3e-8"], 3e-8)]
        plot_history.draw = spy
        try:
            for text, extra, want in cases:
                with self.subTest(first=text.splitlines()[0], extra=extra), \
                        tooltest.temp_dir() as d:
                    path = _write(d, "h.csv", text.encode())
                    import history
                    h = history.read_history(path)
                    self.assertEqual(len(h.step), 50)  # the comment is not a step
                    self.assertEqual(plot_history.main([path, "-o", os.path.join(d, "h.png"),
                                                        *extra]), 0)
                    self.assertEqual(seen[-1], want)
        finally:
            plot_history.draw = real_draw

    def test_bad_files_give_one_line_naming_the_line(self):
        good = history_text(20)
        cases = [("missing", None, "cannot read"),
                 ("not a history", "step,u,v\n1,2,3\n", "line 1: not a residual history"),
                 ("bad middle line", good.replace("\n5,", "\n5;", 1), "line 7:"),
                 ("bad comment", good.replace("tolerance=1e-07", "tolerance=x", 1),
                  "line 1: not '# tolerance=X"),
                 ("bad tolerance", good.replace("tolerance=1e-07", "tolerance=-1", 1),
                  "line 1: not '# tolerance=X"),
                 ("comment without header", COMMENT + "\n1,2,3\n", "line 2: not a residual")]
        for kind, content, words in cases:
            with self.subTest(kind=kind), tooltest.temp_dir() as d:
                path = os.path.join(d, "h.csv")
                if content is not None:
                    _write(d, "h.csv", content.encode())
                proc = tooltest.run_tool("plot_history.py", path, "-o", "out.png", cwd=d)
                self.assertEqual(proc.returncode, 1)
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith(f"plot_history.py: error: {path}"), lines[0])
                self.assertIn(words, lines[0])
                self.assertFalse(os.path.exists(os.path.join(d, "out.png")))


class MissingModules(unittest.TestCase):
    def test_each_tool_names_the_interpreter_and_the_package_in_one_line(self):
        # -S leaves out the site folders, where Debian puts numpy and matplotlib.
        probe = subprocess.run([tooltest.PYTHON, "-S", "-c", "import numpy"], capture_output=True)
        if probe.returncode == 0:
            self.skipTest("numpy is importable without the site folders")
        for tool in ("plot_result.py", "compare_ghia.py", "result_to_vtk.py", "plot_history.py",
                     "study.py"):
            with self.subTest(tool=tool), tooltest.temp_dir() as d:
                proc = subprocess.run(
                    [tooltest.PYTHON, "-S", os.path.join(tooltest.TOOLS, tool), "Result.dat"],
                    cwd=d, capture_output=True, text=True, timeout=60)
                self.assertEqual(proc.returncode, 1)
                self.assertEqual(proc.stdout, "")
                lines = proc.stderr.splitlines()
                self.assertEqual(len(lines), 1, proc.stderr)
                self.assertTrue(lines[0].startswith(f"{tool}: error: {tooltest.PYTHON} "), lines[0])
                self.assertIn("no module numpy", lines[0])
                self.assertIn("python3-numpy", lines[0])

    def test_advice_depends_on_which_interpreter_ran(self):
        cases = [
            # Debian's own interpreter: only the package is missing.
            ("/usr/bin/python3", "tools/plot_result.py", "matplotlib",
             "plot_result.py: error: /usr/bin/python3 has no module matplotlib; "
             "install Debian's python3-matplotlib\n"),
            # Another python3 first on PATH: the tool's own first line is the way.
            ("/opt/pyenv/bin/python3", "tools/plot_result.py", "numpy",
             "plot_result.py: error: /opt/pyenv/bin/python3 has no module numpy; run it as "
             "tools/plot_result.py, whose first line picks /usr/bin/python3, where Debian's "
             "python3-numpy provides it\n"),
            # The study tool's cluster modules the same way.
            ("/opt/pyenv/bin/python3", "tools/study.py", "distributed",
             "study.py: error: /opt/pyenv/bin/python3 has no module distributed; run it as "
             "tools/study.py, whose first line picks /usr/bin/python3, where Debian's "
             "python3-distributed provides it\n"),
            ("/opt/pyenv/bin/python3", "compare_ghia.py", "numpy",
             "compare_ghia.py: error: /opt/pyenv/bin/python3 has no module numpy; run it as "
             "./compare_ghia.py, whose first line picks /usr/bin/python3, where Debian's "
             "python3-numpy provides it\n"),
        ]
        for executable, script, module, expected in cases:
            with self.subTest(executable=executable, script=script), \
                    mock.patch.object(sys, "executable", executable), \
                    mock.patch.object(sys, "argv", [script]):
                self.assertEqual(needed_modules._missing_line(module), expected)


if __name__ == "__main__":
    unittest.main()
