#pragma once
// The macroscopic mesh of a 3-D part: a gmsh file of format 4.1 (ASCII or
// binary) whose volume elements are 8-node hexahedra, 4-node or 10-node
// tetrahedra, with the triangles, quadrilaterals, lines and points of its
// boundary, and its physical groups (volumes the regions, the others the
// boundary conditions').
#include <array>
#include <cstddef>
#include <filesystem>
#include <string_view>
#include <vector>

#include "fe2/mesh.h"

namespace rom::fe2 {

struct SolidElement {
    int nen = 0;               ///< 1, 2, 3 (line of 3 nodes: 3 with dim 1), 4, 6, 8, 10
    int dim = 0;               ///< 0 point, 1 line, 2 face, 3 volume
    int vtk = 0;               ///< VTK cell type of a volume element: 12 hexahedron, 10 and 24 tetrahedra
    std::array<int, 10> n{};   ///< node indices, in the shape functions' order (stndrdferoutns, VTK's)
    int entity = 0;
    std::size_t tag = 0;
};

struct SolidMesh {
    std::filesystem::path file;
    std::vector<std::array<double, 3>> x;
    std::vector<std::size_t> node_tag;
    std::vector<SolidElement> cells;      ///< volume elements
    std::vector<SolidElement> boundary;   ///< faces, lines and points
    std::vector<PhysicalGroup> groups;

    const PhysicalGroup* group(std::string_view name) const;
    /// The elements of a group's dimension that lie in its entities.
    std::vector<const SolidElement*> group_elements(const PhysicalGroup& g) const;
    /// Sorted node indices of the elements of a group.
    std::vector<int> group_nodes(const PhysicalGroup& g) const;
};

/// Whether a readable .msh file holds volume elements (of any type); false
/// for a file the 2-D reader is to report on.
bool is_volume_mesh(const std::filesystem::path& file);

/// Reads a 3-D part's mesh; another element type of dimension 3 (or a
/// curved face) is an input error naming the file and place.
SolidMesh read_solid_msh(const std::filesystem::path& file);

}  // namespace rom::fe2
