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

std::array<Keys, 3> component_keys(ShearStrain s) {
    return {Keys{"eps11", "sig11"}, Keys{"eps22", "sig22"}, Keys{s == ShearStrain::Gamma ? "gamma12" : "eps12", "sig12"}};
}

double internal(ShearStrain s, int component, bool stress, double v) {
    if (component < 2) return v;
    return stress ? sqrt2 * v : shear_to_internal(s, v);
}

// The control of every component from the keys present in `t`.
std::array<bool, 3> controls_of(TomlTable& t, ShearStrain s, const char* what) {
    const auto keys = component_keys(s);
    const char* other = s == ShearStrain::Gamma ? "eps12" : "gamma12";
    if (t.has(other))
        t.fail(other, std::string("the file states shear = \"") + (s == ShearStrain::Gamma ? "gamma12" : "eps12") +
                          "\", so the 12 strain is " + keys[2].strain);
    std::array<bool, 3> stress{};
    for (int c = 0; c < 3; ++c) {
        const bool e = t.has(keys[c].strain), g = t.has(keys[c].stress);
        if (e && g) t.fail(keys[c].stress, "component " + keys[c].strain.substr(keys[c].strain.size() - 2) +
                                               " has both a strain and a stress target");
        if (!e && !g)
            t.fail_table(std::string(what) + ": component " + keys[c].strain.substr(keys[c].strain.size() - 2) +
                         " has no target (" + keys[c].strain + " or " + keys[c].stress + ")");
        stress[static_cast<std::size_t>(c)] = g;
    }
    return stress;
}

LoadSegment segment_of(TomlTable& t, ShearStrain s, int block, double time_step, const char* what) {
    LoadSegment seg;
    seg.block = block;
    seg.stress = controls_of(t, s, what);
    const auto keys = component_keys(s);
    for (int c = 0; c < 3; ++c) {
        const bool g = seg.stress[static_cast<std::size_t>(c)];
        seg.target[static_cast<std::size_t>(c)] = internal(s, c, g, t.real(g ? keys[c].stress : keys[c].strain));
    }
    seg.increments = t.count_if("increments").value_or(1);
    seg.time_step = t.real_if("time_step").value_or(time_step);
    if (!(seg.time_step > 0)) t.fail("time_step", "the time step must be positive");
    // Its whole time instead, shared by its increments.
    if (const auto time = t.real_if("time")) {
        if (t.has("time_step")) t.fail("time", "give time or time_step, not both");
        if (!(*time > 0)) t.fail("time", "the time must be positive");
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
    for (long n = 1; std::getline(in, line); ++n) {
        std::vector<double> row;
        std::size_t i = 0;
        const auto sep = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; };
        while (i < line.size() && sep(line[i])) ++i;
        if (i == line.size() || line[i] == '#') continue;
        while (i < line.size()) {
            std::size_t j = i;
            while (j < line.size() && !sep(line[j])) ++j;
            double v = 0;
            const auto r = std::from_chars(line.data() + i, line.data() + j, v);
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

void table_block(TomlTable& t, const LoadCase& lc, const std::filesystem::path& base, int block, double time_step,
                 std::vector<LoadSegment>& out) {
    const std::filesystem::path file = base / t.text("table");
    const toml::node* cn = t.node("columns");
    if (!cn) t.fail_table("[[block]] " + std::to_string(block) + ": a table block needs columns = [...]");
    const toml::array* cols = cn->as_array();
    if (!cols || cols->size() != 3) t.fail_at(*cn, "columns", "expected three column names, one per component");
    const auto keys = component_keys(lc.shear);
    LoadSegment seg;
    seg.block = block;
    seg.time_step = time_step;
    std::array<int, 3> column_of{-1, -1, -1};
    for (std::size_t k = 0; k < 3; ++k) {
        const auto name = (*cols)[k].value<std::string>();
        int found = -1;
        for (int c = 0; c < 3 && name; ++c)
            if (*name == keys[c].strain || *name == keys[c].stress) {
                found = c;
                seg.stress[static_cast<std::size_t>(c)] = *name == keys[c].stress;
            }
        if (found < 0 || column_of[static_cast<std::size_t>(found)] >= 0)
            t.fail_at(*cn, "columns",
                      "expected one of " + keys[0].strain + "/" + keys[0].stress + ", " + keys[1].strain + "/" +
                          keys[1].stress + ", " + keys[2].strain + "/" + keys[2].stress + " per component, found \"" +
                          name.value_or("?") + "\"");
        column_of[static_cast<std::size_t>(found)] = static_cast<int>(k);
    }
    for (const auto& row : read_rows(file, 3)) {
        for (int c = 0; c < 3; ++c) {
            const auto cc = static_cast<std::size_t>(c);
            seg.target[cc] = internal(lc.shear, c, seg.stress[cc], row[static_cast<std::size_t>(column_of[cc])]);
        }
        out.push_back(seg);
    }
}

}  // namespace

double shear_from_internal(ShearStrain s, double e3) {
    const double eps12 = e3 / sqrt2;
    return s == ShearStrain::Gamma ? 2.0 * eps12 : eps12;
}

double shear_to_internal(ShearStrain s, double e12) {
    const double eps12 = s == ShearStrain::Gamma ? e12 / 2.0 : e12;
    return sqrt2 * eps12;
}

LoadCase read_load_case(const std::filesystem::path& file) {
    const toml::table doc = parse_toml(file);
    TomlTable top(doc, file.string(), "");
    LoadCase lc;
    lc.file = file.string();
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
        if (!i || i->get() < 0 || i->get() > 60) top.fail_at(*n, "cutbacks", "expected an integer from 0 to 60");
        lc.cutbacks = static_cast<int>(i->get());
    }
    const toml::node* bn = top.node("block");
    if (!bn) top.fail_table("the load case has no [[block]]");
    const toml::array* blocks = bn->as_array();
    if (!blocks || blocks->empty() || !blocks->is_array_of_tables())
        top.fail_at(*bn, "block", "expected one or more [[block]] tables");
    top.finish();

    const std::filesystem::path base = file.parent_path();
    int b = 0;
    for (const toml::node& node : *blocks) {
        ++b;
        TomlTable t(*node.as_table(), lc.file, "block");
        const std::string what = "block " + std::to_string(b);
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
                cycle.push_back(segment_of(st, lc.shear, b, time_step, (what + " segment").c_str()));
                st.finish();
            }
            for (int c = 0; c < cycles; ++c) lc.segments.insert(lc.segments.end(), cycle.begin(), cycle.end());
        } else {
            lc.segments.push_back(segment_of(t, lc.shear, b, time_step, what.c_str()));
        }
        t.finish();
    }
    lc.blocks = b;
    return lc;
}

}  // namespace rom
