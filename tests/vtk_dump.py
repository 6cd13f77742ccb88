"""Reads .vtu files with VTK's own XML reader and prints what it sees, for the
tests to compare: the counts, then every point and cell data array with its
components and values (repr, so that binary values show every bit; arrays of
more than 12 values as their count, first tuple (first value where a tuple
has more than 9 components), last value and exact sum).

usage: vtk_dump.py FILE...
"""
import math
import sys

import vtk


def values(a):
    n = a.GetNumberOfTuples() * a.GetNumberOfComponents()
    return [a.GetValue(i) for i in range(n)]


def show(kind, a):
    v = values(a)
    c = a.GetNumberOfComponents()
    first = v[0] if c == 1 or c > 9 else tuple(v[:c])
    text = " ".join(repr(x) for x in v) if len(v) <= 12 else "n=%d first=%r last=%r sum=%r" % (
        len(v), first, v[-1], math.fsum(v))
    print("%s %s %s %d: %s" % (kind, repr(a.GetName()), a.GetDataTypeAsString(), a.GetNumberOfComponents(), text))


for name in sys.argv[1:]:
    r = vtk.vtkXMLUnstructuredGridReader()
    r.SetFileName(name)
    r.Update()
    g = r.GetOutput()
    print("file", name.split("/")[-1], "error", r.GetErrorCode(), "points", g.GetNumberOfPoints(), "cells",
          g.GetNumberOfCells())
    pts = g.GetPoints()
    if pts is not None:
        show("points", pts.GetData())
    cells = g.GetCells()
    if cells is not None and g.GetNumberOfCells() > 0:
        print("cell0", [g.GetCell(0).GetPointId(a) for a in range(g.GetCell(0).GetNumberOfPoints())], "types",
              sorted({g.GetCellType(c) for c in range(g.GetNumberOfCells())}))
    for kind, data in (("point", g.GetPointData()), ("cell", g.GetCellData())):
        for i in range(data.GetNumberOfArrays()):
            show(kind, data.GetAbstractArray(i))
