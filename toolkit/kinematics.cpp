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
    fail_input("no element of " + std::to_string(nen) + " nodes in " + std::to_string(dim) +
               " dimensions: the models have 4-node quadrilaterals (plane strain) or 8-node hexahedra (3-D)");
}

std::string Kinematics::name() const {
    if (*this == plane_strain_quad4()) return "plane-strain cells of 4-node quadrilaterals";
    if (*this == solid_hex8()) return "3-D cells of 8-node hexahedra";
    return std::to_string(dim) + "-D cells of " + std::to_string(nen) + "-node elements";
}

std::array<double, 3> gauss_point(const Kinematics& kin, int g) {
    const double* c = corner[g - 1];
    return {c[0] * gauss_a, c[1] * gauss_a, kin.dim == 3 ? c[2] * gauss_a : 0.0};
}

void fail_unsupported(const Kinematics& kin, const std::string& what) {
    fail_input(what + ": " + kin.name() + " are not supported yet (only " + Kinematics{}.name() + ")");
}

}  // namespace rom
