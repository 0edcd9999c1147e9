"""The third-party modules the tools need, checked before any of them is imported.

Run with an interpreter that lacks one (such as a pyenv python3 ahead of
Debian's on PATH), a tool says so in one line instead of a traceback.
"""

import importlib
import os
import sys

# Module -> the Debian package that provides it for /usr/bin/python3.
DEBIAN_PACKAGES = {"numpy": "python3-numpy", "matplotlib": "python3-matplotlib",
                   "dask": "python3-dask", "distributed": "python3-distributed",
                   "meshio": "python3-meshio", "h5py": "python3-h5py"}


def require(*modules):
    """Exits with status 1 and one line on standard error if a module is missing."""
    for name in modules:
        try:
            importlib.import_module(name)
        except ImportError:
            sys.stderr.write(_missing_line(name))
            sys.exit(1)


def _missing_line(name):
    script = sys.argv[0] or "tool"
    tool = os.path.basename(script)
    here = sys.executable or "this python"
    package = DEBIAN_PACKAGES[name]
    if here and os.path.realpath(here) == os.path.realpath("/usr/bin/python3"):
        advice = f"install Debian's {package}"
    else:
        shown = script if os.path.dirname(script) else os.path.join(".", script)
        advice = (f"run it as {shown}, whose first line picks /usr/bin/python3, "
                  f"where Debian's {package} provides it")
    return f"{tool}: error: {here} has no module {name}; {advice}\n"
