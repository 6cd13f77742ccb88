// The offline chain of a 3-D cell: the default training set, training files
// whose heads plane-strain readers refuse, the reduction of a one-phase cell
// with a pore (weights, fractions, the modes against the training
// fluctuations), a model folder that the plane-strain loader and the
// strain clouds refuse, and the comparison of a 3-D cell with a reduced run.
#include <cmath>
#include <cstring>
#include <sstream>

#include <Eigen/Core>
#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include "testutil.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "offline/compare.h"
#include "offline/reduce.h"
#include "toolkit/ffread.h"

namespace {

using namespace rom::rve;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

const rom::Console quiet;

Mesh cube(int n, double radius) {
    CellLayout l = default_layout_3d();
    l.n = n, l.radius = radius;
    return make_unit_cell(l);
}

std::int32_t int_at(const std::string& bytes, std::size_t at) {
    std::int32_t v = 0;
    std::memcpy(&v, bytes.data() + at, sizeof v);
    return v;
}

std::vector<double> values_of(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

TEST(Chain3d, DefaultSetIsTwelvePathsOfTheDriversShape) {
    const auto paths = default_training3(80);
    const char* names[] = {"driver",   "11",       "22",       "33",       "23",       "13",
                           "12",       "11-22+12", "22-33+23", "11-33+13", "11+22+33", "23+13+12"};
    ASSERT_EQ(paths.size(), 12u);
    const double B = std::sin(1.571 * 1.0000000000000002);  // the peak: t = 20 additions of 0.05
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(paths[i].name, names[i]);
        EXPECT_TRUE(paths[i].strains.empty());
        ASSERT_EQ(paths[i].strains6.size(), 80u);
        double n2 = 0;
        for (const double e : paths[i].strains6[19]) n2 += e * e;
        EXPECT_NEAR(std::sqrt(n2), driver_amplitude() * B, 1e-15) << i;
    }
    EXPECT_EQ(paths[0].strains6, driver_path6(driver_direction6, 1.0, 80));
    // Axial paths along their own component alone, load, unload and reverse.
    for (std::size_t c = 0; c < 6; ++c)
        for (std::size_t j = 0; j < 6; ++j)
            EXPECT_EQ(paths[1 + c].strains6[19][j] != 0.0, j == c) << c << " " << j;
    EXPECT_LT(paths[3].strains6[59][2], 0.0);
    EXPECT_GT(paths[3].strains6[19][2], 0.0);
    EXPECT_EQ(default_training3(5, 2.0)[4].strains6.size(), 5u);
    EXPECT_NEAR(default_training3(8, 2.0)[4].strains6[1][3], 2.0 * driver_amplitude() * std::sin(1.571), 1e-15);
}

// The heads carry the cell's dimension (snapshots) and components (stresses):
// the plane-strain readers refuse them as files of another kind.
TEST(Chain3d, TrainingFileHeadsAreRefusedByPlaneStrainReaders) {
    TempDir dir;
    const Mesh mesh = cube(3, 0.3);
    const std::vector<TrainingPath> paths = {{"a", {}, driver_path6({0.002, 0, 0, 0, 0, 0.001}, 1.0, 2)},
                                             {"b", {}, {{0, 0, 0.001, 0.0005, 0, 0}}}};
    const TrainSummary sum = train(mesh, paths, SolverOptions{}, dir / "u.bin", dir / "s.bin", nullptr, quiet, 2);
    EXPECT_EQ(sum.steps, (std::vector<int>{2, 1}));
    const std::string u = read_file(dir / "u.bin"), s = read_file(dir / "s.bin");
    EXPECT_EQ(u.substr(0, 8), "RVESNAP2");
    EXPECT_EQ(int_at(u, 8), 3);
    EXPECT_EQ(int_at(u, 12), mesh.numnp);
    EXPECT_EQ(s.substr(0, 8), "RVESTRS2");
    EXPECT_EQ(int_at(s, 8), 6);
    EXPECT_EQ(int_at(s, 12), 8 * mesh.numel);
    // The last record of each: path b's step from the unloaded state.
    FullField ff(mesh, SolverOptions{});
    const std::array<double, 6> e{0, 0, 0.001, 0.0005, 0, 0};
    ff.solve_step(StateVec(std::span<const double>(e)), 1, quiet);
    const std::size_t nu = 3 * static_cast<std::size_t>(mesh.numnp), ns = 6 * 8 * static_cast<std::size_t>(mesh.numel);
    std::vector<double> last(nu), sig(ns);
    std::memcpy(last.data(), u.data() + 16 + 2 * (6 + nu) * 8 + 6 * 8, nu * 8);
    std::memcpy(sig.data(), s.data() + 16 + 2 * ns * 8, ns * 8);
    EXPECT_EQ(last, ff.nodal_fluctuation());
    EXPECT_EQ(sig, std::vector<double>(ff.point_stress().begin(), ff.point_stress().end()));

    const rom::Error a = romtest::thrown([&] { read_snapshots(dir / "u.bin"); });
    EXPECT_EQ(a.kind(), rom::ErrorKind::Input);
    EXPECT_EQ(std::string(a.what()), (dir / "u.bin").string() + ": not a snapshot file of rvereduce");
    const rom::Error b = romtest::thrown([&] { read_stresses(dir / "s.bin"); });
    EXPECT_EQ(std::string(b.what()), (dir / "s.bin").string() + ": not a stress file of rvereduce");
    // A plane-strain path is not one of a 3-D cell.
    EXPECT_THROW(train(mesh, {{"c", {{0.001, 0, 0}}}}, SolverOptions{}, dir / "v.bin", dir / "t.bin", nullptr, quiet),
                 rom::Error);
}

/// A folder with the 4 x 4 x 4 cube whose one inclusion element is a pore:
/// one (elastic) phase of 63 elements.
void one_phase_cell(const TempDir& dir) {
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --dim 3 --cells 4 --inclusion-elements 1").status, 0);
    std::string kept;
    int n = 0;
    for (const std::string& line : romtest::lines_of(read_file(dir / "elements_micro.dat"))) {
        std::vector<double> v = values_of(line);
        if (v.size() != 11 || v[2] != 1) continue;
        std::ostringstream l;
        l << ++n;
        for (std::size_t i = 1; i < v.size(); ++i) l << ' ' << static_cast<int>(v[i]);
        kept += l.str() + "\n";
    }
    ASSERT_EQ(n, 63);
    write_file(dir / "elements_micro.dat", kept);
}

TEST(Chain3d, OnePhaseCellReducesToModesOfItsFluctuations) {
    TempDir dir;
    one_phase_cell(dir);
    const auto t = run("rvereduce", dir.path(), "", "train --quiet --steps 3 --jobs 2");
    ASSERT_EQ(t.status, 0) << t.err;
    // The phase is elastic: the fluctuations span the six unit strains' fields.
    const auto r7 = run("rvereduce", dir.path(), "", "reduce --quiet --modes 7 --points 504");
    EXPECT_EQ(r7.status, 2);
    EXPECT_NE(r7.err.find("--modes 7: the snapshots hold only 6 modes"), std::string::npos) << r7.err;
    const auto r = run("rvereduce", dir.path(), "", "reduce --modes 6 --points 504");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Found 36 snapshots of 125 nodes and 504 Gauss points."), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("afull3_<p>_<kkk>.dat."), std::string::npos) << r.out;

    const auto md = romtest::lines_of(read_file(dir / "modeldata.dat"));
    ASSERT_EQ(md.size(), 4u);
    EXPECT_EQ(md[1], "ndim=3 nen=8");
    EXPECT_EQ(values_of(md[2]), std::vector<double>{504});
    EXPECT_EQ(values_of(md[3]), std::vector<double>{63.0 / 64.0});  // over the box: the pore counts
    // The full quadrature of the phase: weights that sum to 1 (the phase
    // average; the fraction scales it), sample points that are all the points.
    double sumw = 0;
    const auto ww = romtest::lines_of(read_file(dir / "WW_1.dat"));
    ASSERT_EQ(ww.size(), 504u);
    for (const std::string& w : ww) sumw += values_of(w)[0];
    EXPECT_NEAR(sumw, 1.0, 1e-13);
    for (int k = 1; k <= 6; ++k) {
        const std::string kkk = "00" + std::to_string(k);
        const std::string aa = read_file(dir / ("aa_1_" + kkk + ".dat"));
        EXPECT_EQ(aa, read_file(dir / ("afull3_1_" + kkk + ".dat"))) << k;
        const auto lines = romtest::lines_of(aa);
        ASSERT_EQ(lines.size(), 504u);
        EXPECT_EQ(values_of(lines[0]).size(), 6u);
    }

    // The modes against the snapshots: orthonormal in the strain product,
    // and every training fluctuation in their span.
    const Mesh mesh = read_mesh(dir.path());
    const Geometry geo = element_geometry(mesh);
    const auto modes = romtest::lines_of(read_file(dir / "modes_micro.dat"));
    ASSERT_EQ(modes.size(), 6u);
    Eigen::MatrixXd psi(3 * mesh.numnp, 6);
    for (int k = 0; k < 6; ++k) {
        const std::vector<double> v = values_of(modes[static_cast<std::size_t>(k)]);
        ASSERT_EQ(v.size(), 375u);
        psi.col(k) = Eigen::Map<const Eigen::VectorXd>(v.data(), 375);
    }
    const std::string u = read_file(dir / "snapshots_train.bin");
    Eigen::MatrixXd U(375, 36);
    for (int s = 0; s < 36; ++s) std::memcpy(U.col(s).data(), u.data() + 16 + (s * 381 + 6) * 8, 375 * 8);
    const Eigen::MatrixXd ep = point_strains(mesh, geo, psi), es = point_strains(mesh, geo, U);
    ASSERT_EQ(ep.rows(), 6 * 504);
    Eigen::VectorXd w(6 * 504);
    for (int q = 0; q < 504; ++q) w.segment(6 * q, 6).setConstant(geo.dv[static_cast<std::size_t>(q)] / geo.area);
    const Eigen::MatrixXd G = ep.transpose() * w.asDiagonal() * ep;
    EXPECT_LT((G - Eigen::MatrixXd::Identity(6, 6)).cwiseAbs().maxCoeff(), 1e-12) << G;
    const Eigen::MatrixXd R = es - ep * (ep.transpose() * w.asDiagonal() * es);
    double worst = 0;
    for (int s = 0; s < 36; ++s) {
        const double n2 = es.col(s).cwiseAbs2().dot(w);
        ASSERT_GT(n2, 1e-16) << s;  // the pore makes the fluctuations
        worst = std::max(worst, std::sqrt(R.col(s).cwiseAbs2().dot(w) / n2));
    }
    EXPECT_LT(worst, 1e-9);
    // The shares printed are those of the eigenvalues of the snapshots' Gram
    // matrix in the strain product.
    const Eigen::MatrixXd C = es.transpose() * w.asDiagonal() * es;
    const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(C);
    std::istringstream out(r.out);
    int k = 0;
    for (std::string line; std::getline(out, line);) {
        const auto at = line.find("energy share=");
        if (at == std::string::npos) continue;
        const double share = std::stod(line.substr(at + 13));
        const double expected = eig.eigenvalues()[35 - k] / C.trace();
        // The console shows six significant digits.
        EXPECT_NEAR(share, expected, 1e-5 * std::max(expected, 1e-3)) << line;
        ++k;
    }
    EXPECT_EQ(k, 6);
}

// The model folder of a 3-D cell: rompoint drives it (six components),
// microfields writes its fields, and cloudreel finds no afull_ file.
TEST(Chain3d, TheModelFolderRunsInRompointAndPlaneStrainProgramsRefuseIt) {
    TempDir dir;
    one_phase_cell(dir);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 2 --jobs 2").status, 0);
    const auto r = run("rvereduce", dir.path(), "", "reduce --quiet --modes 4 --points 12");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(romtest::lines_of(read_file(dir / "modeldata.dat"))[1], "ndim=3 nen=8");
    const auto files = romtest::files_in(dir.path());
    for (const std::string& f : files) EXPECT_NE(f.rfind("afull_", 0), 0u) << f;
    EXPECT_TRUE(files.count("afull3_1_004.dat"));
    EXPECT_EQ(romtest::lines_of(read_file(dir / "aa_1_001.dat")).size(),
              romtest::lines_of(read_file(dir / "WW_1.dat")).size());
    const auto rp = run("rompoint", dir.path(), "\n");
    ASSERT_EQ(rp.status, 0) << rp.err;
    const auto sigeps = romtest::lines_of(read_file(dir / "sigeps.dat"));
    ASSERT_EQ(sigeps.size(), 81u);
    EXPECT_EQ(romtest::numbers(sigeps[40]).size(), 12u);
    const auto mf = run("microfields", dir.path());
    EXPECT_EQ(mf.status, 0) << mf.err;
    EXPECT_TRUE(romtest::files_in(dir.path()).count("fields_0000080.vtu"));
    const auto cr = run("cloudreel", dir.path());
    EXPECT_EQ(cr.status, 2);
    EXPECT_EQ(cr.err.rfind("cloudreel: afull_1_001.dat: cannot open for reading", 0), 0u) << cr.err;
}

// The comparison of a 3-D cell against a reduced run: a run that is the full
// field itself has no error, one a per cent off everywhere has the per cent
// of each component's largest stress, one of another length is refused.
TEST(Chain3d, CompareMeasuresAReducedRunAgainstTheFullField) {
    TempDir dir;
    const Mesh mesh = cube(3, 0.3);
    const StrainPath6 path = driver_path6({0.002, -0.001, 0.0005, 0.001, 0, 0.003}, 1.0, 4);
    double factor = 1.0;
    const ReducedRun3 same = [&](const std::filesystem::path& d, const StrainPath6& p) {
        EXPECT_EQ(d, dir.path());
        FullField ff(mesh, SolverOptions{});
        std::vector<std::array<double, 6>> out;
        int k = 0;
        for (const auto& e : p) {
            const StepResult r = ff.solve_step(StateVec(std::span<const double>(e)), ++k, quiet);
            std::array<double, 6> s{};
            for (std::size_t c = 0; c < 6; ++c) s[c] = factor * r.sig[c];
            out.push_back(s);
        }
        return out;
    };
    FullField a(mesh, SolverOptions{});
    const Comparison3 c = compare_models3(same, dir.path(), a, path);
    ASSERT_EQ(c.full.size(), 4u);
    EXPECT_GT(c.reference, 0.0);
    for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(c.largest[j], 0.0) << j;
    EXPECT_EQ(c.reduced, c.full);

    factor = 1.01;
    FullField b(mesh, SolverOptions{});
    const Comparison3 d = compare_models3(same, dir.path(), b, path);
    double ref = 0;
    for (const auto& s : d.full) {
        double n2 = 0;
        for (const double v : s) n2 += v * v;
        ref = std::max(ref, std::sqrt(n2));
    }
    EXPECT_EQ(d.reference, ref);
    for (std::size_t j = 0; j < 6; ++j) {
        double m = 0;
        for (const auto& s : d.full) m = std::max(m, std::fabs(s[j]));
        EXPECT_NEAR(d.largest[j], 0.01 * m / ref, 1e-12) << j;
        EXPECT_GT(d.rms[j], 0.0) << j;
    }
    write_compare_dat(dir / "compare.dat", d);
    const auto lines = romtest::lines_of(read_file(dir / "compare.dat"));
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<double> v = values_of(lines[3]);
    ASSERT_EQ(v.size(), 19u);
    EXPECT_EQ(v[0], 4);
    EXPECT_EQ(v[6], path[3][5]);
    EXPECT_EQ(v[13], d.full[3][0]);

    const ReducedRun3 short_run = [&](const std::filesystem::path&, const StrainPath6&) {
        return std::vector<std::array<double, 6>>(3);
    };
    FullField e(mesh, SolverOptions{});
    const rom::Error err = romtest::thrown([&] { compare_models3(short_run, dir.path(), e, path); });
    EXPECT_EQ(std::string(err.what()), "compare: the reduced model gave 3 stresses for a path of 4 steps");
}

}  // namespace
