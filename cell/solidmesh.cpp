/*
 * Turns the elements of 3-D cells into volumes and validity checks, and turns voxel grids into
 * hexahedral meshes. For volumes, element_coordinates gathers one element's nodes, gauss_jacobians
 * gives its determinants, and phase_volumes sums them by phase for print_volumes. For voxels,
 * image_mesh runs check_voxel_grid, narrows the ids and hands them to voxel_mesh, which tests
 * neither the size of the grid nor the length of the phase list, so callers must do that first.
 * The functions share no state beyond their arguments.
 */
#include "cell/solidmesh.h"

#include <algorithm>
#include <cmath>

#include "toolkit/error.h"
#include "toolkit/kinematics.h"
#include "toolkit/memory.h"
#include "toolkit/stndrdferoutns.h"

namespace rom::rve {

std::vector<double> gauss_jacobians(const Kinematics& kin, std::span<const double> X) {
    const GaussRule rule = gauss_rule(kin);
    const int nen = kin.nen;
    // shp holds four entries per node, of which the loop below reads the first three as
    // derivatives along the element's own axes. The buffer is reused from one Gauss point to the
    // next.
    std::vector<double> shp(static_cast<std::size_t>(4 * nen)), det(static_cast<std::size_t>(rule.n));
    for (int g = 0; g < rule.n; ++g) {
        getshpxi(3, nen, 1, std::span<const double, 3>(rule.xi[static_cast<std::size_t>(g)]), shp);
        double J[3][3] = {};
        for (int i = 0; i < 3; ++i)
            for (int d = 0; d < 3; ++d)
                for (int a = 0; a < nen; ++a) J[i][d] += X[static_cast<std::size_t>(3 * a + i)] * shp[static_cast<std::size_t>(4 * a + d)];
        // Cofactor expansion along the first row. The sign is kept, so an element turned inside
        // out gives a negative value that bad_gauss_point can detect.
        det[static_cast<std::size_t>(g)] = J[0][0] * (J[1][1] * J[2][2] - J[1][2] * J[2][1]) -
                                           J[0][1] * (J[1][0] * J[2][2] - J[1][2] * J[2][0]) +
                                           J[0][2] * (J[1][0] * J[2][1] - J[1][1] * J[2][0]);
    }
    return det;
}

// det is written only when a point fails; with a return value of 0 it keeps what the caller had in
// it.
int bad_gauss_point(const Kinematics& kin, std::span<const double> X, double& det) {
    double extent = 0;
    for (int i = 0; i < 3; ++i) {
        double lo = X[static_cast<std::size_t>(i)], hi = lo;
        for (int a = 1; a < kin.nen; ++a) {
            lo = std::min(lo, X[static_cast<std::size_t>(3 * a + i)]);
            hi = std::max(hi, X[static_cast<std::size_t>(3 * a + i)]);
        }
        extent = std::max(extent, hi - lo);
    }
    const std::vector<double> dets = gauss_jacobians(kin, X);
    // The threshold scales with the element: an extent of 0.5 gives 1.25e-13. The negated
    // comparison also rejects a NaN determinant, which a plain "less or equal" would let through.
    for (std::size_t g = 0; g < dets.size(); ++g)
        if (!(dets[g] > 1e-12 * extent * extent * extent)) {
            det = dets[g];
            return static_cast<int>(g) + 1;
        }
    return 0;
}

std::vector<double> element_coordinates(const Mesh& mesh, std::int32_t e) {
    std::vector<double> X(static_cast<std::size_t>(3 * mesh.kin.nen));
    // The mesh tables count from 1 and X from 0, hence the shifts: coordinate 2 of local node 3
    // lands at index 3 * 2 + 1 = 7.
    for (int a = 1; a <= mesh.kin.nen; ++a)
        for (int i = 1; i <= 3; ++i) X[static_cast<std::size_t>(3 * (a - 1) + i - 1)] = mesh.xx(i, mesh.els(a, e));
    return X;
}

std::vector<PhaseVolume> phase_volumes(const Mesh& mesh, int nph) {
    std::vector<PhaseVolume> s(static_cast<std::size_t>(nph > 0 ? nph : 0));
    const GaussRule rule = gauss_rule(mesh.kin);
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        const int p = mesh.mat(e);
        // An element whose phase lies outside 1 to nph is left out of both the counts and the
        // volumes, which also keeps the index p - 1 below inside s.
        if (p < 1 || p > nph) continue;
        const std::vector<double> det = gauss_jacobians(mesh.kin, element_coordinates(mesh, e));
        double v = 0;
        for (int g = 0; g < rule.n; ++g) v += rule.w[static_cast<std::size_t>(g)] * det[static_cast<std::size_t>(g)];
        PhaseVolume& pv = s[static_cast<std::size_t>(p - 1)];
        pv.elements += 1;
        pv.volume += v;
    }
    return s;
}

void print_volumes(const Mesh& mesh, int nph, const Console& out, const std::vector<std::string>& names) {
    const std::vector<PhaseVolume> s = phase_volumes(mesh, nph);
    // The total covers just the phases listed, so an element skipped by phase_volumes does not
    // lower the fractions printed.
    double total = 0;
    for (const PhaseVolume& pv : s) total += pv.volume;
    for (int p = 1; p <= nph; ++p) {
        const PhaseVolume& pv = s[static_cast<std::size_t>(p - 1)];
        const std::string name = static_cast<std::size_t>(p) <= names.size() ? names[static_cast<std::size_t>(p - 1)] : "";
        // The last phase is labelled elastic, so a cell of a single phase prints as elastic.
        const std::string law = p != nph ? "plastic):" : "elastic):";
        out.put(Say() << "Phase" << p << (name.empty() ? "(" + law : "(" + name + ", " + law) << pv.elements
                      << "elements, volume=" << pv.volume << ", volume fraction=" << percent(total > 0 ? pv.volume / total : 0.0));
    }
}

std::string element_plural(const Kinematics& kin) {
    if (kin == Kinematics::plane_strain_quad4()) return "quadrilaterals";
    if (kin == Kinematics::solid_hex8()) return "hexahedra";
    if (kin == Kinematics::solid_tet4()) return "tetrahedra";
    if (kin == Kinematics::solid_tet10()) return "10-node tetrahedra";
    return std::to_string(kin.nen) + "-node elements";
}

// With more than eight nodes per element, a second mesh of the corners alone is built and passed
// to check_mesh; it lives only for this call.
void check_solid_mesh(const Mesh& mesh) {
    if (mesh.kin.nen <= 8) return check_mesh(mesh);
    // The corners alone: the same corners are the same element, and every
    // node of a mesh read here belongs to one, so numbering the corners
    // anew changes no report but that of an unused node, which is checked
    // on the whole mesh first.
    std::vector<char> used(static_cast<std::size_t>(mesh.numnp) + 1, 0);
    for (std::int32_t e = 1; e <= mesh.numel; ++e)
        for (int a = 1; a <= mesh.kin.nen; ++a) used[static_cast<std::size_t>(mesh.els(a, e))] = 1;
    // Stops at the lowest unused node. Its number serves as the line number in the report too,
    // since the node file is taken to hold node k on line k.
    for (std::int32_t k = 1; k <= mesh.numnp; ++k)
        if (!used[static_cast<std::size_t>(k)])
            fail_input("nodes_micro.dat:" + std::to_string(k) + ": node " + std::to_string(k) + " at (" +
                       shortest(mesh.xx(1, k)) + ", " + shortest(mesh.xx(2, k)) + ", " + shortest(mesh.xx(3, k)) +
                       ") belongs to no element: remove it and renumber the nodes");
    Mesh corners;
    corners.kin = Kinematics::solid_tet4();
    corners.numel = mesh.numel;
    corners.nph = mesh.nph;
    corners.mat = mesh.mat;
    corners.els = Table<std::int32_t>(4, mesh.numel);
    // Maps an old node number to its new one, 0 meaning not numbered yet. Index 0 is a spare
    // because node numbers start at 1.
    std::vector<std::int32_t> number(static_cast<std::size_t>(mesh.numnp) + 1, 0);
    for (std::int32_t e = 1; e <= mesh.numel; ++e)
        for (int a = 1; a <= 4; ++a) {
            std::int32_t& k = number[static_cast<std::size_t>(mesh.els(a, e))];
            // New numbers follow first appearance: corners 7, 3, 9, 4 of the first element become
            // 1, 2, 3, 4, and a later element naming node 9 gets 3 again. Shared corners therefore
            // stay shared.
            if (k == 0) k = ++corners.numnp;
            corners.els(a, e) = k;
        }
    corners.xx = Table<double>(3, corners.numnp);
    check_mesh(corners);
}

Mesh voxel_mesh(const std::array<int, 3>& n, const std::array<double, 3>& origin, const std::array<double, 3>& h,
                const std::vector<std::int32_t>& phase) {
    Mesh m;
    m.kin = Kinematics::solid_hex8();
    // Widened to 64 bits so that the products below are formed without 32-bit overflow. The casts
    // back to 32 bits hold only for a grid that check_voxel_grid accepts.
    const std::int64_t n0 = n[0], n1 = n[1], n2 = n[2];
    m.numnp = static_cast<std::int32_t>((n0 + 1) * (n1 + 1) * (n2 + 1));
    m.numel = static_cast<std::int32_t>(n0 * n1 * n2);
    m.xx = Table<double>(3, m.numnp);
    for (std::int64_t k = 0; k <= n2; ++k)
        for (std::int64_t j = 0; j <= n1; ++j)
            for (std::int64_t i = 0; i <= n0; ++i) {
                const auto node = static_cast<std::int32_t>(1 + i + (n0 + 1) * (j + (n1 + 1) * k));
                // The last node of an edge at the box's end itself, not a sum of steps.
                m.xx(1, node) = origin[0] + static_cast<double>(i) * h[0];
                m.xx(2, node) = origin[1] + static_cast<double>(j) * h[1];
                m.xx(3, node) = origin[2] + static_cast<double>(k) * h[2];
            }
    m.els = Table<std::int32_t>(8, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    m.nph = 1;
    // Steps in node number to the next node along x, y and z. For a grid of 2 x 1 x 1 voxels they
    // are 1, 3 and 6.
    const std::int64_t di = 1, dj = n0 + 1, dk = (n0 + 1) * (n1 + 1);
    for (std::int64_t k = 0; k < n2; ++k)
        for (std::int64_t j = 0; j < n1; ++j)
            for (std::int64_t i = 0; i < n0; ++i) {
                const std::int64_t v = i + n0 * (j + n1 * k);
                const auto e = static_cast<std::int32_t>(1 + v);
                const std::int64_t base = 1 + i + dj * j + dk * k;
                // The lower face counter-clockwise, then the upper face in the same order, which
                // gives positive Jacobians for positive spacings. In a 2 x 1 x 1 grid the first
                // voxel gets nodes 1, 2, 5, 4, 7, 8, 11, 10.
                const std::int64_t corner[8] = {base,      base + di,      base + di + dj,      base + dj,
                                                base + dk, base + di + dk, base + di + dj + dk, base + dj + dk};
                for (int a = 0; a < 8; ++a) m.els(a + 1, e) = static_cast<std::int32_t>(corner[a]);
                m.mat(e) = phase[static_cast<std::size_t>(v)];
                m.nph = std::max(m.nph, m.mat(e));
            }
    return m;
}

double voxel_mesh_bytes(double voxels, const std::array<int, 3>& n) {
    // Worked in doubles so that a huge grid cannot overflow. For 32 voxels along each edge: 35937
    // nodes at 24 bytes and 32768 voxels at 40 bytes make 2173208 bytes.
    const double nodes = (n[0] + 1.0) * (n[1] + 1.0) * (n[2] + 1.0);
    // Coordinates, eight nodes and a phase per voxel, the phases as read.
    return 24.0 * nodes + 36.0 * voxels + 4.0 * voxels;
}

void check_voxel_grid(const std::array<int, 3>& n, const std::string& source) {
    const double voxels = static_cast<double>(n[0]) * n[1] * n[2];
    const double nodes = (n[0] + 1.0) * (n[1] + 1.0) * (n[2] + 1.0);
    const std::string grid = std::to_string(n[0]) + " x " + std::to_string(n[1]) + " x " + std::to_string(n[2]);
    // 1289 voxels along each edge give 1290^3 = 2146689000 nodes and pass; 1290 give 2151685171
    // and are refused. A grid has fewer voxels than nodes, so the element numbers fit as well.
    if (nodes > 2147483647.0)
        fail_input(source + ": a grid of " + grid + " voxels has " + shortest(nodes) +
                   " nodes, more than a cell can number (2147483647)");
    check_memory(voxel_mesh_bytes(voxels, n), source, "the nodes and hexahedra of " + grid + " voxels");
}

Mesh image_mesh(const std::array<int, 3>& n, const std::array<double, 3>& origin, const std::array<double, 3>& h,
                const std::vector<std::int64_t>& ids, const std::string& source) {
    // Must come before the phase list and the mesh are allocated, so that an oversized grid ends
    // in a report and not in a failed allocation.
    check_voxel_grid(n, source);
    std::vector<std::int32_t> phase(ids.size());
    for (std::size_t v = 0; v < ids.size(); ++v) {
        if (ids[v] < 1 || ids[v] > 2147483647) {
            // Undoes v = i + n0 (j + n1 k) for the report. In a 4 x 3 x 2 grid, v = 17 gives i =
            // 1, j = 4 % 3 = 1 and k = 17 / 12 = 1.
            const std::size_t i = v % static_cast<std::size_t>(n[0]), j = v / static_cast<std::size_t>(n[0]) % static_cast<std::size_t>(n[1]),
                              k = v / (static_cast<std::size_t>(n[0]) * static_cast<std::size_t>(n[1]));
            fail_input(source + ": voxel (" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) +
                       ") has phase id " + std::to_string(ids[v]) + ": the phases are numbered from 1");
        }
        phase[v] = static_cast<std::int32_t>(ids[v]);
    }
    return voxel_mesh(n, origin, h, phase);
}

}  // namespace rom::rve
