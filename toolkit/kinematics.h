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
    int ngauss = 4;  ///< Gauss points per element, each next to the local node of its number
    /// slot[c]: the place of state component c in the laws' six (mandel::Embedding), -1 past ncomp.
    std::array<int, 6> slot{mandel::c11, mandel::c22, mandel::c12, -1, -1, -1};

    /// Plane strain, 4-node quadrilaterals, 2 x 2 Gauss points.
    static constexpr Kinematics plane_strain_quad4() noexcept { return {}; }
    /// The solid, 8-node hexahedra, 2 x 2 x 2 Gauss points.
    static constexpr Kinematics solid_hex8() noexcept {
        return {3, 6, 8, 8, {mandel::c11, mandel::c22, mandel::c33, mandel::c23, mandel::c13, mandel::c12}};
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
/// gauss_a times the natural coordinates of local node g (the third zero in 2-D).
std::array<double, 3> gauss_point(const Kinematics& kin, int g);

/// The input error of a code path that has no version for `kin` yet: `what`
/// names it ("the full-field solver"), the message says what was asked.
[[noreturn]] void fail_unsupported(const Kinematics& kin, const std::string& what);

/// fail_unsupported unless `kin` is plane strain with 4-node quadrilaterals.
inline void require_plane_strain(const Kinematics& kin, const std::string& what) {
    if (!(kin == Kinematics::plane_strain_quad4())) fail_unsupported(kin, what);
}

}  // namespace rom
