"""Opens what microfields writes with VTK's own XML readers and prints what
VTK sees, one fact per line, for the test to compare.

usage: vtk_check.py FOLDER
"""
import sys

import vtk

folder = sys.argv[1]

# The collection: VTK's XML parser must accept it; its data sets name the step files.
parser = vtk.vtkXMLDataParser()
parser.SetFileName(folder + "/output.pvd")
if not parser.Parse():
    sys.exit("output.pvd: VTK's XML parser rejects it")
root = parser.GetRootElement()
print("pvd", root.GetName(), root.GetAttribute("type"))
collection = root.GetNestedElement(0)
files = []
for i in range(collection.GetNumberOfNestedElements()):
    e = collection.GetNestedElement(i)
    files.append((e.GetAttribute("timestep"), e.GetAttribute("file")))
print("datasets", len(files), "first", files[0][0], files[0][1], "last", files[-1][0], files[-1][1])

# Every listed step file opens without an error.
errors = 0
for _, name in files:
    r = vtk.vtkXMLUnstructuredGridReader()
    r.SetFileName(folder + "/" + name)
    r.Update()
    errors += r.GetErrorCode() != 0 or r.GetOutput().GetNumberOfCells() == 0
print("unreadable", errors)

r = vtk.vtkXMLUnstructuredGridReader()
r.SetFileName(folder + "/output_0000001.vtu")
r.Update()
g = r.GetOutput()
print("points", g.GetNumberOfPoints(), "cells", g.GetNumberOfCells())
print("celltypes", sorted({g.GetCellType(c) for c in range(g.GetNumberOfCells())}))
pd, cd = g.GetPointData(), g.GetCellData()
print("pointdata", [(pd.GetArrayName(i), pd.GetArray(i).GetNumberOfComponents()) for i in range(pd.GetNumberOfArrays())])
print("celldata", [(cd.GetArrayName(i).rstrip(), cd.GetArray(i).GetNumberOfComponents()) for i in range(cd.GetNumberOfArrays())])
print("point2", " ".join("%.5e" % v for v in g.GetPoint(1)))
print("cell1", " ".join("%d" % g.GetCell(0).GetPointId(a) for a in range(g.GetCell(0).GetNumberOfPoints())))
print("eps1", " ".join("%.5e" % v for v in cd.GetArray(0).GetTuple(0)))
print("disp2", " ".join("%.5e" % v for v in pd.GetArray(0).GetTuple(1)))
