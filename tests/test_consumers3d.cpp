// The commands that read a model folder, on a 3-D cell's: the chain mesh
// --dim 3, train and reduce on the 4 x 4 x 4 cube, then compare along paths
// of six components and a load case of six (the reduced model of many modes
// with every Gauss point as a sample point against the full field it was
// made from), stiffness --model against the cell's, and microfields' VTU
// files of hexahedra as VTK reads them. Validation refuses a 3-D model.
#include <cmath>
#include <cstdlib>
#include <sstream>

#include <gtest/gtest.h>

#include "testutil.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "mixed/mixed.h"
#include "mixed/paths.h"
#include "offline/fullpoint.h"

namespace {

namespace fs = std::filesystem;
using namespace rom::rve;
using romtest::lines_of;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

std::vector<double> values_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

std::vector<std::vector<double>> rows_of(const fs::path& file) {
    std::vector<std::vector<double>> r;
    for (const std::string& l : lines_of(read_file(file))) r.push_back(values_of(l));
    return r;
}

// The number after `key` in `text`.
double number_after(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) {
        ADD_FAILURE() << "no " << key << " in\n" << text;
        return NAN;
    }
    // The console shows relative figures in percent ("0.08869 %"): as fractions here.
    std::size_t used = 0;
    const std::string rest = text.substr(at + key.size());
    const double v = std::stod(rest, &used);
    return rest.compare(used, 2, " %") == 0 ? v / 100.0 : v;
}

const char* const stress_names[6] = {"sig11", "sig22", "sig33", "sig23", "sig13", "sig12"};

// One chain for every test: the cell, its training and a model of 40 modes
// whose sample points are all the Gauss points of both phases.
class Consumers3d : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        chain_ = new TempDir;
        const fs::path d = chain_->path();
        ASSERT_EQ(run("rvereduce", d, "", "mesh --quiet --dim 3 --cells 4").status, 0);
        int per_phase[2] = {0, 0};
        for (const auto& row : rows_of(d / "elements_micro.dat")) ++per_phase[static_cast<int>(row[2]) - 1];
        const auto t = run("rvereduce", d, "", "train --quiet --steps 4 --jobs 2");
        ASSERT_EQ(t.status, 0) << t.err;
        const auto r = run("rvereduce", d, "",
                           "reduce --quiet --modes 40 --points " + std::to_string(8 * per_phase[0]) + "," +
                               std::to_string(8 * per_phase[1]));
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_EQ(lines_of(read_file(d / "modeldata.dat"))[1], "ndim=3 nen=8");
    }
    static void TearDownTestSuite() {
        delete chain_;
        chain_ = nullptr;
    }
    // A folder holding the chain's files, for one test to write into.
    static void copy_chain(const TempDir& to) { romtest::copy_folder(chain_->path(), to.path()); }
    static TempDir* chain_;
};
TempDir* Consumers3d::chain_ = nullptr;

// Along rompoint's own path the reduced stresses are rompoint's, the
// full-field ones those of the cell solved step by step, and the two agree
// closely; compare.dat holds six components of each.
TEST_F(Consumers3d, CompareAlongTheDriversPathIsRompointAgainstTheCell) {
    TempDir d;
    copy_chain(d);
    const auto c = run("rvereduce", d.path(), "", "compare --no-plot");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("Reduced model: 40 modes, 512 sample points; full-field model: 64 elements, 189 unknowns; 80 "
                         "load steps."),
              std::string::npos)
        << c.out;
    // The training took this path in 4 steps, not 80: the plastic histories
    // differ a little.
    for (const char* name : stress_names) {
        const double largest = number_after(c.out, std::string(name) + " error relative to it: largest=");
        EXPECT_LT(largest, 1e-2) << name;
        EXPECT_GT(largest, 0.0) << name;
    }
    EXPECT_NE(c.out.find("Wrote compare.dat."), std::string::npos);
    const auto rows = rows_of(d / "compare.dat");
    ASSERT_EQ(rows.size(), 80u);
    for (const auto& r : rows) ASSERT_EQ(r.size(), 19u);

    ASSERT_EQ(run("rompoint", d.path(), "\n").status, 0);
    const auto sigeps = rows_of(d / "sigeps.dat");
    ASSERT_EQ(sigeps.size(), 81u);
    const Mesh mesh = read_mesh(d.path());
    FullField ff(mesh, SolverOptions{});
    const StrainPath6 path = driver_path6(driver_direction6, 1.0, 80);
    double worst_reduced = 0, worst_full = 0;
    for (std::size_t k = 0; k < 80; ++k) {
        const StepResult s = ff.solve_step(StateVec(std::span<const double>(path[k])), static_cast<int>(k + 1), rom::Console());
        EXPECT_EQ(rows[k][0], static_cast<double>(k + 1));
        for (std::size_t j = 0; j < 6; ++j) {
            EXPECT_EQ(rows[k][1 + j], sigeps[k + 1][2 * j]) << k << " " << j;  // the strains rompoint took
            const double scale = 1.0 + std::fabs(s.sig[j]);
            worst_reduced = std::max(worst_reduced, std::fabs(rows[k][7 + j] - sigeps[k + 1][2 * j + 1]) / scale);
            worst_full = std::max(worst_full, std::fabs(rows[k][13 + j] - s.sig[j]) / scale);
        }
    }
    EXPECT_LT(worst_reduced, 1e-12);
    EXPECT_LT(worst_full, 1e-12);

    // The training's own path (4 steps) lies in the span of the 40 modes
    // but for the snapshots the truncation left: the errors are far smaller.
    const auto t = run("rvereduce", d.path(), "", "compare --no-plot --steps 4");
    ASSERT_EQ(t.status, 0) << t.err;
    for (const char* name : stress_names)
        EXPECT_LT(number_after(t.out, std::string(name) + " error relative to it: largest="), 1e-4) << name;
}

// --path of six strains per line and --direction of six: the strains are
// those asked for; the picture is a 2 x 3 layout of the six components.
TEST_F(Consumers3d, CompareTakesPathsAndDirectionsOfSixComponents) {
    TempDir d;
    copy_chain(d);
    write_file(d / "path.txt",
               "0.0004 -0.0002 0.0001 0.0003 -0.0001 0.0002\n"
               "0.0008 0.0001 -0.0003 0.0005 0.0002 -0.0004\n"
               "0.0002 0.0006 0.0004 -0.0002 0.0007 0.0001\n");
    const auto p = run("rvereduce", d.path(), "", "compare --path path.txt");
    ASSERT_EQ(p.status, 0) << p.err;
    const auto rows = rows_of(d / "compare.dat");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1], (std::vector<double>{2, 0.0008, 0.0001, -0.0003, 0.0005, 0.0002, -0.0004, rows[1][7], rows[1][8],
                                            rows[1][9], rows[1][10], rows[1][11], rows[1][12], rows[1][13], rows[1][14],
                                            rows[1][15], rows[1][16], rows[1][17], rows[1][18]}));
    for (const char* name : stress_names)
        EXPECT_LT(number_after(p.out, std::string(name) + " error relative to it: largest="), 1e-3) << name;
    const std::string gnu = read_file(d / "compare.gnu");
    EXPECT_NE(gnu.find("set multiplot layout 2,3 title 'Reduced model (40 modes, 512 sample points) and full-field "
                       "model (64 elements)'\n"),
              std::string::npos);
    std::size_t plots = 0;
    for (const std::string& l : lines_of(gnu)) plots += l.rfind("plot 'compare.dat' using ", 0) == 0;
    EXPECT_EQ(plots, 6u);
    EXPECT_NE(gnu.find("using ($7*1000):19 with points"), std::string::npos) << gnu;  // 12 against 12

    const auto q = run("rvereduce", d.path(), "", "compare --no-plot --steps 4 --direction 0,0,0.002,0,0.001,0");
    ASSERT_EQ(q.status, 0) << q.err;
    const auto r = rows_of(d / "compare.dat");
    const StrainPath6 path = driver_path6({0, 0, 0.002, 0, 0.001, 0}, 1.0, 4);
    ASSERT_EQ(r.size(), 4u);
    for (std::size_t k = 0; k < 4; ++k)
        for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(r[k][1 + j], path[k][j]);
    const auto bad = run("rvereduce", d.path(), "", "compare --direction 1,0,0");
    EXPECT_EQ(bad.status, 2);
}

// A load case of six components: both models under the same mixed control,
// the stress-controlled components at their targets in both, the strain
// answered per model (columns 20 to 25), the strain-controlled ones equal.
TEST_F(Consumers3d, CompareFollowsALoadCaseOfSixComponents) {
    TempDir d;
    copy_chain(d);
    write_file(d / "tension.toml",
               "shear = \"eps12\"\n"
               "[[block]]\nincrements = 3\neps11 = 0.002\nsig22 = 0.0\nsig33 = 0.0\neps12 = 0.0005\nsig13 = 0.0\n"
               "sig23 = 0.0\n");
    const auto c = run("rvereduce", d.path(), "", "compare --no-plot --load tension.toml");
    ASSERT_EQ(c.status, 0) << c.err;
    EXPECT_NE(c.out.find("3 increments of the load case tension.toml."), std::string::npos) << c.out;
    EXPECT_EQ(number_after(c.out, "eps11 difference relative to it: largest="), 0.0);
    EXPECT_EQ(number_after(c.out, "eps12 difference relative to it: largest="), 0.0);
    EXPECT_LT(number_after(c.out, "eps22 difference relative to it: largest="), 1e-3);
    EXPECT_LT(number_after(c.out, "sig11 error relative to it: largest="), 1e-3);
    const auto rows = rows_of(d / "compare.dat");
    ASSERT_EQ(rows.size(), 3u);
    for (const auto& r : rows) {
        ASSERT_EQ(r.size(), 25u);
        for (const std::size_t j : {1u, 2u, 3u, 4u})  // 22, 33, 23, 13: stress controlled, zero
            EXPECT_LT(std::fabs(r[7 + j]) + std::fabs(r[13 + j]), 2e-6) << j;
        EXPECT_EQ(r[19], r[1]);
        EXPECT_EQ(r[24], r[6]);
        EXPECT_LT(r[20], 0.0);  // the lateral contraction, in the reduced model too
    }
    EXPECT_NEAR(rows[2][1], 0.002, 1e-15);
    EXPECT_NEAR(rows[2][6], 0.0005 * std::sqrt(2.0), 1e-15);
    const auto plane = run("rvereduce", d.path(), "", "compare --no-plot --load tension.toml --steps 3");
    EXPECT_EQ(plane.status, 2);
}

// The model's stiffness is the point's tangent at zero strain: 6 x 6, close
// to the cell's.
TEST_F(Consumers3d, StiffnessOfTheModelIsCloseToTheCells) {
    TempDir d;
    copy_chain(d);
    const auto m = run("rvereduce", d.path(), "", "stiffness --model .");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("Effective stiffness of the reduced model of .:\n"), std::string::npos) << m.out;
    const std::string model = read_file(d / "stiffness.dat");
    const auto c = run("rvereduce", d.path(), "", "stiffness");
    ASSERT_EQ(c.status, 0) << c.err;
    const std::string cell = read_file(d / "stiffness.dat");
    const auto a = lines_of(model), b = lines_of(cell);
    ASSERT_EQ(a.size(), 7u);
    ASSERT_EQ(b.size(), 7u);
    EXPECT_EQ(a[0], "# Voigt order 11,22,33,12,13,23; engineering shear strains; MPa");
    double largest = 0, worst = 0;
    for (std::size_t i = 1; i < 7; ++i) {
        const auto ra = values_of(a[i]), rb = values_of(b[i]);
        ASSERT_EQ(ra.size(), 6u);
        for (std::size_t j = 0; j < 6; ++j) {
            largest = std::max(largest, std::fabs(rb[j]));
            worst = std::max(worst, std::fabs(ra[j] - rb[j]));
        }
    }
    EXPECT_GT(largest, 1e5);
    EXPECT_LT(worst / largest, 1e-4);
    EXPECT_GT(worst, 0.0);  // a model, not the cell itself
    const double e1 = number_after(m.out, "E1="), e1c = number_after(c.out, "E1=");
    EXPECT_NEAR(e1, e1c, 1e-4 * e1c);
}

// microfields on the model's rompoint run: the output and fields series of
// hexahedra, read by VTK's own reader, the fluctuation of three components,
// the displacement its sum with the macroscopic strain times the position.
TEST_F(Consumers3d, MicrofieldsWritesHexahedraThatVtkReads) {
    TempDir d;
    copy_chain(d);
    ASSERT_EQ(run("rompoint", d.path(), "\n").status, 0);
    const auto mf = run("microfields", d.path(), "", "--gauss-points --steps 40:40");
    ASSERT_EQ(mf.status, 0) << mf.err;
    EXPECT_NE(mf.out.find("Wrote output_0000040.vtu for load step          40\n"), std::string::npos) << mf.out;
    const char* const python = ROM_PYTHON;
    if (std::system((std::string(python) + " -c 'import vtk' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    const auto r = run(python, d.path(), "",
                       "'" ROM_SOURCE_DIR "/tests/vtk_dump.py' fields_0000040.vtu output_0000040.vtu "
                       "fields_gauss_0000040.vtu");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_GE(l.size(), 10u) << r.out;
    EXPECT_EQ(l[0], "file fields_0000040.vtu error 0 points 125 cells 64");
    EXPECT_EQ(l[2], "cell0 [0, 1, 6, 5, 25, 26, 31, 30] types [12]");
    const std::string arrays[] = {"point 'displacement' double 3: ", "point 'fluctuation' double 3: ",
                                  "cell 'stress' double 6: n=384 ",  "cell 'strain' double 6: n=384 ",
                                  "cell 'plastic_strain' double 6: ", "cell 'equivalent_plastic_strain' double 1: n=64 ",
                                  "cell 'phase' int 1: n=64 "};
    for (std::size_t i = 0; i < std::size(arrays); ++i) EXPECT_EQ(l[3 + i].rfind(arrays[i], 0), 0u) << l[3 + i];
    const auto sum_of = [](const std::string& line) { return std::stod(line.substr(line.find("sum=") + 4)); };
    // Over all nodes the sum of (E x)_i, E the tensor of step 40's strain.
    const auto e = rows_of(d / "sigeps.dat")[40];
    const double s2 = std::sqrt(2.0);
    const double E[3][3] = {{e[0], e[10] / s2, e[8] / s2}, {e[10] / s2, e[2], e[6] / s2}, {e[8] / s2, e[6] / s2, e[4]}};
    double macro = 0.0;
    for (const auto& node : rows_of(d / "nodes_micro.dat"))
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) macro += E[i][j] * node[static_cast<std::size_t>(2 + j)];
    EXPECT_NEAR(sum_of(l[3]) - sum_of(l[4]), macro, 1e-12);
    EXPECT_GT(std::fabs(sum_of(l[4])), 1e-6);  // a fluctuation there is
    // The output series: hexahedra too, and its fluctuation that of the fields.
    bool output_cells = false;
    for (std::size_t i = 0; i + 2 < l.size(); ++i)
        if (l[i] == "file output_0000040.vtu error 0 points 125 cells 64")
            output_cells = l[i + 2] == "cell0 [0, 1, 6, 5, 25, 26, 31, 30] types [12]";
    EXPECT_TRUE(output_cells) << r.out;
    EXPECT_NE(r.out.find("file fields_gauss_0000040.vtu error 0 points 512 cells 512"), std::string::npos) << r.out;
}

// The full-field point of six components: its tangent is the derivative of
// the cell's average stress in the plastic range, an evaluation leaves the
// committed state alone, and a load case drives it to its stress targets.
TEST(FullFieldPoint6, TangentAgreesWithFiniteDifferencesAndStressTargetsAreMet) {
    CellLayout l = default_layout_3d();
    l.n = 3, l.radius = 0.3;
    const Mesh mesh = make_unit_cell(l);
    SolverOptions o;
    o.rtol = 0, o.atol = 1e-11;
    FullField ff(mesh, o);
    FullFieldPoint6 point(ff);
    const rom::Strain6 e{0.004, -0.001, 0.0005, 0.002, -0.0015, 0.003};
    rom::Strain6 s1{}, s2{};
    rom::Tangent6 c1{}, c2{};
    point.evaluate(e, s1, c1);
    point.evaluate(e, s2, c2);  // from the committed (unloaded) state again
    EXPECT_EQ(s1, s2);
    EXPECT_EQ(c1, c2);
    EXPECT_GT(std::fabs(s1[5]), 100.0);
    point.commit();
    double alpha = 0;
    for (int q = 1; q <= 8 * mesh.numel; ++q) alpha = std::max(alpha, ff.point_alpha(q));
    EXPECT_GT(alpha, 1e-4);  // well into the plastic range
    const rom::Strain6 next{0.0045, -0.001, 0.0007, 0.0022, -0.0015, 0.0032};
    rom::Strain6 s{};
    rom::Tangent6 c{};
    point.evaluate(next, s, c);
    EXPECT_LT(rom::tangent_difference(point, next, c, 1e-7), 1e-4);
    // The tangent is not the elastic one there.
    FullField fresh(mesh, o);
    FullFieldPoint6 elastic(fresh);
    rom::Tangent6 ce{};
    elastic.evaluate({1e-9, 0, 0, 0, 0, 0}, s, ce);
    EXPECT_GT(std::fabs(ce[0] - c[0]), 0.05 * ce[0]);

    rom::LoadCase lc;
    lc.file = "uniaxial 33";
    lc.components = 6;
    rom::LoadSegment seg;
    seg.stress = {true, true, true};
    seg.target = {0, 0, 0};
    seg.stress_out = {false, true, true};
    seg.target_out = {0.003, 0, 0};
    seg.increments = 3;
    lc.segments = {seg};
    lc.blocks = 1;
    FullField g(mesh, o);
    FullFieldPoint6 driven(g);
    std::vector<rom::Increment6> incs;
    rom::run_load_case(lc, driven, rom::Console(), [&](const rom::Increment6& i) { incs.push_back(i); });
    ASSERT_EQ(incs.size(), 3u);
    EXPECT_EQ(driven.committed(), 3);
    EXPECT_NEAR(incs[2].eps[2], 0.003, 1e-15);
    for (const std::size_t j : {0u, 1u, 3u, 4u, 5u}) EXPECT_LE(std::fabs(incs[2].sig[j]), lc.tolerance) << j;
    EXPECT_LT(incs[2].eps[0], 0.0);
    EXPECT_GT(incs[2].sig[2], 100.0);
}

// Validation is of plane-strain models only so far: a 3-D model is refused
// by name, before anything is written.
TEST_F(Consumers3d, ValidationRefusesA3dModel) {
    TempDir d;
    copy_chain(d);
    const auto before = romtest::files_in(d.path());
    const auto v = run("rvereduce", d.path(), "", "validate");
    EXPECT_EQ(v.status, 2);
    EXPECT_EQ(v.err, "rvereduce: validate: the model of . is one of 3-D cells; validation runs plane-strain models "
                     "only so far (rvereduce compare drives a 3-D model and its cell along a path of six components "
                     "or a load case)\n");
    const auto r = run("rvereduce", d.path(), "", "reduce --quiet --modes 4 --points 20,20 --validate");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("rvereduce: reduce --validate: the cell is a 3-D one; validation runs", 0), 0u) << r.err;
    const auto s = run("rvereduce", d.path(), "", "reduce --quiet");
    EXPECT_EQ(s.status, 2);
    EXPECT_EQ(s.err.rfind("rvereduce: reduce: a 3-D cell needs --modes and --points", 0), 0u) << s.err;
    EXPECT_EQ(romtest::files_in(d.path()), before);
    EXPECT_EQ(read_file(d / "modeldata.dat"), read_file(chain_->path() / "modeldata.dat"));
}

}  // namespace
