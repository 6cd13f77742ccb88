/*
 * Builds a regular mesh of the unit square or cube with a round inclusion, stores meshes as a pair
 * of text files, reads them back and checks them. For a cell with a wanted inclusion size, a
 * search over the sorted centre distances gives the radius, and the builder then marks elements by
 * that same distance, so the count found is the count built. On the way back, the column counts of
 * the two files choose the element type, which fixes the table sizes before the nodes and then the
 * elements are loaded. Node, element and phase numbers start at 1, so vectors indexed by them
 * carry an unused slot 0. The checks for unused nodes, repeated elements and phase gaps index by
 * node number and phase, so they need a mesh whose node numbers are already in range.
 */
#include "cell/mesh.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/memory.h"
#include "toolkit/tableread.h"
#include "cell/solidmesh.h"

namespace rom::rve {

namespace {

/// Offset of a coordinate difference to its nearest periodic image in a cell of size 1.
double nearest_image(double d) {
    // One shift is enough while the difference stays within 1.5 of zero, which holds for element
    // centres and an inclusion centre inside the unit cell. For example 0.875 - 0.1 = 0.775
    // becomes -0.225. A difference of exactly 0.5 is left alone, as both images are equally far.
    if (d > 0.5) return d - 1.0;
    if (d < -0.5) return d + 1.0;
    return d;
}

// Refuses a cell whose node count leaves 32 bits (the files' counts) or
// whose mesh, with `per_element` more bytes per element, needs more memory
// than can be had.
void check_cell_size(const CellLayout& layout, double per_element) {
    if (layout.n < 1) fail_input("the cell needs at least one element per edge, got " + std::to_string(layout.n));
    // The node product is formed in 64 bits because it can pass the int range that it is tested
    // against: n = 1290 gives 1291^3 = 2151685171.
    const long long n = layout.n;
    if (layout.dim == 3) {
        const long long nodes = (n + 1) * (n + 1) * (n + 1);
        if (nodes > INT32_MAX)
            fail_input("--cells " + std::to_string(n) + ": " + std::to_string(nodes) +
                       " nodes, more than the 2147483647 a mesh file can count (at most --cells 1289)");
        // A node takes three doubles (24 bytes); an element takes eight 4-byte node numbers and a
        // 4-byte phase (36 bytes).
        check_memory(24.0 * static_cast<double>(nodes) + (36.0 + per_element) * static_cast<double>(n * n * n),
                     "--cells " + std::to_string(n), "the mesh of " + std::to_string(nodes) + " nodes and " +
                                                       std::to_string(n * n * n) + " elements");
        return;
    }
    const long long nodes = (n + 1) * (n + 1);
    if (nodes > INT32_MAX)
        fail_input("--cells " + std::to_string(n) + ": " + std::to_string(nodes) +
                   " nodes, more than the 2147483647 a mesh file can count (at most --cells 46339)");
    // In the plane a node takes two doubles (16 bytes) and an element four node numbers and a
    // phase (20 bytes).
    check_memory(16.0 * static_cast<double>(nodes) + (20.0 + per_element) * static_cast<double>(n * n),
                 "--cells " + std::to_string(n), "the mesh of " + std::to_string(nodes) + " nodes and " +
                                                   std::to_string(n * n) + " elements");
}

}  // namespace

// Stays squared, so callers compare it with the squared radius and need no root per element. With
// n = 4 the centre of column 3 lies at 3.5 * 0.25 = 0.875.
double centre_distance2(const CellLayout& layout, int i, int j) {
    const double h = 1.0 / layout.n;
    const double dx = nearest_image((i + 0.5) * h - layout.cx);
    const double dy = nearest_image((j + 0.5) * h - layout.cy);
    return dx * dx + dy * dy;
}

double centre_distance2(const CellLayout& layout, int i, int j, int k) {
    const double h = 1.0 / layout.n;
    const double dx = nearest_image((i + 0.5) * h - layout.cx);
    const double dy = nearest_image((j + 0.5) * h - layout.cy);
    const double dz = nearest_image((k + 0.5) * h - layout.cz);
    return dx * dx + dy * dy + dz * dz;
}

// The radius stays at 0, and no squared distance is below 0, so a cell built from this layout
// unchanged has no inclusion elements until a radius is set.
CellLayout default_layout_3d() {
    CellLayout l;
    l.dim = 3;
    l.n = 16;
    return l;
}

// Collects every element's squared centre distance, sorts them, finds the counts at which a circle
// or sphere can end, and returns a radius between the last distance inside and the first one
// outside. The 8 bytes per element added to the memory check are the distance list.
double radius_for_count(const CellLayout& layout, int count, bool exact) {
    check_cell_size(layout, 8.0);
    const long long cells = layout.dim == 3 ? 1LL * layout.n * layout.n * layout.n : 1LL * layout.n * layout.n;
    if (cells > INT32_MAX) fail_input("--cells " + std::to_string(layout.n) + ": too many elements to count");
    const int total = static_cast<int>(cells);
    if (count < 0 || count > total)
        fail_input("the inclusion cannot hold " + std::to_string(count) + " of " + std::to_string(total) +
                   " elements");
    std::vector<double> d2;
    d2.reserve(static_cast<std::size_t>(total));
    if (layout.dim == 3) {
        for (int k = 0; k < layout.n; ++k)
            for (int j = 0; j < layout.n; ++j)
                for (int i = 0; i < layout.n; ++i) d2.push_back(centre_distance2(layout, i, j, k));
    } else {
        for (int j = 0; j < layout.n; ++j)
            for (int i = 0; i < layout.n; ++i) d2.push_back(centre_distance2(layout, i, j));
    }
    std::sort(d2.begin(), d2.end());
    // Distances equal up to rounding (mirror images of a symmetric grid) form
    // one group: a circle holds all of a group or none of it.
    auto tied = [](double a, double b) { return b - a <= 1e-9 * b; };
    // Ascending, and its last entry is the total. Sorted distances 1, 1, 2, 2, 2 give the ends 2
    // and 5.
    std::vector<int> ends;  // the counts a circle can hold, beyond 0
    // The test for k == total comes first, since d2 has no entry at that index to compare with.
    for (int k = 1; k <= total; ++k)
        if (k == total || !tied(d2[static_cast<std::size_t>(k - 1)], d2[static_cast<std::size_t>(k)])) ends.push_back(k);
    int chosen = 0;
    if (count > 0) {
        // The first reachable count not below the wanted one. It exists because count is at most
        // total and total is in the list, so the iterator can be dereferenced below.
        const auto it = std::lower_bound(ends.begin(), ends.end(), count);
        if (it != ends.end() && *it == count) {
            chosen = count;
        } else {
            const int past = *it, first = it == ends.begin() ? 0 : *(it - 1);
            if (exact)
                fail_input(std::string(layout.dim == 3 ? "no sphere" : "no circle") + " around (" + shortest(layout.cx) +
                           ", " + shortest(layout.cy) + (layout.dim == 3 ? ", " + shortest(layout.cz) : std::string()) +
                           ") holds exactly " +
                           std::to_string(count) + " element centres: the count jumps from " + std::to_string(first) +
                           " to " + std::to_string(past) + "; choose another count or centre");
            // An even split goes to the smaller count: with 4 and 12 reachable, a request for 8
            // gives 4 and one for 9 gives 12.
            chosen = count - first <= past - count ? first : past;
        }
    }
    // Half the nearest distance keeps every centre outside. If a centre coincides with the
    // inclusion's, the radius is 0 and the strict comparison in the builder still leaves it out.
    if (chosen == 0) return 0.5 * std::sqrt(d2.front());
    // There is no next distance to average with, so a full cell gets a radius well past its
    // farthest centre.
    if (chosen == total) return std::sqrt(d2.back()) + 1.0;
    // The midpoint of the plain distances, not of their squares, keeps the radius clear of both
    // neighbours, so rounding when it is squared again does not move an element across.
    return 0.5 * (std::sqrt(d2[static_cast<std::size_t>(chosen - 1)]) + std::sqrt(d2[static_cast<std::size_t>(chosen)]));
}

namespace {

Mesh make_unit_cube(const CellLayout& layout) {
    check_cell_size(layout, 0.0);
    const int n = layout.n, n1 = n + 1;
    Mesh m;
    // A new Mesh starts out as plane strain, so the 3-D kinematics must be set here for later
    // readers of dim and nen to match the tables.
    m.kin = Kinematics::solid_hex8();
    m.numnp = n1 * n1 * n1;
    m.numel = n * n * n;
    m.xx = Table<double>(3, m.numnp);
    m.els = Table<std::int32_t>(8, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    // A double divisor avoids integer division, which would turn all inner coordinates into 0; the
    // last node still gets exactly n / n = 1.
    const double dn = n;
    for (int k = 0; k <= n; ++k)
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                // x runs fastest, then y, then z. With n = 2, node (1, 1, 1) is (1 * 3 + 1) * 3 +
                // 1 + 1 = 14.
                const int a = (k * n1 + j) * n1 + i + 1;
                m.xx(1, a) = i / dn, m.xx(2, a) = j / dn, m.xx(3, a) = k / dn;
            }
    const double r2 = layout.radius * layout.radius;
    const int layer = n1 * n1;
    for (int k = 0; k < n; ++k)
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int e = (k * n + j) * n + i + 1;
                const int base = (k * n1 + j) * n1 + i + 1;
                // Counter-clockwise seen from above; the top face repeats it one node layer
                // higher. With n = 2 the first element gets 1, 2, 5, 4 and, with a layer of 9
                // nodes, 10, 11, 14, 13.
                const int bottom[4] = {base, base + 1, base + n1 + 1, base + n1};
                for (int a = 0; a < 4; ++a) m.els(a + 1, e) = bottom[a], m.els(a + 5, e) = bottom[a] + layer;
                m.mat(e) = centre_distance2(layout, i, j, k) < r2 ? 2 : 1;
            }
    m.nph = 2;
    return m;
}

}  // namespace

// The plane case relies on the default kinematics of Mesh for its table sizes; the 3-D case goes
// to its own builder before anything is allocated.
Mesh make_unit_cell(const CellLayout& layout) {
    if (layout.dim == 3) return make_unit_cube(layout);
    check_cell_size(layout, 0.0);
    const int n = layout.n;
    Mesh m;
    m.numnp = (n + 1) * (n + 1);
    m.numel = n * n;
    m.xx = Table<double>(m.kin.dim, m.numnp);
    m.els = Table<std::int32_t>(m.kin.nen, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    const double dn = n;
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            const int k = j * (n + 1) + i + 1;
            m.xx(1, k) = i / dn;
            m.xx(2, k) = j / dn;
        }
    const double r2 = layout.radius * layout.radius;
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            const int e = j * n + i + 1;
            const int base = j * (n + 1) + i + 1;
            // With n = 2, element (1, 1) is number 4 and its base node is 5, which gives the nodes
            // 5, 6, 9, 8. A row holds n + 1 nodes, so the node above the base is n + 1 further on.
            m.els(1, e) = base;
            m.els(2, e) = base + 1;
            m.els(3, e) = base + n + 2;
            m.els(4, e) = base + n + 1;
            m.mat(e) = centre_distance2(layout, i, j) < r2 ? 2 : 1;
        }
    // Even without inclusion elements phase 2 stays the last (elastic) phase,
    // so that the matrix keeps its plasticity law.
    m.nph = 2;
    return m;
}

void write_mesh(const Mesh& mesh, const std::filesystem::path& dir) {
    // The two files replace the previous mesh together (never new nodes
    // beside the old elements).
    ResultSet files;
    {
        OutFile f(dir / "nodes_micro.dat", &files);
        for (std::int32_t k = 1; k <= mesh.numnp; ++k) {
            Line l;
            l << k << std::int32_t{0};
            for (int d = 1; d <= mesh.kin.dim; ++d) l << mesh.xx(d, k);
            f.put(l);
        }
        f.close();
    }
    OutFile f(dir / "elements_micro.dat", &files);
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        Line l;
        l << e << std::int32_t{1} << mesh.mat(e);
        for (int a = 1; a <= mesh.kin.nen; ++a) l << mesh.els(a, e);
        f.put(l);
    }
    f.close();
    // Reached only after both files have been written and closed; an exception on the way leaves
    // the set unpublished.
    files.publish();
}

namespace {

/// The lines at the end of a file that hold nothing but blanks (spaces, tabs,
/// carriage returns): countlines counts them, the mesh reader leaves them out.
std::int32_t blank_tail(const std::filesystem::path& file) {
    // Opened at the end so that tellg gives the size, and in binary so that offsets are plain
    // bytes and carriage returns stay visible. The scan runs backwards in blocks of 64 KiB and
    // stops at the first other character, so a long file costs no more than its tail.
    std::ifstream in(file, std::ios::binary | std::ios::ate);
    if (!in) return 0;  // the reader's report says why
    const std::streamoff size = in.tellg();
    std::int32_t blank = 0;
    bool open = false;  // inside a line whose end has been seen
    std::string chunk;
    for (std::streamoff end = size; end > 0;) {
        const std::streamoff begin = std::max<std::streamoff>(0, end - 65536);
        chunk.resize(static_cast<std::size_t>(end - begin));
        in.seekg(begin);
        if (!in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()))) return 0;
        for (std::size_t i = chunk.size(); i-- > 0;) {
            const char c = chunk[i];
            if (c == '\n') {
                // A line end met while a line is open closes a blank one. For "a", a line end, an
                // empty line and a line with one space, the backward scan counts 2 before it meets
                // the "a"; a single final line end counts 0.
                if (open) ++blank;  // the line after this line end was blank
                open = true;
            } else if (c == ' ' || c == '\t' || c == '\r') {
                open = true;
            } else {
                return blank;
            }
        }
        // The count and the open flag carry over to the preceding block, so a blank line may span
        // two blocks.
        end = begin;
    }
    return blank + (open ? 1 : 0);  // the first line is blank too
}

}  // namespace

namespace {

/// The values of the first line of `file` that is not blank (fields apart by
/// blanks or commas, as the free-format reader takes them); 0 without one.
int first_line_values(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        int n = 0;
        bool inside = false;
        for (const char c : line) {
            const bool sep = c == ' ' || c == '\t' || c == ',' || c == '\r';
            // A value is counted where it starts, so runs of separators count as one: "1 0 0.5,
            // 0.5 0" has five values. A file that cannot be opened yields no line and ends as 0.
            if (!sep && !inside) ++n;
            inside = !sep;
        }
        if (n > 0) return n;
    }
    return 0;
}

}  // namespace

namespace {

/// Whether the fifth values of the lines of `file` (the z coordinates) are
/// not all the same.
bool fifth_values_differ(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::string first;
    bool have = false;
    while (std::getline(in, line)) {
        // Stream extraction splits at white space only, so commas are turned into blanks first.
        for (char& c : line)
            if (c == ',' || c == '\t' || c == '\r') c = ' ';
        std::istringstream words(line);
        std::string w;
        int n = 0;
        while (n < 5 && words >> w) ++n;
        // Blank and short lines have no fifth value and take no part in the comparison.
        if (n < 5) continue;
        // The text is compared first and converted only where it differs, so 0 and 0.0 count as
        // equal. The numeric comparison has no tolerance: the slightest difference in z makes the
        // mesh a solid one.
        if (!have) first = w, have = true;
        else if (w != first && std::strtod(w.c_str(), nullptr) != std::strtod(first.c_str(), nullptr)) return true;
    }
    return false;
}

}  // namespace

Kinematics mesh_kinematics(const std::filesystem::path& dir) {
    // Three coordinates: the element by its node count (a line holds the
    // element, 1, the phase and its nodes). Quadrilaterals (seven values)
    // whose nodes carry a constant third coordinate stay plane ones.
    if (first_line_values(dir / "nodes_micro.dat") == 5) switch (first_line_values(dir / "elements_micro.dat")) {
            // The element line has three values before its nodes, hence 3 + 8 = 11 here, and
            // likewise 7 for four nodes and 13 for ten.
            case 11: return Kinematics::solid_hex8();
            // Seven values fit both a tetrahedron and a quadrilateral, so only this case pays for
            // a scan of the node file's z column. A constant z falls through to plane strain.
            case 7:
                if (fifth_values_differ(dir / "nodes_micro.dat")) return Kinematics::solid_tet4();
                break;
            case 13: return Kinematics::solid_tet10();
            default: break;
        }
    return Kinematics::plane_strain_quad4();
}

Mesh read_mesh(const std::filesystem::path& dir) { return read_mesh(dir, mesh_kinematics(dir)); }

// Needs at least one node, because the limits start from node 1.
Box bounding_box(const Mesh& mesh) {
    Box b;
    const int dim = mesh.kin.dim;
    for (int d = 1; d <= dim; ++d) {
        double lo = mesh.xx(d, 1), hi = lo;
        for (std::int32_t k = 2; k <= mesh.numnp; ++k) lo = std::min(lo, mesh.xx(d, k)), hi = std::max(hi, mesh.xx(d, k));
        b.lo[static_cast<std::size_t>(d - 1)] = lo, b.hi[static_cast<std::size_t>(d - 1)] = hi;
    }
    b.volume = b.hi[0] - b.lo[0];
    // Only the extents of the mesh's own dimensions are multiplied; the zero third extent of a
    // plane mesh would make its area 0. This is the volume of the box, not a sum over elements.
    for (int d = 1; d < dim; ++d) b.volume *= b.hi[static_cast<std::size_t>(d)] - b.lo[static_cast<std::size_t>(d)];
    return b;
}

// The order matters: the line counts size the tables, and the final node count must be known
// before the elements are read, as their node numbers are tested against it.
Mesh read_mesh(const std::filesystem::path& dir, const Kinematics& kin) {
    const Console quiet;
    Mesh m;
    m.kin = kin;
    countlines("nodes_micro.dat", m.numnp, quiet, dir);
    countlines("elements_micro.dat", m.numel, quiet, dir);
    // Trailing blank lines (an editor's last line end too many) are no nodes or elements.
    m.numnp -= std::min(m.numnp, blank_tail(dir / "nodes_micro.dat"));
    // The minimum keeps the count from going negative; a file of blank lines alone ends at 0 and
    // is refused below.
    m.numel -= std::min(m.numel, blank_tail(dir / "elements_micro.dat"));
    if (m.numnp < 1) fail_input("nodes_micro.dat holds no nodes");
    if (m.numel < 1) fail_input("elements_micro.dat holds no elements");
    m.xx = Table<double>(kin.dim, m.numnp);
    read_micro_nodes(dir / "nodes_micro.dat", m.numnp, kin.dim, [&](int n, std::span<const double> x) {
        for (int d = 1; d <= kin.dim; ++d) m.xx(d, n) = x[static_cast<std::size_t>(d - 1)];
    });
    m.els = Table<std::int32_t>(kin.nen, m.numel);
    m.mat = Table<std::int32_t>(m.numel);
    // Raised to the largest phase met, so a phase below 1 leaves it untouched; check_mesh reports
    // such a phase.
    m.nph = 1;
    read_micro_elements(dir / "elements_micro.dat", m.numel, kin.nen, [&](int e, std::span<const std::int32_t> v, long line) {
        // The values keep the file's column order: the phase is at index 2 and local node a at a +
        // 2, so the first node is at index 3.
        m.mat(e) = v[2];
        m.nph = std::max(m.nph, v[2]);
        for (int a = 1; a <= kin.nen; ++a) {
            const std::int32_t k = v[static_cast<std::size_t>(a + 2)];
            // Tested before storing, because check_mesh and other users index by these numbers
            // directly.
            if (k < 1 || k > m.numnp)
                fail_input("elements_micro.dat:" + std::to_string(line) + ": element " + std::to_string(e) +
                           " refers to node " + std::to_string(k) + ", but nodes_micro.dat has " +
                           std::to_string(m.numnp) + " nodes");
            m.els(a, e) = k;
        }
    });
    check_solid_mesh(m);
    return m;
}

void check_mesh(const Mesh& mesh) {
    // Each a fault the solver would meet only as a singular tangent, or the
    // reduction as a phase without points.
    std::vector<char> used(static_cast<std::size_t>(mesh.numnp) + 1, 0);
    const int nen = mesh.kin.nen;
    for (std::int32_t e = 1; e <= mesh.numel; ++e)
        for (int a = 1; a <= nen; ++a) used[static_cast<std::size_t>(mesh.els(a, e))] = 1;
    for (std::int32_t k = 1; k <= mesh.numnp; ++k)
        if (!used[static_cast<std::size_t>(k)]) {
            std::string at;
            for (int d = 1; d <= mesh.kin.dim; ++d) at += (d > 1 ? ", " : "") + shortest(mesh.xx(d, k));
            fail_input("nodes_micro.dat:" + std::to_string(k) + ": node " + std::to_string(k) + " at (" + at +
                       ") belongs to no element: remove it and renumber the nodes");
        }
    // The same nodes twice, in any order (the places past nen stay zero).
    if (nen > 8) fail_input("elements_micro.dat: elements of " + std::to_string(nen) + " nodes: at most 8 are supported");
    std::vector<std::pair<std::array<std::int32_t, 8>, std::int32_t>> keys(static_cast<std::size_t>(mesh.numel));
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        auto& [nodes, id] = keys[static_cast<std::size_t>(e - 1)];
        for (int a = 1; a <= nen; ++a) nodes[static_cast<std::size_t>(a - 1)] = mesh.els(a, e);
        // Sorting drops the starting corner and direction, so 1, 2, 5, 4 and 5, 4, 1, 2 both
        // become 1, 2, 4, 5. Only the first nen places are sorted, which keeps the zeros at the
        // end.
        std::sort(nodes.begin(), nodes.begin() + nen);
        id = e;
    }
    // Pairs sort by nodes and then by element number, so repeats become neighbours and the report
    // names the later element as the copy of the earlier one.
    std::sort(keys.begin(), keys.end());
    for (std::size_t i = 1; i < keys.size(); ++i)
        if (keys[i].first == keys[i - 1].first)
            fail_input("elements_micro.dat:" + std::to_string(keys[i].second) + ": element " +
                       std::to_string(keys[i].second) + " has the nodes of element " +
                       std::to_string(keys[i - 1].second) + " (line " + std::to_string(keys[i - 1].second) +
                       "): an element listed twice");
    // Phases are numbered 1..nph: one without elements below the largest
    // leaves the model a phase without sample points.
    std::vector<std::int32_t> count(static_cast<std::size_t>(mesh.nph) + 1, 0), last(count.size(), 0);
    for (std::int32_t e = 1; e <= mesh.numel; ++e) {
        const std::int32_t p = mesh.mat(e);
        // Must come before the counting below, where a negative phase would turn into a huge
        // index. The upper end relies on nph being at least the largest phase in the mesh.
        if (p < 1) fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) +
                              " has phase " + std::to_string(p) + ": phases are numbered from 1");
        ++count[static_cast<std::size_t>(p)];
        last[static_cast<std::size_t>(p)] = e;
    }
    // The largest phase itself is not tested, so a built cell without inclusion elements passes
    // with nph = 2. A cell filled entirely by the inclusion is refused, as phase 1 is then empty,
    // and so are phases 1 and 3 without a 2.
    for (std::int32_t p = 1; p < mesh.nph; ++p)
        if (count[static_cast<std::size_t>(p)] == 0)
            fail_input("elements_micro.dat: phase " + std::to_string(p) + " has no element, but phase " +
                       std::to_string(mesh.nph) + " has (line " + std::to_string(last[static_cast<std::size_t>(mesh.nph)]) +
                       "): number the phases from 1 without a gap");
}

// Scans all elements on each call; a phase number that does not occur gives 0.
int count_phase(const Mesh& mesh, int p) {
    int c = 0;
    for (std::int32_t e = 1; e <= mesh.numel; ++e) c += mesh.mat(e) == p ? 1 : 0;
    return c;
}

}  // namespace rom::rve
