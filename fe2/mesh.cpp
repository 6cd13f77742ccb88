#include "fe2/mesh.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <unordered_map>
#include <utility>

#include "toolkit/error.h"

namespace rom::fe2 {

namespace {

// The gmsh element types this reader accepts, with their node counts.
int accepted_nodes(int type) {
    switch (type) {
    case 15: return 1;  // point
    case 1: return 2;   // 2-node line
    case 2: return 3;   // 3-node triangle
    case 3: return 4;   // 4-node quadrilateral
    default: return 0;
    }
}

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

// Walks the file's bytes: text tokens in ASCII files, raw values in binary ones.
class Cursor {
public:
    Cursor(std::string text, std::string name) : s_(std::move(text)), name_(std::move(name)) {}

    bool binary = false;

    [[noreturn]] void fail(const std::string& what) const { fail_at(pos_, what); }
    [[noreturn]] void fail_at(std::size_t pos, const std::string& what) const {
        if (binary) fail_input(name_ + ": byte " + std::to_string(pos) + ": " + what);
        const long line = 1 + std::count(s_.begin(), s_.begin() + static_cast<std::ptrdiff_t>(std::min(pos, s_.size())), '\n');
        fail_input(name_ + ":" + std::to_string(line) + ": " + what);
    }
    std::size_t pos() const noexcept { return pos_; }
    bool at_end() {
        skip_space();
        return pos_ >= s_.size();
    }

    void skip_space() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
    }
    std::string_view token() {
        skip_space();
        const std::size_t b = pos_;
        while (pos_ < s_.size() && !std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
        return std::string_view(s_).substr(b, pos_ - b);
    }
    /// The rest of the current line (after the token just read), then the line end.
    std::string_view rest_of_line() {
        const std::size_t b = pos_;
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        std::string_view r = std::string_view(s_).substr(b, pos_ - b);
        if (pos_ < s_.size()) ++pos_;
        while (!r.empty() && (r.back() == '\r' || r.back() == ' ')) r.remove_suffix(1);
        while (!r.empty() && r.front() == ' ') r.remove_prefix(1);
        return r;
    }
    void expect(std::string_view word) {
        const std::size_t at = (skip_space(), pos_);
        const auto t = token();
        if (t != word)
            fail_at(at, t.empty() ? "the end of the file where " + std::string(word) + " was expected"
                                  : "found '" + std::string(t) + "' where " + std::string(word) + " was expected");
    }

    template <class T>
    T ascii_number(const char* what) {
        const std::size_t at = (skip_space(), pos_);
        const auto t = token();
        T v{};
        if (t.empty()) fail_at(at, std::string("the end of the file where ") + what + " was expected");
        const char* b = t.data();
        if constexpr (std::is_floating_point_v<T>) {
            if (*b == '+') ++b;
        }
        const auto r = std::from_chars(b, t.data() + t.size(), v);
        if (r.ec != std::errc() || r.ptr != t.data() + t.size())
            fail_at(at, "found '" + std::string(t) + "' where " + what + " was expected");
        return v;
    }
    template <class T>
    T raw(const char* what) {
        if (pos_ + sizeof(T) > s_.size()) fail(std::string("the end of the file where ") + what + " was expected");
        T v;
        std::memcpy(&v, s_.data() + pos_, sizeof(T));
        pos_ += sizeof(T);
        return v;
    }
    // One value of the section data: text in ASCII files, raw in binary ones.
    std::size_t size(const char* what) { return binary ? raw<std::size_t>(what) : ascii_number<std::size_t>(what); }
    int integer(const char* what) { return binary ? raw<int>(what) : ascii_number<int>(what); }
    double real(const char* what) { return binary ? raw<double>(what) : ascii_number<double>(what); }
    /// After binary data, the line end before the $End line.
    void end_of_data() {
        if (binary) skip_space();
    }

    /// Skips a section the reader does not use, to its $End line.
    void skip_section(std::string_view name) {
        const std::string end = "$End" + std::string(name.substr(1));
        const std::size_t at = s_.find(end, pos_);
        if (at == std::string::npos) fail("section " + std::string(name) + " has no " + end);
        pos_ = at + end.size();
    }

private:
    std::string s_;
    std::string name_;
    std::size_t pos_ = 0;
};

struct EntityKey {
    int dim, tag;
    bool operator<(const EntityKey& o) const { return dim != o.dim ? dim < o.dim : tag < o.tag; }
};

}  // namespace

const PhysicalGroup* MacroMesh::group(std::string_view name) const {
    for (const PhysicalGroup& g : groups)
        if (g.name == name) return &g;
    return nullptr;
}

std::vector<const MeshElement*> MacroMesh::group_elements(const PhysicalGroup& g) const {
    const std::vector<MeshElement>& all = g.dim == 2 ? cells : g.dim == 1 ? lines : points;
    std::vector<const MeshElement*> out;
    if (g.dim > 2) return out;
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
    std::ifstream in(file, std::ios::binary);
    if (!in) fail_input(file.string() + ": cannot open the mesh file");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) fail_input(file.string() + ": cannot read the mesh file");
    Cursor c(std::move(text), file.string());

    MacroMesh mesh;
    mesh.file = file;
    std::map<EntityKey, std::vector<int>> entity_groups;  // physical tags of every entity
    std::map<EntityKey, std::string> names;
    std::unordered_map<std::size_t, int> node_index;
    bool have_format = false, have_nodes = false, have_elements = false, have_entities = false;
    // Elements may refer to nodes of a later block: resolved at the end.
    struct Pending {
        std::size_t pos;
        std::size_t tag;
    };

    while (!c.at_end()) {
        const std::size_t at = c.pos();
        const std::string section(c.token());
        if (section.empty() || section[0] != '$') c.fail_at(at, "found '" + section + "' where a section ($...) was expected");
        if (section == "$MeshFormat") {
            const std::size_t vat = (c.skip_space(), c.pos());
            const auto version = c.token();
            if (version != "4.1")
                c.fail_at(vat, "mesh format " + std::string(version) + ": only format 4.1 is read (gmsh: Mesh.MshFileVersion = 4.1)");
            const int type = c.ascii_number<int>("the file type (0 ASCII, 1 binary)");
            const int dsize = c.ascii_number<int>("the data size");
            if (type != 0 && type != 1) c.fail_at(vat, "file type " + std::to_string(type) + " (0 ASCII, 1 binary)");
            if (dsize != static_cast<int>(sizeof(std::size_t)))
                c.fail_at(vat, "data size " + std::to_string(dsize) + ": only 8 is read");
            c.rest_of_line();
            if (type == 1) {
                c.binary = true;
                if (c.raw<int>("the byte-order check") != 1) c.fail("the byte order of the file is not this machine's");
                c.binary = false;
            }
            c.expect("$EndMeshFormat");
            c.binary = type == 1;
            have_format = true;
            continue;
        }
        if (!have_format) c.fail_at(at, "the file does not start with $MeshFormat");
        const bool bin = c.binary;
        if (section == "$PhysicalNames") {
            c.binary = false;  // always text
            const int n = c.ascii_number<int>("the number of physical names");
            for (int i = 0; i < n; ++i) {
                const int dim = c.ascii_number<int>("a physical dimension");
                const int tag = c.ascii_number<int>("a physical tag");
                c.skip_space();
                const std::size_t nat = c.pos();
                std::string_view nm = c.rest_of_line();
                if (nm.size() < 2 || nm.front() != '"' || nm.back() != '"') c.fail_at(nat, "a physical name without its quotes");
                names[{dim, tag}] = std::string(nm.substr(1, nm.size() - 2));
            }
            c.expect("$EndPhysicalNames");
            c.binary = bin;
        } else if (section == "$Entities") {
            c.rest_of_line();
            std::array<std::size_t, 4> count{};
            for (auto& k : count) k = c.size("an entity count");
            for (int dim = 0; dim < 4; ++dim)
                for (std::size_t i = 0; i < count[static_cast<std::size_t>(dim)]; ++i) {
                    const int tag = c.integer("an entity tag");
                    for (int k = 0; k < (dim == 0 ? 3 : 6); ++k) c.real("a bounding-box coordinate");
                    const std::size_t np = c.size("the number of physical tags");
                    std::vector<int>& tags = entity_groups[{dim, tag}];
                    for (std::size_t k = 0; k < np; ++k) tags.push_back(c.integer("a physical tag"));
                    if (dim > 0) {
                        const std::size_t nb = c.size("the number of bounding entities");
                        for (std::size_t k = 0; k < nb; ++k) c.integer("a bounding entity");
                    }
                }
            c.end_of_data();
            c.expect("$EndEntities");
            have_entities = true;
        } else if (section == "$PartitionedEntities") {
            c.fail_at(at, "a partitioned mesh: save it unpartitioned (romfe2 partitions it itself)");
        } else if (section == "$Nodes") {
            c.rest_of_line();
            const std::size_t blocks = c.size("the number of node blocks");
            const std::size_t total = c.size("the number of nodes");
            c.size("the smallest node tag");
            c.size("the largest node tag");
            mesh.x.reserve(total);
            mesh.node_tag.reserve(total);
            for (std::size_t b = 0; b < blocks; ++b) {
                c.integer("an entity dimension");
                c.integer("an entity tag");
                const std::size_t bat = c.pos();
                const int parametric = c.integer("the parametric flag");
                if (parametric != 0) c.fail_at(bat, "parametric node coordinates: save the mesh without them");
                const std::size_t n = c.size("the number of nodes of the block");
                const std::size_t first = mesh.x.size();
                for (std::size_t i = 0; i < n; ++i) {
                    const std::size_t tat = c.pos();
                    const std::size_t tag = c.size("a node tag");
                    if (!node_index.emplace(tag, static_cast<int>(mesh.x.size())).second)
                        c.fail_at(tat, "node " + std::to_string(tag) + " is defined twice");
                    mesh.node_tag.push_back(tag);
                    mesh.x.push_back({0.0, 0.0});
                }
                for (std::size_t i = 0; i < n; ++i) {
                    auto& p = mesh.x[first + i];
                    p[0] = c.real("a node coordinate");
                    p[1] = c.real("a node coordinate");
                    c.real("a node coordinate");
                }
            }
            c.end_of_data();
            c.expect("$EndNodes");
            have_nodes = true;
        } else if (section == "$Elements") {
            if (!have_nodes) c.fail_at(at, "$Elements before $Nodes");
            c.rest_of_line();
            const std::size_t blocks = c.size("the number of element blocks");
            c.size("the number of elements");
            c.size("the smallest element tag");
            c.size("the largest element tag");
            for (std::size_t b = 0; b < blocks; ++b) {
                const std::size_t bat = c.pos();
                const int dim = c.integer("an entity dimension");
                const int entity = c.integer("an entity tag");
                const int type = c.integer("an element type");
                const std::size_t n = c.size("the number of elements of the block");
                const int nen = accepted_nodes(type);
                if (nen == 0) {
                    std::string where = "entity " + std::to_string(dim) + ":" + std::to_string(entity);
                    const auto eg = entity_groups.find({dim, entity});
                    if (eg != entity_groups.end())
                        for (const int t : eg->second) {
                            const auto nm = names.find({dim, t});
                            where += " (group \"" + (nm != names.end() ? nm->second : std::to_string(dim) + ":" + std::to_string(t)) + "\")";
                        }
                    c.fail_at(bat, "the elements of " + where + " are " + type_name(type) +
                                       "s: only 3-node triangles and 4-node quadrilaterals (with 2-node lines and points on the boundary) are supported");
                }
                std::vector<MeshElement>& into = nen == 1 ? mesh.points : nen == 2 ? mesh.lines : mesh.cells;
                for (std::size_t i = 0; i < n; ++i) {
                    MeshElement e;
                    e.nen = nen;
                    e.entity = entity;
                    e.tag = c.size("an element tag");
                    for (int a = 0; a < nen; ++a) {
                        const std::size_t nat = c.pos();
                        const std::size_t tag = c.size("a node tag");
                        const auto it = node_index.find(tag);
                        if (it == node_index.end())
                            c.fail_at(nat, "element " + std::to_string(e.tag) + " refers to node " + std::to_string(tag) +
                                               ", which $Nodes does not define");
                        e.n[static_cast<std::size_t>(a)] = it->second;
                    }
                    into.push_back(e);
                }
            }
            c.end_of_data();
            c.expect("$EndElements");
            have_elements = true;
        } else {
            c.skip_section(section);
        }
    }
    if (!have_format) fail_input(file.string() + ": an empty mesh file");
    if (!have_entities) fail_input(file.string() + ": the mesh has no $Entities section, so no physical groups");
    if (!have_elements || mesh.cells.empty())
        fail_input(file.string() + ": the mesh has no triangles or quadrilaterals (are they in a physical surface?)");

    // Physical groups: every tag named or used by an entity.
    std::map<EntityKey, PhysicalGroup> groups;
    for (const auto& [key, tags] : entity_groups)
        for (const int t : tags) {
            PhysicalGroup& g = groups[{key.dim, t}];
            g.dim = key.dim;
            g.tag = t;
            g.entities.push_back(key.tag);
        }
    for (auto& [key, g] : groups) {
        const auto nm = names.find(key);
        g.name = nm != names.end() ? nm->second : std::to_string(key.dim) + ":" + std::to_string(key.tag);
        mesh.groups.push_back(std::move(g));
    }
    return mesh;
}

}  // namespace rom::fe2
