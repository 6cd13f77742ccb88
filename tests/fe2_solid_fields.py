"""The last step of a romfe2 result folder of a 3-D part as VTK reads it
(.vtu or the pieces of a .pvtu). With one folder, prints its cells' count and
VTK types, the arrays with their components, the largest spread of each
cell array over the cells relative to its largest value and its first value. With two, also the
largest difference of every cell array (matched by cell centre) and of the
displacement (by point position), relative to the array's largest value.

usage: fe2_solid_fields.py DIR [DIR_B]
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
    if reader.GetErrorCode() != 0:
        sys.exit(name + ": VTK's reader reports error %d" % reader.GetErrorCode())
    grid = reader.GetOutput()
    centres = vtk.vtkCellCenters()
    centres.SetInputData(grid)
    centres.Update()
    xc = vtk_to_numpy(centres.GetOutput().GetPoints().GetData())
    order = np.lexsort((xc[:, 2], xc[:, 1], xc[:, 0]))
    data = grid.GetCellData()
    cells = {data.GetArrayName(i): vtk_to_numpy(data.GetArray(i))[order] for i in range(data.GetNumberOfArrays())}
    xp = vtk_to_numpy(grid.GetPoints().GetData())
    disp = vtk_to_numpy(grid.GetPointData().GetArray("displacement"))
    key = np.round(xp, 12)
    _, first = np.unique(key, axis=0, return_index=True)
    porder = first[np.lexsort((key[first, 2], key[first, 1], key[first, 0]))]
    return grid, cells, disp[porder]


def scale(a):
    return max(float(np.max(np.abs(a))), 1e-300)


grid, cells, disp = last_step(sys.argv[1])
types = sorted(set(int(grid.GetCellType(i)) for i in range(grid.GetNumberOfCells())))
print("cells %d types %s" % (grid.GetNumberOfCells(), " ".join(str(t) for t in types)))
for name, a in cells.items():
    comps = 1 if a.ndim == 1 else a.shape[1]
    first = a[0] if a.ndim == 1 else a[0, 0]
    print("cell array %s components %d spread %.3g first %r" % (name, comps, float(np.max(np.ptp(a, axis=0))) / scale(a),
                                                             float(first)))
print("point array displacement components %d" % disp.shape[1])
if len(sys.argv) > 2:
    _, cells_b, disp_b = last_step(sys.argv[2])
    for name in ("strain", "stress"):
        print("difference %s %.3g" % (name, float(np.max(np.abs(cells[name] - cells_b[name]))) / scale(cells[name])))
    print("difference displacement %.3g" % (float(np.max(np.abs(disp - disp_b))) / scale(disp)))
