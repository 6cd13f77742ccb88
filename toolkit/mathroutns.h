#pragma once
// Dense matrix utilities: in-place inverse, symmetric eigen-decomposition,
// dyadic product, the scaled Euclidean norm. Matrices are column-major n x n, leading dimension n.
#include <span>
#include <vector>

namespace rom {

/// Replaces the n x n matrix A by its inverse. Orders 1 to 3 use closed
/// forms with an exact zero test of the determinant; larger orders use LU
/// factorisation (dgetrf/dgetri). Order 0 does nothing. A singular matrix
/// stops the computation with "ERROR: Problems in computing inverse. STOPk!".
void calcinverse(std::span<double> A, int n);

/// calcinverse without allocation or exception: `work` holds at least n * n
/// values and `ipiv` n, both the caller's. Returns 0, or for a singular
/// matrix the number k of the message "... STOPk!" (A then unspecified).
int calcinverse(std::span<double> A, int n, std::span<double> work, std::span<int> ipiv);

/// Eigenvalues of the symmetric n x n matrix A (lower triangle read) into w,
/// ascending; the columns of A are overwritten by the unit eigenvectors.
void geteigvecvallpck(std::span<double> A, int n, std::span<double> w);

/// The Euclidean norm by a scaled sum of squares (no overflow or underflow
/// on the way): the value printed as norm2(RR)=.
double norm2(std::span<const double> v);

namespace dyadmod {
/// D(i, j) = a(i) * b(j), column-major n x n, written into caller storage.
void dyad(int n, const double* a, const double* b, double* D);
/// The same, returned as a new matrix.
std::vector<double> dyad(int n, std::span<const double> a, std::span<const double> b);
}  // namespace dyadmod

}  // namespace rom
