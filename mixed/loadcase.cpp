/*
 * Reads a TOML load case into one flat list of LoadSegment, with cycles and table rows already
 * expanded. read_load_case checks the top-level keys first and then takes each block down one of
 * three paths: a text table, a list of segments repeated in cycles, or the block itself as a
 * single segment. The paths share the key names from keys_of, the component slots of stress_at and
 * target_at, and the conversion done by internal. The shear convention decides both key names and
 * conversion, so it has to be known before the first block is read.
 */
#include "mixed/loadcase.h"

#include <charconv>
#include <cmath>
#include <fstream>

#include <unistd.h>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/mandel.h"
#include "toolkit/tomlread.h"

namespace rom {

namespace {

using mandel::sqrt2;

// The keys of a component: its strain (the 12 strain under the file's name) and its stress.
struct Keys {
    std::string strain, stress;
};

// Only the strain key follows the convention, because the factor 2 between gamma12 and eps12
// belongs to the strain; the stress is sig12 in both.
std::array<Keys, 3> component_keys(ShearStrain s) {
    return {Keys{"eps11", "sig11"}, Keys{"eps22", "sig22"}, Keys{s == ShearStrain::Gamma ? "gamma12" : "eps12", "sig12"}};
}

// The keys of the n components in the point's order: those above, or of a
// 3-D point 11, 22, 33, 23, 13, 12.
std::vector<Keys> keys_of(ShearStrain s, int n) {
    const auto k3 = component_keys(s);
    if (n == 3) return {k3[0], k3[1], k3[2]};
    const char* g = s == ShearStrain::Gamma ? "gamma" : "eps";
    // The 12 pair moves from index 2 to the end, index 5, and 33 takes index 2.
    return {k3[0], k3[1], Keys{"eps33", "sig33"}, Keys{std::string(g) + "23", "sig23"},
            Keys{std::string(g) + "13", "sig13"}, k3[2]};
}

// An index means nothing without n: index 2 is the shear 12 of three components but the normal
// component 33 of six.
bool is_shear(int n, int component) { return n == 3 ? component == 2 : component >= 3; }

// Converts a value of the file to the internal form. Normal components pass unchanged, a shear
// stress is multiplied by sqrt(2), and a shear strain first becomes the tensor component: gamma12
// = 0.01 gives eps12 = 0.005 and then about 0.00707.
double internal(ShearStrain s, int n, int component, bool stress, double v) {
    if (!is_shear(n, component)) return v;
    return stress ? sqrt2 * v : shear_to_internal(s, v);
}

// Component c (the point's order) of a segment's controls and targets.
bool& stress_at(LoadSegment& seg, int n, int c) {
    // Of six components, 11, 22 and 12 keep the slots they have in the three-component case. So c
    // = 2, 3, 4 (33, 23, 13) go to stress_out[0], [1], [2], and c = 5 goes to stress[2].
    const auto k = static_cast<std::size_t>(c);
    if (n == 3 || c < 2) return seg.stress[k];
    return c == 5 ? seg.stress[2] : seg.stress_out[k - 2];
}
double& target_at(LoadSegment& seg, int n, int c) {
    // The mapping must stay the same as in stress_at, or a target would be paired with the control
    // of another component.
    const auto k = static_cast<std::size_t>(c);
    if (n == 3 || c < 2) return seg.target[k];
    return c == 5 ? seg.target[2] : seg.target_out[k - 2];
}

// The control of every component from the keys present in `t`.
void controls_of(TomlTable& t, ShearStrain s, int n, const char* what, LoadSegment& seg) {
    const auto keys = keys_of(s, n);
    // Keys of the other shear convention are looked for first, so that the message explains the
    // convention instead of reporting a missing target. With gamma12 in force, the last two
    // characters "12" give the refused key "eps12".
    for (int c = 0; c < n; ++c) {
        if (!is_shear(n, c)) continue;
        const std::string pair = keys[static_cast<std::size_t>(c)].strain.substr(keys[static_cast<std::size_t>(c)].strain.size() - 2);
        const std::string other = (s == ShearStrain::Gamma ? "eps" : "gamma") + pair;
        if (t.has(other))
            t.fail(other, std::string("the file states shear = \"") + (s == ShearStrain::Gamma ? "gamma12" : "eps12") +
                              "\", so the " + pair + " strain is " + keys[static_cast<std::size_t>(c)].strain);
    }
    for (int c = 0; c < n; ++c) {
        const Keys& kc = keys[static_cast<std::size_t>(c)];
        // Exactly one of the two keys must be present, and which one it is sets the control: a
        // stress key makes the component stress controlled, even with the target 0.
        const bool e = t.has(kc.strain), g = t.has(kc.stress);
        if (e && g) t.fail(kc.stress, "component " + kc.strain.substr(kc.strain.size() - 2) +
                                          " has both a strain and a stress target");
        if (!e && !g)
            t.fail_table(std::string(what) + ": component " + kc.strain.substr(kc.strain.size() - 2) +
                         " has no target (" + kc.strain + " or " + kc.stress + ")");
        stress_at(seg, n, c) = g;
    }
}

LoadSegment segment_of(TomlTable& t, ShearStrain s, int n, int block, double time_step, const char* what) {
    LoadSegment seg;
    seg.block = block;
    // Must come before the targets are read: the loop below uses the control flags to pick the
    // key, and relies on that key being there.
    controls_of(t, s, n, what, seg);
    const auto keys = keys_of(s, n);
    for (int c = 0; c < n; ++c) {
        const bool g = stress_at(seg, n, c);
        const Keys& kc = keys[static_cast<std::size_t>(c)];
        target_at(seg, n, c) = internal(s, n, c, g, t.real(g ? kc.stress : kc.strain));
    }
    seg.increments = t.count_if("increments").value_or(1);
    seg.time_step = t.real_if("time_step").value_or(time_step);
    // Written as a negated comparison so that a NaN is refused too.
    if (!(seg.time_step > 0)) t.fail("time_step", "the time step must be positive");
    // Its whole time instead, shared by its increments.
    if (const auto time = t.real_if("time")) {
        // The test looks at this table only. A segment may therefore give time although its block
        // sets a time_step for the others, and time then wins.
        if (t.has("time_step")) t.fail("time", "give time or time_step, not both");
        if (!(*time > 0)) t.fail("time", "the time must be positive");
        // For example, time = 10 with 20 increments makes a time step of 0.5.
        seg.time_step = *time / seg.increments;
    }
    return seg;
}

// Rows of a table file: numbers separated by blanks, tabs or commas; blank
// lines and lines starting with '#' are skipped.
std::vector<std::vector<double>> read_rows(const std::filesystem::path& file, std::size_t columns) {
    // A device or a FIFO named as the table would block or never end.
    ::close(open_regular(file.string(), file.string()));
    std::ifstream in(file);
    if (!in) fail_input(file.string() + ": cannot open the table file");
    std::vector<std::vector<double>> rows;
    std::string line;
    // n also counts the skipped lines, so a message names the true line of the file.
    for (long n = 1; std::getline(in, line); ++n) {
        std::vector<double> row;
        std::size_t i = 0;
        // The carriage return counts as a separator, which lets files with Windows line ends be
        // read. Neighbouring separators merge, so "1,,2" is two values and an empty field shows up
        // only through the column count.
        const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
        while (i < line.size() && sep(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        while (i < line.size()) {
            std::size_t j = i;
            while (j < line.size() && !sep(line[j])) ++j;
            double v = 0;
            const auto r = std::from_chars(line.data() + i, line.data() + j, v);
            // The pointer test refuses a number with something behind it, such as "1.5x", and
            // isfinite refuses "inf" and "nan", which from_chars accepts. A '#' after the numbers
            // of a row is refused here as well.
            if (r.ec != std::errc() || r.ptr != line.data() + j || !std::isfinite(v))
                fail_input(file.string() + ":" + std::to_string(n) + ": expected a number, found \"" +
                           line.substr(i, j - i) + "\"");
            row.push_back(v);
            i = j;
            while (i < line.size() && sep(line[i])) ++i;
        }
        if (row.size() != columns)
            fail_input(file.string() + ":" + std::to_string(n) + ": expected " + std::to_string(columns) +
                       " values (one per column), found " + std::to_string(row.size()));
        rows.push_back(std::move(row));
    }
    if (rows.empty()) fail_input(file.string() + ": the table holds no rows");
    return rows;
}

// Appends one segment per table row, each with the single increment that LoadSegment starts with.
// The columns fix the controls once for the whole table; a row supplies only targets.
void table_block(TomlTable& t, const LoadCase& lc, const std::filesystem::path& base, int block, double time_step,
                 std::vector<LoadSegment>& out) {
    const int n = lc.components;
    const auto un = static_cast<std::size_t>(n);
    // A relative name starts from the load case's own folder; an absolute one replaces base.
    const std::filesystem::path file = base / t.text("table");
    const toml::node* cn = t.node("columns");
    if (!cn) t.fail_table("[[block]] " + std::to_string(block) + ": a table block needs columns = [...]");
    const toml::array* cols = cn->as_array();
    if (!cols || cols->size() != un)
        t.fail_at(*cn, "columns",
                  std::string("expected ") + (n == 3 ? "three" : "six") + " column names, one per component");
    const auto keys = keys_of(lc.shear, n);
    LoadSegment seg;
    seg.block = block;
    seg.time_step = time_step;
    // Maps a component to its column in the file, with -1 for not yet named. The columns sig12,
    // eps11, eps22 give {1, 2, 0}.
    std::vector<int> column_of(un, -1);
    for (std::size_t k = 0; k < un; ++k) {
        const auto name = (*cols)[k].value<std::string>();
        int found = -1;
        for (int c = 0; c < n && name; ++c)
            if (*name == keys[static_cast<std::size_t>(c)].strain || *name == keys[static_cast<std::size_t>(c)].stress) {
                found = c;
                stress_at(seg, n, c) = *name == keys[static_cast<std::size_t>(c)].stress;
            }
        // Refuses unknown names, entries that are not strings, and a component named twice, as by
        // eps11 and sig11. As there are as many columns as components, passing this test for every
        // column means that no component is left out.
        if (found < 0 || column_of[static_cast<std::size_t>(found)] >= 0) {
            std::string list;
            for (int c = 0; c < n; ++c)
                list += (c ? ", " : "") + keys[static_cast<std::size_t>(c)].strain + "/" + keys[static_cast<std::size_t>(c)].stress;
            t.fail_at(*cn, "columns", "expected one of " + list + " per component, found \"" + name.value_or("?") + "\"");
        }
        column_of[static_cast<std::size_t>(found)] = static_cast<int>(k);
    }
    for (const auto& row : read_rows(file, un)) {
        for (int c = 0; c < n; ++c) {
            const auto cc = static_cast<std::size_t>(c);
            target_at(seg, n, c) = internal(lc.shear, n, c, stress_at(seg, n, c), row[static_cast<std::size_t>(column_of[cc])]);
        }
        // Pushes a copy, so seg can be reused: the controls stay and the next row overwrites all n
        // targets.
        out.push_back(seg);
    }
}

}  // namespace

// Inverse of shear_to_internal up to rounding: an internal 0.00707 is eps12 = 0.005, or gamma12 =
// 0.01.
double shear_from_internal(ShearStrain s, double e3) {
    const double eps12 = e3 / sqrt2;
    return s == ShearStrain::Gamma ? 2.0 * eps12 : eps12;
}

double shear_to_internal(ShearStrain s, double e12) {
    const double eps12 = s == ShearStrain::Gamma ? e12 / 2.0 : e12;
    return sqrt2 * eps12;
}

LoadCase read_load_case(const std::filesystem::path& file, int components) {
    // The helpers above test only for n == 3 and treat any other number as six, so other values
    // have to stop here.
    if (components != 3 && components != 6)
        fail_input("load case " + file.string() + ": " + std::to_string(components) + " components (3 or 6)");
    // The blocks are reached through pointers into doc, so it must outlive the loop below.
    const toml::table doc = parse_toml(file);
    TomlTable top(doc, file.string(), "");
    LoadCase lc;
    lc.file = file.string();
    lc.components = components;
    const std::string shear = top.text("shear");
    if (shear == "eps12")
        lc.shear = ShearStrain::Tensor;
    else if (shear == "gamma12")
        lc.shear = ShearStrain::Gamma;
    else
        top.fail("shear", "expected \"eps12\" (the tensor component) or \"gamma12\" (= 2 eps12), found \"" + shear + "\"");
    lc.tolerance = top.real_if("tolerance").value_or(lc.tolerance);
    if (!(lc.tolerance > 0)) top.fail("tolerance", "the tolerance must be positive");
    // Stresses of some MPa to some GPa carry about 1e-16 of their size in a
    // double: a smaller residual could never be reached.
    if (lc.tolerance < 1e-12)
        top.fail("tolerance", "the tolerance " + toml_real(lc.tolerance) +
                                  " MPa is below what a double resolves of a stress (at least 1e-12 MPa)");
    lc.max_iterations = top.count_if("max_iterations").value_or(lc.max_iterations);
    if (const toml::node* n = top.node("cutbacks")) {
        const auto* i = n->as_integer();
        // Zero is allowed, and a value written as a float, such as 5.0, is refused.
        if (!i || i->get() < 0 || i->get() > 60) top.fail_at(*n, "cutbacks", "expected an integer from 0 to 60");
        lc.cutbacks = static_cast<int>(i->get());
    }
    const toml::node* bn = top.node("block");
    if (!bn) top.fail_table("the load case has no [[block]]");
    const toml::array* blocks = bn->as_array();
    if (!blocks || blocks->empty() || !blocks->is_array_of_tables())
        top.fail_at(*bn, "block", "expected one or more [[block]] tables");
    // Comes after the last look-up in top; a new top-level key has to be read above this line.
    top.finish();

    const std::filesystem::path base = file.parent_path();
    int b = 0;
    for (const toml::node& node : *blocks) {
        ++b;
        TomlTable t(*node.as_table(), lc.file, "block");
        const std::string what = "block " + std::to_string(b);
        // The default for the block's segments and table rows; a segment's own time_step or time
        // replaces it.
        const double time_step = t.real_if("time_step").value_or(1.0);
        if (!(time_step > 0)) t.fail("time_step", "the time step must be positive");
        if (t.has("table")) {
            table_block(t, lc, base, b, time_step, lc.segments);
        } else if (t.has("segment")) {
            const int cycles = t.count_if("cycles").value_or(1);
            const toml::node* sn = t.node("segment");
            const toml::array* segs = sn->as_array();
            if (!segs || segs->empty() || !segs->is_array_of_tables())
                t.fail_at(*sn, "segment", "expected one or more [[block.segment]] tables");
            std::vector<LoadSegment> cycle;
            for (const toml::node& s : *segs) {
                TomlTable st(*s.as_table(), lc.file, "block.segment");
                cycle.push_back(segment_of(st, lc.shear, lc.components, b, time_step, (what + " segment").c_str()));
                st.finish();
            }
            // The segments are parsed once and copied: two segments with cycles = 3 append six,
            // all with the same block number.
            for (int c = 0; c < cycles; ++c) lc.segments.insert(lc.segments.end(), cycle.begin(), cycle.end());
        } else {
            lc.segments.push_back(segment_of(t, lc.shear, lc.components, b, time_step, what.c_str()));
        }
        t.finish();
    }
    lc.blocks = b;
    return lc;
}

}  // namespace rom
