// Load cases and mixed control: the reader's errors, the stress targets
// reached in every increment, one homogeneous phase the same through the
// reduced model and the law itself, closed forms of linear hardening,
// cut-back, the tangent check and the comparison with a reference.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <sstream>
#include <string>

#include "mixed/loadcase.h"
#include "mixed/loadrun.h"
#include "mixed/macropoint.h"
#include "mixed/mixed.h"
#include "toolkit/tomlread.h"
#include "testutil.h"

using namespace romtest;

namespace {

const std::string examples = ROM_SOURCE_DIR "/examples/";
constexpr double sqrt2 = 1.4142135623730951;

rom::LoadCase case_of(const TempDir& d, const std::string& text) {
    write_file(d / "case.toml", text);
    return rom::read_load_case(d / "case.toml");
}

std::vector<rom::Increment> drive(const rom::LoadCase& lc, rom::MacroPoint& p, const rom::Console& log = rom::Console()) {
    std::vector<rom::Increment> out;
    rom::run_load_case(lc, p, log, [&](const rom::Increment& i) { out.push_back(i); });
    return out;
}

// A one-phase reduced model of a homogeneous cell: one mode whose strain is
// +a at one sample point and -a at the other (weights 1/2), so that the
// equilibrium leaves both points at the macroscopic strain.
rom::microstrctrvs homogeneous_model(const rom::PhaseLaw& law) {
    rom::microstrctrvs m;
    m.nn = 1, m.nph = 1;
    m.vf = rom::Table<double>(1);
    m.vf(1) = 1.0;
    m.phsvrs.resize(1);
    rom::Phsvrstpe& ph = m.phase(1);
    ph.M = 2;
    ph.aa = rom::Table<double>(2, 3, 1);
    ph.WW = rom::Table<double>(2);
    const double a[3] = {1.0, 0.5, 0.25};
    for (int j = 1; j <= 3; ++j) (*ph.aa)(1, j, 1) = a[j - 1], (*ph.aa)(2, j, 1) = -a[j - 1];
    (*ph.WW)(1) = 0.5, (*ph.WW)(2) = 0.5;
    m.laws = {law};
    return m;
}

// A point whose tangent is off by 1 % (the seam the tangent check must catch).
class WrongTangent final : public rom::MacroPoint {
public:
    explicit WrongTangent(rom::MacroPoint& p) : p_(p) {}
    void evaluate(const rom::Strain3& e, rom::Strain3& s, rom::Tangent3& c) override {
        p_.evaluate(e, s, c);
        for (double& x : c) x *= 1.01;
    }
    void commit() override { p_.commit(); }

private:
    rom::MacroPoint& p_;
};

// A point that stops on any strain step larger than `limit` from its committed strain.
class ShortSteps final : public rom::MacroPoint {
public:
    ShortSteps(rom::MacroPoint& p, double limit) : p_(p), limit_(limit) {}
    void evaluate(const rom::Strain3& e, rom::Strain3& s, rom::Tangent3& c) override {
        if (std::fabs(e[0] - committed_[0]) > limit_) rom::fail_stop("step too long");
        trial_ = e;
        p_.evaluate(e, s, c);
    }
    void commit() override { committed_ = trial_, p_.commit(); }

private:
    rom::MacroPoint& p_;
    double limit_;
    rom::Strain3 committed_{}, trial_{};
};

}  // namespace

TEST(LoadCase, ReadsBlocksCyclesTablesAndTheShearConvention) {
    TempDir d;
    write_file(d / "rows.txt", "# eps11 sig22 gamma12\n0.001, 5, 0.002\n\n0.002 6 0.004\n");
    const rom::LoadCase lc = case_of(d, "shear = \"gamma12\"\ntolerance = 1e-8\ncutbacks = 2\n"
                                        "[[block]]\nincrements = 4\neps11 = 0.01\nsig22 = 0\ngamma12 = 0.02\n"
                                        "[[block]]\ncycles = 2\n[[block.segment]]\nsig11 = 1\neps22 = 0\nsig12 = 3\n"
                                        "[[block.segment]]\nincrements = 3\ntime_step = 0.5\nsig11 = 2\neps22 = 0\nsig12 = 4\n"
                                        "[[block]]\ntable = \"rows.txt\"\ncolumns = [\"eps11\", \"sig22\", \"gamma12\"]\n");
    EXPECT_EQ(lc.tolerance, 1e-8);
    EXPECT_EQ(lc.cutbacks, 2);
    EXPECT_EQ(lc.blocks, 3);
    ASSERT_EQ(lc.segments.size(), 1u + 4u + 2u);
    const rom::LoadSegment& s = lc.segments[0];
    EXPECT_EQ(s.increments, 4);
    EXPECT_EQ(s.stress, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(s.target[2], 0.01 * sqrt2);  // gamma12 = 0.02: eps12 = 0.01
    EXPECT_EQ(lc.segments[2].time_step, 0.5);
    EXPECT_EQ(lc.segments[4].target[2], 4 * sqrt2);  // the cycle again
    EXPECT_EQ(lc.segments[6].target, (std::array<double, 3>{0.002, 6.0, 0.002 * sqrt2}));
    EXPECT_EQ(lc.segments[6].block, 3);
    const rom::LoadCase t = case_of(d, "shear = \"eps12\"\n[[block]]\neps11 = 0\neps22 = 0\neps12 = 0.01\n");
    EXPECT_EQ(t.segments[0].target[2], 0.01 * sqrt2);
}

TEST(LoadCase, BadFilesNameFileLineAndKey) {
    const std::string b = "[[block]]\nincrements = 2\n";
    const struct {
        std::string text, expected;
    } cases[] = {
        {b + "eps11 = 0\nsig22 = 0\nsig12 = 0\n", "1: missing parameter \"shear\""},
        {"shear = \"theta\"\n" + b, "1: shear: expected \"eps12\" (the tensor component) or \"gamma12\" (= 2 eps12), found \"theta\""},
        {"shear = \"eps12\"\nspeed = 3\n" + b, "2: unknown key \"speed\""},
        {"shear = \"eps12\"\n", "1: the load case has no [[block]]"},
        {"shear = \"eps12\"\n" + b + "eps11 = 0\nsig22 = 0\n", "2: block 1: component 12 has no target (eps12 or sig12)"},
        {"shear = \"eps12\"\n" + b + "eps11 = 0\nsig11 = 0\neps22 = 0\nsig12 = 0\n", "5: block.sig11: component 11 has both a strain and a stress target"},
        {"shear = \"eps12\"\n" + b + "eps11 = 0\neps22 = 0\ngamma12 = 0\n", "6: block.gamma12: the file states shear = \"eps12\", so the 12 strain is eps12"},
        {"shear = \"eps12\"\n[[block]]\nincrements = 0\neps11 = 0\neps22 = 0\neps12 = 0\n", "3: block.increments: expected a positive integer"},
        {"shear = \"eps12\"\ntolerance = -1\n" + b, "2: tolerance: the tolerance must be positive"},
        {"shear = \"eps12\"\n" + b + "eps11 = 0\neps22 = 0\neps12 = 0\nwobble = 1\n", "7: unknown key \"block.wobble\""},
        {"shear = \"eps12\"\n[[block]]\ntable = \"rows.txt\"\ncolumns = [\"eps11\", \"eps11\", \"sig12\"]\n",
         "4: block.columns: expected one of eps11/sig11, eps22/sig22, eps12/sig12 per component, found \"eps11\""},
        {"shear = \"eps12\"\n[[block]]\neps11 = \n", "3:9: Error while parsing key-value pair: expected value, saw '\\n'"},
    };
    for (const auto& c : cases) {
        TempDir d;
        write_file(d / "case.toml", c.text);
        const rom::Error e = romtest::thrown([&] { rom::read_load_case(d / "case.toml"); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
        const std::string prefix = (d / "case.toml").string() + ":";
        const std::string msg = e.what();
        ASSERT_EQ(msg.rfind(prefix, 0), 0u) << msg;
        EXPECT_EQ(msg.substr(prefix.size()), c.expected) << c.text;
    }
    // A bad row of a table names the table file and its line.
    TempDir d;
    write_file(d / "rows.txt", "1 2 3\n4 x 6\n");
    write_file(d / "case.toml", "shear = \"eps12\"\n[[block]]\ntable = \"rows.txt\"\ncolumns = [\"eps11\", \"sig22\", \"sig12\"]\n");
    EXPECT_EQ(std::string(romtest::thrown([&] { rom::read_load_case(d / "case.toml"); }).what()),
              (d / "rows.txt").string() + ":2: expected a number, found \"x\"");
    // Values that are no numbers of a load are refused like words.
    write_file(d / "rows.txt", "1 2 3\n4 inf 6\n");
    EXPECT_EQ(std::string(romtest::thrown([&] { rom::read_load_case(d / "case.toml"); }).what()),
              (d / "rows.txt").string() + ":2: expected a number, found \"inf\"");
    // A FIFO named as the table is refused at once instead of waiting for a writer.
    std::filesystem::remove(d / "rows.txt");
    ASSERT_EQ(::mkfifo((d / "rows.txt").c_str(), 0600), 0);
    EXPECT_EQ(std::string(romtest::thrown([&] { rom::read_load_case(d / "case.toml"); }).what()),
              (d / "rows.txt").string() + ": cannot open for reading: it is a FIFO, not a regular file");
}

// One homogeneous phase: the reduced model and the law at one point give the
// same stresses under the same mixed control; the stress-controlled
// components reach their targets in every increment.
TEST(MixedControl, HomogeneousPhaseThroughReducedModelAndLaw) {
    for (const rom::PhaseLaw& law : {rom::PhaseLaw::builtin_plastic(), linear_hardening(70000, 0.33, 250, 2000)}) {
        const rom::LoadCase lc = rom::read_load_case(examples + "uniaxial.toml");
        const rom::microstrctrvs m = homogeneous_model(law);
        rom::ReducedPoint reduced(m);
        rom::LawPoint direct(law);
        const auto a = drive(lc, reduced), b = drive(lc, direct);
        ASSERT_EQ(a.size(), 80u);
        ASSERT_EQ(b.size(), a.size());
        double peak = 0;
        for (std::size_t k = 0; k < a.size(); ++k) {
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[k].sig[c], b[k].sig[c], 1e-6) << k;
            EXPECT_NEAR(a[k].eps[1], b[k].eps[1], 1e-10) << k;
            for (const auto* inc : {&a[k], &b[k]}) {
                EXPECT_LE(std::fabs(inc->sig[1]), lc.tolerance) << k;
                EXPECT_LE(std::fabs(inc->sig[2]) / sqrt2, lc.tolerance) << k;
            }
            peak = std::max(peak, std::fabs(a[k].sig[0]));
        }
        EXPECT_GT(peak, 200.0);  // plastic: the path goes well past the yield point
    }
}

// Linear hardening under uniaxial stress in plane strain: the yield point
// sy0 / sqrt(1 - nu + nu^2) at the strain sy / E', E' = E / (1 - nu^2), and
// elastic unloading with the slope E'.
TEST(MixedControl, LinearHardeningYieldPointAndUnloadingSlope) {
    const double E = 70000, nu = 0.33, sy0 = 250, H = 2000;
    const double Ep = E / (1 - nu * nu), sy = sy0 / std::sqrt(1 - nu + nu * nu), ey = sy / Ep;
    rom::LawPoint p(linear_hardening(E, nu, sy0, H));
    TempDir d;
    const std::string e = rom::toml_real(ey);
    const rom::LoadCase lc = case_of(d, "shear = \"eps12\"\ntolerance = 1e-9\n"
                                        "[[block]]\nincrements = 5\neps11 = " + e + "\nsig22 = 0\nsig12 = 0\n"
                                        "[[block]]\nincrements = 5\neps11 = " + rom::toml_real(3 * ey) + "\nsig22 = 0\nsig12 = 0\n"
                                        "[[block]]\nincrements = 4\neps11 = " + rom::toml_real(2 * ey) + "\nsig22 = 0\nsig12 = 0\n");
    const auto r = drive(lc, p);
    ASSERT_EQ(r.size(), 14u);
    EXPECT_NEAR(r[4].sig[0], sy, 1e-6 * sy);  // at the yield point, still elastic
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(r[static_cast<std::size_t>(k)].sig[0], Ep * r[static_cast<std::size_t>(k)].eps[0], 1e-6 * sy);
    EXPECT_LT(r[9].sig[0], Ep * r[9].eps[0] - 0.1 * sy);  // hardening: far below the elastic line
    EXPECT_GT(r[9].sig[0], sy);
    for (std::size_t k = 10; k < 14; ++k)
        EXPECT_NEAR((r[k].sig[0] - r[k - 1].sig[0]) / (r[k].eps[0] - r[k - 1].eps[0]), Ep, 1e-6 * Ep) << k;
}

TEST(MixedControl, CutBackHalvesAndStopsNamingBlockAndIncrement) {
    TempDir d;
    rom::LawPoint law(rom::PhaseLaw::builtin_plastic());
    ShortSteps p(law, 0.0003);
    const std::string text = "shear = \"eps12\"\n[[block]]\nincrements = 2\neps11 = 0.001\nsig22 = 0\nsig12 = 0\n";
    std::ostringstream log;
    const auto r = drive(case_of(d, text), p, rom::Console(log));
    ASSERT_EQ(r.size(), 4u);  // each increment of 0.0005 in two halves
    EXPECT_EQ(r[3].eps[0], 0.001);
    EXPECT_EQ(r[1].time, 1.0);
    EXPECT_EQ(romtest::lines_of(log.str()).size(), 2u);
    EXPECT_EQ(romtest::lines_of(log.str())[0],
              " Cut-back: block 1, increment 1 (time 1): the point stopped: step too long; "
              "retried in two halves of 1/2 of the increment");
    ShortSteps q(law, 0.0001);
    const rom::Error e = romtest::thrown([&] { drive(case_of(d, "cutbacks = 1\n" + text), q); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Stop);
    EXPECT_EQ(std::string(e.what()), "load case " + (d / "case.toml").string() +
                                         ": block 1, increment 1 (time 0.5): the point stopped: "
                                         "step too long after 1 cut-back");
}

// The tangent check passes on the reduced model and catches a wrong tangent.
TEST(MixedControl, TangentCheckCatchesAWrongTangent) {
    const rom::LoadCase lc = rom::read_load_case(examples + "uniaxial.toml");
    const rom::microstrctrvs m = homogeneous_model(rom::PhaseLaw::builtin_plastic());
    rom::ReducedPoint good(m);
    rom::ReducedPoint inner(m);
    WrongTangent bad(inner);
    double worst_good = 0, worst_bad = 1;
    rom::MixedOptions o;
    o.fd_step = 1e-7;
    rom::run_load_case(lc, good, rom::Console(), [&](const rom::Increment& i) { worst_good = std::max(worst_good, i.tangent_error); }, o);
    rom::run_load_case(lc, bad, rom::Console(), [&](const rom::Increment& i) { worst_bad = std::min(worst_bad, i.tangent_error); }, o);
    EXPECT_LT(worst_good, 1e-5);
    EXPECT_GT(worst_bad, 0.9e-2);
}

// rompoint --load on the bundled model: the result file and its header, the
// tangent check, the comparison with a reference.
TEST(RompointLoad, ResultFileTangentCheckAndReference) {
    TempDir d;
    romtest::copy_folder(ROM_SOURCE_DIR "/models/default", d.path());
    const auto r = run("rompoint", d.path(), "", "--load " + examples + "uniaxial.toml --check-tangent");
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    const auto lines = romtest::lines_of(read_file(d / "uniaxial.res"));
    ASSERT_EQ(lines.size(), 11u + 80u);
    EXPECT_EQ(lines[0], "# rompoint: load case " + examples + "uniaxial.toml");
    EXPECT_EQ(lines[5], "# column 5: gamma12 [-] engineering shear strain 2 eps12");
    EXPECT_EQ(lines[10], "# column 10: inner [-] reduced-model Newton corrections");
    EXPECT_EQ(romtest::lines_of(read_file(d / "xi.dat")).size(), 80u);
    EXPECT_EQ(romtest::lines_of(read_file(d / "sigeps.dat")).size(), 81u);
    EXPECT_NE(r.out.find(" Largest relative difference of the tangent from finite differences"), std::string::npos);
    // xi.dat as the fixed path writes it: microfields runs after it, one field per increment.
    const auto mf = run("microfields", d.path());
    EXPECT_EQ(mf.status, 0) << mf.err;
    EXPECT_TRUE(std::filesystem::exists(d / "fields_0000080.vtu"));
    EXPECT_FALSE(std::filesystem::exists(d / "fields_0000081.vtu"));

    // CSV: the same numbers.
    const auto c = run("rompoint", d.path(), "", "--load " + examples + "uniaxial.toml --csv --reference uniaxial.res --tolerance strain=0,stress=0");
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(romtest::lines_of(read_file(d / "uniaxial.csv"))[0],
              "increment [-],time [s],eps11 [-],eps22 [-],gamma12 [-],sig11 [MPa],sig22 [MPa],sig12 [MPa],newton [-],inner [-]");

    // A reference off in one value: status 1 naming the row and the column.
    std::string ref = read_file(d / "uniaxial.res");
    const std::size_t at = ref.find("\n          13 ");
    ASSERT_NE(at, std::string::npos);
    const std::size_t sig11 = at + 1 + 12 + 4 * 26;  // the sixth field of row 13
    ref[sig11 + 5] = ref[sig11 + 5] == '9' ? '8' : '9';
    write_file(d / "ref.res", ref);
    const auto f = run("rompoint", d.path(), "", "--load " + examples + "uniaxial.toml --output again.res --reference ref.res");
    EXPECT_EQ(f.status, 1);
    EXPECT_NE(f.err.find("the result differs from the reference ref.res: row 13, column 6 (sig11): "), std::string::npos) << f.err;

    // A tolerance no tangent meets: status 1 naming the increment.
    const auto t = run("rompoint", d.path(), "", "--load " + examples + "shear.toml --check-tangent --tangent-tolerance 1e-15");
    EXPECT_EQ(t.status, 1);
    EXPECT_NE(t.err.find("(relative) at increment 1\n"), std::string::npos) << t.err;
}

TEST(RompointLoad, EveryExampleRuns) {
    for (const char* name : {"uniaxial", "shear", "biaxial", "table"}) {
        TempDir d;
        romtest::copy_folder(ROM_SOURCE_DIR "/models/default", d.path());
        const auto r = run("rompoint", d.path(), "", std::string("--load ") + examples + name + ".toml");
        EXPECT_EQ(r.status, 0) << name << r.err;
        EXPECT_TRUE(std::filesystem::exists(d / (std::string(name) + ".res"))) << name;
    }
}

// Six components: the keys of 33, 23 and 13 beside those of the plane, a
// table of six columns in any order, the shears of the file's convention
// (gamma: half of it, times sqrt 2) and the shear stresses times sqrt 2.
TEST(LoadCase, SixComponentsFromKeysAndTables) {
    TempDir d;
    write_file(d / "t.dat", "1 2 3 4 5 6\n");
    write_file(d / "case.toml",
               "shear = \"gamma12\"\n[[block]]\nincrements = 2\neps11 = 0.001\nsig22 = 0.0\neps33 = 0.002\n"
               "gamma23 = 0.004\nsig13 = 5.0\ngamma12 = 0.006\n"
               "[[block]]\ntable = \"t.dat\"\ncolumns = [\"sig12\", \"gamma13\", \"eps11\", \"sig33\", \"sig22\", "
               "\"gamma23\"]\n");
    const rom::LoadCase lc = rom::read_load_case(d / "case.toml", 6);
    EXPECT_EQ(lc.components, 6);
    ASSERT_EQ(lc.segments.size(), 2u);
    const rom::LoadSegment& a = lc.segments[0];
    EXPECT_EQ(a.stress, (std::array<bool, 3>{false, true, false}));
    EXPECT_EQ(a.stress_out, (std::array<bool, 3>{false, false, true}));
    EXPECT_EQ(a.target, (std::array<double, 3>{0.001, 0.0, sqrt2 * (0.006 / 2.0)}));
    EXPECT_EQ(a.target_out, (std::array<double, 3>{0.002, sqrt2 * (0.004 / 2.0), sqrt2 * 5.0}));
    const rom::LoadSegment& b = lc.segments[1];
    EXPECT_EQ(b.stress, (std::array<bool, 3>{false, true, true}));
    EXPECT_EQ(b.stress_out, (std::array<bool, 3>{true, false, false}));
    EXPECT_EQ(b.target, (std::array<double, 3>{3.0, 5.0, sqrt2 * 1.0}));
    EXPECT_EQ(b.target_out, (std::array<double, 3>{4.0, sqrt2 * (6.0 / 2.0), sqrt2 * (2.0 / 2.0)}));
    // Three column names for six components.
    write_file(d / "case.toml", "shear = \"eps12\"\n[[block]]\ntable = \"t.dat\"\ncolumns = [\"eps11\", \"eps22\", \"eps12\"]\n");
    EXPECT_EQ(std::string(thrown([&] { rom::read_load_case(d / "case.toml", 6); }).what()),
              (d / "case.toml").string() + ":4: block.columns: expected six column names, one per component");
}
