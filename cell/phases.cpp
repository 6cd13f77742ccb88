/*
 * Sums, phase by phase, the elements and the area or volume they fill in a mesh, and prints one
 * summary line for each phase. The measuring pass fills an array indexed by phase number less one,
 * in 3-D from integration weights and otherwise from the corner coordinates of quadrilaterals. The
 * printing pass calls it, adds up the shares and divides by that sum, so elements with a phase
 * number outside 1..nph enter neither the shares nor the total.
 */
#include "cell/phases.h"

#include "cell/fullfield.h"

namespace rom::rve {

std::vector<PhaseShare> phase_shares(const Mesh& mesh, int nph) {
    // A negative nph would turn into a huge unsigned size; here it gives an empty result, as 0
    // does.
    std::vector<PhaseShare> s(static_cast<std::size_t>(nph > 0 ? nph : 0));
    if (mesh.kin.dim == 3) {
        // Volumes: det J at the Gauss points (exact for hexahedra of straight edges).
        const Geometry g = element_geometry(mesh);
        const std::size_t ng = static_cast<std::size_t>(mesh.kin.ngauss);
        for (std::int32_t e = 1; e <= mesh.numel; ++e) {
            const int p = mesh.mat(e);
            if (p < 1 || p > nph) continue;
            PhaseShare& ps = s[static_cast<std::size_t>(p - 1)];
            ps.elements += 1;
            // The weights lie element after element: with 8 Gauss points, element 2 owns entries 8
            // to 15.
            for (std::size_t q = 0; q < ng; ++q) ps.area += g.dv[ng * static_cast<std::size_t>(e - 1) + q];
        }
        return s;
    }
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        const int p = mesh.mat(e);
        if (p < 1 || p > nph) continue;
        double area2 = 0;
        for (int a = 1; a <= 4; ++a) {
            // The last corner joins back to the first: a = 4 gives 4 % 4 + 1 = 1.
            const int i = mesh.els(a, e), j = mesh.els(a % 4 + 1, e);
            // Twice the signed area: the unit square taken counter-clockwise sums to 2 and so adds
            // 1 below; taken clockwise it would subtract 1.
            area2 += mesh.xx(1, i) * mesh.xx(2, j) - mesh.xx(1, j) * mesh.xx(2, i);
        }
        PhaseShare& ps = s[static_cast<std::size_t>(p - 1)];
        ps.elements += 1;
        ps.area += 0.5 * area2;
    }
    return s;
}

void print_phases(const Mesh& mesh, int nph, const Console& out, const std::vector<std::string>& names,
                  const std::vector<PhaseLaw>& laws) {
    const std::vector<PhaseShare> s = phase_shares(mesh, nph);
    double total = 0;
    for (const PhaseShare& ps : s) total += ps.area;
    for (int p = 1; p <= nph; ++p) {
        const PhaseShare& ps = s[static_cast<std::size_t>(p - 1)];
        const std::string name = static_cast<std::size_t>(p) <= names.size() ? names[static_cast<std::size_t>(p - 1)] : "";
        // Decided phase by phase, so `laws` may be shorter than nph: with one law and nph = 3,
        // phase 2 prints as plastic and phase 3 as elastic.
        const bool plastic = static_cast<std::size_t>(p) <= laws.size()
                                 ? laws[static_cast<std::size_t>(p - 1)].kind == PhaseLaw::Kind::VonMises
                                 : p != nph;
        const std::string law = plastic ? "plastic):" : "elastic):";
        const bool solid = mesh.kin.dim == 3;
        out.put(Say() << "Phase" << p << (name.empty() ? "(" + law : "(" + name + ", " + law) << ps.elements
                      << (solid ? "elements, volume=" : "elements, area=") << ps.area
                      << (solid ? ", volume fraction=" : ", area fraction=") << percent(total > 0 ? ps.area / total : 0.0));
    }
}

}  // namespace rom::rve
