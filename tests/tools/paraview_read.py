"""Run by pvpython: reads files with ParaView's own readers and prints what it found as JSON.

Arguments: KIND:PATH ... with KIND vts (XML structured grid reader) or tecplot
(Tecplot ASCII reader), then --nodes and the point indices to report.
"""

import json
import sys

from paraview import servermanager
from paraview.simple import TecplotReader, XMLStructuredGridReader


def first_dataset(data):
    # The Tecplot reader gives a multiblock of zones; the XML reader the grid itself.
    if data.IsA("vtkMultiBlockDataSet"):
        return data.GetBlock(0) if data.GetNumberOfBlocks() > 0 else None
    return data


def describe(kind, path, nodes):
    reader = (XMLStructuredGridReader(FileName=[path]) if kind == "vts"
              else TecplotReader(FileNames=[path]))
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
