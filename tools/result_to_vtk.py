#!/usr/bin/python3
"""Converts a "Result.dat" into a VTK file for ParaView or VisIt.

Formats (--format, or the output name's suffix):
  vts   XML structured grid, ASCII (the default)
  vtk   legacy VTK, ASCII, an unstructured grid of quadrilaterals (meshio)
  vtu   XML unstructured grid, binary and zlib-compressed (meshio): small and quick to open
  xdmf  XDMF with its arrays in an HDF5 file beside it, NAME.h5 (meshio and h5py)
The binary ones open far faster than ASCII at 1024 x 1024 and up.

Point arrays: Velocity (U, V, 0: viewers' vector filters such as the stream
tracer take three components), Speed, U, V, Stream (the file's, in lattice
units), Psi (the stream function the pictures show: Stream over the mean density,
the lid speed 0.1 and m, as Ghia et al. give it) and Vorticity (dV/dx - dU/dy by
central differences, one-sided on the walls). Values are written as 64-bit
numbers with every digit of the result file, so nothing is lost.
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import needed_modules  # noqa: E402

needed_modules.require("numpy")

import numpy as np  # noqa: E402

import profiles  # noqa: E402
import result_file  # noqa: E402

PER_LINE = 6  # numbers per line in the ASCII arrays
FORMATS = {"vts": ".vts", "vtk": ".vtk", "vtu": ".vtu", "xdmf": ".xdmf"}
SUFFIXES = {".vts": "vts", ".vtk": "vtk", ".vtu": "vtu", ".xdmf": "xdmf", ".xmf": "xdmf"}


def point_arrays(res):
    """The arrays of every point, in the file's order (i fastest), by name."""
    count = (res.n + 1) * (res.m + 1)
    psi = res.stream / (profiles.mean_density(res) * profiles.LID_SPEED * res.m)
    return {"Velocity": np.column_stack([res.u.reshape(-1), res.v.reshape(-1), np.zeros(count)]),
            "Speed": res.speed().reshape(-1), "U": res.u.reshape(-1), "V": res.v.reshape(-1),
            "Stream": res.stream.reshape(-1), "Psi": psi.reshape(-1),
            "Vorticity": res.vorticity().reshape(-1)}


def _array_text(name, values, components=1):
    flat = np.asarray(values, dtype=np.float64).reshape(-1)
    numbers = [repr(float(v)) for v in flat]
    step = PER_LINE * components
    body = "\n".join(" ".join(numbers[k:k + step]) for k in range(0, len(numbers), step))
    comp = f' NumberOfComponents="{components}"' if components > 1 else ""
    return (f'        <DataArray type="Float64" Name="{name}"{comp} format="ascii">\n'
            f"{body}\n        </DataArray>\n")


def vts_text(res):
    """The .vts document for one result. meshio writes no structured grids, so this one
    is written here; the grid's structure lets ParaView treat it as an image-like block."""
    count = (res.n + 1) * (res.m + 1)
    extent = f"0 {res.n} 0 {res.m} 0 0"
    points = np.column_stack([res.x.reshape(-1), res.y.reshape(-1), np.zeros(count)])
    arrays = point_arrays(res)
    parts = [
        '<?xml version="1.0"?>\n',
        '<VTKFile type="StructuredGrid" version="0.1" byte_order="LittleEndian">\n',
        f'  <StructuredGrid WholeExtent="{extent}">\n',
        f'    <Piece Extent="{extent}">\n',
        '      <PointData Scalars="Speed" Vectors="Velocity">\n',
        *[_array_text(name, values, 3 if name == "Velocity" else 1)
          for name, values in arrays.items()],
        "      </PointData>\n",
        "      <Points>\n",
        _array_text("Points", points, 3),
        "      </Points>\n",
        "    </Piece>\n",
        "  </StructuredGrid>\n",
        "</VTKFile>\n",
    ]
    return "".join(parts)


def mesh(res):
    """The grid as a meshio mesh: the nodes and one quadrilateral a cell, counter-clockwise."""
    import meshio
    count = (res.n + 1) * (res.m + 1)
    points = np.column_stack([res.x.reshape(-1), res.y.reshape(-1), np.zeros(count)])
    i, j = np.meshgrid(np.arange(res.n), np.arange(res.m))
    k = (j * (res.n + 1) + i).reshape(-1)
    quads = np.column_stack([k, k + 1, k + res.n + 2, k + res.n + 1])
    return meshio.Mesh(points, [("quad", quads)], point_data=point_arrays(res))


def write(res, out, fmt):
    """Writes the result to out in the format fmt (a key of FORMATS)."""
    if fmt == "vts":
        with open(out, "w", newline="\n") as f:
            f.write(vts_text(res))
        return
    needed_modules.require("meshio")
    import meshio
    if fmt == "vtk":
        # Version 4.2 of the legacy format: the one every VTK reader of the last decades
        # reads (5.1 needs VTK 9). ASCII on purpose, so meshio's advice against it is
        # not shown.
        import contextlib
        import io
        with contextlib.redirect_stderr(io.StringIO()):
            meshio.vtk.write(out, mesh(res), fmt_version="4.2", binary=False)
    elif fmt == "vtu":
        meshio.vtu.write(out, mesh(res), binary=True, compression="zlib")
    else:
        needed_modules.require("h5py")
        meshio.xdmf.write(out, mesh(res), data_format="HDF")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("result", metavar="RESULT_FILE", help='a "Result.dat" written by cavity')
    parser.add_argument("-o", "--output", metavar="OUT",
                        help="output file (default: RESULT_FILE with the format's suffix)")
    parser.add_argument("-f", "--format", choices=sorted(FORMATS),
                        help="vts (default), vtk, vtu or xdmf; by default the output's suffix "
                             "picks it (.vts, .vtk, .vtu, .xdmf or .xmf; any other: vts)")
    args = parser.parse_args(argv)
    prog = os.path.basename(sys.argv[0])
    suffix = os.path.splitext(args.output)[1].lower() if args.output else ""
    if args.format and suffix in SUFFIXES and SUFFIXES[suffix] != args.format:
        parser.error(f"--format {args.format} does not match the output's suffix {suffix}")
    fmt = args.format or SUFFIXES.get(suffix, "vts")
    res = result_file.load_or_exit(args.result, prog)
    out = args.output or os.path.splitext(args.result)[0] + FORMATS[fmt]
    try:
        write(res, out, fmt)
    except OSError as e:
        result_file.fail(prog, f"{out}: cannot write: {e.strerror or e}")
    print(f"{out}: {res.n + 1} x {res.m + 1} points ({fmt})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
