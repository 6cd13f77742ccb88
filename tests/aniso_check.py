"""rvereduce stiffness on cells of anisotropic elastic phases against the
exact answers, computed here on their own (numpy): a homogeneous cube of a
rotated orthotropic phase gives its rotated stiffness, and a laminate (layers
normal to x) of an isotropic and a rotated transversely isotropic phase gives
the laminate formulas.

  aniso_check.py BIN_DIR
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

VOIGT = [(0, 0), (1, 1), (2, 2), (0, 1), (0, 2), (1, 2)]  # 11 22 33 12 13 23, engineering shears


def tensor(cv):
    """The fourth-order tensor of a Voigt stiffness (engineering shears)."""
    c = np.zeros((3, 3, 3, 3))
    for a, (i, j) in enumerate(VOIGT):
        for b, (k, l) in enumerate(VOIGT):
            for p, q in ((i, j), (j, i)):
                for r, s in ((k, l), (l, k)):
                    c[p, q, r, s] = cv[a, b]
    return c


def voigt(c):
    return np.array([[c[i, j, k, l] for (k, l) in VOIGT] for (i, j) in VOIGT])


def rotated(cv_local, axes):
    """The stiffness in x, y, z of one given in the frame whose axes (rows) are `axes`."""
    r = np.array(axes)  # r[a] = local axis a in global coordinates
    c = np.einsum("ai,bj,ck,dl,abcd->ijkl", r, r, r, r, tensor(cv_local))
    return voigt(c)


def orthotropic(e1, e2, e3, n12, n13, n23, g12, g13, g23):
    s = np.zeros((6, 6))
    s[0, 0], s[1, 1], s[2, 2] = 1 / e1, 1 / e2, 1 / e3
    s[0, 1] = s[1, 0] = -n12 / e1
    s[0, 2] = s[2, 0] = -n13 / e1
    s[1, 2] = s[2, 1] = -n23 / e2
    s[3, 3], s[4, 4], s[5, 5] = 1 / g12, 1 / g13, 1 / g23
    return np.linalg.inv(s)


def frame(a1, a2):
    a1 = np.array(a1, float) / np.linalg.norm(a1)
    a2 = np.array(a2, float) / np.linalg.norm(a2)
    return [a1, a2, np.cross(a1, a2)]


def laminate(cs, fractions):
    """Layers normal to x: tractions 11, 12, 13 (Voigt 0, 3, 4) and in-plane strains 22, 33, 23 (1, 2, 5) continuous."""
    n, t = [0, 3, 4], [1, 2, 5]
    inv = lambda m: np.linalg.inv(m)
    avg = lambda f: sum(w * f(c) for c, w in zip(cs, fractions))
    cnn = inv(avg(lambda c: inv(c[np.ix_(n, n)])))
    a = avg(lambda c: inv(c[np.ix_(n, n)]) @ c[np.ix_(n, t)])
    ctt = avg(lambda c: c[np.ix_(t, t)] - c[np.ix_(t, n)] @ inv(c[np.ix_(n, n)]) @ c[np.ix_(n, t)]) + a.T @ cnn @ a
    out = np.zeros((6, 6))
    out[np.ix_(n, n)] = cnn
    out[np.ix_(n, t)] = cnn @ a
    out[np.ix_(t, n)] = (cnn @ a).T
    out[np.ix_(t, t)] = ctt
    return out


def run(bin_dir, args, cwd):
    r = subprocess.run([os.path.join(bin_dir, "rvereduce")] + args, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        sys.exit("rvereduce %s: status %d\n%s" % (" ".join(args), r.returncode, r.stderr))


def stiffness_of(bin_dir, cwd):
    run(bin_dir, ["stiffness", "--quiet"], cwd)
    rows = [list(map(float, l.split())) for l in open(os.path.join(cwd, "stiffness.dat")) if not l.startswith("#")]
    return np.array(rows)


ORTHO = dict(E1=150000.0, E2=20000.0, E3=11000.0, nu12=0.28, nu13=0.31, nu23=0.42, G12=6000.0, G13=5200.0, G23=3900.0)
A1, A2 = [1.0, 2.0, 0.5], [-2.0, 1.0, 0.0]
TRANS = dict(E_axial=230000.0, E_transverse=15000.0, nu_axial=0.2, nu_transverse=0.4, G_axial=9000.0)
AXIS = [0.3, 1.0, 0.7]


def main():
    bin_dir = sys.argv[1]
    bad = []
    with tempfile.TemporaryDirectory() as d:
        # A homogeneous cube of a rotated orthotropic phase (both phases the same law).
        run(bin_dir, ["mesh", "--quiet", "--dim", "3", "--cells", "2"], d)
        ortho = "law = \"elastic\"\nsymmetry = \"orthotropic\"\n" + "".join(
            "%s = %r\n" % kv for kv in ORTHO.items()) + "axes = [%r, %r]\n" % (A1, A2)
        open(os.path.join(d, "materials.toml"), "w").write("[phase.1]\n" + ortho + "\n[phase.2]\n" + ortho)
        got = stiffness_of(bin_dir, d)
        want = rotated(orthotropic(*ORTHO.values()), frame(A1, A2))
        err = np.abs(got - want).max() / np.abs(want).max()
        print("homogeneous rotated orthotropic cube: largest difference %.3g of the largest entry" % err)
        if not err < 1e-12:
            bad.append("homogeneous cube: %g" % err)

    with tempfile.TemporaryDirectory() as d:
        # A laminate: the elements of x < 0.5 phase 1 (isotropic), the rest phase 2 (transverse, rotated axis).
        run(bin_dir, ["mesh", "--quiet", "--dim", "3", "--cells", "4"], d)
        xs = [list(map(float, l.split()[2:5])) for l in open(os.path.join(d, "nodes_micro.dat"))]
        out = []
        for l in open(os.path.join(d, "elements_micro.dat")):
            f = l.split()
            cx = sum(xs[int(n) - 1][0] for n in f[3:11]) / 8
            f[2] = "1" if cx < 0.5 else "2"
            out.append(" ".join(f))
        open(os.path.join(d, "elements_micro.dat"), "w").write("\n".join(out) + "\n")
        iso_e, iso_nu = 70000.0, 0.33
        open(os.path.join(d, "materials.toml"), "w").write(
            "[phase.1]\nlaw = \"elastic\"\nE = %r\nnu = %r\n\n[phase.2]\nlaw = \"elastic\"\nsymmetry = \"transverse\"\n"
            % (iso_e, iso_nu) + "".join("%s = %r\n" % kv for kv in TRANS.items()) + "axis = %r\n" % (AXIS,))
        got = stiffness_of(bin_dir, d)
        lam, mu = iso_e * iso_nu / ((1 + iso_nu) * (1 - 2 * iso_nu)), iso_e / (2 * (1 + iso_nu))
        c_iso = np.zeros((6, 6))
        c_iso[:3, :3] = lam
        c_iso[[0, 1, 2], [0, 1, 2]] += 2 * mu
        c_iso[[3, 4, 5], [3, 4, 5]] = mu
        t = TRANS
        # Axis first: E1 = E_axial, the two transverse directions alike.
        gt = t["E_transverse"] / (2 * (1 + t["nu_transverse"]))
        c_tr = orthotropic(t["E_axial"], t["E_transverse"], t["E_transverse"], t["nu_axial"], t["nu_axial"],
                           t["nu_transverse"], t["G_axial"], t["G_axial"], gt)
        a = np.array(AXIS) / np.linalg.norm(AXIS)
        other = np.cross(a, [1.0, 0.0, 0.0])
        c_tr = rotated(c_tr, frame(a, other))
        want = laminate([c_iso, c_tr], [0.5, 0.5])
        err = np.abs(got - want).max() / np.abs(want).max()
        print("laminate of an isotropic and a rotated transversely isotropic layer: largest difference %.3g" % err)
        if not err < 1e-10:
            bad.append("laminate: %g" % err)
    for b in bad:
        print("FAILED:", b)
    sys.exit(1 if bad else 0)


main()
