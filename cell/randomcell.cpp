/*
 * Builds random periodic unit cells with round inclusions: circles meshed into quadrilaterals by
 * gmsh, or spheres sampled on a voxel grid. Both placements draw relative radii from a seeded
 * generator, sort them largest first, scale them to the wanted fraction and then try random
 * centres until each one keeps its distance from those already placed, periodic images included.
 * The resulting list goes, with the same layout, to the matching mesher, which marks the matrix as
 * phase 1 and the inclusions as phase 2. Distances are taken in a cell of edge 1, and unusable
 * input or a failed step ends in an input error.
 */
#include "cell/randomcell.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

#include <gmsh.h>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/memory.h"
#include "cell/gmshmesh.h"
#include "cell/phases.h"
#include "cell/solidmesh.h"

namespace rom::rve {

namespace {

/// A double in [0, 1) from the top 53 bits of the generator's next number:
/// the same on every machine (std::uniform_real_distribution is not).
double uniform(std::mt19937_64& g) { return static_cast<double>(g() >> 11) * 0x1.0p-53; }

/// A coordinate difference taken to its nearest periodic image in the unit cell.
double wrap(double d) { return d - std::round(d); }

/// How far a circle of radius r at distance d from a line or point stays from
/// touching it (negative if it does, within the margin).
double clearance(double d, double r) { return std::abs(d - r); }

// Shared by circles and spheres. The bound makes a cell that is too crowded end in an error
// instead of an endless search.
constexpr int tries_per_inclusion = 20000;

}  // namespace

// The result depends on the order of the draws: first one number per radius, then x and y for each
// try, rejected tries included. A changed test or an extra draw therefore moves every later circle
// for the same seed.
std::vector<Inclusion> place_inclusions(const InclusionLayout& L) {
    if (L.count < 1) fail_input("--inclusions: expected at least 1 inclusion");
    if (!(L.fraction > 0 && L.fraction < 1)) fail_input("--fraction: expected an area fraction between 0 and 1");
    if (!(L.spread >= 0 && L.spread < 1)) fail_input("--spread: expected a relative spread of the radii in [0, 1)");
    if (!(L.gap > 0 && L.gap < 0.5)) fail_input("--gap: expected a gap above 0 and below 0.5 (touching circles cannot be meshed)");

    std::mt19937_64 g(L.seed);
    std::vector<double> rho(static_cast<std::size_t>(L.count));
    // Relative radii around 1: a spread of 0.2 gives values from 0.8 up to 1.2. As the spread is
    // below 1, none reaches zero.
    for (double& r : rho) r = 1.0 - L.spread + 2.0 * L.spread * uniform(g);
    // The largest go first, while the cell still has room for them. The inclusion numbers in the
    // errors below count in this order.
    std::stable_sort(rho.begin(), rho.end(), [](double a, double b) { return a > b; });
    double sum2 = 0;
    for (const double r : rho) sum2 += r * r;
    // Solves sum of pi (scale rho)^2 = fraction for a cell of area 1. Four equal circles at
    // fraction 0.25 get sqrt(0.25 / (4 pi)) = 0.141 each.
    const double scale = std::sqrt(L.fraction / (std::numbers::pi * sum2));

    std::vector<Inclusion> placed;
    // Margin to the cell's boundary. With r = 0.2 and a gap of 0.02, a centre at x = 0.05 crosses
    // the edge by 0.15 and passes, while x = 0.195 leaves only 0.005, less than 0.01, and is
    // rejected: such a near touch would leave a sliver to mesh.
    const double half = 0.5 * L.gap;
    for (std::size_t i = 0; i < rho.size(); ++i) {
        const double r = scale * rho[i];
        // The nearest image of a circle is its own copy one cell away, so the diameter and the gap
        // must fit into 1. The search below compares different circles only, which makes this the
        // sole test of a circle against itself.
        if (2.0 * r + L.gap > 1.0)
            fail_input("cannot place " + std::to_string(L.count) + " inclusions of area fraction " + shortest(L.fraction) +
                       ": inclusion " + std::to_string(i + 1) + " has radius " + shortest(r) + ", too large for the cell with the gap " +
                       shortest(L.gap) + " to its own periodic images; raise --inclusions or lower --fraction or --spread");
        bool found = false;
        for (int t = 0; t < tries_per_inclusion && !found; ++t) {
            // Two separate declarators, so x is drawn before y. As arguments of one call the order
            // would be up to the compiler, and a seed could give different cells.
            const double x = uniform(g), y = uniform(g);
            // The cell's edges and corners: crossed well or kept clear of.
            bool ok = clearance(x, r) >= half && clearance(1.0 - x, r) >= half && clearance(y, r) >= half &&
                      clearance(1.0 - y, r) >= half;
            // The edge tests do not cover the corners: a circle of radius 0.2 at (0.12, 0.16)
            // clears both edges by 0.08 and 0.04 yet runs exactly through the corner (0, 0).
            for (const double cx : {0.0, 1.0})
                for (const double cy : {0.0, 1.0}) ok = ok && clearance(std::hypot(x - cx, y - cy), r) >= half;
            for (std::size_t j = 0; ok && j < placed.size(); ++j) {
                // Distance to the nearest image: centres at x = 0.95 and 0.05 differ by 0.9, which
                // wraps to -0.1.
                const double d = std::hypot(wrap(x - placed[j].x), wrap(y - placed[j].y));
                ok = d - r - placed[j].r >= L.gap;
            }
            if (ok) {
                placed.push_back({x, y, r});
                found = true;
            }
        }
        if (!found)
            fail_input("cannot place " + std::to_string(L.count) + " inclusions of area fraction " + shortest(L.fraction) +
                       " with the gap " + shortest(L.gap) + ": inclusion " + std::to_string(i + 1) + " (radius " + shortest(r) +
                       ") found no place in " + std::to_string(tries_per_inclusion) +
                       " tries (random sequential addition rarely passes a fraction of 0.5); lower --fraction, --gap or "
                       "--spread, or try another --seed");
    }
    return placed;
}

// Measures every pair once, across the cell's edges too; a negative result means an overlap. The
// start value 1 is what a list of one or no inclusion returns. A circle's gap to its own images is
// not counted.
double least_gap(const std::vector<Inclusion>& incl) {
    double least = 1.0;
    for (std::size_t i = 0; i < incl.size(); ++i)
        for (std::size_t j = i + 1; j < incl.size(); ++j) {
            const double d = std::hypot(wrap(incl[i].x - incl[j].x), wrap(incl[i].y - incl[j].y));
            least = std::min(least, d - incl[i].r - incl[j].r);
        }
    return least;
}

namespace {

/// gmsh's global state for one meshing, silent, without the user's option
/// files (so that the mesh depends on the arguments alone), on one thread.
class GmshSession {
public:
    // gmsh keeps one state for the whole process, so sessions must not overlap. With the terminal
    // off, messages are kept by the logger started here, from which errors() reads them.
    GmshSession() {
        gmsh::initialize(0, nullptr, false);
        gmsh::option::setNumber("General.Terminal", 0);
        gmsh::option::setNumber("General.NumThreads", 1);
        gmsh::logger::start();
    }
    // Runs on a normal return and when an error is thrown through the mesher, so the next call
    // starts from a fresh gmsh.
    ~GmshSession() { gmsh::finalize(); }
    // A copy would finalize gmsh a second time.
    GmshSession(const GmshSession&) = delete;
    GmshSession& operator=(const GmshSession&) = delete;

    /// gmsh's last error lines, for a report.
    std::string errors() const {
        std::vector<std::string> log;
        gmsh::logger::get(log);
        std::string out;
        for (const std::string& l : log)
            if (l.rfind("Error", 0) == 0) out += (out.empty() ? "" : "; ") + l;
        return out.empty() ? std::string("no message") : out;
    }
};

using gmsh::vectorpair;

// Compares the tag alone. gmsh numbers each dimension separately, so this holds only for lists of
// one dimension, such as the surfaces asked for here.
bool contains(const vectorpair& v, int tag) {
    return std::any_of(v.begin(), v.end(), [&](const auto& p) { return p.second == tag; });
}

/// Makes the curves of one edge of the cell copies of those of the opposite
/// edge: `dx`, `dy` the translation from the master edge (x = 0 or y = 0).
void make_periodic(double dx, double dy, double eps) {
    vectorpair masters, slaves;
    // A thin box around the master edge: for dx = 1, dy = 0 it spans x from -eps to eps and y from
    // -eps to 1 + eps, and so takes just the curves lying on the left edge. The next call does the
    // same around the opposite edge.
    gmsh::model::getEntitiesInBoundingBox(-eps, -eps, -eps, eps + (dx > 0 ? 0 : 1), eps + (dy > 0 ? 0 : 1), eps, masters, 1);
    gmsh::model::getEntitiesInBoundingBox(dx - eps, dy - eps, -eps, 1 + eps, 1 + eps, eps, slaves, 1);
    // A 4 by 4 affine matrix written row by row, the identity with the shift in its last column;
    // it maps the master curve onto the slave.
    const std::vector<double> t = {1, 0, 0, dx, 0, 1, 0, dy, 0, 0, 1, 0, 0, 0, 0, 1};
    for (const auto& [dm, m] : masters) {
        double a0, b0, c0, a1, b1, c1;
        gmsh::model::getBoundingBox(1, m, a0, b0, c0, a1, b1, c1);
        for (const auto& [ds, s] : slaves) {
            double p0, q0, r0, p1, q1, r1;
            gmsh::model::getBoundingBox(1, s, p0, q0, r0, p1, q1, r1);
            // An inclusion may cut the edge into several curves, so a partner must agree at both
            // ends of its extent after the shift, not merely lie on the opposite edge.
            if (std::abs(p0 - a0 - dx) < eps && std::abs(p1 - a1 - dx) < eps && std::abs(q0 - b0 - dy) < eps &&
                std::abs(q1 - b1 - dy) < eps) {
                gmsh::model::mesh::setPeriodic(1, {s}, {m}, t);
                break;
            }
        }
    }
}

}  // namespace

// Expects the circles placed for the same layout, whose fraction the finished mesh is checked
// against. The steps build on each other: cut the geometry, sort its pieces, tie opposite edges,
// generate, copy the result out of gmsh and number it.
Mesh mesh_inclusions(const InclusionLayout& L, const std::vector<Inclusion>& incl) {
    if (!(L.size > 0 && L.size <= 0.5)) fail_input("--size: expected an element size above 0 and at most 0.5");
    // Sized before gmsh starts, as --cells is: about one element per size
    // squared of the unit cell, and gmsh's triangles, quadrilaterals and
    // their nodes at some kilobyte per element.
    const double elements = std::ceil(1.0 / L.size) * std::ceil(1.0 / L.size);
    const std::string size = "--size " + shortest(L.size);
    if (elements > INT32_MAX)
        fail_input(size + ": about " + shortest(elements) +
                   " elements, more than the 2147483647 a mesh file can count (at least --size 2.2e-05)");
    check_memory(1024.0 * elements, size, "gmsh's mesh of about " + shortest(elements) + " elements");
    // Declared outside the try block, so that the handlers can still read gmsh's log.
    GmshSession session;
    TaggedQuads q;
    try {
        namespace occ = gmsh::model::occ;
        gmsh::model::add("cell");
        const int box = occ::addRectangle(0, 0, 0, 1, 1);
        vectorpair disks;
        for (const Inclusion& c : incl)
            for (const int ox : {-1, 0, 1})
                for (const int oy : {-1, 0, 1}) {
                    // A circle crossing an edge needs its copy on the other side: at x = 0.95 with
                    // r = 0.1, the image at -0.05 reaches 0.05 into the cell and is added too. The
                    // test uses the bounding square, so a disk that just misses a corner may pass;
                    // its piece is dropped later as outside the box.
                    const double x = c.x + ox, y = c.y + oy;
                    if (x + c.r > 0 && x - c.r < 1 && y + c.r > 0 && y - c.r < 1)
                        disks.emplace_back(2, occ::addDisk(x, y, 0, c.r, c.r));
                }
        vectorpair out;
        std::vector<vectorpair> map;
        // Cuts the box and disks into pieces that share their boundary curves, so the phases'
        // meshes meet node to node. `map` lists the pieces of each input in input order: map[0]
        // for the box, map[k] for the k-th disk.
        occ::fragment({{2, box}}, disks, out, map);
        // Geometry calls outside `occ` see the pieces only after this, hence again after the
        // removal below.
        occ::synchronize();
        // Pieces of the box that lie in a disk are inclusion; pieces of disks
        // outside the box go.
        std::vector<int> matrix, inside;
        vectorpair outside;
        for (const auto& [d, s] : out) {
            if (d != 2) continue;
            // A piece common to the box and a disk appears in both their lists, so membership
            // tells the phase without any point test.
            const bool in_box = contains(map[0], s);
            bool in_disk = false;
            for (std::size_t k = 1; k < map.size(); ++k) in_disk = in_disk || contains(map[k], s);
            if (!in_box) outside.emplace_back(2, s);
            else if (in_disk) inside.push_back(s);
            else matrix.push_back(s);
        }
        // The recursive form also takes the curves and points left over from these pieces, which
        // would otherwise remain in the model and be meshed.
        occ::remove(outside, true);
        occ::synchronize();
        gmsh::model::addPhysicalGroup(2, matrix, 1);
        gmsh::model::addPhysicalGroup(2, inside, 2);
        const double eps = 1e-7;
        // Must come before the mesh is generated, as gmsh then copies the nodes of the master
        // curves to their partners. The images added above cut opposite edges at the same places,
        // which gives each curve its counterpart.
        make_periodic(1, 0, eps);
        make_periodic(0, 1, eps);
        // Equal least and largest sizes, with curvature ignored, ask for one element size
        // everywhere, as the estimate at the top assumes.
        gmsh::option::setNumber("Mesh.MeshSizeMin", L.size);
        gmsh::option::setNumber("Mesh.MeshSizeMax", L.size);
        gmsh::option::setNumber("Mesh.MeshSizeFromCurvature", 0);
        gmsh::option::setNumber("Mesh.Algorithm", 5);  // Delaunay: the frontal ones of gmsh 4.8 fail on some cells
        // Merges the triangles into quadrilaterals. Any other surface element that remains is
        // refused when the elements are read back.
        gmsh::option::setNumber("Mesh.RecombineAll", 1);
        gmsh::option::setNumber("Mesh.RecombinationAlgorithm", 3);
        gmsh::model::mesh::generate(2);

        std::vector<double> coord, param;
        gmsh::model::mesh::getNodes(q.node_tags, coord, param, -1, -1, false, false);
        // gmsh returns x, y and z for each node, and z is dropped: the third node reads entries 6
        // and 7. Coordinates stay in step with `node_tags`, two for each tag.
        for (std::size_t n = 0; n < q.node_tags.size(); ++n) {
            q.xy.push_back(coord[3 * n]);
            q.xy.push_back(coord[3 * n + 1]);
        }
        // The phase comes from these two surface lists, not from the physical groups, so both uses
        // must keep the numbers 1 and 2.
        for (const auto& [phase, surfaces] : {std::pair{1, matrix}, std::pair{2, inside}})
            for (const int s : surfaces) {
                std::vector<int> types;
                std::vector<std::vector<std::size_t>> tags, nodes;
                gmsh::model::mesh::getElements(types, tags, nodes, 2, s);
                for (std::size_t t = 0; t < types.size(); ++t) {
                    // Type 3 is gmsh's four-node quadrilateral. Another type would break the
                    // stride of four node tags per element in `quad_nodes`.
                    if (types[t] != 3)
                        fail_input("gmsh made elements of type " + std::to_string(types[t]) +
                                   " besides quadrilaterals; try another --size");
                    q.quad_nodes.insert(q.quad_nodes.end(), nodes[t].begin(), nodes[t].end());
                    // One phase per element, against four entries in `quad_nodes`.
                    q.phase.insert(q.phase.end(), tags[t].size(), phase);
                }
            }
    } catch (const Error&) {
        // Lets the specific message of the element type check through; the catch-all below would
        // replace it by the general one.
        throw;
    } catch (...) {
        fail_input("gmsh could not mesh the cell: " + session.errors());
    }
    Mesh m = number_quads(q, "the gmsh mesh");
    m.nph = 2;
    const std::vector<PhaseShare> sh = phase_shares(m, 2);
    const double f = sh[1].area / (sh[0].area + sh[1].area);
    // Straight element sides cut off part of each circle, so the meshed fraction tends to fall
    // short: 0.285 against 0.3 is off by 0.015 and fails a tolerance of 0.01. Written as a negated
    // <=, the test also refuses a fraction that is not a number.
    if (!(std::abs(f - L.fraction) <= L.tolerance))
        fail_input("the mesh's inclusions cover " + shortest(f) + " of the cell, more than --tolerance " +
                   shortest(L.tolerance) + " from --fraction " + shortest(L.fraction) +
                   " (the circles' edges are polygons of element size); lower --size");
    return m;
}

// Follows the same steps as the circles, with three numbers drawn per try. Centres may lie at any
// distance from the cell's faces, since voxels need no margin against slivers there.
std::vector<Sphere> place_spheres(const SphereLayout& L) {
    if (L.count < 1) fail_input("--inclusions: expected at least 1 inclusion");
    if (!(L.fraction > 0 && L.fraction < 1)) fail_input("--fraction: expected a volume fraction between 0 and 1");
    if (!(L.spread >= 0 && L.spread < 1)) fail_input("--spread: expected a relative spread of the radii in [0, 1)");
    if (!(L.gap > 0 && L.gap < 0.5)) fail_input("--gap: expected a gap above 0 and below 0.5");

    std::mt19937_64 g(L.seed);
    std::vector<double> rho(static_cast<std::size_t>(L.count));
    for (double& r : rho) r = 1.0 - L.spread + 2.0 * L.spread * uniform(g);
    std::stable_sort(rho.begin(), rho.end(), [](double a, double b) { return a > b; });
    double sum3 = 0;
    for (const double r : rho) sum3 += r * r * r;
    // The volumes 4/3 pi (scale rho)^3 must sum to the fraction: a single sphere at 0.1 gets the
    // radius 0.288.
    const double scale = std::cbrt(L.fraction / (4.0 / 3.0 * std::numbers::pi * sum3));

    std::vector<Sphere> placed;
    for (std::size_t i = 0; i < rho.size(); ++i) {
        const double r = scale * rho[i];
        // Also keeps each radius below 0.5, which lets voxelise_spheres look at one image per axis
        // only.
        if (2.0 * r + L.gap > 1.0)
            fail_input("cannot place " + std::to_string(L.count) + " spheres of volume fraction " + shortest(L.fraction) +
                       ": sphere " + std::to_string(i + 1) + " has radius " + shortest(r) + ", too large for the cell with the gap " +
                       shortest(L.gap) + " to its own periodic images; raise --inclusions or lower --fraction or --spread");
        bool found = false;
        for (int t = 0; t < tries_per_inclusion && !found; ++t) {
            const double x = uniform(g), y = uniform(g), z = uniform(g);
            bool ok = true;
            // Stops at the first sphere that is too close. With nothing placed yet the loop does
            // not run, so the first centre drawn is accepted.
            for (std::size_t j = 0; ok && j < placed.size(); ++j) {
                const double dx = wrap(x - placed[j].x), dy = wrap(y - placed[j].y), dz = wrap(z - placed[j].z);
                ok = std::sqrt(dx * dx + dy * dy + dz * dz) - r - placed[j].r >= L.gap;
            }
            if (ok) {
                placed.push_back({x, y, z, r});
                found = true;
            }
        }
        if (!found)
            fail_input("cannot place " + std::to_string(L.count) + " spheres of volume fraction " + shortest(L.fraction) +
                       " with the gap " + shortest(L.gap) + ": sphere " + std::to_string(i + 1) + " (radius " + shortest(r) +
                       ") found no place in " + std::to_string(tries_per_inclusion) +
                       " tries (random sequential addition of spheres rarely passes a fraction of 0.38); lower --fraction, "
                       "--gap or --spread, or try another --seed");
    }
    return placed;
}

double least_gap(const std::vector<Sphere>& s) {
    double least = 1.0;
    for (std::size_t i = 0; i < s.size(); ++i)
        for (std::size_t j = i + 1; j < s.size(); ++j) {
            // Wrapping each axis by itself finds the nearest image, because the squared distance
            // is a sum over the axes.
            const double dx = wrap(s[i].x - s[j].x), dy = wrap(s[i].y - s[j].y), dz = wrap(s[i].z - s[j].z);
            least = std::min(least, std::sqrt(dx * dx + dy * dy + dz * dz) - s[i].r - s[j].r);
        }
    return least;
}

// Marks a voxel as inclusion when its centre lies inside a sphere, so the volume fraction is met
// only approximately, more closely as the grid gets finer. The spheres must be narrower than the
// cell, as place_spheres makes them.
Mesh voxelise_spheres(const SphereLayout& L, const std::vector<Sphere>& spheres) {
    if (L.cells < 1) fail_input("--cells: expected a positive number of voxels per edge");
    const int n = L.cells;
    check_voxel_grid({n, n, n}, "--cells " + std::to_string(n));
    const double h = 1.0 / n;
    // All voxels start as matrix; the spheres then overwrite theirs with 2.
    std::vector<std::int32_t> phase(static_cast<std::size_t>(n) * static_cast<std::size_t>(n) * static_cast<std::size_t>(n), 1);
    // Every voxel centre within a sphere's reach, its nearest image taken
    // along each axis (a sphere is less than half the cell across).
    auto centre = [&](int i) { return (i + 0.5) * h; };
    for (const Sphere& s : spheres) {
        // Unwrapped index range, which may leave the grid: x = 0.05, r = 0.2 and n = 10 give -2 to
        // 2. std::floor matters here, as a plain cast would turn -1.5 into -1 and lose a layer.
        const int lo[3] = {static_cast<int>(std::floor((s.x - s.r) * n)), static_cast<int>(std::floor((s.y - s.r) * n)),
                           static_cast<int>(std::floor((s.z - s.r) * n))};
        const int hi[3] = {static_cast<int>(std::floor((s.x + s.r) * n)), static_cast<int>(std::floor((s.y + s.r) * n)),
                           static_cast<int>(std::floor((s.z + s.r) * n))};
        // The remainder of a negative number is negative in C++, hence the second step: -2 becomes
        // 8 for n = 10.
        auto cell = [&](int i) { return ((i % n) + n) % n; };
        // The limit lo + n keeps a sphere nearly as wide as the cell from visiting the same voxel
        // layer twice.
        for (int k = lo[2]; k <= hi[2] && k < lo[2] + n; ++k)
            for (int j = lo[1]; j <= hi[1] && j < lo[1] + n; ++j)
                for (int i = lo[0]; i <= hi[0] && i < lo[0] + n; ++i) {
                    const int ci = cell(i), cj = cell(j), ck = cell(k);
                    const double dx = wrap(centre(ci) - s.x), dy = wrap(centre(cj) - s.y), dz = wrap(centre(ck) - s.z);
                    if (dx * dx + dy * dy + dz * dz < s.r * s.r)
                        phase[static_cast<std::size_t>(ci) + static_cast<std::size_t>(n) * (static_cast<std::size_t>(cj) + static_cast<std::size_t>(n) * static_cast<std::size_t>(ck))] = 2;
                }
    }
    Mesh m = voxel_mesh({n, n, n}, {0.0, 0.0, 0.0}, {h, h, h}, phase);
    m.nph = 2;
    // Node (i, j, k) at (i, j, k) / n: the faces at 1 exactly, as the 2-D grid.
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                // Nodes count from 1 with n + 1 along each edge: for n = 2, node (1, 2, 0) is 1 +
                // 1 + 3 * 2 = 8 and the last is 27. The 64-bit k keeps the products from
                // overflowing before the cast.
                const auto node = static_cast<std::int32_t>(1 + i + (n + 1) * (j + (n + 1) * static_cast<std::int64_t>(k)));
                // Dividing the index gives exactly 1 at i = n, where a multiple of h can miss it
                // by rounding: 49 * (1.0 / 49) is below 1.
                m.xx(1, node) = static_cast<double>(i) / n;
                m.xx(2, node) = static_cast<double>(j) / n;
                m.xx(3, node) = static_cast<double>(k) / n;
            }
    return m;
}

}  // namespace rom::rve
