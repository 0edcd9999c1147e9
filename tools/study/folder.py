"""The study folder: its marker, the case folders and the numbers drawn from each case."""

import json
import os
import shutil
import time

from .common import CASES, MARKER, fail
from .worker import EARLIER, HISTORY, METRICS, RESULT, SETTLING, STATUS

HISTORY_PICTURE = "residual.png"


def check_study_dir(path):
    if os.path.exists(path) and not os.path.isdir(path):
        fail(f"{path}: not a folder")
    if os.path.isdir(path):
        entries = [e for e in os.listdir(path)]
        if entries and MARKER not in entries:
            fail(f"{path}: holds something other than a study ({len(entries)} entries, no "
                 f"{MARKER}); give an empty or new folder")
        if MARKER in entries:
            try:
                with open(os.path.join(path, MARKER)) as f:
                    info = json.load(f)
                if info.get("tool") != "cavity study":
                    raise ValueError("not written by this tool")
            except (OSError, ValueError) as e:
                fail(f"{os.path.join(path, MARKER)}: not a study file ({e})")


def make_study_dir(path):
    os.makedirs(os.path.join(path, CASES), exist_ok=True)
    marker = os.path.join(path, MARKER)
    if not os.path.exists(marker):
        with open(marker, "w") as f:
            json.dump({"tool": "cavity study", "created": time.strftime("%Y-%m-%d %H:%M:%S"),
                       "version": 1}, f, indent=1)
            f.write("\n")


def read_status(study, name):
    try:
        with open(os.path.join(study, CASES, name, STATUS)) as f:
            return json.load(f)
    except (OSError, ValueError):
        return None


def line_extremum(coords, values, lowest):
    import settling
    return settling.line_extremum(coords, values, lowest)


def case_metrics(res, re):
    """The numbers of the summary that come from a Result.dat."""
    import compare_ghia
    import ghia
    import profiles
    out = {}
    re_num = float(re)
    re_key = int(re_num) if re_num == int(re_num) else None
    density = profiles.mean_density(res)
    psi = res.stream / (density * profiles.LID_SPEED * res.m)
    vc = profiles.vortex_centre(res, psi)
    out.update(vortex_x=vc["x"], vortex_y=vc["y"], psi=vc["psi"], density=density)
    if res.n == res.m and re_key is not None and re_key in ghia.reynolds_numbers():
        c = compare_ghia.compare(res, re_key, density)
        out.update(u_max_diff=c["u_stats"]["max"], u_max_at=c["u_stats"]["at"],
                   u_rms_diff=c["u_stats"]["rms"],
                   v_max_diff=c["v_stats"]["max"], v_max_at=c["v_stats"]["at"],
                   v_rms_diff=c["v_stats"]["rms"])
        g = [r for r in c["vortex_refs"] if r[0] == "Ghia1982"]
        if g and g[0][3] is not None:
            out.update(ghia_psi=g[0][3], ghia_vortex_x=g[0][1], ghia_vortex_y=g[0][2])
    xc = profiles.centre_x(res)
    out["u_line"] = [float(t) for t in profiles.vertical_line(res, res.u, xc)]
    out["y_line"] = [float(t) for t in res.y[:, 0]]
    out["v_line"] = [float(t) for t in profiles.horizontal_line(res, res.v, 0.5)]
    out["x_line"] = [float(t) for t in res.x[0, :]]
    _, out["u_min"] = line_extremum(out["y_line"], out["u_line"], lowest=True)
    _, out["v_max"] = line_extremum(out["x_line"], out["v_line"], lowest=False)
    _, out["v_min"] = line_extremum(out["x_line"], out["v_line"], lowest=True)
    if res.n >= 2 and res.m >= 2:
        out["vorticity"] = profiles.value_at(res, res.vorticity(), vc["x"], vc["y"])
        for name, key in (("bottom_left_1", "eddy_bl"), ("bottom_right_1", "eddy_br")):
            e = profiles.eddy_centre(res, psi, name)
            if e is not None:
                out.update({f"{key}_psi": e["psi"], f"{key}_x": e["x"], f"{key}_y": e["y"]})
    return out


def settling_metrics(data, status):
    """Whether the case's flow had settled at its end, from its settling record."""
    import settling
    samples = settling.read_samples_text(data.decode("ascii", "replace"))
    v = settling.verdict(samples, status["m"], float(status.get("lid_speed") or 0.1),
                         float(status.get("transits") or settling.TRANSITS),
                         float(status.get("settle") or settling.BOUND))
    return {"steady": v["state"], "steady_text": settling.verdict_text(v),
            "steady_change": v["change"], "steady_drift": v["drift"], "settling_left": {
                {"x": "vortex_x", "y": "vortex_y"}.get(k, k): left
                for k, left in v["left"].items()}}


def late_metrics(data, path, status, final):
    """How far the run had settled: each watched quantity's change from a snapshot late in
    the run (status["earlier_step"]) to its end."""
    from . import convergence
    import result_file
    try:
        early = case_metrics(result_file.parse_result(data, path), status["re"])
    except (result_file.ResultFileError, ValueError):
        return {}
    change = {key: abs(final[key] - early[key]) for key, _ in convergence.QUANTITIES
              if final.get(key) is not None and early.get(key) is not None}
    return {"late_change": change, "late_from_step": status.get("earlier_step")}


def history_metrics(data, path, tolerance, folder):
    """The picture of a case's residual history, in the case folder."""
    import history
    import plot_history
    import matplotlib.pyplot as plt
    hist = history.parse_history(data.decode("ascii", "replace"), path)
    fig = plot_history.draw(hist, tolerance, None)
    fig.savefig(os.path.join(folder, HISTORY_PICTURE), dpi=70)
    plt.close(fig)
    return {}


def write_case(study, answer):
    """Writes a case's files into STUDY_DIR/cases/NAME, the status last."""
    import history
    import result_file
    status, files = answer["status"], answer["files"]
    name = status["case"]
    cases = os.path.join(study, CASES)
    partial = os.path.join(cases, f".partial-{name}")
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    for fname, data in files.items():
        with open(os.path.join(partial, fname), "wb") as f:
            f.write(data)
    nodes = (status["n"] + 1) * (status["m"] + 1)
    steps = status.get("final_step") or status.get("steps")
    wall = status.get("wall_s")
    status["node_updates_per_s"] = nodes * steps / wall if steps and wall else None
    metrics = {}
    if status["exit_status"] == 0 and RESULT in files:
        try:
            res = result_file.parse_result(files[RESULT], os.path.join(cases, name, RESULT))
            metrics = case_metrics(res, status["re"])
        except (result_file.ResultFileError, ValueError) as e:
            metrics = {"error": str(e)}
        if EARLIER in files and "error" not in metrics:
            metrics.update(late_metrics(files[EARLIER], os.path.join(cases, name, EARLIER),
                                        status, metrics))
    elif status["exit_status"] == 0:
        status["report"] = f"cavity exited with status 0 but left no {RESULT}"
    if SETTLING in files and status["exit_status"] == 0:
        metrics.update(settling_metrics(files[SETTLING], status))
    lid = float(status.get("lid_speed") or 0.1)
    status["mach"] = lid * 3 ** 0.5
    status["tau"] = 0.5 + 3 * status["m"] * lid / float(status["re"])
    if HISTORY in files:
        tolerance = float(status.get("tolerance") or 1.0e-7)
        try:
            metrics.update(history_metrics(files[HISTORY], os.path.join(cases, name, HISTORY),
                                           tolerance, partial))
        except (history.HistoryError, ValueError) as e:
            metrics.setdefault("error", str(e))
    if metrics:
        with open(os.path.join(partial, METRICS), "w") as f:
            json.dump(metrics, f)
    status["finished"] = time.strftime("%Y-%m-%d %H:%M:%S")
    with open(os.path.join(partial, STATUS), "w") as f:
        json.dump(status, f, indent=1)
        f.write("\n")
    final = os.path.join(cases, name)
    if os.path.exists(final):
        shutil.rmtree(final)
    os.rename(partial, final)
    return status


def case_ok(status):
    return status is not None and status.get("exit_status") == 0 and not status.get("report")
