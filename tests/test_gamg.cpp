// The conjugate gradients on GAMG: on the periodic elasticity matrices of
// small square and cubic cells (two phases) they give the supernodal solve's
// solution to the tolerance asked for, the true residual below it; matrices
// that are not positive definite stop the computation with PETSc's reason;
// Auto's choice by size; rvereduce solve --solver gamg.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

#include "sparse/gamg.h"
#include "sparse/solver.h"
#include "toolkit/kinematics.h"
#include "toolkit/stndrdferoutns.h"
#include "testutil.h"

using namespace rom::sparse;

namespace {

/// The stiffness matrix of a periodic grid of N^Dim unit-cell elements
/// (4-node quadrilaterals or 8-node hexahedra of side 1/N), isotropic
/// elasticity with shear modulus 1, or 4.5 in a central inclusion (elements
/// whose centre lies within 0.3 of the cell's), Poisson's ratio 0.3; node 0
/// fixed (unless `all_free`), the others' unknowns node by node. The lower
/// triangle, the nodes' coordinates and the right-hand side of a
/// macroscopic strain.
struct Grid {
    Matrix lower;
    std::vector<double> coords, rhs;
};

template <int Dim>
Grid elastic_grid(int N, bool all_free = false) {
    constexpr int nen = Dim == 2 ? 4 : 8, nd = Dim * nen;
    const rom::Kinematics kin = rom::kinematics_for<Dim>;
    const double h = 1.0 / N;
    // The element's nodes in natural coordinates (the Gauss points' over gauss_a).
    std::array<std::array<int, 3>, nen> corner{};
    std::vector<double> X(Dim * nen);
    for (int a = 0; a < nen; ++a) {
        const std::array<double, 3> g = rom::gauss_point(kin, a + 1);
        for (int d = 0; d < Dim; ++d) {
            corner[a][d] = g[d] > 0 ? 1 : 0;
            X[Dim * a + d] = corner[a][d] * h;
        }
    }
    // Element matrices of lambda = 1, mu = 0 and of lambda = 0, mu = 1.
    std::vector<double> kl(nd * nd, 0.0), km(nd * nd, 0.0), G((Dim + 1) * nen);
    for (int g = 1; g <= kin.ngauss; ++g) {
        const std::array<double, 3> xi = rom::gauss_point(kin, g);
        double detJ = 0;
        rom::getshp(X, Dim, nen, 1, 1, detJ, G, xi);
        for (int a = 0; a < nen; ++a)
            for (int b = 0; b < nen; ++b) {
                double dot = 0;
                for (int k = 0; k < Dim; ++k) dot += G[(Dim + 1) * a + k] * G[(Dim + 1) * b + k];
                for (int i = 0; i < Dim; ++i)
                    for (int j = 0; j < Dim; ++j) {
                        const double gai = G[(Dim + 1) * a + i], gbj = G[(Dim + 1) * b + j];
                        const double gaj = G[(Dim + 1) * a + j], gbi = G[(Dim + 1) * b + i];
                        const int r = Dim * a + i, c = Dim * b + j;
                        kl[r + nd * c] += gai * gbj * detJ;
                        km[r + nd * c] += ((i == j ? dot : 0.0) + gaj * gbi) * detJ;
                    }
            }
    }
    int nodes = 1;
    for (int d = 0; d < Dim; ++d) nodes *= N;
    const int first = all_free ? 0 : 1, n = Dim * (nodes - first);
    Grid grid;
    grid.coords.assign(static_cast<std::size_t>(n), 0.0);
    grid.rhs.assign(static_cast<std::size_t>(n), 0.0);
    const auto node_of = [&](const std::array<int, 3>& ijk) {
        int m = 0;
        for (int d = Dim - 1; d >= 0; --d) m = m * N + (ijk[d] % N);
        return m;
    };
    for (int m = first; m < nodes; ++m)
        for (int d = 0, r = m; d < Dim; ++d, r /= N) grid.coords[static_cast<std::size_t>(Dim * (m - first) + d)] = (r % N) * h;
    // The macroscopic strain's displacement at the element's nodes.
    double E[3][3] = {{1e-3, 4e-4, 0}, {4e-4, -2e-4, 3e-4}, {0, 3e-4, 5e-4}};
    std::vector<double> ulin(nd);
    for (int a = 0; a < nen; ++a)
        for (int i = 0; i < Dim; ++i) {
            ulin[Dim * a + i] = 0;
            for (int j = 0; j < Dim; ++j) ulin[Dim * a + i] += E[i][j] * X[Dim * a + j];
        }
    std::vector<Eigen::Triplet<double>> t;
    for (int e = 0; e < nodes; ++e) {
        std::array<int, 3> ijk{};
        double dist2 = 0;
        for (int d = 0, r = e; d < Dim; ++d, r /= N) {
            ijk[d] = r % N;
            const double c = (ijk[d] + 0.5) * h - 0.5;
            dist2 += c * c;
        }
        const double mu = dist2 < 0.09 ? 4.5 : 1.0, lambda = 2 * mu * 0.3 / (1 - 2 * 0.3);
        int dof[nd];
        for (int a = 0; a < nen; ++a) {
            std::array<int, 3> at = ijk;
            for (int d = 0; d < Dim; ++d) at[d] += corner[a][d];
            const int m = node_of(at);
            for (int d = 0; d < Dim; ++d) dof[Dim * a + d] = m < first ? -1 : Dim * (m - first) + d;
        }
        for (int c = 0; c < nd; ++c)
            for (int r = 0; r < nd; ++r) {
                const double k = lambda * kl[r + nd * c] + mu * km[r + nd * c];
                if (dof[r] >= 0) grid.rhs[static_cast<std::size_t>(dof[r])] -= k * ulin[c];
                if (dof[r] >= 0 && dof[c] >= 0 && dof[r] >= dof[c]) t.emplace_back(dof[r], dof[c], k);
            }
    }
    grid.lower.resize(n, n);
    grid.lower.setFromTriplets(t.begin(), t.end());
    grid.lower.makeCompressed();
    return grid;
}

Grid grid_of(int dim, int N, bool all_free = false) { return dim == 2 ? elastic_grid<2>(N, all_free) : elastic_grid<3>(N, all_free); }

std::vector<double> solution(Solver& s, const Grid& g) {
    s.analyse(g.lower);
    EXPECT_TRUE(s.factorise(g.lower));
    std::vector<double> x(g.rhs.size());
    s.solve(g.rhs, x);
    return x;
}

double max_abs_difference(const std::vector<double>& x, const std::vector<double>& ref) {
    double d = 0, m = 0;
    for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, std::abs(x[i] - ref[i])), m = std::max(m, std::abs(ref[i]));
    return d / m;
}

/// ||b - A x|| / ||b|| of the symmetric matrix of lower triangle A.
double relative_residual(const Matrix& lower, const std::vector<double>& b, const std::vector<double>& x) {
    const auto n = static_cast<Eigen::Index>(b.size());
    const Eigen::VectorXd r = Eigen::Map<const Eigen::VectorXd>(b.data(), n) -
                              lower.selfadjointView<Eigen::Lower>() * Eigen::Map<const Eigen::VectorXd>(x.data(), n);
    return r.norm() / Eigen::Map<const Eigen::VectorXd>(b.data(), n).norm();
}

}  // namespace

// In plane strain and in the solid, at every tolerance: the true residual
// below it and the supernodal solution within a few orders of it, the
// difference falling with the tolerance.
TEST(Gamg, SolvesPeriodicElasticityAsTheSupernodalFactorisation) {
    const struct {
        int dim, N;
    } cases[] = {{2, 12}, {3, 6}};
    for (const auto& c : cases) {
        const Grid g = grid_of(c.dim, c.N);
        const std::unique_ptr<Solver> direct = make_solver(SolverKind::Supernodal);
        const std::vector<double> ref = solution(*direct, g);
        double last = 1;
        for (const double rtol : {1e-6, 1e-10, 1e-12}) {
            SCOPED_TRACE("dim " + std::to_string(c.dim) + " rtol " + std::to_string(rtol));
            const std::unique_ptr<Solver> s = make_gamg_solver({rtol, 500});
            s->use_nodes(c.dim, g.coords);
            const std::vector<double> x = solution(*s, g);
            EXPECT_EQ(s->converged_reason(), "CONVERGED_RTOL");
            EXPECT_GT(s->iterations(), 1);
            EXPECT_LT(s->iterations(), 60);
            EXPECT_LE(relative_residual(g.lower, g.rhs, x), rtol);
            const double diff = max_abs_difference(x, ref);
            EXPECT_LT(diff, 1e3 * rtol);
            EXPECT_LT(diff, last);
            last = diff;
        }
    }
}

// Newton's use: one analysis, new values factorised (the preconditioner set
// up again), and the first values again giving the first digits; a zero
// right-hand side.
TEST(Gamg, SetsUpAgainForNewValuesOfOnePattern) {
    const Grid g = grid_of(3, 5);
    Grid g2 = g;
    for (Eigen::Index k = 0; k < g2.lower.nonZeros(); ++k) g2.lower.valuePtr()[k] *= 3.0;
    const std::unique_ptr<Solver> s = make_solver(SolverKind::Gamg);
    s->use_nodes(3, g.coords);
    const std::vector<double> x1 = solution(*s, g);
    ASSERT_TRUE(s->factorise(g2.lower));
    std::vector<double> x2(x1.size());
    s->solve(g.rhs, x2);
    for (std::size_t i = 0; i < x1.size(); ++i) EXPECT_NEAR(3.0 * x2[i], x1[i], 1e-8 * std::abs(x1[0]) + 1e-14);
    ASSERT_TRUE(s->factorise(g.lower));
    s->solve(g.rhs, x2);
    EXPECT_EQ(x2, x1);
    // A zero right-hand side: the zero solution, at once.
    const std::vector<double> zero(x1.size(), 0.0);
    s->solve(zero, x2);
    EXPECT_EQ(x2, zero);
    EXPECT_EQ(s->iterations(), 0);
}

// Not positive definite: a value that is not a number or a diagonal entry
// that is not positive is refused at the set-up (as the Cholesky solvers
// refuse their pivots); an indefinite matrix of positive diagonal, and the
// singular one of a cell with no node fixed, stop the computation in the
// solve with PETSc's reason. Nothing is printed.
TEST(Gamg, MatricesNotPositiveDefiniteStopTheComputation) {
    const Grid g = grid_of(3, 4);
    const int n = static_cast<int>(g.lower.rows());
    {
        Matrix bad = g.lower;
        bad.coeffRef(5, 5) = std::nan("");
        const std::unique_ptr<Solver> s = make_gamg_solver();
        s->use_nodes(3, g.coords);
        s->analyse(bad);
        EXPECT_FALSE(s->factorise(bad));
        bad.coeffRef(5, 5) = 0.0;
        EXPECT_FALSE(s->factorise(bad));
        EXPECT_TRUE(s->factorise(g.lower));
    }
    // The diagonal shifted down by half its smallest entry: still
    // positive, the matrix indefinite (its smallest eigenvalue is far below).
    Matrix indefinite = g.lower;
    double dmin = INFINITY;
    for (int j = 0; j < n; ++j) dmin = std::min(dmin, indefinite.coeff(j, j));
    for (int j = 0; j < n; ++j) indefinite.coeffRef(j, j) -= dmin / 2;
    const Grid free = grid_of(3, 4, true);
    std::vector<double> b(free.rhs.size());
    std::mt19937 gen(7);
    std::uniform_real_distribution<double> u(-1, 1);
    for (double& v : b) v = u(gen);
    const struct {
        const char* what;
        const Matrix& A;
        const std::vector<double>& coords;
        const std::vector<double>& b;
        const char* reason;
    } cases[] = {{"indefinite", indefinite, g.coords, g.rhs, "DIVERGED_INDEFINITE_MAT"},
                 {"singular", free.lower, free.coords, b, "DIVERGED_DTOL"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<Solver> s = make_gamg_solver({1e-10, 200});
        s->use_nodes(3, c.coords);
        s->analyse(c.A);
        ASSERT_TRUE(s->factorise(c.A));
        std::vector<double> x(c.b.size());
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const rom::Error e = romtest::thrown([&] { s->solve(c.b, x); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(e.kind(), rom::ErrorKind::Stop);
        const std::string expected = std::string("the conjugate gradients on GAMG did not converge: ") + c.reason + " after ";
        EXPECT_EQ(std::string(e.what()).substr(0, expected.size()), expected) << e.what();
        EXPECT_EQ(s->converged_reason(), c.reason);
    }
}

// Auto keeps the supernodal factorisation in plane strain at every size and
// in the solid up to the threshold, gamg above it; the name and its errors.
TEST(Gamg, NamesAndTheChoiceBySize) {
    EXPECT_EQ(solver_kind("gamg"), SolverKind::Gamg);
    EXPECT_STREQ(solver_name(SolverKind::Gamg), "gamg");
    EXPECT_EQ(resolved(SolverKind::Auto), SolverKind::Supernodal);
    const struct {
        SolverKind kind;
        long unknowns;
        int block;
        SolverKind expected;
    } cases[] = {
        {SolverKind::Auto, 100000000, 2, SolverKind::Supernodal},
        {SolverKind::Auto, gamg_threshold, 3, SolverKind::Supernodal},
        {SolverKind::Auto, gamg_threshold + 1, 3, SolverKind::Gamg},
        {SolverKind::Supernodal, 100000000, 3, SolverKind::Supernodal},
        {SolverKind::Gamg, 10, 2, SolverKind::Gamg},
        {SolverKind::Lu, 100000000, 3, SolverKind::Lu},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolved(c.kind, c.unknowns, c.block), c.expected) << c.unknowns << " " << c.block;
    EXPECT_TRUE(make_solver(SolverKind::Gamg)->lower_triangle());
    const rom::Error e = romtest::thrown([] { make_gamg_solver({0.0, 10}); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    EXPECT_STREQ(e.what(), "gamg: the relative tolerance must lie between 0 and 1");
}

// The program takes --solver gamg: the default cell's first steps, their
// stresses those of the supernodal solve to far below the Newton tolerance.
TEST(Gamg, RvereduceSolvesWithGamg) {
    romtest::TempDir dir;
    ASSERT_EQ(romtest::run("rvereduce", dir.path(), "", "mesh --quiet --cells 16 --radius 0.3").status, 0);
    const auto a = romtest::run("rvereduce", dir.path(), "", "solve --steps 4");
    ASSERT_EQ(a.status, 0) << a.err;
    const std::string direct = romtest::read_file(dir.path() / "sigeps_full.dat");
    const auto b = romtest::run("rvereduce", dir.path(), "", "solve --steps 4 --solver gamg");
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, "");
    const std::string iterative = romtest::read_file(dir.path() / "sigeps_full.dat");
    std::istringstream da(direct), db(iterative);
    double va = 0, vb = 0;
    int values = 0;
    while (da >> va) {
        ASSERT_TRUE(db >> vb);
        EXPECT_NEAR(vb, va, 1e-9 * (std::abs(va) + 1e-3));
        ++values;
    }
    EXPECT_EQ(values, 5 * 6);
    const rom::Error e = romtest::thrown([] { solver_kind("petsc"); });
    EXPECT_STREQ(e.what(), "--solver: expected auto, supernodal, ldlt, cholmod, lu or gamg, found \"petsc\"");
}
