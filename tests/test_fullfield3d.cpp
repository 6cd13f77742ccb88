// The 3-D full field of hexahedra and tetrahedra: exact laminates, the
// extrusion of a plane cell, the one-phase cell against its law, the 6 x 6
// macroscopic tangent against differences, the program's bytes on any thread
// count, a mesh that is not periodic, an independent code's stiffness,
// inverted tetrahedra and cells beyond the memory; and the box average of a
// plane cell with pores.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include "testutil.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "cell/periodic.h"
#include "mixed/paths.h"
#include "offline/stiffness.h"

namespace {

using namespace rom::rve;
using romtest::TempDir;

rom::PhaseLaw elastic(double lambda, double mu) {
    rom::PhaseLaw l = rom::PhaseLaw::builtin_elastic();
    l.lambda = lambda, l.mu = mu;
    return l;
}

Mesh cube(int n, double radius = 0.0) {
    CellLayout l = default_layout_3d();
    l.n = n, l.radius = radius;
    return make_unit_cell(l);
}

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (const double x : v) m = std::max(m, std::fabs(x));
    return m;
}

StateVec state6(const std::array<double, 6>& e) { return StateVec(std::span<const double>(e)); }

/// The consistent tangent at the unloaded state, ncomp x ncomp column-major.
std::vector<double> unloaded_tangent(const Mesh& mesh, SolverOptions opts) {
    FullField ff(mesh, opts);
    StateVec zero;
    zero.n = mesh.kin.ncomp;
    ff.solve_step(zero, 1, rom::Console());
    return ff.macro_tangent_matrix();
}

Eigen::Matrix<double, 6, 6> isotropic(double lambda, double mu) {
    Eigen::Matrix<double, 6, 6> c = 2 * mu * Eigen::Matrix<double, 6, 6>::Identity();
    c.topLeftCorner<3, 3>().array() += lambda;
    return c;
}

/// The cube of hexahedra cut into tetrahedra: six per hexahedron around its
/// diagonal from local node 1 to 7 (the same on every face, so periodic),
/// positive volumes; with `quadratic` a node at every edge's middle (the
/// shape functions' order: 5 on 1-2, 6 on 2-3, 7 on 3-1, 8 on 1-4, 9 on
/// 2-4, 10 on 3-4).
Mesh tetrahedra(const Mesh& hex, bool quadratic) {
    // Local hexahedron node of the corner (i, j, k) in {0, 1}^3.
    static constexpr int local[2][2][2] = {{{0, 4}, {3, 7}}, {{1, 5}, {2, 6}}};
    static constexpr int perm[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    Mesh m;
    m.kin = quadratic ? rom::Kinematics::solid_tet10() : rom::Kinematics::solid_tet4();
    m.numel = 6 * hex.numel, m.nph = hex.nph;
    std::vector<std::array<std::int32_t, 10>> els;
    std::vector<std::int32_t> mats;
    std::vector<std::array<double, 3>> xyz;
    for (int k = 1; k <= hex.numnp; ++k) xyz.push_back({hex.xx(1, k), hex.xx(2, k), hex.xx(3, k)});
    std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t> middle;
    const auto mid = [&](std::int32_t a, std::int32_t b) {
        const auto key = std::minmax(a, b);
        auto [it, fresh] = middle.try_emplace({key.first, key.second}, static_cast<std::int32_t>(xyz.size()) + 1);
        if (fresh) {
            std::array<double, 3> x{};
            for (int d = 0; d < 3; ++d) x[d] = 0.5 * (xyz[a - 1][d] + xyz[b - 1][d]);
            xyz.push_back(x);
        }
        return it->second;
    };
    for (int e = 1; e <= hex.numel; ++e)
        for (const auto& p : perm) {
            int at[3] = {0, 0, 0};
            std::array<std::int32_t, 10> t{};
            t[0] = hex.els(1 + local[0][0][0], e);
            for (int s = 0; s < 3; ++s) {
                at[p[s]] = 1;
                t[static_cast<std::size_t>(s) + 1] = hex.els(1 + local[at[0]][at[1]][at[2]], e);
            }
            // Odd permutations are clockwise: two corners swapped.
            const bool odd = (p[0] == 0 && p[1] == 2) || (p[0] == 1 && p[1] == 0) || (p[0] == 2 && p[1] == 1);
            if (odd) std::swap(t[1], t[2]);
            if (quadratic) {
                static constexpr int edge[6][2] = {{0, 1}, {1, 2}, {2, 0}, {0, 3}, {1, 3}, {2, 3}};
                for (int g = 0; g < 6; ++g) t[static_cast<std::size_t>(4 + g)] = mid(t[edge[g][0]], t[edge[g][1]]);
            }
            els.push_back(t);
            mats.push_back(hex.mat(e));
        }
    m.numnp = static_cast<std::int32_t>(xyz.size());
    m.xx = rom::Table<double>(3, m.numnp);
    for (int k = 1; k <= m.numnp; ++k)
        for (int d = 0; d < 3; ++d) m.xx(d + 1, k) = xyz[static_cast<std::size_t>(k - 1)][static_cast<std::size_t>(d)];
    m.els = rom::Table<std::int32_t>(m.kin.nen, m.numel);
    m.mat = rom::Table<std::int32_t>(m.numel);
    for (int e = 1; e <= m.numel; ++e) {
        for (int a = 1; a <= m.kin.nen; ++a) m.els(a, e) = els[static_cast<std::size_t>(e - 1)][static_cast<std::size_t>(a - 1)];
        m.mat(e) = mats[static_cast<std::size_t>(e - 1)];
    }
    return m;
}

TEST(FullField3d, LaminateIsExact) {
    // Layers normal to x: phase 1 the first column of elements (x < 1/4),
    // phase 2 the rest.
    Mesh mesh = cube(4);
    for (int e = 1; e <= mesh.numel; ++e) mesh.mat(e) = (e - 1) % 4 < 1 ? 1 : 2;
    SolverOptions opts;
    opts.rtol = 0, opts.atol = 1e-9;
    const double l1 = 60000, m1 = 40000, l2 = 150000, m2 = 110000, f1 = 0.25, f2 = 0.75;
    opts.laws = {elastic(l1, m1), elastic(l2, m2)};
    const std::vector<double> c = unloaded_tangent(mesh, opts);
    // The laminate: the stress components on the layers' plane (11, 13, 12)
    // and the strains in it (22, 33, 23) the same in both phases.
    const int N[3] = {0, 4, 5}, T[3] = {1, 2, 3};
    Eigen::Matrix3d invNN = Eigen::Matrix3d::Zero(), invNN_NT = Eigen::Matrix3d::Zero(), TT = Eigen::Matrix3d::Zero(),
                    TN_invNN = Eigen::Matrix3d::Zero();
    for (const auto& [C, f] : {std::pair{isotropic(l1, m1), f1}, std::pair{isotropic(l2, m2), f2}}) {
        Eigen::Matrix3d nn, nt, tn, tt;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                nn(i, j) = C(N[i], N[j]), nt(i, j) = C(N[i], T[j]), tn(i, j) = C(T[i], N[j]), tt(i, j) = C(T[i], T[j]);
        const Eigen::Matrix3d inv = nn.inverse();
        invNN += f * inv, invNN_NT += f * inv * nt, TT += f * (tt - tn * inv * nt), TN_invNN += f * tn * inv;
    }
    const Eigen::Matrix3d cNN = invNN.inverse(), cNT = cNN * invNN_NT, cTT = TT + TN_invNN * cNN * invNN_NT;
    Eigen::Matrix<double, 6, 6> exact;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            exact(N[i], N[j]) = cNN(i, j), exact(N[i], T[j]) = cNT(i, j), exact(T[j], N[i]) = cNT(i, j),
                       exact(T[i], T[j]) = cTT(i, j);
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(c[static_cast<std::size_t>(i + 6 * j)], exact(i, j), 1e-9 * exact.maxCoeff()) << i << "," << j;
}

/// The plane cell extruded by one layer of hexahedra of height h (periodic in z).
Mesh extruded(const Mesh& m2, double h) {
    Mesh m;
    m.kin = rom::Kinematics::solid_hex8();
    m.numnp = 2 * m2.numnp, m.numel = m2.numel, m.nph = m2.nph;
    m.xx = rom::Table<double>(3, m.numnp);
    m.els = rom::Table<std::int32_t>(8, m.numel);
    m.mat = rom::Table<std::int32_t>(m.numel);
    for (int k = 1; k <= m2.numnp; ++k)
        for (int s = 0; s < 2; ++s) {
            m.xx(1, k + s * m2.numnp) = m2.xx(1, k), m.xx(2, k + s * m2.numnp) = m2.xx(2, k);
            m.xx(3, k + s * m2.numnp) = s * h;
        }
    for (int e = 1; e <= m2.numel; ++e) {
        for (int a = 1; a <= 4; ++a) m.els(a, e) = m2.els(a, e), m.els(a + 4, e) = m2.els(a, e) + m2.numnp;
        m.mat(e) = m2.mat(e);
    }
    return m;
}

TEST(FullField3d, ExtrusionOfAPlaneCellIsThePlaneCell) {
    CellLayout l;
    l.n = 6, l.radius = 0.3;
    const Mesh m2 = make_unit_cell(l), m3 = extruded(m2, 1.0 / 6);
    SolverOptions opts;
    opts.rtol = 1e-12, opts.atol = 1e-10;
    const std::array<int, 3> slot{0, 1, 5};
    const std::vector<double> c2 = unloaded_tangent(m2, opts), c3 = unloaded_tangent(m3, opts);
    for (std::size_t j = 0; j < 3; ++j)
        for (std::size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(c3[slot[i] + 6 * slot[j]], c2[i + 3 * j], 1e-10 * max_abs(c2)) << i << "," << j;
    // A short plastic path: the same stresses.
    FullField f2(m2, opts), f3(m3, opts);
    const StrainPath path = driver_path(rom::driver_direction, 2.0, 8);
    for (int k = 1; k <= 5; ++k) {
        const Vec3& e = path[static_cast<std::size_t>(k - 1)];
        const StepResult r2 = f2.solve_step(e, k, rom::Console());
        const StepResult r3 = f3.solve_step(state6({e[0], e[1], 0, 0, 0, e[2]}), k, rom::Console());
        const double scale = std::hypot(r2.sig[0], r2.sig[1], r2.sig[2]);
        for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(r3.sig[slot[i]], r2.sig[i], 1e-8 * scale) << k << "," << i;
        for (const std::size_t i : {2u, 3u, 4u}) EXPECT_NEAR(r3.eps[i], 0.0, 0.0);
    }
    bool yielded = false;
    for (int q = 1; q <= f3.geometry().ngp; ++q) yielded = yielded || f3.point_alpha(q) > 0;
    EXPECT_TRUE(yielded);
}

TEST(FullField3d, OnePhaseCellIsItsLaw) {
  for (const int kind : {8, 4, 10}) {
    SCOPED_TRACE(kind);
    Mesh mesh = kind == 8 ? cube(3) : tetrahedra(cube(2), kind == 10);
    mesh.nph = 1;
    for (int e = 1; e <= mesh.numel; ++e) mesh.mat(e) = 1;
    SolverOptions opts;
    const rom::PhaseLaw law = romtest::linear_hardening(200000, 0.3, 250, 2000);
    opts.laws = {law};
    FullField ff(mesh, opts);
    std::vector<double> h_old(rom::history_slots, 0.0), h(rom::history_slots, 0.0);
    const std::array<double, 6> dir{0.002, -0.001, 0.0005, 0.001, -0.0007, 0.0012};
    const double factors[] = {0.5, 1.0, 2.0, 3.0, 1.0, -1.0};
    int k = 0;
    for (const double f : factors) {
        std::array<double, 6> e{}, sig{};
        std::array<double, 36> c{};
        for (std::size_t i = 0; i < 6; ++i) e[i] = f * dir[i];
        const StepResult r = ff.solve_step(state6(e), ++k, rom::Console());
        EXPECT_EQ(r.corrections, 0);  // the uniform strain is the solution
        h = h_old;
        double energy = 0;
        int corr = 0;
        rom::integrate_law(law, e, sig, c, h, energy, corr);
        h_old = h;
        for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r.sig[i], sig[i], 1e-12 * 500) << k << "," << i;
    }
    EXPECT_GT(h_old[rom::history_alpha], 0.0);
    EXPECT_NEAR(ff.geometry().area, 1.0, 1e-14);
    EXPECT_EQ(ff.geometry().ngp, mesh.numel * mesh.kin.ngauss);
  }
}

TEST(FullField3d, MacroscopicTangentIsTheDifferenceQuotient) {
  for (const int kind : {8, 4, 10}) {
    SCOPED_TRACE(kind);
    SolverOptions opts;
    opts.rtol = 0, opts.atol = 1e-9;
    const Mesh mesh = kind == 8 ? cube(4, 0.3) : tetrahedra(cube(3, 0.35), kind == 10);
    FullField ff(mesh, opts);
    const StrainPath6 path = driver_path6({0.002, -0.001, 0.0005, 0.001, -0.0007, 0.0012}, 1.0, 8);
    // The tangent of the step from the committed state (step 1) to step 2's
    // strain, as a trial: what every difference below starts from too.
    ff.solve_step(state6(path[0]), 1, rom::Console());
    ff.solve_trial(state6(path[1]), 2, rom::Console());
    const std::vector<double> C = ff.macro_tangent_matrix();
    const std::vector<double> u0(ff.fluctuation().begin(), ff.fluctuation().end());
    const double h = 1e-7;
    double worst = 0;
    for (std::size_t j = 0; j < 6; ++j) {
        std::array<double, 6> ep = path[1], em = path[1];
        ep[j] += h, em[j] -= h;
        ff.set_fluctuation(u0);
        const StepResult rp = ff.solve_trial(state6(ep), 3, rom::Console());
        ff.set_fluctuation(u0);
        const StepResult rm = ff.solve_trial(state6(em), 3, rom::Console());
        for (std::size_t i = 0; i < 6; ++i) worst = std::max(worst, std::fabs((rp.sig[i] - rm.sig[i]) / (2 * h) - C[i + 6 * j]));
    }
    EXPECT_LT(worst, 1e-5 * max_abs(C));
    // Plastic: far below the elastic tangent.
    SolverOptions el = opts;
    EXPECT_LT(C[0], 0.9 * unloaded_tangent(mesh, el)[0]);
  }
}

TEST(FullField3d, ProgramBytesOnAnyThreadCount) {
    TempDir d1, d2;
    for (const TempDir* d : {&d1, &d2}) {
        const auto r = romtest::run("rvereduce", d->path(), "", "mesh --dim 3 --cells 5 --quiet");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(romtest::read_file(d1 / "elements_micro.dat"), romtest::read_file(d2 / "elements_micro.dat"));
    EXPECT_EQ(mesh_kinematics(d1.path()), rom::Kinematics::solid_hex8());
    const auto a = romtest::run("rvereduce", d1.path(), "", "solve --steps 6 --amplitude 2 --threads 1 --quiet");
    const auto b = romtest::run("rvereduce", d2.path(), "", "solve --steps 6 --amplitude 2 --threads 2 --quiet");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    const std::string s1 = romtest::read_file(d1 / "sigeps_full.dat");
    EXPECT_EQ(s1, romtest::read_file(d2 / "sigeps_full.dat"));
    const auto lines = romtest::lines_of(s1);
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(romtest::numbers(lines[1]).size(), 12u);
    // The pairs in the laws' order: the driver's 11 and sqrt(2) 12 strains.
    const StrainPath6 p = driver_path6(driver_direction6, 2.0, 6);
    EXPECT_EQ(romtest::numbers(lines[3])[0], p[2][0]);
    EXPECT_EQ(romtest::numbers(lines[3])[10], p[2][5]);
    for (const TempDir* d : {&d1, &d2}) {
        const auto r = romtest::run("rvereduce", d->path(), "", std::string("stiffness --threads ") + (d == &d1 ? "1" : "2"));
        ASSERT_EQ(r.status, 0) << r.err;
    }
    EXPECT_EQ(romtest::read_file(d1 / "stiffness.dat"), romtest::read_file(d2 / "stiffness.dat"));
}

// rvereduce stiffness against an independent periodic finite-element code
// (tests/fe_check.py: numpy, its own shape functions, Gauss rules, node
// pairing and assembly) to 1e-8 of the largest entry: a voxel cell with a
// sphere, periodic gmsh cells of 4-node and 10-node tetrahedra (curved at the
// sphere, read by that code from gmsh's file), and a laminate, there also
// against the exact laminate.
TEST(FullField3d, StiffnessAgreesWithAnIndependentCode) {
    for (const std::string c : {"voxels", "tet4", "tet10", "laminate"}) {
        TempDir d;
        const auto r = romtest::run(ROM_PYTHON, d.path(), "",
                                    std::string(ROM_SOURCE_DIR "/tests/fe_check.py ") + c + " " +
                                        (romtest::bin_dir() / "rvereduce").string() + " " ROM_GMSH);
        EXPECT_EQ(r.status, 0) << c << "\n" << r.out << r.err;
        EXPECT_NE(r.out.find("largest difference"), std::string::npos) << c << "\n" << r.out << r.err;
    }
}

/// The mesh files of `m` in `dir`.
void write_cell(const Mesh& m, const std::filesystem::path& dir) {
    std::string nodes, els;
    for (int k = 1; k <= m.numnp; ++k)
        nodes += std::to_string(k) + " 0 " + rom::shortest(m.xx(1, k)) + " " + rom::shortest(m.xx(2, k)) + " " +
                 rom::shortest(m.xx(3, k)) + "\n";
    for (int e = 1; e <= m.numel; ++e) {
        els += std::to_string(e) + " 1 " + std::to_string(m.mat(e));
        for (int a = 1; a <= m.kin.nen; ++a) els += " " + std::to_string(m.els(a, e));
        els += "\n";
    }
    romtest::write_file(dir / "nodes_micro.dat", nodes);
    romtest::write_file(dir / "elements_micro.dat", els);
}

// Mesh files of tetrahedra are read as such and solved; an inverted or flat
// one is refused by solve and stiffness with its line, and nothing is written.
TEST(FullField3d, TetrahedraFromTheFilesAndTheirFaults) {
    struct Case {
        bool quadratic;
        std::function<void(Mesh&)> spoil;
        std::string err;
    };
    const auto swap23 = [](Mesh& m) { std::swap(m.els(2, 5), m.els(3, 5)); };
    const Case cases[] = {
        {false, nullptr, ""},
        {true, nullptr, ""},
        {false, swap23,
         "elements_micro.dat:5: element 5 is degenerate or inverted (det J = -0.125 at Gauss point 1): the nodes 1 to 3 "
         "go counter-clockwise seen from node 4"},
        {true, [](Mesh& m) { std::swap(m.els(2, 5), m.els(3, 5)), std::swap(m.els(5, 5), m.els(7, 5)), std::swap(m.els(9, 5), m.els(10, 5)); },
         "elements_micro.dat:5: element 5 is degenerate or inverted (det J = -0.12499999999999992 at Gauss point 1): the nodes 1 to 3 "
         "go counter-clockwise seen from node 4, the nodes 5 to 10 near the middles of the edges 1-2, 2-3, 3-1, 1-4, "
         "2-4, 3-4"},
        // Node 4 of element 5 made its node 2: no volume.
        {false, [](Mesh& m) { m.els(4, 5) = m.els(2, 5); },
         "elements_micro.dat:5: element 5 is degenerate or inverted (det J = 0 at Gauss point 1): the nodes 1 to 3 go "
         "counter-clockwise seen from node 4"},
    };
    for (const Case& c : cases) {
        TempDir d;
        Mesh m = tetrahedra(cube(2), c.quadratic);
        if (c.spoil) c.spoil(m);
        write_cell(m, d.path());
        EXPECT_EQ(mesh_kinematics(d.path()), m.kin);
        const auto s = romtest::run("rvereduce", d.path(), "", "stiffness --threads 1");
        const auto v = romtest::run("rvereduce", d.path(), "", "solve --steps 2 --threads 1");
        if (!c.spoil) {
            ASSERT_EQ(s.status, 0) << s.err;
            ASSERT_EQ(v.status, 0) << v.err;
            const std::string one = romtest::read_file(d / "sigeps_full.dat");
            EXPECT_EQ(romtest::lines_of(one).size(), 3u);
            EXPECT_NE(v.out.find(std::to_string(m.numel) + " elements"), std::string::npos) << v.out;
            // The same bytes on two threads.
            ASSERT_EQ(romtest::run("rvereduce", d.path(), "", "solve --steps 2 --threads 2 --quiet").status, 0);
            EXPECT_EQ(romtest::read_file(d / "sigeps_full.dat"), one);
            continue;
        }
        EXPECT_EQ(s.status, 2);
        EXPECT_EQ(s.err, "rvereduce: " + c.err + "\n");
        EXPECT_EQ(v.status, 2);
        EXPECT_EQ(v.err, "rvereduce: " + c.err + "\n");
        EXPECT_EQ(romtest::files_in(d.path()), (std::set<std::string>{"elements_micro.dat", "nodes_micro.dat"}));
    }
    // Quadrilaterals whose nodes carry a constant z column stay a plane cell.
    TempDir d;
    CellLayout l;
    l.n = 3;
    const Mesh plane = make_unit_cell(l);
    std::string nodes, els;
    for (int k = 1; k <= plane.numnp; ++k)
        nodes += std::to_string(k) + " 0 " + rom::shortest(plane.xx(1, k)) + " " + rom::shortest(plane.xx(2, k)) + " 0.5\n";
    for (int e = 1; e <= plane.numel; ++e) {
        els += std::to_string(e) + " 1 " + std::to_string(plane.mat(e));
        for (int a = 1; a <= 4; ++a) els += " " + std::to_string(plane.els(a, e));
        els += "\n";
    }
    romtest::write_file(d / "nodes_micro.dat", nodes);
    romtest::write_file(d / "elements_micro.dat", els);
    EXPECT_EQ(mesh_kinematics(d.path()), rom::Kinematics::plane_strain_quad4());
    romtest::write_file(d / "nodes_micro.dat", nodes.replace(nodes.rfind("0.5"), 3, "0.7"));
    EXPECT_EQ(mesh_kinematics(d.path()), rom::Kinematics::solid_tet4());
}

// A cell whose full field would not fit is refused before anything is
// allocated, with the estimate, the memory there is and what fits.
TEST(FullField3d, CellBeyondTheMemoryIsRefused) {
    const rom::Kinematics hex = rom::Kinematics::solid_hex8(), tet = rom::Kinematics::solid_tet10();
    EXPECT_NO_THROW(check_full_field_memory(hex, 27000, 80997, 7, SolverKind::Auto, 1e9));
    EXPECT_EQ(std::string(romtest::thrown([&] { check_full_field_memory(hex, 27000, 80997, 7, SolverKind::Supernodal, 3e9); }).what()),
              "nodes_micro.dat: the full field of 27 000 hexahedra (80 997 unknowns) with the factorisation needs about "
              "4.84 GB, more memory than can be had (3 GB); with --solver gamg it needs about 0.775 GB");
    EXPECT_EQ(std::string(romtest::thrown([&] { check_full_field_memory(tet, 1e6, 4.1e6, 7, SolverKind::Auto, 2e9); }).what()),
              "nodes_micro.dat: the full field of 1 000 000 10-node tetrahedra (4 100 000 unknowns) with GAMG (--solver "
              "gamg) needs about 36.1 GB, more memory than can be had (2 GB); about 55 472 10-node tetrahedra of this "
              "kind fit with --solver gamg");
    // The estimate grows with the cell, the factorisation's faster.
    const auto total = [&](double n, SolverKind k) { return full_field_memory(hex, n * n * n, 3 * n * n * n, 7, k).total(); };
    EXPECT_GT(total(40, SolverKind::Gamg) / total(20, SolverKind::Gamg), 7.5);
    EXPECT_GT(total(40, SolverKind::Supernodal) / total(20, SolverKind::Supernodal), 10.0);
    // The program under an address-space limit: status 2, nothing written
    // (not under the sanitizers, whose shadow memory needs the address space).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an address-space limit leaves no room for the sanitizers' shadow memory";
#endif
    TempDir d;
    ASSERT_EQ(romtest::run("rvereduce", d.path(), "", "mesh --dim 3 --cells 24 --quiet").status, 0);
    const auto r = romtest::run("/bin/sh", d.path(), "",
                                "-c 'ulimit -v 1200000 && exec " + (romtest::bin_dir() / "rvereduce").string() +
                                    " solve --steps 2 --threads 1 --solver supernodal'");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err.rfind("rvereduce: nodes_micro.dat: the full field of 13 824 hexahedra (41 469 unknowns) with the "
                          "factorisation needs about ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("; with --solver gamg it needs about "), std::string::npos) << r.err;
    EXPECT_EQ(romtest::files_in(d.path()), (std::set<std::string>{"elements_micro.dat", "nodes_micro.dat"}));
}

TEST(FullField3d, MeshCommandWritesTheCube) {
    TempDir d;
    const auto r = romtest::run("rvereduce", d.path(), "", "mesh --dim 3 --cells 2 --radius 0");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(romtest::lines_of(r.out)[0], " Wrote nodes_micro.dat with 27 nodes and elements_micro.dat with 8 elements.");
    EXPECT_EQ(romtest::lines_of(r.out)[1], " Phase 1 (matrix): 8 elements, 64 Gauss points.");
    const auto nodes = romtest::lines_of(romtest::read_file(d / "nodes_micro.dat"));
    ASSERT_EQ(nodes.size(), 27u);
    EXPECT_EQ(romtest::numbers(nodes[13]), (std::vector<double>{14, 0, 0.5, 0.5, 0.5}));
    const auto els = romtest::lines_of(romtest::read_file(d / "elements_micro.dat"));
    ASSERT_EQ(els.size(), 8u);
    EXPECT_EQ(romtest::numbers(els[0]), (std::vector<double>{1, 1, 1, 1, 2, 5, 4, 10, 11, 14, 13}));
    EXPECT_EQ(romtest::numbers(els[7]), (std::vector<double>{8, 1, 1, 14, 15, 18, 17, 23, 24, 27, 26}));
    const Mesh m = read_mesh(d.path());
    EXPECT_EQ(m.kin, rom::Kinematics::solid_hex8());
    EXPECT_EQ(element_geometry(m).area, 1.0);
    // The sphere holds the counts asked for, the element centres across the periodic boundary.
    struct Case {
        std::string args;
        int inclusion;
    };
    for (const Case& c : {Case{"--cells 4 --inclusion-elements 1", 1}, Case{"--cells 4 --inclusion-elements 8", 8},
                          Case{"--cells 4 --fraction 0.25", 16}, Case{"--cells 4 --radius 0.3 --centre 0,0,0", 8},
                          Case{"--cells 4 --radius 0.2 --centre 1.125,0.125,0.125", 1},
                          Case{"--cells 4 --radius 0.3 --centre 1.125,0.125,0.125", 7}}) {
        const auto m3 = romtest::run("rvereduce", d.path(), "", "mesh --dim 3 --quiet " + c.args);
        ASSERT_EQ(m3.status, 0) << c.args << m3.err;
        EXPECT_EQ(count_phase(read_mesh(d.path()), 2), c.inclusion) << c.args;
    }
    ASSERT_EQ(romtest::run("rvereduce", d.path(), "", "mesh --dim 3 --cells 2 --inclusion-elements 1 --quiet").status, 0);
    const auto show = romtest::run("rvereduce", d.path(), "", "solve --steps 1 --show-phases --no-snapshots");
    ASSERT_EQ(show.status, 0) << show.err;
    EXPECT_NE(show.out.find(" Phase 1 (plastic): 7 elements, volume= 0.875, volume fraction= 87.5 %\n"
                            " Phase 2 (elastic): 1 elements, volume= 0.125, volume fraction= 12.5 %\n"),
              std::string::npos)
        << show.out;
    EXPECT_EQ(romtest::run("rvereduce", d.path(), "", "mesh --dim 3 --inclusions 3").status, 2);
    EXPECT_EQ(romtest::run("rvereduce", d.path(), "", "mesh --dim 4").status, 2);
}

TEST(FullField3d, MeshNotPeriodicNamesTheNodes) {
    Mesh mesh = cube(2);
    // Node 15 at (1, 0.5, 0.5) moved within the face x = 1.
    ASSERT_EQ(mesh.xx(1, 15), 1.0);
    ASSERT_EQ(mesh.xx(2, 15), 0.5);
    mesh.xx(2, 15) = 0.625;
    EXPECT_EQ(std::string(romtest::thrown([&] { find_periodicity(mesh); }).what()),
              "nodes_micro.dat:13: node 13 at (0, 0.5, 0.5) on the face x = xmin has no partner on the face x = "
              "xmax: the mesh is not periodic; the nearest node there is node 15 at (1, 0.625, 0.5), 0.125 away in "
              "the face (the pairing tolerance is 1e-08)");
}

TEST(FullField3d, PlaneCellWithPoresIsAveragedOverItsBox) {
    // A 4 x 4 square without its second column of elements: a strip of 3/4
    // of the width, free at its faces x = 0.25 and 0.5, across the periodic
    // edge. Along the strip it carries the uniaxial plane-strain stress
    // 4 mu (lambda + mu) / (lambda + 2 mu), on 3/4 of the box; across it and
    // in shear nothing.
    CellLayout l;
    l.n = 4;
    const Mesh full = make_unit_cell(l);
    Mesh m = full;
    m.numel = 12, m.nph = 1;
    m.els = rom::Table<std::int32_t>(4, 12);
    m.mat = rom::Table<std::int32_t>(12);
    int k = 0;
    for (int e = 1; e <= full.numel; ++e) {
        if ((e - 1) % 4 == 1) continue;
        ++k;
        for (int a = 1; a <= 4; ++a) m.els(a, k) = full.els(a, e);
        m.mat(k) = 1;
    }
    SolverOptions opts;
    opts.laws = {rom::PhaseLaw::builtin_elastic()};
    const Stiffness s = cell_stiffness(m, opts);
    EXPECT_EQ(s.porosity, 0.25);
    const double along = 0.75 * 4 * 120000.0 * 240000.0 / 360000.0;
    const double expected[9] = {0, 0, 0, 0, along, 0, 0, 0, 0};
    for (std::size_t i = 0; i < 9; ++i) EXPECT_NEAR(s.c[i], expected[i], 1e-9 * along) << i;
    // A cell that fills its box divides by its area, as always.
    FullField ff(full, opts);
    EXPECT_EQ(ff.geometry().volume, ff.geometry().area);
    EXPECT_EQ(ff.geometry().porosity(), 0.0);
}

}  // namespace
