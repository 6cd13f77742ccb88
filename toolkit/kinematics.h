#pragma once
// The kinematics of a cell or a model as a value: its dimension, the
// components of its strain and stress states, its element and Gauss rule.
// Meshes, training files and loaded models carry one; the element loops are
// templates on the dimension, chosen once per call from it
// (kinematics_for<Dim> is the same value at compile time).
#include <array>
#include <string>

#include "toolkit/mandel.h"

namespace rom {

struct Kinematics {
    int dim = 2;     ///< spatial dimension
    int ncomp = 3;   ///< components of a strain or stress state: 3 dim - 3 (mandel.h)
    int nen = 4;     ///< nodes per element
    int ngauss = 4;  ///< Gauss points per element (gauss_rule; on quadrilaterals and hexahedra each next to the local node of its number)
    /// slot[c]: the place of state component c in the laws' six (mandel::Embedding), -1 past ncomp.
    std::array<int, 6> slot{mandel::c11, mandel::c22, mandel::c12, -1, -1, -1};

    /// Plane strain, 4-node quadrilaterals, 2 x 2 Gauss points.
    static constexpr Kinematics plane_strain_quad4() noexcept { return {}; }
    /// The solid, 8-node hexahedra, 2 x 2 x 2 Gauss points.
    static constexpr Kinematics solid_hex8() noexcept {
        return {3, 6, 8, 8, {mandel::c11, mandel::c22, mandel::c33, mandel::c23, mandel::c13, mandel::c12}};
    }
    /// The solid, 4-node tetrahedra, one Gauss point (constant strain).
    static constexpr Kinematics solid_tet4() noexcept {
        return {3, 6, 4, 1, {mandel::c11, mandel::c22, mandel::c33, mandel::c23, mandel::c13, mandel::c12}};
    }
    /// The solid, 10-node (quadratic) tetrahedra, four Gauss points.
    static constexpr Kinematics solid_tet10() noexcept {
        return {3, 6, 10, 4, {mandel::c11, mandel::c22, mandel::c33, mandel::c23, mandel::c13, mandel::c12}};
    }
    /// The description of `dim` dimensions and `nen`-node elements; any pair
    /// but those above is an input error.
    static Kinematics of(int dim, int nen);

    /// Unknowns of an element: dim per node.
    constexpr int element_dofs() const noexcept { return dim * nen; }
    /// "plane-strain cells of 4-node quadrilaterals", "3-D cells of 8-node hexahedra".
    std::string name() const;
    constexpr bool operator==(const Kinematics&) const = default;
};

/// The kinematics of Dim dimensions as a constant.
template <int Dim>
inline constexpr Kinematics kinematics_for = Dim == 2 ? Kinematics::plane_strain_quad4() : Kinematics::solid_hex8();

/// Natural coordinate of the 2-point Gauss rule (the double nearest 1/sqrt(3)); every weight is 1.
inline constexpr double gauss_a = 0.5773502691896257;

/// Natural coordinates of Gauss point g = 1..ngauss of the element of `kin`:
/// on quadrilaterals and hexahedra gauss_a times the natural coordinates of
/// local node g (the third zero in 2-D); on tetrahedra the point of
/// gauss_rule.
std::array<double, 3> gauss_point(const Kinematics& kin, int g);

/// An element's Gauss rule: points in natural coordinates and their weights
/// (whose sum is the reference element's measure: 4 for the square [-1, 1]^2,
/// 8 for the cube, 1/6 for the unit tetrahedron).
struct GaussRule {
    int n = 0;
    std::array<std::array<double, 3>, 8> xi{};
    std::array<double, 8> w{};
};

/// The rule of `kin`'s element, point g at index g - 1: quadrilaterals and
/// hexahedra the 2-point product rule (weights 1, gauss_point's points);
/// 4-node tetrahedra the centroid (weight 1/6); 10-node tetrahedra the
/// 4-point rule of degree 2, point g next to corner g (weights 1/24).
GaussRule gauss_rule(const Kinematics& kin);

/// The input error of a code path that has no version for `kin` yet: `what`
/// names it ("the full-field solver"), the message says what was asked.
[[noreturn]] void fail_unsupported(const Kinematics& kin, const std::string& what);

/// fail_unsupported unless `kin` is plane strain with 4-node quadrilaterals.
inline void require_plane_strain(const Kinematics& kin, const std::string& what) {
    if (!(kin == Kinematics::plane_strain_quad4())) fail_unsupported(kin, what);
}

}  // namespace rom
