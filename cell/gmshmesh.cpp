#include "cell/gmshmesh.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/gmsh.h"

namespace rom::rve {

Mesh number_quads(const TaggedQuads& q, const std::string& source) {
    const std::size_t nn = q.node_tags.size(), ne = q.phase.size();
    if (ne == 0) fail_input(source + " holds no quadrilaterals");
    // Node tags sorted, with their position in the input.
    std::vector<std::size_t> order(nn);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return q.node_tags[a] < q.node_tags[b]; });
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
    for (std::size_t e = 0; e < ne; ++e)
        for (std::size_t a = 0; a < 4; ++a) number[position(q.quad_nodes[4 * e + a], e)] = 1;
    Mesh m;
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) number[k] = ++m.numnp;
    m.numel = static_cast<std::int32_t>(ne);
    m.xx = Table<double>(2, m.numnp);
    for (std::size_t k = 0; k < nn; ++k)
        if (number[k]) {
            m.xx(1, number[k]) = q.xy[2 * order[k]];
            m.xx(2, number[k]) = q.xy[2 * order[k] + 1];
        }
    m.els = Table<std::int32_t>(4, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    m.nph = 1;
    for (std::size_t e = 0; e < ne; ++e) {
        std::int32_t v[4];
        for (std::size_t a = 0; a < 4; ++a) v[a] = number[position(q.quad_nodes[4 * e + a], e)];
        // Twice the signed area (shoelace), in the order of the corners.
        double area2 = 0;
        for (int a = 0; a < 4; ++a) {
            const int b = (a + 1) % 4;
            area2 += m.xx(1, v[a]) * m.xx(2, v[b]) - m.xx(1, v[b]) * m.xx(2, v[a]);
        }
        if (area2 == 0) fail_input(source + ": element " + std::to_string(e + 1) + " has no area");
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
        default: return 0;
    }
}

/// The quadrilaterals of the surfaces and what the phases need: the physical
/// surface groups' names and every surface's groups.
class CellHandler : public gmsh::Handler {
public:
    explicit CellHandler(const gmsh::Reader& r) : r_(r) {}

    std::map<int, std::string> group_names;          // physical surface groups: tag -> name
    std::map<int, std::vector<int>> surface_groups;  // surface entity -> physical groups
    bool entities = false, have_nodes = false, have_elements = false;
    TaggedQuads q;
    std::vector<int> quad_surface;

    void section(std::string_view name, gmsh::Offset) override {
        if (name == "Entities") entities = true;
        if (name == "Nodes") have_nodes = true;
        if (name == "Elements") have_elements = true;
        if (name == "PartitionedEntities")
            r_.fail("a partitioned mesh cannot be read; save it unpartitioned (Mesh.PartitionSplitMeshFiles = 0, no "
                    "partitioning)");
    }
    void physical_name(int dim, int tag, std::string_view name) override {
        if (dim == 2) group_names[tag] = std::string(name);
    }
    void entity(int dim, int tag, const std::vector<int>& physical) override {
        if (dim == 2) surface_groups[tag] = physical;
    }
    void nodes(std::size_t total) override {
        q.node_tags.reserve(total);
        q.xy.reserve(2 * total);
    }
    void node_count(std::size_t n) override { tags_.resize(n); }
    void node_tag(std::size_t k, std::size_t tag, gmsh::Offset) override { tags_[k] = tag; }
    void node(std::size_t k, double x, double y, double z) override {
        if (z != 0) r_.fail("node " + std::to_string(tags_[k]) + " has z = " + shortest(z) + "; the cell lies in the plane z = 0");
        q.node_tags.push_back(tags_[k]);
        q.xy.push_back(x);
        q.xy.push_back(y);
    }
    int element_block(int dim, int entity, int type, std::size_t, gmsh::Offset) override {
        if (dim == 3) r_.fail("volume elements: mesh the cell in two dimensions (gmsh -2)");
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
        dim_ = dim;
        entity_ = entity;
        return nodes_of_type(type);
    }
    void element_node(int, std::size_t tag, gmsh::Offset) override {
        if (dim_ == 2) q.quad_nodes.push_back(tag);
    }
    void element_end() override {
        if (dim_ == 2) quad_surface.push_back(entity_);
    }

private:
    const gmsh::Reader& r_;
    std::vector<std::size_t> tags_;  // the node block's tags
    int dim_ = 0, entity_ = 0;       // the element block's
};

}  // namespace

Mesh read_gmsh(const std::filesystem::path& file, const std::vector<std::string>& names, GmshInfo* info) {
    const std::string fname = file.string();
    gmsh::Reader r = gmsh::Reader::from_file(file, "gmsh mesh file", gmsh::Dialect::Lines);
    CellHandler h(r);
    r.read(h);
    const std::map<int, std::string>& group_names = h.group_names;
    TaggedQuads& q = h.q;
    if (!h.have_nodes || !h.have_elements) fail_input(fname + ": no $Nodes or no $Elements section");
    if (h.quad_surface.empty())
        fail_input(fname + ": no surface elements; mesh the cell in two dimensions (gmsh -2)");
    if (!h.entities) fail_input(fname + ": no $Entities section, so no physical groups; " + how_to_save);

    // The phase of every surface.
    std::map<int, int> phase_of;
    std::vector<std::string> phase_names;
    for (const auto& [surface, groups] : h.surface_groups) {
        std::vector<int> phases;
        for (const int g : groups) {
            if (names.empty()) {
                phases.push_back(g);
            } else {
                const auto it = group_names.find(g);
                if (it == group_names.end()) continue;
                const auto at = std::find(names.begin(), names.end(), it->second);
                if (at != names.end()) phases.push_back(static_cast<int>(at - names.begin()) + 1);
            }
        }
        if (phases.size() > 1)
            fail_input(fname + ": surface " + std::to_string(surface) + " is in " + std::to_string(phases.size()) +
                       " physical surface groups" + (names.empty() ? "" : " of --phases") +
                       "; put every surface into one (Physical Surface)");
        if (!phases.empty()) phase_of[surface] = phases[0];
    }
    for (const std::string& n : names) {
        bool found = false;
        for (const auto& [tag, name] : group_names) found = found || name == n;
        if (!found) {
            std::string known;
            for (const auto& [tag, name] : group_names) known += (known.empty() ? "\"" : ", \"") + name + "\"";
            fail_input(fname + ": no physical surface group is named \"" + n + "\" (--phases); the file names " +
                       (known.empty() ? std::string("none") : known));
        }
    }
    for (const int s : h.quad_surface) {
        const auto it = phase_of.find(s);
        if (it == phase_of.end())
            fail_input(fname + ": the elements of surface " + std::to_string(s) + " belong to no physical surface group" +
                       (names.empty() ? "" : " of --phases") + "; add it to one (Physical Surface(\"name\", p) = {" +
                       std::to_string(s) + "};)");
        if (it->second < 1)
            fail_input(fname + ": physical surface group " + std::to_string(it->second) +
                       " cannot be a phase; number the phases from 1 or name them with --phases");
        q.phase.push_back(it->second);
    }
    Mesh m = number_quads(q, fname);
    if (!names.empty()) m.nph = static_cast<std::int32_t>(names.size());  // the last name is the elastic phase
    if (info) {
        info->binary = r.binary();
        info->phase_names.assign(static_cast<std::size_t>(m.nph), "");
        for (int p = 1; p <= m.nph; ++p) {
            if (!names.empty()) {
                info->phase_names[static_cast<std::size_t>(p - 1)] = names[static_cast<std::size_t>(p - 1)];
            } else if (const auto it = group_names.find(p); it != group_names.end()) {
                info->phase_names[static_cast<std::size_t>(p - 1)] = it->second;
            }
        }
    }
    return m;
}

}  // namespace rom::rve
