#pragma once
// The finite-element mesh of the periodic unit cell, of the elements its
// kinematics names (four-node quadrilaterals in plane strain), in the files
// nodes_micro.dat ("n 0 x y") and elements_micro.dat ("e 1 phase n1 n2 n3
// n4", nodes counter-clockwise), the formats the micro model is loaded from.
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

/// What `rvereduce mesh` builds: n x n squares on the unit square [0, 1]^2,
/// phase 1 (matrix) and phase 2 (inclusion: the elements whose centre lies
/// within `radius` of `centre`, distances taken across the periodic
/// boundary).
struct CellLayout {
    int n = 56;
    double radius = 0.0;
    double cx = 0.501508, cy = 0.501478;
};

/// Squared distance of the centre of element (i, j) (0-based column and row)
/// from the inclusion centre, across the periodic boundary. The one formula
/// behind both the inclusion test and the radius search.
double centre_distance2(const CellLayout& layout, int i, int j);

/// The radius whose circle holds exactly `count` element centres: halfway
/// between the count-th and the (count + 1)-th centre distance. Where equal
/// distances (up to rounding) make that count impossible, an `exact` request
/// is an input error; otherwise the nearest possible count is taken.
double radius_for_count(const CellLayout& layout, int count, bool exact = true);

/// Builds the unit cell. Nodes are numbered row by row from (0, 0), node
/// (i, j) is j * (n + 1) + i + 1; element (i, j) is j * n + i + 1 with the
/// nodes (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1). The nodes on the
/// edges x = 1 and y = 1 are separate nodes; periodicity is found by the
/// solver from the coordinates.
Mesh make_unit_cell(const CellLayout& layout);

/// Writes nodes_micro.dat and elements_micro.dat into `dir`.
void write_mesh(const Mesh& mesh, const std::filesystem::path& dir);

/// Reads nodes_micro.dat and elements_micro.dat from `dir` (one node or
/// element per counted line, as the micro model loader reads them), a mesh
/// of `kin`. Node numbers outside the file are input errors naming the
/// element's line.
Mesh read_mesh(const std::filesystem::path& dir, const Kinematics& kin = Kinematics::plane_strain_quad4());

/// Refuses, as input errors naming the node or element and its line, a mesh
/// with a node that no element uses, an element listed twice (the same
/// nodes), a phase below 1 or a phase without elements below the largest.
void check_mesh(const Mesh& mesh);

/// Number of elements of phase p.
int count_phase(const Mesh& mesh, int p);

}  // namespace rom::rve
