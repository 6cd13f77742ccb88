#pragma once
// gmsh meshes of a unit cell: the .msh file format 4.1 (ASCII and binary) as
// gmsh writes it (read by toolkit/gmsh), and the step from gmsh's node and
// element tags to the cell's own numbering.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cell/mesh.h"

namespace rom::rve {

/// Four-node quadrilaterals by gmsh tags: nodes (tag and x, y per node) and
/// per element its four node tags and phase.
struct TaggedQuads {
    std::vector<std::size_t> node_tags;
    std::vector<double> xy;              ///< 2 per node, in node_tags' order
    std::vector<std::size_t> quad_nodes; ///< 4 per element
    std::vector<std::int32_t> phase;     ///< 1 per element
};

/// The cell's mesh: the nodes that elements use, numbered from 1 in the order
/// of their tags; the elements in their order, each made counter-clockwise
/// (a clockwise one is reversed). `source` names the input in the reports: an
/// element of an unknown node tag, or of no area, is an input error.
Mesh number_quads(const TaggedQuads& q, const std::string& source);

/// What `read_gmsh` found besides the mesh.
struct GmshInfo {
    bool binary = false;
    std::vector<std::string> phase_names;  ///< per phase p (index p - 1): its physical group's name, or ""
};

/// Reads a gmsh mesh file of format 4.1 (ASCII or binary). Every surface
/// element must be a first-order quadrilateral of a surface in one physical
/// surface group; the phase of an element is its group's number, or, when
/// `names` is not empty, the position (from 1) of its group's name in
/// `names` (every name must be a physical surface group). Curves and points
/// are skipped. Triangles, second-order elements, volume elements, surfaces
/// outside the groups and other formats are input errors that say how to
/// make gmsh write a mesh that can be read.
/// A file whose $Entities hold a volume is a 3-D cell: its volume elements,
/// all of one kind (8-node hexahedra, 4-node or 10-node tetrahedra, taken
/// into the shape functions' local node order), the phases those of the
/// physical volume groups (or `names` among them), the surfaces' and
/// curves' elements skipped. Another kind of element after the first, an
/// element inverted or without volume at a Gauss point (its line, its
/// Jacobian), a node tag not among the nodes, and volumes without volume
/// elements are input errors.
Mesh read_gmsh(const std::filesystem::path& file, const std::vector<std::string>& names, GmshInfo* info = nullptr);

}  // namespace rom::rve
