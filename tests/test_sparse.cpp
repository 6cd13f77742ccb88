// The sparse solvers: the supernodal Cholesky factorisation against Eigen's
// simplicial LDL^T on random sparse SPD matrices, refactorisation on one
// pattern, the pivots it refuses; every solver behind the interface against
// LAPACK's dense solution of small systems and on the same matrices; CHOLMOD
// on one thread and silent; the full-field solve with every solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/SparseCholesky>

#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "sparse/solver.h"
#include "sparse/supernodal.h"
#include "toolkit/workers.h"
#include "testutil.h"

using namespace rom::sparse;
using namespace rom::rve;
using SpMat = Matrix;
using Ordering = SupernodalCholesky::Ordering;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

namespace {

/// The lower triangle of a random symmetric positive definite matrix: each
/// entry below the diagonal present with probability `density`, values in
/// [-1, 1], the diagonal the row's absolute sum plus one, then scaled
/// symmetrically by factors between 1 and `spread` (condition number about
/// spread^2).
SpMat random_spd(int n, double density, double spread, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0), p(0.0, 1.0), s(0.0, 1.0);
    std::vector<Eigen::Triplet<double>> t;
    std::vector<double> diag(static_cast<std::size_t>(n), 1.0), scale(static_cast<std::size_t>(n));
    for (double& f : scale) f = std::pow(spread, s(gen));
    for (int j = 0; j < n; ++j)
        for (int i = j + 1; i < n; ++i)
            if (p(gen) < density) {
                const double v = u(gen);
                t.emplace_back(i, j, v);
                diag[static_cast<std::size_t>(i)] += std::abs(v), diag[static_cast<std::size_t>(j)] += std::abs(v);
            }
    for (int j = 0; j < n; ++j) t.emplace_back(j, j, diag[static_cast<std::size_t>(j)]);
    for (auto& e : t)
        e = Eigen::Triplet<double>(e.row(), e.col(),
                                   e.value() * scale[static_cast<std::size_t>(e.row())] * scale[static_cast<std::size_t>(e.col())]);
    SpMat A(n, n);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

/// An N x N periodic grid of four-node cells with two unknowns per node (the
/// first node fixed): the cell's pattern, with the element matrix of a
/// Laplacian on each component plus a coupling.
SpMat periodic_grid(int N) {
    const auto node = [N](int i, int j) { return ((j + N) % N) * N + (i + N) % N; };
    std::vector<Eigen::Triplet<double>> t;
    for (int j = 0; j < N; ++j)
        for (int i = 0; i < N; ++i) {
            const int nd[4] = {node(i, j), node(i + 1, j), node(i + 1, j + 1), node(i, j + 1)};
            int g[8];
            for (int a = 0; a < 4; ++a)
                for (int d = 0; d < 2; ++d) g[2 * a + d] = nd[a] == 0 ? -1 : 2 * nd[a] + d - 2;
            for (int c = 0; c < 8; ++c)
                for (int r = 0; r < 8; ++r) {
                    if (g[r] < 0 || g[c] < 0 || g[r] < g[c]) continue;
                    const double lap = r % 2 != c % 2 ? 0.0 : r == c ? 2.0 / 3.0 : (r / 2 + c / 2) % 2 == 1 ? -1.0 / 6.0 : -1.0 / 3.0;
                    t.emplace_back(g[r], g[c], lap + 0.01);  // plus a positive semidefinite coupling
                }
        }
    SpMat A(2 * N * N - 2, 2 * N * N - 2);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

/// An N x N x N periodic grid of eight-node cells with three unknowns per
/// node (the first node fixed), each component's element matrix a discrete
/// Laplacian's, plus a coupling of all: a 3-D cell's pattern.
SpMat periodic_grid3(int N) {
    const auto node = [N](int i, int j, int k) { return ((k % N) * N + j % N) * N + i % N; };
    std::vector<Eigen::Triplet<double>> t;
    for (int k = 0; k < N; ++k)
        for (int j = 0; j < N; ++j)
            for (int i = 0; i < N; ++i) {
                int g[24];
                for (int a = 0; a < 8; ++a) {
                    const int nd = node(i + a % 2, j + a / 2 % 2, k + a / 4);
                    for (int d = 0; d < 3; ++d) g[3 * a + d] = nd == 0 ? -1 : 3 * nd + d - 3;
                }
                for (int c = 0; c < 24; ++c)
                    for (int r = 0; r < 24; ++r) {
                        if (g[r] < 0 || g[c] < 0 || g[r] < g[c]) continue;
                        const double lap = r % 3 != c % 3 ? 0.0 : r == c ? 1.0 : -1.0 / 7.0;
                        t.emplace_back(g[r], g[c], lap + 0.01);
                    }
            }
    SpMat A(3 * N * N * N - 3, 3 * N * N * N - 3);
    A.setFromTriplets(t.begin(), t.end());
    return A;
}

std::vector<double> random_vector(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> b(static_cast<std::size_t>(n));
    for (double& v : b) v = u(gen);
    return b;
}

double max_abs(const Eigen::VectorXd& v) { return v.size() == 0 ? 0.0 : v.cwiseAbs().maxCoeff(); }

/// Largest difference of the supernodal solution of A x = b from the
/// simplicial LDL^T one, relative to the largest component of the latter.
double difference_from_ldlt(const SpMat& A, Ordering ordering, unsigned seed) {
    SupernodalCholesky chol;
    chol.analyse(A, ordering);
    EXPECT_TRUE(chol.factorise(std::span<const double>(A.valuePtr(), static_cast<std::size_t>(A.nonZeros()))));
    const std::vector<double> b = random_vector(static_cast<int>(A.rows()), seed);
    std::vector<double> x(b.size());
    chol.solve(b, x);
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower> ldlt(A);
    EXPECT_EQ(ldlt.info(), Eigen::Success);
    const Eigen::VectorXd ref = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), A.rows()));
    const Eigen::VectorXd d = Eigen::Map<const Eigen::VectorXd>(x.data(), A.rows()) - ref;
    return max_abs(d) / max_abs(ref);
}

}  // namespace

// Shapes that reach every path of the kernels: one unknown, no coupling, a
// chain (one long tree), dense blocks wider than a panel, random fill,
// separate components, the unit cell's pattern.
TEST(Supernodal, SolvesAsSimplicialLdltOnRandomSpdMatrices) {
    struct Case {
        const char* what;
        SpMat A;
    };
    SpMat chain(300, 300);
    {
        std::vector<Eigen::Triplet<double>> t;
        for (int j = 0; j < 300; ++j) {
            t.emplace_back(j, j, 4.0);
            if (j + 1 < 300) t.emplace_back(j + 1, j, -1.0);
            if (j + 7 < 300) t.emplace_back(j + 7, j, 0.5);
        }
        chain.setFromTriplets(t.begin(), t.end());
    }
    SpMat two(400, 400);  // two components: a dense 150 block and a sparse 250 block
    {
        const SpMat a = random_spd(150, 1.0, 10.0, 7), b = random_spd(250, 0.02, 10.0, 8);
        std::vector<Eigen::Triplet<double>> t;
        for (int j = 0; j < 150; ++j)
            for (SpMat::InnerIterator it(a, j); it; ++it) t.emplace_back(it.row(), j, it.value());
        for (int j = 0; j < 250; ++j)
            for (SpMat::InnerIterator it(b, j); it; ++it) t.emplace_back(it.row() + 150, j + 150, it.value());
        two.setFromTriplets(t.begin(), t.end());
    }
    const Case cases[] = {
        {"one unknown", random_spd(1, 0.0, 1.0, 1)},
        {"diagonal", random_spd(40, 0.0, 100.0, 2)},
        {"chain", chain},
        {"dense 5", random_spd(5, 1.0, 10.0, 3)},
        {"dense 203", random_spd(203, 1.0, 30.0, 4)},
        {"sparse 500", random_spd(500, 0.01, 30.0, 5)},
        {"fill 300", random_spd(300, 0.05, 30.0, 6)},
        {"two components", two},
        {"periodic grid 16", periodic_grid(16)},
    };
    for (const Case& c : cases)
        for (const Ordering o : {Ordering::Metis, Ordering::Amd})
            EXPECT_LT(difference_from_ldlt(c.A, o, 11), 1e-12) << c.what << (o == Ordering::Amd ? " amd" : " metis");
}

// The four-wide update kernel (AVX2, where the processor has it) against the
// two-wide one: the same factor to the bit, on shapes with fronts of every
// width.
TEST(Supernodal, BothUpdateKernelsGiveTheSameFactor) {
    using Kernel = SupernodalCholesky::Kernel;
    if (!SupernodalCholesky::has_kernel(Kernel::Four)) GTEST_SKIP() << "the processor has no AVX2";
    const SpMat cases[] = {random_spd(5, 1.0, 10.0, 3), random_spd(203, 1.0, 30.0, 4), random_spd(300, 0.05, 30.0, 6),
                           random_spd(500, 0.01, 30.0, 5), periodic_grid(16), periodic_grid(33)};
    for (const SpMat& A : cases) {
        SupernodalCholesky two, four;
        two.use_kernel(Kernel::Two);
        four.use_kernel(Kernel::Four);
        ASSERT_EQ(two.kernel(), Kernel::Two);
        ASSERT_EQ(four.kernel(), Kernel::Four);
        const std::span<const double> values(A.valuePtr(), static_cast<std::size_t>(A.nonZeros()));
        two.analyse(A);
        four.analyse(A);
        ASSERT_TRUE(two.factorise(values));
        ASSERT_TRUE(four.factorise(values));
        ASSERT_EQ(two.factor().size(), four.factor().size());
        EXPECT_EQ(std::memcmp(two.factor().data(), four.factor().data(), sizeof(double) * two.factor().size()), 0)
            << A.rows() << " unknowns";
    }
}

// On threads the subtrees of the elimination tree are factorised apart and
// the large updates of the fronts above them split by blocks: the factor is
// the one of a single thread to the bit, with either kernel, on a cell's
// tangent in a plastic step and on shapes of other trees; a refused pivot in
// a subtree is refused on threads too, and leaves nothing behind.
TEST(Supernodal, FactorOnThreadsIsTheOneOfOneThread) {
    using Kernel = SupernodalCholesky::Kernel;
    CellLayout layout;
    layout.n = 40;
    layout.radius = radius_for_count(layout, 300);
    const Mesh mesh = make_unit_cell(layout);
    SolverOptions opts;
    opts.threads = 2;
    FullField ff(mesh, opts);
    for (int k = 1; k <= 2; ++k) ff.solve_step(driver_path()[static_cast<std::size_t>(k - 1)], k, rom::Console());
    const SpMat cell = ff.tangent_matrix();
    struct Case {
        const char* what;
        SpMat A;
    };
    // (the grid of 150 is large enough for the solve on threads too)
    const Case cases[] = {{"cell 40", cell},
                          {"periodic grid 33", periodic_grid(33)},
                          {"periodic grid 150", periodic_grid(150)},
                          {"sparse 500", random_spd(500, 0.01, 30.0, 5)}};
    rom::Workers pool(2);
    ASSERT_EQ(pool.threads(), 2);
    for (const Case& c : cases)
        for (const Kernel kernel : {Kernel::Two, Kernel::Four}) {
            SCOPED_TRACE(std::string(c.what) + (kernel == Kernel::Two ? " two-wide" : " four-wide"));
            const std::span<const double> values(c.A.valuePtr(), static_cast<std::size_t>(c.A.nonZeros()));
            SupernodalCholesky one, many;
            one.use_kernel(kernel), many.use_kernel(kernel);
            many.use_workers(&pool);
            one.analyse(c.A), many.analyse(c.A);
            ASSERT_TRUE(one.factorise(values));
            ASSERT_TRUE(many.factorise(values));
            EXPECT_EQ(one.subtrees(), 0);
            EXPECT_GE(many.subtrees(), 2);
            ASSERT_EQ(one.factor().size(), many.factor().size());
            EXPECT_EQ(std::memcmp(one.factor().data(), many.factor().data(), sizeof(double) * one.factor().size()), 0);
            // A negative pivot in the first column (a leaf's), then the values again.
            std::vector<double> bad(values.begin(), values.end());
            bad[static_cast<std::size_t>(c.A.outerIndexPtr()[0])] = -1.0;
            EXPECT_FALSE(many.factorise(bad));
            ASSERT_TRUE(many.factorise(values));
            EXPECT_EQ(std::memcmp(one.factor().data(), many.factor().data(), sizeof(double) * one.factor().size()), 0);
            std::vector<double> x(static_cast<std::size_t>(c.A.rows())), y(x.size());
            const std::vector<double> b = random_vector(static_cast<int>(c.A.rows()), 41);
            one.solve(b, x), many.solve(b, y);
            EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * x.size()), 0);
        }
}

// On a 3-D grid the fronts above the subtrees are large: the factor is the
// same to the bit on one and two threads, and the update matrices on two
// threads take at most two and a half times the room of one thread's (each
// has its place only until its parent's front has added it; all at once
// took more than four times).
TEST(Supernodal, FactorOfA3dGridOnThreads) {
    const SpMat A = periodic_grid3(12);
    const std::span<const double> values(A.valuePtr(), static_cast<std::size_t>(A.nonZeros()));
    SupernodalCholesky one;
    one.analyse(A);
    ASSERT_TRUE(one.factorise(values));
    rom::Workers pool(2);
    ASSERT_EQ(pool.threads(), 2);
    SupernodalCholesky two;
    two.use_workers(&pool);
    two.analyse(A);
    for (int round = 0; round < 2; ++round) {  // the second in the places of the first
        ASSERT_TRUE(two.factorise(values));
        EXPECT_GE(two.subtrees(), 2);
        ASSERT_EQ(one.factor().size(), two.factor().size());
        EXPECT_EQ(std::memcmp(one.factor().data(), two.factor().data(), sizeof(double) * one.factor().size()), 0);
    }
    EXPECT_LE(two.work_entries(), 5 * one.work_entries() / 2) << one.work_entries();
    std::vector<double> x(static_cast<std::size_t>(A.rows())), y(x.size());
    const std::vector<double> b = random_vector(static_cast<int>(A.rows()), 7);
    one.solve(b, x), two.solve(b, y);
    EXPECT_EQ(std::memcmp(x.data(), y.data(), sizeof(double) * x.size()), 0);
}

// Newton factorises one pattern again and again: nothing of an earlier
// factorisation (or of a refused one) may remain in the next.
TEST(Supernodal, RefactorisesThePatternWithNewValues) {
    const SpMat A1 = random_spd(260, 0.03, 10.0, 21);
    SpMat A2 = A1, bad = A1;
    std::mt19937 gen(22);
    std::uniform_real_distribution<double> u(0.5, 1.5);
    for (int j = 0; j < A2.outerSize(); ++j)
        for (SpMat::InnerIterator it(A2, j); it; ++it) it.valueRef() *= it.row() == j ? 2.0 : u(gen);
    bad.coeffRef(130, 130) = -1.0;
    SupernodalCholesky chol;
    chol.analyse(A1);
    const auto values = [](const SpMat& A) { return std::span<const double>(A.valuePtr(), static_cast<std::size_t>(A.nonZeros())); };
    const std::vector<double> b = random_vector(260, 23);
    std::vector<double> x1(b.size()), x2(b.size()), x(b.size());
    ASSERT_TRUE(chol.factorise(values(A1)));
    chol.solve(b, x1);
    ASSERT_TRUE(chol.factorise(values(A2)));
    chol.solve(b, x2);
    EXPECT_FALSE(chol.factorise(values(bad)));
    ASSERT_TRUE(chol.factorise(values(A1)));
    chol.solve(b, x);
    EXPECT_EQ(x, x1);  // the same values give the same digits
    Eigen::SimplicialLDLT<SpMat, Eigen::Lower> ldlt(A2);
    const Eigen::VectorXd ref = ldlt.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), 260));
    EXPECT_LT(max_abs(Eigen::Map<const Eigen::VectorXd>(x2.data(), 260) - ref) / max_abs(ref), 1e-12);
    // x may be b itself
    std::vector<double> y = b;
    chol.solve(y, y);
    EXPECT_EQ(y, x1);
}

TEST(Supernodal, RefusesPivotsThatAreNotPositive) {
    struct Case {
        const char* what;
        int n;
        std::vector<Eigen::Triplet<double>> lower;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"negative", 1, {{0, 0, -2.0}}},
        {"indefinite", 2, {{0, 0, 1.0}, {1, 0, 2.0}, {1, 1, 1.0}}},
        {"singular", 3, {{0, 0, 1.0}, {1, 0, 1.0}, {1, 1, 1.0}, {2, 2, 1.0}}},
        {"zero diagonal", 2, {{0, 0, 1.0}, {1, 1, 0.0}}},
        {"no diagonal entry", 2, {{0, 0, 1.0}, {1, 0, 0.0}}},
        {"not a number", 2, {{0, 0, 1.0}, {1, 0, nan}, {1, 1, 1.0}}},
        {"infinite", 2, {{0, 0, std::numeric_limits<double>::infinity()}, {1, 1, 1.0}}},
    };
    for (const Case& c : cases) {
        SpMat A(c.n, c.n);
        A.setFromTriplets(c.lower.begin(), c.lower.end());
        SupernodalCholesky chol;
        chol.analyse(A);
        EXPECT_FALSE(chol.factorise(std::span<const double>(A.valuePtr(), static_cast<std::size_t>(A.nonZeros())))) << c.what;
    }
}


namespace {

const SolverKind every_solver[] = {SolverKind::Supernodal, SolverKind::Ldlt, SolverKind::Cholmod, SolverKind::Lu};

/// The matrix a solver reads, from a lower triangle: that, or all of it.
SpMat as_read(const Solver& s, const SpMat& lower) {
    if (s.lower_triangle()) return lower;
    return SpMat(lower.selfadjointView<Eigen::Lower>());
}

std::vector<double> solved(Solver& s, const std::vector<double>& b) {
    std::vector<double> x(b.size());
    s.solve(b, x);
    return x;
}

double relative_difference(const std::vector<double>& x, const Eigen::VectorXd& ref) {
    return max_abs(Eigen::Map<const Eigen::VectorXd>(x.data(), ref.size()) - ref) / max_abs(ref);
}

/// The number of threads of this process.
int threads() {
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
}

}  // namespace

TEST(Solver, NamesAndKinds) {
    const struct {
        const char* name;
        SolverKind kind;
        const char* resolved;
    } cases[] = {
        {"auto", SolverKind::Auto, "supernodal"}, {"supernodal", SolverKind::Supernodal, "supernodal"},
        {"ldlt", SolverKind::Ldlt, "ldlt"},       {"cholmod", SolverKind::Cholmod, "cholmod"},
        {"lu", SolverKind::Lu, "lu"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(solver_kind(c.name), c.kind) << c.name;
        EXPECT_STREQ(solver_name(c.kind), c.resolved) << c.name;
    }
    EXPECT_EQ(resolved(SolverKind::Auto), SolverKind::Supernodal);
    EXPECT_EQ(make_solver(SolverKind::Lu)->lower_triangle(), false);
    for (const SolverKind k : {SolverKind::Auto, SolverKind::Supernodal, SolverKind::Ldlt, SolverKind::Cholmod})
        EXPECT_TRUE(make_solver(k)->lower_triangle()) << solver_name(k);
    const rom::Error e = romtest::thrown([] { solver_kind("umfpack"); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    EXPECT_STREQ(e.what(), "--solver: expected auto, supernodal, ldlt, cholmod, lu or gamg, found \"umfpack\"");
}

/// LAPACK's dense solvers, the reference for the sparse ones.
extern "C" {
void dposv_(const char* uplo, const int* n, const int* nrhs, double* a, const int* lda, double* b, const int* ldb, int* info);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
}

namespace {

/// x = A^-1 b by LAPACK on the dense symmetric matrix of lower triangle A:
/// dposv (Cholesky) when `positive`, else dgesv (LU with row pivoting).
Eigen::VectorXd dense_solution(const SpMat& lower, const std::vector<double>& b, bool positive) {
    const int n = static_cast<int>(lower.rows()), one = 1;
    Eigen::MatrixXd A = Eigen::MatrixXd(SpMat(lower.selfadjointView<Eigen::Lower>()));
    Eigen::VectorXd x = Eigen::Map<const Eigen::VectorXd>(b.data(), n);
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    int info = -1;
    if (positive) dposv_("L", &n, &one, A.data(), &n, x.data(), &n, &info);
    else dgesv_(&n, &one, A.data(), &n, ipiv.data(), x.data(), &n, &info);
    EXPECT_EQ(info, 0);
    return x;
}

}  // namespace

// Small systems, where the dense solution is the plain reference: every
// solver agrees with LAPACK's Cholesky solve to far below the Newton
// tolerance.
TEST(Solver, EverySolverSolvesSmallSpdSystemsAsDenseLapack) {
    const struct {
        const char* what;
        SpMat A;
    } cases[] = {
        {"one unknown", random_spd(1, 0.0, 1.0, 61)},
        {"diagonal 12", random_spd(12, 0.0, 100.0, 62)},
        {"dense 9", random_spd(9, 1.0, 10.0, 63)},
        {"sparse 80", random_spd(80, 0.08, 30.0, 64)},
        {"periodic grid 4", periodic_grid(4)},
    };
    for (const auto& c : cases) {
        const std::vector<double> b = random_vector(static_cast<int>(c.A.rows()), 65);
        const Eigen::VectorXd ref = dense_solution(c.A, b, true);
        for (const SolverKind k : every_solver) {
            const std::unique_ptr<Solver> s = make_solver(k);
            s->analyse(as_read(*s, c.A));
            ASSERT_TRUE(s->factorise(as_read(*s, c.A))) << c.what << " " << solver_name(k);
            EXPECT_LT(relative_difference(solved(*s, b), ref), 1e-13) << c.what << " " << solver_name(k);
        }
    }
}

// A symmetric matrix that is regular but not positive definite: the
// Cholesky solvers refuse it (the full field stops on "singular or not
// positive definite"), LDL^T and LU solve it as LAPACK's LU does.
TEST(Solver, IndefiniteMatrixRefusedByTheCholeskySolversAlone) {
    SpMat A(4, 4);
    const std::vector<Eigen::Triplet<double>> t = {{0, 0, 4.0}, {1, 0, 1.0}, {1, 1, -3.0}, {2, 1, 0.5},
                                                   {2, 2, 2.0}, {3, 0, 0.25}, {3, 3, 5.0}};
    A.setFromTriplets(t.begin(), t.end());
    const std::vector<double> b = {1.0, -2.0, 0.5, 3.0};
    const Eigen::VectorXd ref = dense_solution(A, b, false);
    const struct {
        SolverKind kind;
        bool solves;
    } cases[] = {{SolverKind::Supernodal, false}, {SolverKind::Cholmod, false}, {SolverKind::Ldlt, true}, {SolverKind::Lu, true}};
    for (const auto& c : cases) {
        const std::unique_ptr<Solver> s = make_solver(c.kind);
        s->analyse(as_read(*s, A));
        ASSERT_EQ(s->factorise(as_read(*s, A)), c.solves) << solver_name(c.kind);
        if (c.solves) {
            EXPECT_LT(relative_difference(solved(*s, b), ref), 1e-14) << solver_name(c.kind);
        }
    }
}

// Every solver as Newton uses it: one analysis, factorisations with new
// values, a singular matrix of the same pattern refused, and then the first
// values again giving the first digits.
TEST(Solver, EverySolverFactorisesOnePatternAgainAndAgain) {
    const SpMat grids[] = {random_spd(500, 0.01, 30.0, 41), periodic_grid(16)};
    for (const SpMat& A1 : grids) {
        const int n = static_cast<int>(A1.rows());
        SpMat A2 = A1, singular = A1;
        std::mt19937 gen(42);
        std::uniform_real_distribution<double> u(0.5, 1.5);
        for (int j = 0; j < n; ++j)
            for (SpMat::InnerIterator it(A2, j); it; ++it) it.valueRef() *= it.row() == j ? 2.0 : u(gen);
        // row and column n / 2 zero: exactly singular
        for (int j = 0; j < n; ++j)
            for (SpMat::InnerIterator it(singular, j); it; ++it)
                if (it.row() == n / 2 || j == n / 2) it.valueRef() = 0.0;
        const std::vector<double> b = random_vector(n, 43);
        const Eigen::Map<const Eigen::VectorXd> bv(b.data(), n);
        const Eigen::VectorXd x1_ref = Eigen::SimplicialLDLT<SpMat, Eigen::Lower>(A1).solve(bv);
        const Eigen::VectorXd x2_ref = Eigen::SimplicialLDLT<SpMat, Eigen::Lower>(A2).solve(bv);
        for (const SolverKind k : every_solver) {
            SCOPED_TRACE(std::string(solver_name(k)) + " n=" + std::to_string(n));
            const std::unique_ptr<Solver> s = make_solver(k);
            s->analyse(as_read(*s, A1));
            ASSERT_TRUE(s->factorise(as_read(*s, A1)));
            const std::vector<double> x1 = solved(*s, b);
            EXPECT_LT(relative_difference(x1, x1_ref), 1e-12);
            ASSERT_TRUE(s->factorise(as_read(*s, A2)));
            EXPECT_LT(relative_difference(solved(*s, b), x2_ref), 1e-12);
            EXPECT_FALSE(s->factorise(as_read(*s, singular)));
            ASSERT_TRUE(s->factorise(as_read(*s, A1)));
            EXPECT_EQ(solved(*s, b), x1);
            EXPECT_EQ(s->factor_entries() > 0, k == SolverKind::Supernodal);
            EXPECT_EQ(s->factor_flops() > 0, k == SolverKind::Supernodal);
        }
    }
}

// Debian's CHOLMOD runs parts of its factorisation on four OpenMP threads,
// which spin between them; here it keeps to the calling thread, on the main
// thread and on others.
TEST(Solver, CholmodRunsOnTheCallingThreadAlone) {
    const SpMat A = periodic_grid(64);
    const std::vector<double> b = random_vector(static_cast<int>(A.rows()), 51);
    const int before = threads();
    const auto factorise_and_solve = [&] {
        const std::unique_ptr<Solver> s = make_solver(SolverKind::Cholmod);
        s->analyse(A);
        EXPECT_TRUE(s->factorise(A));
        return solved(*s, b);
    };
    const std::vector<double> x = factorise_and_solve();
    EXPECT_EQ(threads(), before);
    std::vector<double> y;
    std::thread worker([&] {
        y = factorise_and_solve();
        EXPECT_EQ(threads(), before + 1);
    });
    worker.join();
    EXPECT_EQ(y, x);
}

// What CHOLMOD reports goes to the caller, never to the standard streams: a
// matrix that is not positive definite is a refused factorisation, an error
// stops the computation with CHOLMOD's words.
TEST(Solver, CholmodReportsToItsCaller) {
    SpMat indefinite(2, 2);
    const std::vector<Eigen::Triplet<double>> t = {{0, 0, 1.0}, {1, 0, 2.0}, {1, 1, 1.0}};
    indefinite.setFromTriplets(t.begin(), t.end());
    const std::unique_ptr<Solver> s = make_solver(SolverKind::Cholmod);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    s->analyse(indefinite);
    const bool ok = s->factorise(indefinite);
    const rom::Error e = romtest::thrown([&] { s->factorise(random_spd(3, 1.0, 1.0, 52)); });
    std::fflush(stdout);
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(ok);
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
    EXPECT_EQ(e.kind(), rom::ErrorKind::Stop);
    EXPECT_STREQ(e.what(), "CHOLMOD: A and L dimensions do not match (status -4)");
}

// The default cell's tangent in a plastic step, as Newton factorises it.
TEST(FullFieldSolvers, SupernodalSolvesTheCellTangentAsSimplicialLdlt) {
    CellLayout layout;
    layout.radius = radius_for_count(layout, 622);
    const Mesh mesh = make_unit_cell(layout);
    SolverOptions opts;
    opts.solver = SolverKind::Supernodal;
    FullField ff(mesh, opts);
    const StrainPath path = driver_path();
    for (int k = 1; k <= 3; ++k) ff.solve_step(path[static_cast<std::size_t>(k - 1)], k, rom::Console());
    const SpMat& K = ff.tangent_matrix();
    ASSERT_EQ(K.rows(), 6270);
    for (const Ordering o : {Ordering::Metis, Ordering::Amd}) EXPECT_LT(difference_from_ldlt(K, o, 31), 1e-12);
}

// Along the first steps of the driver's path every solver takes the
// corrections of the LDL^T solver and gives its stress to far below the
// Newton tolerance.
TEST(FullFieldSolvers, EverySolverMatchesTheLdltSolver) {
    CellLayout layout;
    layout.n = 24;
    layout.radius = radius_for_count(layout, 110, false);
    const Mesh mesh = make_unit_cell(layout);
    const StrainPath path = driver_path();
    SolverOptions ref;
    ref.solver = SolverKind::Ldlt;
    FullField fref(mesh, ref);
    std::vector<StepResult> expected;
    for (int k = 1; k <= 30; ++k) expected.push_back(fref.solve_step(path[static_cast<std::size_t>(k - 1)], k, rom::Console()));
    for (const SolverKind kind : {SolverKind::Supernodal, SolverKind::Cholmod, SolverKind::Lu}) {
        SolverOptions a;
        a.solver = kind;
        FullField fa(mesh, a);
        ASSERT_EQ(fa.solver(), kind);
        int plastic = 0;
        for (int k = 1; k <= 30; ++k) {
            const StepResult ra = fa.solve_step(path[static_cast<std::size_t>(k - 1)], k, rom::Console());
            const StepResult& rb = expected[static_cast<std::size_t>(k - 1)];
            EXPECT_EQ(ra.corrections, rb.corrections) << solver_name(kind) << " " << k;
            plastic += ra.corrections > 1;
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(ra.sig[i], rb.sig[i], 1e-10 * std::abs(rb.sig[0]) + 1e-12) << solver_name(kind) << " " << k << " " << i;
        }
        EXPECT_GE(plastic, 10) << solver_name(kind);
    }
}

// A node in no element leaves its unknowns without stiffness: every solver
// stops on the singular tangent, with the one message (CHOLMOD's own words
// printed nowhere). The programs refuse such a mesh before solving, so the
// mesh is built here.
TEST(FullFieldSolvers, SingularTangentStopsEverySolver) {
    Mesh mesh;
    mesh.numnp = 10;
    mesh.numel = 4;
    mesh.xx = rom::Table<double>(2, 10);
    const double xy[10][2] = {{0, 0}, {0.5, 0}, {1, 0}, {0, 0.5}, {0.5, 0.5}, {1, 0.5}, {0, 1}, {0.5, 1}, {1, 1}, {0.25, 0.25}};
    for (int k = 1; k <= 10; ++k) mesh.xx(1, k) = xy[k - 1][0], mesh.xx(2, k) = xy[k - 1][1];
    mesh.els = rom::Table<std::int32_t>(4, 4);
    const std::int32_t els[4][4] = {{1, 2, 5, 4}, {2, 3, 6, 5}, {4, 5, 8, 7}, {5, 6, 9, 8}};
    for (int e = 1; e <= 4; ++e)
        for (int a = 1; a <= 4; ++a) mesh.els(a, e) = els[e - 1][a - 1];
    mesh.mat = rom::Table<std::int32_t>(4);
    for (int e = 1; e <= 3; ++e) mesh.mat(e) = 1;
    mesh.mat(4) = 2;
    mesh.nph = 2;
    for (const SolverKind kind :
         {SolverKind::Auto, SolverKind::Supernodal, SolverKind::Ldlt, SolverKind::Cholmod, SolverKind::Lu}) {
        SolverOptions opts;
        opts.solver = kind;
        FullField ff(mesh, opts);
        testing::internal::CaptureStdout();
        const rom::Error e = romtest::thrown([&] { ff.solve_step(driver_path()[0], 1, rom::Console()); });
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << solver_name(kind);
        EXPECT_EQ(e.kind(), rom::ErrorKind::Stop) << solver_name(kind);
        EXPECT_STREQ(e.what(), "the full-field tangent is singular or not positive definite in step 1")
            << solver_name(kind);
    }
}
