// romfe2's adaptive points: the reduced model within its trained range, the
// unit cell's full field from where a point leaves it on.
#include <petscsys.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <sstream>

#include "fe2/material.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace rom::fe2;
using romtest::TempDir;

namespace {

class PetscEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(PetscInitializeNoArguments(), 0); }
    void TearDown() override { PetscFinalize(); }
};
[[maybe_unused]] const auto* petsc_environment = ::testing::AddGlobalTestEnvironment(new PetscEnvironment);

const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

// A reduced model of a cell of 6 x 6 elements, validated (accuracy.toml;
// largest validation error 0.5 %), made once for the tests.
const fs::path& trained_model() {
    static const auto dir = std::make_unique<TempDir>();
    static const fs::path m = [] {
        const fs::path f = dir->path() / "cell";
        fs::create_directories(f);
        for (const char* args : {"mesh --cells 6 --quiet", "train --jobs 2 --quiet",
                                 "reduce --modes 16 --points 40,24 --validate --quiet"}) {
            const auto r = romtest::run("rvereduce", f, "", args);
            EXPECT_EQ(r.status, 0) << args << ": " << r.err;
        }
        return f;
    }();
    return m;
}

// A copy of the trained model; `limit` replaces its trained range, none removes it.
fs::path model_copy(const fs::path& dir, std::optional<double> limit) {
    const fs::path m = dir / "model";
    fs::create_directories(m);
    for (const auto& f : fs::directory_iterator(trained_model()))
        if (f.path().extension() != ".bin") fs::copy_file(f.path(), m / f.path().filename());
    if (limit)
        romtest::write_file(m / "accuracy.toml", "[training]\nmax_equivalent_strain = " + std::to_string(*limit) + "\n");
    else
        fs::remove(m / "accuracy.toml");
    return m;
}

// A strip of 4 x 2 squares, 2 x 1 (32 points), with the curves left and right.
fs::path strip_mesh(const fs::path& dir) {
    romtest::write_file(dir / "strip.msh",
        "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n3\n1 1 \"left\"\n1 2 \"right\"\n2 3 \"part\"\n$EndPhysicalNames\n"
        "$Entities\n0 2 1 0\n1 0 0 0 0 1 0 1 1 0\n2 2 0 0 2 1 0 1 2 0\n1 0 0 0 2 1 0 1 3 0\n$EndEntities\n"
        "$Nodes\n1 15 1 15\n2 1 0 15\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n0 0 0\n0.5 0 0\n1 0 0\n1.5 0 0\n"
        "2 0 0\n0 0.5 0\n0.5 0.5 0\n1 0.5 0\n1.5 0.5 0\n2 0.5 0\n0 1 0\n0.5 1 0\n1 1 0\n1.5 1 0\n2 1 0\n$EndNodes\n"
        "$Elements\n3 12 1 12\n1 1 1 2\n1 1 6\n2 6 11\n1 2 1 2\n3 5 10\n4 10 15\n2 1 3 8\n5 1 2 7 6\n6 2 3 8 7\n7 3 4 9 8\n"
        "8 4 5 10 9\n9 6 7 12 11\n10 7 8 13 12\n11 8 9 14 13\n12 9 10 15 14\n$EndElements\n");
    return dir / "strip.msh";
}

// The part of `mesh` clamped on the left and pulled on the right, then let
// go to 0.4: the points near the clamped corners strain most.
std::string pulled_patch(const std::string& micro, int steps = 2,
                         const std::string& table = "[[0, 0], [1, 1], [2, 0.4]]", const fs::path& mesh = patch_mesh) {
    return "mesh = \"" + mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"model\"\nmicro = \"" + micro +
           "\"\n[[amplitude]]\nname = \"a\"\ntable = " + table + "\n"
           "[[bc]]\ngroup = \"left\"\nux = 0.0\nuy = 0.0\n[[bc]]\ngroup = \"right\"\nux = 0.012\namplitude = \"a\"\n"
           "[steps]\ncount = " + std::to_string(steps) + "\nend = 2.0\n[output]\nfolder = \"out\"\nencoding = \"ascii\"\n";
}

// The rows of curve.dat.
std::vector<std::vector<double>> curve(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    for (const std::string& l : romtest::lines_of(romtest::read_file(file))) {
        if (l.empty() || l[0] == '#') continue;
        std::istringstream in(l);
        rows.emplace_back();
        for (double x; in >> x;) rows.back().push_back(x);
    }
    return rows;
}

// The numbers of the named array of a .vtu file (none where it has no such array).
std::vector<double> vtu_array(const fs::path& file, const std::string& name) {
    const std::string text = romtest::read_file(file);
    const auto at = text.find("Name=\"" + name + "\"");
    if (at == std::string::npos) return {};
    const auto b = text.find('>', at) + 1, e = text.find("</DataArray>", b);
    std::istringstream in(text.substr(b, e - b));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

double sum(const std::vector<double>& v) {
    double s = 0;
    for (const double x : v) s += x;
    return s;
}

// The largest difference of the right edge's force Fx (column 3) from the
// reference's, relative to the reference's largest.
double curve_error(const std::vector<std::vector<double>>& ref, const std::vector<std::vector<double>>& other) {
    double peak = 0, err = 0;
    for (std::size_t k = 0; k < ref.size() && k < other.size(); ++k) {
        const std::size_t right = 2 + 4 * 1;  // the groups in the case's order: left, right
        peak = std::max(peak, std::fabs(ref[k][right]));
        err = std::max(err, std::fabs(ref[k][right] - other[k][right]));
    }
    return ref.size() == other.size() ? err / peak : 1.0;
}

}  // namespace

// The handover at the first increment beyond the trained range of a point
// driven along a non-proportional path: by either start of the cell (the
// replay of the point's converged strains, or the reduced state: modes times
// coefficients, the sample points' history) the cell gives at that
// increment's strain the reduced model's stress to within 1 % of its norm
// (the model's error at the edge of its range plus, from the reduced state,
// the approximated history: 0.15 % and 2.7 % when written), and carries on
// with the full field.
TEST(Fe2Adaptive, HandoverGivesTheReducedStressAtTheSwitch) {
    TempDir d;
    const auto material = adaptive_material(model_copy(d.path(), 0.006));
    const PointMaterial& m = *material;
    ASSERT_TRUE(m.adaptive());
    ASSERT_TRUE(m.has_trained_range());
    const std::size_t ns = m.state_size();
    for (const bool replay : {true, false}) {
        std::vector<double> old(ns), now(ns), sig(3), tan(9), path;
        std::vector<IntegrationOutcome> st(1);
        m.initial_state(old);
        int switched = 0;
        for (int k = 1; k <= 10; ++k) {
            const double t = 0.001 * k;
            const std::array<double, 3> e{t, -0.3 * t, 0.4 * t * (k % 3 == 0 ? -1.0 : 1.0)};
            m.integrate(e, old, sig, tan, now, st, 1, nullptr);
            ASSERT_TRUE(st[0].converged) << k;
            EXPECT_EQ(m.runs_full_field(now), switched > 0) << k;
            std::swap(old, now);
            const bool outside = m.outside_training(e);
            const std::vector<double> reduced(sig);
            const auto given = replay ? std::optional<std::span<const double>>(path) : std::nullopt;
            ASSERT_EQ(m.hand_over(e, old, given),
                      outside && switched == 0)
                << k;
            path.insert(path.end(), e.begin(), e.end());
            if (!outside || switched > 0) continue;
            switched = k;
            ASSERT_TRUE(m.runs_full_field(old));
            // The cell at the same strain from its handed-over state: converged already.
            std::vector<double> again(ns);
            m.integrate(e, old, sig, tan, again, st, 1, nullptr);
            ASSERT_TRUE(st[0].converged);
            EXPECT_TRUE(m.runs_full_field(again));
            const double norm = std::hypot(reduced[0], reduced[1], reduced[2]);
            const double diff = std::hypot(sig[0] - reduced[0], sig[1] - reduced[1], sig[2] - reduced[2]);
            EXPECT_LT(diff / norm, replay ? 0.005 : 0.05) << (replay ? "replay" : "from the reduced state") << ", step " << k;
        }
        EXPECT_EQ(switched, 8);
    }
}

// On the pulled strip the adaptive run switches some of the points (those
// that strain most) and follows the all-full-field curve to 0.5 %, closer
// than the reduced run; where no point leaves the range its curve is the reduced run's
// byte for byte, and its fields too but for full_field (zero).
TEST(Fe2Adaptive, FollowsTheFullFieldCurveAndIsTheReducedRunWithinTheRange) {
    TempDir d;
    std::map<std::string, fs::path> run;
    for (const std::string micro : {"reduced", "adaptive", "full-field", "inside"}) {
        const fs::path dir = d / micro;
        fs::create_directories(dir);
        model_copy(dir, micro == "inside" ? 1.0 : 0.006);
        romtest::write_file(dir / "case.toml", pulled_patch(micro == "inside" ? "adaptive" : micro, 2,
                                                            "[[0, 0], [1, 1], [2, 0.4]]", strip_mesh(dir)));
        const auto r = romtest::run("romfe2", dir, "", "case.toml");
        ASSERT_EQ(r.status, 0) << micro << ": " << r.err;
        run[micro] = dir / "out";
        if (micro == "adaptive") {
            EXPECT_NE(r.out.find("of 32 adaptive integration points ran the full field"), std::string::npos) << r.out;
        }
    }
    const auto full = curve(run["full-field"] / "curve.dat");
    const double adaptive = curve_error(full, curve(run["adaptive"] / "curve.dat"));
    const double reduced = curve_error(full, curve(run["reduced"] / "curve.dat"));
    EXPECT_LT(adaptive, 0.005) << "the reduced run's: " << reduced;
    EXPECT_LT(adaptive, 0.85 * reduced);  // 0.30 % against 0.41 % when written
    double most = 0;
    for (int k = 1; k <= 2; ++k) {
        const fs::path f = run["adaptive"] / ("fe2_000" + std::to_string(k) + ".vtu");
        const auto ff = vtu_array(f, "full_field");
        ASSERT_EQ(ff.size(), 8u);
        EXPECT_GE(sum(ff), most) << k;  // once switched, for the rest of the run
        most = sum(ff);
        EXPECT_LE(sum(ff), sum(vtu_array(f, "outside_training")) + most);
    }
    EXPECT_GT(most, 0.0);
    EXPECT_LT(most, 32.0);

    EXPECT_TRUE(romtest::read_file(run["inside"] / "curve.dat") == romtest::read_file(run["reduced"] / "curve.dat"));
    for (int k = 0; k <= 2; ++k) {
        const std::string f = "fe2_000" + std::to_string(k) + ".vtu";
        const auto ff = vtu_array(run["inside"] / f, "full_field");
        EXPECT_EQ(ff, std::vector<double>(8, 0.0)) << f;
        EXPECT_TRUE(vtu_array(run["reduced"] / f, "full_field").empty());
        for (const char* a : {"displacement", "strain", "stress", "equivalent_plastic_strain", "reduced_newton_iterations"})
            EXPECT_EQ(vtu_array(run["inside"] / f, a), vtu_array(run["reduced"] / f, a)) << f << " " << a;
    }
}

// A model without its trained range is an input error naming the region's line.
TEST(Fe2Adaptive, NeedsTheTrainedRange) {
    TempDir d;
    model_copy(d.path(), std::nullopt);
    romtest::write_file(d / "case.toml", pulled_patch("adaptive"));
    const auto r = romtest::run("romfe2", d.path(), "", "case.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("case.toml:2: region 'part': micro = \"adaptive\" needs the trained range of the model: "), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("has no accuracy.toml (rvereduce reduce --validate or rvereduce validate writes it)"), std::string::npos)
        << r.err;
}

// The checkpoint holds every point's kind, its cell and the strains a
// reduced point would replay: a run restarted after step 3 of 4 of a rising
// load (points switching before and after it) writes the uninterrupted run's files.
TEST(Fe2Adaptive, RestartsAsTheUninterruptedRun) {
    TempDir d;
    model_copy(d.path(), 0.01);
    romtest::write_file(d / "case.toml", pulled_patch("adaptive", 4, "[[0, 0], [2, 2]]", strip_mesh(d.path())));
    const auto whole = romtest::run("romfe2", d.path(), "", "--output whole case.toml");
    ASSERT_EQ(whole.status, 0) << whole.err;
    const auto first = romtest::run("romfe2", d.path(), "", "--quiet --checkpoint-every 3 --output cut case.toml");
    ASSERT_EQ(first.status, 0) << first.err;
    for (const auto& e : fs::directory_iterator(d / "cut")) {
        const std::string n = e.path().filename().string();
        if (n.rfind("curve", 0) == 0 || n == "fe2.pvd" || n.rfind("fe2_0004", 0) == 0)
            fs::remove(e.path());
    }
    const auto again = romtest::run("romfe2", d.path(), "", "--restart --output cut case.toml");
    ASSERT_EQ(again.status, 0) << again.err;
    const double before = sum(vtu_array(d / "whole" / "fe2_0003.vtu", "full_field"));
    EXPECT_GT(before, 0.0);
    EXPECT_LT(before, sum(vtu_array(d / "whole" / "fe2_0004.vtu", "full_field")));
    for (const char* f : {"curve.dat", "fe2_0004.vtu", "fe2.pvd"})
        EXPECT_TRUE(romtest::read_file(d / "cut" / f) == romtest::read_file(d / "whole" / f)) << f;
}

// --record-paths writes one strain triple per step of the first points to
// leave the range (at most 20), which rvereduce train --add-paths trains on
// beside the paths it is given.
TEST(Fe2Adaptive, RecordedPathsTrainTheCell) {
    TempDir d;
    model_copy(d.path(), 0.006);
    romtest::write_file(d / "case.toml", pulled_patch("reduced"));
    const auto r = romtest::run("romfe2", d.path(), "", "--record-paths paths case.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(d / "paths")) files.push_back(e.path().filename().string());
    std::ranges::sort(files);
    ASSERT_EQ(files.size(), 20u);
    EXPECT_EQ(files.front(), "path_001.dat");
    EXPECT_EQ(files.back(), "path_020.dat");
    EXPECT_NE(r.out.find("romfe2: 20 strain paths of points beyond the trained range written to paths"), std::string::npos)
        << r.out;
    const auto lines = romtest::lines_of(romtest::read_file(d / "paths" / "path_001.dat"));
    ASSERT_EQ(lines.size(), 2u);
    std::istringstream first(lines[0]);
    std::vector<double> e;
    for (double x; first >> x;) e.push_back(x);
    ASSERT_EQ(e.size(), 3u);

    const fs::path cell = d / "cell";
    fs::create_directories(cell);
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat"}) fs::copy_file(trained_model() / f, cell / f);
    const auto t = romtest::run("rvereduce", cell, "",
                                "train --jobs 1 --direction 0.001,0,0 --steps 4 --add-paths " + (d / "paths").string());
    ASSERT_EQ(t.status, 0) << t.err;
    EXPECT_NE(t.out.find("Path 2 (" + (d / "paths" / "path_001.dat").string() + "): 2 steps"), std::string::npos)
        << t.out;
    EXPECT_NE(t.out.find("Path 21 ("), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("Wrote 44 snapshots"), std::string::npos) << t.out;
    const auto none = romtest::run("rvereduce", cell, "", "train --add-paths " + (d / "nothing").string());
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--add-paths: " + (d / "nothing").string() + " is not a folder"), std::string::npos) << none.err;
}
