"""summary.csv and report.md: the table of the cases, the grid convergence and the pictures."""

import json
import os
import time

from . import convergence
from .common import CASES
from .folder import HISTORY_PICTURE, case_ok, read_status
from .worker import HISTORY, METRICS

SUMMARY_COLUMNS = ["case", "n", "m", "re", "tolerance", "exit_status", "steps", "final_step",
                   "final_residual", "late_from_step", "late_psi_change", "wall_s", "threads", "host",
                   "node_updates_per_s", "u_max_diff", "u_max_at", "v_max_diff", "v_max_at",
                   "vortex_x", "vortex_y", "psi", "ghia_psi", "u_min", "v_max", "v_min",
                   "report", "lid_speed", "mach", "tau", "steady", "steady_change",
                   "steady_drift", "settled_at", "vorticity", "eddy_bl_psi", "eddy_br_psi"]


def collect(study):
    rows = []
    folder = os.path.join(study, CASES)
    for name in os.listdir(folder):
        if name.startswith("."):
            continue
        status = read_status(study, name)
        if status is None:
            continue
        metrics = {}
        try:
            with open(os.path.join(folder, name, METRICS)) as f:
                metrics = json.load(f)
        except (OSError, ValueError):
            pass
        row = dict(status)
        row.update(metrics)
        rows.append(row)
    rows.sort(key=lambda r: (float(r["re"]), str(r.get("tolerance") or ""), r["m"], r["n"]))
    return rows


def _fmt(value, pattern):
    return "" if value is None else format(value, pattern)


def write_summary(study, rows):
    import csv
    path = os.path.join(study, "summary.csv")
    with open(path + ".tmp", "w", newline="") as f:
        w = csv.writer(f)
        w.writerow(SUMMARY_COLUMNS)
        for r in rows:
            report = (r.get("report") or r.get("error") or "").strip().replace("\n", " | ")
            res = r.get("final_residual")
            w.writerow([r["case"], r["n"], r["m"], r["re"], r.get("tolerance") or "",
                        "" if r.get("exit_status") is None else r["exit_status"],
                        _fmt(r.get("steps"), "d"), _fmt(r.get("final_step"), "d"),
                        "" if res is None else repr(res), _fmt(r.get("late_from_step"), "d"),
                        _fmt((r.get("late_change") or {}).get("psi"), ".3g"),
                        _fmt(r.get("wall_s"), ".3f"),
                        _fmt(r.get("threads"), "d"), r.get("host") or "",
                        _fmt(r.get("node_updates_per_s"), ".4g"),
                        _fmt(r.get("u_max_diff"), ".6f"), _fmt(r.get("u_max_at"), ".4f"),
                        _fmt(r.get("v_max_diff"), ".6f"), _fmt(r.get("v_max_at"), ".4f"),
                        _fmt(r.get("vortex_x"), ".5f"), _fmt(r.get("vortex_y"), ".5f"),
                        _fmt(r.get("psi"), ".6f"), _fmt(r.get("ghia_psi"), ".6f"),
                        _fmt(r.get("u_min"), ".6f"), _fmt(r.get("v_max"), ".6f"),
                        _fmt(r.get("v_min"), ".6f"), report, r.get("lid_speed") or "0.1",
                        _fmt(r.get("mach"), ".4g"), _fmt(r.get("tau"), ".6g"),
                        r.get("steady") or "", _fmt(r.get("steady_change"), ".3g"),
                        _fmt(r.get("steady_drift"), ".3g"), _fmt(r.get("settled_at"), "d"),
                        _fmt(r.get("vorticity"), ".6g"), _fmt(r.get("eddy_bl_psi"), ".6g"),
                        _fmt(r.get("eddy_br_psi"), ".6g")])
    os.replace(path + ".tmp", path)
    return path


def _colour(k):
    return f"C{k % 3 if k < 3 else k + 1}"


def _lid(r):
    return float(r.get("lid_speed") or 0.1)


def _families(rows):
    """The grid families of a study: cases of one Re, one stop (tolerance and settling) and
    one aspect n/m, in the acoustic scaling (the lid at 0.1 on every grid) and, where cases
    ran at other lid speeds, in the diffusive one (lid speed x m the same on every grid, so
    one tau). A case at 0.1 on the coarsest grid belongs to both."""
    groups = {}
    for r in rows:
        base = (r["re"], r.get("tolerance") or "", r["n"] / r["m"],
                f"{r['settle']}x{r.get('transits'):g}" if r.get("settle") else "")
        if _lid(r) == 0.1:
            groups.setdefault(base + ("acoustic",), []).append(r)
        groups.setdefault(base + (f"diffusive {_lid(r) * r['m']:.6g}",), []).append(r)
    out = []
    for key, group in groups.items():
        if key[-1].startswith("diffusive") and all(_lid(r) == 0.1 for r in group):
            continue  # one grid at the lid speed 0.1: the acoustic family has it
        out.append((key, group))
    return sorted(out, key=lambda kv: (float(kv[0][0]), kv[0][1:]))


def draw_report_figures(study, rows):
    """profiles-reRE.png and residuals-reRE.png for each Re, ghia.png; returns their names."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import ticker
    import ghia
    import history
    import plot_result
    figs = {"profiles": [], "residuals": [], "ghia": None}
    ok = [r for r in rows if case_ok(r) and "u_line" in r]
    for re in sorted({r["re"] for r in ok}, key=float):
        group = sorted([r for r in ok if r["re"] == re],
                       key=lambda r: (r["m"], r["n"], str(r.get("tolerance") or "")))
        fig, (ax_u, ax_v) = plt.subplots(1, 2, figsize=(10, 4.4))
        for k, r in enumerate(group):
            label = f"{r['n']} x {r['m']}" + (f", tol {r['tolerance']}" if r.get("tolerance")
                                               else "")
            ax_u.plot(r["u_line"], r["y_line"], "-", color=_colour(k), lw=1.2, label=label)
            ax_v.plot(r["x_line"], r["v_line"], "-", color=_colour(k), lw=1.2, label=label)
        re_num = float(re)
        square = all(r["n"] == r["m"] for r in group)
        if square and re_num == int(re_num) and int(re_num) in ghia.reynolds_numbers():
            plot_result.draw_ghia_points(ax_u, ax_v, int(re_num))
        ax_u.set_xlabel("U on the vertical centre line")
        ax_u.set_ylabel("y")
        ax_v.set_xlabel("x")
        ax_v.set_ylabel("V on the horizontal centre line")
        for ax in (ax_u, ax_v):
            ax.grid(True, alpha=0.3)
            ax.legend(loc="best", fontsize="small")
        fig.suptitle(f"Re {re}: centre-line profiles across the grids")
        fig.tight_layout()
        name = f"profiles-re{re}.png"
        fig.savefig(os.path.join(study, name), dpi=80)
        plt.close(fig)
        figs["profiles"].append((name, re))

        fig, ax = plt.subplots(figsize=(7, 4.2))
        drawn = 0
        for k, r in enumerate(group):
            try:
                h = history.read_history(os.path.join(study, CASES, r["case"], HISTORY))
            except history.HistoryError:
                continue
            keep = h.residual > 0
            ax.semilogy(h.step[keep], h.residual[keep], "-", lw=0.7, color=_colour(k),
                        label=f"{r['n']} x {r['m']}" + (f", tol {r['tolerance']}"
                                                         if r.get("tolerance") else ""))
            drawn += 1
        if drawn:
            for tol in sorted({float(r.get("tolerance") or 1e-7) for r in group}):
                ax.axhline(tol, color="0.3", ls="--", lw=0.8)
            ax.set_xlabel("step")
            ax.set_ylabel("residual")
            ax.grid(True, which="both", alpha=0.3)
            ax.legend(fontsize="small")
            ax.set_title(f"Re {re}: residual histories (dashed: the stop test)")
            fig.tight_layout()
            name = f"residuals-re{re}.png"
            fig.savefig(os.path.join(study, name), dpi=80)
            figs["residuals"].append((name, re))
        plt.close(fig)

    with_ghia = [r for r in ok if r.get("u_max_diff") is not None]
    res_g = sorted({r["re"] for r in with_ghia}, key=float)
    if res_g:
        fig, ax = plt.subplots(figsize=(6.4, 4.6))
        tols = sorted({r.get("tolerance") or "" for r in with_ghia})
        lines = [(re, tol) for re in res_g for tol in tols]
        for k, (re, tol) in enumerate(lines):
            group = sorted([r for r in with_ghia if r["re"] == re
                            and (r.get("tolerance") or "") == tol], key=lambda r: r["m"])
            if not group:
                continue
            hs = [1.0 / r["m"] for r in group]
            name = f"Re {re}" + (f", tol {tol or '1e-7'}" if len(tols) > 1 else "")
            ax.loglog(hs, [r["u_max_diff"] for r in group], "o-", color=f"C{k}",
                      label=f"{name}, U")
            ax.loglog(hs, [r["v_max_diff"] for r in group], "s--", color=f"C{k}", mfc="none",
                      label=f"{name}, V")
        ms = sorted({r["m"] for r in with_ghia})
        ax.set_xticks([1.0 / m for m in ms])
        ax.set_xticklabels([f"1/{m}" for m in ms])
        ax.xaxis.set_minor_locator(ticker.NullLocator())
        ax.yaxis.set_major_formatter(ticker.FormatStrFormatter("%.3g"))
        ax.yaxis.set_minor_formatter(ticker.FormatStrFormatter("%.3g"))
        ax.set_xlabel("grid spacing h = 1 / m")
        ax.set_ylabel("largest |run - Ghia| on the centre lines")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize="small")
        ax.set_title("difference to Ghia et al. (1982)")
        fig.tight_layout()
        fig.savefig(os.path.join(study, "ghia.png"), dpi=80)
        plt.close(fig)
        figs["ghia"] = "ghia.png"
    figs["botella"] = draw_botella_figure(study, ok)
    return figs


def draw_botella_figure(study, ok):
    """botella.png: the steady runs' relative difference to Botella and Peyret's vortex map
    against the grid spacing, one line a Reynolds number and scaling; None without such runs."""
    import matplotlib.pyplot as plt
    import ghia
    lines = {}
    for r in ok:
        ref = ghia.vortex_map(float(r["re"]))
        if not ref or r.get("steady") != "settled":
            continue
        scaling = "acoustic" if _lid(r) == 0.1 else "diffusive"
        lines.setdefault((r["re"], scaling), []).append(r)
    # The coarsest grid of a diffusive family runs at 0.1: it belongs to both lines.
    for (re, scaling), group in list(lines.items()):
        if scaling == "diffusive":
            m0 = min(r["m"] for r in group)
            coarse = [r for r in lines.get((re, "acoustic"), []) if r["m"] < m0]
            group += coarse[-1:]
    if not lines:
        return None
    fig, ax = plt.subplots(figsize=(6.4, 4.6))
    marks = {"psi": ("psi", "o-"), "vorticity": ("vorticity", "s--"),
             "eddy_bl_psi": ("lower left eddy psi", "^:"),
             "eddy_br_psi": ("lower right eddy psi", "v-.")}
    for k, ((re, scaling), group) in enumerate(sorted(lines.items())):
        group = sorted(group, key=lambda r: r["m"])
        ref = ghia.vortex_map(float(re))
        for key, (label, style) in marks.items():
            vortex, field = convergence.REFERENCE[key]
            pts = [(1.0 / r["m"], abs(r[key] - ref[vortex][field]) / abs(ref[vortex][field]))
                   for r in group if r.get(key) is not None]
            if pts:
                ax.loglog(*zip(*pts), style, color=f"C{k}", mfc="none",
                          label=f"Re {re} {scaling}: {label}")
    ax.set_xlabel("grid spacing h = 1 / m")
    ax.set_ylabel("|run - Botella & Peyret| / |Botella & Peyret|")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend(fontsize="x-small")
    ax.set_title("steady runs against Botella and Peyret (1998)")
    fig.tight_layout()
    fig.savefig(os.path.join(study, "botella.png"), dpi=80)
    plt.close(fig)
    return "botella.png"


def _g(v, digits=5):
    return "" if v is None else f"{v:.{digits}g}"


def _settled_text(study):
    """How far the runs of a family had settled, in words: the steps over which each run's
    last stretch was watched."""
    parts = []
    for grid, (start, end) in zip(study["grids"], study["late_steps"]):
        parts.append(f"{grid} from step {start:,} to {end:,}" if start and end
                     else f"{grid} unknown (no snapshot late in its run)")
    return "; ".join(parts)


def convergence_section(rows):
    """The grid convergence of every family with three grids or more, as Markdown lines."""
    out = []
    import ghia
    for (re, tol, aspect, settle, scaling), group in _families([r for r in rows
                                                                 if case_ok(r)]):
        study = convergence.grid_study(group)
        if study is None:
            continue
        fine = sorted(group, key=lambda r: -r["m"])[:3]
        shape = "" if aspect == 1 else f", aspect {aspect:g}"
        stop = (f"stopped at the residual {tol} (CAVITY_TOLERANCE)" if tol else
                "stopped at the program's own residual 1.0e-7")
        if settle:
            bound, transits = settle.split("x")
            stop += (f" or once settled (--settle {bound} over {transits} lid transits), "
                     "whichever came first")
        kind = "acoustic scaling" if scaling == "acoustic" else "diffusive scaling"
        cases_text = "; ".join(
            f"{r['n']} x {r['m']}: lid {_lid(r):.4g}, Ma {_lid(r) * 3 ** 0.5:.3g}, tau "
            f"{0.5 + 3 * r['m'] * _lid(r) / float(r['re']):.4g}" for r in fine)
        ref_map = ghia.vortex_map(float(re))
        refs = {key: ref_map[v][f] for key, (v, f) in convergence.REFERENCE.items()
                if v in ref_map}
        out += ["", f"### Re {re}{shape}, {kind}" + (f", tolerance {tol}" if tol else ""), "",
                "Grids " + ", ".join(study["grids"]) + f" (finest first), {stop}. "
                f"{cases_text}. How far they had settled: each quantity's change over the "
                "last lid transits and the drift still to come (tools/settling.py), or its "
                "change over the last stretch of each run (" + _settled_text(study) + ") where "
                "no settling record has it; the largest of the three in the column "
                "\"settling\", against the fine-medium difference."
                + (" The reference is Botella and Peyret's (1998) spectral vortex map."
                   if refs else ""), "",
                "| quantity | fine | medium | coarse | settling | fine - medium | order p | "
                "extrapolated | GCI fine | reference | extrapolated - reference | note |",
                "|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for q in study["quantities"]:
            f1, f2, f3 = q["phi"]
            note = q.get("problem") or ""
            if note:
                note = f"no order: {note}"
            gci = q.get("gci21")
            moved = q.get("late_change")
            ref = refs.get(q["key"])
            ext = q.get("extrapolated")
            off = "" if ref is None or ext is None else \
                f"{ext - ref:+.3g} ({100 * (ext - ref) / abs(ref):+.2g} %)"
            out.append(f"| {q['label']} | {f1:.6g} | {f2:.6g} | {f3:.6g} | "
                       f"{'?' if moved is None else f'{moved:.2g}'} | {q['difference']:.2g} | "
                       f"{_g(q.get('p'), 3)} | {_g(ext)} | "
                       f"{'' if gci is None else f'{100 * gci:.2g} %'} | "
                       f"{'' if ref is None else f'{ref:.6g}'} | {off} | {note} |")
    if not out:
        return []
    return ["", "## Grid convergence", "",
            "The procedure of Celik et al. (2008, J. Fluids Eng. 130, 078001) on the three "
            "finest grids of each Reynolds number: the observed order p from the three "
            "values (solved by fixed-point iteration for unequal refinement ratios), the "
            "Richardson-extrapolated value from the two finest, and the grid convergence "
            "index of the finest grid, GCI = 1.25 |(fine - medium) / fine| / (r^p - 1). "
            "They are given only where the three values converge monotonically, p lies "
            f"between {convergence.PLAUSIBLE_ORDER[0]:g} and "
            f"{convergence.PLAUSIBLE_ORDER[1]:g} (the method is second order in space), and "
            "every run moved at its end by less than "
            f"{convergence.ITERATION_SHARE:g} of the fine-medium difference; otherwise the "
            "note says which of these fails.", "",
            "What the extrapolation tends to. In the acoustic scaling the lid moves at 0.1 in "
            "lattice units on every grid, so the lid Mach number 0.1 sqrt 3 = 0.17 stays as "
            "the grid is refined, while tau = 0.5 + 0.3 m / Re grows with it: refining changes "
            "the scheme's relaxation too, Richardson's assumption of one scheme on every grid "
            "fails, and the limit is the weakly compressible flow at Ma 0.17, which differs "
            "from the incompressible one by terms of order Ma^2. In the diffusive scaling "
            "(--scaling diffusive) the lid speed falls as 1 / m (CAVITY_LID_SPEED), so tau is "
            "the same on every grid and the Mach number falls with the grid spacing: both "
            "errors fall as h^2 and the limit is the incompressible flow."] + out


def write_report(study, rows, command, not_run=(), interrupted=()):
    figs = draw_report_figures(study, rows)
    out = ["# Cavity study", "",
           f"{len(rows)} cases in `{CASES}/`, {sum(1 for r in rows if case_ok(r))} finished "
           f"without fault" + (f", {len(not_run)} not run" if not_run else "") +
           f". Written {time.strftime('%Y-%m-%d %H:%M:%S')} by", "",
           f"    {command}", "",
           "Steps are those of the last progress report (the run stops within the next 49; "
           "summary.csv also has the exact last step and its residual); node updates per "
           "second count (n+1)(m+1) nodes per step over the wall time, on the threads shown. "
           "Differences are the largest |run - Ghia| of U on x = 0.5 and V on y = 0.5 at "
           "Ghia's stations (walls and misprinted cells left out); the vortex is the minimum "
           "of psi, refined between nodes.", "",
           "| Re | grid | exit | steps | wall time | threads | Mnode/s | largest "
           "\\|U - Ghia\\| | largest \\|V - Ghia\\| | vortex (x, y) | psi | Ghia psi | "
           "residual | Ma | steady |",
           "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for r in rows:
        def d(key, at):
            v = r.get(key)
            return "" if v is None else f"{v:.4f} ({'y' if key[0] == 'u' else 'x'} = " \
                                        f"{r[at]:.4f})"
        vx = "" if r.get("vortex_x") is None else f"({r['vortex_x']:.4f}, {r['vortex_y']:.4f})"
        nups = r.get("node_updates_per_s")
        grid = f"{r['n']} x {r['m']}" + (f", tol {r['tolerance']}" if r.get("tolerance") else "") \
            + (f", lid {r['lid_speed']}" if r.get("lid_speed") else "") \
            + (f", settle {r['settle']}" if r.get("settle") else "")
        picture = os.path.join(CASES, r["case"], HISTORY_PICTURE)
        res = r.get("final_residual")
        res_text = "" if res is None else f"{res:.3g}"
        if res is not None and os.path.exists(os.path.join(study, picture)):
            res_text = f"[{res_text}]({picture})"
        steady = {"settled": "yes", "changing": "NO, changing", "oscillating": "NO, oscillating",
                  "short": "not known"}.get(r.get("steady"), "")
        if r.get("steady") and r.get("steady_change") is not None:
            steady += f" ({max(r['steady_change'], r['steady_drift']):.2g})"
        if r.get("settled_at"):
            steady += ", stopped by settling"
        elif r.get("final_step") == 1_000_000:
            steady += ", STEP LIMIT"
        out.append("| " + " | ".join([
            r["re"], grid,
            "" if r.get("exit_status") is None else str(r["exit_status"]),
            "" if r.get("steps") is None else f"{r['steps']:,}",
            "" if r.get("wall_s") is None else f"{r['wall_s']:.1f} s",
            str(r.get("threads") or ""),
            "" if nups is None else f"{nups / 1e6:.1f}",
            d("u_max_diff", "u_max_at"), d("v_max_diff", "v_max_at"), vx,
            "" if r.get("psi") is None else f"{r['psi']:.4f}",
            "" if r.get("ghia_psi") is None else f"{r['ghia_psi']:.4f}", res_text,
            f"{_lid(r) * 3 ** 0.5:.3g}", steady]) +
                   " |")
    out.append("")
    out.append("Ma is the lid's Mach number, lid speed x sqrt 3. The residual is each case's "
               "final one, linked to its residual history's picture. Steady says whether the "
               "flow had settled at the end (tools/settling.py: psi_min, its position, the "
               "centre-line extrema and the kinetic energy over the last lid transits; in "
               "brackets the largest change or drift still to come), and a stop at the step "
               "limit or by settling.")
    if not_run:
        out += ["", "## Cases not run", ""]
        for name in not_run:
            why = "interrupted while running" if name in interrupted else "not started"
            out.append(f"- `{name}`: {why}")
        out += ["", "The same command runs them; the finished cases are kept."]
    bad = [r for r in rows if not case_ok(r)]
    if bad:
        out += ["", "## Cases that failed", ""]
        for r in bad:
            out += [f"- `{r['case']}` (exit status {r.get('exit_status')}, "
                    f"host {r.get('host')}):", "", "      " +
                    "\n      ".join((r.get("report") or r.get("error") or "").splitlines()), ""]
        out += ["Their transcripts are in their folders; `--retry-failed` runs them again."]
    out += convergence_section(rows)
    if figs["residuals"]:
        out += ["", "## Residual histories", ""]
        for name, re in figs["residuals"]:
            out += [f"![Re {re}: residual histories]({name})", ""]
    if figs["profiles"]:
        out += ["", "## Centre-line profiles", ""]
        for name, re in figs["profiles"]:
            out += [f"![Re {re}]({name})", ""]
    if figs["ghia"]:
        out += ["", "## Difference to Ghia et al.", "",
                f"![difference to Ghia et al. against the grid spacing]({figs['ghia']})", "",
                "A comparison, not an order of convergence: Ghia's own values carry errors of "
                "a few thousandths, and the stop test ends fine-grid runs earlier, relative to "
                "the flow's time scale, than coarse ones (see the README). The grid "
                "convergence above uses the runs alone."]
    if figs.get("botella"):
        out += ["", "## Difference to Botella and Peyret", "",
                f"![steady runs against Botella and Peyret's vortex map]({figs['botella']})", "",
                "The runs whose flow had settled, against the spectral vortex map of Botella "
                "and Peyret (1998): psi and vorticity at the primary vortex, psi of the first "
                "eddy in each lower corner."]
    path = os.path.join(study, "report.md")
    with open(path + ".tmp", "w") as f:
        f.write("\n".join(out) + "\n")
    os.replace(path + ".tmp", path)
    return path
