// The full-field cell under mixed control: its consistent macroscopic
// tangent against finite differences, one homogeneous phase the same as the
// law itself, rvereduce solve --load and compare --load through the program.
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>
#include <string>

#include "mixed/loadcase.h"
#include "mixed/macropoint.h"
#include "mixed/mixed.h"
#include "offline/fullpoint.h"
#include "cell/mesh.h"
#include "testutil.h"

using namespace romtest;

namespace {

const std::string examples = ROM_SOURCE_DIR "/examples/";

std::vector<rom::Increment> drive(const rom::LoadCase& lc, rom::MacroPoint& p, const rom::MixedOptions& o = {},
                                  const rom::Console& log = rom::Console()) {
    std::vector<rom::Increment> out;
    rom::run_load_case(lc, p, log, [&](const rom::Increment& i) { out.push_back(i); }, o);
    return out;
}

rom::rve::Mesh cell(int n, int inclusion) {
    TempDir d;
    const std::string args = "mesh --quiet --cells " + std::to_string(n) +
                             (inclusion > 0 ? " --inclusion-elements " + std::to_string(inclusion) : " --radius 0");
    EXPECT_EQ(run("rvereduce", d.path(), "", args).status, 0);
    return rom::rve::read_mesh(d.path());
}

// The number after "name=" in a line of the program's output; a percent
// (relative errors and differences) as a fraction.
double figure(const std::string& out, const std::string& line_start, const std::string& name) {
    for (const auto& l : lines_of(out))
        if (l.rfind(line_start, 0) == 0) {
            const std::size_t at = l.find(name + "=");
            if (at == std::string::npos) continue;
            std::istringstream in(l.substr(at + name.size() + 1));
            double v = 0;
            std::string unit;
            in >> v >> unit;
            return unit == "%" ? v / 100 : v;
        }
    ADD_FAILURE() << "no " << line_start << " ... " << name << "= in\n" << out;
    return 0;
}

}  // namespace

// The cell's tangent is the derivative of its average stress, elastic and
// plastic, under uniaxial and shear stress control alike.
TEST(FullFieldPoint, TangentAgreesWithFiniteDifferences) {
    const rom::rve::Mesh mesh = cell(6, 8);
    for (const char* name : {"uniaxial", "shear"}) {
        rom::rve::SolverOptions o;
        o.rtol = 0, o.atol = 1e-11;
        rom::rve::FullField ff(mesh, o);
        rom::rve::FullFieldPoint point(ff);
        rom::MixedOptions mo;
        mo.fd_step = 1e-7;
        const auto incs = drive(rom::read_load_case(examples + name + ".toml"), point, mo);
        ASSERT_EQ(incs.size(), std::string(name) == "uniaxial" ? 80u : 60u);
        double worst = 0;
        for (const auto& i : incs) worst = std::max(worst, i.tangent_error);
        EXPECT_LT(worst, 1e-5) << name;
        double alpha = 0;
        for (int q = 1; q <= 4 * mesh.numel; ++q) alpha = std::max(alpha, ff.point_alpha(q));
        EXPECT_GT(alpha, 1e-4) << name;  // well into the plastic range
    }
}

// One homogeneous phase: the cell under mixed control gives the law's
// stress and strain at one point, increment by increment, and the stress
// targets to the load case's tolerance.
TEST(FullFieldPoint, HomogeneousCellIsTheLawUnderMixedControl) {
    const rom::rve::Mesh mesh = cell(3, 0);
    const rom::LoadCase lc = rom::read_load_case(examples + "uniaxial.toml");
    for (const rom::PhaseLaw& law : {rom::PhaseLaw::builtin_plastic(), linear_hardening(70000, 0.33, 250, 2000)}) {
        rom::rve::SolverOptions o;
        o.laws = {law};
        rom::rve::FullField ff(mesh, o);
        rom::rve::FullFieldPoint full(ff);
        rom::LawPoint direct(law);
        const auto a = drive(lc, full), b = drive(lc, direct);
        ASSERT_EQ(a.size(), 80u);
        ASSERT_EQ(b.size(), a.size());
        for (std::size_t k = 0; k < a.size(); ++k) {
            for (std::size_t c = 0; c < 3; ++c) EXPECT_NEAR(a[k].sig[c], b[k].sig[c], 1e-6) << k;
            EXPECT_NEAR(a[k].eps[1], b[k].eps[1], 1e-10) << k;
            EXPECT_LE(std::fabs(a[k].sig[1]), lc.tolerance) << k;
            EXPECT_LE(std::fabs(a[k].sig[2]) / 1.4142135623730951, lc.tolerance) << k;
        }
    }
}

// A cell solve that fails is retried in halves; the cell starts again from
// its committed state.
TEST(FullFieldPoint, CutBackOfAFailingCellSolve) {
    const rom::rve::Mesh mesh = cell(6, 8);
    rom::rve::SolverOptions o;
    o.max_iter = 3;
    rom::rve::FullField ff(mesh, o);
    rom::rve::FullFieldPoint point(ff);
    TempDir d;
    write_file(d / "case.toml", "shear = \"eps12\"\ncutbacks = 10\n[[block]]\nincrements = 1\neps11 = 0.03\nsig22 = 0\nsig12 = 0\n");
    std::ostringstream log;
    const auto incs = drive(rom::read_load_case(d / "case.toml"), point, {}, rom::Console(log));
    ASSERT_GT(incs.size(), 1u);
    EXPECT_EQ(incs.back().eps[0], 0.03);
    const auto l = lines_of(log.str());
    ASSERT_EQ(l.size(), incs.size() - 1) << log.str();  // each cut-back adds one increment
    EXPECT_EQ(l[0].rfind(" Cut-back: block 1, increment 1 (time 1): the point stopped: the full-field Newton "
                         "iteration did not converge in step 1 within 3 corrections",
                         0),
              0u)
        << l[0];
}

// rvereduce solve --load: the result file, sigeps_full.dat per increment, the
// stress targets met; compare --load: the uniaxial errors of the reduced
// model of the order of the strain-controlled ones.
TEST(RveLoad, SolveAndCompareUnderALoadCase) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    const auto s = run("rvereduce", d.path(), "", "solve --no-snapshots --load " + examples + "uniaxial.toml");
    ASSERT_EQ(s.status, 0) << s.err;
    const auto out = lines_of(s.out);
    ASSERT_EQ(out.size(), 3u) << s.out;
    EXPECT_EQ(out[1].rfind(" Load case " + examples + "uniaxial.toml: 80 increments with", 0), 0u) << out[1];
    EXPECT_EQ(out[2], " Wrote uniaxial.res, sigeps_full.dat.");
    const auto res = lines_of(read_file(d / "uniaxial.res"));
    ASSERT_EQ(res.size(), 11u + 80u);
    EXPECT_EQ(res[0], "# rvereduce solve: load case " + examples + "uniaxial.toml");
    EXPECT_EQ(res[10], "# column 10: inner [-] full-field Newton corrections");
    for (std::size_t k = 11; k < res.size(); ++k) {
        std::istringstream in(res[k]);
        double v[8];
        for (double& x : v) in >> x;
        EXPECT_LE(std::fabs(v[6]), 1e-6) << res[k];
        EXPECT_LE(std::fabs(v[7]), 1e-6) << res[k];
    }
    EXPECT_EQ(lines_of(read_file(d / "sigeps_full.dat")).size(), 81u);

    ASSERT_EQ(run("rvereduce", d.path(), "", "train --quiet --steps 8 --jobs 2").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "reduce --quiet --modes 6 --points 10,6").status, 0);
    const auto strain = run("rvereduce", d.path(), "", "compare --no-plot --direction 0.004,0,0");
    const auto load = run("rvereduce", d.path(), "", "compare --load " + examples + "uniaxial.toml");
    ASSERT_EQ(strain.status, 0) << strain.err;
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_NE(load.out.find("80 increments of the load case " + examples + "uniaxial.toml."), std::string::npos) << load.out;
    const double e_load = figure(load.out, " sig1 error", "largest"), e_strain = figure(strain.out, " sig1 error", "largest");
    EXPECT_GT(e_load, 0.0);
    EXPECT_LT(e_load, 2 * e_strain) << load.out << strain.out;
    EXPECT_LT(figure(load.out, " sig2 error", "largest"), 1e-8);  // both at the target
    EXPECT_LT(figure(load.out, " eps2 difference", "largest"), 0.05);
    EXPECT_EQ(figure(load.out, " eps1 difference", "largest"), 0.0);  // strain controlled
    const auto dat = lines_of(read_file(d / "compare.dat"));
    ASSERT_EQ(dat.size(), 80u);
    std::istringstream in(dat[0]);
    std::vector<double> v{std::istream_iterator<double>(in), std::istream_iterator<double>()};
    EXPECT_EQ(v.size(), 13u);  // step, strain, two stresses, the reduced model's strain
    // The plot: every component's stress against its strain, each model
    // along its own strain (22 and 12 are stress-controlled: the models'
    // answers), then the controlled quantities per increment: the strain 11,
    // the stresses 22 and 12.
    const std::string gnu = read_file(d / "compare.gnu");
    EXPECT_NE(gnu.find("set multiplot layout 2,3 "), std::string::npos) << gnu;
    for (const char* plot : {"plot 'compare.dat' using ($2*1000):8 ", "     '' using ($11*1000):5 with lines",
                             "plot 'compare.dat' using ($3*1000):9 ", "     '' using ($12*1000):6 with lines",
                             "plot 'compare.dat' using ($4*1000):10 ", "     '' using ($13*1000):7 with lines",
                             "set ylabel 'eps1 (x 1000), controlled'\nplot 'compare.dat' using 1:($2*1000) ",
                             "set ylabel 'sig2 (MPa), controlled'\nplot 'compare.dat' using 1:9 ",
                             "set ylabel 'sig3 = sqrt(2) sig12 (MPa), controlled'\nplot 'compare.dat' using 1:10 "})
        EXPECT_NE(gnu.find(plot), std::string::npos) << plot << "\n" << gnu;

    // Options that do not go with --load.
    for (const std::string& args : {std::string("solve --load x.toml --path p.dat"), std::string("solve --csv"),
                                    std::string("solve --load x.toml --vtu"), std::string("compare --load x.toml --steps 4")}) {
        const auto r = run("rvereduce", d.path(), "", args);
        EXPECT_EQ(r.status, 2) << args << "\n" << r.err;
    }
}
