#pragma once
// CHOLMOD's supernodal Cholesky factorisation behind the solver interface
// (make_solver(SolverKind::Cholmod) gives it).
#include <memory>

#include "sparse/solver.h"

namespace rom::sparse {

std::unique_ptr<Solver> make_cholmod_solver();

}  // namespace rom::sparse
