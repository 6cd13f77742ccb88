/*
 * Turns a solver's name into a kind and a kind into an object behind the Solver interface. Auto is
 * replaced through resolved() before a name or an object is chosen, so the switches below never
 * meet it. The direct solvers defined here pass each step on to the factorisation they own, which
 * is why analyse(), factorise() and solve() must come in that order.
 */
#include "sparse/solver.h"

#include <Eigen/SparseCholesky>
#include <Eigen/SparseLU>

#include "toolkit/error.h"
#include "sparse/cholmod.h"
#include "sparse/gamg.h"
#include "sparse/supernodal.h"

namespace rom::sparse {

SolverKind solver_kind(const std::string& name) {
    if (name == "auto") return SolverKind::Auto;
    if (name == "supernodal") return SolverKind::Supernodal;
    if (name == "ldlt") return SolverKind::Ldlt;
    if (name == "cholmod") return SolverKind::Cholmod;
    if (name == "lu") return SolverKind::Lu;
    if (name == "gamg") return SolverKind::Gamg;
    fail_input("--solver: expected auto, supernodal, ldlt, cholmod, lu or gamg, found \"" + name + "\"");
}

SolverKind resolved(SolverKind kind) { return kind == SolverKind::Auto ? SolverKind::Supernodal : kind; }

// The size decides for Auto in blocks of 3 only: 23 997 unknowns give Gamg, 12 285 or exactly 20
// 000 the supernodal solver, and blocks of 2 that one at any size.
SolverKind resolved(SolverKind kind, long unknowns, int block) {
    if (kind == SolverKind::Auto && block == 3 && unknowns > gamg_threshold) return SolverKind::Gamg;
    return resolved(kind);
}

const char* solver_name(SolverKind kind) {
    switch (resolved(kind)) {
    case SolverKind::Ldlt: return "ldlt";
    case SolverKind::Cholmod: return "cholmod";
    case SolverKind::Lu: return "lu";
    case SolverKind::Gamg: return "gamg";
    default: return "supernodal";
    }
}

namespace {

class Supernodal final : public Solver {
public:
    void analyse(const Matrix& A) override { chol_.analyse(A); }
    bool factorise(const Matrix& A) override {
        // Only the values are handed on, in A's storage order, so A must be compressed and have
        // exactly the pattern analysed; a different one is not noticed here.
        return chol_.factorise(std::span<const double>(A.valuePtr(), static_cast<std::size_t>(A.nonZeros())));
    }
    void solve(std::span<const double> b, std::span<double> x) override { chol_.solve(b, x); }
    long factor_entries() const noexcept override { return chol_.nnz_l(); }
    double factor_flops() const noexcept override { return chol_.flops(); }
    void use_workers(Workers* workers) noexcept override { chol_.use_workers(workers); }

private:
    SupernodalCholesky chol_;
};

/// One of Eigen's own sparse factorisations.
template <class Factorisation, bool Lower>
class EigenSolver final : public Solver {
public:
    bool lower_triangle() const noexcept override { return Lower; }
    void analyse(const Matrix& A) override { f_.analyzePattern(A); }
    bool factorise(const Matrix& A) override {
        f_.factorize(A);
        return f_.info() == Eigen::Success;
    }
    void solve(std::span<const double> b, std::span<double> x) override {
        const auto n = static_cast<Eigen::Index>(b.size());
        // The maps view the caller's memory in place; the length comes from b, so x must have room
        // for as many values.
        Eigen::Map<Eigen::VectorXd>(x.data(), n) = f_.solve(Eigen::Map<const Eigen::VectorXd>(b.data(), n));
    }

private:
    Factorisation f_;
};

}  // namespace

// Without a size Auto never gives gamg here: a caller that knows its unknowns passes the kind
// through the three-argument resolved() first.
std::unique_ptr<Solver> make_solver(SolverKind kind) {
    switch (resolved(kind)) {
    case SolverKind::Ldlt: return std::make_unique<EigenSolver<Eigen::SimplicialLDLT<Matrix, Eigen::Lower>, true>>();
    case SolverKind::Cholmod: return make_cholmod_solver();
    // The false makes lower_triangle() tell the caller to fill in the whole matrix, which LU
    // needs.
    case SolverKind::Lu: return std::make_unique<EigenSolver<Eigen::SparseLU<Matrix>, false>>();
    case SolverKind::Gamg: return make_gamg_solver();
    default: return std::make_unique<Supernodal>();
    }
}

}  // namespace rom::sparse
