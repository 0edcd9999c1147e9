"""Run by pvpython: reads files with ParaView's own readers and prints what it found as JSON.

Arguments: KIND:PATH ... with KIND vts (XML structured grid reader), vtu (XML
unstructured grid reader), xdmf (XDMF 3 reader) or tecplot (Tecplot ASCII reader), then
--nodes and the point indices to report.
"""

import json
import sys

from paraview import servermanager
from paraview import simple


def first_dataset(data):
    # The Tecplot reader gives a multiblock of zones; the XML reader the grid itself.
    if data.IsA("vtkMultiBlockDataSet"):
        return data.GetBlock(0) if data.GetNumberOfBlocks() > 0 else None
    return data


def describe(kind, path, nodes):
    if kind == "tecplot":
        reader = simple.TecplotReader(FileNames=[path])
    else:
        make = {"vts": simple.XMLStructuredGridReader, "vtu": simple.XMLUnstructuredGridReader,
                "xdmf": simple.Xdmf3ReaderS}[kind]
        reader = make(FileName=[path])
    reader.UpdatePipeline()
    data = first_dataset(servermanager.Fetch(reader))
    if data is None or data.GetNumberOfPoints() == 0:
        return {"kind": kind, "points": 0}
    pd = data.GetPointData()
    arrays = {}
    for k in range(pd.GetNumberOfArrays()):
        a = pd.GetArray(k)
        arrays[a.GetName()] = [list(a.GetTuple(p)) for p in nodes]
    return {"kind": kind, "points": data.GetNumberOfPoints(),
            "class": data.GetClassName(),
            "dimensions": list(data.GetDimensions()) if hasattr(data, "GetDimensions") else None,
            "coords": [list(data.GetPoint(p)) for p in nodes], "arrays": arrays}


def main():
    args = sys.argv[1:]
    cut = args.index("--nodes")
    nodes = [int(t) for t in args[cut + 1:]]
    out = [describe(*a.split(":", 1), nodes) for a in args[:cut]]
    print("JSON " + json.dumps(out))


main()
