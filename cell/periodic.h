#pragma once
// Periodic node pairs of a unit-cell mesh and the numbering of the unknown
// fluctuation components.
#include <vector>

#include "cell/mesh.h"

namespace rom::rve {

/// The fluctuation of a node on the edge x = xmax equals that of the node on
/// x = xmin at the same y, and likewise for y = ymax and y = ymin; all four
/// corners share one value. Each node has a master node (itself inside the
/// cell and on the left and bottom edges); the unknowns are the two
/// components of every master node but the fixed one (the master of node 1,
/// held at zero fluctuation against rigid translation), numbered node by
/// node in node order.
///
/// In 3-D the faces x = xmax, y = ymax and z = zmax are matched to their
/// opposite faces at the same two other coordinates; a node of an edge of
/// the box takes two moves to its master, a corner three (all eight corners
/// share one value), and the unknowns are the three components of every
/// master node but the fixed one.
struct Periodicity {
    double xmin = 0, ymin = 0, lx = 0, ly = 0;  ///< the cell's bounding box
    double zmin = 0, lz = 0;                    ///< ... its third dimension (3-D)
    std::vector<int> master;   ///< master[n - 1]: master node of node n (1-based)
    std::vector<int> dof;      ///< dof[dim (n - 1) + d - 1]: unknown of component d of node n (0-based), or -1 if fixed
    int nfree = 0;             ///< number of unknowns
    int fixed_node = 0;        ///< the master node held fixed
    int pairs = 0;             ///< nodes that have a master other than themselves
};

/// Finds the periodic pairs by coordinates (tolerance 1e-8 of the cell size).
/// A node on an edge without a partner at the same position on the opposite
/// edge is an input error naming the node and its line in nodes_micro.dat,
/// and the nearest node on the opposite edge (face in 3-D).
Periodicity find_periodicity(const Mesh& mesh);

/// Refuses a four-node element that is not convex (where its Jacobian is
/// positive at the Gauss points: the solver reports the others), and
/// elements whose areas sum to more than `box`, the cell's (they overlap).
void check_quadrilaterals(const Mesh& mesh, double box);

}  // namespace rom::rve
