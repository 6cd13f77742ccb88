/*
 * Turns a gmsh file into a MacroMesh and answers questions about its groups. read_msh lets the
 * gmsh reader call a handler as it goes through the file; the handler replaces node tags by
 * 0-based indices at once, which is why nodes have to come before elements, and sorts finished
 * elements into points, lines and cells. Entities arrive with their physical tags, and read_msh
 * turns that relation round after the reading, so that a group lists its entities. The group
 * queries then match the entity stored in an element against that list.
 */
#include "fe2/mesh.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>

#include "toolkit/error.h"
#include "toolkit/gmsh.h"

namespace rom::fe2 {

namespace {

// The gmsh element types this reader accepts, with their node counts.
int accepted_nodes(int type) {
    // A count of 0 doubles as the refusal of a type, which element_block turns into an error.
    switch (type) {
    case 15: return 1;  // point
    case 1: return 2;   // 2-node line
    case 2: return 3;   // 3-node triangle
    case 3: return 4;   // 4-node quadrilateral
    default: return 0;
    }
}

// Serves the error message only; a type without a name here is given by its number.
std::string type_name(int type) {
    switch (type) {
    case 4: return "4-node tetrahedron";
    case 5: return "8-node hexahedron";
    case 8: return "3-node line";
    case 9: return "6-node triangle";
    case 10: return "9-node quadrilateral";
    case 16: return "8-node quadrilateral";
    default: return "element type " + std::to_string(type);
    }
}

struct EntityKey {
    int dim, tag;
    bool operator<(const EntityKey& o) const { return dim != o.dim ? dim < o.dim : tag < o.tag; }
};

/// The mesh as the file gives it, each node tag defined once and every
/// element's nodes among them.
class MacroHandler : public gmsh::Handler {
public:
    MacroHandler(const gmsh::Reader& r, MacroMesh& mesh) : r_(r), mesh_(mesh) {}

    std::map<EntityKey, std::vector<int>> entity_groups;  // physical tags of every entity
    // Keyed by dimension and physical tag, not by entity tag.
    std::map<EntityKey, std::string> names;
    bool have_nodes = false, have_elements = false, have_entities = false;

    void section(std::string_view name, gmsh::Offset at) override {
        if (name == "PartitionedEntities") r_.fail_at(at, "a partitioned mesh: save it unpartitioned (romfe2 partitions it itself)");
        // element_node looks tags up while the elements are being read, so the index must be
        // filled by then.
        if (name == "Elements" && !have_nodes) r_.fail_at(at, "$Elements before $Nodes");
        if (name == "Entities") have_entities = true;
        if (name == "Nodes") have_nodes = true;
        if (name == "Elements") have_elements = true;
    }
    void physical_name(int dim, int tag, std::string_view name) override { names[{dim, tag}] = std::string(name); }
    void entity(int dim, int tag, const std::vector<int>& physical) override {
        std::vector<int>& tags = entity_groups[{dim, tag}];
        tags.insert(tags.end(), physical.begin(), physical.end());
    }
    void nodes(std::size_t total) override {
        // Only capacity is set aside: the size has to stay the number of nodes read so far,
        // because it serves as the next node's index.
        mesh_.x.reserve(total);
        mesh_.node_tag.reserve(total);
    }
    void node_block(int, int, int parametric, gmsh::Offset at) override {
        if (parametric != 0) r_.fail_at(at, "parametric node coordinates: save the mesh without them");
        // A block gives all its tags first and its coordinates afterwards, so its start is noted
        // before the tags lengthen the list. With 10 nodes already read, first_ is 10 and the
        // coordinates of k = 2 go to node 12.
        first_ = mesh_.x.size();
    }
    void node_tag(std::size_t, std::size_t tag, gmsh::Offset at) override {
        // The size before the push is the new node's index; emplace leaves an existing tag alone
        // and reports it, which exposes a duplicate.
        if (!node_index_.emplace(tag, static_cast<int>(mesh_.x.size())).second)
            r_.fail_at(at, "node " + std::to_string(tag) + " is defined twice");
        mesh_.node_tag.push_back(tag);
        // A placeholder that keeps x and node_tag equally long until node() fills in the
        // coordinates.
        mesh_.x.push_back({0.0, 0.0});
    }
    void node(std::size_t k, double x, double y, double) override {
        auto& p = mesh_.x[first_ + k];
        p[0] = x;
        p[1] = y;
    }
    int element_block(int dim, int entity, int type, std::size_t, gmsh::Offset at) override {
        const int nen = accepted_nodes(type);
        if (nen == 0) {
            // The message names the entity and the physical groups it belongs to, so that the user
            // can find the elements in gmsh.
            std::string where = "entity " + std::to_string(dim) + ":" + std::to_string(entity);
            const auto eg = entity_groups.find({dim, entity});
            if (eg != entity_groups.end())
                for (const int t : eg->second) {
                    const auto nm = names.find({dim, t});
                    where += " (group \"" + (nm != names.end() ? nm->second : std::to_string(dim) + ":" + std::to_string(t)) + "\")";
                }
            r_.fail_at(at, "the elements of " + where + " are " + type_name(type) +
                               "s: only 3-node triangles and 4-node quadrilaterals (with 2-node lines and points on the boundary) are supported");
        }
        // The node count alone picks the list: 1 goes to points, 2 to lines, 3 and 4 to cells.
        into_ = nen == 1 ? &mesh_.points : nen == 2 ? &mesh_.lines : &mesh_.cells;
        // One element is reused for the whole block: nen and entity hold throughout, while the tag
        // and nodes are overwritten each time. A triangle leaves n[3] at 0, a valid index, so
        // loops over nodes must stop at nen.
        e_ = MeshElement{};
        e_.nen = nen;
        e_.entity = entity;
        return nen;
    }
    void element(std::size_t tag) override { e_.tag = tag; }
    void element_node(int a, std::size_t tag, gmsh::Offset at) override {
        const auto it = node_index_.find(tag);
        if (it == node_index_.end())
            r_.fail_at(at, "element " + std::to_string(e_.tag) + " refers to node " + std::to_string(tag) +
                               ", which $Nodes does not define");
        e_.n[static_cast<std::size_t>(a)] = it->second;
    }
    void element_end() override { into_->push_back(e_); }

private:
    const gmsh::Reader& r_;
    MacroMesh& mesh_;
    std::unordered_map<std::size_t, int> node_index_;
    std::size_t first_ = 0;                   // the node block's first node
    std::vector<MeshElement>* into_ = nullptr;  // where the element block's elements go
    MeshElement e_;                           // the element being read
};

}  // namespace

const PhysicalGroup* MacroMesh::group(std::string_view name) const {
    // Groups are stored by dimension, then tag, so a name used in two dimensions finds the lower
    // one. The pointer refers into groups and lasts only while that vector is unchanged.
    for (const PhysicalGroup& g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

std::vector<const MeshElement*> MacroMesh::group_elements(const PhysicalGroup& g) const {
    const std::vector<MeshElement>& all = g.dim == 2 ? cells : g.dim == 1 ? lines : points;
    std::vector<const MeshElement*> out;
    // The choice above falls through to points for a volume group, so this return keeps it from
    // matching points whose entity tag happens to be the same.
    if (g.dim > 2) return out;
    // Each element is tested once, so it appears once even if its entity is listed repeatedly. The
    // pointers refer into the mesh's own lists.
    for (const MeshElement& e : all)
        if (std::find(g.entities.begin(), g.entities.end(), e.entity) != g.entities.end()) out.push_back(&e);
    return out;
}

std::vector<int> MacroMesh::group_nodes(const PhysicalGroup& g) const {
    std::vector<int> nodes;
    for (const MeshElement* e : group_elements(g))
        for (int a = 0; a < e->nen; ++a) nodes.push_back(e->n[static_cast<std::size_t>(a)]);
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

MacroMesh read_msh(const std::filesystem::path& file) {
    gmsh::Reader r = gmsh::Reader::from_file(file, "mesh file", gmsh::Dialect::Words);
    MacroMesh mesh;
    mesh.file = file;
    MacroHandler h(r, mesh);
    r.read(h);
    const std::map<EntityKey, std::vector<int>>& entity_groups = h.entity_groups;
    const std::map<EntityKey, std::string>& names = h.names;
    if (!h.have_entities) fail_input(file.string() + ": the mesh has no $Entities section, so no physical groups");
    if (!h.have_elements || mesh.cells.empty())
        fail_input(file.string() + ": the mesh has no triangles or quadrilaterals (are they in a physical surface?)");

    // Physical groups: every tag named or used by an entity.
    std::map<EntityKey, PhysicalGroup> groups;
    for (const auto& [key, tags] : entity_groups)
        for (const int t : tags) {
            // The first use of a tag creates the group and later ones extend it: curves 4 and 5,
            // both with physical tag 7, give group 1:7 with entities 4 and 5.
            PhysicalGroup& g = groups[{key.dim, t}];
            g.dim = key.dim;
            g.tag = t;
            g.entities.push_back(key.tag);
        }
    for (auto& [key, g] : groups) {
        const auto nm = names.find(key);
        // Without a name the group answers to its key, for example "1:7", which is the text
        // group() then compares with.
        g.name = nm != names.end() ? nm->second : std::to_string(key.dim) + ":" + std::to_string(key.tag);
        mesh.groups.push_back(std::move(g));
    }
    return mesh;
}

}  // namespace rom::fe2
