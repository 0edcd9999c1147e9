#!/usr/bin/python3
"""The result-file parser on finished runs' files and on damaged copies of them."""

import os
import unittest

import numpy as np

import tooltest
import result_file


class FinishedRuns(unittest.TestCase):
    def test_grid_size_and_shapes_come_from_the_header(self):
        for name, n, m in (("grid-2x1-re10.dat", 2, 1), ("grid-8x6-re20.dat", 8, 6),
                           ("grid-32x32-re100.dat", 32, 32)):
            with self.subTest(name=name):
                res = result_file.read_result(tooltest.fixture(name))
                self.assertEqual((res.n, res.m), (n, m))
                for a in (res.x, res.y, res.u, res.v, res.stream):
                    self.assertEqual(a.shape, (m + 1, n + 1))
                # Coordinates are divided by m, so X runs to n/m.
                self.assertAlmostEqual(res.x[0, n], n / m, places=6)
                self.assertAlmostEqual(res.y[m, 0], 1.0, places=6)

    def test_values_land_at_their_node(self):
        # (file, i, j, X, Y, U, V, Stream) copied from the file's text.
        table = [
            ("grid-2x1-re10.dat", 1, 1, 1.0, 1.0, 1.0, 0.0, 2.459407e-01),
            ("grid-2x1-re10.dat", 2, 0, 2.0, 0.0, 0.0, 0.0, 0.0),
            ("grid-8x6-re20.dat", 1, 2, 1.666667e-01, 3.333333e-01,
             -4.222773e-02, 8.063346e-02, -1.914805e-02),
            ("grid-8x6-re20.dat", 7, 2, 1.166667, 3.333333e-01,
             -7.650619e-02, -9.307600e-02, -2.292093e-02),
        ]
        for name, i, j, x, y, u, v, s in table:
            with self.subTest(name=name, i=i, j=j):
                res = result_file.read_result(tooltest.fixture(name))
                got = (res.x[j, i], res.y[j, i], res.u[j, i], res.v[j, i], res.stream[j, i])
                self.assertEqual(got, (x, y, u, v, s))

    def test_walls_and_lid_of_a_real_run(self):
        res = result_file.read_result(tooltest.fixture("grid-32x32-re100.dat"))
        np.testing.assert_array_equal(res.u[-1, 1:-1], 1.0)  # the lid
        for wall in (res.u[0, :], res.u[:, 0], res.u[:, -1], res.v[-1, :], res.v[0, :]):
            np.testing.assert_array_equal(wall, 0.0)
        np.testing.assert_array_equal(res.stream[:, 0], 0.0)

    def test_nothing_is_lost_in_parsing(self):
        # Written back in the solver's layout, the parsed values give the same bytes.
        for name in ("grid-2x1-re10.dat", "grid-8x6-re20.dat", "grid-32x32-re100.dat"):
            with self.subTest(name=name):
                data = tooltest.fixture_bytes(name)
                text = tooltest.result_text(result_file.parse_result(data))
                self.assertEqual(text.encode("ascii"), data)

    def test_lf_only_line_ends_read_the_same(self):
        data = tooltest.fixture_bytes("grid-8x6-re20.dat")
        a = result_file.parse_result(data)
        b = result_file.parse_result(data.replace(b"\r\n", b"\n"))
        for name in ("x", "y", "u", "v", "stream"):
            np.testing.assert_array_equal(getattr(a, name), getattr(b, name))

    def test_header_with_separator_is_read(self):
        data = tooltest.fixture_bytes("grid-8x6-re20.dat")
        fixed = data.replace(b" ZONE I=          9J=          7", b" ZONE I=9, J=7")
        self.assertNotEqual(fixed, data)
        self.assertEqual(result_file.parse_result(fixed).n, 8)


def _damaged(data):
    """(name, bytes, words the message must hold) for damaged copies of a result file."""
    lines = data.split(b"\r\n")
    body_start = sum(len(ln) + 2 for ln in lines[:2])
    node3 = sum(len(ln) + 2 for ln in lines[:2 + 2 * 3])

    def with_line(k, text):
        copy = list(lines)
        copy[k] = text
        return b"\r\n".join(copy)

    return [
        ("empty", b"", ["empty"]),
        ("cut inside a line", data[:node3 + 20], ["truncated", "line end"]),
        ("cut after the header", data[:body_start], ["truncated", "0 of 63 nodes"]),
        ("cut after three nodes", data[:node3], ["truncated", "3 of 63 nodes"]),
        ("cut between a node's two lines", data[:node3 - len(lines[7]) - 2],
         ["truncated", "2 of 63 nodes"]),
        ("no variable line", b"\r\n".join(lines[1:]), ["line 1", "VARIABLES"]),
        ("other variables", with_line(0, b" VARIABLES =X,Y,P"), ["line 1"]),
        ("zone without J", with_line(1, b" ZONE I=          9"), ["line 2", "zone header"]),
        ("grid of one node", with_line(1, b" ZONE I=          1J=          7"), ["line 2", "I >= 2"]),
        ("header larger than the data", with_line(1, b" ZONE I=          9J=          8"),
         ["truncated", "63 of 72 nodes"]),
        ("header smaller than the data", with_line(1, b" ZONE I=          9J=          6"),
         ["line 111", "after the last"]),
        ("I and J swapped", with_line(1, b" ZONE I=          7J=          9"),
         ["line 5", "X =", "out of order"]),
        ("letter in a number", with_line(5, lines[5].replace(b"E+00", b"E+0x", 1)),
         ["line 6", "not a number"]),
        ("NaN", with_line(4, lines[4].replace(b"0.000000E+00", b"NaN", 1)),
         ["line 5", "not finite"]),
        ("three numbers on a first line", with_line(6, lines[6][:-16]),
         ["line 7", "expected 4 numbers, found 3"]),
        ("Stream joined to its first line", b"\r\n".join(lines[:4] + [lines[4] + lines[5]]
                                                        + lines[6:]),
         ["line 5", "expected 4 numbers, found 5"]),
        ("binary", data[:100] + b"\xff" + data[101:], ["not a text file"]),
    ]


class DamagedFiles(unittest.TestCase):
    def test_each_fault_is_named_with_its_line(self):
        data = tooltest.fixture_bytes("grid-8x6-re20.dat")
        for name, damaged, words in _damaged(data):
            with self.subTest(case=name):
                with self.assertRaises(result_file.ResultFileError) as cm:
                    result_file.parse_result(damaged, "Result.dat")
                message = str(cm.exception)
                self.assertTrue(message.startswith("Result.dat: "), message)
                self.assertNotIn("\n", message)
                for w in words:
                    self.assertIn(w, message)

    def test_missing_file(self):
        with tooltest.temp_dir() as d:
            path = os.path.join(d, "Result.dat")
            with self.assertRaisesRegex(result_file.ResultFileError, "cannot read"):
                result_file.read_result(path)
            with self.assertRaisesRegex(result_file.ResultFileError, "cannot read"):
                result_file.read_result(d)  # a folder, not a file


if __name__ == "__main__":
    unittest.main()
