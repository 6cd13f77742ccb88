/*
 * Reads a TOML case file into a Case and checks it on the way, so that a broken rule is reported
 * against the node or line where it occurs. The code after each r.fail() relies on that call not
 * returning. Sections are taken in a fixed order, whatever their order in the file: amplitudes
 * come before the boundary conditions that refer to them by index, and load factors before the
 * times derived from them. Paths are resolved against the case file's folder. The amplitude tables
 * read here are evaluated by linear interpolation over the load factor.
 */
#include "fe2/case.h"

#include <algorithm>
#include <cmath>

#include "toolkit/tomlread.h"

namespace rom::fe2 {

double Amplitude::operator()(double lambda) const {
    if (points.empty()) return lambda;
    if (lambda <= points.front().first) return points.front().second;
    // The first row at or beyond lambda closes the interval. The division is sound because
    // read_case() accepts only strictly increasing load factors.
    for (std::size_t i = 1; i < points.size(); ++i)
        if (lambda <= points[i].first) {
            const auto [l0, a0] = points[i - 1];
            const auto [l1, a1] = points[i];
            return a0 + (a1 - a0) * ((lambda - l0) / (l1 - l0));
        }
    return points.back().second;
}

// Names must match exactly, including case. An unknown one gives an empty result, which
// read_case() turns into an error that lists the choices.
std::optional<vtk::Encoding> fields_encoding(std::string_view name) {
    if (name == "binary") return vtk::Encoding::Binary;
    if (name == "zlib") return vtk::Encoding::Zlib;
    if (name == "ascii") return vtk::Encoding::Exact;
    return std::nullopt;
}

Case read_case(const std::filesystem::path& file) {
    Case c;
    c.file = file;
    const TomlNodes r(file.string());
    const toml::table root = parse_toml_lines(file);
    const std::filesystem::path base = file.parent_path();
    // Joining with an absolute path yields that path unchanged, so only relative entries depend on
    // where the case file lies.
    const auto resolve = [&](const std::string& p) { return base / std::filesystem::path(p); };
    r.keys(root, "the case file", {"mesh", "region", "amplitude", "bc", "steps", "newton", "output"});

    const toml::node* mesh = root.get("mesh");
    if (!mesh) r.fail(1, "the case names no mesh (mesh = \"part.msh\")");
    c.mesh = resolve(r.string(*mesh, "mesh"));
    c.mesh_line = r.line(*mesh);

    if (const toml::node* n = root.get("region"))
        for (const toml::table* t : r.tables(*n, "region")) {
            r.keys(*t, "[[region]]", {"group", "model", "micro"});
            Region reg;
            reg.line = r.line(*t);
            const toml::node* g = t->get("group");
            const toml::node* m = t->get("model");
            // The group is checked before the model because the message about a missing model
            // quotes it.
            if (!g) r.fail(*t, "a [[region]] without its group (the physical surface's name)");
            if (!m) r.fail(*t, "region '" + r.string(*g, "group") + "' has no model (the reduced model's folder)");
            reg.group = r.string(*g, "group");
            reg.model = resolve(r.string(*m, "model"));
            if (const toml::node* k = t->get("micro")) {
                const std::string kind = r.string(*k, "micro");
                if (kind != "reduced" && kind != "full-field" && kind != "adaptive")
                    r.fail(*k, "micro must be \"reduced\" (the model) or \"full-field\" (its unit cell solved at every point), not \"" + kind +
                                   "\" (or \"adaptive\": the model, and its unit cell from where a point leaves the trained range on)");
                // At most one of the two flags is set here; "reduced" sets neither.
                reg.full_field = kind == "full-field";
                reg.adaptive = kind == "adaptive";
            }
            // The search runs before the region is appended, so it cannot match itself, and the
            // stored line lets the message point to the first definition.
            for (const Region& o : c.regions)
                if (o.group == reg.group) r.fail(*t, "region '" + reg.group + "' is given twice (first at line " + std::to_string(o.line) + ")");
            c.regions.push_back(std::move(reg));
        }
    if (c.regions.empty()) r.fail(1, "the case has no [[region]] naming a physical surface and its model");

    if (const toml::node* n = root.get("amplitude"))
        for (const toml::table* t : r.tables(*n, "amplitude")) {
            r.keys(*t, "[[amplitude]]", {"name", "table"});
            Amplitude a;
            const toml::node* nm = t->get("name");
            const toml::node* tb = t->get("table");
            if (!nm) r.fail(*t, "an [[amplitude]] without its name");
            a.name = r.string(*nm, "name");
            // The error points at the table entry if there is one, else at the whole
            // [[amplitude]]; the cast gives both branches of the conditional the same type.
            if (!tb || !tb->as_array() || tb->as_array()->empty())
                r.fail(tb ? *tb : static_cast<const toml::node&>(*t),
                       "amplitude '" + a.name + "' needs a table of [load factor, value] pairs");
            for (const toml::node& row : *tb->as_array()) {
                const auto* pair = row.as_array();
                if (!pair || pair->size() != 2) r.fail(row, "amplitude '" + a.name + "': every row is [load factor, value]");
                const double l = r.number(*pair->get(0), "a load factor"), v = r.number(*pair->get(1), "a value");
                // Equal load factors are refused as well, since they would divide by zero in
                // Amplitude::operator(). Rows [0, 0], [1, 1], [1, 2] fail at the third. Written as
                // a negated comparison, the test also catches a NaN here.
                if (!a.points.empty() && !(l > a.points.back().first))
                    r.fail(row, "amplitude '" + a.name + "': the load factors must increase");
                a.points.emplace_back(l, v);
            }
            for (const Amplitude& o : c.amplitudes)
                if (o.name == a.name) r.fail(*t, "amplitude '" + a.name + "' is defined twice");
            c.amplitudes.push_back(std::move(a));
        }

    if (const toml::node* n = root.get("bc"))
        for (const toml::table* t : r.tables(*n, "bc")) {
            // uz and a traction of three components belong to 3-D parts only; a
            // plane table is checked against the plane keys.
            const toml::node* tr = t->get("traction");
            // Either sign of a 3-D part is enough: a uz key or a traction with three entries. A
            // traction of any other length leaves the table plane, and its length is checked
            // further down.
            const bool solid = t->get("uz") || (tr && tr->as_array() && tr->as_array()->size() == 3);
            if (solid)
                r.keys(*t, "[[bc]]", {"group", "ux", "uy", "uz", "traction", "amplitude"});
            else
                r.keys(*t, "[[bc]]", {"group", "ux", "uy", "traction", "strain", "amplitude"});
            BoundaryCondition bc;
            bc.line = r.line(*t);
            const toml::node* g = t->get("group");
            if (!g) r.fail(*t, "a [[bc]] without its group (the physical curve's or point's name)");
            bc.group = r.string(*g, "group");
            if (const toml::node* v = t->get("ux")) bc.ux = r.number(*v, "ux");
            if (const toml::node* v = t->get("uy")) bc.uy = r.number(*v, "uy");
            if (const toml::node* v = t->get("uz")) bc.uz = r.number(*v, "uz");
            if (const toml::node* v = t->get("traction")) {
                const auto* a = v->as_array();
                if (!a || (a->size() != 2 && a->size() != 3)) r.fail(*v, "traction must be [tx, ty] (force per unit length)");
                // The in-plane part is stored for both lengths, so bc.traction alone tells the
                // checks below that a traction was given; a third component goes to traction_z.
                bc.traction = std::array<double, 2>{r.number(*a->get(0), "tx"), r.number(*a->get(1), "ty")};
                if (a->size() == 3) bc.traction_z = r.number(*a->get(2), "tz");
            }
            if (const toml::node* v = t->get("strain")) {
                const auto* a = v->as_array();
                if (!a || a->size() != 3) r.fail(*v, "strain must be [eps11, eps22, eps12] (tensor shear): u = eps . x");
                bc.strain = std::array<double, 3>{r.number(*a->get(0), "eps11"), r.number(*a->get(1), "eps22"),
                                                  r.number(*a->get(2), "eps12")};
                // A strain prescribes both in-plane displacements, so ux or uy beside it would set
                // the same dof twice. uz needs no test here, because the key list for tables with
                // uz has no strain.
                if (bc.ux || bc.uy || bc.traction) r.fail(*v, "boundary condition on '" + bc.group + "' gives a strain and ux, uy or a traction");
            }
            if (!bc.ux && !bc.uy && !bc.uz && !bc.traction && !bc.strain)
                r.fail(*t, "boundary condition on '" + bc.group + "' gives none of ux, uy, traction, strain");
            // One table carries one kind of condition; a group that needs both kinds is named in
            // two tables, which is allowed since groups are not checked for repeats here.
            if (bc.traction && (bc.ux || bc.uy || bc.uz))
                r.fail(*t, "boundary condition on '" + bc.group + "' gives a displacement and a traction: use two [[bc]] tables");
            if (const toml::node* v = t->get("amplitude")) {
                const std::string name = r.string(*v, "amplitude");
                // The condition keeps the amplitude's position in c.amplitudes, not its name. The
                // list is complete by now, so the index stays valid as long as nobody reorders or
                // removes entries.
                const auto it = std::find_if(c.amplitudes.begin(), c.amplitudes.end(), [&](const Amplitude& a) { return a.name == name; });
                if (it == c.amplitudes.end()) r.fail(*v, "no [[amplitude]] is named '" + name + "'");
                bc.amplitude = static_cast<int>(it - c.amplitudes.begin());
            }
            c.bcs.push_back(std::move(bc));
        }
    if (c.bcs.empty()) r.fail(1, "the case has no [[bc]]: the part would float");

    const toml::node* steps = root.get("steps");
    if (!steps) r.fail(1, "the case has no [steps] (count = N and end = load factor, or factors = [...])");
    {
        const toml::table& t = r.table(*steps, "steps");
        r.keys(t, "[steps]", {"count", "end", "factors", "time", "time_step"});
        if (const toml::node* f = t.get("factors")) {
            // `factors` already fixes the number of steps and the final load, so count or end
            // beside it would be a second, possibly conflicting statement.
            if (t.get("count") || t.get("end")) r.fail(*f, "[steps] gives either factors or count and end, not both");
            const auto* a = f->as_array();
            if (!a || a->empty()) r.fail(*f, "factors must be a list of load factors");
            for (const toml::node& v : *a) {
                const double l = r.number(v, "a load factor");
                // The first factor is compared with 0 and each later one with its predecessor, so
                // [0.5, 1] passes while [0, 1] fails at its first entry. This also keeps the last
                // factor positive, which the division for the times needs.
                if (!(l > (c.factors.empty() ? 0.0 : c.factors.back()))) r.fail(v, "the load factors must increase from 0");
                c.factors.push_back(l);
            }
        } else {
            const toml::node* n = t.get("count");
            if (!n) r.fail(t, "[steps] needs count (and end, default 1) or factors");
            const long count = r.integer(*n, "count", 1);
            double end = 1.0;
            if (const toml::node* e = t.get("end")) {
                end = r.number(*e, "end");
                if (!(end > 0)) r.fail(*e, "end must be positive");
            }
            // Equal steps up to `end`: count = 4 and end = 2 give 0.5, 1, 1.5, 2. Dividing k by
            // count first makes the ratio exactly 1 in the last step, so the final factor equals
            // `end` without rounding.
            for (long k = 1; k <= count; ++k) c.factors.push_back(end * (static_cast<double>(k) / static_cast<double>(count)));
        }
        // The steps' times, for laws with a viscosity: the time at the last
        // step's end (times proportional to the load factor), or one time per step.
        const toml::node* time = t.get("time");
        const toml::node* step = t.get("time_step");
        if (time && step) r.fail(*step, "[steps] gives either time or time_step, not both");
        if (time) {
            const double total = r.number(*time, "time");
            if (!(total > 0 && std::isfinite(total))) r.fail(*time, "time must be positive");
            // Times follow the load factors: factors 0.5 and 2 with time = 10 give 2.5 and 10. The
            // last one is exactly the given total.
            for (const double l : c.factors) c.times.push_back(total * (l / c.factors.back()));
        } else if (step) {
            const double dt = r.number(*step, "time_step");
            if (!(dt > 0 && std::isfinite(dt))) r.fail(*step, "time_step must be positive");
            // Here the times are evenly spaced however the load factors are; multiplying by k
            // instead of adding dt repeatedly avoids accumulating rounding errors. With neither
            // key given, no times are appended.
            for (std::size_t k = 1; k <= c.factors.size(); ++k) c.times.push_back(dt * static_cast<double>(k));
        }
    }

    if (const toml::node* n = root.get("newton")) {
        const toml::table& t = r.table(*n, "newton");
        r.keys(t, "[newton]", {"rtol", "atol", "max_iterations", "cutbacks"});
        if (const toml::node* v = t.get("rtol")) {
            c.rtol = r.number(*v, "rtol");
            // Like the other negated range tests, this one refuses NaN as well as values outside
            // the range.
            if (!(c.rtol >= 0 && c.rtol < 1)) r.fail(*v, "rtol must lie in [0, 1)");
        }
        if (const toml::node* v = t.get("atol")) {
            c.atol = r.number(*v, "atol");
            if (!(c.atol >= 0)) r.fail(*v, "atol must not be negative");
        }
        // The test looks at the final values, so a tolerance not given in the file counts with its
        // default from Case. One of the two may be 0, which leaves convergence to the other.
        if (c.rtol == 0 && c.atol == 0) r.fail(t, "rtol and atol are both zero: no increment could converge");
        if (const toml::node* v = t.get("max_iterations")) c.max_iterations = static_cast<int>(r.integer(*v, "max_iterations", 1));
        if (const toml::node* v = t.get("cutbacks")) c.cutbacks = static_cast<int>(r.integer(*v, "cutbacks", 0));
    }
    if (const toml::node* n = root.get("output")) {
        const toml::table& t = r.table(*n, "output");
        r.keys(t, "[output]", {"folder", "fields_every", "plot", "encoding"});
        if (const toml::node* v = t.get("folder")) c.output = r.string(*v, "folder");
        if (const toml::node* v = t.get("fields_every")) c.fields_every = static_cast<int>(r.integer(*v, "fields_every", 0));
        if (const toml::node* v = t.get("plot")) c.plot = r.boolean(*v, "plot");
        if (const toml::node* v = t.get("encoding")) {
            const std::string name = r.string(*v, "encoding");
            const auto e = fields_encoding(name);
            if (!e) r.fail(*v, "encoding must be \"binary\", \"zlib\" or \"ascii\", not \"" + name + "\"");
            c.encoding = *e;
        }
    }
    // Done after the [output] block so that a default folder is placed beside the case file too;
    // an absolute folder replaces the base.
    c.output = base / c.output;
    return c;
}

}  // namespace rom::fe2
