// Dense matrix utilities: the inverse by order, its failure messages, the
// symmetric eigen-decomposition and the dyadic product.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/mathroutns.h"

namespace {

using Mat = std::vector<double>;  // column-major, leading dimension n

// Column-major storage from rows as they are written.
Mat from_rows(int n, std::initializer_list<double> rows) {
    // Entry k of the written list belongs to row k / n and column k % n, stored at row + column *
    // n. For n = 2 the list {1, 2, 3, 4} is stored as {1, 3, 2, 4}.
    Mat m(static_cast<std::size_t>(n) * n);
    int k = 0;
    for (const double v : rows) {
        m[(k / n) + (k % n) * n] = v;
        ++k;
    }
    return m;
}

// The message of the rom::Error that `f` must throw, with its kind checked.
template <class F>
std::string message_of(F&& f) {
    // An exception of another type passes through and fails the test. If nothing is thrown, the
    // returned text matches none of the expected messages, so the caller's comparison fails.
    try {
        f();
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Message);
        EXPECT_EQ(e.status(), 1);
        return e.what();
    }
    return "no error";
}

// Plain triple loop for column-major matrices. The result is a new matrix starting at zero, so the
// arguments stay intact for later checks.
Mat product(const Mat& a, const Mat& b, int n) {
    Mat c(a.size(), 0.0);
    for (int j = 0; j < n; ++j)
        for (int k = 0; k < n; ++k)
            for (int i = 0; i < n; ++i) c[i + j * n] += a[i + k * n] * b[k + j * n];
    return c;
}

void expect_identity(const Mat& m, int n, double tol) {
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) EXPECT_NEAR(m[i + j * n], i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

// The fixed seed makes runs repeatable, but the standard leaves the distribution's algorithm to
// the library, so the values may differ between platforms and tests should not expect particular
// ones.
Mat random_matrix(int n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Mat m(static_cast<std::size_t>(n) * n);
    for (auto& v : m) v = u(rng);
    // Random entries are at most 1 in size, so the diagonal is at least n - 1, as large as the
    // other n - 1 entries of its row can sum to.
    for (int i = 0; i < n; ++i) m[i + i * n] += n;  // well conditioned
    return m;
}

// The inputs are chosen so that every entry of the inverse is exact in binary, which allows
// comparison without a tolerance. For the 2 by 2 matrix the determinant is 4 - 6 = -2, giving -2,
// 1, 1.5 and -0.5.
TEST(Calcinverse, ClosedFormsGiveExactInverses) {
    Mat a1{4.0};
    rom::calcinverse(a1, 1);
    EXPECT_EQ(a1, Mat{0.25});

    Mat a2 = from_rows(2, {1, 2, 3, 4});
    rom::calcinverse(a2, 2);
    EXPECT_EQ(a2, from_rows(2, {-2, 1, 1.5, -0.5}));

    // Determinant 1: the inverse is the adjugate, integer by integer.
    Mat a3 = from_rows(3, {1, 2, 3, 0, 1, 4, 5, 6, 0});
    rom::calcinverse(a3, 3);
    EXPECT_EQ(a3, from_rows(3, {-24, 18, 5, 20, -15, -4, -5, 4, 1}));
}

TEST(Calcinverse, SingularMatricesStopWithTheirMessage) {
    struct Case {
        int n;
        Mat a;
        const char* message;
    };
    // Orders 1 to 3 have a message each, and orders 4 and 5 share STOP4. Negative zero must be
    // caught too, as it compares equal to zero. The matrix of order 4 has a column of zeros, so
    // its zero pivot is exact and does not hang on rounding.
    const Case cases[] = {
        {1, {0.0}, "ERROR: Problems in computing inverse. STOP1!"},
        {1, {-0.0}, "ERROR: Problems in computing inverse. STOP1!"},
        {2, from_rows(2, {1, 2, 2, 4}), "ERROR: Problems in computing inverse. STOP2!"},
        {3, from_rows(3, {1, 2, 3, 1, 2, 3, 4, 5, 6}), "ERROR: Problems in computing inverse. STOP3!"},
        // Zero only when the middle pair of the expansion is summed first.
        {3, from_rows(3, {-0.2, -0.2, -0.2, 0.5, 0.3, 0.7, 0.6, 0.4, 0.8}),
         "ERROR: Problems in computing inverse. STOP3!"},
        {4, from_rows(4, {1, 0, 3, 4, 5, 0, 7, 8, 9, 0, 11, 12, 13, 0, 15, 17}),
         "ERROR: Problems in computing inverse. STOP4!"},
        {5, Mat(25, 0.0), "ERROR: Problems in computing inverse. STOP4!"},
    };
    for (const auto& c : cases) {
        // The inverse is computed in place and the case is const, so it works on a copy.
        Mat a = c.a;
        EXPECT_EQ(message_of([&] { rom::calcinverse(a, c.n); }), c.message) << "order " << c.n;
    }
}

TEST(Calcinverse, TinyDeterminantIsInvertedWithoutComplaint) {
    // The determinant is about 1e-300, still a normal double. Only a zero determinant is an error,
    // not a small one; a threshold added to the routine would fail here. The tolerance 1e86 is a
    // relative 1e-14.
    Mat d = from_rows(3, {1e-100, 0, 0, 0, 1e-100, 0, 0, 0, 1e-100});
    rom::calcinverse(d, 3);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(d[i + 3 * i], 1e100, 1e86);
    EXPECT_EQ(d[1], 0.0);

    // A determinant of -2^-55 that a different order of the sum makes zero;
    // every entry as the closed form gives it.
    Mat a = from_rows(3, {0.1, 0.6, -0.3, -0.3, -0.6, -0.3, 0.3, 0.1, 0.8});
    // In exact decimals this determinant is -0.045 + 0.09 - 0.045 = 0, and what remains is
    // rounding. The first entry is -0.45 / -2^-55 = 1.8 * 2^53, the 0x1.cccccccccccccp+53 below.
    // Since the results hang on the last bits, regrouping the sum changes or loses them.
    rom::calcinverse(a, 3);
    EXPECT_EQ(a, from_rows(3, {0x1.cccccccccccccp+53, 0x1.051eb851eb852p+54, 0x1.70a3d70a3d70ap+53,
                               -0x1.3333333333333p+52, -0x1.5c28f5c28f5c3p+52, -0x1.eb851eb851eb8p+51,
                               -0x1.3333333333333p+52, -0x1.5c28f5c28f5c2p+52, -0x1.eb851eb851eb8p+51}));
}

TEST(Calcinverse, NotANumberDeterminantFillsWithNaN) {
    for (const int n : {1, 2, 3}) {
        Mat a(static_cast<std::size_t>(n) * n, 1.0);
        // NaN does not compare equal to zero, so it passes the test for a singular matrix, and
        // dividing by it turns every entry into NaN.
        a[0] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_NO_THROW(rom::calcinverse(a, n));
        for (const double v : a) EXPECT_TRUE(std::isnan(v)) << "order " << n;
    }
}

TEST(Calcinverse, OrderZeroDoesNothing) {
    Mat a{7.0};
    // Order 0 is tried with an empty span and with one longer than needed; neither call may touch
    // the data.
    rom::calcinverse(std::span(a).first(0), 0);
    rom::calcinverse(a, 0);
    EXPECT_EQ(a, Mat{7.0});
}

TEST(Calcinverse, InvertingTwiceInPlaceGivesTheInputBack) {
    // The orders cover both the closed forms, up to 3, and the LAPACK path from 4 on.
    for (const int n : {1, 2, 3, 4, 5, 8, 13}) {
        const Mat orig = random_matrix(n, 100 + n);
        Mat a = orig;
        rom::calcinverse(a, n);
        // Checked before inverting again: a routine that left the matrix alone would pass the
        // round trip below.
        expect_identity(product(orig, a, n), n, 1e-13);
        rom::calcinverse(a, n);
        for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], orig[k], 1e-13) << "order " << n;
    }
}

TEST(Calcinverse, LapackInverseOfAKnownMatrix) {
    // Lower bidiagonal with ones: the inverse has alternating signs below the diagonal.
    Mat a = from_rows(4, {1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 1, 1});
    // Elimination on this matrix meets just small integers, so the LAPACK result can be compared
    // exactly too.
    rom::calcinverse(a, 4);
    EXPECT_EQ(a, from_rows(4, {1, 0, 0, 0, -1, 1, 0, 0, 1, -1, 1, 0, -1, 1, -1, 1}));
}

TEST(Geteigvecvallpck, TwoByTwo) {
    const double garbage = 12345.0;
    // The garbage lands in row 0, column 1, above the diagonal. The matrix meant is {2, 1; 1, 2},
    // with eigenvalues 2 - 1 and 2 + 1.
    Mat a = from_rows(2, {2, garbage, 1, 2});  // only the lower triangle counts
    std::vector<double> w(2);
    rom::geteigvecvallpck(a, 2, w);
    EXPECT_NEAR(w[0], 1.0, 1e-15);
    EXPECT_NEAR(w[1], 3.0, 1e-15);
    const double r = 1.0 / std::sqrt(2.0);
    // Parallel to (1, -1)/sqrt 2 and (1, 1)/sqrt 2, with the sign dsyev gives.
    EXPECT_NEAR(std::fabs(a[0]), r, 1e-15);
    // The sign of an eigenvector is arbitrary, so sizes are compared by absolute value and the
    // second component relative to the first.
    EXPECT_NEAR(a[1], -a[0], 1e-15);
    EXPECT_NEAR(std::fabs(a[2]), r, 1e-15);
    EXPECT_NEAR(a[3], a[2], 1e-15);

    Mat b = from_rows(2, {2, 1, 1, 2});
    std::vector<double> wb(2);
    rom::geteigvecvallpck(b, 2, wb);
    // The same matrix with its true upper entry must give identical bits, which shows that the
    // garbage had no influence.
    EXPECT_EQ(a, b);
    EXPECT_EQ(w, wb);
}

TEST(Geteigvecvallpck, OneByOne) {
    Mat a{-3.5};
    std::vector<double> w(1);
    rom::geteigvecvallpck(a, 1, w);
    EXPECT_EQ(w[0], -3.5);
    EXPECT_EQ(a[0], 1.0);
}

TEST(Geteigvecvallpck, AscendingOrthonormalAndOnlyTheLowerTriangleRead) {
    const int n = 6;
    Mat s = random_matrix(n, 7);
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) s[i + j * n] = s[j + i * n];  // symmetric
    Mat a = s, poisoned = s;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < j; ++i) poisoned[i + j * n] = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> w(n), wp(n);
    rom::geteigvecvallpck(a, n, w);
    rom::geteigvecvallpck(poisoned, n, wp);
    EXPECT_EQ(w, wp);
    // NaN is unequal to itself, so this equality also proves that the eigenvectors have
    // overwritten the whole poisoned triangle.
    EXPECT_EQ(a, poisoned);
    for (int k = 1; k < n; ++k) EXPECT_LE(w[k - 1], w[k]);
    for (int k = 0; k < n; ++k) {
        double len = 0;
        for (int i = 0; i < n; ++i) len += a[i + k * n] * a[i + k * n];
        EXPECT_NEAR(len, 1.0, 1e-14);
        for (int i = 0; i < n; ++i) {  // S v = w v
            double sv = 0;
            for (int j = 0; j < n; ++j) sv += s[i + j * n] * a[j + k * n];
            EXPECT_NEAR(sv, w[k] * a[i + k * n], 1e-12);
        }
        // Starting from l < k visits each pair of different columns once.
        for (int l = 0; l < k; ++l) {
            double dot = 0;
            for (int i = 0; i < n; ++i) dot += a[i + k * n] * a[i + l * n];
            EXPECT_NEAR(dot, 0.0, 1e-14);
        }
    }
}

TEST(Dyad, Orientation) {
    const std::vector<double> a{1, 2, 3}, b{4, 5, 6};
    const Mat d = rom::dyadmod::dyad(3, a, b);
    // Entry (i, j) is a[i] * b[j], so the first row is 1 * {4, 5, 6}. Different vectors are needed
    // here: with a equal to b a transposed result would look the same.
    EXPECT_EQ(d, from_rows(3, {4, 5, 6, 8, 10, 12, 12, 15, 18}));
    // Filled with -1 so that a version adding to its output instead of overwriting it would be
    // noticed.
    Mat into(9, -1.0);
    rom::dyadmod::dyad(3, a.data(), b.data(), into.data());
    EXPECT_EQ(into, d);
    const Mat aa = rom::dyadmod::dyad(3, a, a);
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) EXPECT_EQ(aa[i + 3 * j], aa[j + 3 * i]);
}

}  // namespace
