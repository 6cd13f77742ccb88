/*
 * Reads the mesh of a solid part, and tells beforehand whether a file holds one. is_volume_mesh
 * runs a small handler that breaks off the reading by an exception as soon as the answer is known,
 * while read_solid_msh runs the full handler and then gathers entities into physical groups. Both
 * take node counts from one table of element types, which also gives the order in which an
 * element's nodes are stored. Elements of dimension 3 go to the cells and the others to one common
 * boundary list, so the queries tell them apart by dimension as well as entity.
 */
#include "fe2/mesh3d.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "toolkit/error.h"
#include "toolkit/gmsh.h"

namespace rom::fe2 {

namespace {

// A row of the element table; vtk stays 0 for the kinds that occur only on the boundary.
struct Kind {
    int dim, nen, vtk;
    std::array<int, 10> order;  // local node a is gmsh's node order[a]
};

// gmsh's 10-node tetrahedron lists the edge 3-4 before 2-4; the shape functions (and VTK) the other way.
const Kind* kind_of(int type) {
    // Built once and kept for the life of the program, so the pointers handed out, such as the
    // handler's kind_, stay valid.
    static const std::map<int, Kind> kinds{
        {15, {0, 1, 0, {0}}},
        {1, {1, 2, 0, {0, 1}}},
        {8, {1, 3, 0, {0, 1, 2}}},
        {2, {2, 3, 0, {0, 1, 2}}},
        {3, {2, 4, 0, {0, 1, 2, 3}}},
        {9, {2, 6, 0, {0, 1, 2, 3, 4, 5}}},
        {4, {3, 4, 10, {0, 1, 2, 3}}},
        {5, {3, 8, 12, {0, 1, 2, 3, 4, 5, 6, 7}}},
        {11, {3, 10, 24, {0, 1, 2, 3, 4, 5, 6, 7, 9, 8}}},
    };
    const auto it = kinds.find(type);
    return it == kinds.end() ? nullptr : &it->second;
}

// The dimension is part of the key because gmsh's tags are unique only within one dimension.
struct EntityKey {
    int dim, tag;
    bool operator<(const EntityKey& o) const { return dim != o.dim ? dim < o.dim : tag < o.tag; }
};

// Only whether a block of dimension 3 exists: the reading stops at the
// first one, or at a type whose node count it does not know.
struct ProbeDone {};
class Probe : public gmsh::Handler {
public:
    bool volume = false;
    int element_block(int dim, int, int type, std::size_t, gmsh::Offset) override {
        // Set before the throw, since is_volume_mesh reads the flag from the object after the
        // exception. The type is not consulted, so volume elements of an unsupported kind count
        // too, and it is left to read_solid_msh to refuse them.
        if (dim == 3) volume = true;
        const Kind* k = kind_of(type);
        // An unknown type of lower dimension also ends the probe, with volume still false, as
        // there is no node count to return for it.
        if (volume || !k) throw ProbeDone{};
        return k->nen;
    }
};

class SolidHandler : public gmsh::Handler {
public:
    SolidHandler(const gmsh::Reader& r, SolidMesh& mesh) : r_(r), mesh_(mesh) {}

    std::map<EntityKey, std::vector<int>> entity_groups;
    std::map<EntityKey, std::string> names;
    bool have_nodes = false, have_entities = false;

    void section(std::string_view name, gmsh::Offset at) override {
        if (name == "PartitionedEntities") r_.fail_at(at, "a partitioned mesh: save it unpartitioned (romfe2 partitions it itself)");
        // Node tags are translated as the elements arrive, which needs the complete index.
        if (name == "Elements" && !have_nodes) r_.fail_at(at, "$Elements before $Nodes");
        if (name == "Entities") have_entities = true;
        if (name == "Nodes") have_nodes = true;
    }
    void physical_name(int dim, int tag, std::string_view name) override { names[{dim, tag}] = std::string(name); }
    void entity(int dim, int tag, const std::vector<int>& physical) override {
        std::vector<int>& tags = entity_groups[{dim, tag}];
        tags.insert(tags.end(), physical.begin(), physical.end());
    }
    void nodes(std::size_t total) override {
        mesh_.x.reserve(total);
        mesh_.node_tag.reserve(total);
    }
    void node_block(int, int, int parametric, gmsh::Offset at) override {
        if (parametric != 0) r_.fail_at(at, "parametric node coordinates: save the mesh without them");
        // Start of the block in x, taken before its tags are added; node() counts k from here.
        first_ = mesh_.x.size();
    }
    void node_tag(std::size_t, std::size_t tag, gmsh::Offset at) override {
        // The index is the list's size before the push, so x, node_tag and the index map stay in
        // step.
        if (!node_index_.emplace(tag, static_cast<int>(mesh_.x.size())).second)
            r_.fail_at(at, "node " + std::to_string(tag) + " is defined twice");
        mesh_.node_tag.push_back(tag);
        mesh_.x.push_back({0.0, 0.0, 0.0});
    }
    void node(std::size_t k, double x, double y, double z) override { mesh_.x[first_ + k] = {x, y, z}; }
    int element_block(int dim, int entity, int type, std::size_t, gmsh::Offset at) override {
        kind_ = kind_of(type);
        // A known type must also have the block's dimension, since the dimension chooses the list
        // below and the kind supplies the node count and the VTK type.
        if (!kind_ || kind_->dim != dim)
            r_.fail_at(at, "the elements of entity " + std::to_string(dim) + ":" + std::to_string(entity) + " are of gmsh type " +
                               std::to_string(type) +
                               ": a 3-D part is made of 8-node hexahedra (type 5), 4-node tetrahedra (type 4) or 10-node "
                               "tetrahedra (type 11), with triangles, quadrilaterals, lines and points on its boundary");
        // Faces, lines and points share a list, so e_.dim has to be kept: 3 nodes may be a
        // triangle or a curved line, and 4 a quadrilateral or a tetrahedron.
        into_ = dim == 3 ? &mesh_.cells : &mesh_.boundary;
        e_ = SolidElement{};
        e_.nen = kind_->nen;
        e_.dim = dim;
        e_.vtk = kind_->vtk;
        e_.entity = entity;
        return kind_->nen;
    }
    void element(std::size_t tag) override {
        e_.tag = tag;
        pending_.fill(0);
    }
    void element_node(int a, std::size_t tag, gmsh::Offset at) override {
        const auto it = node_index_.find(tag);
        if (it == node_index_.end())
            r_.fail_at(at, "element " + std::to_string(e_.tag) + " refers to node " + std::to_string(tag) +
                               ", which $Nodes does not define");
        // Kept at gmsh's position for now; element_end puts the nodes into the stored order once
        // they are all there.
        pending_[static_cast<std::size_t>(a)] = it->second;
    }
    void element_end() override {
        // For the 10-node tetrahedron order[8] is 9 and order[9] is 8, so the last two nodes
        // change places; in the other kinds each node keeps its position.
        for (int a = 0; a < e_.nen; ++a)
            e_.n[static_cast<std::size_t>(a)] = pending_[static_cast<std::size_t>(kind_->order[static_cast<std::size_t>(a)])];
        into_->push_back(e_);
    }

private:
    const gmsh::Reader& r_;
    SolidMesh& mesh_;
    std::unordered_map<std::size_t, int> node_index_;
    std::size_t first_ = 0;
    const Kind* kind_ = nullptr;
    std::vector<SolidElement>* into_ = nullptr;
    SolidElement e_;
    std::array<int, 10> pending_{};
};

}  // namespace

const PhysicalGroup* SolidMesh::group(std::string_view name) const {
    // The groups are sorted by dimension and then tag, so of two with the same name the one of
    // lower dimension is returned.
    for (const PhysicalGroup& g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

std::vector<const SolidElement*> SolidMesh::group_elements(const PhysicalGroup& g) const {
    std::vector<const SolidElement*> out;
    // Both lists are searched and the dimension is compared first, because a face and a volume may
    // carry the same entity tag.
    for (const std::vector<SolidElement>* all : {&cells, &boundary})
        for (const SolidElement& e : *all)
            if (e.dim == g.dim && std::find(g.entities.begin(), g.entities.end(), e.entity) != g.entities.end())
                out.push_back(&e);
    return out;
}

std::vector<int> SolidMesh::group_nodes(const PhysicalGroup& g) const {
    std::vector<int> nodes;
    for (const SolidElement* e : group_elements(g))
        for (int a = 0; a < e->nen; ++a) nodes.push_back(e->n[static_cast<std::size_t>(a)]);
    // Sorting brings the nodes shared by neighbouring elements together, so that unique can remove
    // the repeats.
    std::sort(nodes.begin(), nodes.end());
    nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());
    return nodes;
}

bool is_volume_mesh(const std::filesystem::path& file) {
    Probe p;
    try {
        gmsh::Reader r = gmsh::Reader::from_file(file, "mesh file", gmsh::Dialect::Words);
        r.read(p);
        // Reached when the file ends without a block that stops the probe, so volume is false
        // here.
        return p.volume;
    } catch (const ProbeDone&) {
        // The early stop is the normal way to a true answer; an unknown type of lower dimension
        // ends here as well, with false.
        return p.volume;
    } catch (const Error&) {
        return false;  // the plane reader says what is wrong
    }
}

SolidMesh read_solid_msh(const std::filesystem::path& file) {
    gmsh::Reader r = gmsh::Reader::from_file(file, "mesh file", gmsh::Dialect::Words);
    SolidMesh mesh;
    mesh.file = file;
    SolidHandler h(r, mesh);
    r.read(h);
    if (!h.have_entities) fail_input(file.string() + ": the mesh has no $Entities section, so no physical groups");
    // Also catches a file without any $Elements section, for which the handler keeps no flag of
    // its own.
    if (mesh.cells.empty()) fail_input(file.string() + ": the mesh has no volume elements");
    std::map<EntityKey, PhysicalGroup> groups;
    for (const auto& [key, tags] : h.entity_groups)
        for (const int t : tags) {
            // An entity with several physical tags enters several groups: volume 3 with tags 1 and
            // 2 is listed in both 3:1 and 3:2.
            PhysicalGroup& g = groups[{key.dim, t}];
            g.dim = key.dim;
            g.tag = t;
            g.entities.push_back(key.tag);
        }
    for (auto& [key, g] : groups) {
        // The groups' keys and those of the names are both dimension and physical tag, so one
        // looks up the other directly.
        const auto nm = h.names.find(key);
        g.name = nm != h.names.end() ? nm->second : std::to_string(key.dim) + ":" + std::to_string(key.tag);
        mesh.groups.push_back(std::move(g));
    }
    return mesh;
}

}  // namespace rom::fe2
