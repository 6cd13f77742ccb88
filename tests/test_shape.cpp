// Element shape functions, physical gradients and element strains.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/stndrdferoutns.h"
#include "testutil.h"

namespace {

using rom::Error;
using rom::ErrorKind;
using Pt = std::array<double, 3>;

// One element type under test. nodes lists only the columns that carry node positions, so
// nodes.size() may be smaller than nen: quad6 has 4 positions for 6 columns and hex11 has 8 for
// 11. Columns past nodes.size() are the bubbles, and the tests loop to one bound or the other
// depending on whether bubbles take part.
struct Kind {
    const char* name;
    int ndim, nen, family;
    std::vector<Pt> nodes;  // natural coordinates of the node columns; bubbles follow
};

const std::vector<Pt> quad_nodes{{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
const std::vector<Pt> hex_nodes{{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

// The order matters: ExactValuesOfHex8Quad6AndTet10 picks entries by index (1 is quad4, 4 is
// tet10, 5 is quad6), so append new kinds at the end.
const std::vector<Kind> kinds{
    {"tri3", 2, 3, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}},
    {"quad4", 2, 4, 1, quad_nodes},
    {"tet4", 3, 4, 1, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
    {"hex8", 3, 8, 1, hex_nodes},
    {"tet10", 3, 10, 1,
     {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.5, 0, 0}, {0.5, 0.5, 0}, {0, 0.5, 0}, {0, 0, 0.5},
      {0.5, 0, 0.5}, {0, 0.5, 0.5}}},
    {"quad6", 2, 6, 11, quad_nodes},
    {"hex11", 3, 11, 11, hex_nodes},
};

// Every kind is evaluated at all four points, so some fall outside the triangle and tetrahedra,
// for example those with a negative coordinate. That does no harm, because the identities checked
// hold for the polynomials everywhere.
const std::vector<Pt> probes{{0.1, 0.2, 0.3}, {-0.7, 0.45, 0.05}, {0.25, -0.6, 0.15}, {0.3, 0.3, -0.9}};

// Returns the table column by column, one column per shape function: ndim derivative rows, then
// the value in row ndim + 1. The -99 fill makes an entry that getshpxi leaves unwritten show up in
// the checks.
std::vector<double> shape(const Kind& k, const Pt& xi) {
    std::vector<double> s(static_cast<std::size_t>((k.ndim + 1) * k.nen), -99.0);
    rom::getshpxi(k.ndim, k.nen, k.family, xi, s);
    return s;
}

// Row i and column a count from 1. With rows = 4, at(s, 4, 4, 2) reads s[3 + 4] = s[7], the value
// of the second function.
double at(const std::vector<double>& s, int rows, int i, int a) { return s[(i - 1) + (a - 1) * rows]; }

using romtest::thrown;

TEST(Getshpxi, EveryKindPartitionKroneckerDerivatives) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int rows = k.ndim + 1, nodes = static_cast<int>(k.nodes.size());
        for (const Pt& p : probes) {
            const auto s = shape(k, p);
            double sum = 0.0;
            // The sum stops at nodes, not nen: only the nodal functions add up to one, and the
            // bubbles would come on top of that.
            for (int a = 1; a <= nodes; ++a) sum += at(s, rows, rows, a);
            EXPECT_NEAR(sum, 1.0, 1e-14);
            for (int d = 1; d <= k.ndim; ++d) {
                // The nodal values sum to the constant 1, so their derivatives in each direction
                // must sum to zero.
                double dsum = 0.0;
                for (int a = 1; a <= nodes; ++a) dsum += at(s, rows, d, a);
                EXPECT_NEAR(dsum, 0.0, 1e-14) << "row " << d;
            }
            // Derivative rows against central differences of the values row
            // (the polynomials are at most quadratic in each coordinate).
            for (int d = 1; d <= k.ndim; ++d) {
                // For quadratics the central difference has no truncation error, so only rounding
                // of about 1e-16 / 2e-4 remains, far below the 1e-9 tolerance.
                const double h = 1e-4;
                Pt pp = p, pm = p;
                pp[d - 1] += h;
                pm[d - 1] -= h;
                const auto sp = shape(k, pp), sm = shape(k, pm);
                // This loop runs to nen, so the bubble derivatives are checked as well.
                for (int a = 1; a <= k.nen; ++a)
                    EXPECT_NEAR(at(s, rows, d, a), (at(sp, rows, rows, a) - at(sm, rows, rows, a)) / (2 * h), 1e-9)
                        << "row " << d << " column " << a;
            }
        }
        for (int b = 1; b <= nodes; ++b) {
            const auto s = shape(k, k.nodes[b - 1]);
            // Exact equality works here because the node coordinates 0, 0.5 and ±1 are all exact
            // in binary.
            for (int a = 1; a <= nodes; ++a) EXPECT_EQ(at(s, rows, rows, a), a == b ? 1.0 : 0.0) << b << "," << a;
            if (b <= (k.ndim == 2 ? 4 : 8)) {  // bubbles vanish at the corners
                for (int a = nodes + 1; a <= k.nen; ++a) EXPECT_EQ(at(s, rows, rows, a), 0.0);
            }
        }
    }
}

TEST(Getshpxi, ExactValuesOfHex8Quad6AndTet10) {
    // At the centre each bilinear function has the value 0.25 and slopes of ±0.25, with the signs
    // of its corner. Each group of three numbers is one column: two derivatives, then the value.
    const auto q = shape(kinds[1], {0, 0, 0});
    EXPECT_EQ(q, (std::vector<double>{-0.25, -0.25, 0.25, 0.25, -0.25, 0.25, 0.25, 0.25, 0.25, -0.25, 0.25, 0.25}));

    // The expected numbers fit 1 - xi^2 for column 5, giving 1 - 0.25 = 0.75 with slope -2 * 0.5 =
    // -1, and 1 - eta^2 for column 6, giving 1 with slope 0.
    const auto b = shape(kinds[5], {0.5, 0, 0});
    EXPECT_EQ(at(b, 3, 3, 5), 0.75);
    EXPECT_EQ(at(b, 3, 3, 6), 1.0);
    EXPECT_EQ(at(b, 3, 1, 5), -1.0);
    EXPECT_EQ(at(b, 3, 2, 6), 0.0);
    EXPECT_EQ(at(b, 3, 2, 5), 0.0);
    EXPECT_EQ(at(b, 3, 1, 6), 0.0);

    // This point is node 5, midway between nodes 1 and 2, so only column 5 may be nonzero.
    const auto t = shape(kinds[4], {0.5, 0, 0});
    for (int a = 1; a <= 10; ++a) EXPECT_EQ(at(t, 4, 4, a), a == 5 ? 1.0 : 0.0) << a;
}

TEST(Getshpxi, UnsupportedCombinations) {
    const std::string d2 = "ERROR.keine.Ahnung.was.fuer.ein.2DElement.SHPXi";
    const std::string d3 = "ERROR.keine.Ahnung.was.fuer.ein.3DElement.mit.wievielen.Knoten.SHPXi";
    const std::string dim = "ERROR.keine.Ahnung.was.fuer.eine.Dimension.SHPXi";
    const std::string type = "ERROR.keine.Ahnung.was.fuer.ein.elType.SHPXi";
    EXPECT_EQ(type.size(), 44u);
    EXPECT_EQ(dim.size(), 48u);
    EXPECT_EQ(d2.size(), 47u);
    EXPECT_EQ(d3.size(), 68u);
    struct Case {
        int ndim, nen, family;
        // A reference to one of the strings above, which must outlive the cases array.
        const std::string& msg;
    };
    // The table also fixes which check wins: {1, 4, 1} reports the dimension, but {1, 4, 2}
    // reports the type, so a bad family is reported ahead of a bad dimension.
    const Case cases[] = {
        {2, 6, 1, d2}, {2, 4, 11, d2}, {2, 11, 11, d2}, {1, 4, 1, dim},  {4, 8, 11, dim},
        {2, 4, 2, type}, {1, 4, 2, type}, {3, 6, 1, d3}, {3, 8, 11, d3}, {3, 3, 1, d3},
    };
    // Larger than the biggest valid table (4 * 11 = 44) and filled with a marker value, so a
    // partial write before the throw would be seen below.
    std::vector<double> s(64, -7.0);
    for (const Case& c : cases) {
        const Error e = thrown([&] { rom::getshpxi(c.ndim, c.nen, c.family, Pt{0, 0, 0}, s); });
        EXPECT_EQ(e.kind(), ErrorKind::Message);
        EXPECT_EQ(e.what(), c.msg) << c.ndim << " " << c.nen << " " << c.family;
    }
    EXPECT_EQ(s, std::vector<double>(64, -7.0));  // nothing written on failure
}

// Gradient table of a 2-D quadrilateral with the given corner coordinates.
std::vector<double> quad_gradients(const std::vector<double>& X, double& det, int detreq = 1, Pt xi = {0, 0, 0}) {
    // Three rows (d/dx1, d/dx2, value) for each of four nodes. The determinant goes back through
    // the reference argument.
    std::vector<double> G(12);
    rom::getshp(X, 2, 4, 1, detreq, det, G, xi);
    return G;
}

TEST(Getshp, UnitSquare) {
    double det = 0.0;
    // X lists x and y node by node. The side of length 2 in natural coordinates shrinks to 1, so
    // the Jacobian is 0.5 on the diagonal, det is 0.25 and the slopes become 0.25 / 0.5 = 0.5.
    const auto G = quad_gradients({0, 0, 1, 0, 1, 1, 0, 1}, det);
    EXPECT_EQ(det, 0.25);
    EXPECT_EQ(G, (std::vector<double>{-0.5, -0.5, 0.25, 0.5, -0.5, 0.25, 0.5, 0.5, 0.25, -0.5, 0.5, 0.25}));
}

TEST(Getshp, ClockwiseElementNegativeDeterminant) {
    double det = 0.0;
    // Nodes 2 and 4 are swapped. A negative determinant is returned, not reported as an error, and
    // the gradients still follow the positions: node 2, now at (0, 1), gets (-0.5, 0.5).
    const auto G = quad_gradients({0, 0, 0, 1, 1, 1, 1, 0}, det);
    EXPECT_EQ(det, -0.25);
    EXPECT_EQ(G, (std::vector<double>{-0.5, -0.5, 0.25, -0.5, 0.5, 0.25, 0.5, 0.5, 0.25, 0.5, -0.5, 0.25}));
}

TEST(Getshp, DeterminantOnlyOnRequest) {
    // Only detreq == 1 writes det; with other values the caller's number must survive.
    for (const int req : {0, 2, -1}) {
        double det = 123.5;
        quad_gradients({0, 0, 1, 0, 1, 1, 0, 1}, det, req);
        EXPECT_EQ(det, 123.5) << req;
    }
}

TEST(Getshp, SingularJacobianStops) {
    double det = 0.0;
    // All four corners lie on the line y = x, so both rows of the Jacobian are equal and its
    // determinant is zero.
    const Error e2 = thrown([&] { quad_gradients({0, 0, 1, 1, 2, 2, 3, 3}, det); });
    EXPECT_EQ(e2.kind(), ErrorKind::Message);
    EXPECT_STREQ(e2.what(), "ERROR: Problems in computing inverse. STOP2!");
    EXPECT_EQ(det, 0.0);

    // A hexahedron squashed flat (all z = 0).
    std::vector<double> X;
    for (const Pt& p : hex_nodes) X.insert(X.end(), {p[0], p[1], 0.0});
    std::vector<double> G(32);
    const Error e3 = thrown([&] { rom::getshp(X, 3, 8, 1, 1, det, G, Pt{0, 0, 0}); });
    EXPECT_EQ(e3.kind(), ErrorKind::Message);
    EXPECT_STREQ(e3.what(), "ERROR: Problems in computing inverse. STOP3!");

    // X is still the flat element, yet the shape function message is expected: the node count is
    // rejected before the Jacobian is inverted.
    const Error ek = thrown([&] { rom::getshp(X, 3, 7, 1, 1, det, G, Pt{0, 0, 0}); });
    EXPECT_STREQ(ek.what(), "ERROR.keine.Ahnung.was.fuer.ein.3DElement.mit.wievielen.Knoten.SHPXi");
}

// On distorted elements the gradients reproduce the coordinates:
// sum_a X(i, a) dN_a/dx_k = delta_ik, and det J is the local volume factor.
TEST(Getshp, DistortedElementsReproduceLinearFields) {
    for (const Kind& k : kinds) {
        SCOPED_TRACE(k.name);
        const int nen = k.nen, ndim = k.ndim;
        // Map x = A xi + b + small quadratic term, applied to the node
        // positions; bubble columns get no coordinates (zero).
        std::vector<double> X(static_cast<std::size_t>(ndim * nen), 0.0);
        for (int a = 1; a <= static_cast<int>(k.nodes.size()); ++a) {
            const Pt& n = k.nodes[a - 1];
            // The product term makes the Jacobian vary inside quadrilaterals and hexahedra. It
            // vanishes at the corners of tri3 and tet4, which stay affine, while the tet10 node at
            // (0.5, 0.5, 0) moves by 0.0125.
            X[(a - 1) * ndim + 0] = 2.0 * n[0] + 0.3 * n[1] + 0.1 * n[2] + 1.0 + 0.05 * n[0] * n[1];
            X[(a - 1) * ndim + 1] = -0.2 * n[0] + 1.5 * n[1] + 0.2 * n[2] - 3.0;
            if (ndim == 3) X[(a - 1) * ndim + 2] = 0.1 * n[0] - 0.1 * n[1] + 0.8 * n[2] + 0.5;
        }
        std::vector<double> G(static_cast<std::size_t>((ndim + 1) * nen));
        double det = 0.0;
        rom::getshp(X, ndim, nen, k.family, 1, det, G, probes[0]);
        for (int i = 1; i <= ndim; ++i)
            for (int kk = 1; kk <= ndim; ++kk) {
                double s = 0.0;
                // X has ndim entries per node but G has ndim + 1, hence the two strides. Bubble
                // columns add nothing because their coordinates are zero.
                for (int a = 1; a <= nen; ++a) s += X[(a - 1) * ndim + i - 1] * G[(a - 1) * (ndim + 1) + kk - 1];
                EXPECT_NEAR(s, i == kk ? 1.0 : 0.0, 1e-13) << i << "," << kk;
            }
        EXPECT_GT(det, 0.0);
        const auto T = shape(k, probes[0]);
        // The value row must come through getshp unchanged, bit for bit; only the derivative rows
        // are transformed.
        for (int a = 1; a <= nen; ++a) EXPECT_EQ(G[(a - 1) * (ndim + 1) + ndim], T[(a - 1) * (ndim + 1) + ndim]);
    }
}

TEST(Getbepsmat, PureShear2D) {
    const double gamma = 0.01;
    // u1 = gamma * x2 on the unit square; gradients at the centre.
    const std::vector<double> D{-0.5, -0.5, 0.5, -0.5, 0.5, 0.5, -0.5, 0.5};
    // Nodes 3 and 4, at x2 = 1, move by gamma in x1; the lower two stay fixed.
    const std::vector<double> U{0, 0, 0, 0, gamma, 0, gamma, 0};
    std::vector<double> E(4, -1.0);
    rom::getbepsmat(E, D, U, 4, 3, 2, 1);
    EXPECT_EQ(E[0], 0.0);
    EXPECT_EQ(E[1], 0.0);
    // du1/dx2 = 0.5 * gamma + 0.5 * gamma = gamma. The shear row is this sum over sqrt(2), which
    // equals sqrt(2) times the tensor strain gamma / 2.
    EXPECT_EQ(E[2], gamma * 0.7071067811865476);
    EXPECT_EQ(E[3], -1.0);  // beyond ntens: untouched

    // E still holds the first result, so this also shows that the rows are overwritten and not
    // accumulated.
    rom::getbepsmat(E, D, U, 4, 4, 2, 1);  // a spare row stays zero
    EXPECT_EQ(E, (std::vector<double>{0.0, 0.0, gamma * 0.7071067811865476, 0.0}));
}

// The shear row adds each node's pair as one sum: E + (a + b). With
// E = 1 and a = b = 2^-53 that keeps 1 + 2^-52; adding one by one would not.
TEST(Getbepsmat, ShearPairSummedFirst) {
    // Half the spacing of doubles just above 1: 1 + t rounds back to 1, whereas t + t = 2^-52 is
    // large enough to be kept.
    const double t = std::ldexp(1.0, -53);
    const std::vector<double> D{1.0, 0.0, t, t};
    const std::vector<double> U{0.0, 1.0, 1.0, 1.0};
    std::vector<double> E(3);
    rom::getbepsmat(E, D, U, 2, 3, 2, 1);
    EXPECT_EQ(E[2], 0.7071067811865476 * (1.0 + std::ldexp(1.0, -52)));

    // 3-D, pair (1, 2) in row 6: node 1 gives 1, node 2 gives t + t.
    const std::vector<double> D3{1.0, 0.0, 0.0, t, t, 0.0};
    const std::vector<double> U3{0.0, 1.0, 0.0, 1.0, 1.0, 0.0};
    std::vector<double> E3(6);
    rom::getbepsmat(E3, D3, U3, 2, 6, 3, 1);
    EXPECT_EQ(E3[5], 0.7071067811865476 * (1.0 + std::ldexp(1.0, -52)));
}

// Gradients of a distorted hexahedron at an off-centre point.
std::vector<double> hex_block(std::vector<double>& X) {
    // X is an output: the caller gets the node coordinates that belong to the returned gradients.
    X.clear();
    for (const Pt& n : hex_nodes)
        X.insert(X.end(), {1.0 + n[0] + 0.1 * n[1] * n[2], 2.0 + 0.7 * n[1] + 0.05 * n[0], 0.6 * n[2] - 0.1 * n[0] * n[1]});
    std::vector<double> G(32);
    double det = 0.0;
    rom::getshp(X, 3, 8, 1, 1, det, G, Pt{0.2, -0.3, 0.4});
    std::vector<double> D;
    // Drops the value row of each column, since getbepsmat takes only ndim gradients per node.
    for (int a = 0; a < 8; ++a) D.insert(D.end(), {G[a * 4], G[a * 4 + 1], G[a * 4 + 2]});
    return D;
}

TEST(Getbepsmat, LinearFields3D) {
    std::vector<double> X;
    const auto D = hex_block(X);
    // u = A x with A = rotation part W (skew) + strain part S.
    const double W[3][3] = {{0, -0.03, 0.02}, {0.03, 0, -0.01}, {-0.02, 0.01, 0}};
    const double S[3][3] = {{1e-3, 2e-4, -3e-4}, {2e-4, -5e-4, 4e-4}, {-3e-4, 4e-4, 7e-4}};
    // The first pass applies the rotation alone and expects zero strain; the second adds S and
    // must return S without any trace of W.
    for (const bool with_strain : {false, true}) {
        std::vector<double> U(24);
        for (int a = 0; a < 8; ++a)
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j) U[a * 3 + i] += (W[i][j] + (with_strain ? S[i][j] : 0.0)) * X[a * 3 + j];
        std::vector<double> E(6);
        rom::getbepsmat(E, D, U, 8, 6, 3, 1);
        const double r2 = std::sqrt(2.0);
        // Row order is 11, 22, 33, 23, 13, 12, with the shear rows scaled by sqrt(2). Row 4, for
        // example, is sqrt(2) * 4e-4.
        const std::array<double, 6> expected =
            with_strain ? std::array<double, 6>{S[0][0], S[1][1], S[2][2], r2 * S[1][2], r2 * S[0][2], r2 * S[0][1]}
                        : std::array<double, 6>{};
        for (int r = 0; r < 6; ++r) EXPECT_NEAR(E[r], expected[r], 1e-16) << "row " << r + 1 << " strain " << with_strain;
    }
}

TEST(Getbepsmat, ColumnsAreIndependent) {
    std::vector<double> X;
    const auto D = hex_block(X);
    // Two displacement columns: the unit vectors of degrees of freedom 5 and 17.
    std::vector<double> U(48, 0.0);
    U[4] = 1.0;
    // The second column starts at 24 = 8 nodes * 3. Index 16 within it is degree of freedom 17,
    // which is u2 of node 6.
    U[24 + 16] = 1.0;
    std::vector<double> E(12);
    rom::getbepsmat(E, D, U, 8, 6, 3, 2);
    for (int c = 0; c < 2; ++c) {
        std::vector<double> E1(6);
        // Each column computed alone must match its part of the joint result exactly, so nothing
        // may leak from one column to the other.
        rom::getbepsmat(E1, D, std::vector<double>(U.begin() + 24 * c, U.begin() + 24 * (c + 1)), 8, 6, 3, 1);
        EXPECT_EQ(std::vector<double>(E.begin() + 6 * c, E.begin() + 6 * (c + 1)), E1) << c;
    }
    // DOF 5 is u2 of node 2: strain (0, dN2/dx2, 0, dN2/dx3/sqrt2, 0, dN2/dx1/sqrt2).
    EXPECT_EQ(E[1], D[4]);
    EXPECT_EQ(E[3], 0.7071067811865476 * D[5]);
    EXPECT_EQ(E[5], 0.7071067811865476 * D[3]);
    // Rows 11, 33 and 13 contain no u2 term, so they stay exactly zero.
    EXPECT_EQ(E[0], 0.0);
    EXPECT_EQ(E[2], 0.0);
    EXPECT_EQ(E[4], 0.0);
}

}  // namespace
