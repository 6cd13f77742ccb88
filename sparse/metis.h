#pragma once
// METIS's nested dissection, the fill-reducing ordering of the supernodal
// factorisation. METIS draws from one random generator for the whole
// process, seeded at every call: orderings made side by side (training
// paths on several threads) would take each other's numbers and come out
// different, so every caller of METIS, here or inside another library
// (CHOLMOD), holds metis_lock() meanwhile.
#include <mutex>
#include <vector>

#include "sparse/solver.h"

namespace rom::sparse {

/// The lock that keeps calls into METIS one at a time.
std::unique_lock<std::mutex> metis_lock();

/// Nested dissection of the symmetric matrix with lower triangle A: the old
/// index of every new one (old_of_new). A failure of METIS stops the computation.
std::vector<int> nested_dissection(const Matrix& A);

}  // namespace rom::sparse
