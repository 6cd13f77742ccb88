#include "sparse/gamg.h"

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

#ifdef ROM_SPARSE_NO_PETSC
// The fuzzing build has no PETSc.
namespace rom::sparse {
std::unique_ptr<Solver> make_gamg_solver(const GamgOptions&) { fail_input("--solver gamg: this build has no PETSc"); }
std::string petsc_reason(int reason) { return std::to_string(reason); }
}  // namespace rom::sparse
#else

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <petscksp.h>

namespace rom::sparse {

std::string petsc_reason(int reason) {
    const char* name = KSPConvergedReasons[reason];
    return name ? name : std::to_string(reason);
}

namespace {

// PETSc's objects and its global state (the error handlers, the object
// registry, the log) are not safe between threads: every call of these
// solvers holds this lock.
std::mutex& petsc_lock() {
    static std::mutex m;
    return m;
}

void finish_petsc() {
    std::lock_guard<std::mutex> lock(petsc_lock());
    PetscBool finalized = PETSC_TRUE;
    if (PetscFinalized(&finalized) == 0 && !finalized) PetscFinalize();
}

/// PETSc running: the program's own (romfe2 starts it with its options), or
/// started here once, without signal handlers of its own and without reading
/// .petscrc files (PETSC_OPTIONS still applies).
void start_petsc() {
    static std::once_flag once;
    std::call_once(once, [] {
        PetscBool initialized = PETSC_FALSE;
        PetscInitialized(&initialized);
        if (initialized) return;
        static char arg0[] = "rom", arg1[] = "-no_signal_handler", arg2[] = "-skip_petscrc";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        int argc = 3;
        char** pargv = argv;
        if (PetscInitialize(&argc, &pargv, nullptr, nullptr) != 0) fail_stop("gamg: PETSc could not start");
        petsc_lock();  // made before the exit handler is registered, so gone only after it ran
        std::atexit(finish_petsc);
    });
}

/// PETSc's errors returned, not printed, while it lives.
class Quiet {
public:
    Quiet() { PetscPushErrorHandler(PetscReturnErrorHandler, nullptr); }
    ~Quiet() { PetscPopErrorHandler(); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

void check(PetscErrorCode code, const char* call) {
    if (code == 0) return;
    const char* text = nullptr;
    PetscErrorMessage(code, &text, nullptr);
    fail_stop(std::string("gamg: ") + call + " failed: " + (text ? text : "PETSc error " + std::to_string(code)));
}
#define PC_CHECK(call) check((call), #call)

class Gamg final : public Solver {
public:
    explicit Gamg(const GamgOptions& opts) : opts_(opts) { start_petsc(); }
    ~Gamg() override {
        std::lock_guard<std::mutex> lock(petsc_lock());
        PetscBool finalized = PETSC_TRUE;
        if (PetscFinalized(&finalized) != 0 || finalized) return;  // PETSc gone at exit: nothing left to free
        const Quiet quiet;
        KSPDestroy(&ksp_);
        MatDestroy(&A_);
        VecDestroy(&b_);
        VecDestroy(&x_);
    }
    Gamg(const Gamg&) = delete;
    Gamg& operator=(const Gamg&) = delete;

    void use_nodes(int block, std::span<const double> coords) override {
        if (block < 1 || block > 3 || coords.size() % static_cast<std::size_t>(block) != 0)
            fail_stop("gamg: nodes in blocks of " + std::to_string(block) + " for " + std::to_string(coords.size()) +
                      " coordinates");
        block_ = block;
        coords_.assign(coords.begin(), coords.end());
    }

    void analyse(const Matrix& L) override;
    bool factorise(const Matrix& L) override;
    void solve(std::span<const double> b, std::span<double> x) override;
    int iterations() const noexcept override { return its_; }
    std::string converged_reason() const override { return reason_ == 0 ? std::string() : petsc_reason(reason_); }

private:
    GamgOptions opts_;
    int block_ = 1;
    std::vector<double> coords_;
    PetscInt n_ = 0;
    // The full symmetric matrix in compressed rows, and where each value of
    // the lower triangle goes: full_[v] (its own row) and mirror_[v] (the
    // transposed one, -1 on the diagonal).
    std::vector<PetscInt> rowptr_, cols_, full_, mirror_, diag_;
    Mat A_ = nullptr;
    KSP ksp_ = nullptr;
    Vec b_ = nullptr, x_ = nullptr;
    int its_ = 0, reason_ = 0;
};

void Gamg::analyse(const Matrix& L) {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    n_ = static_cast<PetscInt>(L.rows());
    const std::size_t n = static_cast<std::size_t>(n_);
    if (coords_.empty()) block_ = 1;
    else if (coords_.size() != n)
        fail_stop("gamg: " + std::to_string(coords_.size()) + " node coordinates for " + std::to_string(n) + " unknowns");
    const int* outer = L.outerIndexPtr();
    const int* inner = L.innerIndexPtr();
    // Row r of the full matrix: the lower triangle's row r (columns up to r,
    // from the columns in turn), then its column r below the diagonal.
    std::vector<PetscInt> count(n + 1, 0);
    for (std::size_t j = 0; j < n; ++j)
        for (int v = outer[j]; v < outer[j + 1]; ++v) {
            const std::size_t i = static_cast<std::size_t>(inner[v]);
            ++count[i + 1];
            if (i != j) ++count[j + 1];
        }
    rowptr_.assign(n + 1, 0);
    for (std::size_t r = 0; r < n; ++r) rowptr_[r + 1] = rowptr_[r] + count[r + 1];
    std::vector<PetscInt> next(rowptr_.begin(), rowptr_.end() - 1);
    const std::size_t nnz = static_cast<std::size_t>(L.nonZeros());
    cols_.assign(static_cast<std::size_t>(rowptr_[n]), 0);
    full_.assign(nnz, -1), mirror_.assign(nnz, -1), diag_.assign(n, -1);
    for (std::size_t j = 0; j < n; ++j)
        for (int v = outer[j]; v < outer[j + 1]; ++v) {
            const std::size_t i = static_cast<std::size_t>(inner[v]);
            const PetscInt p = next[i]++;
            cols_[static_cast<std::size_t>(p)] = static_cast<PetscInt>(j);
            full_[static_cast<std::size_t>(v)] = p;
            if (i == j) diag_[j] = p;
        }
    for (std::size_t j = 0; j < n; ++j)
        for (int v = outer[j]; v < outer[j + 1]; ++v) {
            const std::size_t i = static_cast<std::size_t>(inner[v]);
            if (i == j) continue;
            const PetscInt p = next[j]++;
            cols_[static_cast<std::size_t>(p)] = static_cast<PetscInt>(i);
            mirror_[static_cast<std::size_t>(v)] = p;
        }

    KSPDestroy(&ksp_), MatDestroy(&A_), VecDestroy(&b_), VecDestroy(&x_);
    PC_CHECK(MatCreate(PETSC_COMM_SELF, &A_));
    PC_CHECK(MatSetSizes(A_, n_, n_, n_, n_));
    PC_CHECK(MatSetType(A_, MATSEQAIJ));
    PC_CHECK(MatSetBlockSize(A_, block_));
    const std::vector<PetscScalar> zeros(cols_.size(), 0.0);
    PC_CHECK(MatSeqAIJSetPreallocationCSR(A_, rowptr_.data(), cols_.data(), zeros.data()));
    PC_CHECK(MatSetOption(A_, MAT_SYMMETRIC, PETSC_TRUE));
    PC_CHECK(MatSetOption(A_, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));
    PC_CHECK(MatCreateVecs(A_, &x_, &b_));
    if (!coords_.empty()) {
        // The rigid-body modes of the nodes: GAMG's near-null space.
        Vec c = nullptr;
        MatNullSpace modes = nullptr;
        PC_CHECK(VecCreateSeq(PETSC_COMM_SELF, n_, &c));
        PC_CHECK(VecSetBlockSize(c, block_));
        PetscScalar* cv = nullptr;
        PC_CHECK(VecGetArray(c, &cv));
        std::copy(coords_.begin(), coords_.end(), cv);
        PC_CHECK(VecRestoreArray(c, &cv));
        PC_CHECK(MatNullSpaceCreateRigidBody(c, &modes));
        PC_CHECK(MatSetNearNullSpace(A_, modes));
        MatNullSpaceDestroy(&modes);
        VecDestroy(&c);
    }
    PC_CHECK(KSPCreate(PETSC_COMM_SELF, &ksp_));
    PC_CHECK(KSPSetType(ksp_, KSPCG));
    PC_CHECK(KSPSetNormType(ksp_, KSP_NORM_UNPRECONDITIONED));
    PC_CHECK(KSPSetTolerances(ksp_, opts_.rtol, 0.0, PETSC_DEFAULT, opts_.max_iter));
    PC pc = nullptr;
    PC_CHECK(KSPGetPC(ksp_, &pc));
    PC_CHECK(PCSetType(pc, PCGAMG));
    // Options under the prefix cell_ (PETSC_OPTIONS, romfe2's command line) tune it further.
    PC_CHECK(KSPSetOptionsPrefix(ksp_, "cell_"));
    PC_CHECK(KSPSetFromOptions(ksp_));
    PC_CHECK(KSPSetOperators(ksp_, A_, A_));
}

bool Gamg::factorise(const Matrix& L) {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    const double* v = L.valuePtr();
    const std::size_t nnz = static_cast<std::size_t>(L.nonZeros());
    if (A_ == nullptr || nnz != full_.size()) fail_stop("gamg: a matrix of another pattern than the one analysed");
    for (std::size_t k = 0; k < nnz; ++k)
        if (!std::isfinite(v[k])) return false;
    for (const PetscInt d : diag_)
        if (d < 0) return false;  // no diagonal entry: not positive definite
    PetscScalar* a = nullptr;
    PC_CHECK(MatSeqAIJGetArray(A_, &a));
    for (std::size_t k = 0; k < nnz; ++k) {
        a[full_[k]] = v[k];
        if (mirror_[k] >= 0) a[mirror_[k]] = v[k];
    }
    bool positive = true;
    for (const PetscInt d : diag_) positive = positive && a[d] > 0.0;
    PC_CHECK(MatSeqAIJRestoreArray(A_, &a));
    if (!positive) return false;
    PC_CHECK(KSPSetOperators(ksp_, A_, A_));
    PC_CHECK(KSPSetUp(ksp_));
    return true;
}

void Gamg::solve(std::span<const double> b, std::span<double> x) {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    PetscScalar* p = nullptr;
    PC_CHECK(VecGetArray(b_, &p));
    std::copy(b.begin(), b.end(), p);
    PC_CHECK(VecRestoreArray(b_, &p));
    PC_CHECK(KSPSolve(ksp_, b_, x_));
    PetscInt its = 0;
    KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
    PC_CHECK(KSPGetIterationNumber(ksp_, &its));
    PC_CHECK(KSPGetConvergedReason(ksp_, &reason));
    its_ = static_cast<int>(its), reason_ = static_cast<int>(reason);
    if (reason < 0) {
        PetscReal rnorm = 0, bnorm = 0;
        KSPGetResidualNorm(ksp_, &rnorm);
        VecNorm(b_, NORM_2, &bnorm);
        fail_stop("the conjugate gradients on GAMG did not converge: " + petsc_reason(reason_) + " after " +
                  std::to_string(its_) + " iterations (relative residual " +
                  shortest(bnorm > 0 ? rnorm / bnorm : rnorm) + ")");
    }
    const PetscScalar* q = nullptr;
    PC_CHECK(VecGetArrayRead(x_, &q));
    std::copy(q, q + n_, x.begin());
    PC_CHECK(VecRestoreArrayRead(x_, &q));
}

}  // namespace

std::unique_ptr<Solver> make_gamg_solver(const GamgOptions& opts) {
    if (!(opts.rtol > 0 && opts.rtol < 1)) fail_input("gamg: the relative tolerance must lie between 0 and 1");
    if (opts.max_iter < 1) fail_input("gamg: at least one iteration");
    return std::make_unique<Gamg>(opts);
}

}  // namespace rom::sparse
#endif
