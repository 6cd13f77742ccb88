// The conjugate gradients on GAMG, built as a module of its own
// (libromgamg.so) that sparse/gamgload.cpp loads on first use: PETSc and
// MPI are loaded only by the processes that solve with them.
#include "sparse/gamg.h"

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

#define ROM_GAMG_EXPORT __attribute__((visibility("default")))

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <petscksp.h>

namespace rom::sparse {

namespace {

std::string reason_name(int reason) {
    const char* name = KSPConvergedReasons[reason];
    return name ? name : std::to_string(reason);
}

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

/// The KSP of both forms: CG on GAMG, the tolerance on the true residual.
void configure(KSP ksp, double rtol, int max_iter) {
    PC_CHECK(KSPSetType(ksp, KSPCG));
    PC_CHECK(KSPSetNormType(ksp, KSP_NORM_UNPRECONDITIONED));
    PC_CHECK(KSPSetTolerances(ksp, rtol, 0.0, PETSC_DEFAULT, max_iter));
    PC pc = nullptr;
    PC_CHECK(KSPGetPC(ksp, &pc));
    PC_CHECK(PCSetType(pc, PCGAMG));
    // Options under the prefix cell_ (PETSC_OPTIONS, romfe2's command line) tune it further.
    PC_CHECK(KSPSetOptionsPrefix(ksp, "cell_"));
    PC_CHECK(KSPSetFromOptions(ksp));
}

/// The rigid-body modes of the nodes (coordinates in the layout of x) as A's near-null space.
void set_rigid_modes(Mat A, Vec c, int block) {
    MatNullSpace modes = nullptr;
    PC_CHECK(VecSetBlockSize(c, block));
    PC_CHECK(MatNullSpaceCreateRigidBody(c, &modes));
    PC_CHECK(MatSetNearNullSpace(A, modes));
    MatNullSpaceDestroy(&modes);
}

// One cell's solve over the processes of mpirun: rank 0 runs the program and
// drives, every other process serves (serve_gamg). Each step is collective:
// rank 0 broadcasts a command and its solver's number, then every process
// takes its own rows (whole nodes, shared out evenly) of the pattern, the
// values and the right-hand side, sets them in PETSc's distributed matrix and
// vectors, and the solution is gathered back on rank 0.
enum Command : int { End, Analyse, Factorise, Solve, Free };
int spread_size = 1;   // > 1: rank 0's solvers spread over this many processes
bool serving = false;  // the other processes wait for commands
int next_id = 0;

void mpi(int code) {
    if (code != MPI_SUCCESS) fail_stop("gamg: an MPI transfer failed (error " + std::to_string(code) + ")");
}

/// The command's broadcast, non-blocking so that the serving processes can
/// wait for it asleep rather than polling a core.
void command(int what, int id) {
    int h[2] = {what, id};
    MPI_Request request = MPI_REQUEST_NULL;
    mpi(MPI_Ibcast(h, 2, MPI_INT, 0, PETSC_COMM_WORLD, &request));
    mpi(MPI_Wait(&request, MPI_STATUS_IGNORE));
}

/// The first row of process r (n unknowns in blocks of `block`).
PetscInt first_row(PetscInt n, PetscInt block, int size, int r) {
    const PetscInt nodes = n / block, q = nodes / size, rem = nodes % size;
    return block * (q * r + std::min<PetscInt>(r, rem));
}

/// What rank 0 sends of one analysis.
struct Setup {
    PetscInt n = 0, block = 1, max_iter = 0, coords = 0;
    double rtol = 0;
};

/// A process's part of a distributed solve.
struct Part {
    PetscInt first = 0, local = 0;
    std::vector<PetscInt> rowptr, cols;  // its rows (from 0), their global columns
    std::vector<int> rows, row0, entries, entry0;  // rank 0: every process's rows and entries
    Mat A = nullptr;
    KSP ksp = nullptr;
    Vec b = nullptr, x = nullptr;
    void free() {
        KSPDestroy(&ksp), MatDestroy(&A), VecDestroy(&b), VecDestroy(&x);
    }
};

/// Collective: the distributed matrix of rank 0's pattern (full rows; the
/// arguments but `p` only read there), the near-null space, the solver.
void analyse_part(Part& p, Setup s, const PetscInt* all_rowptr, const PetscInt* all_cols, const double* all_coords) {
    mpi(MPI_Bcast(&s, sizeof s, MPI_BYTE, 0, PETSC_COMM_WORLD));
    int size = 1, rank = 0;
    MPI_Comm_size(PETSC_COMM_WORLD, &size), MPI_Comm_rank(PETSC_COMM_WORLD, &rank);
    p.free();
    p.first = first_row(s.n, s.block, size, rank);
    p.local = first_row(s.n, s.block, size, rank + 1) - p.first;
    p.rows.assign(static_cast<std::size_t>(size), 0), p.row0 = p.entries = p.entry0 = p.rows;
    std::vector<PetscInt> lengths;
    if (rank == 0) {
        for (int r = 0; r < size; ++r) {
            const PetscInt a = first_row(s.n, s.block, size, r), e = first_row(s.n, s.block, size, r + 1);
            p.row0[r] = static_cast<int>(a), p.rows[r] = static_cast<int>(e - a);
            p.entry0[r] = static_cast<int>(all_rowptr[a]), p.entries[r] = static_cast<int>(all_rowptr[e] - all_rowptr[a]);
        }
        lengths.resize(static_cast<std::size_t>(s.n));
        for (PetscInt i = 0; i < s.n; ++i) lengths[static_cast<std::size_t>(i)] = all_rowptr[i + 1] - all_rowptr[i];
    }
    std::vector<PetscInt> mine(static_cast<std::size_t>(p.local));
    mpi(MPI_Scatterv(lengths.data(), p.rows.data(), p.row0.data(), MPIU_INT, mine.data(), static_cast<int>(p.local),
                     MPIU_INT, 0, PETSC_COMM_WORLD));
    p.rowptr.assign(static_cast<std::size_t>(p.local) + 1, 0);
    for (std::size_t i = 0; i < mine.size(); ++i) p.rowptr[i + 1] = p.rowptr[i] + mine[i];
    p.cols.resize(static_cast<std::size_t>(p.rowptr.back()));
    mpi(MPI_Scatterv(all_cols, p.entries.data(), p.entry0.data(), MPIU_INT, p.cols.data(), static_cast<int>(p.cols.size()),
                     MPIU_INT, 0, PETSC_COMM_WORLD));
    PC_CHECK(MatCreate(PETSC_COMM_WORLD, &p.A));
    PC_CHECK(MatSetSizes(p.A, p.local, p.local, s.n, s.n));
    PC_CHECK(MatSetType(p.A, MATMPIAIJ));
    PC_CHECK(MatSetBlockSize(p.A, s.block));
    const std::vector<PetscScalar> zeros(p.cols.size(), 0.0);
    PC_CHECK(MatMPIAIJSetPreallocationCSR(p.A, p.rowptr.data(), p.cols.data(), zeros.data()));
    PC_CHECK(MatSetOption(p.A, MAT_SYMMETRIC, PETSC_TRUE));
    PC_CHECK(MatSetOption(p.A, MAT_SYMMETRY_ETERNAL, PETSC_TRUE));
    PC_CHECK(MatCreateVecs(p.A, &p.x, &p.b));
    if (s.coords) {
        Vec c = nullptr;
        PC_CHECK(VecDuplicate(p.x, &c));
        PetscScalar* cv = nullptr;
        PC_CHECK(VecGetArray(c, &cv));
        mpi(MPI_Scatterv(all_coords, p.rows.data(), p.row0.data(), MPIU_SCALAR, cv, static_cast<int>(p.local), MPIU_SCALAR,
                         0, PETSC_COMM_WORLD));
        PC_CHECK(VecRestoreArray(c, &cv));
        set_rigid_modes(p.A, c, static_cast<int>(s.block));
        VecDestroy(&c);
    }
    PC_CHECK(KSPCreate(PETSC_COMM_WORLD, &p.ksp));
    configure(p.ksp, s.rtol, static_cast<int>(s.max_iter));
    PC_CHECK(KSPSetOperators(p.ksp, p.A, p.A));
}

/// Collective: rank 0's values of the full rows set, the preconditioner set up.
void factorise_part(Part& p, const double* all_values) {
    std::vector<PetscScalar> v(p.cols.size());
    mpi(MPI_Scatterv(all_values, p.entries.data(), p.entry0.data(), MPIU_SCALAR, v.data(), static_cast<int>(v.size()),
                     MPIU_SCALAR, 0, PETSC_COMM_WORLD));
    for (PetscInt i = 0; i < p.local; ++i) {
        const PetscInt row = p.first + i, at = p.rowptr[static_cast<std::size_t>(i)];
        PC_CHECK(MatSetValues(p.A, 1, &row, p.rowptr[static_cast<std::size_t>(i) + 1] - at, &p.cols[static_cast<std::size_t>(at)],
                              &v[static_cast<std::size_t>(at)], INSERT_VALUES));
    }
    PC_CHECK(MatAssemblyBegin(p.A, MAT_FINAL_ASSEMBLY));
    PC_CHECK(MatAssemblyEnd(p.A, MAT_FINAL_ASSEMBLY));
    PC_CHECK(KSPSetOperators(p.ksp, p.A, p.A));
    PC_CHECK(KSPSetUp(p.ksp));
}

/// Collective: A x = b, b from rank 0 and x gathered there; the iterations and reason.
std::pair<int, int> solve_part(Part& p, const double* all_b, double* all_x) {
    PetscScalar* bv = nullptr;
    PC_CHECK(VecGetArray(p.b, &bv));
    mpi(MPI_Scatterv(all_b, p.rows.data(), p.row0.data(), MPIU_SCALAR, bv, static_cast<int>(p.local), MPIU_SCALAR, 0,
                     PETSC_COMM_WORLD));
    PC_CHECK(VecRestoreArray(p.b, &bv));
    PC_CHECK(KSPSolve(p.ksp, p.b, p.x));
    PetscInt its = 0;
    KSPConvergedReason reason = KSP_CONVERGED_ITERATING;
    PC_CHECK(KSPGetIterationNumber(p.ksp, &its));
    PC_CHECK(KSPGetConvergedReason(p.ksp, &reason));
    const PetscScalar* xv = nullptr;
    PC_CHECK(VecGetArrayRead(p.x, &xv));
    mpi(MPI_Gatherv(xv, static_cast<int>(p.local), MPIU_SCALAR, all_x, p.rows.data(), p.row0.data(), MPIU_SCALAR, 0,
                    PETSC_COMM_WORLD));
    PC_CHECK(VecRestoreArrayRead(p.x, &xv));
    return {static_cast<int>(its), static_cast<int>(reason)};
}

class Gamg final : public Solver {
public:
    explicit Gamg(const GamgOptions& opts) : opts_(opts) {
        start_petsc();
        const std::lock_guard<std::mutex> lock(petsc_lock());
        spread_ = serving, id_ = next_id++;
    }
    ~Gamg() override {
        std::lock_guard<std::mutex> lock(petsc_lock());
        PetscBool finalized = PETSC_TRUE;
        if (PetscFinalized(&finalized) != 0 || finalized) return;  // PETSc gone at exit: nothing left to free
        const Quiet quiet;
        try {
            if (spread_ && serving && part_.A) command(Free, id_);
        } catch (const Error&) {
        }
        part_.free();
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
    std::string converged_reason() const override { return reason_ == 0 ? std::string() : reason_name(reason_); }

private:
    GamgOptions opts_;
    bool spread_ = false;  // over the processes of mpirun (rank 0's part)
    int id_ = 0;
    Part part_;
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
    if (spread_) {
        if (!serving) fail_stop("gamg: the other processes no longer serve");
        command(Analyse, id_);
        Setup setup;
        setup.n = n_, setup.block = block_, setup.max_iter = opts_.max_iter, setup.coords = !coords_.empty();
        setup.rtol = opts_.rtol;
        analyse_part(part_, setup, rowptr_.data(), cols_.data(), coords_.data());
        return;
    }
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
        PC_CHECK(VecCreateSeq(PETSC_COMM_SELF, n_, &c));
        PetscScalar* cv = nullptr;
        PC_CHECK(VecGetArray(c, &cv));
        std::copy(coords_.begin(), coords_.end(), cv);
        PC_CHECK(VecRestoreArray(c, &cv));
        set_rigid_modes(A_, c, block_);
        VecDestroy(&c);
    }
    PC_CHECK(KSPCreate(PETSC_COMM_SELF, &ksp_));
    configure(ksp_, opts_.rtol, opts_.max_iter);
    PC_CHECK(KSPSetOperators(ksp_, A_, A_));
}

bool Gamg::factorise(const Matrix& L) {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    const double* v = L.valuePtr();
    const std::size_t nnz = static_cast<std::size_t>(L.nonZeros());
    if ((A_ == nullptr && part_.A == nullptr) || nnz != full_.size()) fail_stop("gamg: a matrix of another pattern than the one analysed");
    for (std::size_t k = 0; k < nnz; ++k)
        if (!std::isfinite(v[k])) return false;
    for (const PetscInt d : diag_)
        if (d < 0) return false;  // no diagonal entry: not positive definite
    for (std::size_t k = 0; k < nnz; ++k)
        if (mirror_[k] < 0 && !(v[k] > 0.0)) return false;  // a diagonal entry not positive
    std::vector<PetscScalar> values;
    PetscScalar* a = nullptr;
    if (spread_) values.resize(cols_.size()), a = values.data();
    else PC_CHECK(MatSeqAIJGetArray(A_, &a));
    for (std::size_t k = 0; k < nnz; ++k) {
        a[full_[k]] = v[k];
        if (mirror_[k] >= 0) a[mirror_[k]] = v[k];
    }
    if (spread_) {
        if (!serving) fail_stop("gamg: the other processes no longer serve");
        command(Factorise, id_);
        factorise_part(part_, values.data());
        return true;
    }
    PC_CHECK(MatSeqAIJRestoreArray(A_, &a));
    PC_CHECK(KSPSetOperators(ksp_, A_, A_));
    PC_CHECK(KSPSetUp(ksp_));
    return true;
}

void Gamg::solve(std::span<const double> b, std::span<double> x) {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    if (spread_) {
        if (!serving) fail_stop("gamg: the other processes no longer serve");
        command(Solve, id_);
        const std::pair<int, int> r = solve_part(part_, b.data(), x.data());
        its_ = r.first, reason_ = r.second;
        if (reason_ < 0)
            fail_stop("the conjugate gradients on GAMG did not converge: " + reason_name(reason_) + " after " +
                      std::to_string(its_) + " iterations");
        return;
    }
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
        fail_stop("the conjugate gradients on GAMG did not converge: " + reason_name(reason_) + " after " +
                  std::to_string(its_) + " iterations (relative residual " +
                  shortest(bnorm > 0 ? rnorm / bnorm : rnorm) + ")");
    }
    const PetscScalar* q = nullptr;
    PC_CHECK(VecGetArrayRead(x_, &q));
    std::copy(q, q + n_, x.begin());
    PC_CHECK(VecRestoreArrayRead(x_, &q));
}

}  // namespace

int start_service() {
    const char* size = std::getenv("OMPI_COMM_WORLD_SIZE");
    if (size == nullptr) size = std::getenv("PMI_SIZE");
    if (size == nullptr || std::atoi(size) <= 1) return -1;
    start_petsc();
    const std::lock_guard<std::mutex> lock(petsc_lock());
    int rank = 0, n = 1;
    MPI_Comm_rank(PETSC_COMM_WORLD, &rank), MPI_Comm_size(PETSC_COMM_WORLD, &n);
    if (n <= 1) return -1;
    spread_size = n, serving = true;
    return rank;
}

void serve() {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    const Quiet quiet;
    std::map<int, Part> parts;
    for (;;) {
        int h[2] = {End, 0};
        MPI_Request request = MPI_REQUEST_NULL;
        mpi(MPI_Ibcast(h, 2, MPI_INT, 0, PETSC_COMM_WORLD, &request));
        for (int done = 0;;) {
            mpi(MPI_Test(&request, &done, MPI_STATUS_IGNORE));
            if (done) break;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        Part& p = parts[h[1]];
        switch (h[0]) {
        case Analyse: analyse_part(p, Setup(), nullptr, nullptr, nullptr); break;
        case Factorise: factorise_part(p, nullptr); break;
        case Solve: solve_part(p, nullptr, nullptr); break;
        case Free:
            p.free();
            parts.erase(h[1]);
            break;
        default:
            for (auto& [id, part] : parts) part.free();
            serving = false;
            return;
        }
    }
}

void end_service() {
    const std::lock_guard<std::mutex> lock(petsc_lock());
    if (!serving) return;
    const Quiet quiet;
    command(End, 0);
    serving = false;
}

}  // namespace rom::sparse

// The module's entry points (sparse/gamgload.cpp finds them by name); errors
// leave them as rom::Error.
extern "C" {
ROM_GAMG_EXPORT rom::sparse::Solver* rom_gamg_make(const rom::sparse::GamgOptions* opts) {
    return new rom::sparse::Gamg(*opts);
}
ROM_GAMG_EXPORT void rom_gamg_reason(int reason, std::string* name) { *name = rom::sparse::reason_name(reason); }
ROM_GAMG_EXPORT int rom_gamg_start_service() { return rom::sparse::start_service(); }
ROM_GAMG_EXPORT void rom_gamg_serve() { rom::sparse::serve(); }
ROM_GAMG_EXPORT void rom_gamg_end_service() { rom::sparse::end_service(); }
}
