// Materials files: the built-in values round trip exactly and leave every
// result unchanged, each bad file is refused naming file, line and key, the
// hardening curves against their formulas and finite differences, the
// records of the materials a model was made with.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "reduced/loader.h"
#include "reduced/macroumat.h"
#include "laws/materials.h"
#include "testutil.h"

using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

namespace {

const std::string elastic2 = "[phase.2]\nlaw = \"elastic\"\nlambda = 120000.0\nmu = 120000.0\n";

// Writes `text` to a temporary materials.toml, reads it for `nph` phases and returns the refusal's
// message without the leading path and colon. The path changes with the temporary folder, so
// cutting it lets callers compare the rest, from the line number on, as a fixed string.
std::string error_of(const std::string& text, int nph = 2) {
    TempDir d;
    write_file(d / "materials.toml", text);
    const rom::Error e = romtest::thrown([&] { rom::read_materials(d / "materials.toml", nph); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    const std::string msg = e.what();
    const std::string prefix = (d / "materials.toml").string() + ":";
    // rfind with start position 0 can match only at the beginning, so this checks that the message
    // starts with the path.
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    return msg.substr(prefix.size());
}

}  // namespace

TEST(Materials, BuiltinValuesRoundTripExactly) {
    TempDir d;
    const auto laws = rom::builtin_laws(3);
    rom::write_materials(d / "m.toml", laws);
    // Laws are compared with ==, without a tolerance, so the writer must print enough digits for
    // the reader to recover the same doubles.
    EXPECT_EQ(rom::read_materials(d / "m.toml", 3), laws);
    const std::string text = read_file(d / "m.toml");
    // These are the Lame constants of E = 210000 and nu = 0.3: 63000 / 0.52 and 210000 / 2.6.
    // Checking the text as well as the values pins the number format and the order of the keys.
    EXPECT_NE(text.find("lambda = 121153.84615384614\nmu = 80769.23076923077\n"), std::string::npos) << text;
    EXPECT_NE(text.find("offset = 0.1981116490576391\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[phase.3]\nlaw = \"elastic\"\nlambda = 120000.0\nmu = 120000.0\n"), std::string::npos) << text;
}

TEST(Materials, TheShippedExampleReads) {
    const auto laws = rom::read_materials(ROM_SOURCE_DIR "/examples/materials.toml", 2);
    // The vector counts from 0 and the file from 1: laws[0] is phase 1.
    EXPECT_EQ(laws[0].hardening.kind, rom::Hardening::Kind::Table);
    EXPECT_EQ(laws[0].hardening.table.size(), 4u);
    EXPECT_EQ(laws[1].kind, rom::PhaseLaw::Kind::Elastic);
}

TEST(Materials, YoungAndPoissonGiveTheLameConstants) {
    TempDir d;
    // E is written without a decimal point on purpose: an integer must be accepted where a real
    // number is expected.
    write_file(d / "m.toml", "[phase.1]\nlaw = \"elastic\"\nE = 210000\nnu = 0.3\n");
    const auto laws = rom::read_materials(d / "m.toml", 1);
    // mu = E / (2 (1 + nu)) = 80769.23 and lambda = E nu / ((1 + nu)(1 - 2 nu)) = 121153.85.
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so the reader may order the
    // operations differently.
    EXPECT_DOUBLE_EQ(laws[0].mu, 210000.0 / 2.6);
    EXPECT_DOUBLE_EQ(laws[0].lambda, 210000.0 * 0.3 / (1.3 * 0.4));
}

// Each way a file can be wrong, once: the line and the key the report names.
TEST(Materials, BadFilesNameFileLineAndKey) {
    const std::string vm = "[phase.1]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\n";
    const struct {
        std::string text, expected;
    } cases[] = {
        {"[phase.1]\nlaw = \"rubber\"\n" + elastic2, "2: phase.1.law: unknown law \"rubber\" (expected elastic or vonmises)"},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\ncolour = 3\n" + elastic2, "5: unknown key \"phase.1.colour\""},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\n" + elastic2, "1: missing parameter \"phase.1.mu\""},
        {vm + elastic2, "1: missing parameter \"phase.1.hardening\""},
        {vm + "hardening = \"linear\"\nyield_stress = 100.0\n" + elastic2, "1: missing parameter \"phase.1.modulus\""},
        {vm + "hardening = \"cubic\"\n" + elastic2, "5: phase.1.hardening: unknown hardening \"cubic\" (expected power, linear, voce or table)"},
        {"[phase.1]\nlaw = \"elastic\"\nE = -5.0\nnu = 0.3\n" + elastic2, "3: phase.1.E: Young's modulus must be positive, found -5.0"},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 0\n" + elastic2, "4: phase.1.mu: the shear modulus mu must be positive, found 0.0"},
        {"[phase.1]\nlaw = \"elastic\"\nE = 1.0\nnu = 0.5\n" + elastic2, "4: phase.1.nu: Poisson's ratio must lie in (-1, 0.5), found 0.5"},
        {"[phase.1]\nlaw = \"elastic\"\nE = 1.0\nnu = -1\n" + elastic2, "4: phase.1.nu: Poisson's ratio must lie in (-1, 0.5), found -1.0"},
        {vm + "hardening = \"table\"\ntable = [[0.0, 200.0],\n  [0.02, 250.0],\n  [0.01, 260.0]]\n" + elastic2,
         "8: phase.1.table: the plastic strains must increase, found 0.01 after 0.02"},
        {vm + "hardening = \"table\"\ntable = [[0.01, 200.0]]\n" + elastic2, "6: phase.1.table: the first plastic strain must be 0, found 0.01"},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\n", "1: [phase.2]: phase 2 of the mesh has no entry"},
        {elastic2 + "[phase.3]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\n", "5: phase.3: the model has 2 phases"},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\nE = 2.0\n" + elastic2, "5: phase.1.E: give either lambda and mu or E and nu, not both"},
        {"[phase.1]\nlaw = \"elastic\"\nlambda = \"big\"\nmu = 1.0\n" + elastic2, "3: phase.1.lambda: expected a number"},
        {"[phase.1\nlaw = 1\n", "1:9: Error while parsing table header: expected ']', saw '\\n'"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// The curves by their formulas, and their slopes against central differences.
TEST(Materials, HardeningCurves) {
    using K = rom::Hardening::Kind;
    // The expected stresses below follow from these parameters. Linear at 0.02: 200 + 1000 * 0.02
    // = 220. Voce at 0.02: the exponent is -50 * 0.02 = -1. The table interpolates between its
    // points, so 0.005 lies halfway from 200 to 240 and gives 220, and past the last point it
    // stays at 250.
    rom::Hardening lin, voce, table;
    lin.kind = K::Linear, lin.yield = 200, lin.modulus = 1000;
    voce.kind = K::Voce, voce.yield = 200, voce.saturation = 100, voce.rate = 50;
    table.kind = K::Table, table.table = {{0.0, 200.0}, {0.01, 240.0}, {0.03, 250.0}};
    const struct {
        const rom::Hardening& h;
        double alpha, sy;
    } cases[] = {
        {lin, 0.0, 200.0}, {lin, 0.02, 220.0},
        {voce, 0.0, 200.0}, {voce, 0.02, 200.0 + 100.0 * (1.0 - std::exp(-1.0))},
        {table, 0.0, 200.0}, {table, 0.005, 220.0}, {table, 0.02, 245.0}, {table, 0.5, 250.0},
    };
    for (const auto& c : cases) {
        double sy = 0, dsy = 0, sp = 0, sm = 0, unused = 0;
        rom::hardening_curve(c.h, sy, dsy, c.alpha);
        EXPECT_NEAR(sy, c.sy, 1e-12 * c.sy) << c.alpha;
        const double h = 1e-7;
        rom::hardening_curve(c.h, sp, unused, c.alpha + h);
        // At alpha = 0 the lower point would be a negative plastic strain, so the difference
        // becomes one-sided: it starts at alpha itself and is divided by h instead of 2h.
        rom::hardening_curve(c.h, sm, unused, c.alpha > h ? c.alpha - h : c.alpha);
        // The 1 in the tolerance keeps it above zero where the curve is flat. The relative part
        // covers the one-sided difference: for Voce at 0 the slope is 5000 and the error about h /
        // 2 * 250000 = 0.0125, against an allowed 0.05.
        EXPECT_NEAR(dsy, (sp - sm) / (c.alpha > h ? 2 * h : h), 1e-5 * (1 + std::fabs(dsy))) << c.alpha;
    }
    // The built-in curve with its parameters is the one getsy has always given.
    for (const double a : {0.0, 1e-6, 0.003, 0.2}) {
        double s1 = 0, d1 = 0, s2 = 0, d2 = 0;
        rom::getsy(s1, d1, a);
        rom::hardening_curve(rom::PhaseLaw::builtin_plastic().hardening, s2, d2, a);
        // Exact equality is intended: even a reordered sum in one of the two routines could change
        // the last bit and fail here.
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(d1, d2);
    }
}

// A file stating the built-in values gives the golden results byte for byte;
// the only difference on the console is the table of the laws.
TEST(Materials, BuiltinValuesFileLeavesTheGoldenRunUnchanged) {
    for (const char* model : {"g5", "tiny3m"}) {
        const auto golden = romtest::data_dir() / "golden" / model;
        TempDir d;
        romtest::copy_folder(golden / "input", d.path());
        int nph = 0;
        for (const auto& l : romtest::lines_of(read_file(d / "elements_micro.dat"))) {
            int e = 0, one = 0, p = 0;
            // The third integer of an element line is its phase, and the largest one gives the
            // number of phases. Lines that do not start with three integers are skipped.
            if (std::sscanf(l.c_str(), "%d %d %d", &e, &one, &p) == 3) nph = std::max(nph, p);
        }
        // The file must be in the folder before the run and have one entry for each phase of the
        // mesh, since both missing and surplus phases are refused.
        rom::write_materials(d / "materials.toml", rom::builtin_laws(nph));
        const auto r = run("rompoint", d.path(), "\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(d / "sigeps.dat"), read_file(golden / "expected" / "sigeps.dat")) << model;
        EXPECT_EQ(read_file(d / "xi.dat"), read_file(golden / "expected" / "xi.dat")) << model;
        std::string rest, table;
        for (const auto& l : romtest::lines_of(r.out)) {
            // The CPU time differs from run to run, so it is left out of the comparison.
            if (l.rfind(" CPU time:", 0) == 0) continue;
            (l.rfind(" Materials from", 0) == 0 || l.rfind("    phase ", 0) == 0 ? table : rest) += l + "\n";
        }
        EXPECT_EQ(rest, read_file(golden / "expected" / "rompoint.stdout")) << model;
        // One heading plus one line per phase; index 1 below is therefore phase 1.
        EXPECT_EQ(romtest::lines_of(table).size(), static_cast<std::size_t>(nph + 1)) << table;
        EXPECT_EQ(romtest::lines_of(table)[1],
                  "    phase 1: vonmises lambda=121153.84615384614 mu=80769.23076923077, hardening power: "
                  "yield_stress=125.0 factor=125.0 reference_strain=0.001 exponent=0.4 offset=0.1981116490576391");
    }
}

// Any phase may take any law: the history follows the laws that keep one.
TEST(Materials, HistoryOfEveryPhaseWhoseLawKeepsOne) {
    rom::microstrctrvs m;
    rom::setmicrostrctrvs(m, 2, 4, rom::Console(), romtest::data_dir() / "golden" / "g5" / "input");
    const std::size_t m1 = static_cast<std::size_t>(m.phase(1).M), m2 = static_cast<std::size_t>(m.phase(2).M);
    // With the built-in laws phase 1 is plastic and phase 2 elastic, so the 7 values per point are
    // counted for phase 1 alone. The swapped laws and then two plastic ones must move the count
    // with the laws, not with the phase number.
    EXPECT_EQ(rom::history_half(m, 7), 7 * m1);
    m.laws = {rom::PhaseLaw::builtin_elastic(), rom::PhaseLaw::builtin_plastic()};
    EXPECT_EQ(rom::history_half(m, 7), 7 * m2);
    m.laws = {rom::PhaseLaw::builtin_plastic(), rom::PhaseLaw::builtin_plastic()};
    EXPECT_EQ(rom::history_half(m, 7), 7 * (m1 + m2));
    // Both phases plastic: the second phase's points yield too and the stress falls below the built-in one.
    const std::array<double, 3> eps{0.004, 0.0, 0.0};
    // The history has two halves of equal size, so it is allocated after the laws are set: the
    // size of a half depends on them.
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * rom::history_half(m, 7), 0.0);
    std::array<double, 3> sig{};
    std::array<double, 9> ctan{};
    rom::macroumat(m, eps, 0.05, 3, 2, xi, sig, ctan, hist, 7, rom::Console());
    double alpha2 = 0;
    // Skips the first half, then the m1 points of phase 1, and takes the last of the 7 values at
    // point i of phase 2. The history started at zero, so a positive maximum shows that the call
    // wrote there.
    for (std::size_t i = 0; i < m2; ++i) alpha2 = std::max(alpha2, hist[rom::history_half(m, 7) + 7 * (m1 + i) + 6]);
    EXPECT_GT(alpha2, 0.0);
}

// The record of the materials a model was made with: a mismatch is refused,
// no record counts as the built-in laws.
TEST(Materials, ModelRecordMustMatch) {
    TempDir d;
    auto laws = rom::builtin_laws(2);
    rom::write_materials(d / "materials.toml", laws);
    EXPECT_EQ(rom::folder_materials(d.path(), 2, rom::model_materials_file).laws, laws);  // no record: built-in
    // Changes one parameter of phase 1 from the built-in 125 to 150, so the refusal must name
    // phase 1.
    laws[0].hardening.yield = 150.0;
    rom::write_materials(d / "materials.toml", laws);
    const rom::Error e = romtest::thrown([&] { rom::folder_materials(d.path(), 2, rom::model_materials_file); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    EXPECT_EQ(std::string(e.what()), (d / "materials.toml").string() +
                                         ": phase 1 differs from the materials the model was made with (no "
                                         "materials_model.toml: the built-in laws); make the model again (rvereduce "
                                         "train, reduce) or restore the file");
    // With the same laws in the record and in the file the folder is accepted, although they are
    // not the built-in ones: what counts is that the two agree.
    rom::write_materials(d / rom::model_materials_file, laws);
    const auto fm = rom::folder_materials(d.path(), 2, rom::model_materials_file);
    EXPECT_TRUE(fm.read);
    EXPECT_EQ(fm.laws, laws);
    std::filesystem::remove(d / "materials.toml");  // now the built-in laws, which the record contradicts
    EXPECT_THROW(rom::folder_materials(d.path(), 2, rom::model_materials_file), rom::Error);
}
