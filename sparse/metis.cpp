/*
 * Expands a lower triangle into the symmetric graph METIS takes, with both directions of each edge
 * and no diagonal, and returns its ordering. One pass over the matrix counts, a second fills. Only
 * the METIS call itself runs under the lock.
 */
#include "sparse/metis.h"

#include <numeric>

#include <metis.h>

#include "toolkit/error.h"

namespace rom::sparse {

std::unique_lock<std::mutex> metis_lock() {
    static std::mutex m;
    return std::unique_lock<std::mutex>(m);
}

std::vector<int> nested_dissection(const Matrix& A) {
    const int n = static_cast<int>(A.cols());
    std::vector<idx_t> xadj(static_cast<std::size_t>(n) + 1, 0), adj;
    // Counts go one place further on, so the running sum gives each node's start: entries (1,0)
    // and (2,0) give 0 2 1 1, then 0 2 3 4.
    for (int j = 0; j < n; ++j)
        for (Matrix::InnerIterator it(A, j); it; ++it)
            if (it.row() != j) ++xadj[static_cast<std::size_t>(it.row()) + 1], ++xadj[static_cast<std::size_t>(j) + 1];
    std::partial_sum(xadj.begin(), xadj.end(), xadj.begin());
    adj.resize(static_cast<std::size_t>(xadj.back()));
    std::vector<idx_t> next(xadj.begin(), xadj.end() - 1);
    for (int j = 0; j < n; ++j)
        for (Matrix::InnerIterator it(A, j); it; ++it)
            if (it.row() != j) {
                adj[static_cast<std::size_t>(next[static_cast<std::size_t>(it.row())]++)] = j;
                adj[static_cast<std::size_t>(next[static_cast<std::size_t>(j)]++)] = static_cast<idx_t>(it.row());
            }
    idx_t nv = n, options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    std::vector<idx_t> perm(static_cast<std::size_t>(n)), iperm(static_cast<std::size_t>(n));
    {
        const auto lock = metis_lock();
        if (n > 0 && METIS_NodeND(&nv, xadj.data(), adj.data(), nullptr, options, perm.data(), iperm.data()) != METIS_OK)
            fail_stop("METIS could not order the sparse matrix");
    }
    // perm holds the old index at each new place; iperm, its inverse, is dropped.
    return std::vector<int>(perm.begin(), perm.end());
}

}  // namespace rom::sparse
