#pragma once
// Sparse direct solvers behind one interface: the pattern is analysed once,
// then the matrix is factorised and solved as often as its values change
// (Newton's method on one mesh). One implementation per solver:
//   supernodal  the supernodal multifrontal Cholesky factorisation of supernodal.h
//   ldlt        Eigen's simplicial LDL^T
//   cholmod     CHOLMOD's supernodal Cholesky factorisation (through Eigen), on one thread
//   lu          Eigen's sparse LU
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

/// Auto is the measured choice: the supernodal factorisation (the fastest at
/// every size measured, 1.7x to 5x CHOLMOD with Debian's reference BLAS).
enum class SolverKind { Auto, Supernodal, Ldlt, Cholmod, Lu };

/// "auto", "supernodal", "ldlt", "cholmod", "lu"; any other name is an input error.
SolverKind solver_kind(const std::string& name);
/// The name of a kind, Auto resolved ("supernodal", ...).
const char* solver_name(SolverKind kind);
/// Auto made the solver it stands for.
SolverKind resolved(SolverKind kind);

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
};

/// A new solver of the kind (Auto: the one it stands for).
std::unique_ptr<Solver> make_solver(SolverKind kind);

}  // namespace rom::sparse
