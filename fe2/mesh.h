#pragma once
// The macroscopic mesh: a gmsh file of format 4.1 (ASCII or binary), its
// nodes, its 3-node triangles and 4-node quadrilaterals, the 2-node lines
// and points of its boundary, and its physical groups.
#include <array>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace rom::fe2 {

struct MeshElement {
    int nen = 0;               ///< nodes: 1 (point), 2 (line), 3 (triangle), 4 (quadrilateral)
    std::array<int, 4> n{};    ///< node indices (0-based into MacroMesh::x), counter-clockwise or not
    int entity = 0;            ///< the gmsh entity (of the element's dimension) holding it
    std::size_t tag = 0;       ///< the element's number in the file
};

struct PhysicalGroup {
    std::string name;           ///< the name given in gmsh ("" if none: then "<dim>:<tag>")
    int dim = 0, tag = 0;
    std::vector<int> entities;  ///< entity tags of dimension dim in the group
};

struct MacroMesh {
    std::filesystem::path file;
    std::vector<std::array<double, 2>> x;  ///< node coordinates (z is dropped)
    std::vector<std::size_t> node_tag;     ///< the file's number of every node
    std::vector<MeshElement> cells;        ///< 2-D elements
    std::vector<MeshElement> lines;        ///< 1-D elements
    std::vector<MeshElement> points;       ///< 0-D elements
    std::vector<PhysicalGroup> groups;

    /// The group of that name (or "<dim>:<tag>"), nullptr if there is none.
    const PhysicalGroup* group(std::string_view name) const;
    /// Sorted node indices of the elements of a group.
    std::vector<int> group_nodes(const PhysicalGroup& g) const;
    /// The elements of a group's dimension that lie in its entities.
    std::vector<const MeshElement*> group_elements(const PhysicalGroup& g) const;
};

/// Reads a .msh file (format 4.1, ASCII or binary). Anything it cannot use (an
/// older format, partitioned or curved meshes, element kinds other than
/// points, lines, 3-node triangles and 4-node quadrilaterals, a node number
/// that is not defined) is an input error naming the file and the line (ASCII)
/// or byte offset (binary), and the group where there is one.
MacroMesh read_msh(const std::filesystem::path& file);

}  // namespace rom::fe2
