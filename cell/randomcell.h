#pragma once
// Unit cells with circular inclusions placed at random: the placement by
// random sequential addition with periodic images, and the periodic
// quadrilateral mesh of the cell made with gmsh's library.
#include <cstdint>
#include <string>
#include <vector>

#include "cell/mesh.h"

namespace rom::rve {

/// What to place in the unit square [0, 1]^2.
struct InclusionLayout {
    int count = 0;             ///< inclusions
    double fraction = 0;       ///< their area fraction
    std::uint64_t seed = 1;    ///< of the random sequence
    double spread = 0;         ///< relative radii drawn evenly from [1 - spread, 1 + spread]
    double gap = 0.02;         ///< least distance between two circles, and between a circle and a cell edge or corner it does not cross
    double size = 0.025;       ///< element size of the mesh
    double tolerance = 0.005;  ///< the mesh's inclusion fraction lies within this of `fraction`
};

struct Inclusion {
    double x = 0, y = 0, r = 0;
};

/// Random sequential addition: the radii (relative radii drawn from the
/// sequence, scaled so that the circles' area fraction is `fraction`) are
/// placed from the largest, each at the first drawn centre whose circle keeps
/// the gap to every circle placed (nearest periodic images) and to the edges
/// and corners of the cell (so that no sliver of an element remains there).
/// The sequence is the 64-bit Mersenne twister of `seed`, every double made
/// from its top 53 bits, so a seed gives the same cell on every machine. A
/// layout that cannot be placed is an input error saying why.
std::vector<Inclusion> place_inclusions(const InclusionLayout& layout);

/// The least distance between two circles of `incl` across the periodic
/// boundary, minus their radii (the gap they keep; 1 for fewer than two).
double least_gap(const std::vector<Inclusion>& incl);

/// Meshes the cell with gmsh (OpenCASCADE geometry, periodic edges,
/// recombined quadrilaterals of size layout.size): phase 1 the matrix,
/// phase 2 the inclusions. Nodes in gmsh's order, elements counter-clockwise.
/// A mesh of other elements than quadrilaterals, or whose inclusion fraction
/// misses layout.fraction by more than layout.tolerance, is an input error.
Mesh mesh_inclusions(const InclusionLayout& layout, const std::vector<Inclusion>& incl);

/// What to place in the unit cube [0, 1]^3, voxelised onto cells^3 hexahedra.
struct SphereLayout {
    int count = 0;           ///< spheres
    double fraction = 0;     ///< their volume fraction
    std::uint64_t seed = 1;  ///< of the random sequence
    double spread = 0;       ///< relative radii drawn evenly from [1 - spread, 1 + spread]
    double gap = 0.02;       ///< least distance between two spheres (nearest periodic images)
    int cells = 32;          ///< voxels along each edge
};

struct Sphere {
    double x = 0, y = 0, z = 0, r = 0;
};

/// Random sequential addition in 3-D, as place_inclusions: the radii (scaled
/// to the volume fraction) placed from the largest, each at the first drawn
/// centre that keeps the gap to every sphere placed, across the periodic
/// boundary. A sphere may cross the cell's faces (the voxels need no
/// clearance there). Same generator and doubles, so a seed gives the same
/// spheres on every machine; a layout that cannot be placed is an input error.
std::vector<Sphere> place_spheres(const SphereLayout& layout);

/// The least gap between two spheres across the periodic boundary (1 for fewer than two).
double least_gap(const std::vector<Sphere>& spheres);

/// The voxels of the unit cube (voxel_mesh of cells^3, solidmesh.h): phase 2
/// a voxel whose centre lies inside a sphere or one of its periodic images,
/// phase 1 the others. The grid's size is checked before it is made.
Mesh voxelise_spheres(const SphereLayout& layout, const std::vector<Sphere>& spheres);

}  // namespace rom::rve
