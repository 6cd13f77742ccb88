// romfe2 on 3-D parts: bars of 8-node hexahedra and of 10-node and 4-node
// tetrahedra written here as gmsh files, a homogeneous one-phase 3-D model
// (so that a uniform strain is the exact solution: the reaction is the law's
// stress times the area), one and two processes, the fields as VTK reads
// them, and the input errors of a model of the other dimension.
#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <sstream>

#include "testutil.h"
#include "rompoint/rompoint.hpp"

namespace fs = std::filesystem;
using romtest::TempDir;

namespace {

enum class Shape { Hex8, Tet10, Tet4 };

std::size_t idx3(int i) { return static_cast<std::size_t>(i); }

// A bar [0, L] x [0, 1] x [0, 1] of nx x 2 x 2 cubes (tetrahedra: six per
// cube); physical volume "bar", surfaces "left" (x = 0), "right" (x = L) and
// "sides" (the other four); physical point "corner" at the origin.
std::string bar_msh(Shape shape, int nx) {
    const int ny = 2, nz = 2;
    const double h = 0.5;
    std::map<std::array<int, 3>, int> node;  // on the grid of half steps: corners even, mid-edges odd
    std::vector<std::array<int, 3>> coords;
    const auto at = [&](std::array<int, 3> p) {
        const auto it = node.find(p);
        if (it != node.end()) return it->second;
        coords.push_back(p);
        return node[p] = static_cast<int>(coords.size());
    };
    std::vector<std::vector<int>> vols;
    std::array<std::vector<std::vector<int>>, 6> faces;
    const auto corner = [](int i, int j, int k, int b) { return std::array<int, 3>{2 * (i + (b & 1)), 2 * (j + ((b >> 1) & 1)), 2 * (k + ((b >> 2) & 1))}; };
    const int lim[3] = {2 * nx, 2 * ny, 2 * nz};
    // A face lies on plane f (0: x = 0, 1: x = L, 2..5: y and z) when all its corners do.
    const auto plane_of = [&](const std::vector<std::array<int, 3>>& c) {
        for (int f = 0; f < 6; ++f) {
            const int d = f / 2, v = f % 2 ? lim[d] : 0;
            bool all = true;
            for (const auto& p : c) all = all && p[static_cast<std::size_t>(d)] == v;
            if (all) return f;
        }
        return -1;
    };
    const auto mid = [](std::array<int, 3> a, std::array<int, 3> b) {
        return std::array<int, 3>{(a[0] + b[0]) / 2, (a[1] + b[1]) / 2, (a[2] + b[2]) / 2};
    };
    for (int i = 0; i < nx; ++i)
        for (int j = 0; j < ny; ++j)
            for (int k = 0; k < nz; ++k) {
                if (shape == Shape::Hex8) {
                    const int order[8] = {0, 1, 3, 2, 4, 5, 7, 6};
                    std::vector<int> v;
                    for (const int b : order) v.push_back(at(corner(i, j, k, b)));
                    vols.push_back(v);
                    const int quads[6][4] = {{0, 4, 6, 2}, {1, 3, 7, 5}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 2, 3, 1}, {4, 5, 7, 6}};
                    for (const auto& q : quads) {
                        std::vector<std::array<int, 3>> c;
                        for (const int b : q) c.push_back(corner(i, j, k, b));
                        const int f = plane_of(c);
                        if (f < 0) continue;
                        std::vector<int> fv;
                        for (const auto& p : c) fv.push_back(at(p));
                        faces[static_cast<std::size_t>(f)].push_back(fv);
                    }
                    continue;
                }
                // Six tetrahedra about the diagonal from corner 0 to corner 7.
                const int perms[6][3] = {{1, 2, 4}, {1, 4, 2}, {2, 1, 4}, {2, 4, 1}, {4, 1, 2}, {4, 2, 1}};
                for (const auto& p : perms) {
                    std::array<std::array<int, 3>, 4> c{corner(i, j, k, 0), corner(i, j, k, p[0]), corner(i, j, k, p[0] | p[1]),
                                                        corner(i, j, k, 7)};
                    // Positive volume: (c1 - c0) x (c2 - c0) . (c3 - c0) > 0.
                    std::array<std::array<double, 3>, 3> e{};
                    for (std::size_t a = 0; a < 3; ++a)
                        for (std::size_t d = 0; d < 3; ++d) e[a][d] = c[a + 1][d] - c[0][d];
                    const double vol = e[0][0] * (e[1][1] * e[2][2] - e[1][2] * e[2][1]) -
                                       e[0][1] * (e[1][0] * e[2][2] - e[1][2] * e[2][0]) +
                                       e[0][2] * (e[1][0] * e[2][1] - e[1][1] * e[2][0]);
                    if (vol < 0) std::swap(c[1], c[2]);
                    std::vector<int> v;
                    for (const auto& q : c) v.push_back(at(q));
                    if (shape == Shape::Tet10)  // gmsh's order: 0-1, 1-2, 2-0, 3-0, 3-2, 3-1
                        for (const auto& [a, b] : {std::pair{0, 1}, {1, 2}, {2, 0}, {3, 0}, {3, 2}, {3, 1}})
                            v.push_back(at(mid(c[static_cast<std::size_t>(a)], c[static_cast<std::size_t>(b)])));
                    vols.push_back(v);
                    for (const auto& t : {std::array<int, 3>{0, 1, 2}, {0, 1, 3}, {0, 2, 3}, {1, 2, 3}}) {
                        std::vector<std::array<int, 3>> fc{c[idx3(t[0])], c[idx3(t[1])], c[idx3(t[2])]};
                        const int f = plane_of(fc);
                        if (f < 0) continue;
                        std::vector<int> fv;
                        for (const auto& q : fc) fv.push_back(at(q));
                        if (shape == Shape::Tet10)
                            for (int a = 0; a < 3; ++a) fv.push_back(at(mid(fc[static_cast<std::size_t>(a)], fc[static_cast<std::size_t>((a + 1) % 3)])));
                        faces[static_cast<std::size_t>(f)].push_back(fv);
                    }
                }
            }
    const double L = h * nx;
    std::ostringstream s;
    s << "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n5\n0 5 \"corner\"\n3 1 \"bar\"\n2 2 \"left\"\n2 3 \"right\"\n"
         "2 4 \"sides\"\n$EndPhysicalNames\n$Entities\n1 0 6 1\n1 0 0 0 1 5\n";
    for (int f = 0; f < 6; ++f) s << f + 1 << " 0 0 0 " << L << " 1 1 1 " << (f < 2 ? f + 2 : 4) << " 0\n";
    s << "1 0 0 0 " << L << " 1 1 1 1 6 1 2 3 4 5 6\n$EndEntities\n";
    s << "$Nodes\n1 " << coords.size() << " 1 " << coords.size() << "\n3 1 0 " << coords.size() << "\n";
    for (std::size_t n = 1; n <= coords.size(); ++n) s << n << "\n";
    for (const auto& p : coords) s << p[0] * h / 2 << " " << p[1] * h / 2 << " " << p[2] * h / 2 << "\n";
    s << "$EndNodes\n";
    std::size_t total = vols.size();
    for (const auto& f : faces) total += f.size();
    const int vtype = shape == Shape::Hex8 ? 5 : shape == Shape::Tet10 ? 11 : 4;
    const int ftype = shape == Shape::Hex8 ? 3 : shape == Shape::Tet10 ? 9 : 2;
    const int origin = at({0, 0, 0});
    s << "$Elements\n8 " << total + 1 << " 1 " << total + 1 << "\n3 1 " << vtype << " " << vols.size() << "\n";
    std::size_t tag = 0;
    for (const auto& v : vols) {
        s << ++tag;
        for (const int n : v) s << " " << n;
        s << "\n";
    }
    for (int f = 0; f < 6; ++f) {
        s << "2 " << f + 1 << " " << ftype << " " << faces[static_cast<std::size_t>(f)].size() << "\n";
        for (const auto& v : faces[static_cast<std::size_t>(f)]) {
            s << ++tag;
            for (const int n : v) s << " " << n;
            s << "\n";
        }
    }
    s << "0 1 15 1\n" << ++tag << " " << origin << "\n$EndElements\n";
    return s.str();
}

const std::string laws =
    "[phase.1]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"linear\"\nyield_stress = 250.0\nmodulus = 1000.0\n";

// The homogeneous one-phase 3-D model with its law.
void write_model(const fs::path& dir) {
    fs::create_directories(dir);
    romtest::write_model3d(dir, true);
    romtest::write_file(dir / "materials.toml", laws);
    romtest::write_file(dir / "materials_model.toml", laws);
}

// Uniaxial strain eps11 = e at the end of the last step: the ends and the
// sides held but for ux on the sides.
std::string uniaxial_case(const std::string& mesh, const std::string& model, double e, int steps) {
    std::ostringstream s;
    s.precision(17);
    s << "mesh = \"" << mesh << "\"\n[[region]]\ngroup = \"bar\"\nmodel = \"" << model << "\"\n"
      << "[[bc]]\ngroup = \"left\"\nux = 0.0\nuy = 0.0\nuz = 0.0\n"
      << "[[bc]]\ngroup = \"right\"\nux = " << e * 4.0 << "\nuy = 0.0\nuz = 0.0\n"
      << "[[bc]]\ngroup = \"sides\"\nuy = 0.0\nuz = 0.0\n"
      << "[steps]\ncount = " << steps << "\n[newton]\nrtol = 1e-12\natol = 1e-9\n[output]\nplot = false\n";
    return s.str();
}

std::vector<std::vector<double>> curve_rows(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : romtest::lines_of(romtest::read_file(file)))
        if (!line.empty() && line[0] != '#') rows.push_back(romtest::numbers(line));
    return rows;
}

// The law's stress along the same increments of eps11 (the others zero),
// and its state at the end (`state`: the homogeneous model's one point's
// history, the accumulated plastic strain at 6).
std::array<double, 6> law_stress(const fs::path& model, double e, int steps, std::vector<double>* state = nullptr) {
    const rompoint::Model m = rompoint::Model::load(model.string());
    std::vector<double> old(m.state_size()), now(m.state_size()), tangent(36);
    m.initial_state(old);
    rompoint::Workspace ws(m);
    std::array<double, 6> eps{}, sig{};
    for (int k = 1; k <= steps; ++k) {
        eps[0] = e * (static_cast<double>(k) / steps);
        EXPECT_EQ(m.integrate(eps, old, now, sig, tangent, ws), rompoint::Status::converged);
        old = now;
    }
    if (state) *state = old;
    return sig;
}

std::string mpirun(int np) {
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    setenv("OMPI_MCA_rmaps_base_oversubscribe", "1", 1);
    return std::string("--oversubscribe -np ") + std::to_string(np) + " '" + (romtest::bin_dir() / "romfe2").string() + "' ";
}

}  // namespace

// The patch test: a uniform strain is reproduced exactly by every element
// kind, elastic and plastic: the end's reaction is the law's stress times the
// area (1), the mean end displacement the prescribed one.
TEST(Fe2Solid, UniaxialStrainReactionIsTheLawsStressTimesTheArea) {
    TempDir d;
    write_model(d / "model");
    for (const auto& [shape, name] : {std::pair{Shape::Hex8, "hex8"}, {Shape::Tet10, "tet10"}, {Shape::Tet4, "tet4"}}) {
        romtest::write_file(d / (std::string(name) + ".msh"), bar_msh(shape, 8));
        for (const auto& [e, steps] : {std::pair{2e-4, 1}, {6e-3, 4}}) {
            SCOPED_TRACE(std::string(name) + " eps11 " + std::to_string(e));
            romtest::write_file(d / "case.toml", uniaxial_case(std::string(name) + ".msh", "model", e, steps));
            const auto r = romtest::run("romfe2", d.path(), "", "--quiet case.toml");
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            const auto rows = curve_rows(d / "results" / "curve.dat");
            ASSERT_EQ(rows.size(), idx3(steps + 1));
            // Columns: step, load factor, then per group (left, right, sides) Fx Fy Fz mean ux uy uz.
            const std::vector<double>& last = rows.back();
            ASSERT_EQ(last.size(), 2u + 3u * 6u);
            const std::array<double, 6> sig = law_stress(d / "model", e, steps);
            EXPECT_GT(std::fabs(sig[0]), 1.0);
            EXPECT_NEAR(last[2 + 6 + 0], sig[0], 1e-9 * std::fabs(sig[0]));   // right Fx
            EXPECT_NEAR(last[2 + 0], -sig[0], 1e-9 * std::fabs(sig[0]));      // left Fx
            EXPECT_NEAR(last[2 + 6 + 3], 4.0 * e, 1e-15);                    // right mean ux
            // The sides carry the lateral stress on their area 4 L.
            EXPECT_NEAR(std::fabs(last[2 + 12 + 1]), 0.0, 1e-6 * std::fabs(sig[0]));  // by symmetry the two y-sides cancel
        }
    }
}

// A traction on the end: its nodal forces (quadrilaterals, 6-node and 3-node
// triangles) sum to the traction times the area, which the held end takes.
TEST(Fe2Solid, EndTractionIsTakenByTheHeldEnd) {
    TempDir d;
    write_model(d / "model");
    for (const auto& [shape, name] : {std::pair{Shape::Hex8, "hex8"}, {Shape::Tet10, "tet10"}, {Shape::Tet4, "tet4"}}) {
        SCOPED_TRACE(name);
        romtest::write_file(d / "bar.msh", bar_msh(shape, 4));
        romtest::write_file(d / "case.toml", "mesh = \"bar.msh\"\n[[region]]\ngroup = \"bar\"\nmodel = \"model\"\n"
                                             "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"sides\"\nuy = 0.0\nuz = 0.0\n"
                                             "[[bc]]\ngroup = \"right\"\ntraction = [150.0, 0.0, 0.0]\n[steps]\ncount = 1\n"
                                             "[newton]\nrtol = 1e-12\natol = 1e-9\n[output]\nplot = false\n");
        const auto r = romtest::run("romfe2", d.path(), "", "case.toml");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        const auto rows = curve_rows(d / "results" / "curve.dat");
        ASSERT_EQ(rows.size(), 2u);
        // Groups in the order of the conditions: left, sides, right.
        EXPECT_NEAR(rows[1][2], -150.0, 1e-7);       // left Fx
        EXPECT_NEAR(rows[1][2 + 12], 150.0, 1e-7);   // right Fx: the internal forces balance the traction
        const std::array<double, 6> sig = law_stress(d / "model", rows[1][2 + 15] / 2.0, 1);  // eps11 = mean ux / L
        EXPECT_NEAR(sig[0], 150.0, 1e-6);
    }
}

// One and two processes (a direct solve, then CG with GAMG): the curve and
// the fields (as VTK reads the .vtu and the .pvtu's pieces) agree to the
// solver's tolerance; the cells are VTK's hexahedra or quadratic tetrahedra.
TEST(Fe2Solid, OneAndTwoProcessesAgree) {
    TempDir d;
    write_model(d / "model");
    for (const auto& [shape, name, type] : {std::tuple{Shape::Hex8, "hex8", "12"}, {Shape::Tet10, "tet10", "24"}}) {
        SCOPED_TRACE(name);
        romtest::write_file(d / "bar.msh", bar_msh(shape, 4));
        romtest::write_file(d / "case.toml", uniaxial_case("bar.msh", "model", 4e-3, 3));
        std::vector<std::vector<std::vector<double>>> curves;
        for (const int np : {1, 2}) {
            const std::string out = "out" + std::to_string(np);
            const auto r = romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(np) + "--quiet --output " + out + " case.toml");
            ASSERT_EQ(r.status, 0) << r.out << r.err;
            curves.push_back(curve_rows(d / out / "curve.dat"));
        }
        EXPECT_TRUE(fs::exists(d / "out2" / "fe2_0003.pvtu"));
        // The ASCII encoding (every value's shortest text) of the same run reads back the same.
        const auto a = romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(2) + "--quiet --encoding ascii --output outa case.toml");
        ASSERT_EQ(a.status, 0) << a.out << a.err;
        const auto same = romtest::run("/usr/bin/env", d.path(), "",
                                       "'" ROM_PYTHON "' '" + (fs::path(ROM_SOURCE_DIR) / "tests" / "fe2_solid_fields.py").string() +
                                           "' out2 outa");
        ASSERT_EQ(same.status, 0) << same.out << same.err;
        EXPECT_NE(same.out.find("difference strain 0\ndifference stress 0\ndifference displacement 0\n"), std::string::npos) << same.out;
        ASSERT_EQ(curves[0].size(), curves[1].size());
        for (std::size_t k = 0; k < curves[0].size(); ++k)
            for (std::size_t j = 0; j < curves[0][k].size(); ++j)
                EXPECT_NEAR(curves[0][k][j], curves[1][k][j], 1e-7 * (1 + std::fabs(curves[0][k][j])));
        const auto v = romtest::run("/usr/bin/env", d.path(), "",
                                    "'" ROM_PYTHON "' '" + (fs::path(ROM_SOURCE_DIR) / "tests" / "fe2_solid_fields.py").string() +
                                        "' out1 out2");
        ASSERT_EQ(v.status, 0) << v.out << v.err;
        const auto lines = romtest::lines_of(v.out);
        ASSERT_EQ(lines.size(), 10u) << v.out;
        EXPECT_EQ(lines[0], "cells " + std::to_string(shape == Shape::Hex8 ? 16 : 96) + " types " + type);
        const std::array<std::string, 5> arrays{"strain components 6", "stress components 6", "equivalent_plastic_strain components 1",
                                                "reduced_newton_iterations components 1", "partition components 1"};
        std::array<double, 5> spread{}, first{};
        for (std::size_t a = 0; a < arrays.size(); ++a) {
            const std::string& l = lines[a + 1];
            ASSERT_EQ(l.rfind("cell array " + arrays[a] + " spread ", 0), 0u) << l;
            const std::size_t f = l.find(" first ");
            ASSERT_NE(f, std::string::npos) << l;
            spread[a] = std::stod(l.substr(l.rfind(" spread ") + 8, f));
            first[a] = std::stod(l.substr(f + 7));
        }
        EXPECT_EQ(lines[6], "point array displacement components 3");
        // The uniform field: every cell's strain, stress and plastic strain alike, the law's.
        for (const std::size_t a : {0u, 1u, 2u}) EXPECT_LT(spread[a], 1e-9) << lines[a + 1];
        std::vector<double> law;
        const std::array<double, 6> sig = law_stress(d / "model", 8e-3, 3, &law);
        EXPECT_NEAR(first[0], 8e-3, 1e-14);
        EXPECT_NEAR(first[1], sig[0], 1e-9 * sig[0]);
        EXPECT_GT(law.at(6), 1e-3);
        EXPECT_NEAR(first[2], law.at(6), 1e-9 * law.at(6));
        for (const int l : {7, 8, 9}) EXPECT_LT(romtest::numbers(lines[idx3(l)].substr(lines[idx3(l)].rfind(' '))).at(0), 1e-7) << lines[idx3(l)];
    }
}

// A model of the other dimension is an input error saying so; so are uz and
// a traction of three components on a plane part.
TEST(Fe2Solid, ModelOfTheOtherDimensionIsRefused) {
    TempDir d;
    write_model(d / "model3");
    romtest::write_file(d / "bar.msh", bar_msh(Shape::Hex8, 2));
    const fs::path plane_model = fs::path(ROM_SOURCE_DIR) / "models" / "default";
    const fs::path plane_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";
    romtest::write_file(d / "a.toml", uniaxial_case("bar.msh", plane_model.string(), 1e-3, 1));
    auto r = romtest::run("romfe2", d.path(), "", "a.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("a.toml:2: region 'bar': " + plane_model.string() +
                         " is a plane-strain model (modeldata.dat ndim=2), and bar.msh"
                         " is a 3-D part: it needs a 3-D model (rvereduce mesh --dim 3)"),
              std::string::npos)
        << r.err;
    const std::string plane = "mesh = \"" + plane_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"";
    const std::string bcs = "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n[steps]\ncount = 1\n";
    romtest::write_file(d / "b.toml", plane + (d / "model3").string() + "\"\n" + bcs);
    r = romtest::run("romfe2", d.path(), "", "b.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find((d / "model3").string() + ": a 3-D model (modeldata.dat ndim=3) on a plane-strain part"), std::string::npos)
        << r.err;
    romtest::write_file(d / "b.toml", plane + (d / "model3").string() + "\"\nmicro = \"full-field\"\n" + bcs);
    r = romtest::run("romfe2", d.path(), "", "b.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find((d / "model3").string() + ": a 3-D model (modeldata.dat ndim=3) on a plane-strain part"), std::string::npos)
        << r.err;
    romtest::write_file(d / "c.toml", plane + plane_model.string() + "\"\n" + bcs + "[[bc]]\ngroup = \"top\"\nuz = 0.0\n");
    r = romtest::run("romfe2", d.path(), "", "c.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("c.toml:13: boundary condition on 'top' gives uz, and " + plane_mesh.string() +
                         " is a plane part (no volume elements)"),
              std::string::npos)
        << r.err;
}

// Input errors of a 3-D part, each naming the place (status 2).
TEST(Fe2Solid, InputErrorsNameTheirPlace) {
    TempDir d;
    write_model(d / "model");
    romtest::write_file(d / "bar.msh", bar_msh(Shape::Hex8, 2));
    const std::string head = "mesh = \"bar.msh\"\n[[region]]\ngroup = \"bar\"\nmodel = \"model\"\n";
    const std::string held = "[[bc]]\ngroup = \"left\"\nux = 0.0\nuy = 0.0\nuz = 0.0\n";
    const std::string steps = "[steps]\ncount = 1\n";
    const struct {
        std::string text, message;
    } cases[] = {
        {"mesh = \"bar.msh\"\n[[region]]\ngroup = \"left\"\nmodel = \"model\"\n" + held + steps,
         "case.toml:2: region 'left': bar.msh has it as a group of dimension 2, not a volume (volumes: bar)"},
        {head + "[[bc]]\ngroup = \"left\"\nux = 0.0\nuy = 0.0\n" + steps,
         "case.toml: the boundary conditions do not hold the part against rigid motion: no uz is prescribed (it may move "
         "along z); its tangent would be singular"},
        {head + held + "[[bc]]\ngroup = \"bar\"\nux = 0.0\n" + steps,
         "case.toml:10: boundary condition on 'bar': bar.msh has it as a volume; boundary conditions go on physical "
         "surfaces, curves or points (surfaces, curves and points: corner, left, right, sides)"},
        {head + "[[bc]]\ngroup = \"corner\"\nux = 0.0\nuy = 0.0\nuz = 0.0\n[[bc]]\ngroup = \"right\"\nux = 0.001\n" + steps,
         "case.toml: the boundary conditions do not hold the part against rigid motion: it may turn (prescribe "
         "displacements on more points or faces); its tangent would be singular"},
        {head + held + "[[bc]]\ngroup = \"right\"\nstrain = [0.001, 0.0, 0.0]\n" + steps,
         "case.toml:10: boundary condition on 'right': strain is for plane parts only"},
        {head + held + "[[bc]]\ngroup = \"right\"\nux = 0.001\n[[bc]]\ngroup = \"sides\"\nux = 0.0\n" + steps,
         "case.toml:13: the ux of 'sides' contradicts the one of 'right' at case.toml:10 (node "},
    };
    for (const auto& c : cases) {
        romtest::write_file(d / "case.toml", c.text);
        const auto r = romtest::run("romfe2", d.path(), "", "--quiet case.toml");
        EXPECT_EQ(r.status, 2) << c.text;
        EXPECT_NE(r.err.find("romfe2: " + c.message), std::string::npos) << r.err;
    }
    // An element kind of no 3-D part: 20-node hexahedra.
    std::string msh = bar_msh(Shape::Hex8, 1);
    const std::size_t at = msh.find("\n3 1 5 ");
    msh.replace(at, 7, "\n3 1 17 ");
    romtest::write_file(d / "bar.msh", msh);
    romtest::write_file(d / "case.toml", head + held + steps);
    const auto r = romtest::run("romfe2", d.path(), "", "--quiet case.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the elements of entity 3:1 are of gmsh type 17: a 3-D part is made of 8-node hexahedra"), std::string::npos)
        << r.err;
}
