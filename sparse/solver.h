#pragma once
// Sparse direct solvers behind one interface: the pattern is analysed once,
// then the matrix is factorised and solved as often as its values change
// (Newton's method on one mesh). One implementation per solver:
//   supernodal  the supernodal multifrontal Cholesky factorisation of supernodal.h
//   ldlt        Eigen's simplicial LDL^T
//   cholmod     CHOLMOD's supernodal Cholesky factorisation (through Eigen), on one thread
//   lu          Eigen's sparse LU
//   gamg        PETSc's conjugate gradients on algebraic multigrid (gamg.h), iterative
// The symmetric solvers read the lower triangle only, LU the whole matrix.
#include <memory>
#include <span>
#include <string>

#include <Eigen/SparseCore>

namespace rom {
class Workers;
}

namespace rom::sparse {

using Matrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

/// Auto is the measured choice: the supernodal factorisation (the fastest
/// direct solver at every size measured, 1.7x to 5x CHOLMOD with Debian's
/// reference BLAS), and gamg for the solid's cells above gamg_threshold.
enum class SolverKind { Auto, Supernodal, Ldlt, Cholmod, Lu, Gamg };

/// "auto", "supernodal", "ldlt", "cholmod", "lu", "gamg"; any other name is an input error.
SolverKind solver_kind(const std::string& name);
/// The name of a kind, Auto resolved without a size ("supernodal", ...).
const char* solver_name(SolverKind kind);
/// Auto made the solver it stands for where the size is not known: the supernodal one.
SolverKind resolved(SolverKind kind);

/// Unknowns above which Auto takes gamg for unknowns in blocks of 3 (the
/// solid's hexahedral cells). bench_solver3d, one factorisation and solve
/// against GAMG's set-up and solve: GAMG 1.4x to 1.7x as fast at 12^3 and
/// 16^3 cells (5 181 and 12 285 unknowns) against the factorisation on 3
/// threads, 2.3x at 20^3 (23 997), 3.9x at 24^3 (41 469), the factor 15x its
/// memory; a solve with a factor kept (elastic steps) is 3x to 4x dearer
/// with GAMG. Plane strain (blocks of 2) keeps the factorisation at any size.
constexpr long gamg_threshold = 20000;
/// Auto made the solver it stands for on `unknowns` unknowns in blocks of
/// `block` (the dimension); any other kind as it is.
SolverKind resolved(SolverKind kind, long unknowns, int block);

class Solver {
public:
    virtual ~Solver() = default;
    /// True: the solver reads the lower triangle of the matrix (compressed
    /// columns, sorted rows); false: all of it.
    virtual bool lower_triangle() const noexcept { return true; }
    /// Analyses the pattern of A; later factorisations take matrices of exactly this pattern.
    virtual void analyse(const Matrix& A) = 0;
    /// Factorises A. False, leaving no usable factor, when A is singular (for
    /// the Cholesky solvers: not positive definite) or holds a value that is not a number.
    virtual bool factorise(const Matrix& A) = 0;
    /// x = A^-1 b after a successful factorisation (x and b do not overlap).
    virtual void solve(std::span<const double> b, std::span<double> x) = 0;
    /// Entries of the factor and floating-point operations of one
    /// factorisation, where the solver counts them (0 otherwise).
    virtual long factor_entries() const noexcept { return 0; }
    virtual double factor_flops() const noexcept { return 0; }
    /// The threads of later factorisations, where the solver uses them (the
    /// supernodal one); nullptr: the calling one only.
    virtual void use_workers(Workers* /*workers*/) noexcept {}
    /// The nodes of the unknowns, where the solver uses them (gamg: the
    /// block size and the rigid-body modes of its multigrid), before
    /// analyse(): the unknowns come in blocks of `block` (the dimension), one
    /// per node, and `coords` holds each block's node coordinates in turn
    /// (as many values as unknowns).
    virtual void use_nodes(int /*block*/, std::span<const double> /*coords*/) {}
    /// Iterations of the last solve and the reason it ended with, where the
    /// solver iterates (0 and "" otherwise).
    virtual int iterations() const noexcept { return 0; }
    virtual std::string converged_reason() const { return {}; }
};

/// A new solver of the kind (Auto: the one it stands for without a size;
/// gamg with its default options).
std::unique_ptr<Solver> make_solver(SolverKind kind);

}  // namespace rom::sparse
