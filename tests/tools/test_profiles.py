#!/usr/bin/python3
"""Centre-line interpolation, vortex centre, density and the Ghia comparison on synthetic fields."""

import io
import unittest

import numpy as np

import tooltest
import compare_ghia
import ghia
import profiles

GHIA_Y = ghia.centre_lines(100)["u"][0]
GHIA_X = ghia.centre_lines(100)["v"][0]


def cubic_u(x, y):
    return 1.5 * y ** 3 - 2.0 * y ** 2 + 0.3 * y - 0.1 + x * (0.2 - 0.4 * x) + 0.7 * x ** 3 * y


def cubic_v(x, y):
    return -0.8 * x ** 3 + x ** 2 - 0.25 * x + 0.05 + y * (0.3 - y) * x


def zero(x, y):
    return np.zeros_like(x)


def trapezoid_stream(u, v, rho, lid_speed=profiles.LID_SPEED):
    """The solver's mass stream function for node velocities in lid-speed units."""
    m1, n1 = u.shape
    psi = np.zeros((m1, n1))
    for i in range(1, n1):
        psi[0, i] = psi[0, i - 1] - (v[0, i - 1] + v[0, i]) * lid_speed * rho * 0.5
        for j in range(1, m1):
            psi[j, i] = (u[j - 1, i] + u[j, i]) * lid_speed * rho * 0.5 + psi[j - 1, i]
    return psi


class Interpolation(unittest.TestCase):
    def test_cubic_fields_are_sampled_exactly_on_and_off_the_nodes(self):
        # Even n puts a node column on x = 0.5; odd n and m = 20 (no node at
        # most stations) make the sample come from interpolation in both directions.
        for n in (16, 21, 33):
            with self.subTest(n=n):
                res = tooltest.synthetic_result(n, n, cubic_u, cubic_v, zero)
                np.testing.assert_allclose(profiles.u_centre_line(res, GHIA_Y),
                                           cubic_u(0.5, GHIA_Y), rtol=0, atol=1e-12)
                np.testing.assert_allclose(profiles.v_centre_line(res, GHIA_X),
                                           cubic_v(GHIA_X, 0.5), rtol=0, atol=1e-12)

    def test_vertical_centre_line_of_a_wide_cavity(self):
        # X runs to n/m, so the middle of a 12 x 8 cavity is at x = 0.75.
        res = tooltest.synthetic_result(12, 8, cubic_u, cubic_v, zero)
        np.testing.assert_allclose(profiles.u_centre_line(res, GHIA_Y),
                                   cubic_u(0.75, GHIA_Y), rtol=0, atol=1e-12)

    def test_smooth_field_error_falls_with_the_fourth_power_of_the_spacing(self):
        def u(x, y):
            return np.sin(3.0 * y) * np.cos(2.0 * x)
        errors = []
        for n in (17, 35):  # odd: x = 0.5 is between nodes
            res = tooltest.synthetic_result(n, n, u, zero, zero)
            got = profiles.u_centre_line(res, GHIA_Y)
            errors.append(np.max(np.abs(got - u(0.5, GHIA_Y))))
        self.assertLess(errors[0], 1e-4)
        self.assertGreater(errors[0] / errors[1], 10.0)  # about 2^4 for a 4-point rule

    def test_values_at_nodes_are_taken_as_they_are(self):
        coords = np.linspace(0.0, 1.0, 5)
        values = np.array([3.0, -1.0, 4.0, 1.0, -5.0])
        for c, want in zip(coords, values):
            self.assertEqual(profiles.cubic_at(coords, values, c), want)
        self.assertRaises(ValueError, profiles.cubic_at, coords, values, 1.01)

    def test_two_node_grid_interpolates_linearly(self):
        self.assertAlmostEqual(profiles.cubic_at([0.0, 1.0], [2.0, 4.0], 0.25), 2.5)


class VortexAndDensity(unittest.TestCase):
    def test_centre_between_nodes_is_found_by_refinement(self):
        def bowl(x, y):
            return 2.0 * (x - 0.6137) ** 2 + 3.0 * (y - 0.7351) ** 2 - 0.1
        res = tooltest.synthetic_result(32, 32, zero, zero, bowl)
        vc = profiles.vortex_centre(res, res.stream)
        self.assertEqual(vc["node"], (20, 24))
        self.assertAlmostEqual(vc["x"], 0.6137, places=12)
        self.assertAlmostEqual(vc["y"], 0.7351, places=12)
        self.assertAlmostEqual(vc["psi"], -0.1, places=12)

    def test_corner_eddies_are_the_largest_psi_of_their_quarters(self):
        # A primary bowl and two positive bumps, each between nodes, in the lower quarters;
        # a larger bump in an upper quarter belongs to neither eddy.
        def field(x, y):
            return (2.0 * (x - 0.53) ** 2 + 3.0 * (y - 0.565) ** 2 - 0.1
                    + 2e-4 * np.exp(-((x - 0.0831) ** 2 + (y - 0.0779) ** 2) / 0.002)
                    + 2e-3 * np.exp(-((x - 0.8643) ** 2 + (y - 0.1121) ** 2) / 0.004)
                    + 5e-2 * np.exp(-((x - 0.2) ** 2 + (y - 0.8) ** 2) / 0.001))
        res = tooltest.synthetic_result(64, 64, zero, zero, field)
        bowl = 2.0 * (res.x - 0.53) ** 2 + 3.0 * (res.y - 0.565) ** 2 - 0.1
        bumps = res.stream - bowl
        for name, (x, y) in (("bottom_left_1", (0.0831, 0.0779)),
                             ("bottom_right_1", (0.8643, 0.1121))):
            with self.subTest(name=name):
                e = profiles.eddy_centre(res, bumps, name)
                self.assertAlmostEqual(e["x"], x, delta=0.1 / 64)
                self.assertAlmostEqual(e["y"], y, delta=0.1 / 64)
        # No positive psi in a quarter: no eddy there.
        self.assertIsNone(profiles.eddy_centre(res, -np.abs(bumps), "bottom_left_1"))

    def test_value_at_is_exact_for_bilinear_fields(self):
        res = tooltest.synthetic_result(16, 16, zero, zero, zero)
        field = 0.3 + 2.0 * res.x - 1.5 * res.y + 4.0 * res.x * res.y
        for x, y in ((0.5, 0.5), (0.53, 0.565), (0.0, 0.0), (1.0, 1.0), (0.031, 0.97)):
            self.assertAlmostEqual(profiles.value_at(res, field, x, y),
                                   0.3 + 2.0 * x - 1.5 * y + 4.0 * x * y, places=12)

    def test_density_is_recovered_from_the_stream_function(self):
        for rho in (5.0, 4.93):
            with self.subTest(rho=rho):
                res = tooltest.synthetic_result(24, 24, cubic_u, cubic_v, zero)
                res.stream = trapezoid_stream(res.u, res.v, rho)
                self.assertAlmostEqual(profiles.mean_density(res), rho, places=10)

    def test_volume_stream_matches_the_scaled_mass_stream(self):
        res = tooltest.synthetic_result(24, 24, cubic_u, cubic_v, zero)
        psi = trapezoid_stream(res.u, res.v, 5.0) / (5.0 * profiles.LID_SPEED * 24)
        np.testing.assert_allclose(profiles.volume_stream(res), psi, atol=1e-14)


class Comparison(unittest.TestCase):
    def test_a_resting_fluid_differs_by_minus_ghia_and_misprints_are_left_out(self):
        res = tooltest.synthetic_result(128, 128, zero, zero, zero)
        res.u[-1, 1:-1] = 1.0
        res.stream = trapezoid_stream(res.u, res.v, 5.0)
        result = compare_ghia.compare(res, 400, rho=5.0)
        ys, gu, _, _ = ghia.centre_lines(400)["u"]
        xs, gv, _, _ = ghia.centre_lines(400)["v"]
        inner_u = (ys > 0) & (ys < 1)
        inner_v = (xs > 0) & (xs < 1) & (xs != 0.9063)  # printed -0.23827 at x = 0.9063
        self.assertEqual(result["u_stats"]["count"], 15)
        self.assertEqual(result["v_stats"]["count"], 14)
        self.assertAlmostEqual(result["u_stats"]["max"], np.max(np.abs(gu[inner_u])))
        self.assertAlmostEqual(result["u_stats"]["rms"], np.sqrt(np.mean(gu[inner_u] ** 2)))
        self.assertAlmostEqual(result["v_stats"]["rms"], np.sqrt(np.mean(gv[inner_v] ** 2)))
        notes = {r["station"]: r["note"] for r in result["v"]}
        self.assertEqual(notes[0.9063], "misprint")
        self.assertEqual(notes[0.0], "wall")

    def test_ghia_profiles_fed_back_give_no_difference_at_the_stations(self):
        # A field whose centre lines pass through Ghia's points at nodes of a
        # 128-interval grid: every difference must vanish.
        n = 128
        ys, gu, _, _ = ghia.centre_lines(100)["u"]
        xs, gv, _, _ = ghia.centre_lines(100)["v"]
        ys, xs = ghia.exact_stations(ys), ghia.exact_stations(xs)
        np.testing.assert_allclose(ys, GHIA_Y, atol=5e-5)
        grid = np.arange(n + 1) / n
        u_col = np.interp(grid, ys, gu)
        v_row = np.interp(grid, xs, gv)
        res = tooltest.synthetic_result(n, n, lambda x, y: np.interp(y, ys, gu),
                                        lambda x, y: np.interp(x, xs, gv), zero)
        np.testing.assert_allclose(res.u[:, n // 2], u_col)
        np.testing.assert_allclose(res.v[n // 2, :], v_row)
        res.stream = trapezoid_stream(res.u, res.v, 5.0)
        result = compare_ghia.compare(res, 100)
        self.assertLess(result["u_stats"]["max"], 1e-12)
        self.assertLess(result["v_stats"]["max"], 1e-12)
        self.assertAlmostEqual(result["density"], 5.0, places=9)

    def test_report_names_the_references(self):
        res = tooltest.synthetic_result(32, 32, cubic_u, cubic_v, zero)
        res.stream = trapezoid_stream(res.u, res.v, 5.0)
        out = io.StringIO()
        compare_ghia.print_report(compare_ghia.compare(res, 1000), "Result.dat", out)
        text = out.getvalue()
        for word in ("Ghia1982", "BotellaPeyret1998", "run-B&P", "largest |run-Ghia|"):
            self.assertIn(word, text)

    def test_vortex_map_at_re_1000_only(self):
        # A solid-body rotation about Botella and Peyret's centre: its vorticity is -2 omega
        # everywhere, so the map's run vorticity is exact; the eddies' quarters have none.
        omega = 1.0
        xc, yc = 0.53079011, 0.56524055
        res = tooltest.synthetic_result(64, 64, lambda x, y: omega * (y - yc),
                                        lambda x, y: -omega * (x - xc), zero)
        psi = 0.05 * ((res.x - xc) ** 2 + (res.y - yc) ** 2) - 0.1189
        rows = {name: (run, ref) for name, run, ref in
                compare_ghia.vortex_map_rows(res, psi, 1000)}
        self.assertEqual(set(rows), {"primary", "bottom_left_1", "bottom_right_1"})
        run, ref = rows["primary"]
        self.assertAlmostEqual(run[0], xc, places=6)
        self.assertAlmostEqual(run[1], yc, places=6)
        self.assertAlmostEqual(run[3], -2.0 * omega, places=9)
        self.assertEqual(ref, (0.53079011, 0.56524055, -0.118936603, -2.0677479))
        self.assertIsNone(rows["bottom_left_1"][0])
        self.assertEqual(compare_ghia.vortex_map_rows(res, psi, 100), [])
        out = io.StringIO()
        result = compare_ghia.compare(res, 1000, rho=5.0)
        result["vortex_map"] = compare_ghia.vortex_map_rows(res, psi, 1000)
        compare_ghia.print_report(result, "Result.dat", out)
        text = out.getvalue()
        self.assertIn("Vortex map against Botella & Peyret (1998)", text)
        self.assertIn("vorticity -2.0000", text)
        self.assertIn("none (psi is not positive in its corner's quarter)", text)

    def test_refusals(self):
        res = tooltest.synthetic_result(8, 6, zero, zero, zero)
        self.assertRaisesRegex(ValueError, "square", compare_ghia.compare, res, 100)
        res = tooltest.synthetic_result(8, 8, zero, zero, zero)
        self.assertRaisesRegex(ValueError, "available: 100, 400", compare_ghia.compare, res, 250)


if __name__ == "__main__":
    unittest.main()
