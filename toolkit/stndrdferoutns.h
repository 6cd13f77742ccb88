#pragma once
// Element shape functions, their physical gradients and element strains.
// All tables column-major, 1-based in the formulas.
#include <span>

namespace rom {

/// Shape functions of a reference element at natural coordinates xi (3 values;
/// 2-D elements read two). shp is (ndim + 1) x nen: rows 1..ndim the natural
/// derivatives, row ndim + 1 the values. family 1: triangle (2, 3),
/// quadrilateral (2, 4), tetrahedron (3, 4), hexahedron (3, 8), quadratic
/// tetrahedron (3, 10); family 11: quadrilateral (2, 6) and hexahedron (3, 11)
/// with bubble modes. Unsupported combinations stop the computation with a
/// message (free-format line on standard output).
void getshpxi(int ndim, int nen, int family, std::span<const double, 3> xi, std::span<double> shp);

/// Physical gradients: X is ndim x nen node coordinates; G (ndim + 1) x nen
/// receives d N_a / d x_k in rows 1..ndim and N_a in row ndim + 1. detJ is
/// written only when detreq == 1. A singular Jacobian stops the computation.
void getshp(std::span<const double> X, int ndim, int nen, int family, int detreq, double& detJ,
            std::span<double> G, std::span<const double, 3> xi);

/// Strains E (ntens x ncol) of the displacement columns U ((ndim*nen) x ncol,
/// node-major) for the gradient block D (ndim x nen). Shear rows scaled by
/// 0.7071067811865476 (normalised form).
void getbepsmat(std::span<double> E, std::span<const double> D, std::span<const double> U, int nen, int ntens,
                int ndim, int ncol);

}  // namespace rom
