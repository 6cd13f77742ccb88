/*
 * Turns a gmsh mesh file into the unit cell's Mesh, of quadrilaterals in the plane or of one kind
 * of solid element in 3-D. read_gmsh passes a CellHandler to the gmsh reader, whose callbacks
 * collect nodes, elements and physical groups; entity_phases and element_phase then derive the
 * phases from the groups. Last, number_quads or number_solids renumbers the used nodes from 1 and
 * fills the tables. The flag three_d, set by a volume entity, chooses the path, so entities must
 * arrive before nodes, and in 3-D nodes before elements.
 */
#include "cell/gmshmesh.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/gmsh.h"
#include "cell/solidmesh.h"

namespace rom::rve {

// Goes over the elements twice: first to mark the nodes they use, then to write the connectivity
// with the new numbers, so that unused nodes leave no gaps. Elements keep their input order;
// q.phase sets their count and q.quad_nodes must hold four tags for each.
Mesh number_quads(const TaggedQuads& q, const std::string& source) {
    const std::size_t nn = q.node_tags.size(), ne = q.phase.size();
    if (ne == 0) fail_input(source + " holds no quadrilaterals");
    // Node tags sorted, with their position in the input.
    std::vector<std::size_t> order(nn);
    // order[k] is the input position of the k-th smallest tag: tags 30, 10, 20 give order 1, 2, 0.
    // Sorting positions leaves q untouched and keeps the way back to the coordinates.
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return q.node_tags[a] < q.node_tags[b]; });
    // Binary search for a tag. The result is its place in the sorted order, not in the input:
    // among tags 30, 10, 20 the tag 20 gives 1. `number` is indexed by that place. The element e
    // serves only the message, which counts from 1.
    auto position = [&](std::size_t tag, std::size_t e) {
        const auto it = std::lower_bound(order.begin(), order.end(), tag,
                                         [&](std::size_t i, std::size_t t) { return q.node_tags[i] < t; });
        if (it == order.end() || q.node_tags[*it] != tag)
            fail_input(source + ": element " + std::to_string(e + 1) + " refers to node " + std::to_string(tag) +
                       ", which is not among the nodes");
        return static_cast<std::size_t>(it - order.begin());
    };
    // Used nodes get numbers 1, 2, ... in the order of their tags.
    std::vector<std::int32_t> number(nn, 0);
    // The 1 is only a mark for "used"; the loop below replaces it by the running count. Numbering
    // here at once would follow the elements' order instead of the tags'.
    for (std::size_t e = 0; e < ne; ++e)
        for (std::size_t a = 0; a < 4; ++a) number[position(q.quad_nodes[4 * e + a], e)] = 1;
    Mesh m;
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) number[k] = ++m.numnp;
    m.numel = static_cast<std::int32_t>(ne);
    m.xx = Table<double>(2, m.numnp);
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) {
            // With tags 30, 10, 20 all in use, tag 20 (k = 1) is node 2, and order[1] = 2 finds
            // its coordinates at xy[4] and xy[5].
            m.xx(1, number[k]) = q.xy[2 * order[k]];
            m.xx(2, number[k]) = q.xy[2 * order[k] + 1];
        }
    m.els = Table<std::int32_t>(4, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    // Ends as the largest phase met, at least 1; read_gmsh replaces it where the phases are named.
    m.nph = 1;
    for (std::size_t e = 0; e < ne; ++e) {
        std::int32_t v[4];
        for (std::size_t a = 0; a < 4; ++a) v[a] = number[position(q.quad_nodes[4 * e + a], e)];
        // Twice the signed area (shoelace), in the order of the corners.
        double area2 = 0;
        // The unit square taken counter-clockwise gives 0 + 1 + 1 + 0 = 2, taken clockwise -2.
        for (int a = 0; a < 4; ++a) {
            const int b = (a + 1) % 4;
            area2 += m.xx(1, v[a]) * m.xx(2, v[b]) - m.xx(1, v[b]) * m.xx(2, v[a]);
        }
        // Zero also comes from corners that cross into two equal halves: (0,0), (1,1), (1,0),
        // (0,1) give 0 - 1 + 1 + 0.
        if (area2 == 0) fail_input(source + ": element " + std::to_string(e + 1) + " has no area");
        // Corners 1, 2, 3, 4 become 1, 4, 3, 2: the same outline and first node, walked the other
        // way. element_geometry refuses clockwise elements, so this must precede the filling of
        // els.
        if (area2 < 0) std::swap(v[1], v[3]);
        const auto el = static_cast<std::int32_t>(e + 1);
        for (int a = 0; a < 4; ++a) m.els(a + 1, el) = v[a];
        m.mat(el) = q.phase[e];
        m.nph = std::max(m.nph, q.phase[e]);
    }
    return m;
}

namespace {

const char* const how_to_save =
    "save it from gmsh as version 4.1 (Mesh.MshFileVersion = 4.1, or gmsh -format msh41)";

/// Nodes of the first-order point, line and (for the messages) other elements.
int nodes_of_type(int type) {
    // 0 stands for a type not listed here. The higher-order entries are needed although no
    // quadrilateral cell uses them: a 3-D mesh of 10-node tetrahedra may carry 6-node triangles on
    // its surfaces, which are passed over by their node count.
    switch (type) {
        case 15: return 1;   // point
        case 1: return 2;    // line
        case 2: return 3;    // triangle
        case 3: return 4;    // quadrilateral
        case 4: return 4;    // tetrahedron
        case 5: return 8;    // hexahedron
        case 6: return 6;    // prism
        case 7: return 5;    // pyramid
        case 8: return 3;    // second-order line
        case 9: return 6;    // second-order triangle
        case 10: return 9;   // second-order quadrilateral
        case 16: return 8;   // serendipity quadrilateral
        case 26: return 4;   // third-order line
        case 27: return 5;   // fourth-order line
        case 28: return 6;   // fifth-order line
        case 11: return 10;  // second-order tetrahedron
        case 12: return 27;  // second-order hexahedron
        case 17: return 20;  // serendipity hexahedron
        case 13: return 18;  // second-order prism
        case 14: return 14;  // second-order pyramid
        case 18: return 15;  // serendipity prism
        case 19: return 13;  // serendipity pyramid
        case 21: return 10;  // third-order triangle
        default: return 0;
    }
}

/// The volume elements a 3-D cell is made of, by gmsh type.
struct SolidKind {
    int type;
    // Becomes the mesh's kinematics in number_solids; its nen bounds every loop over `order`.
    Kinematics kin;
    const char* name;  ///< in the reports: "8-node hexahedra"
    const char* one;   ///< "8-node hexahedron"
    /// order[a]: the place in gmsh's node list of local node a (the shape
    /// functions' order, stndrdferoutns). The corners agree (tetrahedron
    /// (0,0,0), (1,0,0), (0,1,0), (0,0,1); hexahedron the bottom face
    /// counter-clockwise, then the top), and so do the edges 1-2, 2-3, 3-1,
    /// 1-4 of a 10-node tetrahedron; gmsh lists the edge 3-4 before 2-4
    /// (its nodes 9 and 10), the shape functions 2-4 before 3-4.
    std::array<int, 10> order;
};
// For the 8- and 4-node kinds the places of `order` left out here are zero and go unread, since
// the loops stop at nen. In the last row local node 8 takes gmsh's place 9 and local node 9 its
// place 8.
constexpr SolidKind solid_kinds[] = {
    {5, Kinematics::solid_hex8(), "8-node hexahedra", "8-node hexahedron", {0, 1, 2, 3, 4, 5, 6, 7}},
    {4, Kinematics::solid_tet4(), "4-node tetrahedra", "4-node tetrahedron", {0, 1, 2, 3}},
    {11, Kinematics::solid_tet10(), "10-node tetrahedra", "10-node tetrahedron", {0, 1, 2, 3, 4, 5, 6, 7, 9, 8}},
};

// Returns a pointer into the constant table, so two equal pointers mean the same kind; solid_block
// compares them that way. Null for a type that cannot make a 3-D cell.
const SolidKind* solid_kind(int type) {
    for (const SolidKind& k : solid_kinds)
        if (k.type == type) return &k;
    return nullptr;
}

/// The quadrilaterals of the surfaces and what the phases need: the physical
/// surface groups' names and every surface's groups. A file whose entities
/// hold a volume is a 3-D cell: its volume elements, the physical volume
/// groups and every volume's groups instead (the surfaces' and curves'
/// elements are skipped).
class CellHandler : public gmsh::Handler {
public:
    // Keeps a reference, so the reader must outlive the handler; it is used to report errors at
    // the place being read.
    explicit CellHandler(const gmsh::Reader& r) : r_(r) {}

    // Must be settled before the first node arrives: node() stores three coordinates or two
    // depending on it, and element_block branches on it too.
    bool three_d = false;
    std::map<int, std::string> volume_names;        // physical volume groups: tag -> name
    std::map<int, std::vector<int>> volume_groups;  // volume entity -> physical groups
    // Null until the first block of volume elements, then fixed for the whole file.
    const SolidKind* kind = nullptr;                // of the volume elements
    std::vector<double> xyz;                        // 3 per node, in q.node_tags' order
    // Holds tags, not numbers; number_solids translates them once the set of used nodes is known.
    std::vector<std::size_t> solid_nodes;           // kind->kin.nen per element, local order
    std::vector<int> solid_volume;                  // per element its volume entity

    std::map<int, std::string> group_names;          // physical surface groups: tag -> name
    std::map<int, std::vector<int>> surface_groups;  // surface entity -> physical groups
    bool entities = false, have_nodes = false, have_elements = false;
    // In 3-D only node_tags is filled, and xyz takes the place of xy.
    TaggedQuads q;
    // The surface of each quadrilateral, in step with q.quad_nodes: entry e belongs to the tags
    // from 4 e on. read_gmsh turns it into q.phase after reading.
    std::vector<int> quad_surface;

    // The flags only record that a section occurred; read_gmsh judges after reading which absence
    // matters.
    void section(std::string_view name, gmsh::Offset) override {
        if (name == "Entities") entities = true;
        if (name == "Nodes") have_nodes = true;
        if (name == "Elements") have_elements = true;
        if (name == "PartitionedEntities")
            r_.fail("a partitioned mesh cannot be read; save it unpartitioned (Mesh.PartitionSplitMeshFiles = 0, no "
                    "partitioning)");
    }
    // Kept apart by dimension because gmsh lets a surface group and a volume group carry the same
    // number.
    void physical_name(int dim, int tag, std::string_view name) override {
        if (dim == 2) group_names[tag] = std::string(name);
        if (dim == 3) volume_names[tag] = std::string(name);
    }
    // An entity without physical groups is stored too, with an empty list. A single volume,
    // grouped or not, makes the file a 3-D cell.
    void entity(int dim, int tag, const std::vector<int>& physical) override {
        if (dim == 2) surface_groups[tag] = physical;
        if (dim == 3) volume_groups[tag] = physical, three_d = true;
    }
    void nodes(std::size_t total) override {
        q.node_tags.reserve(total);
        q.xy.reserve(2 * total);
    }
    // A node block gives its tags first and its coordinates after them, so the tags wait in tags_
    // until node() pairs them by k.
    void node_count(std::size_t n) override { tags_.resize(n); }
    void node_tag(std::size_t k, std::size_t tag, gmsh::Offset) override { tags_[k] = tag; }
    void node(std::size_t k, double x, double y, double z) override {
        if (three_d) {
            // Records the node's place before the push, so that the place p finds its coordinates
            // at xyz[3 p]. solid_end needs this while elements are still being read.
            node_at_.emplace(tags_[k], q.node_tags.size());
            q.node_tags.push_back(tags_[k]);
            xyz.insert(xyz.end(), {x, y, z});
            return;
        }
        // The comparison is exact: even z = 1e-17 is refused.
        if (z != 0) r_.fail("node " + std::to_string(tags_[k]) + " has z = " + shortest(z) + "; the cell lies in the plane z = 0");
        q.node_tags.push_back(tags_[k]);
        q.xy.push_back(x);
        q.xy.push_back(y);
    }
    int element_block(int dim, int entity, int type, std::size_t, gmsh::Offset) override {
        if (three_d) return solid_block(dim, entity, type);
        if (dim == 3) r_.fail("volume elements: mesh the cell in two dimensions (gmsh -2)");
        // Has to come before the general test below, whose message would call type 2 a
        // second-order element, as its node count is known and it is not among the first-order
        // types excluded there.
        if (dim == 2 && type == 2)
            r_.fail("triangles (surface " + std::to_string(entity) +
                    "): recombine them into quadrilaterals in gmsh (Mesh.RecombineAll = 1, or Recombine "
                    "Surface{...}; Mesh.RecombinationAlgorithm = 3 leaves no triangle)");
        // Points and lines belong on the cell's edges and corners; in a
        // surface they would be taken for quadrilaterals of too few nodes.
        if ((type != 15 && type != 1 && type != 3) || (dim == 2 && type != 3))
            r_.fail(nodes_of_type(type) > 0 && type != 1 && type != 15 && type != 4 && type != 5 && type != 6 && type != 7
                        ? "second-order elements (type " + std::to_string(type) +
                              "): mesh with first-order elements (Mesh.ElementOrder = 1)"
                        : "elements of type " + std::to_string(type) +
                              ": only four-node quadrilaterals (type 3) make a cell");
        // The element callbacks are not told their block, so its dimension and entity are kept for
        // them.
        dim_ = dim;
        entity_ = entity;
        return nodes_of_type(type);
    }
    void element(std::size_t tag) override { element_tag_ = tag; }
    // In 3-D a volume element's tags wait in pending_ until element_end, since reordering needs
    // all of them; those on surfaces and curves are dropped. In the plane the tags go straight to
    // the list.
    void element_node(int a, std::size_t tag, gmsh::Offset at) override {
        if (three_d) {
            if (dim_ == 3) {
                // The place of the first node tag stands for the element in later error reports.
                if (a == 0) element_at_ = at;
                pending_[static_cast<std::size_t>(a)] = tag;
            }
            return;
        }
        if (dim_ == 2) q.quad_nodes.push_back(tag);
    }
    void element_end() override {
        if (three_d) {
            if (dim_ == 3) solid_end();
            return;
        }
        if (dim_ == 2) quad_surface.push_back(entity_);
    }

private:
    // Accepts a block of a 3-D file and returns its nodes per element. Blocks on points, curves
    // and surfaces are accepted for their count alone, and their elements are then ignored.
    int solid_block(int dim, int entity, int type) {
        dim_ = dim;
        entity_ = entity;
        const int per = nodes_of_type(type);
        if (dim < 3) {
            // Without a node count the elements could not even be passed over, so an unknown type
            // is refused here as well.
            if (per == 0) r_.fail("elements of type " + std::to_string(type) + " (on a " +
                                             (dim == 2 ? "surface" : dim == 1 ? "curve" : "point") +
                                             "): gmsh's first- and second-order elements are read");
            return per;
        }
        const SolidKind* k = solid_kind(type);
        if (!k)
            r_.fail("elements of type " + std::to_string(type) + " (volume " + std::to_string(entity) +
                               "): a 3-D cell is made of 8-node hexahedra (type 5), 4-node tetrahedra (type 4) or "
                               "10-node tetrahedra (type 11)");
        if (kind && kind != k)
            r_.fail(std::string(k->name) + " (type " + std::to_string(type) + ", volume " + std::to_string(entity) +
                               ") after " + kind->name + " (type " + std::to_string(kind->type) + ", volume " +
                               std::to_string(first_volume_) + "): a cell is made of one kind of element");
        // Must run before `kind` is set, because a null `kind` marks the first volume block; the
        // volume is remembered for the message about mixed kinds.
        if (!kind) first_volume_ = entity;
        kind = k;
        return per;
    }

    // Finishes one volume element: brings its tags into local order, gathers its coordinates and
    // checks its Jacobian. Missing nodes are refused here, which number_solids relies on.
    void solid_end() {
        const int nen = kind->kin.nen;
        // Room for the largest kind, 3 x 10 coordinates, node after node; only the first 3 nen are
        // used.
        std::array<double, 30> X{};
        for (int a = 0; a < nen; ++a) {
            const std::size_t tag = pending_[static_cast<std::size_t>(kind->order[static_cast<std::size_t>(a)])];
            const auto it = node_at_.find(tag);
            if (it == node_at_.end())
                r_.fail_at(element_at_, "element " + std::to_string(element_tag_) + " refers to node " +
                                            std::to_string(tag) + ", which is not among the nodes");
            solid_nodes.push_back(tag);
            for (int i = 0; i < 3; ++i) X[static_cast<std::size_t>(3 * a + i)] = xyz[3 * it->second + static_cast<std::size_t>(i)];
        }
        double det = 0;
        // A result of 0 means that no Gauss point is bad. Unlike a clockwise quadrilateral, an
        // inverted solid is refused and not renumbered.
        if (const int g = bad_gauss_point(kind->kin, std::span<const double>(X.data(), static_cast<std::size_t>(3 * nen)), det))
            r_.fail_at(element_at_, "element " + std::to_string(element_tag_) + " (" + kind->one + ", volume " +
                                        std::to_string(entity_) + ") is " + (det < 0 ? "inverted" : "degenerate") +
                                        ": its Jacobian is " + shortest(det) + " at Gauss point " + std::to_string(g) +
                                        (det < 0 ? "; number its nodes as gmsh does (positive volume)"
                                                 : "; it has no volume"));
        // Pushed once per element, so the length of solid_volume is the element count and entry e
        // matches the nen tags from nen e on in solid_nodes.
        solid_volume.push_back(entity_);
    }

    std::unordered_map<std::size_t, std::size_t> node_at_;  // node tag -> its place in q.node_tags (3-D)
    std::array<std::size_t, 10> pending_{};                 // the volume element's node tags, gmsh's order
    std::size_t element_tag_ = 0;
    gmsh::Offset element_at_ = 0;
    int first_volume_ = 0;

    const gmsh::Reader& r_;
    std::vector<std::size_t> tags_;  // the node block's tags
    int dim_ = 0, entity_ = 0;       // the element block's
};

}  // namespace

namespace {

/// The phase of every entity (surface or volume, `word`) from its physical
/// groups: the group's number, or its name's place in `names`.
std::map<int, int> entity_phases(const std::string& fname, const std::map<int, std::vector<int>>& entity_groups,
                                 const std::map<int, std::string>& group_names, const std::vector<std::string>& names,
                                 const std::string& word, const std::string& Word) {
    // Entities without a phase are left out of the map instead of refused, so geometry that
    // carries no elements needs no group; element_phase reports the gap if an element turns up
    // there.
    std::map<int, int> phase_of;
    for (const auto& [entity, groups] : entity_groups) {
        std::vector<int> phases;
        for (const int g : groups) {
            // Without names the group number is the phase. With names {"matrix", "fibre"} a group
            // called "fibre" gives 2 whatever its number.
            if (names.empty()) {
                phases.push_back(g);
            } else {
                const auto it = group_names.find(g);
                // Groups without a name, or with one not in `names`, do not count: a surface in
                // "matrix" and in an unlisted "left" still has just one phase.
                if (it == group_names.end()) continue;
                const auto at = std::find(names.begin(), names.end(), it->second);
                if (at != names.end()) phases.push_back(static_cast<int>(at - names.begin()) + 1);
            }
        }
        if (phases.size() > 1)
            fail_input(fname + ": " + word + " " + std::to_string(entity) + " is in " + std::to_string(phases.size()) +
                       " physical " + word + " groups" + (names.empty() ? "" : " of --phases") + "; put every " + word +
                       " into one (Physical " + Word + ")");
        if (!phases.empty()) phase_of[entity] = phases[0];
    }
    // Every requested name must exist in the file, even if no element would use it, so a misspelt
    // name is reported together with the names that are there.
    for (const std::string& n : names) {
        bool found = false;
        for (const auto& [tag, name] : group_names) found = found || name == n;
        if (!found) {
            std::string known;
            for (const auto& [tag, name] : group_names) known += (known.empty() ? "\"" : ", \"") + name + "\"";
            fail_input(fname + ": no physical " + word + " group is named \"" + n + "\" (--phases); the file names " +
                       (known.empty() ? std::string("none") : known));
        }
    }
    return phase_of;
}

/// The phase of the elements of entity `entity`.
std::int32_t element_phase(const std::string& fname, const std::map<int, int>& phase_of, int entity, bool named,
                           const std::string& word, const std::string& Word) {
    const auto it = phase_of.find(entity);
    if (it == phase_of.end())
        fail_input(fname + ": the elements of " + word + " " + std::to_string(entity) + " belong to no physical " + word +
                   " group" + (named ? " of --phases" : "") + "; add it to one (Physical " + Word + "(\"name\", p) = {" +
                   std::to_string(entity) + "};)");
    // Only group numbers can fail this, since places in `names` count from 1.
    if (it->second < 1)
        fail_input(fname + ": physical " + word + " group " + std::to_string(it->second) +
                   " cannot be a phase; number the phases from 1 or name them with --phases");
    return it->second;
}

/// The 3-D cell: the nodes that elements use, numbered from 1 in the order
/// of their tags, the elements in their order and local node order.
Mesh number_solids(const CellHandler& h, const std::vector<std::int32_t>& phase) {
    // The counterpart of number_quads for solids; it neither checks nor turns elements, as
    // solid_end has done its checks during reading. `phase` must hold one entry per element, in
    // the order of h.solid_nodes.
    const std::size_t nn = h.q.node_tags.size(), ne = phase.size();
    const int nen = h.kind->kin.nen;
    std::vector<std::size_t> order(nn);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return h.q.node_tags[a] < h.q.node_tags[b]; });
    // Has no test for an absent tag: it may be called only with tags from h.solid_nodes, which
    // solid_end has found among the nodes.
    auto position = [&](std::size_t tag) {
        const auto it = std::lower_bound(order.begin(), order.end(), tag,
                                         [&](std::size_t i, std::size_t t) { return h.q.node_tags[i] < t; });
        return static_cast<std::size_t>(it - order.begin());
    };
    std::vector<std::int32_t> number(nn, 0);
    // Nodes used only by surface or curve elements stay at 0 and are dropped from the mesh.
    for (const std::size_t tag : h.solid_nodes) number[position(tag)] = 1;
    Mesh m;
    m.kin = h.kind->kin;
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) number[k] = ++m.numnp;
    m.numel = static_cast<std::int32_t>(ne);
    m.xx = Table<double>(3, m.numnp);
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k])
            for (int i = 1; i <= 3; ++i) m.xx(i, number[k]) = h.xyz[3 * order[k] + static_cast<std::size_t>(i - 1)];
    m.els = Table<std::int32_t>(nen, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    m.nph = 1;
    for (std::size_t e = 0; e < ne; ++e) {
        const auto el = static_cast<std::int32_t>(e + 1);
        for (int a = 0; a < nen; ++a)
            m.els(a + 1, el) = number[position(h.solid_nodes[e * static_cast<std::size_t>(nen) + static_cast<std::size_t>(a)])];
        m.mat(el) = phase[e];
        m.nph = std::max(m.nph, phase[e]);
    }
    return m;
}

}  // namespace

// `names` may be empty, in which case group numbers are the phases; `info` may be null.
Mesh read_gmsh(const std::filesystem::path& file, const std::vector<std::string>& names, GmshInfo* info) {
    const std::string fname = file.string();
    gmsh::Reader r = gmsh::Reader::from_file(file, "gmsh mesh file", gmsh::Dialect::Lines);
    CellHandler h(r);
    r.read(h);
    const bool solid = h.three_d;
    const std::map<int, std::string>& group_names = solid ? h.volume_names : h.group_names;
    TaggedQuads& q = h.q;
    // The checks run from the coarsest fault to the finest, so that the message names the cause
    // and not a consequence, such as elements without a group where the file has no entities at
    // all.
    if (!h.have_nodes || !h.have_elements) fail_input(fname + ": no $Nodes or no $Elements section");
    if (solid && h.solid_volume.empty())
        fail_input(fname + ": the cell has volumes but no volume elements (surface elements only); mesh it in three "
                           "dimensions (gmsh -3)");
    if (h.quad_surface.empty() && !solid)
        fail_input(fname + ": no surface elements; mesh the cell in two dimensions (gmsh -2)");
    if (!h.entities) fail_input(fname + ": no $Entities section, so no physical groups; " + how_to_save);

    const std::string word = solid ? "volume" : "surface", Word = solid ? "Volume" : "Surface";
    const std::map<int, int> phase_of =
        entity_phases(fname, solid ? h.volume_groups : h.surface_groups, group_names, names, word, Word);
    Mesh m;
    if (solid) {
        // Phases are assigned only now, after entity_phases has checked the groups and the names
        // as a whole.
        std::vector<std::int32_t> phase;
        phase.reserve(h.solid_volume.size());
        for (const int v : h.solid_volume) phase.push_back(element_phase(fname, phase_of, v, !names.empty(), word, Word));
        m = number_solids(h, phase);
    } else {
        for (const int s : h.quad_surface) q.phase.push_back(element_phase(fname, phase_of, s, !names.empty(), word, Word));
        m = number_quads(q, fname);
    }
    // With three names and elements only in the first two, the largest phase met is 2; taken as
    // nph it would make the second phase the elastic one. The count of names gives 3.
    if (!names.empty()) m.nph = static_cast<std::int32_t>(names.size());  // the last name is the elastic phase
    if (info) {
        info->binary = r.binary();
        // One entry per phase up to nph; a phase whose group has no name keeps the empty string.
        info->phase_names.assign(static_cast<std::size_t>(m.nph), "");
        for (int p = 1; p <= m.nph; ++p) {
            if (!names.empty()) {
                // With `names` the phase number is a place in that list; otherwise it is the
                // group's number, which is why the branch below may look it up by p.
                info->phase_names[static_cast<std::size_t>(p - 1)] = names[static_cast<std::size_t>(p - 1)];
            } else if (const auto it = group_names.find(p); it != group_names.end()) {
                info->phase_names[static_cast<std::size_t>(p - 1)] = it->second;
            }
        }
    }
    return m;
}

}  // namespace rom::rve
