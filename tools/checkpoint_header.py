#!/usr/bin/python3
"""Reads the header of a cavity checkpoint (CAVITY_CHECKPOINT=FILE) and says where a run
started with it would go on from:

    tools/checkpoint_header.py FILE
    resuming from step 12350 of checkpoint FILE

Exit status 0 with that line; 1, printing nothing, when there is no file at FILE (a run
starts afresh); 2 with one line on standard error when FILE is not a whole checkpoint
header (cavity itself refuses such a file when it starts).

From Python: read_header(path) gives the header's fields, resume_line(path) the line or
None. Only the header is read (96 bytes and the file's size), so this is quick on any grid.
"""

import os
import struct
import sys

MAGIC = b"CAVITYCK"
FORMAT = 1
HEADER_BYTES = 96
HASH_AT = 88
MASK = (1 << 64) - 1
P1, P2, P3, P4, P5 = (0x9E3779B185EBCA87, 0xC2B2AE3D27D4EB4F, 0x165667B19E3779F9,
                      0x85EBCA77C2B2AE63, 0x27D4EB2F165667C5)


class CheckpointHeaderError(ValueError):
    """The file is not a whole checkpoint header of the format this reads."""


def _rotl(x, r):
    return ((x << r) | (x >> (64 - r))) & MASK


def _round(acc, lane):
    return (_rotl((acc + lane * P2) & MASK, 31) * P1) & MASK


def _merge(acc, lane):
    return ((acc ^ _round(0, lane)) * P1 + P4) & MASK


def xxh64(data, seed=0):
    """XXH64 of bytes: the hash that guards the header."""
    n, at = len(data), 0
    if n >= 32:
        v = [(seed + P1 + P2) & MASK, (seed + P2) & MASK, seed, (seed - P1) & MASK]
        while at + 32 <= n:
            for k in range(4):
                v[k] = _round(v[k], struct.unpack_from("<Q", data, at + 8 * k)[0])
            at += 32
        acc = (_rotl(v[0], 1) + _rotl(v[1], 7) + _rotl(v[2], 12) + _rotl(v[3], 18)) & MASK
        for lane in v:
            acc = _merge(acc, lane)
    else:
        acc = (seed + P5) & MASK
    acc = (acc + n) & MASK
    while at + 8 <= n:
        acc ^= _round(0, struct.unpack_from("<Q", data, at)[0])
        acc = (_rotl(acc, 27) * P1 + P4) & MASK
        at += 8
    if at + 4 <= n:
        acc ^= (struct.unpack_from("<I", data, at)[0] * P1) & MASK
        acc = (_rotl(acc, 23) * P2 + P3) & MASK
        at += 4
    while at < n:
        acc ^= (data[at] * P5) & MASK
        acc = (_rotl(acc, 11) * P1) & MASK
        at += 1
    acc ^= acc >> 33
    acc = (acc * P2) & MASK
    acc ^= acc >> 29
    acc = (acc * P3) & MASK
    return acc ^ (acc >> 32)


def parse_header(header, file_size=None, path="checkpoint"):
    """The fields of a checkpoint header (bytes), checked as far as the header allows."""
    if len(header) < len(MAGIC) or header[:len(MAGIC)] != MAGIC:
        raise CheckpointHeaderError(f"{path}: not a cavity checkpoint")
    if len(header) < HEADER_BYTES:
        raise CheckpointHeaderError(f"{path}: truncated: {len(header)} bytes, not even a "
                                    "header")
    version = struct.unpack_from("<I", header, 8)[0]
    if version != FORMAT:
        raise CheckpointHeaderError(f"{path}: checkpoint format {version}, not {FORMAT}")
    if struct.unpack_from("<Q", header, HASH_AT)[0] != xxh64(header[:HASH_AT]):
        raise CheckpointHeaderError(f"{path}: damaged: its header fails its checksum")
    n, m = struct.unpack_from("<ii", header, 12)
    reynolds, tau, lid_speed = struct.unpack_from("<fff", header, 20)
    step = struct.unpack_from("<i", header, 32)[0]
    residual, square_sum = struct.unpack_from("<ff", header, 36)
    reports = struct.unpack_from("<I", header, 44)[0]
    size, nodes = struct.unpack_from("<QQ", header, 48)
    if file_size is not None and file_size != size:
        raise CheckpointHeaderError(f"{path}: truncated or padded: {file_size} bytes, its "
                                    f"header says {size}")
    return {"format": version, "n": n, "m": m, "reynolds": reynolds, "tau": tau,
            "lid_speed": lid_speed, "step": step, "residual": residual,
            "velocity_square_sum": square_sum, "reports": reports, "size": size,
            "nodes": nodes}


def read_header(path):
    """The header of the checkpoint at path. OSError when it cannot be read (for example
    FileNotFoundError), CheckpointHeaderError when it is not a checkpoint's."""
    with open(path, "rb") as f:
        header = f.read(HEADER_BYTES)
        size = os.fstat(f.fileno()).st_size
    return parse_header(header, size, path)


def resume_step(path):
    """The step the checkpoint at path resumes from, or None where there is no sound one."""
    try:
        return read_header(path)["step"]
    except (OSError, CheckpointHeaderError):
        return None


def resume_line(path):
    """"resuming from step N of checkpoint PATH", or None when there is no sound
    checkpoint at path (no file: the run starts afresh; a bad one: cavity refuses it)."""
    try:
        header = read_header(path)
    except (OSError, CheckpointHeaderError):
        return None
    return f"resuming from step {header['step']} of checkpoint {path}"


def main(argv=None):
    args = sys.argv[1:] if argv is None else argv
    prog = "checkpoint_header.py"
    if len(args) != 1 or args[0] in ("-h", "--help"):
        print(f"usage: {prog} CHECKPOINT_FILE\n\n" + __doc__.split("\n\n", 1)[0],
              file=sys.stdout if args[:1] in (["-h"], ["--help"]) else sys.stderr)
        return 0 if args[:1] in (["-h"], ["--help"]) else 2
    path = args[0]
    try:
        header = read_header(path)
    except FileNotFoundError:
        return 1
    except OSError as e:
        print(f"{prog}: error: {path}: cannot read: {e.strerror}", file=sys.stderr)
        return 2
    except CheckpointHeaderError as e:
        print(f"{prog}: error: {e}", file=sys.stderr)
        return 2
    print(f"resuming from step {header['step']} of checkpoint {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
