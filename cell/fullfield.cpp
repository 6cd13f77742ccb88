#include "cell/fullfield.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <numeric>
#include <string>

#include <Eigen/SparseCore>

#include "toolkit/clock.h"
#include "toolkit/error.h"
#include "toolkit/mathroutns.h"
#include "toolkit/memory.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/mandel.h"
#include "toolkit/stndrdferoutns.h"
#include "toolkit/workers.h"
#include "laws/laws.h"
#include "cell/solidmesh.h"

namespace rom::rve {

namespace {

using Clock = WallClock;

constexpr double shear_factor = mandel::inv_sqrt2;  // the factor of getbepsmat's shear row

// The largest norm2(RR) that stresses off by the laws' resolution at every
// Gauss point can make: law_stress_resolution times the sum over the points
// of dv times the Frobenius norm of B (each shape derivative once in a normal
// row and, times shear_factor, in dim - 1 shear rows).
double resolution_residual(const Geometry& geo, int dim) {
    const std::size_t per = geo.ngp > 0 ? geo.D.size() / static_cast<std::size_t>(geo.ngp) : 0;
    const double rows = 1.0 + (dim - 1) * shear_factor * shear_factor;
    double sum = 0.0;
    for (std::size_t q = 0; q < static_cast<std::size_t>(geo.ngp); ++q) {
        double sq = 0.0;
        for (std::size_t k = 0; k < per; ++k) sq += geo.D[per * q + k] * geo.D[per * q + k];
        sum += geo.dv[q] * std::sqrt(rows * sq);
    }
    return law_stress_resolution * sum;
}

}  // namespace

std::array<double, 3> gauss_point(int g) { return rom::gauss_point(Kinematics::plane_strain_quad4(), g); }

StateVec::StateVec(std::span<const double> a) : n(static_cast<int>(a.size())) {
    if (a.size() != 3 && a.size() != 6)
        fail_input("a macroscopic state of " + std::to_string(a.size()) + " components: a cell has 3 (plane strain) or 6 (3-D)");
    std::copy(a.begin(), a.end(), v.begin());
}

StateVec::operator Vec3() const {
    if (n != 3) fail_input("a state of " + std::to_string(n) + " components where a plane-strain triple is needed");
    return {v[0], v[1], v[2]};
}

namespace {

/// The kinematics of the 3-D element loops; any other is an input error naming `what`.
bool is_solid(const Kinematics& kin) {
    return kin == Kinematics::solid_hex8() || kin == Kinematics::solid_tet4() || kin == Kinematics::solid_tet10();
}
void solid_kinematics(const Kinematics& kin, const std::string& what) {
    if (!is_solid(kin)) fail_unsupported(kin, what);
}

/// The 3-D geometry: getshp of every element at the points of its Gauss
/// rule, dv = det J times the point's weight (1 on hexahedra).
void solid_geometry(const Mesh& mesh, Geometry& geo) {
    const Kinematics& kin = mesh.kin;
    const GaussRule rule = gauss_rule(kin);
    const int nen = kin.nen, nd = kin.element_dofs();
    const bool hex = kin == Kinematics::solid_hex8();
    std::array<double, 30> X{};
    std::array<double, 40> G{};
    // The edges between corners, whose longest one sizes the element.
    static constexpr int hex_edge[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                            {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    static constexpr int tet_edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
    const std::span<const int[2]> edges = hex ? std::span<const int[2]>(hex_edge) : std::span<const int[2]>(tet_edge);
    for (int e = 1; e <= mesh.numel; ++e) {
        for (int a = 1; a <= nen; ++a)
            for (int d = 0; d < 3; ++d) X[3 * (a - 1) + d] = mesh.xx(d + 1, mesh.els(a, e));
        double size2 = 0;
        for (const auto& ed : edges) {
            double l2 = 0;
            for (int d = 0; d < 3; ++d) l2 += (X[3 * ed[1] + d] - X[3 * ed[0] + d]) * (X[3 * ed[1] + d] - X[3 * ed[0] + d]);
            size2 = std::max(size2, l2);
        }
        for (int g = 1; g <= rule.n; ++g) {
            const auto& xi = rule.xi[static_cast<std::size_t>(g - 1)];
            double detJ = 0;
            bool singular = false;
            try {
                getshp(std::span<const double>(X.data(), 3 * static_cast<std::size_t>(nen)), 3, nen, 1, 1, detJ, G, xi);
            } catch (const Error&) {
                singular = true;
            }
            if (singular || !(detJ > 1e-12 * size2 * std::sqrt(size2)))
                fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) +
                           " is degenerate or inverted (det J = " + shortest(singular ? 0.0 : detJ) + " at Gauss point " +
                           std::to_string(g) + "): " +
                           (hex ? "the nodes 1 to 4 go counter-clockwise seen from nodes 5 to 8"
                                : nen == 4 ? "the nodes 1 to 3 go counter-clockwise seen from node 4"
                                           : "the nodes 1 to 3 go counter-clockwise seen from node 4, the nodes 5 to 10 "
                                             "near the middles of the edges 1-2, 2-3, 3-1, 1-4, 2-4, 3-4"));
            const std::size_t q = static_cast<std::size_t>(rule.n) * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g - 1);
            for (int a = 0; a < nen; ++a)
                for (int d = 0; d < 3; ++d) geo.D[static_cast<std::size_t>(nd) * q + 3 * static_cast<std::size_t>(a) + d] = G[4 * a + d];
            const double dv = detJ * rule.w[static_cast<std::size_t>(g - 1)];  // exact for the weights 1
            geo.dv[q] = dv;
            geo.area += dv;
        }
    }
}

/// The box and the divisor of the integrals: the area where the elements
/// fill the box, so that such cells keep their values to the bit.
void box_of(const Mesh& mesh, Geometry& geo) {
    geo.box = bounding_box(mesh).volume;
    geo.volume = std::fabs(geo.area - geo.box) <= 1e-9 * geo.box ? geo.area : geo.box;
}

}  // namespace

Geometry element_geometry(const Mesh& mesh) {
    const Kinematics& kin = mesh.kin;
    if (kin.dim == 3) {
        solid_kinematics(kin, "the element geometry of the cell");
        Geometry geo;
        geo.ngp = kin.ngauss * mesh.numel;
        geo.D.resize(static_cast<std::size_t>(kin.element_dofs()) * static_cast<std::size_t>(geo.ngp));
        geo.dv.resize(static_cast<std::size_t>(geo.ngp));
        solid_geometry(mesh, geo);
        box_of(mesh, geo);
        return geo;
    }
    require_plane_strain(mesh.kin, "the element geometry of the cell");
    Geometry geo;
    geo.ngp = kin.ngauss * mesh.numel;
    geo.D.resize(static_cast<std::size_t>(kin.element_dofs()) * static_cast<std::size_t>(geo.ngp));
    geo.dv.resize(static_cast<std::size_t>(geo.ngp));
    std::array<double, 8> X{};
    std::array<double, 12> G{};
    for (int e = 1; e <= mesh.numel; ++e) {
        for (int a = 1; a <= 4; ++a) {
            X[2 * (a - 1)] = mesh.xx(1, mesh.els(a, e));
            X[2 * (a - 1) + 1] = mesh.xx(2, mesh.els(a, e));
        }
        // The element's size, to tell a merely small Jacobian from a collapsed one.
        double size2 = 0;
        for (int a = 1; a <= 4; ++a) {
            const int b = a % 4 + 1;
            const double dx = X[2 * (b - 1)] - X[2 * (a - 1)], dy = X[2 * (b - 1) + 1] - X[2 * (a - 1) + 1];
            size2 = std::max(size2, dx * dx + dy * dy);
        }
        for (int g = 1; g <= 4; ++g) {
            const auto xi = gauss_point(g);
            double detJ = 0;
            bool singular = false;
            try {
                getshp(X, 2, 4, 1, 1, detJ, G, xi);
            } catch (const Error&) {
                singular = true;
            }
            if (singular || !(detJ > 1e-12 * size2))
                fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) +
                           " is degenerate or not counter-clockwise (det J = " + shortest(singular ? 0.0 : detJ) +
                           " at Gauss point " + std::to_string(g) + ")");
            const std::size_t q = 4 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g - 1);
            for (int a = 0; a < 4; ++a) {
                geo.D[8 * q + 2 * a] = G[3 * a];
                geo.D[8 * q + 2 * a + 1] = G[3 * a + 1];
            }
            geo.dv[q] = detJ;  // weight 1
            geo.area += detJ;
        }
    }
    box_of(mesh, geo);
    return geo;
}

namespace {

/// Stored entries of the tangent's lower triangle per unknown: a node
/// couples with 27 of a grid of hexahedra, and (counted on gmsh's cells)
/// about 15 of a cell of tetrahedra, about 28 of 10-node ones.
double lower_entries_per_unknown(const Kinematics& kin) {
    if (kin == Kinematics::solid_tet4()) return 23;
    if (kin == Kinematics::solid_tet10()) return 42;
    return 41;
}

std::string thousands(double v) {
    std::string s = std::to_string(static_cast<long long>(std::llround(v)));
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), " ");
    return s;
}

}  // namespace

MemoryEstimate full_field_memory(const Kinematics& kin, double numel, double unknowns, int history, SolverKind solver) {
    const double nd = kin.element_dofs(), nc = kin.ncomp, ngp = numel * kin.ngauss;
    const double kept = kin.dim == 2 ? 4 : kin.ncomp;
    MemoryEstimate m;
    // Gradients and volumes, point tangents, strains, stresses, two histories;
    // element residuals, entry slots and the element matrices' lower triangles.
    m.tables = 8.0 * ngp * (nd + 1 + nc * nc + nc + kept + 2.0 * history) + numel * (8.0 * nd + 4.0 * nd * nd + 4.0 * nd * (nd + 1));
    const double nnz = lower_entries_per_unknown(kin) * unknowns;
    m.matrix = 28.0 * nnz + 8.0 * unknowns;  // indices, values, the factorised copy, the sums' offsets
    if (solver == SolverKind::Gamg)
        m.solver = 120.0 * nnz;  // PETSc's matrix (both triangles) and its levels: measured, 5x one copy
    else  // the factor of 17.8 n^1.43 entries (cubes of 12^3 to 24^3 hexahedra), three times for its fronts
        m.solver = 24.0 * 17.8 * std::pow(unknowns, 1.43);
    return m;
}

void check_full_field_memory(const Kinematics& kin, double numel, double unknowns, int history, SolverKind solver,
                             double limit) {
    if (limit <= 0) limit = memory_usable();
    const SolverKind kind = sparse::resolved(solver, static_cast<long>(unknowns), kin.dim);
    const MemoryEstimate m = full_field_memory(kin, numel, unknowns, history, kind);
    if (m.total() <= limit) return;
    const bool gamg = kind == SolverKind::Gamg;
    const char* name = gamg ? "GAMG (--solver gamg)" : "the factorisation";
    std::string msg = "nodes_micro.dat: the full field of " + thousands(numel) + " " + element_plural(kin) + " (" +
                      thousands(unknowns) + " unknowns) with " + name + " needs about " + gigabytes(m.total()) +
                      ", more memory than can be had (" + gigabytes(limit) + ")";
    // What fits: the other solver, else the share of the cell that does (the
    // factor grows faster than the cell, so the share is found by bisection).
    const MemoryEstimate other =
        full_field_memory(kin, numel, unknowns, history, gamg ? SolverKind::Supernodal : SolverKind::Gamg);
    if (!gamg && other.total() <= limit) {
        msg += "; with --solver gamg it needs about " + gigabytes(other.total());
    } else {
        const SolverKind best = SolverKind::Gamg;
        double lo = 0, hi = 1;
        for (int i = 0; i < 60; ++i) {
            const double mid = 0.5 * (lo + hi);
            (full_field_memory(kin, mid * numel, mid * unknowns, history, best).total() <= limit ? lo : hi) = mid;
        }
        msg += "; about " + thousands(lo * numel) + " " + element_plural(kin) + " of this kind fit with --solver gamg";
    }
    fail_input(msg);
}

using SpMat = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Elements per chunk of the element loops on threads.
constexpr int element_chunk = 32;

/// The tangent in compressed columns (the part the solver reads: the lower
/// triangle, or all of it for LU), the place of every element entry in it,
/// and the solver, whose analysis of the pattern is made once.
struct FullField::Sparse {
    SpMat K;
    std::vector<double> factored;  // the values of K at the last factorisation
    std::vector<int> slot;  // dofs^2 per element: place in kg of entry (i, j) of the element matrix, or -1
    std::vector<long long> from;  // value v of K sums kg[from[v] .. from[v + 1] - 1] in order
    std::vector<double> kg;       // the stored entries of every element matrix, grouped by value
    bool analysed = false;
    std::unique_ptr<sparse::Solver> solver;
    std::vector<double> du;  // the correction
};

namespace {

/// The unknowns of the dim components of every node of element e (-1 where
/// fixed), node by node.
template <Kinematics Kin>
void element_dofs(const Mesh& mesh, const Periodicity& p, int e, int* g) {
    constexpr int Dim = Kin.dim;
    for (int a = 1; a <= Kin.nen; ++a) {
        const std::size_t k = static_cast<std::size_t>(mesh.els(a, e) - 1);
        for (int d = 0; d < Dim; ++d) g[Dim * (a - 1) + d] = p.dof[Dim * k + static_cast<std::size_t>(d)];
    }
}

void element_dofs(const Mesh& mesh, const Periodicity& p, int e, int* g) {
    const int dim = mesh.kin.dim;
    for (int a = 1; a <= mesh.kin.nen; ++a) {
        const std::size_t k = static_cast<std::size_t>(mesh.els(a, e) - 1);
        for (int d = 0; d < dim; ++d)
            g[dim * (a - 1) + d] = p.dof[static_cast<std::size_t>(dim) * k + static_cast<std::size_t>(d)];
    }
}

/// Unknowns of an element at most (the 10-node tetrahedron's).
constexpr int max_dofs = Kinematics::solid_tet10().element_dofs();

/// Stress values kept per point: the state's components and, in plane
/// strain, the 33 stress (11, 22, 33, sqrt(2) 12).
int kept_stress(const Kinematics& kin) { return kin.dim == 2 ? 4 : kin.ncomp; }

/// What the element loops do per dimension, each sum in the order written:
/// the strain-displacement matrix B (ncomp x dofs, column-major) of a
/// point's gradients D (dim x nen), B^T sig, C B and B^T (C B).
template <Kinematics Kin>
struct ElementAlgebra;

template <>
struct ElementAlgebra<Kinematics::plane_strain_quad4()> {
    static constexpr int kept = 4;                    // kept_stress
    static constexpr std::array<int, 3> state{0, 1, 3};  // the state's components among the kept stress

    /// The kept stress of the laws' six.
    static void keep_stress(const double* sig6, double* s) {
        s[0] = sig6[mandel::c11], s[1] = sig6[mandel::c22], s[2] = sig6[mandel::c33], s[3] = sig6[mandel::c12];
    }
    /// re += B^T sig dv, B that of getbepsmat.
    static void add_internal_force(const double* D, const double* sig6, double dv, double* re) {
        const double s1 = sig6[mandel::c11], s2 = sig6[mandel::c22], s3 = sig6[mandel::c12];
        for (int a = 0; a < 4; ++a) {
            const double d1 = D[2 * a], d2 = D[2 * a + 1];
            re[2 * a] += (d1 * s1 + (shear_factor * d2) * s3) * dv;
            re[2 * a + 1] += (d2 * s2 + (shear_factor * d1) * s3) * dv;
        }
    }
    /// getbepsmat of the identity's columns: every sum there has one nonzero
    /// term, so B holds the gradients themselves.
    static void strain_matrix(const double* D, double* b) {
        for (int a = 0; a < 4; ++a) {
            const double d1 = D[2 * a], d2 = D[2 * a + 1];
            b[6 * a] = d1, b[6 * a + 1] = 0.0, b[6 * a + 2] = shear_factor * d2;
            b[6 * a + 3] = 0.0, b[6 * a + 4] = d2, b[6 * a + 5] = shear_factor * d1;
        }
    }
    /// (C B)(i, c).
    static double cb(const double* C, const double* b, int i, int c) {
        return C[i] * b[3 * c] + C[i + 3] * b[3 * c + 1] + C[i + 6] * b[3 * c + 2];
    }
    /// (B^T (C B))(r, c).
    static double btcb(const double* B, const double* cb, int r, int c) {
        return B[3 * r] * cb[3 * c] + B[3 * r + 1] * cb[3 * c + 1] + B[3 * r + 2] * cb[3 * c + 2];
    }
};

/// The 3-D elements: B of the laws' six rows, in which every sum runs over
/// the rows in their order; the same for every element but in its nodes.
template <Kinematics Kin>
    requires(Kin.dim == 3)
struct ElementAlgebra<Kin> {
    static constexpr int nen = Kin.nen;
    static constexpr int kept = 6;
    static constexpr std::array<int, 6> state{0, 1, 2, 3, 4, 5};

    static void keep_stress(const double* sig6, double* s) {
        for (int i = 0; i < 6; ++i) s[i] = sig6[i];
    }
    static void add_internal_force(const double* D, const double* sig6, double dv, double* re) {
        const double s11 = sig6[mandel::c11], s22 = sig6[mandel::c22], s33 = sig6[mandel::c33];
        const double s23 = sig6[mandel::c23], s13 = sig6[mandel::c13], s12 = sig6[mandel::c12];
        for (int a = 0; a < nen; ++a) {
            const double d1 = D[3 * a], d2 = D[3 * a + 1], d3 = D[3 * a + 2];
            re[3 * a] += (d1 * s11 + (shear_factor * d3) * s13 + (shear_factor * d2) * s12) * dv;
            re[3 * a + 1] += (d2 * s22 + (shear_factor * d3) * s23 + (shear_factor * d1) * s12) * dv;
            re[3 * a + 2] += (d3 * s33 + (shear_factor * d2) * s23 + (shear_factor * d1) * s13) * dv;
        }
    }
    /// getbepsmat's B: rows 11, 22, 33, 23, 13, 12, the shears times 1/sqrt(2).
    static void strain_matrix(const double* D, double* b) {
        for (int a = 0; a < nen; ++a) {
            const double d1 = D[3 * a], d2 = D[3 * a + 1], d3 = D[3 * a + 2];
            double* bx = b + 6 * (3 * a);
            double* by = bx + 6;
            double* bz = by + 6;
            bx[0] = d1, bx[1] = 0.0, bx[2] = 0.0, bx[3] = 0.0, bx[4] = shear_factor * d3, bx[5] = shear_factor * d2;
            by[0] = 0.0, by[1] = d2, by[2] = 0.0, by[3] = shear_factor * d3, by[4] = 0.0, by[5] = shear_factor * d1;
            bz[0] = 0.0, bz[1] = 0.0, bz[2] = d3, bz[3] = shear_factor * d2, bz[4] = shear_factor * d1, bz[5] = 0.0;
        }
    }
    static double cb(const double* C, const double* b, int i, int c) {
        double v = 0.0;
        for (int k = 0; k < 6; ++k) v += C[i + 6 * k] * b[6 * c + k];
        return v;
    }
    static double btcb(const double* B, const double* cb, int r, int c) {
        double v = 0.0;
        for (int k = 0; k < 6; ++k) v += B[6 * r + k] * cb[6 * c + k];
        return v;
    }
};

/// The element geometry of a cell whose full field fits into memory (3-D;
/// the plane cells are checked by a lower bound in the constructor).
Geometry checked_geometry(const Mesh& mesh, const Periodicity& p, const SolverOptions& opts) {
    if (mesh.kin.dim == 3) {
        int history = history_slots;
        for (const PhaseLaw& l : opts.laws) history = std::max(history, l.history_size());
        check_full_field_memory(mesh.kin, mesh.numel, p.nfree, history, opts.solver);
    }
    return element_geometry(mesh);
}

/// The mesh where the solver has a version for its kinematics.
const Mesh& solvable(const Mesh& mesh) {
    if (is_solid(mesh.kin)) return mesh;
    require_plane_strain(mesh.kin, "the full-field solver");
    return mesh;
}

}  // namespace

namespace {
SolverOptions resolved(SolverOptions o) {
    o.solver = sparse::resolved(o.solver);
    return o;
}
}  // namespace

FullField::FullField(const Mesh& mesh, SolverOptions opts)
    : mesh_(solvable(mesh)), opts_(resolved(opts)), nph_(opts.nph > 0 ? opts.nph : mesh.nph), period_(find_periodicity(mesh)),
      geom_(checked_geometry(mesh, period_, opts)), sparse_(std::make_unique<Sparse>()), workers_(std::make_unique<Workers>(opts_.threads)) {
    // A lower bound: the Gauss-point tables, the element slots and a tangent
    // of 18 entries per unknown, factorised at least once more.
    check_memory(1500.0 * mesh.numel + 900.0 * mesh.numnp, "nodes_micro.dat",
                 "the solve of " + std::to_string(mesh.numnp) + " nodes and " + std::to_string(mesh.numel) +
                     " elements (at least)");
    if (nph_ < mesh.nph)
        fail_input("--nph " + std::to_string(nph_) + " is below the largest phase number of elements_micro.dat (" +
                   std::to_string(mesh.nph) + ")");
    if (!opts_.laws.empty())
        for (int e = 1; e <= mesh.numel; ++e)
            if (mesh.mat(e) < 1 || mesh.mat(e) > static_cast<int>(opts_.laws.size()))
                fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) +
                           " has phase " + std::to_string(mesh.mat(e)) + ", but the materials name phases 1 to " +
                           std::to_string(opts_.laws.size()));
    const std::size_t ngp = static_cast<std::size_t>(geom_.ngp);
    const std::size_t nc = static_cast<std::size_t>(mesh.kin.ncomp);
    const int nd = mesh.kin.element_dofs();
    u_.assign(static_cast<std::size_t>(period_.nfree), 0.0);
    rr_.assign(u_.size(), 0.0);
    ctan_gp_.assign(nc * nc * ngp, 0.0);
    eps_gp_.assign(nc * ngp, 0.0);
    sig_gp_.assign(static_cast<std::size_t>(kept_stress(mesh.kin)) * ngp, 0.0);
    for (const PhaseLaw& l : opts_.laws) {
        nslot_ = std::max(nslot_, l.history_size());
        symmetric_ = symmetric_ && l.symmetric_tangent();
    }
    hist_old_.assign(static_cast<std::size_t>(nslot_) * ngp, 0.0);
    hist_new_.assign(static_cast<std::size_t>(nslot_) * ngp, 0.0);
    sig_avg_.n = eps_trial_.n = eps_done_.n = mesh.kin.ncomp;

    // Auto by the size: the solid's large cells go to the iterative solver,
    // which takes the unknowns' nodes (plane strain keeps the factorisation).
    opts_.solver = sparse::resolved(opts.solver, period_.nfree, mesh.kin.dim);
    // A law whose tangent is not symmetric (recovering backstresses) makes
    // the Newton matrix unsymmetric: the direct solvers give way to the LU
    // factorisation, which reads all of it, so that both Newton and the
    // macroscopic tangent are exact (gamg, the solid's large cells, stays).
    if (!symmetric_ && opts_.solver != SolverKind::Gamg) opts_.solver = SolverKind::Lu;
    sparse_->solver = sparse::make_solver(opts_.solver);
    sparse_->solver->use_workers(workers_.get());
    if (opts_.solver == SolverKind::Gamg) {
        const std::size_t dim = static_cast<std::size_t>(mesh.kin.dim);
        std::vector<double> at(static_cast<std::size_t>(period_.nfree));
        for (std::size_t k = 0; k < static_cast<std::size_t>(mesh.numnp); ++k)
            for (std::size_t d = 0; d < dim && period_.master[k] == static_cast<int>(k) + 1; ++d)
                if (const int f = period_.dof[dim * k + d]; f >= 0)
                    at[static_cast<std::size_t>(f)] = mesh.xx(static_cast<int>(d) + 1, static_cast<int>(k) + 1);
        sparse_->solver->use_nodes(mesh.kin.dim, at);
    }
    // Sparsity: unknowns coupled through an element, by columns.
    const bool lower = sparse_->solver->lower_triangle();
    const int n = period_.nfree;
    std::vector<std::vector<int>> cols(static_cast<std::size_t>(n));
    int g[max_dofs];
    for (int e = 1; e <= mesh.numel; ++e) {
        element_dofs(mesh, period_, e, g);
        for (int j = 0; j < nd; ++j)
            for (int i = 0; i < nd; ++i)
                if (g[i] >= 0 && g[j] >= 0 && (!lower || g[i] >= g[j]))
                    cols[static_cast<std::size_t>(g[j])].push_back(g[i]);
    }
    std::vector<int> outer(static_cast<std::size_t>(n) + 1, 0), inner;
    for (int j = 0; j < n; ++j) {
        auto& c = cols[static_cast<std::size_t>(j)];
        std::sort(c.begin(), c.end());
        c.erase(std::unique(c.begin(), c.end()), c.end());
        inner.insert(inner.end(), c.begin(), c.end());
        outer[static_cast<std::size_t>(j) + 1] = static_cast<int>(inner.size());
        std::vector<int>().swap(c);
    }
    SpMat& K = sparse_->K;
    K.resize(n, n);
    K.resizeNonZeros(static_cast<Eigen::Index>(inner.size()));
    std::copy(outer.begin(), outer.end(), K.outerIndexPtr());
    std::copy(inner.begin(), inner.end(), K.innerIndexPtr());
    std::fill(K.valuePtr(), K.valuePtr() + inner.size(), 0.0);
    const std::size_t nd2 = static_cast<std::size_t>(nd) * static_cast<std::size_t>(nd);
    sparse_->slot.assign(nd2 * static_cast<std::size_t>(mesh.numel), -1);
    for (int e = 1; e <= mesh.numel; ++e) {
        element_dofs(mesh, period_, e, g);
        int* s = &sparse_->slot[nd2 * static_cast<std::size_t>(e - 1)];
        for (int j = 0; j < nd; ++j)
            for (int i = 0; i < nd; ++i)
                if (g[i] >= 0 && g[j] >= 0 && (!lower || g[i] >= g[j])) {
                    const int* b = &inner[static_cast<std::size_t>(outer[static_cast<std::size_t>(g[j])])];
                    const int* en = &inner[static_cast<std::size_t>(outer[static_cast<std::size_t>(g[j]) + 1])];
                    s[i + nd * j] = static_cast<int>(std::lower_bound(b, en, g[i]) - inner.data());
                }
    }
    // The element entries of value v go to kg[from[v] .. from[v + 1] - 1] in
    // element order, the order one pass over the elements adds them in; slot
    // then holds each entry's place there.
    Sparse& sp = *sparse_;
    sp.from.assign(inner.size() + 1, 0);
    for (const int v : sp.slot)
        if (v >= 0) ++sp.from[static_cast<std::size_t>(v) + 1];
    std::partial_sum(sp.from.begin(), sp.from.end(), sp.from.begin());
    if (sp.from.back() > INT32_MAX) fail_input("the cell's element matrices exceed the 32-bit table extent");
    std::vector<long long> next(sp.from.begin(), sp.from.end() - 1);
    for (int& v : sp.slot)
        if (v >= 0) v = static_cast<int>(next[static_cast<std::size_t>(v)]++);
    sp.kg.assign(static_cast<std::size_t>(sp.from.back()), 0.0);
    re_.assign(static_cast<std::size_t>(nd) * static_cast<std::size_t>(mesh.numel), 0.0);
}

FullField::~FullField() = default;

const PhaseLaw& FullField::law(int p) const {
    return opts_.laws.empty() ? builtin_law(p, nph_) : opts_.laws[static_cast<std::size_t>(p - 1)];
}

const SpMat& FullField::tangent_matrix() const noexcept { return sparse_->K; }

double FullField::residual(const StateVec& eps) {
    const Kinematics& kin = mesh_.kin;
    if (kin.dim == 2) return residual_of<Kinematics::plane_strain_quad4()>(eps.data());
    if (kin == Kinematics::solid_tet4()) return residual_of<Kinematics::solid_tet4()>(eps.data());
    if (kin == Kinematics::solid_tet10()) return residual_of<Kinematics::solid_tet10()>(eps.data());
    return residual_of<Kinematics::solid_hex8()>(eps.data());
}

void FullField::check_components(const StateVec& eps) const {
    if (eps.n != mesh_.kin.ncomp)
        fail_input("a macroscopic strain of " + std::to_string(eps.n) + " components for " + mesh_.kin.name() +
                   ", which take " + std::to_string(mesh_.kin.ncomp));
}

template <Kinematics Kin>
double FullField::residual_of(const double* eps) {
    using Element = ElementAlgebra<Kin>;
    constexpr Kinematics kin = Kin;
    constexpr int Dim = Kin.dim;
    constexpr int nen = kin.nen, nd = kin.element_dofs(), nc = kin.ncomp, ng = kin.ngauss, ns = Element::kept;
    const auto t0 = Clock::now();
    // The laws at every point, element by element on the threads (in chunks
    // taken as the threads come free: a yielding element costs more than an
    // elastic one); the sums afterwards in element order, as one thread
    // forms them.
    workers_->share(mesh_.numel, [&](int first, int last) {
        int g[nd];
        double ue[nd];
        std::array<double, nc> e3{};
        std::array<double, 6> eps6{}, sig6{};
        std::array<double, 36> c6{};
        double energy = 0;
        for (int e = first + 1; e <= last; ++e) {
            element_dofs<Kin>(mesh_, period_, e, g);
            double* re = &re_[nd * static_cast<std::size_t>(e - 1)];
            for (int i = 0; i < nd; ++i) ue[i] = g[i] < 0 ? 0.0 : u_[static_cast<std::size_t>(g[i])], re[i] = 0.0;
            const PhaseLaw& pl = law(mesh_.mat(e));
            const bool plastic = pl.has_history();
            int corrections = 0;
            for (int gp = 0; gp < ng; ++gp) {
                const std::size_t q = ng * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(gp);
                const std::span<const double> D(&geom_.D[nd * q], nd);
                getbepsmat(e3, D, std::span<const double>(ue, nd), nen, nc, Dim, 1);
                double total[nc];  // the fluctuation's strain plus the macroscopic one
                for (int c = 0; c < nc; ++c) total[c] = e3[static_cast<std::size_t>(c)] + eps[c];
                mandel::to_law<Dim>(total, eps6.data());
                std::span<double> h;
                if (plastic) {
                    const std::size_t ns = static_cast<std::size_t>(nslot_);
                    h = std::span<double>(&hist_new_[ns * q], ns);
                    std::copy_n(&hist_old_[ns * q], ns, h.data());
                }
                integrate_law(pl, eps6, sig6, c6, h, energy, corrections, dt_);
                mandel::tangent_from_law<Dim>(c6.data(), &ctan_gp_[nc * nc * q]);
                mandel::from_law<Dim>(eps6.data(), &eps_gp_[nc * q]);
                Element::keep_stress(sig6.data(), &sig_gp_[ns * q]);
                Element::add_internal_force(D.data(), sig6.data(), geom_.dv[q], re);
            }
        }
    }, element_chunk);
    std::fill(rr_.begin(), rr_.end(), 0.0);
    std::array<double, nc> sum{};
    int g[nd];
    for (int e = 1; e <= mesh_.numel; ++e) {
        for (int gp = 0; gp < ng; ++gp) {
            const std::size_t q = ng * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(gp);
            const double dv = geom_.dv[q];
            for (std::size_t c = 0; c < nc; ++c) sum[c] += sig_gp_[ns * q + static_cast<std::size_t>(Element::state[c])] * dv;
        }
        element_dofs<Kin>(mesh_, period_, e, g);
        const double* re = &re_[nd * static_cast<std::size_t>(e - 1)];
        for (int i = 0; i < nd; ++i)
            if (g[i] >= 0) rr_[static_cast<std::size_t>(g[i])] += re[i];
    }
    for (std::size_t i = 0; i < nc; ++i) sig_avg_[i] = sum[i] / geom_.volume;
    times_.residual += seconds_since(t0);
    ++times_.residual_calls;
    return norm2(rr_);
}

void FullField::tangent() {
    const Kinematics& kin = mesh_.kin;
    if (kin.dim == 2) return tangent_of<Kinematics::plane_strain_quad4()>();
    if (kin == Kinematics::solid_tet4()) return tangent_of<Kinematics::solid_tet4()>();
    if (kin == Kinematics::solid_tet10()) return tangent_of<Kinematics::solid_tet10()>();
    return tangent_of<Kinematics::solid_hex8()>();
}

template <Kinematics Kin>
void FullField::tangent_of() {
    using Element = ElementAlgebra<Kin>;
    constexpr Kinematics kin = Kin;
    constexpr int nd = kin.element_dofs(), nc = kin.ncomp, ng = kin.ngauss;
    const auto t0 = Clock::now();
    // Every element's matrix on the threads, then every stored entry summed
    // over its elements in element order (from 0, as one thread adds them).
    workers_->share(mesh_.numel, [&](int first, int last) {
        double B[ng][nc * nd], cb[ng][nc * nd];
        for (int e = first + 1; e <= last; ++e) {
            for (int gp = 0; gp < ng; ++gp) {
                const std::size_t q = ng * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(gp);
                const double* D = &geom_.D[nd * q];
                double* b = B[gp];
                Element::strain_matrix(D, b);
                const double* C = &ctan_gp_[nc * nc * q];
                for (int c = 0; c < nd; ++c)
                    for (int i = 0; i < nc; ++i) cb[gp][i + nc * c] = Element::cb(C, b, i, c);
            }
            // The entries the stored triangle holds, each summed over the points in order.
            const int* s = &sparse_->slot[nd * nd * static_cast<std::size_t>(e - 1)];
            const double* dv = &geom_.dv[ng * static_cast<std::size_t>(e - 1)];
            double* kg = sparse_->kg.data();
            for (int c = 0; c < nd; ++c)
                for (int r = 0; r < nd; ++r) {
                    const int k = r + nd * c;
                    if (s[k] < 0) continue;
                    double v = 0.0;
                    for (int gp = 0; gp < ng; ++gp) v += Element::btcb(B[gp], cb[gp], r, c) * dv[gp];
                    kg[s[k]] = v;
                }
        }
    }, element_chunk);
    SpMat& K = sparse_->K;
    double* val = K.valuePtr();
    const long long* from = sparse_->from.data();
    const double* kg = sparse_->kg.data();
    workers_->split(static_cast<int>(K.nonZeros()), [&](int first, int last) {
        for (int v = first; v < last; ++v) {
            double sum = 0.0;
            for (long long c = from[v]; c < from[v + 1]; ++c) sum += kg[c];
            val[v] = sum;
        }
    });
    times_.tangent += seconds_since(t0);
}

bool FullField::factorise() {
    Sparse& sp = *sparse_;
    auto t0 = Clock::now();
    // A tangent equal to the one factorised last (elastic steps) needs no new factorisation.
    const std::size_t nnz = static_cast<std::size_t>(sp.K.nonZeros());
    const bool same = sp.analysed && sp.factored.size() == nnz && std::equal(sp.factored.begin(), sp.factored.end(), sp.K.valuePtr());
    if (!sp.analysed) {
        sp.solver->analyse(sp.K);
        times_.nnz_l = sp.solver->factor_entries(), times_.flops = sp.solver->factor_flops();
        sp.analysed = true;
    }
    times_.analyse += seconds_since(t0), t0 = Clock::now();
    const bool ok = same || sp.solver->factorise(sp.K);
    times_.factorise += seconds_since(t0);
    if (!ok) {
        // No usable factor: not a number equals no tangent, so the next one is factorised.
        sp.factored.assign(nnz, std::numeric_limits<double>::quiet_NaN());
        return false;
    }
    if (!same) {
        sp.factored.assign(sp.K.valuePtr(), sp.K.valuePtr() + sp.K.nonZeros());
        ++times_.factorisations;
    }
    return true;
}

StepResult FullField::solve_step(const StateVec& eps, int istp, const Console& out) {
    check_components(eps);
    // The start of the step, for a second try: the history is committed only on convergence.
    // The parts start from the strain of the committed state, known unless
    // the state was set from outside (set_state).
    const bool parts = opts_.cut_depth > 0 && from_known_;
    if (opts_.strain_rate > 0) {  // the step's time from its strain increment
        double d = 0.0;
        for (std::size_t i = 0; i < eps.size(); ++i) d += (eps[i] - eps_done_[i]) * (eps[i] - eps_done_[i]);
        dt_ = std::sqrt(d) / opts_.strain_rate;
    }
    std::vector<double> u_start;
    if (parts) u_start = u_;
    StepResult res;
    const Outcome o = newton(eps, istp, out, false, res);
    if (o == Outcome::Converged) {
        commit();
        return res;
    }
    std::string why = failure(o, istp, res);
    if (!opts_.path.empty()) why += " on path " + opts_.path;
    why += "; norm2(RR) of its iterations:";
    for (std::size_t i = 0; i < res.residuals.size(); ++i) why += (i ? ", " : " ") + shortest(res.residuals[i]);
    if (!parts) fail_stop(why);
    u_ = std::move(u_start);
    return cut_back(eps, istp, out, why, res.corrections);
}

StepResult FullField::cut_back(const StateVec& eps, int istp, const Console& out, const std::string& why, int corrections) {
    // The step in parts of 2^-depth of the increment, counted in units of the smallest one.
    const int deepest = std::min(opts_.cut_depth, 30);
    const long total = 1L << deepest;
    const StateVec from = eps_done_;
    long done = 0;
    int depth = 0, wins = 0;  // wins: parts converged in a row at this depth
    StepResult res;
    res.corrections = corrections;
    const double whole = dt_;  // each part takes its share of the step's time
    while (done < total) {
        const long next = std::min(total, done + (total >> depth));
        dt_ = whole * (static_cast<double>(next - done) / static_cast<double>(total));
        StateVec e = eps;
        if (next < total) {
            const double f = static_cast<double>(next) / static_cast<double>(total);
            for (std::size_t i = 0; i < eps.size(); ++i) e[i] = from[i] + f * (eps[i] - from[i]);
        }
        const std::vector<double> u_part = u_;
        StepResult part;
        const Outcome o = newton(e, istp, out, true, part);
        res.corrections += part.corrections;
        if (o == Outcome::Converged) {
            commit();
            done = next;
            res.residuals = std::move(part.residuals);
            if (opts_.verbose)
                out.put(Say() << "istp=" << istp << "reached" << static_cast<double>(done) / static_cast<double>(total)
                              << "of the step in parts of" << 1.0 / static_cast<double>(1L << depth));
            if (++wins == 2 && depth > 0) --depth, wins = 0;  // grow back after two in a row
            continue;
        }
        u_ = u_part;
        wins = 0;
        if (++depth > deepest) {
            std::string msg = why + "; with a line search and the step halved " + std::to_string(deepest) +
                              " times it stopped at " + shortest(static_cast<double>(done) / static_cast<double>(total)) +
                              " of the step, norm2(RR):";
            for (std::size_t i = 0; i < part.residuals.size(); ++i) msg += (i ? ", " : " ") + shortest(part.residuals[i]);
            fail_stop(msg);
        }
        if (opts_.verbose)
            out.put(Say() << "istp=" << istp << "cut back to parts of" << 1.0 / static_cast<double>(1L << depth)
                          << "of the step at" << static_cast<double>(done) / static_cast<double>(total));
    }
    dt_ = whole;
    res.eps = eps;
    res.sig = sig_avg_;
    return res;
}

void FullField::commit() {
    std::swap(hist_old_, hist_new_);
    eps_done_ = eps_trial_;
    from_known_ = true;
}

void FullField::set_fluctuation(std::span<const double> u) {
    if (u.size() != u_.size()) fail_input("a fluctuation of " + std::to_string(u.size()) + " unknowns for a cell of " +
                                          std::to_string(u_.size()));
    std::copy(u.begin(), u.end(), u_.begin());
}

std::array<double, 9> FullField::macro_tangent() {
    require_plane_strain(mesh_.kin, "the 3 x 3 macroscopic tangent");
    tangent();
    if (!factorise()) fail_stop("the full-field tangent is singular or not positive definite");
    // L_j = int B^T C e_j, the change of the residual with the macroscopic
    // strain j, and int C, in point order.
    const std::size_t n = u_.size();
    // Where the point tangents are not symmetric, the mean stress changes
    // with the fluctuation by int C B: its rows are the same sums over C^T (M).
    std::vector<double> L(3 * n, 0.0), M(symmetric_ ? 0 : 3 * n, 0.0), x(n);
    std::array<double, 9> Cint{};
    int g[8];
    const auto add = [&](std::vector<double>& V, const double* D, const double* C, std::size_t j, const int* g, double dv) {
        const double c1 = C[3 * j], c2 = C[3 * j + 1], c3 = C[3 * j + 2];
        for (int a = 0; a < 4; ++a) {
            const double d1 = D[2 * a], d2 = D[2 * a + 1];
            if (g[2 * a] >= 0) V[j * n + static_cast<std::size_t>(g[2 * a])] += (d1 * c1 + (shear_factor * d2) * c3) * dv;
            if (g[2 * a + 1] >= 0)
                V[j * n + static_cast<std::size_t>(g[2 * a + 1])] += (d2 * c2 + (shear_factor * d1) * c3) * dv;
        }
    };
    for (int e = 1; e <= mesh_.numel; ++e) {
        element_dofs(mesh_, period_, e, g);
        for (int gp = 0; gp < 4; ++gp) {
            const std::size_t q = 4 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(gp);
            const double* D = &geom_.D[8 * q];
            const double* C = &ctan_gp_[9 * q];
            const double dv = geom_.dv[q];
            for (std::size_t k = 0; k < 9; ++k) Cint[k] += C[k] * dv;
            for (std::size_t j = 0; j < 3; ++j) add(L, D, C, j, g, dv);
            if (!symmetric_) {
                double Ct[9];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) Ct[i + 3 * j] = C[j + 3 * i];
                for (std::size_t j = 0; j < 3; ++j) add(M, D, Ct, j, g, dv);
            }
        }
    }
    const std::vector<double>& left = symmetric_ ? L : M;
    std::array<double, 9> C{};
    for (std::size_t j = 0; j < 3; ++j) {
        sparse_->solver->solve(std::span<const double>(&L[j * n], n), x);
        for (std::size_t i = 0; i < 3; ++i) {
            double s = 0;
            for (std::size_t k = 0; k < n; ++k) s += left[i * n + k] * x[k];
            C[i + 3 * j] = (Cint[i + 3 * j] - s) / geom_.volume;
        }
    }
    return C;
}

std::vector<double> FullField::macro_tangent_matrix() {
    if (mesh_.kin.dim == 2) {
        const std::array<double, 9> c = macro_tangent();
        return {c.begin(), c.end()};
    }
    if (mesh_.kin == Kinematics::solid_tet4()) return macro_tangent_of<Kinematics::solid_tet4()>();
    if (mesh_.kin == Kinematics::solid_tet10()) return macro_tangent_of<Kinematics::solid_tet10()>();
    return macro_tangent_of<Kinematics::solid_hex8()>();
}

template <Kinematics Kin>
std::vector<double> FullField::macro_tangent_of() {
    using Element = ElementAlgebra<Kin>;
    constexpr Kinematics kin = Kin;
    constexpr int nd = kin.element_dofs(), nc = kin.ncomp, ng = kin.ngauss;
    tangent();
    if (!factorise()) fail_stop("the full-field tangent is singular or not positive definite");
    // L_j = int B^T C e_j, the change of the residual with the macroscopic
    // strain j, and int C, in point order.
    const std::size_t n = u_.size();
    std::vector<double> L(nc * n, 0.0), M(symmetric_ ? 0 : nc * n, 0.0), x(n);  // M: as in macro_tangent
    std::array<double, nc * nc> Cint{};
    int g[nd];
    double B[nc * nd];
    for (int e = 1; e <= mesh_.numel; ++e) {
        element_dofs<Kin>(mesh_, period_, e, g);
        for (int gp = 0; gp < ng; ++gp) {
            const std::size_t q = ng * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(gp);
            Element::strain_matrix(&geom_.D[nd * q], B);
            const double* C = &ctan_gp_[nc * nc * q];
            const double dv = geom_.dv[q];
            for (std::size_t k = 0; k < nc * nc; ++k) Cint[k] += C[k] * dv;
            for (std::size_t j = 0; j < nc; ++j)
                for (int r = 0; r < nd; ++r) {
                    if (g[r] < 0) continue;
                    double v = 0.0;
                    for (int i = 0; i < nc; ++i) v += B[nc * r + i] * C[static_cast<std::size_t>(i) + nc * j];
                    L[j * n + static_cast<std::size_t>(g[r])] += v * dv;
                    if (symmetric_) continue;
                    double w = 0.0;
                    for (int i = 0; i < nc; ++i) w += B[nc * r + i] * C[j + nc * static_cast<std::size_t>(i)];
                    M[j * n + static_cast<std::size_t>(g[r])] += w * dv;
                }
        }
    }
    const std::vector<double>& left = symmetric_ ? L : M;
    std::vector<double> C(nc * nc);
    for (std::size_t j = 0; j < nc; ++j) {
        sparse_->solver->solve(std::span<const double>(&L[j * n], n), x);
        for (std::size_t i = 0; i < nc; ++i) {
            double s = 0;
            for (std::size_t k = 0; k < n; ++k) s += left[i * n + k] * x[k];
            C[i + nc * j] = (Cint[i + nc * j] - s) / geom_.volume;
        }
    }
    return C;
}

StepResult FullField::solve_trial(const StateVec& eps, int istp, const Console& out) {
    check_components(eps);
    StepResult res;
    const Outcome o = newton(eps, istp, out, false, res);
    if (o != Outcome::Converged) fail_stop(failure(o, istp, res));
    return res;
}

// What a phase's law reported when it failed in the last residual of this
// thread's Newton iteration ("" when it did not): such a residual counts as
// one that is not finite, which the line search and the cut-back handle.
static thread_local std::string law_failed;

std::string FullField::failure(Outcome o, int istp, const StepResult& res) const {
    const double r = res.residuals.empty() ? 0.0 : res.residuals.back();
    if (o == Outcome::Diverged && !law_failed.empty())
        return "a law failed in the full-field Newton iteration of step " + std::to_string(istp) + " (" + law_failed + ")";
    if (o == Outcome::Diverged)
        return "the full-field Newton iteration diverged in step " + std::to_string(istp) + ": norm2(RR)= " + shortest(r);
    return "the full-field Newton iteration did not converge in step " + std::to_string(istp) + " within " +
           std::to_string(opts_.max_iter) + " corrections: norm2(RR)= " + shortest(r);
}

FullField::Outcome FullField::newton(const StateVec& eps, int istp, const Console& out, bool line_search, StepResult& res) {
    res.eps = eps;
    eps_trial_ = eps;
    Sparse& sp = *sparse_;
    sparse::Solver& solver = *sp.solver;
    sp.du.resize(u_.size());
    double r0 = 0, r = 0;
    const auto residual_of_law = [&] {
        try {
            const double v = residual(eps);
            law_failed.clear();
            return v;
        } catch (const Error& e) {
            if (e.kind() == ErrorKind::Input) throw;
            law_failed = e.what();
            return std::numeric_limits<double>::quiet_NaN();
        }
    };
    for (int it = 1;; ++it) {
        // With the line search the residual of the accepted correction is at hand.
        if (!line_search || it == 1) r = residual_of_law();
        if (it == 1) r0 = r;
        res.residuals.push_back(r);
        if (opts_.verbose) out.put(Say() << "istp=" << istp << "iteration=" << it << "norm2(RR)=" << r);
        if (!std::isfinite(r)) return Outcome::Diverged;
        if (r <= opts_.rtol * r0 || r <= opts_.atol) break;
        // Out of corrections: an iteration stalled at the laws' resolution (a
        // point on the edge of yielding, the iterates on either side of it in
        // turn) has done all it can.
        if (it > opts_.max_iter && !(r <= resolution_residual(geom_, mesh_.kin.dim))) return Outcome::NotConverged;
        if (it > opts_.max_iter) break;
        tangent();
        if (!factorise())
            fail_stop("the full-field tangent is singular or not positive definite in step " + std::to_string(istp) +
                      (opts_.path.empty() ? "" : " on path " + opts_.path));
        const auto t0 = Clock::now();
        solver.solve(rr_, sp.du);
        if (!line_search)
            for (std::size_t i = 0; i < u_.size(); ++i) u_[i] -= sp.du[i];
        times_.solve += seconds_since(t0);
        ++res.corrections;
        ++times_.corrections;
        if (line_search) {
            const std::vector<double> base = u_;
            double alpha = 1;
            for (int k = 0;; ++k) {
                for (std::size_t i = 0; i < u_.size(); ++i) u_[i] = base[i] - alpha * sp.du[i];
                const double rt = residual_of_law();
                if (std::isfinite(rt) && rt < (1 - 1e-4 * alpha) * r) {
                    r = rt;
                    break;
                }
                if (k == 10) {
                    res.residuals.push_back(rt);
                    return std::isfinite(rt) ? Outcome::NotConverged : Outcome::Diverged;
                }
                alpha *= 0.5;
                if (opts_.verbose)
                    out.put(Say() << "istp=" << istp << "line search: norm2(RR)=" << rt << "; correction times" << alpha);
            }
        }
    }
    res.sig = sig_avg_;
    return Outcome::Converged;
}

void FullField::get_state(std::span<double> state) const {
    assert(state.size() == state_size());
    std::copy(u_.begin(), u_.end(), state.begin());
    std::copy(hist_old_.begin(), hist_old_.end(), state.begin() + static_cast<std::ptrdiff_t>(u_.size()));
}

void FullField::set_state(std::span<const double> state) {
    assert(state.size() == state_size());
    std::copy(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(u_.size()), u_.begin());
    std::copy(state.begin() + static_cast<std::ptrdiff_t>(u_.size()), state.end(), hist_old_.begin());
    from_known_ = false;  // the strain this state was reached at is not part of it
}

std::vector<double> FullField::nodal_fluctuation() const {
    std::vector<double> v(static_cast<std::size_t>(mesh_.kin.dim) * static_cast<std::size_t>(mesh_.numnp), 0.0);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const int d = period_.dof[i];
        if (d >= 0) v[i] = u_[static_cast<std::size_t>(d)];
    }
    return v;
}

}  // namespace rom::rve
