"""An independent periodic linear-elastic finite-element code (numpy only)
against `rvereduce stiffness` on 3-D cells: its own shape functions, Gauss
rules, periodicity by pairing nodes of equal coordinates modulo the box, its
own dense assembly and solve, and the macroscopic stiffness as the mean
stress of unit strains (Voigt order 11, 22, 33, 12, 13, 23, engineering
shears: the order of stiffness.dat).

    fe_check.py CASE RVEREDUCE GMSH

CASE: voxels (a 6^3 grid with a spherical inclusion), tet4 and tet10 (a
periodic gmsh cell with a sphere, 4- or 10-node tetrahedra, read here from
gmsh's own file), laminate (a grid of layers normal to x, also against the
exact laminate). Exit status 0 when every entry agrees to 1e-8 of the
largest one.
"""
import os
import subprocess
import sys
import tempfile

import numpy as np

TOL = 1e-8
# Two elastic phases (Lame constants).
LAWS = {1: (60000.0, 40000.0), 2: (150000.0, 110000.0)}

# ---------------------------------------------------------------- elements

HEX_CORNERS = np.array([[-1, -1, -1], [1, -1, -1], [1, 1, -1], [-1, 1, -1],
                        [-1, -1, 1], [1, -1, 1], [1, 1, 1], [-1, 1, 1]], float)
# gmsh's edge nodes of the 10-node tetrahedron (its own numbering, from 0).
GMSH_TET10_EDGES = [(0, 1), (1, 2), (2, 0), (3, 0), (3, 2), (3, 1)]


def shape(kind, xi):
    """Values (nen) and natural derivatives (nen x 3) at xi."""
    x, y, z = xi
    if kind == "hex8":
        c = HEX_CORNERS
        fx, fy, fz = 1 + c[:, 0] * x, 1 + c[:, 1] * y, 1 + c[:, 2] * z
        n = fx * fy * fz / 8
        dn = np.stack([c[:, 0] * fy * fz, c[:, 1] * fx * fz, c[:, 2] * fx * fy], axis=1) / 8
        return n, dn
    lam = np.array([1 - x - y - z, x, y, z])
    dlam = np.array([[-1.0, -1, -1], [1, 0, 0], [0, 1, 0], [0, 0, 1]])
    if kind == "tet4":
        return lam, dlam
    n = [l * (2 * l - 1) for l in lam]
    dn = [(4 * lam[i] - 1) * dlam[i] for i in range(4)]
    for i, j in GMSH_TET10_EDGES:
        n.append(4 * lam[i] * lam[j])
        dn.append(4 * (lam[j] * dlam[i] + lam[i] * dlam[j]))
    return np.array(n), np.array(dn)


def rule(kind):
    """Points and weights: hexahedra 3 x 3 x 3 Gauss-Legendre (exact on the
    grids' boxes), 4-node tetrahedra the 5-point rule of degree 3 (exact on
    their constant strains), 10-node tetrahedra the 4-point rule of degree 2
    (the elements of a curved surface are not affine: only the solver's rule
    gives its integral)."""
    if kind == "hex8":
        g, w = [-np.sqrt(0.6), 0.0, np.sqrt(0.6)], [5 / 9, 8 / 9, 5 / 9]
        return [((a, b, c), wa * wb * wc) for a, wa in zip(g, w) for b, wb in zip(g, w) for c, wc in zip(g, w)]
    if kind == "tet4":
        pts = [((0.25, 0.25, 0.25), -2 / 15)]
        for k in range(4):
            p = [1 / 6] * 4
            p[k] = 0.5
            pts.append((tuple(p[1:]), 3 / 40))
        return pts
    a, b = (5 + 3 * np.sqrt(5)) / 20, (5 - np.sqrt(5)) / 20
    return [(p, 1 / 24) for p in [(b, b, b), (a, b, b), (b, a, b), (b, b, a)]]


def elasticity(lam, mu):
    d = np.zeros((6, 6))
    d[:3, :3] = lam
    d[:3, :3] += 2 * mu * np.eye(3)
    d[3:, 3:] = mu * np.eye(3)
    return d


def strain_matrix(grad):
    """B (6 x 3 nen) of physical gradients grad (nen x 3), engineering shears."""
    nen = grad.shape[0]
    b = np.zeros((6, 3 * nen))
    for a in range(nen):
        gx, gy, gz = grad[a]
        b[0, 3 * a], b[1, 3 * a + 1], b[2, 3 * a + 2] = gx, gy, gz
        b[3, 3 * a], b[3, 3 * a + 1] = gy, gx
        b[4, 3 * a], b[4, 3 * a + 2] = gz, gx
        b[5, 3 * a + 1], b[5, 3 * a + 2] = gz, gy
    return b


def stiffness(kind, xyz, elements, phases, laws):
    """The periodic cell's 6 x 6 stiffness: xyz (nodes x 3), elements (lists
    of node indices from 0), phases per element, laws {phase: (lambda, mu)}."""
    lo, hi = xyz.min(axis=0), xyz.max(axis=0)
    size = hi - lo
    frac = (xyz - lo) / size
    frac[frac > 1 - 1e-7] = 0.0  # the faces at the maximum are those at the minimum
    keys = [tuple(k) for k in np.rint(frac * 1e7).astype(np.int64)]
    master = {}
    node_of = np.array([master.setdefault(k, len(master)) for k in keys])
    ndof = 3 * len(master)
    K = np.zeros((ndof, ndof))
    P = np.zeros((6, ndof))  # int D B over the cell
    Dint = np.zeros((6, 6))
    points = [(shape(kind, xi), w) for xi, w in rule(kind)]
    for el, ph in zip(elements, phases):
        X = xyz[el]
        D = elasticity(*laws[ph])
        dofs = (3 * node_of[el][:, None] + np.arange(3)).ravel()
        ke = np.zeros((len(dofs), len(dofs)))
        pe = np.zeros((6, len(dofs)))
        for (n, dn), w in points:
            J = X.T @ dn  # J[i, d] = dx_i / dxi_d
            det = np.linalg.det(J)
            if det <= 0:
                raise SystemExit(f"element {el} inverted (det J {det})")
            grad = dn @ np.linalg.inv(J)
            B = strain_matrix(grad)
            ke += B.T @ D @ B * (det * w)
            pe += D @ B * (det * w)
            Dint += D * (det * w)
        K[np.ix_(dofs, dofs)] += ke
        P[:, dofs] += pe
    free = np.arange(3, ndof)  # the first node's fluctuation fixed: no rigid translation
    U = np.zeros((ndof, 6))
    U[free] = np.linalg.solve(K[np.ix_(free, free)], -P[:, free].T)
    return (Dint + P @ U) / np.prod(size)


# ---------------------------------------------------------------- meshes


def read_micro(folder):
    """nodes_micro.dat and elements_micro.dat: coordinates, elements, phases."""
    nodes = np.loadtxt(os.path.join(folder, "nodes_micro.dat"), ndmin=2)
    els = np.loadtxt(os.path.join(folder, "elements_micro.dat"), dtype=np.int64, ndmin=2)
    return nodes[:, 2:5], [list(r[3:] - 1) for r in els], list(els[:, 2])


def read_gmsh(path):
    """Volume elements of a gmsh 4.1 ASCII file: coordinates, elements in
    gmsh's node order, the physical tag of each element's volume."""
    text = open(path).read()

    def section(name):
        start = text.index("$" + name + "\n") + len(name) + 2
        return iter(text[start:text.index("$End" + name)].split())

    it = section("Entities")
    counts = [int(next(it)) for _ in range(4)]
    physical = {}
    for dim in range(4):
        for _ in range(counts[dim]):
            tag = int(next(it))
            for _ in range(3 if dim == 0 else 6):
                next(it)
            tags = [int(next(it)) for _ in range(int(next(it)))]
            if dim > 0:
                for _ in range(int(next(it))):
                    next(it)
            if dim == 3:
                physical[tag] = tags
    it = section("Nodes")
    blocks = int(next(it))
    for _ in range(3):
        next(it)
    coords = {}
    for _ in range(blocks):
        next(it), next(it), next(it)
        n = int(next(it))
        tags = [int(next(it)) for _ in range(n)]
        for t in tags:
            coords[t] = [float(next(it)) for _ in range(3)]
    it = section("Elements")
    blocks = int(next(it))
    for _ in range(3):
        next(it)
    nodes_per = {4: 4, 11: 10, 1: 2, 2: 3, 8: 3, 9: 6, 15: 1}
    elements, phases = [], []
    for _ in range(blocks):
        dim, entity, etype, n = (int(next(it)) for _ in range(4))
        for _ in range(n):
            next(it)
            el = [int(next(it)) for _ in range(nodes_per[etype])]
            if dim == 3:
                elements.append(el)
                phases.append(physical[entity][0])
    used = sorted({t for el in elements for t in el})
    index = {t: i for i, t in enumerate(used)}
    xyz = np.array([coords[t] for t in used])
    return xyz, [[index[t] for t in el] for el in elements], phases


def write_grid(folder, xs, ys, zs, phase_of_column):
    """A grid of hexahedra on the node coordinates xs, ys, zs; the phase of an
    element by its column along x."""
    nx, ny = len(xs), len(ys)
    num = lambda i, j, k: 1 + i + nx * (j + ny * k)
    with open(os.path.join(folder, "nodes_micro.dat"), "w") as f:
        for k, z in enumerate(zs):
            for j, y in enumerate(ys):
                for i, x in enumerate(xs):
                    f.write(f"{num(i, j, k)} 0 {x!r} {y!r} {z!r}\n")
    e = 0
    with open(os.path.join(folder, "elements_micro.dat"), "w") as f:
        for k in range(len(zs) - 1):
            for j in range(ny - 1):
                for i in range(nx - 1):
                    e += 1
                    c = [num(i, j, k), num(i + 1, j, k), num(i + 1, j + 1, k), num(i, j + 1, k)]
                    c += [n + nx * ny for n in c]
                    f.write(f"{e} 1 {phase_of_column[i]} " + " ".join(map(str, c)) + "\n")


def laminate(fractions, laws):
    """The exact stiffness of layers normal to x: the stresses 11, 12, 13 and
    the strains 22, 33, 23 the same in every layer."""
    N, T = [0, 3, 4], [1, 2, 5]
    a = np.zeros((3, 3)), np.zeros((3, 3)), np.zeros((3, 3)), np.zeros((3, 3))
    inv_nn, inv_nn_nt, tt, tn_inv_nn = a
    for f, (lam, mu) in zip(fractions, laws):
        C = elasticity(lam, mu)
        inv = np.linalg.inv(C[np.ix_(N, N)])
        inv_nn += f * inv
        inv_nn_nt += f * inv @ C[np.ix_(N, T)]
        tt += f * (C[np.ix_(T, T)] - C[np.ix_(T, N)] @ inv @ C[np.ix_(N, T)])
        tn_inv_nn += f * C[np.ix_(T, N)] @ inv
    cnn = np.linalg.inv(inv_nn)
    c = np.zeros((6, 6))
    c[np.ix_(N, N)] = cnn
    c[np.ix_(N, T)] = cnn @ inv_nn_nt
    c[np.ix_(T, N)] = (cnn @ inv_nn_nt).T
    c[np.ix_(T, T)] = tt + tn_inv_nn @ cnn @ inv_nn_nt
    return c


# ---------------------------------------------------------------- the cases

PERIODIC_SPHERE = """SetFactory("OpenCASCADE");
Box(1) = {0, 0, 0, 1, 1, 1};
Sphere(2) = {0.45, 0.5, 0.55, 0.3};
BooleanFragments{ Volume{1}; Delete; }{ Volume{2}; Delete; }
Physical Volume("matrix", 1) = {3};
Physical Volume("sphere", 2) = {2};
e = 1e-6;
Periodic Surface{Surface In BoundingBox{1-e, -e, -e, 1+e, 1+e, 1+e}} = {Surface In BoundingBox{-e, -e, -e, e, 1+e, 1+e}} Translate{1, 0, 0};
Periodic Surface{Surface In BoundingBox{-e, 1-e, -e, 1+e, 1+e, 1+e}} = {Surface In BoundingBox{-e, -e, -e, 1+e, e, 1+e}} Translate{0, 1, 0};
Periodic Surface{Surface In BoundingBox{-e, -e, 1-e, 1+e, 1+e, 1+e}} = {Surface In BoundingBox{-e, -e, -e, 1+e, 1+e, e}} Translate{0, 0, 1};
Mesh.MeshSizeFromPoints = 0;
Mesh.MeshSizeMin = SIZE;
Mesh.MeshSizeMax = SIZE;
"""


def run(args, cwd):
    r = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{' '.join(args)}: status {r.returncode}\n{r.stdout}{r.stderr}")
    return r.stdout


def program_stiffness(rvereduce, folder):
    with open(os.path.join(folder, "materials.toml"), "w") as f:
        for p, (lam, mu) in sorted(LAWS.items()):
            f.write(f'[phase.{p}]\nlaw = "elastic"\nlambda = {lam!r}\nmu = {mu!r}\n\n')
    run([rvereduce, "stiffness", "--threads", "1"], folder)
    lines = open(os.path.join(folder, "stiffness.dat")).read().splitlines()
    assert lines[0].startswith("# Voigt order 11,22,33,12,13,23"), lines[0]
    return np.array([[float(v) for v in l.split()] for l in lines[1:]])


def compare(name, got, want):
    err = np.abs(got - want).max() / np.abs(want).max()
    print(f"{name}: largest difference {err:.3e} of the largest entry {np.abs(want).max():.6g}")
    return err <= TOL


def main():
    case, rvereduce, gmsh = sys.argv[1:4]
    with tempfile.TemporaryDirectory() as d:
        if case == "voxels":
            run([rvereduce, "mesh", "--dim", "3", "--cells", "6", "--radius", "0.3", "--quiet"], d)
            mine = stiffness("hex8", *read_micro(d), LAWS)
            ok = compare("voxels", program_stiffness(rvereduce, d), mine)
        elif case in ("tet4", "tet10"):
            order = ["-order", "2"] if case == "tet10" else []
            with open(os.path.join(d, "cell.geo"), "w") as f:
                f.write(PERIODIC_SPHERE.replace("SIZE", "0.2" if case == "tet4" else "0.35"))
            run([gmsh, "-3", "cell.geo", "-format", "msh41", "-o", "cell.msh"] + order, d)
            out = run([rvereduce, "mesh", "--from", "cell.msh"], d)
            print(out.splitlines()[0])
            xyz, els, phases = read_gmsh(os.path.join(d, "cell.msh"))
            mine = stiffness(case, xyz, els, phases, LAWS)
            ok = compare(case, program_stiffness(rvereduce, d), mine)
        elif case == "laminate":
            xs, fractions = [0.0, 0.15, 0.35, 0.6, 1.25], [0.35 / 1.25, 0.9 / 1.25]
            write_grid(d, xs, [0.0, 0.3, 0.7], [0.0, 0.4, 0.9], [1, 1, 2, 2])
            exact = laminate(fractions, [LAWS[1], LAWS[2]])
            got = program_stiffness(rvereduce, d)
            ok = compare("laminate, rvereduce against the exact", got, exact)
            ok = compare("laminate, this code against the exact", stiffness("hex8", *read_micro(d), LAWS), exact) and ok
        else:
            raise SystemExit(f"unknown case {case}")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
