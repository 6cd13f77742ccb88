#pragma once
// The iterative solver of large cells: PETSc's conjugate gradients
// preconditioned by smoothed-aggregation algebraic multigrid (GAMG), on the
// calling process alone (PETSC_COMM_SELF). The unknowns come in blocks of the
// dimension, one block per node; the rigid-body modes of the nodes'
// coordinates are GAMG's near-null space. PETSc is started on first use where
// the program has not started it (and finalised at exit), and prints nothing.
#include <memory>
#include <string>

#include "sparse/solver.h"

namespace rom::sparse {

struct GamgOptions {
    double rtol = 1e-10;  ///< ||b - A x|| <= rtol ||b|| (the true residual, from x = 0)
    int max_iter = 10000;  ///< conjugate-gradient iterations at most
};

/// A conjugate-gradient solver on GAMG. Its factorise() sets the
/// preconditioner up (false for a matrix with a value that is not a number or
/// a diagonal entry that is not positive); solve() stops the computation
/// (fail_stop) with PETSc's reason where the iteration does not converge.
std::unique_ptr<Solver> make_gamg_solver(const GamgOptions& opts = {});

/// One cell's solve spread over the processes of mpirun: where this process
/// runs under mpirun with more than one process (OMPI_COMM_WORLD_SIZE or
/// PMI_SIZE above 1), start_gamg_service starts PETSc on all of them and
/// returns this process's rank, -1 otherwise (nothing started). Rank 0 then
/// runs the program: each solve of its gamg solvers is one of PETSc's
/// distributed solves, every process setting its own rows (whole nodes) of
/// the matrix and right-hand side that rank 0 hands it, the solution gathered
/// back there. The other ranks serve those solves in serve_gamg(), which
/// returns once rank 0 calls end_gamg_service().
int start_gamg_service();
void serve_gamg();
void end_gamg_service();

/// PETSc's name of a converged or diverged reason ("CONVERGED_RTOL", "DIVERGED_INDEFINITE_PC", ...).
std::string petsc_reason(int reason);

}  // namespace rom::sparse
