// rvereduce compare: the reduced model against the full-field model. The
// fixture model's modes are the elastic fluctuation fields of the three unit
// strains and its sample points are all Gauss points, so in the elastic range
// both models must agree to rounding; on rompoint's path the reduced side
// must step as rompoint does. The default model, built by the programs
// themselves, must come close and be much faster.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "offline/compare.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "offline/reduce.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace rom::rve;
using rom::Line;
using namespace romtest;

namespace {

/// The 4 x 4 cell with 4 inclusion elements.
Mesh small_cell() {
    CellLayout layout;
    layout.n = 4;
    layout.radius = radius_for_count(layout, 4);
    return make_unit_cell(layout);
}

/// Writes the mesh and a reduced model of it into `dir`: the modes are the
/// elastic fluctuation fields of the unit strains, the sample points of
/// every phase all its Gauss points with their own weights (the full
/// quadrature). Returns the number of sample points.
int write_elastic_mode_model(const Mesh& mesh, const fs::path& dir) {
    write_mesh(mesh, dir);
    const Geometry geo = element_geometry(mesh);
    ReducedModel model;
    model.psi = elastic_fluctuations(mesh);
    model.a = modal_strains(mesh, geo, model.psi);
    model.title = "elastic modes, every Gauss point";
    int total = 0;
    for (int p = 1; p <= mesh.nph; ++p) {
        const PhasePoints pp = phase_points(mesh, geo, p);
        Cubature all;
        all.points = pp.points;
        all.weights = pp.v;
        model.phases.push_back(pp);
        model.rules.push_back(all);
        total += static_cast<int>(pp.points.size());
    }
    model.vf = volume_fractions(model.phases);
    write_model(model, dir);
    return total;
}

bool have_gnuplot() { return std::system("command -v gnuplot >/dev/null 2>&1") == 0; }

/// The time line compare prints: both times positive, each figure to three
/// significant digits, the ratio the quotient of the two times to the digits
/// shown (each of the three figures is within half a unit of its third digit).
void expect_time_line(const std::string& line) {
    std::istringstream in(line);
    std::string w[7], t[3];
    in >> w[0] >> w[1] >> w[2] >> w[3] >> w[4] >> t[0] >> w[5] >> t[1] >> w[6] >> t[2];
    EXPECT_EQ(w[0] + " " + w[1] + " " + w[2] + " " + w[3], "Time per step (s):") << line;
    EXPECT_EQ(w[4] + w[5] + w[6], "reduced=full=full/reduced=") << line;
    for (const std::string& x : t) EXPECT_EQ(rom::timed(std::stod(x)).text, x) << line;
    const double tr = std::stod(t[0]), tf = std::stod(t[1]), ratio = std::stod(t[2]);
    EXPECT_NEAR(ratio, tf / tr, 0.016 * ratio) << line;
    EXPECT_GT(tr, 0.0);
    EXPECT_GT(tf, 0.0);
}

/// The figure after `key` in a line of relative errors, a percent: as a fraction.
double percent_after(const std::string& line, const std::string& key) {
    const std::size_t at = line.find(key);
    EXPECT_NE(at, std::string::npos) << line;
    if (at == std::string::npos) return 0;
    std::istringstream in(line.substr(at + key.size()));
    double v = 0;
    std::string unit;
    in >> v >> unit;
    EXPECT_EQ(unit, "%") << line;
    return v / 100;
}

/// The errors of compare.dat's stresses (the full digits the console rounds),
/// as the program computes them: the reference, then per component the largest
/// and the rms error, each as the free format writes it.
std::vector<std::string> exact_errors(const fs::path& dat) {
    Comparison c;
    for (const std::string& l : lines_of(read_file(dat))) {
        const auto v = numbers(l);
        c.reduced.push_back({v[4], v[5], v[6]});
        c.full.push_back({v[7], v[8], v[9]});
    }
    stress_errors(c);
    std::vector<std::string> out{(Line() << c.reference).str()};
    for (std::size_t j = 0; j < 3; ++j) out.push_back((Line() << c.largest[j] << c.rms[j]).str());
    return out;
}

}  // namespace

TEST(CompareErrors, LargestAndRootMeanSquareRelativeToTheLargestFullStressNorm) {
    struct Case {
        const char* what;
        std::vector<Vec3> reduced, full;
        double reference;
        Vec3 largest, rms;
    };
    const Case cases[] = {
        {"equal", {{1, 2, 3}, {4, 5, 6}}, {{1, 2, 3}, {4, 5, 6}}, std::sqrt(77.0), {0, 0, 0}, {0, 0, 0}},
        // |full| is 5 at step 2 (3, 4, 0); differences (1, 0, -2) and (-3, 0, 0).
        {"mixed", {{2, 1, -2}, {0, 4, 0}}, {{1, 1, 0}, {3, 4, 0}}, 5.0, {3.0 / 5, 0, 2.0 / 5},
         {std::sqrt(5.0) / 5, 0, std::sqrt(2.0) / 5}},
        // Zero full-field stress: the errors are absolute.
        {"zero", {{0, 0, 1}}, {{0, 0, 0}}, 0.0, {0, 0, 1}, {0, 0, 1}},
    };
    for (const Case& k : cases) {
        Comparison c;
        c.reduced = k.reduced;
        c.full = k.full;
        stress_errors(c);
        EXPECT_DOUBLE_EQ(c.reference, k.reference) << k.what;
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_DOUBLE_EQ(c.largest[j], k.largest[j]) << k.what << " " << j;
            EXPECT_DOUBLE_EQ(c.rms[j], k.rms[j]) << k.what << " " << j;
        }
    }
}

// In the elastic range the modes span the full-field fluctuation and the
// sample points integrate exactly as the full-field model does.
TEST(CompareRun, ElasticModesAgreeWithTheFullFieldToRounding) {
    TempDir dir;
    const Mesh mesh = small_cell();
    const int points = write_elastic_mode_model(mesh, dir.path());
    ASSERT_EQ(points, 64);
    const auto r = run("rvereduce", dir.path(), "", "compare --amplitude 0.01 --steps 8");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 7u) << r.out;
    EXPECT_EQ(out[0], " Reduced model: 3 modes, 64 sample points; full-field model: 16 elements, 30 unknowns; 8 load steps.");

    const auto dat = lines_of(read_file(dir / "compare.dat"));
    ASSERT_EQ(dat.size(), 8u);
    const StrainPath path = driver_path(Vec3{0.001, 0.0, -0.014142135623730952}, 0.01, 8);
    for (std::size_t k = 0; k < dat.size(); ++k) {
        const auto v = numbers(dat[k]);
        ASSERT_EQ(v.size(), 10u) << dat[k];
        EXPECT_EQ(dat[k].substr(0, 12), (Line() << static_cast<std::int32_t>(k + 1)).str());
        EXPECT_EQ(v[0], static_cast<double>(k + 1));
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(v[1 + j], path[k][j]) << k;
            EXPECT_NEAR(v[4 + j], v[7 + j], 1e-10 * (1 + std::fabs(v[7 + j]))) << k << " " << j;
        }
    }
    EXPECT_EQ(out[1], " Largest full-field stress norm along the path: 25.237 MPa");
    EXPECT_EQ(exact_errors(dir / "compare.dat")[0], "   25.236969790317374     ");
    const std::string names[3] = {"sig1", "sig2", "sig3"};
    for (std::size_t j = 0; j < 3; ++j) {
        const std::string& l = out[2 + j];
        EXPECT_EQ(l.rfind(" " + names[j] + " error relative to it: largest=", 0), 0u) << l;
        EXPECT_LT(percent_after(l, "largest="), 1e-15) << l;
        EXPECT_LT(percent_after(l, "rms="), 1e-15) << l;
    }
    expect_time_line(out[5]);
    EXPECT_EQ(out[6], have_gnuplot() ? " Wrote compare.dat, compare.gnu, compare.png." : " Wrote compare.dat, compare.gnu.");
}

// The reduced side is rompoint's material point: on rompoint's path its
// stresses are the digits of sigeps.dat. The three elastic modes cannot
// follow the plastic fluctuation, and the errors show it: 9 % of the largest
// stress in the shear, a fraction of a per cent in the normal stresses.
TEST(CompareRun, ReducedSideStepsAsRompointAndPlasticErrorsShow) {
    TempDir dir;
    write_elastic_mode_model(small_cell(), dir.path());
    const auto rp = run("rompoint", dir.path(), "\n");
    ASSERT_EQ(rp.status, 0) << rp.err;
    const auto r = run("rvereduce", dir.path(), "", "compare --no-plot");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 7u) << r.out;
    const std::vector<std::string> figures = {
        " Reduced model: 3 modes, 64 sample points; full-field model: 16 elements, 30 unknowns; 80 load steps.",
        " Largest full-field stress norm along the path: 617.891 MPa",
        " sig1 error relative to it: largest= 0.2242 % rms= 0.1272 %",
        " sig2 error relative to it: largest= 0.1869 % rms= 0.1033 %",
        " sig3 error relative to it: largest= 8.757 % rms= 6.037 %",
    };
    for (std::size_t i = 0; i < figures.size(); ++i) EXPECT_EQ(out[i], figures[i]);
    // Every digit of the errors, from the stresses of compare.dat.
    EXPECT_EQ(exact_errors(dir / "compare.dat"),
              (std::vector<std::string>{"   617.89139904720889     ",
                                        "   2.2420465567013171E-003   1.2716074823544833E-003",
                                        "   1.8690265154779724E-003   1.0332360529648967E-003",
                                        "   8.7567194003864646E-002   6.0365681178114687E-002"}));
    expect_time_line(out[5]);
    EXPECT_EQ(out[6], " Wrote compare.dat.");
    EXPECT_FALSE(fs::exists(dir / "compare.gnu"));
    const auto sigeps = lines_of(read_file(dir / "sigeps.dat"));
    const auto dat = lines_of(read_file(dir / "compare.dat"));
    ASSERT_EQ(sigeps.size(), 81u);
    ASSERT_EQ(dat.size(), 80u);
    double worst = 0;
    for (std::size_t k = 0; k < 80; ++k) {
        // Real fields of 25 columns, one blank apart; compare.dat has the step (11 columns) first.
        const std::string& s = sigeps[k + 1];
        const std::string& c = dat[k];
        const auto field = [](const std::string& l, std::size_t first, std::size_t i) { return l.substr(first + 26 * i, 25); };
        for (std::size_t j = 0; j < 3; ++j) {
            EXPECT_EQ(field(c, 13, j), field(s, 1, 2 * j)) << "strain " << j << " step " << k + 1;
            EXPECT_EQ(field(c, 13, 3 + j), field(s, 1, 2 * j + 1)) << "stress " << j << " step " << k + 1;
        }
        const auto v = numbers(c);
        worst = std::max(worst, std::fabs(v[6] - v[9]));
    }
    EXPECT_GT(worst, 1.0);  // the shear stress misses by more than rounding once the matrix yields
}

TEST(CompareRun, PlotIsAPngWhenGnuplotIsThereAndIsSkippedWithoutIt) {
    TempDir dir;
    write_elastic_mode_model(small_cell(), dir.path());
    if (have_gnuplot()) {
        const auto r = run("rvereduce", dir.path(), "", "compare --quiet --steps 4");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string png = read_file(dir / "compare.png");
        ASSERT_GE(png.size(), 8u);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        EXPECT_NE(read_file(dir / "compare.gnu").find("set output 'compare.png'"), std::string::npos);
    } else {
        write_file(dir / "compare.png", "an older picture");
    }
    // No gnuplot on the PATH: said on standard error, the numbers written, status 0, no stale picture.
    TempDir empty;
    const auto r = run("/usr/bin/env", dir.path(), "",
                       "PATH='" + empty.path().string() + "' '" + (romtest::bin_dir() / "rvereduce").string() +
                           "' compare --steps 4");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "rvereduce: compare: gnuplot was not found on the PATH; compare.png is not drawn\n");
    EXPECT_EQ(lines_of(r.out).back(), " Wrote compare.dat, compare.gnu.");
    EXPECT_EQ(lines_of(read_file(dir / "compare.dat")).size(), 4u);
    EXPECT_FALSE(fs::exists(dir / "compare.png"));
    // A gnuplot that fails: an output error naming the picture.
    write_file(empty / "gnuplot", "#!/bin/sh\nexit 3\n");
    fs::permissions(empty / "gnuplot", fs::perms::owner_all);
    const auto f = run("/usr/bin/env", dir.path(), "",
                       "PATH='" + empty.path().string() + "' '" + (romtest::bin_dir() / "rvereduce").string() +
                           "' compare --quiet --steps 4");
    EXPECT_EQ(f.status, 2);
    EXPECT_EQ(f.err, "rvereduce: compare.png: gnuplot compare.gnu failed (exit status 3)\n");
}

TEST(CompareRun, ModelFolderOption) {
    TempDir model, work;
    write_elastic_mode_model(small_cell(), model.path());
    const auto r = run("rvereduce", work.path(), "", "compare --quiet --no-plot --steps 2 --model '" + model.path().string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(read_file(work / "compare.dat")).size(), 2u);
    EXPECT_FALSE(fs::exists(model / "compare.dat"));
}

TEST(CompareRun, ErrorsNameTheirCause) {
    struct Case {
        const char* what;
        const char* remove;  // a model file to delete first, or ""
        std::string args;
        int status;
        std::string err;  // the start of standard error
    };
    const Case cases[] = {
        {"no modes", "modes_micro.dat", "", 2,
         "rvereduce: modes_micro.dat: cannot open for reading: No such file or directory\n"},
        {"no weights", "WW_2.dat", "", 2, "rvereduce: WW_2.dat: cannot open for reading"},
        {"no modal strains", "aa_1_002.dat", "", 2, "rvereduce: aa_1_002.dat: cannot open for reading"},
        {"no model data", "modeldata.dat", "", 2, "rvereduce: modeldata.dat: cannot open for reading"},
        {"no model folder", "", "--model nowhere", 2,
         "rvereduce: compare: --model: no folder \"nowhere\"; see \"rvereduce compare --help\"\n"},
        {"unknown option", "", "--vtu", 2,
         "rvereduce: compare: unknown option \"--vtu\"; see \"rvereduce compare --help\"\n"},
        {"path and steps", "", "--path p.dat --steps 3", 2,
         "rvereduce: compare: --path and --steps exclude each other; see \"rvereduce compare --help\"\n"},
        {"no path file", "", "--path p.dat", 2, "rvereduce: p.dat: cannot open for reading"},
        {"full field stops", "", "--max-iter 0", 1,
         "STOP the full-field Newton iteration did not converge in step 1 within 0 corrections"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_elastic_mode_model(small_cell(), dir.path());
        if (*c.remove) fs::remove(dir / c.remove);
        const auto r = run("rvereduce", dir.path(), "", "compare --quiet " + c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_FALSE(fs::exists(dir / "compare.dat")) << c.what;
    }
}

TEST(CompareRun, HelpAndCommandList) {
    TempDir dir;
    const auto h = run("rvereduce", dir.path(), "", "compare --help");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("Usage: rvereduce compare [OPTIONS]\n", 0), 0u);
    const auto m = run("rvereduce", dir.path(), "", "--help");
    EXPECT_NE(m.out.find("\n  compare "), std::string::npos);
    EXPECT_NE(m.out.find("Exit status: 0 done; 1 a computation stopped"), std::string::npos);
}

// The whole offline stage through the programs on an 8 x 8 cell: a model of
// six modes and ten points per phase follows the full field within a few
// per cent of its largest stress along a plastic path it was trained on.
TEST(CompareRun, TrainedAndReducedCellComesWithinAFewPercent) {
    TempDir dir;
    for (const char* args : {"mesh --quiet --cells 8 --inclusion-elements 12", "train --quiet --steps 20",
                             "reduce --quiet --modes 6 --points 10,10"}) {
        const auto r = run("rvereduce", dir.path(), "", args);
        ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    }
    const auto r = run("rvereduce", dir.path(), "", "compare --steps 20 --no-plot");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 7u) << r.out;
    EXPECT_EQ(out[0], " Reduced model: 6 modes, 20 sample points; full-field model: 64 elements, 126 unknowns; 20 load steps.");
    ASSERT_EQ(lines_of(read_file(dir / "compare.dat")).size(), 20u);
    const std::vector<std::string> figures = {
        " Largest full-field stress norm along the path: 609.708 MPa",
        " sig1 error relative to it: largest= 1.035 % rms= 0.4124 %",
        " sig2 error relative to it: largest= 1.128 % rms= 0.458 %",
        " sig3 error relative to it: largest= 0.9247 % rms= 0.7002 %",
    };
    for (std::size_t i = 0; i < figures.size(); ++i) EXPECT_EQ(out[1 + i], figures[i]);
    // Every digit of the errors, from the stresses of compare.dat.
    EXPECT_EQ(exact_errors(dir / "compare.dat"),
              (std::vector<std::string>{"   609.70785633298226     ",
                                        "   1.0351241051176333E-002   4.1239306200772487E-003",
                                        "   1.1279886236953540E-002   4.5799009767399472E-003",
                                        "   9.2465617264688559E-003   7.0020604835917084E-003"}));
    expect_time_line(out[5]);
    for (std::size_t j = 0; j < 3; ++j) {
        const std::string& l = out[2 + j];
        const double largest = percent_after(l, "largest=");
        const double rms = percent_after(l, "rms=");
        EXPECT_LT(largest, 0.03) << l;
        EXPECT_GT(largest, 1e-6) << l;  // a reduction, not the full field again
        EXPECT_LT(rms, 0.01) << l;
    }
    EXPECT_EQ(out[6], " Wrote compare.dat.");
}

// --strain-rate: both models' steps last |their strain increment| / R; an
// overstress matrix gives both the higher stresses at the faster rate (and
// at a load case's shorter times), a model without a viscosity the same
// compare.dat at any rate.
TEST(CompareRun, StrainRateReachesBothModels) {
    const std::string plastic = "[phase.1]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"linear\"\n"
                                "yield_stress = 150.0\nmodulus = 2000.0\n";
    const std::string viscous = plastic + "viscosity = 300.0\nrate_exponent = 2.0\n";
    const std::string elastic = "[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";
    const auto columns = [&](const std::string& laws, const std::string& rate) {
        TempDir dir;
        write_elastic_mode_model(small_cell(), dir.path());
        write_file(dir / "materials.toml", laws + elastic);
        write_file(dir / "materials_model.toml", laws + elastic);
        const auto r = run("rvereduce", dir.path(), "", "compare --quiet --no-plot --steps 8" + rate);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / "compare.dat");
    };
    EXPECT_EQ(columns(plastic, " --strain-rate 1e-3"), columns(plastic, ""));
    const auto fast = lines_of(columns(viscous, " --strain-rate 10")), slow = lines_of(columns(viscous, " --strain-rate 1e-4"));
    ASSERT_EQ(fast.size(), 8u);
    ASSERT_EQ(slow.size(), 8u);
    // The largest |sig1| along the path: reduced (column 5) and full field (column 8).
    const auto peak = [](const std::vector<std::string>& rows, std::size_t c) {
        double m = 0;
        for (const auto& l : rows) m = std::max(m, std::fabs(numbers(l)[c]));
        return m;
    };
    EXPECT_GT(peak(fast, 4), peak(slow, 4) + 20.0);
    EXPECT_GT(peak(fast, 7), peak(slow, 7) + 20.0);
    // With --load the blocks' times reach both models.
    const auto loaded = [&](const std::string& time) {
        TempDir dir;
        write_elastic_mode_model(small_cell(), dir.path());
        write_file(dir / "materials.toml", viscous + elastic);
        write_file(dir / "materials_model.toml", viscous + elastic);
        write_file(dir / "lc.toml", "shear = \"gamma12\"\n[[block]]\nincrements = 5\ntime = " + time +
                                        "\neps11 = 0.004\nsig22 = 0.0\nsig12 = 0.0\n");
        const auto r = run("rvereduce", dir.path(), "", "compare --quiet --no-plot --load lc.toml");
        EXPECT_EQ(r.status, 0) << r.err;
        return lines_of(read_file(dir / "compare.dat"));
    };
    const auto quick = loaded("0.005"), slowly = loaded("5000.0");
    ASSERT_EQ(quick.size(), 5u);
    EXPECT_GT(numbers(quick[4])[4], numbers(slowly[4])[4] + 20.0);
    EXPECT_GT(numbers(quick[4])[7], numbers(slowly[4])[7] + 20.0);
    TempDir dir;
    write_elastic_mode_model(small_cell(), dir.path());
    const auto bad = run("rvereduce", dir.path(), "", "compare --quiet --load lc.toml --strain-rate 1");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rvereduce: compare: --load and --strain-rate exclude each other; see \"rvereduce compare --help\"\n");
}
