#!/usr/bin/python3
"""Says which step a checkpoint (CAVITY_CHECKPOINT=FILE) would resume a run from.

    checkpoint_header.py FILE

prints "resuming from step N of checkpoint FILE" from the file's header, or nothing (exit
status 1) when FILE is missing or holds no checkpoint cavity could resume from. Only the
header is read: the program itself checks the rest (the grid, the checksums) when it
resumes, and refuses a damaged file with one line.
"""

import struct
import sys

MAGIC = b"CAVITYCK"
FORMAT = 1
HEADER_BYTES = 96
STEP_AT = 32  # int32, little-endian: the last step done


def resume_step(path):
    """The step a checkpoint at path resumes after, or None."""
    try:
        with open(path, "rb") as f:
            header = f.read(HEADER_BYTES)
    except OSError:
        return None
    if len(header) < HEADER_BYTES or header[:8] != MAGIC:
        return None
    if struct.unpack_from("<I", header, 8)[0] != FORMAT:
        return None
    step = struct.unpack_from("<i", header, STEP_AT)[0]
    return step if step >= 1 else None


def resume_line(path):
    """"resuming from step N of checkpoint PATH", or None when there is nothing to resume."""
    step = resume_step(path)
    return None if step is None else f"resuming from step {step} of checkpoint {path}"


def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv
    if len(argv) != 1:
        print("usage: checkpoint_header.py FILE", file=sys.stderr)
        return 2
    line = resume_line(argv[0])
    if line is None:
        return 1
    print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
