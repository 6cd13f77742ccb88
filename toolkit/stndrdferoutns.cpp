/*
 * Evaluates element shape functions, maps their gradients to physical coordinates and forms
 * strains from nodal displacements. getshp calls getshpxi for the natural table, builds the
 * Jacobian from the node coordinates, inverts it with calcinverse and applies the chain rule. Its
 * table G has a value row below the ndim gradient rows, whereas getbepsmat takes a block of
 * exactly ndim rows, so G cannot be passed to it unchanged.
 */
#include "toolkit/stndrdferoutns.h"

#include <array>
#include <cassert>
#include <cstddef>

#include "toolkit/error.h"
#include "toolkit/mathroutns.h"
#include "toolkit/table.h"

namespace rom {

namespace {

// Natural coordinates of the corner nodes, in catalogue order.
constexpr std::array<double, 4> quad_xi{-1.0, 1.0, 1.0, -1.0};
constexpr std::array<double, 4> quad_eta{-1.0, -1.0, 1.0, 1.0};
// Nodes 1 to 4 lie on the face zeta = -1 in the quadrilateral's order, nodes 5 to 8 above them on
// zeta = 1.
constexpr std::array<double, 8> hex_xi{-1.0, 1.0, 1.0, -1.0, -1.0, 1.0, 1.0, -1.0};
constexpr std::array<double, 8> hex_eta{-1.0, -1.0, 1.0, 1.0, -1.0, -1.0, 1.0, 1.0};
constexpr std::array<double, 8> hex_zeta{-1.0, -1.0, -1.0, -1.0, 1.0, 1.0, 1.0, 1.0};

// Bilinear quadrilateral into columns 1..4 (ld = 3): every product is
// (1/4 times one factor) times the other.
void quad4(double x, double y, MatView<double> s) {
    for (int a = 1; a <= 4; ++a) {
        const double xa = quad_xi[a - 1], ya = quad_eta[a - 1];
        // The value in row 3 is 1 at the node's own corner and 0 at the other three; rows 1 and 2
        // are its derivatives.
        s(1, a) = (0.25 * xa) * (1.0 + ya * y);
        s(2, a) = (0.25 * ya) * (1.0 + xa * x);
        s(3, a) = (0.25 * (1.0 + xa * x)) * (1.0 + ya * y);
    }
}

// Trilinear hexahedron into columns 1..8 (ld = 4), factors left to right.
void hex8(double x, double y, double z, MatView<double> s) {
    for (int a = 1; a <= 8; ++a) {
        const double xa = hex_xi[a - 1], ya = hex_eta[a - 1], za = hex_zeta[a - 1];
        const double fx = 1.0 + xa * x, fy = 1.0 + ya * y, fz = 1.0 + za * z;
        s(1, a) = ((0.125 * xa) * fy) * fz;
        s(2, a) = ((0.125 * ya) * fx) * fz;
        s(3, a) = ((0.125 * za) * fx) * fy;
        s(4, a) = ((0.125 * fx) * fy) * fz;
    }
}

// One column of a table with ld = rows: derivatives then value.
void put3(MatView<double> s, int a, double dx, double dy, double n) {
    s(1, a) = dx;
    s(2, a) = dy;
    s(3, a) = n;
}
void put4(MatView<double> s, int a, double dx, double dy, double dz, double n) {
    s(1, a) = dx;
    s(2, a) = dy;
    s(3, a) = dz;
    s(4, a) = n;
}

// L is the fourth barycentric coordinate, 1 at node 1 and 0 on the opposite face; its derivative
// in x, y and z is -1, hence the minus signs. Columns 1 to 4 are the corners, 5 to 10 the
// midpoints of edges 1-2, 2-3, 1-3, 1-4, 2-4 and 3-4. The coordinates given to getshp must follow
// this order.
void tet10(double x, double y, double z, MatView<double> s) {
    const double L = 1.0 - x - y - z;
    const double d1 = 1.0 - 4.0 * L;
    put4(s, 1, d1, d1, d1, (2.0 * L - 1.0) * L);
    put4(s, 2, 4.0 * x - 1.0, 0.0, 0.0, x * (2.0 * x - 1.0));
    put4(s, 3, 0.0, 4.0 * y - 1.0, 0.0, (2.0 * y - 1.0) * y);
    put4(s, 4, 0.0, 0.0, 4.0 * z - 1.0, (2.0 * z - 1.0) * z);
    put4(s, 5, 4.0 * (L - x), -4.0 * x, -4.0 * x, 4.0 * x * L);
    put4(s, 6, 4.0 * y, 4.0 * x, 0.0, 4.0 * x * y);
    put4(s, 7, -4.0 * y, 4.0 * (L - y), -4.0 * y, 4.0 * y * L);
    put4(s, 8, -4.0 * z, -4.0 * z, 4.0 * (L - z), 4.0 * z * L);
    put4(s, 9, 4.0 * z, 0.0, 4.0 * x, 4.0 * x * z);
    put4(s, 10, 0.0, 4.0 * z, 4.0 * y, 4.0 * y * z);
}

}  // namespace

void getshpxi(int ndim, int nen, int family, std::span<const double, 3> xi, std::span<double> shp) {
    if (family != 1 && family != 11) fail_message("ERROR.keine.Ahnung.was.fuer.ein.elType.SHPXi");
    if (ndim != 2 && ndim != 3) fail_message("ERROR.keine.Ahnung.was.fuer.eine.Dimension.SHPXi");
    const bool ok2 = family == 1 ? (nen == 3 || nen == 4) : nen == 6;
    const bool ok3 = family == 1 ? (nen == 4 || nen == 8 || nen == 10) : nen == 11;
    if (ndim == 2 && !ok2) fail_message("ERROR.keine.Ahnung.was.fuer.ein.2DElement.SHPXi");
    if (ndim == 3 && !ok3) fail_message("ERROR.keine.Ahnung.was.fuer.ein.3DElement.mit.wievielen.Knoten.SHPXi");
    assert(shp.size() >= static_cast<std::size_t>((ndim + 1) * nen));

    const double x = xi[0], y = xi[1], z = xi[2];
    const MatView<double> s(shp.data(), ndim + 1, nen);
    if (ndim == 2) {
        if (family == 1 && nen == 3) {
            put3(s, 1, -1.0, -1.0, 1.0 - x - y);
            put3(s, 2, 1.0, 0.0, x);
            put3(s, 3, 0.0, 1.0, y);
        } else {
            quad4(x, y, s);
            if (nen == 6) {
                // Extra modes, not corner nodes: each is 1 at the centre and 0 at all corners, so
                // the corner values of a field depend on columns 1 to 4 alone.
                put3(s, 5, -2.0 * x, 0.0, 1.0 - x * x);
                put3(s, 6, 0.0, -2.0 * y, 1.0 - y * y);
            }
        }
        return;
    }
    if (family == 1 && nen == 4) {
        put4(s, 1, -1.0, -1.0, -1.0, 1.0 - x - y - z);
        put4(s, 2, 1.0, 0.0, 0.0, x);
        put4(s, 3, 0.0, 1.0, 0.0, y);
        put4(s, 4, 0.0, 0.0, 1.0, z);
    } else if (nen == 10) {
        tet10(x, y, z, s);
    } else {
        hex8(x, y, z, s);
        if (nen == 11) {
            put4(s, 9, -2.0 * x, 0.0, 0.0, 1.0 - x * x);
            put4(s, 10, 0.0, -2.0 * y, 0.0, 1.0 - y * y);
            put4(s, 11, 0.0, 0.0, -2.0 * z, 1.0 - z * z);
        }
    }
}

void getshp(std::span<const double> X, int ndim, int nen, int family, int detreq, double& detJ,
            std::span<double> G, std::span<const double, 3> xi) {
    // The largest supported element has 4 x 11 entries; getshpxi stops on
    // anything it does not know before it writes a single entry.
    std::array<double, 4 * 11> Tbuf{};
    const std::span<double> Tspan(Tbuf);
    getshpxi(ndim, nen, family, xi, Tspan);
    assert(X.size() >= static_cast<std::size_t>(ndim * nen));
    assert(G.size() >= static_cast<std::size_t>((ndim + 1) * nen));

    const MatView<const double> T(Tspan.data(), ndim + 1, nen);
    const MatView<const double> Xv(X.data(), ndim, nen);
    std::array<double, 9> Jbuf{};
    const MatView<double> J(Jbuf.data(), ndim, ndim);
    // J(i, d) is the derivative of coordinate i by natural coordinate d. For family 11 the sum
    // includes the bubble columns, so X needs entries for them too; zeros there leave the geometry
    // to the corners.
    for (int i = 1; i <= ndim; ++i)
        for (int d = 1; d <= ndim; ++d) {
            double sum = 0.0;
            for (int a = 1; a <= nen; ++a) sum += Xv(i, a) * T(d, a);
            J(i, d) = sum;
        }

    // Must come before calcinverse, which overwrites J. The sign is kept, so a mirrored node order
    // gives a negative detJ.
    if (detreq == 1) {
        if (ndim == 2)
            detJ = J(2, 2) * J(1, 1) - J(2, 1) * J(1, 2);
        else
            detJ = J(1, 3) * (J(2, 1) * J(3, 2) - J(2, 2) * J(3, 1)) +
                   (J(1, 1) * (J(2, 2) * J(3, 3) - J(2, 3) * J(3, 2)) + J(1, 2) * (J(2, 3) * J(3, 1) - J(2, 1) * J(3, 3)));
    }

    calcinverse(std::span<double>(Jbuf.data(), static_cast<std::size_t>(ndim) * ndim), ndim);

    const MatView<double> Gv(G.data(), ndim + 1, nen);
    for (int a = 1; a <= nen; ++a) {
        for (int k = 1; k <= ndim; ++k) {
            double sum = 0.0;
            // J now holds the inverse, so J(d, k) is the derivative of natural coordinate d by
            // x_k, and the chain rule sums over d.
            for (int d = 1; d <= ndim; ++d) sum += J(d, k) * T(d, a);
            Gv(k, a) = sum;
        }
        Gv(ndim + 1, a) = T(ndim + 1, a);
    }
}

// Adds up node contributions, so E is zeroed first. ntens must be at least 3 in 2-D and 6 in 3-D;
// further rows stay 0. Component k of node a sits in row ndim * (a - 1) + k of U: node 3, k = 2 in
// 2-D is row 6.
void getbepsmat(std::span<double> E, std::span<const double> D, std::span<const double> U, int nen, int ntens,
                int ndim, int ncol) {
    assert(E.size() >= static_cast<std::size_t>(ntens * ncol));
    assert(D.size() >= static_cast<std::size_t>(ndim * nen));
    assert(U.size() >= static_cast<std::size_t>(ndim * nen * ncol));
    const MatView<double> Ev(E.data(), ntens, ncol);
    const MatView<const double> Dv(D.data(), ndim, nen);
    const MatView<const double> Uv(U.data(), ndim * nen, ncol);
    for (int c = 1; c <= ncol; ++c)
        for (int r = 1; r <= ntens; ++r) Ev(r, c) = 0.0;

    for (int c = 1; c <= ncol; ++c) {
        if (ndim == 2) {
            for (int k = 1; k <= 2; ++k)
                for (int a = 1; a <= nen; ++a) Ev(k, c) += Uv(2 * (a - 1) + k, c) * Dv(k, a);
            // The pair is summed first, then added: E + (U*D + U*D).
            for (int a = 1; a <= nen; ++a)
                Ev(3, c) += Uv(2 * (a - 1) + 2, c) * Dv(1, a) + Uv(2 * (a - 1) + 1, c) * Dv(2, a);
        } else {
            // Shear row 3 + k pairs the two axes other than k: row 4 is 2-3, row 5 is 1-3, row 6
            // is 1-2.
            static constexpr int p_of[3] = {2, 1, 1};
            static constexpr int q_of[3] = {3, 3, 2};
            for (int k = 1; k <= ndim; ++k) {
                const int p = p_of[k - 1], q = q_of[k - 1];
                for (int a = 1; a <= nen; ++a) {
                    Ev(k, c) += Uv(3 * (a - 1) + k, c) * Dv(k, a);
                    Ev(3 + k, c) += Uv(3 * (a - 1) + q, c) * Dv(p, a) + Uv(3 * (a - 1) + p, c) * Dv(q, a);
                }
            }
        }
    }

    // The shear rows held twice the tensor component; times 1/sqrt(2) they hold sqrt(2) times it,
    // so that a column's sum of squares equals that of the full symmetric tensor. A shear sum of
    // 0.02 becomes about 0.01414.
    for (int c = 1; c <= ncol; ++c)
        for (int r = ndim + 1; r <= ntens; ++r) Ev(r, c) = 0.7071067811865476 * Ev(r, c);
}

}  // namespace rom
