/*
 * Maps a dimension and node count to one of four element descriptions and supplies their names and
 * Gauss rules. `gauss_point` and `gauss_rule` call each other: tetrahedron points come from the
 * rule, while quadrilateral and hexahedron points are computed singly and collected by it. For the
 * four descriptions these cases are disjoint, so the calls end.
 */
#include "toolkit/kinematics.h"

#include "toolkit/error.h"

namespace rom {

namespace {

// Natural coordinates of the corner nodes in the shape functions' order (getshpxi).
constexpr double corner[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                 {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

}  // namespace

Kinematics Kinematics::of(int dim, int nen) {
    if (dim == 2 && nen == 4) return plane_strain_quad4();
    if (dim == 3 && nen == 8) return solid_hex8();
    if (dim == 3 && nen == 4) return solid_tet4();
    if (dim == 3 && nen == 10) return solid_tet10();
    fail_input("no element of " + std::to_string(nen) + " nodes in " + std::to_string(dim) +
               " dimensions: the models have 4-node quadrilaterals (plane strain) or 8-node hexahedra, 4-node or "
               "10-node tetrahedra (3-D)");
}

// Whole values are compared, so a description differing in any field, such as `ngauss`, gets the
// generic text.
std::string Kinematics::name() const {
    if (*this == plane_strain_quad4()) return "plane-strain cells of 4-node quadrilaterals";
    if (*this == solid_hex8()) return "3-D cells of 8-node hexahedra";
    if (*this == solid_tet4()) return "3-D cells of 4-node tetrahedra";
    if (*this == solid_tet10()) return "3-D cells of 10-node tetrahedra";
    return std::to_string(dim) + "-D cells of " + std::to_string(nen) + "-node elements";
}

std::array<double, 3> gauss_point(const Kinematics& kin, int g) {
    if (kin.dim == 3 && kin.nen != 8) return gauss_rule(kin).xi[static_cast<std::size_t>(g - 1)];
    // Quadrilaterals use the first four rows. Point 3 takes (1, 1, -1), giving (0.577, 0.577, 0)
    // in 2-D.
    const double* c = corner[g - 1];
    return {c[0] * gauss_a, c[1] * gauss_a, kin.dim == 3 ? c[2] * gauss_a : 0.0};
}

GaussRule gauss_rule(const Kinematics& kin) {
    GaussRule r;
    r.n = kin.ngauss;
    if (kin.dim == 3 && kin.nen == 4) {
        r.xi[0] = {0.25, 0.25, 0.25};
        r.w[0] = 1.0 / 6.0;
    } else if (kin.dim == 3 && kin.nen == 10) {
        // (5 + 3 sqrt 5) / 20 and (5 - sqrt 5) / 20, the doubles nearest them.
        constexpr double a = 0.5854101966249685, b = 0.1381966011250105;
        // Point 1 lies nearest the origin corner. As a + 3b = 1, each point has weight a towards
        // its own corner and b towards the others.
        r.xi = {{{b, b, b}, {a, b, b}, {b, a, b}, {b, b, a}}};
        for (int g = 0; g < 4; ++g) r.w[static_cast<std::size_t>(g)] = 1.0 / 24.0;
    } else {
        for (int g = 1; g <= r.n; ++g) {
            r.xi[static_cast<std::size_t>(g - 1)] = gauss_point(kin, g);
            r.w[static_cast<std::size_t>(g - 1)] = 1.0;
        }
    }
    return r;
}

void fail_unsupported(const Kinematics& kin, const std::string& what) {
    // A default-constructed Kinematics is the plane-strain quadrilateral, so the message names the
    // supported case from the same source.
    fail_input(what + ": " + kin.name() + " are not supported yet (only " + Kinematics{}.name() + ")");
}

}  // namespace rom
