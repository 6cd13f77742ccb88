"""The Python side of bench_point: bench_point.py MODEL DIR ROUNDS THREADS LIBROMPOINT.

Reads DIR/strains.bin and DIR/states.bin (float64, N x 3 and N x k). In this
one process, round after round and in turns, times the module's
integrate_batch from the numpy arrays (what a Python caller pays: the
checks, the result arrays, the call) and the library's batch itself on the
same arrays, through its C entry in the very librompoint the module runs on
(ctypes, into arrays made once), each on a pool of THREADS threads, after
one untimed call of each. Prints per side the median wall and CPU seconds
and the median of the per-round ratios, and writes the module's results
next to the inputs in the C++ interface's layout.
"""
import ctypes
import sys
import time

import numpy as np

import rompoint


def median(v):
    v = sorted(v)
    h = len(v) // 2
    return v[h] if len(v) % 2 else 0.5 * (v[h - 1] + v[h])


def timed(f):
    c0, t0 = time.process_time(), time.perf_counter()
    f()
    return time.perf_counter() - t0, time.process_time() - c0


model_dir, work, rounds, threads, libpath = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
model = rompoint.Model(model_dir)
strains = np.fromfile(work + "/strains.bin").reshape(-1, 3)
states = np.fromfile(work + "/states.bin").reshape(len(strains), model.state_size)
n, k = strains.shape[0], model.state_size

# The module's own copy of the library is the one loaded: the same file opens once.
lib = ctypes.CDLL(libpath)
maps = {line.split()[-1] for line in open("/proc/self/maps") if "librompoint" in line}
if len(maps) != 1:
    sys.exit("bench_point.py: the module and ctypes see different libraries: %s" % sorted(maps))
vp, dp, ip = ctypes.c_void_p, ctypes.POINTER(ctypes.c_double), ctypes.POINTER(ctypes.c_int)
lib.rompoint_model_load.argtypes = [ctypes.c_char_p, ctypes.POINTER(vp)]
lib.rompoint_pool_new.argtypes = [ctypes.c_int, ctypes.POINTER(vp)]
lib.rompoint_integrate_batch.argtypes = [vp, vp, ctypes.c_long, dp, dp, dp, dp, dp, ip]
lib.rompoint_integrate_batch.restype = ctypes.c_long
cmodel, cpool = vp(), vp()
if lib.rompoint_model_load(model_dir.encode(), ctypes.byref(cmodel)) != 0 or lib.rompoint_pool_new(threads, ctypes.byref(cpool)) != 0:
    sys.exit("bench_point.py: the library's C entry could not load the model or make the pool")
out_states, out_stresses = np.empty((n, k)), np.empty((n, 3))
out_tangents, out_statuses = np.empty((n, 9)), np.empty(n, dtype=np.intc)
args = [cmodel, cpool, n] + [a.ctypes.data_as(dp) for a in (strains, states, out_states, out_stresses, out_tangents)]
args.append(out_statuses.ctypes.data_as(ip))

pool = rompoint.ThreadPool(threads)
result = None


def module_batch():
    global result
    result = model.integrate_batch(strains, states, pool)


def library_batch():
    lib.rompoint_integrate_batch(*args)


module_batch()
library_batch()
py, cc, ratio = [], [], []
for r in range(rounds):
    if r % 2 == 0:
        a = timed(module_batch)
        b = timed(library_batch)
    else:
        b = timed(library_batch)
        a = timed(module_batch)
    py.append(a)
    cc.append(b)
    ratio.append(a[0] / b[0])
stresses, tangents, new_states, statuses = result
stresses.tofile(work + "/stresses.bin")
new_states.tofile(work + "/new_states.bin")
# [n, i, j] = d stress_i / d strain_j; the interface's order is n, j, i.
tangents.transpose(0, 2, 1).copy().tofile(work + "/tangents.bin")
print("module", median([t[0] for t in py]), median([t[1] for t in py]))
print("library", median([t[0] for t in cc]), median([t[1] for t in cc]))
print("ratio", median(ratio))
