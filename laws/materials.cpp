/*
 * Turns a TOML materials file into one checked PhaseLaw per phase, and turns such laws back into
 * text. The reader picks a branch from the law name, and helpers working on that phase's table
 * convert and check the values, stopping at the first bad one through the table's fail calls,
 * which must not return because the code after them relies on the check. The writers mirror the
 * readers key for key, so that what is written reads back as equal laws. That round trip carries
 * the consistency check: write_record stores the laws a model was made with, and a later
 * folder_materials call given the same record name compares them with the laws now in force.
 */
#include "laws/materials.h"

#include <array>
#include <charconv>
#include <cmath>
#include <map>

#include "toolkit/error.h"
#include "toolkit/tomlread.h"

namespace rom {

namespace {

using Kind = PhaseLaw::Kind;
using HKind = Hardening::Kind;

const char* law_name(Kind k) { return k == Kind::Elastic ? "elastic" : "vonmises"; }

// The strings must match those read_hardening compares against, otherwise a written file could not
// be read back. The return after the switch is reached only by a value outside the four cases.
const char* hardening_name(HKind k) {
    switch (k) {
    case HKind::Power: return "power";
    case HKind::Linear: return "linear";
    case HKind::Voce: return "voce";
    case HKind::Table: return "table";
    }
    return "";
}

double positive(TomlTable& t, const std::string& key, const char* what) {
    const double v = t.real(key);
    // The test is written as a negation so that NaN, which TOML allows as a float, is refused as
    // well; v <= 0 would be false for it and let it through.
    if (!(v > 0)) t.fail(key, std::string(what) + " must be positive, found " + toml_real(v));
    return v;
}

double non_negative(TomlTable& t, const std::string& key, const char* what) {
    const double v = t.real(key);
    if (!(v >= 0)) t.fail(key, std::string(what) + " must not be negative, found " + toml_real(v));
    return v;
}

// Elastic constants: the Lamé constants, or Young's modulus and Poisson's ratio.
void read_elastic(TomlTable& t, PhaseLaw& law) {
    // One key is enough to choose a pair, so a table with only lambda takes the Lamé branch and
    // the error is then about mu, not about the elastic constants as a whole.
    const bool lame = t.has("lambda") || t.has("mu");
    const bool young = t.has("E") || t.has("nu");
    // Any mix of the pairs is refused, even lambda with nu alone. The error is placed on whichever
    // of E and nu is present, E first.
    if (lame && young) t.fail(t.has("E") ? "E" : "nu", "give either lambda and mu or E and nu, not both");
    if (young) {
        const double E = positive(t, "E", "Young's modulus");
        const double nu = t.real("nu");
        // Both ends must be excluded: at -1 the divisor 1 + nu below is zero, and at 0.5 the
        // divisor 1 - 2 nu is. Strictly between them mu and the bulk modulus come out positive, so
        // this branch needs no check of its results.
        if (!(nu > -1.0 && nu < 0.5)) t.fail("nu", "Poisson's ratio must lie in (-1, 0.5), found " + toml_real(nu));
        // For E = 210000 and nu = 0.3, mu = 210000 / 2.6 = 80769.23 and lambda = 63000 / (1.3 *
        // 0.4) = 121153.85. From here on only the Lamé constants are kept; E and nu are not
        // stored.
        law.mu = E / (2.0 * (1.0 + nu));
        law.lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
        return;
    }
    if (!lame) t.fail_table("[" + t.name() + "]: missing parameter: the elastic constants (lambda and mu, or E and nu)");
    // Lambda has no sign check of its own because a negative value can be admissible; the bulk
    // modulus decides. With mu = 3, lambda = -1 gives K = 1 and passes, while lambda = -2 gives K
    // = 0 and is refused.
    law.lambda = t.real("lambda");
    law.mu = positive(t, "mu", "the shear modulus mu");
    const double K = law.lambda + 2.0 * law.mu / 3.0;
    if (!(K > 0))
        t.fail("lambda", "the bulk modulus lambda + 2 mu / 3 must be positive, found " + toml_real(K) +
                             " (Poisson's ratio outside (-1, 0.5))");
}

// Sets the kind and only the fields that form uses; the others keep their defaults. The yield
// field is filled in all four forms, so print_materials can show it for a table too.
void read_hardening(TomlTable& t, Hardening& h) {
    const std::string kind = t.text("hardening");
    if (kind == "power") {
        h.kind = HKind::Power;
        h.yield = positive(t, "yield_stress", "the yield stress");
        h.factor = non_negative(t, "factor", "the factor");
        h.reference = positive(t, "reference_strain", "the reference strain");
        h.exponent = t.real("exponent");
        if (!(h.exponent > 0 && h.exponent <= 1)) t.fail("exponent", "the exponent must lie in (0, 1], found " + toml_real(h.exponent));
        // The offset may have either sign. By the formula in materials_text, the power term is not
        // quite zero at alpha = 0: factor 100, reference strain 0.01 and exponent 0.5 give 100 *
        // (1e-8)^0.5 = 0.01, so an offset of 0.01 makes the curve start exactly at yield_stress.
        h.offset = t.real("offset");
    } else if (kind == "linear") {
        h.kind = HKind::Linear;
        h.yield = positive(t, "yield_stress", "the yield stress");
        h.modulus = non_negative(t, "modulus", "the hardening modulus");
    } else if (kind == "voce") {
        h.kind = HKind::Voce;
        h.yield = positive(t, "yield_stress", "the yield stress");
        h.saturation = non_negative(t, "saturation", "the saturation stress");
        h.rate = non_negative(t, "rate", "the rate");
    } else if (kind == "table") {
        h.kind = HKind::Table;
        const toml::node* n = t.node("table");
        if (!n) t.fail_table("[" + t.name() + "]: missing parameter \"" + t.name() + ".table\"");
        const toml::array* rows = n->as_array();
        if (!rows || rows->empty()) t.fail_at(*n, "table", "expected [[plastic strain, yield stress], ...]");
        for (const toml::node& row : *rows) {
            const toml::array* pair = row.as_array();
            // Integers count as numbers here, so [0, 200] is as good as [0.0, 200.0].
            if (!pair || pair->size() != 2 || !(*pair)[0].is_number() || !(*pair)[1].is_number())
                t.fail_at(row, "table", "expected a pair [plastic strain, yield stress]");
            const double a = (*pair)[0].value<double>().value(), s = (*pair)[1].value<double>().value();
            // The curve has to cover the unstrained state, so the first row is compared with 0
            // exactly. An empty h.table marks the first row, which means h must arrive with no
            // points in it.
            if (h.table.empty() && a != 0) t.fail_at(row, "table", "the first plastic strain must be 0, found " + toml_real(a));
            // Strictly increasing: a repeated strain would leave a segment of zero width with no
            // slope to interpolate on. In [[0, 200], [0.1, 250], [0.1, 260]] the third row is
            // refused. The stresses themselves need not increase.
            if (!h.table.empty() && !(a > h.table.back().first))
                t.fail_at(row, "table", "the plastic strains must increase, found " + toml_real(a) + " after " +
                                            toml_real(h.table.back().first));
            if (!(s > 0) || !std::isfinite(s)) t.fail_at(row, "table", "a yield stress must be positive, found " + toml_real(s));
            h.table.emplace_back(a, s);
        }
        // The table has no yield_stress key; the stress at zero plastic strain is the initial
        // yield stress. The loop above has run at least once, so front() exists.
        h.yield = h.table.front().second;
    } else {
        t.fail("hardening", "unknown hardening \"" + kind + "\" (expected power, linear, voce or table)");
    }
}

// A finite number of an array's entry, else an input error at its line.
double entry(TomlTable& t, const toml::node& n, const std::string& key, const std::string& expected) {
    const auto v = n.value<double>();
    // TOML also has inf and nan as floats, so a numeric node still has to be tested for
    // finiteness.
    if (!n.is_number() || !v || !std::isfinite(*v)) t.fail_at(n, key, "expected " + expected);
    return *v;
}

// A direction [x, y, z].
std::array<double, 3> direction(TomlTable& t, const toml::node& n, const std::string& key) {
    const toml::array* v = n.as_array();
    if (!v || v->size() != 3) t.fail_at(n, key, "expected a direction [x, y, z]");
    std::array<double, 3> d{};
    for (std::size_t i = 0; i < 3; ++i) d[i] = entry(t, (*v)[i], key, "a direction [x, y, z] of finite numbers");
    // The squared length is tested, so components whose squares underflow, such as 1e-170, count
    // as zero as well. The direction is returned as given, not scaled to unit length: [1, 1, 0]
    // stays [1, 1, 0].
    if (!(d[0] * d[0] + d[1] * d[1] + d[2] * d[2] > 0)) t.fail_at(n, key, "a direction must not be zero");
    return d;
}

// Backstresses: kinematic = [[C1, gamma1], ...].
void read_kinematic(TomlTable& t, PhaseLaw& law) {
    const toml::node* n = t.node("kinematic");
    // The key is optional, and leaving it out is the only way to ask for no backstress: an empty
    // array is refused below.
    if (!n) return;
    const toml::array* rows = n->as_array();
    const std::string shape = "[[C1, gamma1], [C2, gamma2], ...] (MPa, dimensionless)";
    if (!rows || rows->empty()) t.fail_at(*n, "kinematic", "expected " + shape);
    // The count is checked before the loop, so a list that is too long is reported as a whole and
    // none of its rows is stored.
    if (rows->size() > static_cast<std::size_t>(max_backstresses))
        t.fail_at(*n, "kinematic", "at most " + std::to_string(max_backstresses) + " backstresses, found " +
                                       std::to_string(rows->size()));
    for (const toml::node& row : *rows) {
        const toml::array* pair = row.as_array();
        if (!pair || pair->size() != 2) t.fail_at(row, "kinematic", "expected a pair [C, gamma]");
        Backstress b;
        b.C = entry(t, (*pair)[0], "kinematic", "a pair [C, gamma] of finite numbers");
        b.gamma = entry(t, (*pair)[1], "kinematic", "a pair [C, gamma] of finite numbers");
        if (!(b.C >= 0)) t.fail_at(row, "kinematic", "the modulus C must not be negative, found " + toml_real(b.C));
        if (!(b.gamma >= 0)) t.fail_at(row, "kinematic", "gamma must not be negative, found " + toml_real(b.gamma));
        // File order is kept; print_materials numbers the pairs C1, gamma1, C2, gamma2 from it.
        law.kinematic.push_back(b);
    }
}

// Perzyna's overstress: viscosity and rate_exponent, both or neither.
void read_viscosity(TomlTable& t, PhaseLaw& law) {
    const bool k = t.has("viscosity"), m = t.has("rate_exponent");
    // The two flags differ exactly when one key is given without the other, and the error is
    // placed on the key that is there.
    if (k != m) t.fail(k ? "viscosity" : "rate_exponent", "give viscosity and rate_exponent together");
    if (!k) return;
    // Being strictly positive matters beyond the law itself: the writers take viscosity > 0 as the
    // sign that the pair was given.
    law.viscosity = positive(t, "viscosity", "the viscosity");
    law.rate_exponent = positive(t, "rate_exponent", "the rate exponent");
}

// Only "transverse" and "orthotropic" are values the symmetry key accepts. "matrix" is for the
// printed table alone, since anisotropy_text writes such a phase with the stiffness key instead.
const char* symmetry_name(Anisotropy::Kind k) {
    switch (k) {
    case Anisotropy::Kind::Transverse: return "transverse";
    case Anisotropy::Kind::Orthotropic: return "orthotropic";
    case Anisotropy::Kind::Matrix: return "matrix";
    case Anisotropy::Kind::None: break;
    }
    return "isotropic";
}

// The order of the names is the order of Anisotropy::constants: the reader appends by it, and both
// writers index the two lists in parallel. Reordering or inserting a name changes which number
// each position means. The lists are static so that the returned reference stays valid; a matrix
// has no named constants and gets the empty list.
const std::vector<const char*>& constant_names(Anisotropy::Kind k) {
    static const std::vector<const char*> transverse{"E_axial", "E_transverse", "nu_axial", "nu_transverse", "G_axial"},
        orthotropic{"E1", "E2", "E3", "nu12", "nu13", "nu23", "G12", "G13", "G23"}, none{};
    return k == Anisotropy::Kind::Transverse ? transverse : k == Anisotropy::Kind::Orthotropic ? orthotropic : none;
}

// Anisotropic elasticity: symmetry = "transverse" or "orthotropic" with its
// constants, or stiffness = a 6 x 6 Voigt matrix; the frame by axis or axes.
void read_anisotropy(TomlTable& t, PhaseLaw& law) {
    using K = Anisotropy::Kind;
    Anisotropy& a = law.anisotropy;
    if (t.has("stiffness")) {
        if (t.has("symmetry")) t.fail("stiffness", "give either symmetry and its constants or stiffness, not both");
        a.kind = K::Matrix;
        const toml::node& n = *t.node("stiffness");
        const toml::array* rows = n.as_array();
        const std::string shape = "a 6 x 6 matrix [[C11, ...], ...] (Voigt order 11, 22, 33, 12, 13, 23)";
        if (!rows || rows->size() != 6) t.fail_at(n, "stiffness", "expected " + shape);
        for (const toml::node& row : *rows) {
            const toml::array* r = row.as_array();
            if (!r || r->size() != 6) t.fail_at(row, "stiffness", "expected a row of 6 numbers of " + shape);
            // Stored row by row, so the entry at zero-based row r and column c lands at 6 r + c;
            // C23, at row 1 and column 2, is constants[8]. Both writers use the same formula.
            for (const toml::node& v : *r) a.constants.push_back(entry(t, v, "stiffness", "a finite number"));
        }
    } else {
        const std::string sym = t.text("symmetry");
        if (sym == "transverse") {
            a.kind = K::Transverse;
        } else if (sym == "orthotropic") {
            a.kind = K::Orthotropic;
        } else {
            t.fail("symmetry", "unknown symmetry \"" + sym + "\" (expected transverse or orthotropic, or give stiffness)");
        }
        for (const char* key : constant_names(a.kind)) {
            // The first letter of the key decides the check: n for a Poisson's ratio, E for a
            // Young's modulus, anything else for a shear modulus. A new constant must be named to
            // fit.
            const bool ratio = key[0] == 'n';
            if (ratio) {
                const double nu = t.real(key);
                // Only the ratio within the isotropic plane has a fixed range. Bounds on the
                // others depend on the moduli: with E1 = 160 and E2 = 10, stability allows nu12 up
                // to sqrt(160 / 10) = 4, so a limit of 0.5 would refuse valid materials. They are
                // judged together with the moduli further down.
                if (std::string(key) == "nu_transverse" && !(nu > -1.0 && nu < 1.0))
                    t.fail(key, "Poisson's ratio across the axis must lie in (-1, 1), found " + toml_real(nu));
                a.constants.push_back(nu);
            } else {
                a.constants.push_back(positive(t, key, key[0] == 'E' ? "Young's modulus" : "the shear modulus"));
            }
        }
    }
    // Transverse isotropy is fixed by its axis alone; the other kinds need two directions, the
    // third being perpendicular to both.
    const char* frame = a.kind == K::Transverse ? "axis" : "axes";
    if (a.kind == K::Transverse && t.has("axes")) t.fail("axes", "a transversely isotropic phase takes axis = [x, y, z]");
    if (a.kind != K::Transverse && t.has("axis")) t.fail("axis", "this phase takes axes = [[a1], [a2]]");
    // The frame is optional. Without it the default axes stay and axes_given is not touched, which
    // also keeps the key out of written files.
    if (const toml::node* n = t.node(frame)) {
        if (a.kind == K::Transverse) {
            a.axes[0] = direction(t, *n, frame);
            a.axes_given = 1;
        } else {
            const toml::array* v = n->as_array();
            if (!v || v->size() != 2) t.fail_at(*n, frame, "expected two directions [[x1, y1, z1], [x2, y2, z2]]");
            a.axes[0] = direction(t, (*v)[0], frame);
            a.axes[1] = direction(t, (*v)[1], frame);
            a.axes_given = 2;
        }
    }
    // Needs the constants and axes complete, so it comes after both have been read, and before the
    // stiffness is formed from them. An empty message means no problem; otherwise the result names
    // the key to blame.
    const AnisotropyProblem problem = anisotropy_problem(a);
    if (!problem.message.empty()) t.fail(problem.key, problem.message);
    a.stiffness = anisotropic_stiffness(a);
}

}  // namespace

// Entries may stand in any order, since each is stored at its phase number less one. nph must not
// be negative, as it is cast to an unsigned size. Together, the range checks in the loop and the
// search for missing numbers after it require the file to cover exactly the phases of the model.
std::vector<PhaseLaw> read_materials(const std::filesystem::path& file, int nph) {
    const toml::table doc = parse_toml(file);
    TomlTable top(doc, file.string(), "");
    TomlTable phases = top.table("phase");
    top.finish();
    std::vector<PhaseLaw> laws(static_cast<std::size_t>(nph));
    for (const auto& [k, v] : phases.raw()) {
        const std::string key(k.str());
        int p = 0;
        const auto r = std::from_chars(key.data(), key.data() + key.size(), p);
        // The whole key has to be consumed: "1a" stops the parse early, "x" and numbers too large
        // for int set an error code, and "0" parses but falls below 1.
        if (r.ec != std::errc() || r.ptr != key.data() + key.size() || p < 1)
            phases.fail_at(v, key, "expected a phase number 1, 2, ...");
        if (p > nph)
            phases.fail_at(v, key, "the model has " + std::to_string(nph) + (nph == 1 ? " phase" : " phases"));
        TomlTable t = phases.table(key);
        PhaseLaw& law = laws[static_cast<std::size_t>(p - 1)];
        const std::string name = t.text("law");
        if (name == "elastic") {
            law.kind = Kind::Elastic;
            // Either key selects the anisotropic reader, and lambda and mu then keep their
            // defaults. For a vonmises phase these keys are not looked at.
            if (t.has("symmetry") || t.has("stiffness"))
                read_anisotropy(t, law);
            else
                read_elastic(t, law);
        } else if (name == "vonmises") {
            law.kind = Kind::VonMises;
            read_elastic(t, law);
            read_hardening(t, law.hardening);
            read_kinematic(t, law);
            read_viscosity(t, law);
        } else {
            t.fail("law", "unknown law \"" + name + "\" (expected elastic or vonmises)");
        }
        // Comes after the last read, because which keys a phase may have is known only once the
        // branch for its law has taken its own.
        t.finish();
    }
    for (int p = 1; p <= nph; ++p)
        if (!phases.has(std::to_string(p)))
            phases.fail_table("[phase." + std::to_string(p) + "]: phase " + std::to_string(p) +
                              " of the mesh has no entry");
    return laws;
}

namespace {

std::string vector_text(const std::array<double, 3>& v) {
    return "[" + toml_real(v[0]) + ", " + toml_real(v[1]) + ", " + toml_real(v[2]) + "]";
}

// The keys of an anisotropic elastic phase, as read_anisotropy takes them.
std::string anisotropy_text(const Anisotropy& a) {
    std::string s;
    if (a.kind == Anisotropy::Kind::Matrix) {
        s += "stiffness = [";
        for (int r = 0; r < 6; ++r) {
            // Later rows are indented by 13 spaces, the width of "stiffness = [", so the rows line
            // up; a TOML array may span lines.
            s += r ? ",\n             [" : "[";
            for (int c = 0; c < 6; ++c) s += (c ? ", " : "") + toml_real(a.constants[static_cast<std::size_t>(6 * r + c)]);
            s += "]";
        }
        s += "]\n";
    } else {
        // The derived stiffness is not written, only the constants it came from; reading the text
        // forms it again.
        s += std::string("symmetry = \"") + symmetry_name(a.kind) + "\"\n";
        const auto& names = constant_names(a.kind);
        for (std::size_t i = 0; i < names.size(); ++i) s += std::string(names[i]) + " = " + toml_real(a.constants[i]) + "\n";
    }
    if (a.axes_given == 1) s += "axis = " + vector_text(a.axes[0]) + "\n";
    if (a.axes_given == 2) s += "axes = [" + vector_text(a.axes[0]) + ", " + vector_text(a.axes[1]) + "]\n";
    return s;
}

}  // namespace

// States lambda and mu even when the laws were read from E and nu. Converting back to E and nu
// would round, and the laws read again could then fail the equality test in folder_materials.
std::string materials_text(std::span<const PhaseLaw> laws) {
    std::string s =
        "# The law of every phase of elements_micro.dat and its parameters.\n"
        "# law = \"elastic\": lambda and mu (the Lamé constants) or E and nu.\n"
        "# law = \"vonmises\": von Mises plasticity, the elastic constants as above and\n"
        "#   hardening = \"power\":  sy = yield_stress + factor ((alpha + 1e-10) / reference_strain)^exponent - offset\n"
        "#   hardening = \"linear\": sy = yield_stress + modulus alpha\n"
        "#   hardening = \"voce\":   sy = yield_stress + saturation (1 - exp(-rate alpha))\n"
        "#   hardening = \"table\":  table = [[0.0, sy0], [alpha1, sy1], ...], linear between the points\n"
        "# alpha is the accumulated plastic strain. The values below are the built-in ones.\n";
    for (std::size_t i = 0; i < laws.size(); ++i) {
        const PhaseLaw& law = laws[i];
        s += "\n[phase." + std::to_string(i + 1) + "]\n";
        s += std::string("law = \"") + law_name(law.kind) + "\"\n";
        if (law.anisotropy.kind != Anisotropy::Kind::None) {
            s += anisotropy_text(law.anisotropy);
            // The isotropic constants are left out here because read_anisotropy does not take
            // them.
            continue;
        }
        s += "lambda = " + toml_real(law.lambda) + "\n";
        s += "mu = " + toml_real(law.mu) + "\n";
        if (law.kind != Kind::VonMises) continue;
        const Hardening& h = law.hardening;
        s += std::string("hardening = \"") + hardening_name(h.kind) + "\"\n";
        switch (h.kind) {
        case HKind::Power:
            s += "yield_stress = " + toml_real(h.yield) + "\nfactor = " + toml_real(h.factor) +
                 "\nreference_strain = " + toml_real(h.reference) + "\nexponent = " + toml_real(h.exponent) +
                 "\noffset = " + toml_real(h.offset) + "\n";
            break;
        case HKind::Linear:
            s += "yield_stress = " + toml_real(h.yield) + "\nmodulus = " + toml_real(h.modulus) + "\n";
            break;
        case HKind::Voce:
            s += "yield_stress = " + toml_real(h.yield) + "\nsaturation = " + toml_real(h.saturation) +
                 "\nrate = " + toml_real(h.rate) + "\n";
            break;
        case HKind::Table:
            // No yield_stress line is written for a table, since read_hardening takes that value
            // from the first row.
            s += "table = [";
            for (std::size_t j = 0; j < h.table.size(); ++j)
                s += (j ? ", [" : "[") + toml_real(h.table[j].first) + ", " + toml_real(h.table[j].second) + "]";
            s += "]\n";
            break;
        }
        // Nothing is written for an empty list, because read_kinematic would refuse kinematic =
        // [].
        if (!law.kinematic.empty()) {
            s += "kinematic = [";
            for (std::size_t j = 0; j < law.kinematic.size(); ++j)
                s += (j ? ", [" : "[") + toml_real(law.kinematic[j].C) + ", " + toml_real(law.kinematic[j].gamma) + "]";
            s += "]\n";
        }
        // Zero stands for no overstress. Written out it would be refused on reading, as both
        // parameters must be positive.
        if (law.viscosity > 0)
            s += "viscosity = " + toml_real(law.viscosity) + "\nrate_exponent = " + toml_real(law.rate_exponent) + "\n";
    }
    return s;
}

void write_materials(const std::filesystem::path& file, std::span<const PhaseLaw> laws, ResultSet* set) {
    OutFile f(file, set);
    f.write(materials_text(laws));
    f.close();
}

void print_materials(const Console& out, const std::string& file, std::span<const PhaseLaw> laws) {
    out.put(Line() << "Materials from " + file + ":");
    // Each item brings its own leading space, so items can be joined without separators.
    const auto kv = [](const char* k, double v) { return std::string(" ") + k + "=" + toml_real(v); };
    for (std::size_t i = 0; i < laws.size(); ++i) {
        const PhaseLaw& law = laws[i];
        std::string l = "   phase " + std::to_string(i + 1) + ": " + law_name(law.kind);
        if (law.anisotropy.kind != Anisotropy::Kind::None) {
            const Anisotropy& a = law.anisotropy;
            l += std::string(" ") + symmetry_name(a.kind) + ":";
            if (a.kind == Anisotropy::Kind::Matrix) {
                l += " stiffness=[";
                for (int r = 0; r < 6; ++r) {
                    l += r ? ", [" : "[";
                    for (int c = 0; c < 6; ++c) l += (c ? ", " : "") + toml_real(a.constants[static_cast<std::size_t>(6 * r + c)]);
                    l += "]";
                }
                l += "]";
            } else {
                const auto& names = constant_names(a.kind);
                for (std::size_t k = 0; k < names.size(); ++k) l += kv(names[k], a.constants[k]);
            }
            if (a.axes_given == 1) l += " axis=" + vector_text(a.axes[0]);
            if (a.axes_given == 2) l += " axes=[" + vector_text(a.axes[0]) + ", " + vector_text(a.axes[1]) + "]";
            out.put(Line() << l);
            continue;
        }
        l += kv("lambda", law.lambda) + kv("mu", law.mu);
        if (law.kind == Kind::VonMises) {
            const Hardening& h = law.hardening;
            l += std::string(", hardening ") + hardening_name(h.kind) + ":";
            switch (h.kind) {
            case HKind::Power:
                l += kv("yield_stress", h.yield) + kv("factor", h.factor) + kv("reference_strain", h.reference) +
                     kv("exponent", h.exponent) + kv("offset", h.offset);
                break;
            case HKind::Linear: l += kv("yield_stress", h.yield) + kv("modulus", h.modulus); break;
            case HKind::Voce: l += kv("yield_stress", h.yield) + kv("saturation", h.saturation) + kv("rate", h.rate); break;
            case HKind::Table:
                // A table is cut down to its number of points and its initial yield stress, which
                // keeps the phase on one line.
                l += " " + std::to_string(h.table.size()) + " points from" + kv("yield_stress", h.yield);
                break;
            }
            if (!law.kinematic.empty()) {
                l += ", kinematic:";
                for (std::size_t b = 0; b < law.kinematic.size(); ++b)
                    l += (b ? "," : "") + kv(("C" + std::to_string(b + 1)).c_str(), law.kinematic[b].C) +
                         kv(("gamma" + std::to_string(b + 1)).c_str(), law.kinematic[b].gamma);
            }
            if (law.viscosity > 0)
                l += ", overstress:" + kv("viscosity", law.viscosity) + kv("rate_exponent", law.rate_exponent);
        }
        out.put(Line() << l);
    }
}

FolderMaterials folder_materials(const std::filesystem::path& dir, int nph, const char* record) {
    const auto at = [&](const char* name) { return dir.empty() ? std::filesystem::path(name) : dir / name; };
    FolderMaterials fm;
    fm.file = at(materials_file);
    std::error_code ec;
    // The overload with an error code does not throw; a query that fails returns false and so
    // counts as no file.
    fm.read = std::filesystem::exists(fm.file, ec);
    fm.laws = fm.read ? read_materials(fm.file, nph) : builtin_laws(nph);
    if (record) {
        const std::filesystem::path rec = at(record);
        const bool recorded = std::filesystem::exists(rec, ec);
        // A missing record is itself a statement: the model was made with the built-in laws. So
        // adding a materials file to such a folder passes only if it states those same laws, and
        // deleting the file of a model made with other laws is caught as well.
        const std::vector<PhaseLaw> made = recorded ? read_materials(rec, nph) : builtin_laws(nph);
        for (int p = 1; p <= nph; ++p)
            if (!(made[static_cast<std::size_t>(p - 1)] == fm.laws[static_cast<std::size_t>(p - 1)]))
                fail_input((fm.read ? fm.file.string() : std::string(materials_file) + " (absent: the built-in laws)") +
                           ": phase " + std::to_string(p) + " differs from the materials the model was made with (" +
                           (recorded ? rec.string() : std::string("no ") + record + ": the built-in laws") +
                           "); make the model again (rvereduce train, reduce) or restore the file");
    }
    return fm;
}

// Keeps the convention folder_materials reads by: a record exists only for laws that came from a
// file. fm should be the materials the model was really made with, as later runs are held to them.
void write_record(const std::filesystem::path& dir, const char* record, const FolderMaterials& fm) {
    const std::filesystem::path rec = dir.empty() ? std::filesystem::path(record) : dir / record;
    if (fm.read) {
        write_materials(rec, fm.laws);
    } else {
        std::error_code ec;
        // A record left from an earlier model would be compared with the built-in laws and make
        // the next check fail. Having none to remove is fine, and the error code keeps a failure
        // from throwing.
        std::filesystem::remove(rec, ec);
    }
}

}  // namespace rom
