"""The whole offline chain from Python, cell by cell as in a notebook:
a small unit cell, training on a few steps, the reduced model, its
validation and comparison with the full field, the stiffness, and a load
case driven through the model under mixed control.

    PYTHONPATH=build/python python3 examples/python/chain.py [FOLDER]

FOLDER (default: a temporary one) receives the mesh, the training files and
the model files, as rvereduce writes them.
"""
import sys
import tempfile

import numpy as np

import rompoint
import romchain

folder = sys.argv[1] if len(sys.argv) > 1 else tempfile.mkdtemp(prefix="romchain-")

# %% The cell: 10 x 10 squares, the inclusion a fifth of the area.
cell = romchain.mesh(cells=10, fraction=0.2)
print(cell, "inclusion elements:", cell.count_phase(2))
print("nodes", cell.nodes.shape, "elements", cell.elements.shape, "(1-based node numbers)")

# %% The full field along a short path of its own: uniaxial strain 11, out and back.
path = np.zeros((6, 3))
path[:, 0] = 0.002 * np.array([1, 2, 3, 2, 1, 0])
full = romchain.solve(cell, path)
print("full-field sig11 along the path:", np.array2string(full["stresses"][:, 0], precision=2))

# %% Training: the six default paths of 12 steps, into the folder.
trained = romchain.train(cell, folder=folder, steps=12)
print("trained", sum(trained["steps"]), "snapshots on", len(trained["paths"]), "paths")

# %% The reduced model: 6 modes, 12 sample points per phase.
model = romchain.reduce(folder, modes=6, points=[12, 12])
for p, ph in enumerate(model["phases"], 1):
    print(f"phase {p}: {len(ph['points'])} points, volume fraction {ph['fraction']:.4f}, "
          f"training integration error {ph['error']:.2e}")

# %% Validation inside the trained range (accuracy.toml).
v = romchain.validate(folder, paths=1, steps=8, cycles=1)
for p in v["paths"]:
    print(f"validation {p['name']}: largest error {p['largest'].max():.4f}")
print(f"validation: largest error {v['largest']:.4f}, stiffness error {v['stiffness_error']:.2e}")

# %% The reduced against the full field along the same path as the solve above.
c = romchain.compare(folder, path, min_reduced_seconds=0.0)
print("compare: largest error per component", np.array2string(c["largest"], precision=4))

# %% The stiffness of the cell and of the model (Voigt order, MPa).
np.set_printoptions(precision=0, suppress=True, floatmode="fixed")
print("cell stiffness:\n", romchain.stiffness(cell))
point = rompoint.Model(folder)
print("model stiffness:\n", romchain.stiffness(point))

# %% A load case under mixed control: uniaxial stress 11 out and back.
case = {"shear": "gamma12", "block": [
    {"increments": 5, "eps11": 0.004, "sig22": 0.0, "sig12": 0.0},
    {"increments": 5, "eps11": 0.0, "sig22": 0.0, "sig12": 0.0},
]}
reduced = romchain.run_load_case(point, case)
cellrun = romchain.run_load_case(cell, case)
diff = np.abs(reduced["stresses"][:, 0] - cellrun["stresses"][:, 0]).max()
ref = np.abs(cellrun["stresses"][:, 0]).max()
assert len(reduced["time"]) == len(cellrun["time"]) == 10
print(f"load case: {len(reduced['time'])} increments, eps22 at the peak {reduced['strains'][4, 1]:.6f} "
      f"(cell {cellrun['strains'][4, 1]:.6f}); sig11 error relative to the cell {diff / ref:.4f}")
