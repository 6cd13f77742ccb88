/*
 * Small dense kernels on column-major n x n arrays that the caller owns: a scaled norm, an
 * in-place inverse, a symmetric eigen-solver and an outer product. The allocating calcinverse only
 * sizes scratch space, hands it to the status-returning overload and turns a nonzero status into a
 * failure message. That overload works orders 1 to 3 by cofactors and passes larger ones to
 * LAPACK. No state is kept between calls.
 */
#include "toolkit/mathroutns.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/lapack.h"

namespace rom {

// Keeps scale * scale * ssq equal to the sum of squares so far, with scale the larger of 1 and the
// biggest magnitude seen. For {3, 4}: 3 gives scale 3 and ssq 1, then 4 gives r = 0.75, ssq =
// 1.5625 and scale 4, so the result is 1.25 * 4 = 5. An empty span gives 0.
double norm2(std::span<const double> v) {
    double scale = 1.0, ssq = 0.0;
    for (const double x : v) {
        if (x != 0.0) {
            const double a = std::fabs(x);
            if (a > scale) {
                const double r = scale / a;
                ssq = (r * r) * ssq + 1.0;
                scale = a;
            } else {
                const double r = a / scale;
                ssq = r * r + ssq;
            }
        }
    }
    return std::sqrt(ssq) * scale;
}

void calcinverse(std::span<double> A, int n) {
    if (n <= 0) return;  // nothing to invert: a model without modes
    std::vector<double> work(static_cast<std::size_t>(n) * n);
    std::vector<int> ipiv(static_cast<std::size_t>(n));
    if (const int k = calcinverse(A, n, work, ipiv); k != 0)
        fail_message("ERROR: Problems in computing inverse. STOP" + std::to_string(k) + "!");
}

int calcinverse(std::span<double> A, int n, std::span<double> work, std::span<int> ipiv) {
    if (n <= 0) return 0;
    auto a = [&](int i, int j) -> double& { return A[(i - 1) + (j - 1) * n]; };
    // The closed forms overwrite A entry by entry, so they read the old values from this copy.
    if (n <= 3) std::copy(A.begin(), A.begin() + static_cast<std::ptrdiff_t>(n) * n, work.begin());
    auto C = [&](int i, int j) { return work[(i - 1) + (j - 1) * n]; };
    if (n == 1) {
        const double det = C(1, 1);
        if (det == 0.0) return 1;
        a(1, 1) = 1.0 / det;
        return 0;
    }
    if (n == 2) {
        const double det = C(2, 2) * C(1, 1) - C(1, 2) * C(2, 1);
        if (det == 0.0) return 2;
        a(1, 1) = C(2, 2) / det;
        a(1, 2) = -(C(1, 2) / det);
        a(2, 1) = -(C(2, 1) / det);
        a(2, 2) = C(1, 1) / det;
        return 0;
    }
    if (n == 3) {
        // Left to right exactly as the expansion is written.
        const double det = C(1, 3) * C(2, 1) * C(3, 2) + (C(1, 1) * C(2, 2) * C(3, 3) + C(1, 2) * C(2, 3) * C(3, 1)) -
                           C(1, 3) * C(2, 2) * C(3, 1) - C(1, 1) * C(2, 3) * C(3, 2) - C(1, 2) * C(2, 1) * C(3, 3);
        if (det == 0.0) return 3;
        a(1, 1) = (C(2, 2) * C(3, 3) - C(2, 3) * C(3, 2)) / det;
        a(1, 2) = (C(1, 3) * C(3, 2) - C(1, 2) * C(3, 3)) / det;
        a(1, 3) = (C(1, 2) * C(2, 3) - C(1, 3) * C(2, 2)) / det;
        a(2, 1) = (C(2, 3) * C(3, 1) - C(2, 1) * C(3, 3)) / det;
        a(2, 2) = (C(1, 1) * C(3, 3) - C(1, 3) * C(3, 1)) / det;
        a(2, 3) = (C(1, 3) * C(2, 1) - C(1, 1) * C(2, 3)) / det;
        a(3, 1) = (C(2, 1) * C(3, 2) - C(2, 2) * C(3, 1)) / det;
        a(3, 2) = (C(1, 2) * C(3, 1) - C(1, 1) * C(3, 2)) / det;
        a(3, 3) = (C(1, 1) * C(2, 2) - C(1, 2) * C(2, 1)) / det;
        return 0;
    }
    int info = 0;
    // dgetrf leaves its factors in A, so after status 4 the old matrix is gone; 4 stands for every
    // order above 3.
    dgetrf_(&n, &n, A.data(), &n, ipiv.data(), &info);
    if (info != 0) return 4;
    const int lwork = n;
    dgetri_(&n, A.data(), &n, ipiv.data(), work.data(), &lwork, &info);
    // The status of dgetri is not examined: dgetrf already rules out a zero pivot.
    return 0;
}

void geteigvecvallpck(std::span<double> A, int n, std::span<double> w) {
    const char jobz = 'V', uplo = 'L';
    std::vector<double> query(3 * static_cast<std::size_t>(n > 0 ? n : 1));
    // With lwork = -1 the first dsyev call only writes the best workspace size to query[0]; A is
    // untouched until the second call. The trailing 1, 1 are the lengths of the two character
    // arguments that Fortran expects.
    int lwork = -1, info = 0;
    dsyev_(&jobz, &uplo, &n, A.data(), &n, w.data(), query.data(), &lwork, &info, 1, 1);
    if (info != 0) fail_message("Smthn wrong inn eigenval. comp.");
    lwork = static_cast<int>(query[0]);
    std::vector<double> work(lwork > 0 ? lwork : 1);
    dsyev_(&jobz, &uplo, &n, A.data(), &n, w.data(), work.data(), &lwork, &info, 1, 1);
    if (info != 0) fail_message("Smthn wrong in eigenval. comp.");
}

namespace dyadmod {

void dyad(int n, const double* a, const double* b, double* D) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) D[i + j * n] = a[i] * b[j];
}

std::vector<double> dyad(int n, std::span<const double> a, std::span<const double> b) {
    std::vector<double> D(static_cast<std::size_t>(n) * n);
    dyad(n, a.data(), b.data(), D.data());
    return D;
}

}  // namespace dyadmod

}  // namespace rom
