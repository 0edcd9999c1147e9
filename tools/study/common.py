"""What every part of the study tool shares: its name, the folder's names, the one-line exit."""

import os
import sys

PROG = "study.py"
MARKER = "study.json"          # what makes a folder a study folder
CASES = "cases"


def fail(message, status=1):
    print(f"{PROG}: error: {message}", file=sys.stderr)
    sys.exit(status)

TOOLS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ROOT = os.path.normpath(os.path.join(TOOLS, ".."))
# The tools beside the package (result_file, profiles, ghia, ...) are imported by name.
if TOOLS not in sys.path:
    sys.path.insert(0, TOOLS)


def duration_text(seconds):
    """A time to go or taken, as a person reads it: "42 s", "3 min 07 s", "2 h 05 min"."""
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds % 3600 // 60:02d} min"
