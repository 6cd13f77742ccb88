#include "cell/gmshmesh.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string_view>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"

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

/// A .msh file in memory and the reading position: ASCII tokens or binary
/// values, as the file type says; reports name the line (ASCII) or the byte.
class MshReader {
public:
    MshReader(std::string name, std::string data) : name_(std::move(name)), d_(std::move(data)) {}

    bool binary = false;

    [[noreturn]] void bad(const std::string& what) const {
        std::size_t line = 1;
        for (std::size_t i = 0; i < last_ && i < d_.size(); ++i) line += d_[i] == '\n';
        if (binary_part_) fail_input(name_ + ": byte " + std::to_string(last_) + ": " + what);
        fail_input(name_ + ":" + std::to_string(line) + ": " + what);
    }

    bool at_end() {
        skip_space();
        return pos_ >= d_.size();
    }

    /// The next line (without its line end), from the reading position.
    std::string_view line() {
        last_ = pos_;
        if (pos_ >= d_.size()) bad("unexpected end of the file");
        const std::size_t end = d_.find('\n', pos_);
        std::string_view l(d_.data() + pos_, (end == std::string::npos ? d_.size() : end) - pos_);
        pos_ = end == std::string::npos ? d_.size() : end + 1;
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        return l;
    }

    /// The next blank-separated word.
    std::string_view token() {
        skip_space();
        const std::size_t start = last_ = pos_;
        while (pos_ < d_.size() && !std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
        if (start == pos_) bad("unexpected end of the file");
        return std::string_view(d_.data() + start, pos_ - start);
    }

    template <class T>
    T value(const char* what) {
        if (binary_part_) {
            T v;
            last_ = pos_;
            if (d_.size() - std::min(pos_, d_.size()) < sizeof(T)) bad(std::string("the file ends inside ") + what);
            std::memcpy(&v, d_.data() + pos_, sizeof(T));
            pos_ += sizeof(T);
            return v;
        }
        const std::string_view t = token();
        T v{};
        const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || end != t.data() + t.size())
            bad("expected " + std::string(what) + ", found \"" + std::string(t) + "\"");
        return v;
    }
    std::size_t count(const char* what, std::size_t limit) {
        const std::size_t n = value<std::size_t>(what);
        if (n > limit) bad(std::string(what) + " " + std::to_string(n) + " is more than the file can hold");
        return n;
    }
    std::size_t limit() const { return d_.size(); }

    /// Binary values follow (file type 1) until the section's end line.
    void begin_block() { binary_part_ = binary; }
    /// After a section's values: its end line "$End<name>".
    void end_section(const std::string& section) {
        binary_part_ = false;
        if (binary && pos_ < d_.size() && d_[pos_] == '\n') ++pos_;
        skip_space();
        if (line() != "$End" + section) bad("expected $End" + section);
    }
    /// Skips a section up to and with its end line.
    void skip_section(const std::string& section) {
        const std::string end = "\n$End" + section;
        const std::size_t at = d_.find(end, pos_ == 0 ? 0 : pos_ - 1);
        if (at == std::string::npos) bad("no $End" + section + " after $" + section);
        pos_ = at + 1;
        line();
    }

private:
    void skip_space() {
        while (pos_ < d_.size() && std::isspace(static_cast<unsigned char>(d_[pos_]))) ++pos_;
    }
    std::string name_, d_;
    std::size_t pos_ = 0, last_ = 0;  // the reading position; where the last value or line began
    bool binary_part_ = false;
};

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

}  // namespace

Mesh read_gmsh(const std::filesystem::path& file, const std::vector<std::string>& names, GmshInfo* info) {
    const std::string fname = file.string();
    std::string data;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) fail_input(fname + ": cannot open the gmsh mesh file");
        std::ostringstream all;
        all << in.rdbuf();
        if (in.bad()) fail_input(fname + ": cannot read the gmsh mesh file");
        data = std::move(all).str();
    }
    MshReader r(fname, std::move(data));
    if (r.at_end() || r.line() != "$MeshFormat") r.bad("not a gmsh mesh file (no $MeshFormat at its start)");
    {
        std::istringstream head{std::string(r.line())};
        std::string version;
        int type = -1, size = -1;
        head >> version >> type >> size;
        if (version != "4.1") r.bad("gmsh format version " + version + " cannot be read; " + how_to_save);
        if ((type != 0 && type != 1) || size != 8) r.bad("expected file type 0 or 1 and data size 8 after 4.1");
        r.binary = type == 1;
        if (r.binary) {
            r.begin_block();
            if (r.value<int>("the byte order check") != 1)
                r.bad("written on a machine of the other byte order; save it as ASCII (gmsh -format msh41 without -bin)");
        }
        r.end_section("MeshFormat");
    }

    std::map<int, std::string> group_names;  // physical surface groups: tag -> name
    std::map<int, std::vector<int>> surface_groups;  // surface entity -> physical groups
    bool entities = false;
    TaggedQuads q;
    std::vector<int> quad_surface;
    bool have_nodes = false, have_elements = false;
    while (!r.at_end()) {
        const std::string_view head = r.line();
        if (head.empty() || head[0] != '$') r.bad("expected a section ($Name), found \"" + std::string(head) + "\"");
        const std::string section(head.substr(1));
        if (section == "PhysicalNames") {
            const std::size_t n = r.count("a number of physical names", r.limit());
            for (std::size_t i = 0; i < n; ++i) {
                std::string_view l = r.line();
                if (l.empty()) l = r.line();
                std::istringstream in{std::string(l)};
                int dim = 0, tag = 0;
                in >> dim >> tag;
                const std::size_t a = l.find('"'), b = l.rfind('"');
                if (!in || a == std::string_view::npos || b == a) r.bad("expected: dimension tag \"name\"");
                if (dim == 2) group_names[tag] = std::string(l.substr(a + 1, b - a - 1));
            }
            r.end_section(section);
        } else if (section == "Entities") {
            entities = true;
            r.begin_block();
            std::size_t n[4];
            for (std::size_t& k : n) k = r.count("a number of entities", r.limit());
            for (int dim = 0; dim < 4; ++dim)
                for (std::size_t i = 0; i < n[dim]; ++i) {
                    const int tag = r.value<int>("an entity tag");
                    for (int c = 0; c < (dim == 0 ? 3 : 6); ++c) r.value<double>("a coordinate");
                    const std::size_t np = r.count("a number of physical tags", r.limit());
                    std::vector<int> phys;
                    for (std::size_t k = 0; k < np; ++k) phys.push_back(r.value<int>("a physical tag"));
                    if (dim == 2) surface_groups[tag] = phys;
                    if (dim > 0) {
                        const std::size_t nb = r.count("a number of bounding entities", r.limit());
                        for (std::size_t k = 0; k < nb; ++k) r.value<int>("a bounding entity");
                    }
                }
            r.end_section(section);
        } else if (section == "PartitionedEntities") {
            r.bad("a partitioned mesh cannot be read; save it unpartitioned (Mesh.PartitionSplitMeshFiles = 0, no "
                  "partitioning)");
        } else if (section == "Nodes") {
            have_nodes = true;
            r.begin_block();
            const std::size_t blocks = r.count("a number of node blocks", r.limit());
            const std::size_t total = r.count("a number of nodes", r.limit());
            r.value<std::size_t>("the least node tag");
            r.value<std::size_t>("the largest node tag");
            q.node_tags.reserve(total);
            q.xy.reserve(2 * total);
            std::vector<std::size_t> tags;
            for (std::size_t b = 0; b < blocks; ++b) {
                const int dim = r.value<int>("an entity dimension");
                r.value<int>("an entity tag");
                const int parametric = r.value<int>("0 or 1 (parametric)");
                const std::size_t n = r.count("a number of nodes", r.limit());
                tags.resize(n);
                for (std::size_t& t : tags) t = r.value<std::size_t>("a node tag");
                for (std::size_t k = 0; k < n; ++k) {
                    const double x = r.value<double>("a coordinate"), y = r.value<double>("a coordinate");
                    const double z = r.value<double>("a coordinate");
                    if (z != 0) r.bad("node " + std::to_string(tags[k]) + " has z = " + shortest(z) + "; the cell lies in the plane z = 0");
                    for (int c = 0; parametric == 1 && c < dim; ++c) r.value<double>("a parametric coordinate");
                    q.node_tags.push_back(tags[k]);
                    q.xy.push_back(x);
                    q.xy.push_back(y);
                }
            }
            r.end_section(section);
        } else if (section == "Elements") {
            have_elements = true;
            r.begin_block();
            const std::size_t blocks = r.count("a number of element blocks", r.limit());
            r.count("a number of elements", r.limit());
            r.value<std::size_t>("the least element tag");
            r.value<std::size_t>("the largest element tag");
            for (std::size_t b = 0; b < blocks; ++b) {
                const int dim = r.value<int>("an entity dimension");
                const int entity = r.value<int>("an entity tag");
                const int type = r.value<int>("an element type");
                const std::size_t n = r.count("a number of elements", r.limit());
                if (dim == 3) r.bad("volume elements: mesh the cell in two dimensions (gmsh -2)");
                if (dim == 2 && type == 2)
                    r.bad("triangles (surface " + std::to_string(entity) +
                          "): recombine them into quadrilaterals in gmsh (Mesh.RecombineAll = 1, or Recombine "
                          "Surface{...}; Mesh.RecombinationAlgorithm = 3 leaves no triangle)");
                if (type != 15 && type != 1 && type != 3)
                    r.bad(nodes_of_type(type) > 0 && type != 4 && type != 5 && type != 6 && type != 7
                              ? "second-order elements (type " + std::to_string(type) +
                                    "): mesh with first-order elements (Mesh.ElementOrder = 1)"
                              : "elements of type " + std::to_string(type) +
                                    ": only four-node quadrilaterals (type 3) make a cell");
                const int per = nodes_of_type(type);
                for (std::size_t e = 0; e < n; ++e) {
                    r.value<std::size_t>("an element tag");
                    for (int a = 0; a < per; ++a) {
                        const std::size_t v = r.value<std::size_t>("a node tag");
                        if (dim == 2) q.quad_nodes.push_back(v);
                    }
                    if (dim == 2) quad_surface.push_back(entity);
                }
            }
            r.end_section(section);
        } else {
            r.skip_section(section);
        }
    }
    if (!have_nodes || !have_elements) fail_input(fname + ": no $Nodes or no $Elements section");
    if (quad_surface.empty())
        fail_input(fname + ": no surface elements; mesh the cell in two dimensions (gmsh -2)");
    if (!entities) fail_input(fname + ": no $Entities section, so no physical groups; " + how_to_save);

    // The phase of every surface.
    std::map<int, int> phase_of;
    std::vector<std::string> phase_names;
    for (const auto& [surface, groups] : surface_groups) {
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
    for (const int s : quad_surface) {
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
        info->binary = r.binary;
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
