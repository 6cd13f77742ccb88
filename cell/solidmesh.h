#pragma once
// What the 3-D cells share, whichever made them (gmsh, a voxel image, random
// spheres): the elements' Jacobians at their Gauss points, their volumes, the
// phases' summary, the checks of a mesh, and the hexahedral grid of voxels.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "cell/mesh.h"

namespace rom::rve {

/// The determinant of the Jacobian at every Gauss point of `kin`'s rule of
/// the element with node coordinates X (3 x kin.nen, column-major, in the
/// local order of the shape functions).
std::vector<double> gauss_jacobians(const Kinematics& kin, std::span<const double> X);

/// The first Gauss point (from 1) where the element X has no volume or is
/// inverted, 0 if none: a Jacobian at most 1e-12 times the cube of the
/// element's largest extent counts as none (coplanar nodes leave rounding).
/// `det` receives that point's Jacobian.
int bad_gauss_point(const Kinematics& kin, std::span<const double> X, double& det);

/// The coordinates of element e (3 x nen, local order).
std::vector<double> element_coordinates(const Mesh& mesh, std::int32_t e);

/// Per phase p = 1..nph (index p - 1): elements and volume (the Gauss rule's
/// sum, in element order).
struct PhaseVolume {
    int elements = 0;
    double volume = 0;
};
std::vector<PhaseVolume> phase_volumes(const Mesh& mesh, int nph);

/// One line per phase, as print_phases in 2-D: "Phase p (name, plastic): n
/// elements, volume= v , volume fraction= f"; phase nph the elastic one.
void print_volumes(const Mesh& mesh, int nph, const Console& out, const std::vector<std::string>& names = {});

/// "hexahedra", "tetrahedra", "10-node tetrahedra": the elements in a report.
std::string element_plural(const Kinematics& kin);

/// check_mesh for any kinematics: of 10-node tetrahedra the corners are
/// compared for an element listed twice.
void check_solid_mesh(const Mesh& mesh);

/// The grid of n[0] x n[1] x n[2] voxels of size h from `origin`, one
/// hexahedron per voxel: voxel (i, j, k) (0-based) is element
/// 1 + i + n0 (j + n1 k) of phase phase[i + n0 (j + n1 k)], node (i, j, k)
/// is 1 + i + (n0 + 1) (j + (n1 + 1) k), the nodes of the faces x = max etc.
/// separate ones (as in 2-D; periodicity pairs them). nph is the largest phase.
Mesh voxel_mesh(const std::array<int, 3>& n, const std::array<double, 3>& origin, const std::array<double, 3>& h,
                const std::vector<std::int32_t>& phase);

/// The voxel grid of an image: phase p the voxels of id p. An id below 1,
/// a grid whose nodes do not fit the cell's 32-bit numbers or whose mesh
/// would need more memory than can be had are input errors naming `source`.
Mesh image_mesh(const std::array<int, 3>& n, const std::array<double, 3>& origin, const std::array<double, 3>& h,
                const std::vector<std::int64_t>& ids, const std::string& source);

/// Refuses, before anything is allocated, a grid of n voxels whose mesh
/// would not fit: its node count beyond the 32-bit numbers, or its memory.
void check_voxel_grid(const std::array<int, 3>& n, const std::string& source);

/// The bytes voxel_mesh needs for n voxels (coordinates, connectivity,
/// phases), for a check before the grid is made.
double voxel_mesh_bytes(double voxels, const std::array<int, 3>& n);

}  // namespace rom::rve
