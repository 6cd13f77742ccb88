#pragma once
// The finite-element mesh of the periodic unit cell, of the elements its
// kinematics names (four-node quadrilaterals in plane strain, eight-node
// hexahedra in 3-D), in the files nodes_micro.dat ("n 0 x y", in 3-D
// "n 0 x y z") and elements_micro.dat ("e 1 phase n1 n2 n3 n4", nodes
// counter-clockwise; in 3-D "e 1 phase n1 .. n8", the bottom face
// counter-clockwise seen from above, then the top face in the same order),
// the formats the micro model is loaded from. The files say their
// kinematics by their columns: a mesh is 3-D when the first line of
// nodes_micro.dat holds five values and that of elements_micro.dat eleven;
// any other mesh is read as a plane-strain one.
#include <array>
#include <cstdint>
#include <filesystem>

#include "toolkit/ffwrite.h"
#include "toolkit/kinematics.h"
#include "toolkit/table.h"

namespace rom::rve {

/// A mesh with a phase number per element.
struct Mesh {
    Kinematics kin = Kinematics::plane_strain_quad4();  ///< dimension, element and Gauss rule
    std::int32_t numnp = 0;      ///< nodes
    std::int32_t numel = 0;      ///< elements
    std::int32_t nph = 1;        ///< largest phase number, at least 1
    Table<double> xx;            ///< xx(d, n): coordinate d of node n, kin.dim x numnp
    Table<std::int32_t> els;     ///< els(a, e): node of local node a of element e, kin.nen x numel
    Table<std::int32_t> mat;     ///< mat(e): phase of element e
};

/// What `rvereduce mesh` builds: n x n squares on the unit square [0, 1]^2
/// (dim 3: n x n x n cubes of the unit cube), phase 1 (matrix) and phase 2
/// (inclusion: the elements whose centre lies within `radius` of `centre`,
/// distances taken across the periodic boundary).
struct CellLayout {
    int n = 56;
    double radius = 0.0;
    double cx = 0.501508, cy = 0.501478;
    int dim = 2;
    double cz = 0.501493;  ///< the centre's z in 3-D
};

/// The default cell of 3-D: 16 x 16 x 16 hexahedra, the sphere's centre just
/// off the middle and the diagonals (so that a sphere can hold most counts).
CellLayout default_layout_3d();

/// Squared distance of the centre of element (i, j) (0-based column and row)
/// from the inclusion centre, across the periodic boundary. The one formula
/// behind both the inclusion test and the radius search.
double centre_distance2(const CellLayout& layout, int i, int j);
/// The same of element (i, j, k) of a 3-D layout.
double centre_distance2(const CellLayout& layout, int i, int j, int k);

/// The radius whose circle holds exactly `count` element centres: halfway
/// between the count-th and the (count + 1)-th centre distance. Where equal
/// distances (up to rounding) make that count impossible, an `exact` request
/// is an input error; otherwise the nearest possible count is taken.
double radius_for_count(const CellLayout& layout, int count, bool exact = true);

/// Builds the unit cell. Nodes are numbered row by row from (0, 0), node
/// (i, j) is j * (n + 1) + i + 1; element (i, j) is j * n + i + 1 with the
/// nodes (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1). The nodes on the
/// edges x = 1 and y = 1 are separate nodes; periodicity is found by the
/// solver from the coordinates. In 3-D node (i, j, k) is
/// k (n + 1)^2 + j (n + 1) + i + 1 and element (i, j, k) is k n^2 + j n + i + 1
/// with the nodes (i, j, k), (i + 1, j, k), (i + 1, j + 1, k), (i, j + 1, k)
/// and the same four at k + 1.
Mesh make_unit_cell(const CellLayout& layout);

/// Writes nodes_micro.dat and elements_micro.dat into `dir`.
void write_mesh(const Mesh& mesh, const std::filesystem::path& dir);

/// Reads nodes_micro.dat and elements_micro.dat from `dir` (one node or
/// element per counted line, as the micro model loader reads them), a mesh
/// of `kin`. Node numbers outside the file are input errors naming the
/// element's line.
Mesh read_mesh(const std::filesystem::path& dir, const Kinematics& kin);
/// read_mesh of the kinematics the files say (mesh_kinematics).
Mesh read_mesh(const std::filesystem::path& dir);

/// The kinematics of the mesh files in `dir` by their first lines' values:
/// where nodes_micro.dat has five, 3-D hexahedra where elements_micro.dat
/// has eleven, 4-node tetrahedra seven (unless every node's third coordinate
/// is the same: a plane mesh with a z column), 10-node tetrahedra thirteen;
/// else plane strain (a missing file is left to the reader).
Kinematics mesh_kinematics(const std::filesystem::path& dir);

/// The cell's box: the extent of its node coordinates (zero past kin.dim),
/// and its volume (area in 2-D).
struct Box {
    std::array<double, 3> lo{}, hi{};
    double volume = 0;
};
Box bounding_box(const Mesh& mesh);

/// Refuses, as input errors naming the node or element and its line, a mesh
/// with a node that no element uses, an element listed twice (the same
/// nodes), a phase below 1 or a phase without elements below the largest.
void check_mesh(const Mesh& mesh);

/// Number of elements of phase p.
int count_phase(const Mesh& mesh, int p);

}  // namespace rom::rve
