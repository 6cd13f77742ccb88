// The nonlinear solution: PETSc's SNES (Newton with backtracking) and its
// linear solver, the predictor that starts every increment, the increments
// themselves and the load steps with their cut-backs.
#include <utility>

#include "toolkit/error.h"
#include "toolkit/progress.h"
#include "fe2/output.h"
#include "fe2/problem.h"

namespace rom::fe2::problem {

void setup_snes(SNES& snes, Vec f, Mat J, PetscErrorCode (*function)(SNES, Vec, Vec, void*),
                PetscErrorCode (*jacobian)(SNES, Vec, Mat, Mat, void*), void* ctx, const Case& c, int processes,
                std::vector<double>& history, std::vector<PetscInt>& its) {
    PK(SNESCreate(PETSC_COMM_WORLD, &snes));
    PK(SNESSetFunction(snes, f, function, ctx));
    PK(SNESSetJacobian(snes, J, J, jacobian, ctx));
    SNESLineSearch ls = nullptr;
    PK(SNESGetLineSearch(snes, &ls));
    // Backtracking: the full Newton step where it lowers the residual (so
    // quadratic convergence near the solution), a shorter one where the
    // points switch between elastic and plastic and the full step overshoots.
    PK(SNESLineSearchSetType(ls, SNESLINESEARCHBT));
    PK(SNESSetTolerances(snes, c.atol, c.rtol, 0.0, c.max_iterations, PETSC_DEFAULT));
    KSP ksp = nullptr;
    PC pc = nullptr;
    PK(SNESGetKSP(snes, &ksp));
    PK(KSPGetPC(ksp, &pc));
    if (processes == 1) {
        // A direct solve: Cholesky of the symmetric tangent.
        PK(KSPSetType(ksp, KSPPREONLY));
        PK(PCSetType(pc, PCCHOLESKY));
#if defined(PETSC_HAVE_MUMPS)
        PK(PCFactorSetMatSolverType(pc, MATSOLVERMUMPS));
#endif
    } else {
        PK(KSPSetType(ksp, KSPCG));
        PK(PCSetType(pc, PCGAMG));
        PK(KSPSetTolerances(ksp, 1e-10, 1e-50, PETSC_DEFAULT, 2000));
        // GAMG's Chebyshev smoothers from a longer estimate of the largest
        // eigenvalue with a wider margin: with PETSc's defaults the estimate
        // falls short on some partitions of a plastic tangent and CG stops
        // with an indefinite preconditioner. Options given by the user win.
        const std::pair<const char*, const char*> defaults[] = {
            {"-mg_levels_ksp_chebyshev_esteig", "0,0.1,0,1.5"}, {"-mg_levels_esteig_ksp_max_it", "20"}};
        for (const auto& [name, value] : defaults) {
            PetscBool given = PETSC_FALSE;
            PK(PetscOptionsHasName(nullptr, nullptr, name, &given));
            if (!given) PK(PetscOptionsSetValue(nullptr, name, value));
        }
    }
    history.assign(256, 0.0);
    its.assign(256, 0);
    PK(SNESSetConvergenceHistory(snes, history.data(), its.data(), 256, PETSC_TRUE));
    PK(SNESSetFromOptions(snes));
}

void Problem::setup_newton() {
    setup_snes(snes_, f_, J_, form_function, form_jacobian, this, c_, size_, history_, history_its_);
}

PetscErrorCode Problem::form_function(SNES snes, Vec x, Vec f, void* ctx) {
    auto* p = static_cast<Problem*>(ctx);
    try {
        p->residual(x, f);
        if (p->failed_) return SNESSetFunctionDomainError(snes);
    } catch (...) {
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

PetscErrorCode Problem::form_jacobian(SNES, Vec x, Mat J, Mat, void* ctx) {
    auto* p = static_cast<Problem*>(ctx);
    try {
        p->jacobian(x, J);
    } catch (...) {
        p->pending_ = std::current_exception();
        return PETSC_ERR_USER;
    }
    return 0;
}

// The start of an increment: one Newton correction from the converged state
// in which the prescribed displacement increments enter the right-hand side
// through the tangent's columns, so that they spread over the whole part.
// (Starting instead from the converged state with only the constrained
// values moved puts the whole increment into the cells along the
// constrained edges, and those first iterates overshoot.) Falls back to that
// start where the predictor cannot be formed.
void Problem::predict(double lambda) {
    lambda_trial_ = lambda;
    residual(u_, f_);
    bool ok = !failed_;
    if (ok) {
        // lift: the increments of the constrained values; rhs: minus the residual.
        constrained_lift(f_);
        PK(VecCopy(f_, rhs_));
        PK(VecScale(rhs_, -1.0));
        jacobian(u_, J_, lift_, rhs_);
        const auto t0 = Clock::now();
        KSP ksp = nullptr;
        PK(SNESGetKSP(snes_, &ksp));
        PK(KSPSetOperators(ksp, J_, J_));
        PK(KSPSolve(ksp, rhs_, x_));
        KSPConvergedReason reason;
        PK(KSPGetConvergedReason(ksp, &reason));
        ok = reason > 0;
        sum_.time_solve += since(t0);
    }
    if (ok) {
        PK(VecAXPY(x_, 1.0, u_));
    } else {
        PK(VecCopy(u_, x_));
    }
    impose_constrained(lambda);
    failed_ = false;
    have_last_ = false;
}

bool Problem::increment(double lambda) {
    external_forces(lambda);
    predict(lambda);

    const auto t0 = Clock::now();
    const double before = sum_.time_material + sum_.time_assembly;
    const PetscErrorCode ierr = SNESSolve(snes_, nullptr, x_);
    if (pending_) std::rethrow_exception(std::exchange(pending_, nullptr));
    PK(ierr);
    sum_.time_solve += since(t0) - (sum_.time_material + sum_.time_assembly - before);
    SNESConvergedReason reason;
    PK(SNESGetConvergedReason(snes_, &reason));
    PetscInt its = 0;
    PK(SNESGetIterationNumber(snes_, &its));
    if (reason <= 0 || failed_) {
        KSP ksp = nullptr;
        KSPConvergedReason kr = KSP_CONVERGED_ITERATING;
        PK(SNESGetKSP(snes_, &ksp));
        PK(KSPGetConvergedReason(ksp, &kr));
        reason_ = std::string("PETSc: ") + SNESConvergedReasons[reason] + " after " + std::to_string(its) +
                  " iterations, the last linear solve " + KSPConvergedReasons[kr];
        return false;
    }
    PetscBool same = PETSC_FALSE;
    if (have_last_) PK(VecEqual(x_, xlast_, &same));
    if (!same) {
        residual(x_, scratch_);
        if (failed_) return false;
    }
    PetscInt n = 0;
    PetscReal* h = nullptr;
    PK(SNESGetConvergenceHistory(snes_, &h, nullptr, &n));
    sum_.residuals.emplace_back(h, h + n);
    sum_.newton_iterations += its;
    return true;
}

// A PETSc option that nothing read (a mistyped -snes_monitr) is ignored by
// PETSc without a word: name it. The defaults set here for GAMG are not the user's.
void Problem::warn_unused_options() {
    PetscInt n = 0;
    char** names = nullptr;
    char** values = nullptr;
    PK(PetscOptionsLeftGet(nullptr, &n, &names, &values));
    for (PetscInt i = 0; i < n; ++i) {
        const std::string name = names[i];
        if (name == "mg_levels_ksp_chebyshev_esteig" || name == "mg_levels_esteig_ksp_max_it") continue;
        out_.put(Line() << "romfe2: warning: the PETSc option -" + name + " was never used");
    }
    PK(PetscOptionsLeftRestore(nullptr, &n, &names, &values));
}

void Problem::commit() {
    std::swap(state_old_, state_new_);
    PK(VecCopy(x_, u_));
    hand_over();
}

void Problem::hand_over() {
    std::string why;
    for (std::size_t m = 0; m < models_.size() && why.empty(); ++m) {
        if (!models_[m]->adaptive()) continue;
        adaptive_paths_.resize(geom_.size());
        for (std::size_t q = mat_first_[m]; q < mat_first_[m + 1]; ++q) {
            const std::span<double> state = point_state(state_old_, m, q);
            if (models_[m]->runs_full_field(state)) continue;
            std::vector<double>& path = adaptive_paths_[q];
            try {
                if (models_[m]->hand_over(std::span<const double, 3>(strain_.data() + 3 * q, 3), state,
                                      std::span<const double>(path)))
                    std::vector<double>().swap(path);
                else
                    path.insert(path.end(), strain_.begin() + static_cast<std::ptrdiff_t>(3 * q),
                                strain_.begin() + static_cast<std::ptrdiff_t>(3 * q + 3));
            } catch (const Error& e) {
                why = "romfe2: integration point at (" + shortest(geom_[q].x[0]) + ", " + shortest(geom_[q].x[1]) +
                      "): the unit cell's full field cannot take over from the reduced model at load factor " +
                      shortest(lambda_trial_) + ": " + e.what();
                break;
            }
        }
    }
    int failed = why.empty() ? 0 : 1;
    MPI_Allreduce(MPI_IN_PLACE, &failed, 1, MPI_INT, MPI_MAX, PETSC_COMM_WORLD);
    if (failed) fail_stop(why.empty() ? "romfe2: the handover of an integration point to the full field failed on another process" : why);
}

RunSummary Problem::run() {
    const auto t0 = Clock::now();
    const int every = opts_.checkpoint_every > 0 ? opts_.checkpoint_every : opts_.restart ? 1 : 0;
    if (every > 0) fingerprint_ = fingerprints();
    double lambda = 0.0;
    std::size_t first = 1;
    if (opts_.restart) {
        // The linear solver keeps parts of its first set-up (GAMG its
        // interpolation): it is set up from the same first predictor as the
        // run that wrote the checkpoint, and the state read over it after.
        if (!c_.factors.empty()) {
            external_forces(c_.factors[0]);
            predict(c_.factors[0]);
        }
        first = idx(read_checkpoint(lambda)) + 1;
        out_.put(Say() << "romfe2: restart from the checkpoint of step" << static_cast<std::int32_t>(first - 1)
                       << "load factor" << lambda);
    }
    start_results(opts_.restart);
    try {
        steps(first, lambda, every);
    } catch (const Error& e) {
        // A computation that stops keeps the steps it finished, as one
        // series; after an input or output error the earlier one stays.
        if (e.kind() != ErrorKind::Input) {
            if (curve_) curve_->close();
            publish_results(false);
        }
        throw;
    }
    finish_results();
    if (opts_.record_paths) write_paths();
    warn_unused_options();
    MPI_Allreduce(MPI_IN_PLACE, &sum_.integrations, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    for (std::size_t m = 0; m < models_.size(); ++m)
        if (models_[m]->adaptive())
            for (std::size_t q = mat_first_[m]; q < mat_first_[m + 1]; ++q) {
                ++sum_.adaptive;
                if (models_[m]->runs_full_field(point_state(state_old_, m, q))) ++sum_.switched;
            }
    MPI_Allreduce(MPI_IN_PLACE, &sum_.adaptive, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    MPI_Allreduce(MPI_IN_PLACE, &sum_.switched, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
    sum_.time_total = since(t0);
    return sum_;
}

void Problem::steps(std::size_t first, double lambda, int every) {
    const std::size_t nsteps = c_.factors.size();
    const bool ranged = trained_ranges();
    // Its bar leaves the line to each console line (the same terminal).
    rve::ProgressBar bar(opts_.progress, "romfe2", static_cast<int>(nsteps));
    if (first > 1) bar.show(static_cast<int>(first) - 1);
    for (std::size_t k = first; k <= nsteps; ++k) {
        const double target = c_.factors[k - 1];
        const bool fields = c_.fields_every > 0 && (k % idx(c_.fields_every) == 0 || k == nsteps);
        const double full = target - lambda;
        double d = full;
        int cuts = 0, increments = 0;  // cuts: consecutive halvings of the increment being tried
        long its0 = sum_.newton_iterations;
        while (lambda < target) {
            const bool last = target - lambda <= d;
            const double trial = last ? target : lambda + d;
            const double dt = c_.time_step(k, lambda, trial);
            for (const auto& m : models_) m->set_time_step(dt);
            if (!increment(trial)) {
                if (++cuts > c_.cutbacks) {
                    warn_unused_options();
                    fail_stop("romfe2: step " + std::to_string(k) + " (load factor " + shortest(target) +
                              ") did not converge after " + std::to_string(c_.cutbacks) + " cut-backs, at load factor " +
                              shortest(trial) + (failed_ ? ": " + failure_ : "") + " (" + reason_ + ")");
                }
                d *= 0.5;
                ++sum_.cutbacks;
                bar.clear();
                out_.put(Say() << "romfe2: step" << static_cast<std::int32_t>(k) << "cut back to increment" << d);
                continue;
            }
            if (last && (fields || probe_point_)) out_of_plane_stresses();
            commit();
            ++increments;
            lambda = trial;
            cuts = 0;
            if (d < full) d *= 2;  // grow back towards the full step after a cut
        }
        curve_row(static_cast<int>(k), target);
        if (opts_.record_paths) record_paths(static_cast<int>(k));
        bar.clear();
        out_.put(Say() << "step" << static_cast<std::int32_t>(k) << "load factor" << target << "newton"
                       << static_cast<std::int32_t>(sum_.newton_iterations - its0) << "increments"
                       << static_cast<std::int32_t>(increments));
        if (ranged) {
            long outside = 0;
            for (const LocalCell& lc : cells_)
                for (const std::size_t q : lc.point_range()) outside += outside_training(lc, q) ? 1 : 0;
            MPI_Allreduce(MPI_IN_PLACE, &outside, 1, MPI_LONG, MPI_SUM, PETSC_COMM_WORLD);
            if (outside > 0)
                out_.put(Say() << "step" << static_cast<std::int32_t>(k) << ":" << static_cast<std::int32_t>(outside)
                               << "integration points outside the trained range");
        }
        if (fields) write_step(static_cast<int>(k), target);
        if (probe_point_) record_probe(target);
        if (every > 0 && k % idx(every) == 0) write_checkpoint(static_cast<int>(k), lambda);
        bar.show(static_cast<int>(k));
    }
}

}  // namespace rom::fe2::problem
