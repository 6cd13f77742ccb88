"""Compares the last step of two romfe2 result folders as VTK reads them
(.vtu or the pieces of a .pvtu): every cell array matched by cell centre,
the displacement by point position. Prints one fact per line; exits 1 when a
difference exceeds the tolerance relative to the array's largest value.

With --same, two runs of one case on the same processes in two encodings:
every step of both collections, the points, the cells and every array in the
order written, each double bit for bit (an integer array of one equal in
value to the Float64 array of the other). Prints the steps, the arrays of
each folder with VTK's type of them, and the number of differences.

usage: fe2_fields.py DIR_A DIR_B TOLERANCE
       fe2_fields.py --same DIR_A DIR_B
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


def steps(folder):
    parser = vtk.vtkXMLDataParser()
    parser.SetFileName(folder + "/fe2.pvd")
    if not parser.Parse():
        sys.exit(folder + "/fe2.pvd: VTK's XML parser rejects it")
    collection = parser.GetRootElement().GetNestedElement(0)
    return [(collection.GetNestedElement(i).GetAttribute("timestep"), collection.GetNestedElement(i).GetAttribute("file"))
            for i in range(collection.GetNumberOfNestedElements())]


def read(path):
    reader = vtk.vtkXMLPUnstructuredGridReader() if path.endswith(".pvtu") else vtk.vtkXMLUnstructuredGridReader()
    reader.SetFileName(path)
    reader.Update()
    if reader.GetErrorCode() != 0:
        sys.exit(path + ": VTK's reader reports error %d" % reader.GetErrorCode())
    return reader.GetOutput()


def arrays(grid):
    """Every array of a grid in order: (what, name, VTK type, components, numpy values)."""
    out = [("points", "", grid.GetPoints().GetData())]
    cells = grid.GetCells()
    out += [("cells", "connectivity", cells.GetConnectivityArray()), ("cells", "offsets", cells.GetOffsetsArray()),
            ("cells", "types", grid.GetCellTypesArray())]
    for what, data in (("point", grid.GetPointData()), ("cell", grid.GetCellData())):
        out += [(what, data.GetArrayName(i), data.GetArray(i)) for i in range(data.GetNumberOfArrays())]
    return [(w, n, a.GetDataTypeAsString(), a.GetNumberOfComponents(), vtk_to_numpy(a)) for w, n, a in out]


def same(a, b):
    """Bit for bit where both are doubles, else equal in value."""
    if a.shape != b.shape:
        return False
    if a.dtype == np.float64 and b.dtype == np.float64:
        return np.array_equal(a.view(np.uint64), b.view(np.uint64))
    return np.array_equal(a.astype(np.float64), b.astype(np.float64))


if sys.argv[1] == "--same":
    sa, sb = steps(sys.argv[2]), steps(sys.argv[3])
    print("steps", len(sa), len(sb), "same names and times", sa == sb)
    differences = 0 if sa == sb else 1
    for k, ((_, fa), (_, fb)) in enumerate(zip(sa, sb)):
        aa, ab = arrays(read(sys.argv[2] + "/" + fa)), arrays(read(sys.argv[3] + "/" + fb))
        if k == 0:
            for folder, arr in ((sys.argv[2], aa), (sys.argv[3], ab)):
                print(folder, " ".join("%s:%s:%s:%d" % (w, n, t, c) for w, n, t, c, _ in arr if w in ("point", "cell")))
        if len(aa) != len(ab):
            differences += 1
            continue
        for (wa, na, _, ca, va), (wb, nb, _, cb, vb) in zip(aa, ab):
            if (wa, na, ca) != (wb, nb, cb) or not same(va, vb):
                print("differs", fa, wa, na)
                differences += 1
    print("values", sum(v.size for *_, v in aa), "in the last step")
    print("differences", differences)
    sys.exit(1 if differences else 0)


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
