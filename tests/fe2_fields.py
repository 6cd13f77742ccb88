"""Compares the last step of two romfe2 result folders as VTK reads them
(.vtu or the pieces of a .pvtu): every cell array matched by cell centre,
the displacement by point position. Prints one fact per line; exits 1 when a
difference exceeds the tolerance relative to the array's largest value.

usage: fe2_fields.py DIR_A DIR_B TOLERANCE
"""
import sys

import numpy as np
import vtk
from vtk.util.numpy_support import vtk_to_numpy


def last_step(folder):
    parser = vtk.vtkXMLDataParser()
    parser.SetFileName(folder + "/fe2.pvd")
    if not parser.Parse():
        sys.exit(folder + "/fe2.pvd: VTK's XML parser rejects it")
    collection = parser.GetRootElement().GetNestedElement(0)
    name = collection.GetNestedElement(collection.GetNumberOfNestedElements() - 1).GetAttribute("file")
    reader = vtk.vtkXMLPUnstructuredGridReader() if name.endswith(".pvtu") else vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(folder + "/" + name)
    reader.Update()
    grid = reader.GetOutput()
    if grid.GetNumberOfCells() == 0:
        sys.exit(folder + "/" + name + ": no cells")
    centres = vtk.vtkCellCenters()
    centres.SetInputData(grid)
    centres.Update()
    xc = vtk_to_numpy(centres.GetOutput().GetPoints().GetData())
    order = np.lexsort((xc[:, 1], xc[:, 0]))
    cells = {}
    data = grid.GetCellData()
    for i in range(data.GetNumberOfArrays()):
        cells[data.GetArrayName(i)] = vtk_to_numpy(data.GetArray(i))[order]
    xp = vtk_to_numpy(grid.GetPoints().GetData())
    disp = vtk_to_numpy(grid.GetPointData().GetArray("displacement"))
    # Pieces repeat the nodes they share: one value per position.
    key = np.round(xp[:, :2], 12)
    _, first = np.unique(key, axis=0, return_index=True)
    porder = first[np.lexsort((key[first, 1], key[first, 0]))]
    return name, xc[order], cells, disp[porder], grid


name_a, xa, a, da, ga = last_step(sys.argv[1])
name_b, xb, b, db, gb = last_step(sys.argv[2])
tol = float(sys.argv[3])
print("files", name_a, name_b)
print("cells", len(xa), len(xb))
print("partitions", len(np.unique(a["partition"])), len(np.unique(b["partition"])))
bad = len(xa) != len(xb) or np.abs(xa - xb).max() > 1e-12
for name in sorted(a):
    if name == "partition":
        continue
    scale = max(np.abs(a[name]).max(), 1e-300)
    if name == "reduced_newton_iterations":  # a point at its tolerance may take one more
        diff = np.abs(a[name] - b[name]).max()
        print("largest difference", name, "%g" % diff)
        bad = bad or not diff <= 1
        continue
    diff = np.abs(a[name] - b[name]).max() / scale
    print("relative difference", name, "%.3e" % diff)
    bad = bad or not diff <= tol
diff = np.abs(da - db).max() / max(np.abs(da).max(), 1e-300)
print("relative difference displacement %.3e" % diff)
bad = bad or not diff <= tol
sys.exit(1 if bad else 0)
