// The integration points of this process's cells (2 x 2 Gauss points of a
// quadrilateral, one of a triangle: their strain operators and the states of
// their models) and the element loops: the strains of a displacement, the
// internal forces from the points' stresses, the tangent matrix from their
// tangents.
#include <algorithm>
#include <cmath>

#include "toolkit/kinematics.h"
#include "toolkit/error.h"
#include "toolkit/stndrdferoutns.h"
#include "fe2/output.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

namespace {

// This process's own material point time, without the wait for the others
// that follows it: PETSc's -log_view reports it per process (ascii_csv) as
// the event MaterialPoints, so that imbalance between processes shows.
PetscLogEvent material_event() {
    // The static's initialiser runs once, so the class and event are registered on the first call,
    // made from residual(), and later calls return the stored id.
    static const PetscLogEvent event = [] {
        PetscClassId id = 0;
        PetscLogEvent e = 0;
        PK(PetscClassIdRegister("romfe2", &id));
        PK(PetscLogEventRegister("MaterialPoints", id, &e));
        return e;
    }();
    return event;
}

}  // namespace

// Numbers this process's nodes, tabulates each local cell's dofs and points, then sizes the
// per-point arrays from the totals. It reads part_, cell_material_ and gid_, which must be set
// before, and appends to local_nodes_, geom_ and cells_ on the assumption that they start empty.
void Problem::setup_points() {
    // This process's cells, grouped by model so that each model's points are one batch.
    std::vector<std::size_t> mine;
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e)
        if (part_[e] == rank_) mine.push_back(e);
    // Sorting by material makes the points of one model contiguous, which the subspans handed to
    // integrate() in residual() rely on. Stability keeps the mesh order within a model.
    std::stable_sort(mine.begin(), mine.end(),
                     [&](std::size_t a, std::size_t b) { return cell_material_[a] < cell_material_[b]; });
    // Here -1 marks a node that no local cell uses and 0 one that is used. The next loop visits
    // each node once and replaces the 0 by its local number, in ascending mesh order.
    std::vector<int> lnode(mesh_.x.size(), -1);
    for (const std::size_t e : mine)
        for (const int n : nodes_of(mesh_.cells[e])) lnode[idx(n)] = 0;
    for (std::size_t n = 0; n < mesh_.x.size(); ++n)
        if (lnode[n] == 0) {
            lnode[n] = static_cast<int>(local_nodes_.size());
            local_nodes_.push_back(n);
        }

    const std::size_t nmat = models_.size();
    mat_first_.assign(nmat + 1, 0);
    long points = 0;
    // This runs over the whole mesh, not over `mine`, so the reported total is that of all
    // processes together.
    for (std::size_t e = 0; e < mesh_.cells.size(); ++e) points += mesh_.cells[e].nen == 4 ? 4 : 1;
    sum_.points = points;
    for (const std::size_t e : mine) {
        const MeshElement& el = mesh_.cells[e];
        const std::size_t nen = idx(el.nen);
        LocalCell lc;
        lc.cell = e;
        lc.material = idx(cell_material_[e]);
        lc.first_point = geom_.size();
        lc.points = el.nen == 4 ? 4 : 1;
        lc.ndof = 2 * nen;
        std::array<double, 8> X{};
        for (std::size_t a = 0; a < nen; ++a) {
            const std::size_t n = idx(el.n[a]);
            X[2 * a] = mesh_.x[n][0];
            X[2 * a + 1] = mesh_.x[n][1];
            for (int d = 0; d < 2; ++d) {
                // ldof indexes the scattered local vector read in strains(), gdof the global
                // vector and matrix filled in residual() and jacobian(). Both hold x and y of a
                // node side by side: local node 3 has ldof 6 and 7.
                lc.ldof[2 * a + idx(d)] = 2 * lnode[n] + d;
                lc.gdof[2 * a + idx(d)] = 2 * gid_[n] + d;
            }
        }
        double sign = 0;
        for (std::size_t q = 0; q < lc.points; ++q) {
            // A triangle gets its centroid with weight 1/2, the area of the reference triangle.
            // For a quadrilateral q = 0..3 runs counterclockwise through (-,-), (+,-), (+,+),
            // (-,+), each of weight 1.
            std::array<double, 3> xi{1.0 / 3.0, 1.0 / 3.0, 0.0};
            double w = 0.5;
            if (el.nen == 4) {
                xi = {q == 0 || q == 3 ? -gauss_a : gauss_a, q < 2 ? -gauss_a : gauss_a, 0.0};
                w = 1.0;
            }
            // Degenerate or non-convex cells are refused before the inverse Jacobian is formed.
            std::array<double, 12> N{};
            getshpxi(2, el.nen, 1, xi, N);
            double j11 = 0, j12 = 0, j21 = 0, j22 = 0, area = 0;
            for (std::size_t a = 0; a < nen; ++a) {
                j11 += X[2 * a] * N[3 * a];
                j12 += X[2 * a] * N[3 * a + 1];
                j21 += X[2 * a + 1] * N[3 * a];
                j22 += X[2 * a + 1] * N[3 * a + 1];
            }
            const double det = j11 * j22 - j12 * j21;
            // The shoelace sum gives twice the signed area (2 for a unit square). It only sets the
            // scale of the test below, so that the test does not depend on the mesh's length unit.
            for (std::size_t a = 0; a < nen; ++a) {
                const std::size_t b = (a + 1) % nen;
                area += X[2 * a] * X[2 * b + 1] - X[2 * b] * X[2 * a + 1];
            }
            // The comparison is negated so that a NaN Jacobian is refused too. `sign` holds the
            // previous point's determinant, 0 before the first, so a cell whose determinants are
            // all negative (nodes listed clockwise) passes and only a change between points is an
            // error.
            if (!(std::fabs(det) > 1e-12 * std::fabs(area)) || (sign != 0 && det * sign <= 0))
                fail_input(mesh_.file.string() + ": element " + std::to_string(el.tag) +
                           " is degenerate or not convex (its Jacobian vanishes or changes sign)");
            sign = det;
            double detJ = 0;
            std::array<double, 12> G{};
            getshp(std::span<const double>(X).first(2 * nen), 2, el.nen, 1, 1, detJ, G, xi);
            PointGeometry pg;
            // The absolute value keeps the integration weight positive for cells numbered
            // clockwise.
            pg.dv = std::fabs(detJ) * w;
            for (std::size_t a = 0; a < nen; ++a) {
                const double dx = G[3 * a], dy = G[3 * a + 1], Na = G[3 * a + 2];
                // B has three rows with a fixed stride of 8, also for a triangle, which uses only
                // the first 6 columns. The shear row is (du/dy + dv/dx)/sqrt(2) = sqrt(2) eps12,
                // so stresses and tangents must carry the same scaling for B^T s to give the nodal
                // forces.
                pg.B[2 * a] = dx;
                pg.B[8 + 2 * a + 1] = dy;
                pg.B[16 + 2 * a] = dy * inv_sqrt2;
                pg.B[16 + 2 * a + 1] = dx * inv_sqrt2;
                pg.x[0] += Na * X[2 * a];
                pg.x[1] += Na * X[2 * a + 1];
            }
            geom_.push_back(pg);
        }
        mat_first_[lc.material + 1] += lc.points;
        cells_.push_back(lc);
    }
    // Turns counts into offsets: 8 points of model 0 and 3 of model 1 stand as {0, 8, 3} and
    // become {0, 8, 11}, so model 1 owns points 8 to 10. A model without local points gets an
    // empty range.
    for (std::size_t m = 0; m < nmat; ++m) mat_first_[m + 1] += mat_first_[m];
    state_first_.assign(nmat + 1, 0);
    // State values are packed model by model, since state_size() can differ between models; the
    // offsets count doubles, not points.
    for (std::size_t m = 0; m < nmat; ++m)
        state_first_[m + 1] = state_first_[m] + (mat_first_[m + 1] - mat_first_[m]) * models_[m]->state_size();
    const std::size_t np = geom_.size();
    strain_.assign(3 * np, 0.0);
    stress_.assign(3 * np, 0.0);
    tangent_.assign(9 * np, 0.0);
    szz_.assign(np, 0.0);
    outcome_.assign(np, {});
    state_old_.assign(state_first_.back(), 0.0);
    // Initial states go into state_old_, and the copy afterwards gives state_new_ the same size
    // and content before the first integration.
    for (std::size_t m = 0; m < nmat; ++m)
        for (std::size_t q = mat_first_[m]; q < mat_first_[m + 1]; ++q) models_[m]->initial_state(point_state(state_old_, m, q));
    state_new_ = state_old_;
}

// Fetches the displacements of the local cells' nodes, including those owned by other processes,
// and stores e = B u at 3 q + r for each local point. The scatter is collective, so a process
// without cells must call this as well.
void Problem::strains(Vec x) {
    PK(VecScatterBegin(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    PK(VecScatterEnd(scatter_, x, xl_, INSERT_VALUES, SCATTER_FORWARD));
    const PetscScalar* u = nullptr;
    PK(VecGetArrayRead(xl_, &u));
    for (const LocalCell& lc : cells_)
        for (const std::size_t q : lc.point_range()) {
            const PointGeometry& g = geom_[q];
            for (std::size_t r = 0; r < 3; ++r) {
                double e = 0.0;
                for (std::size_t j = 0; j < lc.ndof; ++j) e += g.B[8 * r + j] * u[lc.ldof[j]];
                strain_[3 * q + r] = e;
            }
        }
    PK(VecRestoreArrayRead(xl_, &u));
}

// Computes f = internal minus external forces at x, then applies the constraints. On the way it
// overwrites strains, stresses, tangents and state_new_, while state_old_ is only read, so each
// evaluation starts from the same old state. If a point fails on some process, failed_ is set and
// f is left unwritten: callers must check failed_ before using f.
void Problem::residual(Vec x, Vec f) {
    auto t0 = Clock::now();
    strains(x);
    failed_ = false;
    int fail = 0;
    PK(PetscLogEventBegin(material_event(), 0, 0, 0, 0));
    for (std::size_t m = 0; m < models_.size(); ++m) {
        const std::size_t q0 = mat_first_[m], q1 = mat_first_[m + 1];
        if (q1 == q0) continue;
        const std::size_t s0 = state_first_[m], s1 = state_first_[m + 1];
        std::string reason;
        models_[m]->integrate(std::span<const double>(strain_).subspan(3 * q0, 3 * (q1 - q0)),
                              std::span<const double>(state_old_).subspan(s0, s1 - s0),
                              std::span<double>(stress_).subspan(3 * q0, 3 * (q1 - q0)),
                              std::span<double>(tangent_).subspan(9 * q0, 9 * (q1 - q0)),
                              std::span<double>(state_new_).subspan(s0, s1 - s0),
                              std::span<IntegrationOutcome>(outcome_).subspan(q0, q1 - q0), opts_.threads, &reason);
        // Only the first failed point of a model is reported, and a later model's failure replaces
        // the text. The text stays on the process that owns the point.
        for (std::size_t q = q0; q < q1; ++q)
            if (!outcome_[q].converged) {
                fail = 1;
                failure_ = "integration point at (" + shortest(geom_[q].x[0]) + ", " + shortest(geom_[q].x[1]) + "): " + reason;
                break;
            }
        sum_.integrations += static_cast<long>(q1 - q0);
    }
    PK(PetscLogEventEnd(material_event(), 0, 0, 0, 0));
    // The maximum of the 0/1 flags tells all processes whether a point failed on one of them. They
    // must take the same branch, because the vector assembly below is collective and would hang if
    // some had returned.
    MPI_Allreduce(MPI_IN_PLACE, &fail, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    // This time includes the scatter in strains() and the wait for the slowest process, which the
    // logged event leaves out.
    sum_.time_material += since(t0);
    t0 = Clock::now();
    if (fail) {
        failed_ = true;
        return;
    }

    // The cells add into fint_, so the previous evaluation's sums must be cleared first.
    PK(VecSet(fint_, 0.0));
    std::array<double, 8> fe{};
    for (const LocalCell& lc : cells_) {
        fe.fill(0.0);
        for (const std::size_t q : lc.point_range()) {
            const PointGeometry& g = geom_[q];
            for (std::size_t j = 0; j < lc.ndof; ++j) {
                double s = 0.0;
                for (std::size_t r = 0; r < 3; ++r) s += g.B[8 * r + j] * stress_[3 * q + r];
                fe[j] += s * g.dv;
            }
        }
        // Rows may belong to another process; PETSc holds such entries back and sends them in the
        // assembly calls that follow.
        PK(VecSetValues(fint_, static_cast<PetscInt>(lc.ndof), lc.gdof.data(), fe.data(), ADD_VALUES));
    }
    PK(VecAssemblyBegin(fint_));
    PK(VecAssemblyEnd(fint_));
    PK(VecWAXPY(f, -1.0, fext_, fint_));
    constrained_residual(x, f);
    // Remembering x after a complete evaluation lets jacobian() see that the stored tangents
    // belong to it.
    PK(VecCopy(x, xlast_));
    have_last_ = true;
    sum_.time_assembly += since(t0);
}

// Assembles the sum of B^T C B dv over the cells from the tangents that residual() stored, then
// eliminates the constrained dofs. Where x differs from the last completed evaluation, the
// residual is evaluated again first, which also overwrites the stresses and state_new_.
void Problem::jacobian(Vec x, Mat J, Vec lift, Vec rhs) {
    PetscBool same = PETSC_FALSE;
    if (have_last_) PK(VecEqual(x, xlast_, &same));
    if (!same) residual(x, scratch_);  // the tangents belong to the last residual's point
    const auto t0 = Clock::now();
    PK(MatZeroEntries(J));
    std::array<double, 64> ke{};
    std::array<double, 24> cb{};
    for (const LocalCell& lc : cells_) {
        const std::size_t ndof = lc.ndof;
        ke.fill(0.0);
        for (const std::size_t q : lc.point_range()) {
            const PointGeometry& g = geom_[q];
            // The tangent is stored by columns: entry (a, b) is C[a + 3 b].
            const double* C = tangent_.data() + 9 * q;
            // C B (3 x ndof), then B^T (C B) dv.
            for (std::size_t a = 0; a < 3; ++a)
                for (std::size_t j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    for (std::size_t b = 0; b < 3; ++b) s += C[a + 3 * b] * g.B[8 * b + j];
                    cb[8 * a + j] = s;
                }
            for (std::size_t i = 0; i < ndof; ++i)
                for (std::size_t j = 0; j < ndof; ++j) {
                    double s = 0.0;
                    for (std::size_t a = 0; a < 3; ++a) s += g.B[8 * a + i] * cb[8 * a + j];
                    // ke is packed by rows with stride ndof, the layout MatSetValues expects by
                    // default; a triangle fills only the first 36 of the 64 entries.
                    ke[ndof * i + j] += s * g.dv;
                }
        }
        const auto n = static_cast<PetscInt>(ndof);
        PK(MatSetValues(J, n, lc.gdof.data(), n, lc.gdof.data(), ke.data(), ADD_VALUES));
    }
    PK(MatAssemblyBegin(J, MAT_FINAL_ASSEMBLY));
    PK(MatAssemblyEnd(J, MAT_FINAL_ASSEMBLY));
    std::vector<PetscInt> rows;
    rows.reserve(constraints_.size());
    for (const Constraint& k : constraints_) rows.push_back(k.row);
    // rhs, where given, loses the columns times lift and takes lift in the constrained rows.
    PK(MatZeroRowsColumns(J, static_cast<PetscInt>(rows.size()), rows.data(), 1.0, lift, rhs));
    sum_.time_assembly += since(t0);
}

}  // namespace rom::fe2::problem
