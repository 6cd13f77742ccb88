// The offline stage's full-field model: unit-cell mesh, periodic pairs, the
// nonlinear solve against closed-form and material-point answers, the
// program's files and its errors.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "laws/laws.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "offline/output.h"
#include "offline/reduce.h"
#include "cell/periodic.h"
#include "toolkit/progress.h"
#include "testutil.h"

using namespace rom::rve;
using namespace romtest;

namespace {

/// An n x n cell of phase 1 whose interior nodes are moved off the grid, so
/// that no element is a square (the edges stay straight and periodic).
Mesh distorted_cell(int n) {
    CellLayout layout;
    layout.n = n;
    Mesh m = make_unit_cell(layout);
    const double h = 1.0 / n;
    for (int j = 1; j < n; ++j)
        for (int i = 1; i < n; ++i) {
            const int k = j * (n + 1) + i + 1;
            m.xx(1, k) += 0.2 * h * std::sin(3.0 * i + 7.0 * j);
            m.xx(2, k) += 0.2 * h * std::cos(5.0 * i + 2.0 * j);
        }
    return m;
}

/// umat02 of a three-component strain, as three components.
Vec3 umat02_3(const Vec3& e) {
    std::array<double, 6> eps{e[0], e[1], 0, 0, 0, e[2]}, sig{};
    std::array<double, 36> c{};
    double energy = 0;
    rom::umat02(eps, energy, sig, c);
    return {sig[0], sig[1], sig[5]};
}

const rom::Console quiet;

}  // namespace

TEST(RveMesh, DefaultCellHas622InclusionElementsAnd10056MatrixPoints) {
    TempDir dir;
    const auto r = run("rvereduce", dir.path(), "", "mesh");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_EQ(out[0], " Wrote nodes_micro.dat with 3249 nodes and elements_micro.dat with 3136 elements.");
    EXPECT_EQ(out[1], " Phase 1 (matrix): 2514 elements, 10056 Gauss points.");
    const Mesh m = read_mesh(dir.path());
    EXPECT_EQ(m.numnp, 57 * 57);
    EXPECT_EQ(m.numel, 56 * 56);
    EXPECT_EQ(m.nph, 2);
    EXPECT_EQ(count_phase(m, 2), 622);
    const auto nodes = lines_of(read_file(dir / "nodes_micro.dat"));
    EXPECT_EQ(nodes[1], "           2           0   1.7857142857142856E-002   0.0000000000000000     ");
    const auto els = lines_of(read_file(dir / "elements_micro.dat"));
    EXPECT_EQ(els[0], "           1           1           1           1           2          59          58");
    // Counter-clockwise everywhere: every Gauss point has det J = h^2 / 4.
    const Geometry g = element_geometry(m);
    for (double dv : g.dv) EXPECT_NEAR(dv, 0.25 / (56.0 * 56.0), 1e-12 * dv);
}

TEST(RveMesh, RadiusFractionAndCountOptions) {
    struct Case {
        std::string args;
        int inclusion;
    };
    const Case cases[] = {
        {"--cells 10 --inclusion-elements 13 --centre 0.5,0.5", 0},  // a count that ties forbid
        {"--cells 10 --radius 0.2 --centre 0.5,0.5", 12},             // 12 centres closer than 0.2
        {"--cells 10 --fraction 0.13 --centre 0.5,0.5", 12},          // 13 is not possible: the nearest
        {"--cells 10 --fraction 0.25", 25},
        {"--cells 10 --inclusion-elements 7", 7},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const auto r = run("rvereduce", dir.path(), "", "mesh --quiet " + c.args);
        if (c.inclusion == 0) {
            EXPECT_EQ(r.status, 2) << c.args;
            EXPECT_EQ(r.err,
                      "rvereduce: no circle around (0.5, 0.5) holds exactly 13 "
                      "element centres: the count jumps from 12 to 16; choose another count or centre\n");
            continue;
        }
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(count_phase(read_mesh(dir.path()), 2), c.inclusion) << c.args;
    }
}

TEST(RvePeriodicity, PairsEdgesAndCornersAndFixesOneNode) {
    const int n = 5;
    const Mesh m = distorted_cell(n);
    const Periodicity p = find_periodicity(m);
    EXPECT_EQ(p.pairs, 2 * n + 1);
    EXPECT_EQ(p.nfree, 2 * n * n - 2);
    EXPECT_EQ(p.fixed_node, 1);
    auto node = [&](int i, int j) { return j * (n + 1) + i + 1; };
    EXPECT_EQ(p.master[node(n, 3) - 1], node(0, 3));
    EXPECT_EQ(p.master[node(2, n) - 1], node(2, 0));
    EXPECT_EQ(p.master[node(n, n) - 1], 1);
    EXPECT_EQ(p.master[node(n, 0) - 1], 1);
    EXPECT_EQ(p.dof[2 * (node(n, 3) - 1)], p.dof[2 * (node(0, 3) - 1)]);
}

// A homogeneous cell has no fluctuation, whatever the mesh, and its stress is
// the law's at the macroscopic strain.
TEST(RveSolve, HomogeneousElasticCellGivesTheLawsStress) {
    Mesh m = distorted_cell(4);
    m.nph = 1;  // the only phase is the last: elastic
    const Vec3 strains[] = {{0.001, 0.0, 0.0}, {0.0, -0.002, 0.0}, {0.0, 0.0, 0.003}, {0.0005, 0.001, -0.002}};
    for (const Vec3& eps : strains) {
        FullField ff(m, SolverOptions{});
        const StepResult r = ff.solve_step(eps, 1, quiet);
        EXPECT_EQ(r.corrections, 0);
        for (double u : ff.nodal_fluctuation()) EXPECT_EQ(u, 0.0);
        const Vec3 expected = umat02_3(eps);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(r.sig[i], expected[i], 1e-12 * 1000.0) << i;
    }
}

// Stripes of two elastic phases: the exact solution is piecewise linear, so
// the elements reproduce the closed-form laminate stiffness (Voigt along the
// layers, Reuss across). Phase 1 follows the plasticity law; the strains stay
// far inside its yield surface, where it is linear elastic.
TEST(RveSolve, LaminateMatchesClosedFormStiffness) {
    const double lam[2] = {121153.84615384614, 120000.0}, mu2[2] = {161538.46153846153, 240000.0};
    const int n = 6, rows2 = 2;  // phase 2 in the first two rows (or columns) of elements
    const double f[2] = {1.0 - double(rows2) / n, double(rows2) / n};
    for (int normal = 0; normal < 2; ++normal) {  // layer normal x1 or x2
        CellLayout layout;
        layout.n = n;
        Mesh m = make_unit_cell(layout);
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) m.mat(j * n + i + 1) = (normal == 1 ? j : i) < rows2 ? 2 : 1;
        // Closed form, 3-component normalised vectors; t: the normal strain along
        // the layers (uniform), the other two (normal strain across, shear) carry
        // uniform stress.
        const int t = normal == 1 ? 0 : 1, a = 1 - t;
        // Per layer k = lam + 2 mu: eps_a = (S_a - lam E_t) / k, sig_t = k E_t + lam eps_a.
        double inv_k = 0, inv_shear = 0, lam_k = 0, k_eff = 0;
        for (int p = 0; p < 2; ++p) {
            const double k = lam[p] + mu2[p];
            inv_k += f[p] / k;
            inv_shear += f[p] / mu2[p];
            lam_k += f[p] * lam[p] / k;
            k_eff += f[p] * (k - lam[p] * lam[p] / k);
        }
        double C[3][3] = {};
        C[a][a] = 1.0 / inv_k;
        C[a][t] = lam_k / inv_k;
        C[t][a] = lam_k * C[a][a];
        C[t][t] = k_eff + lam_k * C[a][t];
        C[2][2] = 1.0 / inv_shear;
        const double delta = 1e-6;
        for (int j = 0; j < 3; ++j) {
            Vec3 eps{0, 0, 0};
            eps[j] = delta;
            SolverOptions o;
            o.atol = 0;
            o.rtol = 1e-12;
            FullField ff(m, o);
            const StepResult r = ff.solve_step(eps, 1, quiet);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(r.sig[i] / delta, C[i][j], 1e-7 * C[2][2]) << "normal " << normal << " C(" << i << "," << j << ")";
        }
    }
}

// A cell of the plastic phase only (phase 1, --nph 2) is homogeneous: along
// the driver's path its stress is the plasticity law's at the macroscopic
// strain, step by step with the law's own history.
TEST(RveSolve, OnePhasePlasticCellFollowsTheLawAlongTheDriversPath) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 3 --radius 0").status, 0);
    const auto r = run("rvereduce", dir.path(), "", "solve --quiet --nph 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    const auto lines = lines_of(read_file(dir / "sigeps_full.dat"));
    ASSERT_EQ(lines.size(), 81u);
    EXPECT_EQ(lines[0], (rom::Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0).str());
    const StrainPath path = driver_path();
    std::array<double, 6> epsp{}, sig{};
    std::array<double, 36> c{};
    double alpha = 0;
    for (int k = 1; k <= 80; ++k) {
        const Vec3& e = path[static_cast<std::size_t>(k - 1)];
        std::array<double, 6> eps{e[0], e[1], 0, 0, 0, e[2]};
        rom::umatvmisesisotrhard(eps, sig, c, epsp, alpha);
        std::istringstream in(lines[static_cast<std::size_t>(k)]);
        double v[6];
        for (double& x : v) in >> x;
        // The strains are written exactly; the stress is a volume average of equal values.
        const std::string exact = (rom::Line() << e[0]).str();
        EXPECT_EQ(lines[static_cast<std::size_t>(k)].substr(0, exact.size()), exact) << k;
        EXPECT_EQ(v[2], 0.0);
        EXPECT_EQ(std::signbit(v[2]), k >= 40 && k <= 79) << k;  // 0.0 times a negative load factor
        EXPECT_NEAR(v[1], sig[0], 1e-11) << k;
        EXPECT_NEAR(v[3], sig[1], 1e-11) << k;
        EXPECT_NEAR(v[5], sig[5], 1e-11) << k;
    }
    EXPECT_GT(alpha, 0.01);  // the path does yield the cell
}

// Newton's method with the consistent tangent: in the plastic steps the
// residual falls quadratically, r_{k+1} / r_0 <= (r_k / r_0)^2 once it is small.
TEST(RveSolve, NewtonConvergesQuadraticallyOnTheDefaultCell) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet").status, 0);
    std::string path;
    for (int k = 0; k < 3; ++k) path += (rom::Line().reals(driver_path()[static_cast<std::size_t>(k)])).str() + "\n";
    write_file(dir / "path.dat", path);
    const auto r = run("rvereduce", dir.path(), "", "solve --quiet --verbose --no-snapshots --path path.dat --rtol 1e-11");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<double>> steps(3);
    for (const auto& l : lines_of(r.out)) {
        std::istringstream in(l);
        std::string a, b, c;
        int istp = 0, it = 0;
        double res = 0;
        in >> a >> istp >> b >> it >> c >> res;
        ASSERT_EQ(a + b + c, "istp=iteration=norm2(RR)=") << l;
        steps[static_cast<std::size_t>(istp - 1)].push_back(res);
    }
    for (const auto& s : steps) {
        ASSERT_GE(s.size(), 4u);
        const double r0 = s[0];
        int quadratic = 0;
        for (std::size_t k = 1; k + 1 < s.size(); ++k) {
            const double e = s[k] / r0, next = s[k + 1] / r0;
            if (s[k + 1] < 1e-10) break;  // rounding level
            EXPECT_LT(next, e * e) << "iteration " << k + 1;
            ++quadratic;
        }
        EXPECT_GE(quadratic, 2);
    }
}

TEST(RveSolve, WritesSigepsSnapshotsAndFieldFiles) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 2 --inclusion-elements 1").status, 0);
    const auto r = run("rvereduce", dir.path(), "", "solve --steps 4 --vtu");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              " Found 9 nodes, 4 elements and 2 phases; 5 periodic nodes, 6 unknowns.\n"
              " Solved 4 steps with 8 Newton corrections.\n"
              " Wrote sigeps_full.dat, snapshots_full.bin, full_*.vtu, full.pvd.\n");
    EXPECT_EQ(lines_of(read_file(dir / "sigeps_full.dat")).size(), 5u);
    const Snapshots s = read_snapshots(dir / "snapshots_full.bin");
    const StrainPath path = driver_path(Vec3{0.001, 0.0, -0.014142135623730952}, 1.0, 4);
    ASSERT_EQ(s.eps.size(), 4u);
    EXPECT_EQ(s.numnp, 9);
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(s.eps[k], path[k]);
        ASSERT_EQ(s.u[k].size(), 18u);
        EXPECT_EQ(s.u[k][0], 0.0);       // the fixed node
        EXPECT_EQ(s.u[k][4], s.u[k][0]);  // node 3 at (1, 0) is node 1's image
        EXPECT_EQ(s.u[k][7], s.u[k][1 + 2 * 3]);
    }
    EXPECT_EQ(read_file(dir / "full.pvd"),
              "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n"
              "<DataSet timestep=\"1\" part=\"0\" file=\"full_0000001.vtu\"/>\n"
              "<DataSet timestep=\"2\" part=\"0\" file=\"full_0000002.vtu\"/>\n"
              "<DataSet timestep=\"3\" part=\"0\" file=\"full_0000003.vtu\"/>\n"
              "<DataSet timestep=\"4\" part=\"0\" file=\"full_0000004.vtu\"/>\n"
              "</Collection>\n</VTKFile>\n");
    const auto vtu = lines_of(read_file(dir / "full_0000004.vtu"));
    ASSERT_EQ(vtu.size(), 34u);
    EXPECT_EQ(vtu[3], "<Piece NumberOfPoints=\"         9\" NumberOfCells=\"         4\">");
    EXPECT_EQ(vtu[10], "      0        1        4        3        1        2        5        4        3        4        7  "
                       "      6        4        5        8        7  </DataArray>");
    EXPECT_EQ(vtu[29], "<DataArray type=\"Int32\" Name=\"phase\" NumberOfComponents=\" 1\" format=\"ascii\">");
    EXPECT_EQ(vtu[30], "      1        1        1        2  </DataArray>");
    EXPECT_EQ(vtu[33], "</UnstructuredGrid> </VTKFile>");
}

TEST(RveSolve, DriverPathStartsAsRompointsDriver) {
    const StrainPath p = driver_path();
    ASSERT_EQ(p.size(), 80u);
    EXPECT_EQ(p[0][0], 7.846924799120562e-05);
    EXPECT_EQ(p[0][1], 0.0);
    EXPECT_EQ(p[0][2], -0.0011097227473838075);
    EXPECT_TRUE(std::signbit(p[39][1]));
    EXPECT_FALSE(std::signbit(p[79][1]));
}

TEST(RveSolve, ErrorsNameTheirCause) {
    struct Case {
        const char* what;
        std::string edit_nodes, edit_elements, args;
        int status;
        std::string err;
    };
    // The 2 x 2 cell: nodes 1..9 row by row, elements 1..4.
    const std::string nodes = " 1 0 0 0\n 2 0 0.5 0\n 3 0 1 0\n 4 0 0 0.5\n 5 0 0.5 0.5\n 6 0 1 0.5\n 7 0 0 1\n"
                              " 8 0 0.5 1\n 9 0 1 1\n";
    const std::string els = " 1 1 1 1 2 5 4\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5 6 9 8\n";
    const Case cases[] = {
        {"not periodic", " 1 0 0 0\n 2 0 0.5 0\n 3 0 1 0\n 4 0 0 0.5\n 5 0 0.5 0.5\n 6 0 1 0.6\n 7 0 0 1\n 8 0 0.5 1\n 9 0 1 1\n",
         els, "", 2,
         "rvereduce: nodes_micro.dat:4: node 4 at (0, 0.5) on the left edge has no "
         "partner on the right edge: the mesh is not periodic; the nearest node there is node 6 at (1, 0.6), "
         "0.09999999999999998 away along the edge (the pairing tolerance is 1e-08)\n"},
        {"clockwise element", nodes, " 1 1 1 1 4 5 2\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5 6 9 8\n", "", 2,
         "rvereduce: elements_micro.dat:1: element 1 is degenerate or not counter-clockwise (det J = "
         "-0.0625 at Gauss point 1)\n"},
        {"collapsed element", nodes, " 1 1 1 1 2 5 4\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5 5 9 9\n", "", 2,
         "rvereduce: elements_micro.dat:4: element 4 is degenerate or not counter-clockwise (det J = "
         "0 at Gauss point 1)\n"},
        {"node out of range", nodes, " 1 1 1 1 2 5 4\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5 6 10 8\n", "", 2,
         "rvereduce: elements_micro.dat:4: element 4 refers to node 10, but nodes_micro.dat has 9 nodes\n"},
        // Read as the micro model loader reads it: the report says where the read began and what it read.
        {"element file cut short", nodes, " 1 1 1 1 2 5 4\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5\n 6 9 8\n", "", 2,
         "rvereduce: ./elements_micro.dat:6: the file ends after 5 lines while reading element 5 of 5: 4 of the 5 "
         "counted lines were read\n"},
        {"node file cut short", " 1 0 0 0\n 2 0 0.5 0\n 3 0 1 0\n 4 0 0 0.5\n 5 0 0.5 0.5\n 6 0 1 0.5\n 7 0 0 1\n"
                                " 8 0 0.5 1\n 9 0 1\n 1\n", els, "", 2,
         "rvereduce: ./nodes_micro.dat:11: the file ends after 10 lines while reading node 10 of 10: 9 of the 10 "
         "counted lines were read\n"},
        {"no convergence", nodes, els, "--max-iter 1 --amplitude 4", 1,
         "STOP the full-field Newton iteration did not converge in step 1 within 1 corrections: norm2(RR)= "},
        {"unknown option", nodes, els, "--stepz 3", 2,
         "rvereduce: solve: unknown option \"--stepz\"; see \"rvereduce solve --help\"\n"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "nodes_micro.dat", c.edit_nodes);
        write_file(dir / "elements_micro.dat", c.edit_elements);
        const auto r = run("rvereduce", dir.path(), "", "solve --quiet " + c.args);
        EXPECT_EQ(r.status, c.status) << c.what;
        EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
    }
}

// The numbers the help quotes are the program's own, to the last digit.
TEST(RveCli, TrainHelpQuotesTheAmplitudeItUses) {
    TempDir dir;
    const auto r = run("rvereduce", dir.path(), "", "train --help");
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("with a = " + rom::shortest(rom::rve::driver_amplitude()) + ", the length"), std::string::npos)
        << r.out;
}

TEST(RveCli, HelpAndCommands) {
    TempDir dir;
    for (const char* args : {"--help", "mesh --help", "solve --help", "train --help", "reduce --help"}) {
        const auto r = run("rvereduce", dir.path(), "", args);
        EXPECT_EQ(r.status, 0) << args;
        EXPECT_EQ(r.out.rfind("Usage: rvereduce", 0), 0u) << args;
    }
    const auto none = run("rvereduce", dir.path(), "", "");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "rvereduce: a command is needed (mesh, solve, train, reduce or compare); see \"rvereduce --help\"\n");
    const auto bad = run("rvereduce", dir.path(), "", "reduse");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rvereduce: unknown command \"reduse\"; see \"rvereduce --help\"\n");
    // Missing mesh: the reader's report names the file.
    const auto missing = run("rvereduce", dir.path(), "", "solve");
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("nodes_micro.dat"), std::string::npos) << missing.err;
}

TEST(RveCli, ProgressBarRedrawsOneLineAndEndsIt) {
    std::ostringstream os;
    {
        ProgressBar bar(&os, "solve", 4);
        bar.show(1);
    }
    EXPECT_EQ(os.str(), "\rsolve [" + std::string(40, ' ') + "] 0/4\rsolve [" + std::string(10, '#') +
                            std::string(30, ' ') + "] 1/4\n");
}

// With time: the elapsed time and the estimate of the rest from the first
// second on; lines (a log) every interval only, each whole, and a last one.
TEST(RveCli, ProgressShowsElapsedTimeAndAnEstimate) {
    double t = 100.0;
    const auto clock = [&] { return t; };
    std::ostringstream bar;
    {
        ProgressBar b(&bar, "train", 4, clock);
        t += 30.0;
        b.show(1);
        t += 62.0;
        b.show(3);
        t += 1.0;
        b.show(4);  // shorter: blanks over the rest of the line before
    }
    EXPECT_EQ(bar.str(), "\rtrain [" + std::string(40, ' ') + "] 0/4\rtrain [" + std::string(10, '#') +
                             std::string(30, ' ') + "] 1/4  30.0 s, about 1 min 30 s left\rtrain [" +
                             std::string(30, '#') + std::string(10, ' ') + "] 3/4  1 min 32 s, about 30.7 s left\rtrain [" +
                             std::string(40, '#') + "] 4/4  1 min 33 s" + std::string(19, ' ') + "\n");

    std::ostringstream log;
    rom::rve::use_progress_lines(log, 10.0);
    {
        ProgressBar b(&log, "compare", 80, clock);
        t += 4.0;
        b.show(1);  // within the interval: nothing
        t += 8.0;
        b.show(8);
        t += 9.0;
        b.show(20);  // 9 s after the last line: nothing
        t += 7236.0;
        b.show(40);
    }
    EXPECT_EQ(log.str(),
              "compare: 8/80 (10 %)  12.0 s, about 1 min 48 s left\n"
              "compare: 40/80 (50 %)  2 h 01 min, about 2 h 01 min left\n"
              "compare: 40/80 in 2 h 01 min\n");
    for (const auto& [s, text] : {std::pair{0.04, "0.0 s"}, {59.94, "59.9 s"}, {59.96, "1 min 00 s"},
                                  {3599.4, "59 min 59 s"}, {3599.6, "1 h 00 min"}})
        EXPECT_EQ(rom::rve::readable_duration(s), text) << s;
}

// A run whose standard error is a file shows progress lines there.
TEST(RveCli, ProgressLinesInALog) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 7").status, 0);
    const auto r = run("/usr/bin/env", dir.path(), "",
                       "ROM_PROGRESS=lines:0.000001 '" + (romtest::bin_dir() / "rvereduce").string() + "' solve --steps 6");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    EXPECT_EQ(lines.front().rfind("solve: ", 0), 0u) << r.err;
    EXPECT_EQ(lines.back().rfind("solve: 6/6 in ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    // And none by default in a test, nor with ROM_PROGRESS=none.
    EXPECT_EQ(run("rvereduce", dir.path(), "", "solve --steps 6").err, "");
}

// Where progress goes: a bar on a terminal whatever ROM_PROGRESS says;
// otherwise lines every S seconds of "lines:S", every 10 s by default, none
// for "none".
TEST(RveCli, ProgressStreamFollowsTheTerminalAndTheSetting) {
    struct Case {
        bool terminal;
        const char* setting;
        const char* shown;  // the lines of two steps out of 4 after 3 s and 12 s; "": no stream; null: a bar
    };
    const std::string bar0 = "\rrun [" + std::string(40, ' ') + "] 0/4";
    const Case cases[] = {
        {true, nullptr, nullptr},  {true, "none", nullptr},
        {false, nullptr, "run: 2/4 (50 %)  12.0 s, about 12.0 s left\nrun: 2/4 in 12.0 s\n"},
        {false, "lines:2", "run: 1/4 (25 %)  3.0 s, about 9.0 s left\nrun: 2/4 (50 %)  12.0 s, about 12.0 s left\n"
                           "run: 2/4 in 12.0 s\n"},
        {false, "none", ""},
    };
    for (const Case& c : cases) {
        std::ostringstream os;
        std::ostream* got = rom::rve::progress_stream(os, c.terminal, c.setting);
        const std::string what = std::string(c.terminal ? "terminal " : "file ") + (c.setting ? c.setting : "(unset)");
        if (c.shown && !*c.shown) {
            EXPECT_EQ(got, nullptr) << what;
            continue;
        }
        ASSERT_EQ(got, &os) << what;
        double t = 0;
        {
            ProgressBar b(got, "run", 4, [&] { return t; });
            t = 3, b.show(1);
            t = 12, b.show(2);
        }
        if (c.shown)
            EXPECT_EQ(os.str(), c.shown) << what;
        else
            EXPECT_EQ(os.str().rfind(bar0 + "\rrun [", 0), 0u) << what;  // a bar, redrawn in place
    }
}

// A console line on the bar's terminal: clear() blanks the bar's line and
// puts the cursor at its start; the next show() draws it afresh. Lines need
// no clearing.
TEST(RveCli, ProgressBarClearsItsLineForAConsoleLine) {
    std::ostringstream os;
    {
        ProgressBar bar(&os, "solve", 4);
        bar.show(1);
        os << "[line]";
        bar.clear();
        bar.clear();  // nothing drawn since: nothing to blank
        os << "[line]\n";
        bar.show(2);
    }
    const std::string one = "solve [" + std::string(10, '#') + std::string(30, ' ') + "] 1/4";
    EXPECT_EQ(os.str(), "\rsolve [" + std::string(40, ' ') + "] 0/4\r" + one + "[line]\r" + std::string(one.size(), ' ') +
                            "\r[line]\n\rsolve [" + std::string(20, '#') + std::string(20, ' ') + "] 2/4\n");
    std::ostringstream log;
    rom::rve::use_progress_lines(log, 10.0);
    {
        ProgressBar b(&log, "train", 4, [] { return 0.0; });
        b.show(1);
        b.clear();
    }
    EXPECT_EQ(log.str(), "");
}

TEST(RveCli, ProgressBarWithoutAStreamWritesNowhere) {
    // Standard error is not a terminal: the bar must not fall back to a
    // stream of its own.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        ProgressBar none(nullptr, "solve", 4);
        none.show(2);
        none.show(4);
        none.finish();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}
