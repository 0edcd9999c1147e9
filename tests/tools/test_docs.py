#!/usr/bin/python3
"""The README and docs/: short, every setting in the README's table with its page, every link
sound, and the commands shown run as written where they are quick.

    test_docs.py CAVITY_BINARY

run.sh builds into build/ beside it: the commands through run.sh are skipped unless
CAVITY_BINARY is that build's program.
"""

import glob
import os
import re
import subprocess
import sys
import tempfile
import unittest

import tooltest

CAVITY = None
README = os.path.join(tooltest.ROOT, "README.md")
DOCS = os.path.join(tooltest.ROOT, "docs")


def text(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def settings_read():
    """Every CAVITY_* the program and run.sh read from the environment."""
    names = set()
    for path in glob.glob(os.path.join(tooltest.ROOT, "src", "**", "*.cpp"), recursive=True):
        names |= set(re.findall(r'getenv\("(CAVITY_[A-Z_]+)"\)', text(path)))
    names |= set(re.findall(r"\$\{?(CAVITY_[A-Z_]+)", text(os.path.join(tooltest.ROOT,
                                                                        "run.sh"))))
    return names


def builds_here():
    return os.path.realpath(CAVITY) == os.path.realpath(os.path.join(tooltest.ROOT, "build",
                                                                     "cavity"))


class Pages(unittest.TestCase):
    def test_the_readme_is_read_in_ten_minutes(self):
        self.assertLess(len(text(README).splitlines()), 200)
        for command in ("./run.sh", "./test.sh"):
            self.assertIn(f"    {command}", text(README))

    def test_every_setting_has_one_row_in_the_readme_pointing_to_its_page(self):
        rows = [ln for ln in text(README).splitlines() if ln.startswith("| `CAVITY_")]
        names = settings_read()
        self.assertIn("CAVITY_LID_SPEED", names)
        for name in sorted(names):
            with self.subTest(setting=name):
                mine = [r for r in rows if re.match(rf"\| `{name}[=`]", r)]
                self.assertEqual(len(mine), 1, name)
                link = re.search(r"\]\((docs/[a-z]+\.md)(#[a-z-]+)?\)", mine[0])
                self.assertIsNotNone(link, mine[0])
                self.assertIn(name, text(os.path.join(tooltest.ROOT, link.group(1))))
        for r in rows:
            self.assertIn(re.match(r"\| `(CAVITY_[A-Z_]+)", r).group(1), names, r)

    def test_every_link_and_anchor_leads_somewhere(self):
        pages = [README] + glob.glob(os.path.join(DOCS, "*.md"))
        for page in pages:
            for target in re.findall(r"\]\(([^)\s]+)\)", text(page)):
                if "://" in target:
                    continue
                with self.subTest(page=os.path.basename(page), target=target):
                    path, _, anchor = target.partition("#")
                    full = os.path.normpath(os.path.join(os.path.dirname(page), path))
                    self.assertTrue(os.path.exists(full), full)
                    if anchor:
                        heads = [re.sub(r"[^a-z0-9 -]", "", h.lower()).replace(" ", "-")
                                 for h in re.findall(r"^#+ (.*)$", text(full), re.M)]
                        self.assertIn(anchor, heads)


class Commands(unittest.TestCase):
    def setUp(self):
        if not builds_here():
            self.skipTest(f"run.sh builds build/cavity, and the program under test is {CAVITY}")

    def run_sh(self, *args):
        env = {k: v for k, v in os.environ.items() if not k.startswith("CAVITY_")}
        return subprocess.run([os.path.join(tooltest.ROOT, "run.sh"), *args],
                              capture_output=True, text=True, timeout=300, env=env)

    def test_help_and_a_refusal_as_the_docs_show_them(self):
        proc = self.run_sh("--help")
        self.assertEqual(proc.returncode, 0)
        for option in ("--settle", "--verbose", "--watch"):
            self.assertIn(option, proc.stdout)
        page = text(os.path.join(DOCS, "running.md"))
        shown = page[page.index("    $ ./run.sh 64 0\n"):].splitlines()[1:3]
        proc = self.run_sh("64", "0")
        self.assertEqual(proc.returncode, 2)
        got = proc.stderr.splitlines()
        self.assertEqual(got[0], shown[0].strip())
        self.assertTrue(got[1].startswith(shown[1].strip().rstrip(".").rstrip()), got[1])

    def test_the_readmes_run_gives_its_steps_residual_and_vortex(self):
        readme = text(README)
        with tempfile.TemporaryDirectory(prefix="cavity-docs-") as d:
            with open(os.path.join(d, "Input_Parameters.Input"), "w", newline="\r\n") as f:
                f.write("Reynolds number\n1000\n")
            env = dict(os.environ, CAVITY_HISTORY="history.csv", CAVITY_THREADS="2")
            proc = subprocess.run([CAVITY], cwd=d, input=b"128\n128\n\n", capture_output=True,
                                  timeout=600, env=env)
            self.assertEqual(proc.returncode, 0, proc.stderr)
            summary = tooltest.run_tool("run_summary.py", "history.csv", "128", "128",
                                        "--settling", "none.csv", cwd=d).stdout.splitlines()
            compare = tooltest.run_tool("compare_ghia.py", "Result.dat", "--re", "1000",
                                        cwd=d).stdout.splitlines()
        done = re.match(r"done: ([\d,]+ steps, final residual \S+),", summary[0]).group(1)
        self.assertIn(f"    done: {done},", readme)
        self.assertIn(f"    {summary[1]}\n", readme)
        for line in compare:
            if line.startswith("  run  ") or line.startswith("  BotellaPeyret1998"):
                self.assertIn(f"    {line}\n", readme)


if __name__ == "__main__":
    CAVITY = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
