"""romchain against the programs' files, number for number: run by
test_chain_python after rvereduce and rompoint have written theirs into PROG.

usage: check_romchain.py PROG WORK

PROG holds what the programs wrote (mesh, training files, model, solve's
sigeps_full.dat along path.txt, stiffness.dat, stiffness/stiffness.dat of the
model, its accuracy.toml, compare.dat along path.txt, rompoint's sigeps.dat
of case.toml).
WORK/mesh, WORK/arrays (a Mesh of the first one's arrays) and WORK/train
receive romchain's mesh and training files, and
WORK/reduce (the programs' training files copied there) romchain's model
and its accuracy.toml;
the caller compares those files byte for byte. Every comparison here is
exact (the files' 17 significant digits read back as the same doubles).
"""
import pathlib
import sys
import threading
import time
import tomllib

import numpy as np

import rompoint
import romchain

prog, work = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])


def same(name, a, b):
    a, b = np.asarray(a, dtype=float), np.asarray(b, dtype=float)
    if a.shape != b.shape or not np.array_equal(a, b):
        diff = np.abs(a - b).max() if a.shape == b.shape else "shapes " + str(a.shape) + " " + str(b.shape)
        sys.exit(f"{name}: romchain differs from the program's file ({diff})")
    print(f"{name}: {a.size} values equal")


def rows(file, skip=0):
    return np.array([[float(x) for x in line.split()] for line in (prog / file).read_text().splitlines()[skip:]
                     if line.strip() and not line.lstrip().startswith("#")])


cell = romchain.mesh(cells=8)
cell.write(str(work / "mesh"))
romchain.Mesh(cell.nodes, cell.elements, cell.phases).write(work / "arrays")  # the same cell from its arrays
romchain.train(cell, folder=str(work / "train"), steps=6)
model = romchain.reduce(work / "reduce", modes=4, points=[8, 8])  # a pathlib.Path as well as a str
print("reduce:", model["title"])

# The validation of the same model files: the caller compares the two accuracy.toml.
v = romchain.validate(work / "reduce", paths=1, steps=8, cycles=1)
accuracy = tomllib.loads((prog / "accuracy.toml").read_text())
same("validation largest error", v["largest"], accuracy["validation"]["largest_error"])
same("validation path errors", [p["largest"] for p in v["paths"]], [p["largest"] for p in accuracy["path"]])

path = np.loadtxt(prog / "path.txt")
full = romchain.solve(cell, path)
sigeps = rows("sigeps_full.dat", skip=1)
same("solve strains", full["strains"], sigeps[:, 0::2])
same("solve stresses", full["stresses"], sigeps[:, 1::2])

same("cell stiffness", romchain.stiffness(cell), rows("stiffness.dat"))
same("model stiffness", romchain.stiffness(str(prog)), rows("stiffness/stiffness.dat"))
same("model stiffness of a rompoint.Model", romchain.stiffness(rompoint.Model(str(prog))),
     rows("stiffness/stiffness.dat"))

c = romchain.compare(prog, path, min_reduced_seconds=0.0)
dat = rows("compare.dat")
same("compare strains", c["strains"], dat[:, 1:4])
same("compare reduced stresses", c["reduced"], dat[:, 4:7])
same("compare full-field stresses", c["full"], dat[:, 7:10])

run = romchain.run_load_case(rompoint.Model(str(prog)), str(prog / "case.toml"))
point = rows("sigeps.dat", skip=1)
same("load case strains", run["strains"], point[:, 0::2])
same("load case stresses", run["stresses"], point[:, 1::2])

# A long call leaves the interpreter to other threads: this one takes the
# time over and over while the full field solves in another. With the lock
# held it would stand still for the whole solve; free, its readings follow
# each other closely throughout.
long_path = np.tile(path, (40, 1))
window = {}


def timed_solve():
    window["start"] = time.perf_counter()
    romchain.solve(cell, long_path)
    window["end"] = time.perf_counter()


solver = threading.Thread(target=timed_solve)
stamps = []
solver.start()
while solver.is_alive():
    stamps.append(time.perf_counter())
solver.join()
during = [window["start"]] + [t for t in stamps if window["start"] < t < window["end"]] + [window["end"]]
gap = max(np.diff(during))
took = window["end"] - window["start"]
print("this thread ran during the solve:", "yes" if gap < 0.5 * took else f"no (stood {gap:.3f} s of {took:.3f} s)")

# The errors: an input error and a stopped computation, with the libraries' messages.
try:
    romchain.reduce(str(work / "reduce"), modes=4, points=[8])
    sys.exit("reduce with one count for two phases did not fail")
except romchain.InputError as e:
    assert isinstance(e, ValueError)
    print("InputError:", e)
try:
    romchain.solve(cell, path[:1] * 100, max_iter=0)
    sys.exit("solve without corrections did not stop")
except romchain.ComputationStopped as e:
    assert isinstance(e, RuntimeError) and not isinstance(e, romchain.InputError)
    print("ComputationStopped:", str(e)[:60])
try:
    romchain.stiffness(3)
    sys.exit("stiffness of a number did not fail")
except TypeError as e:
    print("TypeError:", e)
