#!/usr/bin/python3
"""The VTK writer: round trip through its own XML, and every format it writes through
meshio (legacy VTK, compressed binary VTU, XDMF with HDF5) read back by meshio."""

import importlib.util
import os
import unittest
import xml.etree.ElementTree as ET

import numpy as np

import tooltest
import result_file


def read_vts(path):
    """(whole extent, {array name: array shaped (points, components)}, points)."""
    root = ET.parse(path).getroot()
    grid = root.find("StructuredGrid")
    extent = [int(t) for t in grid.get("WholeExtent").split()]
    arrays = {}
    for a in root.iter("DataArray"):
        comps = int(a.get("NumberOfComponents", "1"))
        values = np.array([float(t) for t in a.text.split()])
        arrays[a.get("Name")] = values.reshape(-1, comps)
    return extent, arrays


class RoundTrip(unittest.TestCase):
    def test_every_value_comes_back_unchanged(self):
        for name in ("grid-2x1-re10.dat", "grid-8x6-re20.dat", "grid-32x32-re100.dat"):
            with self.subTest(name=name), tooltest.temp_dir() as d:
                out = os.path.join(d, "run.vts")
                proc = tooltest.run_tool("result_to_vtk.py", tooltest.fixture(name), "-o", out)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                res = result_file.read_result(tooltest.fixture(name))
                extent, arrays = read_vts(out)
                self.assertEqual(extent, [0, res.n, 0, res.m, 0, 0])
                count = (res.n + 1) * (res.m + 1)
                # Points in the file's order: i fastest, then j.
                np.testing.assert_array_equal(arrays["Points"][:, 0], res.x.reshape(-1))
                np.testing.assert_array_equal(arrays["Points"][:, 1], res.y.reshape(-1))
                np.testing.assert_array_equal(arrays["Points"][:, 2], np.zeros(count))
                np.testing.assert_array_equal(arrays["U"][:, 0], res.u.reshape(-1))
                np.testing.assert_array_equal(arrays["V"][:, 0], res.v.reshape(-1))
                np.testing.assert_array_equal(arrays["Stream"][:, 0], res.stream.reshape(-1))
                np.testing.assert_array_equal(arrays["Velocity"],
                                              np.column_stack([res.u.reshape(-1),
                                                               res.v.reshape(-1),
                                                               np.zeros(count)]))
                np.testing.assert_allclose(arrays["Speed"][:, 0],
                                           np.hypot(res.u, res.v).reshape(-1), rtol=1e-15)
                # The normalised stream function the pictures show, beside the file's.
                import plot_result
                np.testing.assert_allclose(arrays["Psi"][:, 0],
                                           plot_result.normalised_psi(res).reshape(-1),
                                           rtol=1e-15)

    def test_vorticity_of_fields_whose_central_differences_are_exact(self):
        # Quadratic fields: central and second-order one-sided differences are exact, so the
        # vorticity dV/dx - dU/dy = 2x + 2y holds at every node, walls and corners included.
        res = tooltest.synthetic_result(12, 8, lambda x, y: -y * y, lambda x, y: x * x,
                                        lambda x, y: 0 * x)
        np.testing.assert_allclose(res.vorticity(), 2 * res.x + 2 * res.y, atol=1e-12)
        # A solid rotation, clockwise like the primary vortex: -2 everywhere.
        spin = tooltest.synthetic_result(6, 6, lambda x, y: y - 0.5, lambda x, y: 0.5 - x,
                                         lambda x, y: 0 * x)
        np.testing.assert_allclose(spin.vorticity(), -2.0, atol=1e-12)
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "Result.dat")
            with open(path, "w", newline="") as f:
                f.write(tooltest.result_text(res))
            read = result_file.read_result(path)
            for out in ("run.vts", "run.vtk"):
                proc = tooltest.run_tool("result_to_vtk.py", path, "-o", os.path.join(d, out))
                self.assertEqual(proc.returncode, 0, proc.stderr)
            _, arrays = read_vts(os.path.join(d, "run.vts"))
            np.testing.assert_allclose(arrays["Vorticity"][:, 0], read.vorticity().reshape(-1),
                                       rtol=1e-15)
            if importlib.util.find_spec("meshio") is not None:
                import meshio
                values = meshio.read(os.path.join(d, "run.vtk")).point_data["Vorticity"]
                np.testing.assert_allclose(np.ravel(values), read.vorticity().reshape(-1),
                                           rtol=1e-15)

    def test_default_output_name_sits_beside_the_input(self):
        with tooltest.temp_dir() as d:
            src = os.path.join(d, "Result.dat")
            with open(src, "wb") as f:
                f.write(tooltest.fixture_bytes("grid-8x6-re20.dat"))
            proc = tooltest.run_tool("result_to_vtk.py", src)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            self.assertTrue(os.path.exists(os.path.join(d, "Result.vts")))
            self.assertIn("9 x 7 points", proc.stdout)


class Meshio(unittest.TestCase):
    """meshio is a reader written by others: it must see the grid we meant."""

    def setUp(self):
        if importlib.util.find_spec("meshio") is None:
            self.skipTest("meshio is not installed (Debian: python3-meshio)")

    def test_meshio_reads_the_legacy_file(self):
        # meshio has no .vts reader; the legacy form carries the same arrays.
        import meshio
        res = result_file.read_result(tooltest.fixture("grid-8x6-re20.dat"))
        with tooltest.temp_dir() as d:
            out = os.path.join(d, "run.vtk")
            proc = tooltest.run_tool("result_to_vtk.py", tooltest.fixture("grid-8x6-re20.dat"),
                                     "-o", out)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            mesh = meshio.read(out)
        self.assertEqual(len(mesh.points), 63)
        np.testing.assert_array_equal(mesh.points[:, 0], res.x.reshape(-1))
        np.testing.assert_array_equal(mesh.points[:, 1], res.y.reshape(-1))
        for name, field in (("U", res.u), ("V", res.v), ("Stream", res.stream)):
            np.testing.assert_array_equal(np.ravel(mesh.point_data[name]), field.reshape(-1))
        np.testing.assert_array_equal(mesh.point_data["Velocity"][:, 1], res.v.reshape(-1))
        self.assertEqual(sum(len(c.data) for c in mesh.cells), 8 * 6)  # one quad per cell

    def test_every_format_reads_back_with_the_grid_and_every_value(self):
        import meshio
        import plot_result
        fixture = tooltest.fixture("grid-8x6-re20.dat")
        res = result_file.read_result(fixture)
        n, m = res.n, res.m
        want = {"U": res.u, "V": res.v, "Stream": res.stream, "Speed": res.speed(),
                "Psi": plot_result.normalised_psi(res), "Vorticity": res.vorticity()}
        for fmt in ("vtk", "vtu", "xdmf"):
            with self.subTest(format=fmt), tooltest.temp_dir() as d:
                out = os.path.join(d, f"run.{fmt}")
                proc = tooltest.run_tool("result_to_vtk.py", fixture, "-o", out)
                self.assertEqual((proc.returncode, proc.stderr), (0, ""))
                self.assertEqual(proc.stdout, f"{out}: 9 x 7 points ({fmt})\n")
                mesh = meshio.read(out)
                np.testing.assert_array_equal(mesh.points[:, 0], res.x.reshape(-1))
                np.testing.assert_array_equal(mesh.points[:, 1], res.y.reshape(-1))
                for name, field in want.items():
                    np.testing.assert_array_equal(np.ravel(mesh.point_data[name]),
                                                  field.reshape(-1), err_msg=name)
                np.testing.assert_array_equal(mesh.point_data["Velocity"][:, 0],
                                              res.u.reshape(-1))
                # One quadrilateral a cell, its corners the cell's four nodes in turn.
                quads = np.concatenate([c.data for c in mesh.cells if c.type == "quad"])
                self.assertEqual(len(quads), n * m)
                corners = mesh.points[quads][:, :, :2]
                dx, dy = 1.0 / m, 1.0 / m
                sides = np.diff(np.concatenate([corners, corners[:, :1]], axis=1), axis=1)
                np.testing.assert_allclose(np.abs(sides).sum(axis=2), np.full((n * m, 4), dx),
                                           atol=1e-6)
                cross = (sides[:, 0, 0] * sides[:, 1, 1] - sides[:, 0, 1] * sides[:, 1, 0])
                np.testing.assert_allclose(cross, dx * dy, rtol=1e-5)  # counter-clockwise
                if fmt == "vtu":
                    with open(out, "rb") as f:
                        head = f.read(400)
                    self.assertIn(b'compressor="vtkZLibDataCompressor"', head)
                    self.assertNotIn(b'format="ascii"', head)
                if fmt == "xdmf":
                    self.assertTrue(os.path.exists(os.path.join(d, "run.h5")))

    def test_the_format_option(self):
        fixture = tooltest.fixture("grid-8x6-re20.dat")
        with tooltest.temp_dir() as d:
            src = os.path.join(d, "Result.dat")
            with open(src, "wb") as f:
                f.write(tooltest.fixture_bytes("grid-8x6-re20.dat"))
            # Without -o, the format's suffix beside the input.
            for fmt in ("vtu", "vtk", "xdmf"):
                proc = tooltest.run_tool("result_to_vtk.py", src, "--format", fmt)
                self.assertEqual(proc.returncode, 0, proc.stderr)
                self.assertTrue(os.path.exists(os.path.join(d, f"Result.{fmt}")), fmt)
            # --format over a name whose suffix says nothing; refused against one that does.
            out = os.path.join(d, "flow.data")
            proc = tooltest.run_tool("result_to_vtk.py", fixture, "-o", out, "-f", "vtu")
            self.assertEqual(proc.returncode, 0, proc.stderr)
            with open(out, "rb") as f:
                self.assertIn(b'type="UnstructuredGrid"', f.read(300))
            out = os.path.join(d, "flow.vts")
            proc = tooltest.run_tool("result_to_vtk.py", fixture, "-o", out, "-f", "vtu")
            self.assertEqual(proc.returncode, 2)
            self.assertIn("--format vtu does not match the output's suffix .vts", proc.stderr)
            self.assertFalse(os.path.exists(out))

    def test_meshio_tecplot_reader_on_the_raw_file(self):
        # The zone header runs "9J=" together, and meshio reads only
        # finite-element zones; record where it stops, and if a later
        # meshio reads the file, its values must be ours.
        import meshio
        path = tooltest.fixture("grid-8x6-re20.dat")
        try:
            mesh = meshio.read(path, file_format="tecplot")
        except Exception as e:  # meshio raises ValueError or its own ReadError
            print(f"meshio stops on the raw Result.dat: {type(e).__name__}: {e}")
            self.assertIn("J=", str(e))
            return
        res = result_file.read_result(path)
        np.testing.assert_array_equal(np.ravel(mesh.point_data["U"]), res.u.reshape(-1))


if __name__ == "__main__":
    unittest.main()
