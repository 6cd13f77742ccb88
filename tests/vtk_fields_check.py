"""Compares, through VTK's own XML reader, the fields series that microfields
writes (fields_<k>.vtu) with the full-field model's files of the same steps
(full_<k>.vtu of rvereduce solve --vtu) and with the reduced model's
macroscopic stress (sigeps.dat). Prints one line per step:

  step K matrix R1 inclusion R2 average R3 alpha R4

R1, R2: rms over the elements of the phase of the difference of the element
stress tensors, over the rms of the full field's; R3: the area-weighted
average of the element stresses against the reduced model's stress (norm of
the difference over the norm of the stress, vectors 11 22 sqrt(2) 12); R4:
rms difference of the equivalent plastic strain of the matrix over the full
field's rms.

usage: vtk_fields_check.py FOLDER STEP...
"""
import math
import sys

import vtk

folder = sys.argv[1]
r2 = math.sqrt(2.0)


def read(name):
    r = vtk.vtkXMLUnstructuredGridReader()
    r.SetFileName(folder + "/" + name)
    r.Update()
    if r.GetErrorCode() != 0 or r.GetOutput().GetNumberOfCells() == 0:
        sys.exit(name + ": VTK cannot read it")
    return r.GetOutput()


def tuples(g, name):
    a = g.GetCellData().GetArray(name)
    if a is None:
        sys.exit("no cell array " + name)
    return [a.GetTuple(i) for i in range(a.GetNumberOfTuples())]


def rows(name):
    with open(folder + "/" + name) as f:
        return [[float(v) for v in line.split()] for line in f if line.strip()]


reduced = rows("sigeps.dat")
for k in (int(s) for s in sys.argv[2:]):
    f, g = read("fields_%07d.vtu" % k), read("full_%07d.vtu" % k)
    mine = tuples(f, "stress")
    # The full field's files: 11 22 33 23 13 12 with sqrt(2) shears.
    full = [(t[0], t[1], t[2], t[5] / r2, t[3] / r2, t[4] / r2) for t in tuples(g, "stress")]
    phase = [int(t[0]) for t in tuples(f, "phase")]
    sizes = vtk.vtkCellSizeFilter()
    sizes.SetInputData(f)
    sizes.Update()
    area = [t[0] for t in tuples(sizes.GetOutput(), "Area")]

    def rel_rms(p):
        d = n = 0.0
        for a, b, q in zip(mine, full, phase):
            if q == p:
                d += sum((x - y) ** 2 for x, y in zip(a, b))
                n += sum(y * y for y in b)
        return math.sqrt(d / n)

    avg = [sum(w * s[c] for w, s in zip(area, mine)) / sum(area) for c in range(6)]
    ours = (avg[0], avg[1], r2 * avg[3])
    row = reduced[k]
    theirs = (row[1], row[3], row[5])
    average = math.sqrt(sum((a - b) ** 2 for a, b in zip(ours, theirs))) / math.sqrt(sum(b * b for b in theirs))
    a1 = [t[0] for t in tuples(f, "equivalent_plastic_strain")]
    a2 = [t[0] for t in tuples(g, "alpha")]
    m = [i for i, q in enumerate(phase) if q == 1]
    alpha = math.sqrt(sum((a1[i] - a2[i]) ** 2 for i in m) / sum(a2[i] ** 2 for i in m))
    print("step %d matrix %.4f inclusion %.4f average %.4f alpha %.4f" % (k, rel_rms(1), rel_rms(2), average, alpha))
