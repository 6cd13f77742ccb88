"""The Python batch of bench_point: bench_point.py MODEL DIR REPEAT THREADS.

Reads DIR/strains.bin and DIR/states.bin (float64, N x 3 and N x k), times
integrate_batch on a pool of THREADS threads (best of REPEAT after one
untimed call), prints the seconds and writes the results next to the inputs
in the C++ interface's layout.
"""
import sys
import time

import numpy as np

import rompoint

model_dir, work, repeat, threads = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
model = rompoint.Model(model_dir)
strains = np.fromfile(work + "/strains.bin").reshape(-1, 3)
states = np.fromfile(work + "/states.bin").reshape(len(strains), model.state_size)
pool = rompoint.ThreadPool(threads)
result = model.integrate_batch(strains, states, pool)
best = float("inf")
for _ in range(repeat):
    t0 = time.perf_counter()
    result = model.integrate_batch(strains, states, pool)
    best = min(best, time.perf_counter() - t0)
stresses, tangents, new_states, statuses = result
stresses.tofile(work + "/stresses.bin")
new_states.tofile(work + "/new_states.bin")
# [n, i, j] = d stress_i / d strain_j; the interface's order is n, j, i.
tangents.transpose(0, 2, 1).copy().tofile(work + "/tangents.bin")
print(best)
