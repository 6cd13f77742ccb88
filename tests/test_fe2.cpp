// romfe2: the macroscopic solver over reduced-model integration points.
#include <petscsys.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "fe2/case.h"
#include "romfe2/cli.h"
#include "fe2/material.h"
#include "fe2/mesh.h"
#include "fe2/solver.h"
#include "reduced/loader.h"
#include "mixed/macropoint.h"
#include "laws/materials.h"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "rompoint/rompoint.hpp"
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

const fs::path model_dir = fs::path(ROM_SOURCE_DIR) / "models" / "default";
const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

// A case on the patch mesh: the given tables after the mesh and region.
std::string patch_case(const std::string& rest) {
    return "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() +
           "\"\n" + rest;
}

// The numbers of the named array of a .vtu file this program wrote.
std::vector<double> vtu_array(const fs::path& file, const std::string& name) {
    const std::string text = romtest::read_file(file);
    const auto at = text.find("Name=\"" + name + "\"");
    EXPECT_NE(at, std::string::npos) << name << " in " << file;
    const auto b = text.find('>', at) + 1, e = text.find("</DataArray>", b);
    std::istringstream in(text.substr(b, e - b));
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

}  // namespace

TEST(Fe2Mesh, ReadsQuadrilateralsTrianglesAndGroups) {
    const MacroMesh m = read_msh(patch_mesh);
    const auto quads = std::count_if(m.cells.begin(), m.cells.end(), [](const MeshElement& e) { return e.nen == 4; });
    EXPECT_EQ(quads, 45);
    EXPECT_EQ(static_cast<long>(m.cells.size()) - quads, 69);
    ASSERT_NE(m.group("boundary"), nullptr);
    ASSERT_NE(m.group("origin"), nullptr);
    EXPECT_EQ(m.group("part")->dim, 2);
    EXPECT_EQ(m.group_nodes(*m.group("origin")).size(), 1u);
    // The left edge: every node at x = 0, and every node at x = 0 on it.
    const auto left = m.group_nodes(*m.group("left"));
    const auto at_zero = std::count_if(m.x.begin(), m.x.end(), [](const auto& p) { return p[0] == 0.0; });
    EXPECT_EQ(static_cast<long>(left.size()), at_zero);
    for (const int n : left) EXPECT_EQ(m.x[static_cast<std::size_t>(n)][0], 0.0);
}

TEST(Fe2Mesh, BinaryFileReadsAsItsAsciiTwin) {
    TempDir d;
    const std::string cmd = "gmsh -2 '" + (fs::path(ROM_TEST_DATA) / "fe2" / "patch.geo").string() + "' -bin -o '" +
                            (d / "b.msh").string() + "' > /dev/null 2>&1 && gmsh -2 '" +
                            (fs::path(ROM_TEST_DATA) / "fe2" / "patch.geo").string() + "' -o '" + (d / "a.msh").string() +
                            "' > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << "gmsh (scripts/bootstrap installs it)";
    const MacroMesh a = read_msh(d / "a.msh"), b = read_msh(d / "b.msh");
    ASSERT_EQ(a.x.size(), b.x.size());
    ASSERT_EQ(a.cells.size(), b.cells.size());
    ASSERT_EQ(a.groups.size(), b.groups.size());
    for (std::size_t i = 0; i < a.x.size(); ++i) {
        EXPECT_NEAR(a.x[i][0], b.x[i][0], 1e-15);  // the text has 16 digits
        EXPECT_NEAR(a.x[i][1], b.x[i][1], 1e-15);
    }
    for (std::size_t i = 0; i < a.cells.size(); ++i) EXPECT_EQ(a.cells[i].n, b.cells[i].n);
    for (std::size_t i = 0; i < a.groups.size(); ++i) {
        EXPECT_EQ(a.groups[i].name, b.groups[i].name);
        EXPECT_EQ(a.groups[i].entities, b.groups[i].entities);
    }
}

namespace {

// A copy of the default model whose folder states its own laws (and the
// record saying the model was made with them): linear hardening in the
// matrix, a stiffer elastic inclusion.
fs::path model_with_laws(const fs::path& dir) {
    const fs::path m = dir / "model";
    fs::create_directories(m);
    for (const auto& f : fs::directory_iterator(model_dir)) fs::copy_file(f.path(), m / f.path().filename());
    const std::string laws = "[phase.1]\nlaw = \"vonmises\"\nE = 150000.0\nnu = 0.3\nhardening = \"linear\"\n"
                             "yield_stress = 180.0\nmodulus = 9000.0\n[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";
    romtest::write_file(m / "materials.toml", laws);
    romtest::write_file(m / rom::model_materials_file, laws);
    return m;
}

}  // namespace

// A uniform strain on the whole boundary: every point's stress is the one
// rompoint's reduced point gives at that strain, along the same path (load,
// unload into reverse plasticity), with the laws of the model's folder.
TEST(Fe2Patch, UniformStrainGivesTheModelsStressAtEveryPoint) {
    TempDir d;
    const fs::path model = model_with_laws(d.path());
    const std::array<double, 3> e{0.004, -0.001, 0.003};  // tensor shear
    romtest::write_file(d / "case.toml", "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"model\"\n"
                                         "[[amplitude]]\nname = \"a\"\ntable = [[0, 0], [1, 1], [2, -0.5]]\n"
                                         "[[bc]]\ngroup = \"boundary\"\nstrain = [0.004, -0.001, 0.003]\namplitude = \"a\"\n"
                                         "[steps]\nfactors = [0.5, 1.0, 1.5, 2.0]\n[newton]\nrtol = 1e-12\natol = 1e-10\n"
                                         "[output]\nfolder = \"out\"\nencoding = \"ascii\"\n");
    const Case c = read_case(d / "case.toml");
    const RunSummary s = run_case(c, {}, rom::Console());
    EXPECT_EQ(s.points, 45 * 4 + 69);

    // The reference: the reduced point of rompoint's driver, with the folder's laws.
    rom::microstrctrvs micro;
    rom::setmicrostrctrvs(micro, 2, 4, rom::Console(), model);
    rom::use_folder_materials(micro, model, nullptr);
    ASSERT_FALSE(micro.laws.empty());
    rom::ReducedPoint point(micro);
    const auto reduced = reduced_material(model);  // for the out-of-plane stress and the plastic strain
    const PointMaterial& material = *reduced;
    std::vector<double> old(material.state_size()), now(material.state_size());
    material.initial_state(old);
    const double r2 = std::sqrt(2.0);
    double largest_alpha = 0;
    for (int k = 1; k <= 4; ++k) {
        const double a = c.amplitudes[0](c.factors[static_cast<std::size_t>(k - 1)]);
        const std::array<double, 3> eps{a * e[0], a * e[1], a * e[2] * r2};
        std::array<double, 3> sig{};
        std::array<double, 9> tan{};
        point.evaluate(eps, sig, tan);
        point.commit();
        std::array<double, 3> sig2{};
        IntegrationOutcome st;
        std::string why;
        material.integrate(eps, old, sig2, tan, now, std::span(&st, 1), 1, &why);
        ASSERT_TRUE(st.converged) << why;
        const double szz = material.stress_zz(eps, old, now);
        std::swap(old, now);
        const double alpha = material.plastic_strain(old);
        largest_alpha = std::max(largest_alpha, alpha);

        const fs::path vtu = d / "out" / ("fe2_000" + std::to_string(k) + ".vtu");
        const auto stress = vtu_array(vtu, "stress"), strain = vtu_array(vtu, "strain"),
                   eqps = vtu_array(vtu, "equivalent_plastic_strain");
        ASSERT_EQ(stress.size(), 6u * (45 + 69));
        const std::array<double, 6> want{sig[0], sig[1], szz, sig[2] / r2, 0, 0};
        const std::array<double, 6> want_eps{eps[0], eps[1], 0, eps[2] / r2, 0, 0};
        const double scale = std::hypot(sig[0], sig[1], sig[2]);
        for (std::size_t q = 0; q < 45 + 69; ++q) {
            for (std::size_t j = 0; j < 6; ++j) {
                ASSERT_NEAR(stress[6 * q + j], want[j], 1e-9 * scale) << "step " << k << " cell " << q << " component " << j;
                ASSERT_NEAR(strain[6 * q + j], want_eps[j], 1e-12) << "step " << k << " cell " << q;
            }
            ASSERT_NEAR(eqps[q], alpha, 1e-12);
        }
    }
    EXPECT_GT(largest_alpha, 1e-4);  // the path does reach plasticity
}

// [steps] time: every increment's time reaches the points' laws through
// the library's batch. An overstress matrix: each point's stress is the
// library's at that time step, a faster load the higher stress; a model
// without a viscosity gives the same curve with or without times.
TEST(Fe2Patch, StepTimesReachTheOverstressLaw) {
    TempDir d;
    const fs::path plain = model_with_laws(d / "plain");
    const fs::path viscous = model_with_laws(d / "viscous");
    const std::string laws = "[phase.1]\nlaw = \"vonmises\"\nE = 150000.0\nnu = 0.3\nhardening = \"linear\"\n"
                             "yield_stress = 180.0\nmodulus = 9000.0\nkinematic = [[20000.0, 100.0]]\nviscosity = 300.0\n"
                             "rate_exponent = 2.0\n[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";
    romtest::write_file(viscous / "materials.toml", laws);
    romtest::write_file(viscous / rom::model_materials_file, laws);
    const auto run = [&](const fs::path& model, const std::string& time) {
        romtest::write_file(d / "case.toml", "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" +
                                                 model.string() + "\"\n[[bc]]\ngroup = \"boundary\"\nstrain = [0.004, -0.001, 0.003]\n"
                                                 "[steps]\ncount = 2\n" + time + "[newton]\nrtol = 1e-12\natol = 1e-10\n"
                                                 "[output]\nfolder = \"out\"\nencoding = \"ascii\"\n");
        const RunSummary s = run_case(read_case(d / "case.toml"), {}, rom::Console());
        return std::pair(s.curve, vtu_array(d / "out" / "fe2_0002.vtu", "stress"));
    };
    const auto [plain_none, plain_sig] = run(plain, "");
    EXPECT_EQ(run(plain, "time = 1.0\n").first, plain_none);
    const auto [fast_curve, fast] = run(viscous, "time = 0.02\n");
    const auto [slow_curve, slow] = run(viscous, "time_step = 500.0\n");
    const auto [none_curve, none] = run(viscous, "");
    EXPECT_GT(fast[0], slow[0] + 10.0);
    EXPECT_GT(slow[0], none[0]);
    EXPECT_NE(fast_curve, slow_curve);
    // The library's point at the steps' times (0.01 each for time = 0.02 over 2 steps).
    const rompoint::Model model = rompoint::Model::load(viscous.string());
    rompoint::Workspace ws(model);
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    double sig[3], c[9];
    for (const double f : {0.5, 1.0}) {
        const double eps[3] = {0.004 * f, -0.001 * f, 0.003 * f * std::sqrt(2.0)};
        ws.set_time_step(0.01);
        ASSERT_EQ(model.integrate(eps, state, state, sig, c, ws), rompoint::Status::converged);
    }
    EXPECT_NEAR(fast[0], sig[0], 1e-9 * std::fabs(sig[0]));
    EXPECT_NEAR(fast[1], sig[1], 1e-9 * std::fabs(sig[0]));
}

// Quadratic convergence of the global Newton iteration: the consistent
// tangent squares the relative residual once it is small.
TEST(Fe2Newton, ConvergesQuadraticallyWithTheConsistentTangent) {
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n"
                                                    "[[bc]]\ngroup = \"right\"\nux = 0.03\n[steps]\ncount = 3\n"
                                                    "[newton]\nrtol = 1e-13\natol = 1e-11\n[output]\nfolder = \"out\"\nfields_every = 0\n"));
    const RunSummary s = run_case(read_case(d / "case.toml"), {}, rom::Console());
    int checked = 0;
    for (const auto& r : s.residuals) {
        ASSERT_GE(r.size(), 3u);
        for (std::size_t k = 1; k + 1 < r.size(); ++k) {
            const double e0 = r[k] / r[0], e1 = r[k + 1] / r[0];
            if (e0 > 1e-2 || e1 < 1e-12) continue;  // not yet in the quadratic range, or at rounding
            EXPECT_LE(e1, 100 * e0 * e0) << "residuals " << r[k] << " -> " << r[k + 1];
            ++checked;
        }
    }
    EXPECT_GE(checked, 3);
}

// A traction on the right edge of the unit-high patch: the left edge takes it.
TEST(Fe2Traction, ReactionBalancesTheAppliedForce) {
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n"
                                                    "[[bc]]\ngroup = \"right\"\ntraction = [300.0, 0.0]\n[steps]\ncount = 2\n"
                                                    "[output]\nfolder = \"out\"\nfields_every = 0\n"));
    const RunSummary s = run_case(read_case(d / "case.toml"), {}, rom::Console());
    // Columns: step, factor, then per group (left, origin, right) Fx Fy ux uy.
    const auto& last = s.curve.back();
    ASSERT_EQ(last.size(), 2u + 4 * 3);
    EXPECT_NEAR(last[2], -300.0, 1e-6);
    EXPECT_NEAR(last[10], 300.0, 1e-6);
    EXPECT_GT(last[12], 0.0);  // the right edge moves to the right
    const auto& half = s.curve[1];
    EXPECT_NEAR(half[2], -150.0, 1e-6);
}

// An increment that cannot converge in the allowed iterations is cut in half
// until it does; without cut-backs the run stops saying where.
TEST(Fe2Newton, CutsBackAFailingIncrement) {
    TempDir d;
    const std::string bcs = "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n"
                            "[[bc]]\ngroup = \"right\"\nux = 0.06\n[steps]\ncount = 1\n[output]\nfolder = \"out\"\nfields_every = 0\n";
    romtest::write_file(d / "a.toml", patch_case(bcs + "[newton]\nmax_iterations = 2\ncutbacks = 8\n"));
    const RunSummary s = run_case(read_case(d / "a.toml"), {}, rom::Console());
    EXPECT_GT(s.cutbacks, 0);
    romtest::write_file(d / "b.toml", patch_case(bcs + "[newton]\nmax_iterations = 2\ncutbacks = 0\n"));
    const rom::Error e = romtest::thrown([&] { run_case(read_case(d / "b.toml"), {}, rom::Console()); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Stop);
    EXPECT_NE(std::string(e.what()).find("step 1 (load factor 1) did not converge after 0 cut-backs"), std::string::npos) << e.what();
}

// Input errors: status 2, the file and line (or group) and what is wrong.
TEST(Fe2Program, InputErrorsNameTheFileAndLine) {
    TempDir d;
    const std::string bc = "[[bc]]\ngroup = \"left\"\nux = 0.0\n";
    const std::string steps = "[steps]\ncount = 1\n";
    romtest::write_file(d / "quad9.msh",
                        "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$PhysicalNames\n1\n2 1 \"part\"\n$EndPhysicalNames\n"
                        "$Entities\n0 0 1 0\n1 0 0 0 1 1 0 1 1 0\n$EndEntities\n$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n"
                        "0 0 0\n1 0 0\n0 1 0\n$EndNodes\n$Elements\n1 1 1 1\n2 1 9 1\n1 1 2 3 1 2 3\n$EndElements\n");
    romtest::write_file(d / "v22.msh", "$MeshFormat\n2.2 0 8\n$EndMeshFormat\n");
    romtest::write_file(d / "nonode.msh",
                        "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n$Entities\n0 0 1 0\n1 0 0 0 1 1 0 0 0\n$EndEntities\n"
                        "$Nodes\n1 3 1 3\n2 1 0 3\n1\n2\n3\n0 0 0\n1 0 0\n0 1 0\n$EndNodes\n$Elements\n1 1 1 1\n"
                        "2 1 2 1\n1 1 2 7\n$EndElements\n");
    // A model folder whose laws are not those its model was made with.
    const fs::path badlaws = model_with_laws(d / "other");
    fs::remove(badlaws / rom::model_materials_file);
    struct Row {
        std::string text, expected;
    };
    const std::vector<Row> rows{
        {patch_case(bc + steps + "colour = 1\n"),
         "case.toml:10: unknown key 'colour' in [steps] (known: count, end, factors, time, time_step)"},
        {patch_case(bc + steps + "time = 2.0\ntime_step = 1.0\n"), "case.toml:11: [steps] gives either time or time_step, not both"},
        {patch_case(bc + steps + "time_step = 0.0\n"), "case.toml:10: time_step must be positive"},
        {patch_case(bc + steps + "[newton]\nrtol = \"small\"\n"), "case.toml:11: rtol must be a number"},
        {patch_case(bc + steps + "[newton]\nrtol = 2\n"), "case.toml:11: rtol must lie in [0, 1)"},
        {patch_case(bc + steps + "[output]\nencoding = \"exact\"\n"),
         "case.toml:11: encoding must be \"binary\", \"zlib\" or \"ascii\", not \"exact\""},
        {patch_case("micro = \"fine\"\n" + bc + steps),
         "case.toml:5: micro must be \"reduced\" (the model) or \"full-field\" (its unit cell solved at every point), not \"fine\""},
        {"mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"other/model\"\n" + bc + steps,
         (badlaws / "materials.toml").string() + ": phase 1 differs from the materials the model was made with"},
        {"mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\n" + bc + steps,
         "case.toml:2: region 'part' has no model"},
        {"mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"plate\"\nmodel = \"" + model_dir.string() + "\"\n" + bc + steps,
         "case.toml:2: region 'plate': " + patch_mesh.string() + " has no physical surface of that name (surfaces: part)"},
        {patch_case("[[bc]]\ngroup = \"rim\"\nux = 0.0\n" + steps), "case.toml:5: boundary condition on 'rim': " +
                                                                         patch_mesh.string() + " has no physical curve or point of that name"},
        {patch_case("[[bc]]\ngroup = \"part\"\nux = 0.0\n" + steps), "has it as a surface"},
        {patch_case(bc + "[[bc]]\ngroup = \"boundary\"\nux = 0.5\n" + steps),
         "case.toml:8: the ux of 'boundary' contradicts the one of 'left' at " + (d / "case.toml").string() + ":5 (node 1 is in both)"},
        {patch_case(bc + "[[bc]]\ngroup = \"right\"\nux = 1.0\namplitude = \"cycle\"\n" + steps),
         "case.toml:11: no [[amplitude]] is named 'cycle'"},
        {patch_case(bc + "[steps\ncount = 1\n"), "case.toml:8: Error while parsing table header"},
        {patch_case(bc), "case.toml:1: the case has no [steps]"},
        {"mesh = \"quad9.msh\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() + "\"\n" + bc + steps,
         "quad9.msh:23: the elements of entity 2:1 (group \"part\") are 6-node triangles"},
        {"mesh = \"v22.msh\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() + "\"\n" + bc + steps, "v22.msh:2: mesh format 2.2: only format 4.1 is read"},
        {"mesh = \"nonode.msh\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() + "\"\n" + bc + steps,
         "nonode.msh:21: element 1 refers to node 7, which $Nodes does not define"},
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        romtest::write_file(d / "case.toml", rows[i].text);
        // The first rows through the program, the rest in the process (PETSc starts once).
        if (i < 2) {
            const auto r = romtest::run("romfe2", d.path(), "", "case.toml");
            EXPECT_EQ(r.status, 2) << rows[i].expected << "\n" << r.err;
            EXPECT_NE(r.err.find("romfe2: " + rows[i].expected), std::string::npos)
                << "expected: " << rows[i].expected << "\nstderr: " << r.err;
            continue;
        }
        const rom::Error e = romtest::thrown([&] { run_case(read_case(d / "case.toml"), {}, rom::Console()); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input) << rows[i].expected;
        EXPECT_NE(std::string(e.what()).find(rows[i].expected), std::string::npos)
            << "expected: " << rows[i].expected << "\nerror: " << e.what();
    }
    const auto none = romtest::run("romfe2", d.path(), "", "--probe 1 case.toml");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("--probe: expected 2 numbers separated by commas, found \"1\""), std::string::npos) << none.err;
    const auto late = romtest::run("romfe2", d.path(), "", "case.toml -snes_monitor --output elsewhere");
    EXPECT_EQ(late.status, 2);
    EXPECT_NE(late.err.find("\"--output\" follows the case file: romfe2's options go before it (PETSc's after it)"),
              std::string::npos)
        << late.err;
    const auto encoding = romtest::run("romfe2", d.path(), "", "--encoding text case.toml");
    EXPECT_EQ(encoding.status, 2);
    EXPECT_NE(encoding.err.find("romfe2: --encoding: \"text\" is not binary, zlib or ascii"), std::string::npos) << encoding.err;
    const auto help = romtest::run("romfe2", d.path(), "", "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("usage: romfe2 [options] case.toml [PETSc options]"), std::string::npos);
}

// The examples run to their end: every step converges, the curve has a row
// per step and the plot shows the driven component only.
TEST(Fe2Examples, RunToTheirEnd) {
    struct Example {
        std::string file;
        int steps;
        std::string plotted;
    };
    for (const Example& x : {Example{"plate.toml", 40, "title 'right: force F_x against mean u_x'"},
                            Example{"lshape.toml", 15, "title 'tip: force F_y against mean u_y'"}}) {
        TempDir d;
        const fs::path file = fs::path(ROM_SOURCE_DIR) / "examples" / "fe2" / x.file;
        const auto r = romtest::run("romfe2", d.path(), "", "--quiet --output out '" + file.string() + "'");
        ASSERT_EQ(r.status, 0) << x.file << "\n" << r.err;
        const std::string curve = romtest::read_file(d / "out" / "curve.dat");
        long rows = 0;
        std::istringstream in(curve);
        for (std::string line; std::getline(in, line);) rows += !line.empty() && line[0] != '#';
        EXPECT_EQ(rows, x.steps + 1) << x.file;
        // Equilibrium: with every node's force in one column, the forces of
        // all groups add up to zero in each direction (a corner counted in
        // two groups would add its force twice).
        std::istringstream again(curve);
        for (std::string line; std::getline(again, line);) {
            if (line.empty() || line[0] == '#') continue;
            const auto v = romtest::numbers(line);
            ASSERT_EQ((v.size() - 2) % 4, 0u) << line;
            double fx = 0, fy = 0, most = 0;
            for (std::size_t c = 2; c + 3 < v.size(); c += 4) {
                fx += v[c], fy += v[c + 1];
                most = std::max({most, std::fabs(v[c]), std::fabs(v[c + 1])});
            }
            EXPECT_LE(std::fabs(fx), 1e-6 * most + 1e-9) << x.file << ": " << line;
            EXPECT_LE(std::fabs(fy), 1e-6 * most + 1e-9) << x.file << ": " << line;
        }
        const std::string gnu = romtest::read_file(d / "out" / "curve.gnu");
        EXPECT_NE(gnu.find(x.plotted), std::string::npos) << gnu;
        EXPECT_EQ(gnu.find("title", gnu.find(x.plotted) + 1), std::string::npos) << "one curve only:\n" << gnu;
    }
}

// A mixed boundary problem whose solution is uniform: the left edge held in
// x, one point in y, the right edge moved in x, the rest free. Every point
// then follows rompoint --load with eps11 prescribed and sig22 = sig12 = 0
// (the cell's shear coupling gives a shear strain, which the free edges allow).
TEST(Fe2Patch, MixedBoundaryMatchesRompointsMixedControl) {
    TempDir d;
    const fs::path model = d / "model";
    fs::create_directories(model);
    for (const auto& f : fs::directory_iterator(model_dir)) fs::copy_file(f.path(), model / f.path().filename());
    romtest::write_file(model / "load.toml",
                        "shear = \"eps12\"\ntolerance = 1e-9\n[[block]]\nincrements = 4\neps11 = 0.004\nsig22 = 0.0\nsig12 = 0.0\n"
                        "[[block]]\nincrements = 4\neps11 = -0.002\nsig22 = 0.0\nsig12 = 0.0\n");
    const auto r = romtest::run("rompoint", model, "", "--load load.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<double>> res;
    {
        std::istringstream in(romtest::read_file(model / "load.res"));
        for (std::string line; std::getline(in, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream row(line);
            res.emplace_back();
            for (double v; row >> v;) res.back().push_back(v);
        }
    }
    ASSERT_EQ(res.size(), 8u);

    // The patch is 2 wide: the right edge moves by twice eps11.
    romtest::write_file(d / "case.toml", patch_case("[[amplitude]]\nname = \"a\"\ntable = [[0, 0], [4, 1], [8, -0.5]]\n"
                                                    "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n"
                                                    "[[bc]]\ngroup = \"right\"\nux = 0.008\namplitude = \"a\"\n"
                                                    "[steps]\ncount = 8\nend = 8\n[newton]\nrtol = 1e-13\natol = 1e-9\n"
                                                    "[output]\nfolder = \"out\"\nencoding = \"ascii\"\n"));
    run_case(read_case(d / "case.toml"), {}, rom::Console());
    for (std::size_t k = 1; k <= 8; ++k) {
        const fs::path vtu = d / "out" / ("fe2_000" + std::to_string(k) + ".vtu");
        const auto stress = vtu_array(vtu, "stress"), strain = vtu_array(vtu, "strain");
        const std::vector<double>& row = res[k - 1];  // increment, time, eps11 eps22 eps12, sig11 sig22 sig12, ...
        ASSERT_EQ(strain.size(), 6u * (45 + 69));
        for (std::size_t q = 0; q < 45 + 69; ++q) {
            ASSERT_NEAR(strain[6 * q], row[2], 1e-12) << "step " << k << " cell " << q;
            ASSERT_NEAR(strain[6 * q + 1], row[3], 1e-9) << "step " << k << " cell " << q;
            ASSERT_NEAR(strain[6 * q + 3], row[4], 1e-9) << "step " << k << " cell " << q;
            ASSERT_NEAR(stress[6 * q], row[5], 1e-5) << "step " << k << " cell " << q;
            ASSERT_NEAR(stress[6 * q + 1], 0.0, 1e-5) << "step " << k << " cell " << q;
            ASSERT_NEAR(stress[6 * q + 3], 0.0, 1e-5) << "step " << k << " cell " << q;
        }
    }
    EXPECT_GT(std::fabs(res[3][4]), 1e-5);  // the shear strain the coupling asks for is there
}

// The nested model: with the unit cell's full-field model at every point, a
// uniform strain on the boundary gives every cell the stress the cell's own
// solver gives along that strain path, and the global iteration converges
// with the differenced tangent.
TEST(Fe2TwoScale, FullFieldPointsFollowTheCellsOwnSolve) {
    TempDir d;
    romtest::write_file(d / "case.toml", "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" +
                                             model_dir.string() + "\"\nmicro = \"full-field\"\n"
                                             "[[amplitude]]\nname = \"a\"\ntable = [[0, 0], [1, 1], [2, -0.5]]\n"
                                             "[[bc]]\ngroup = \"boundary\"\nstrain = [0.004, -0.001, 0.003]\namplitude = \"a\"\n"
                                             "[steps]\nfactors = [1.0, 2.0]\n[output]\nfolder = \"out\"\nencoding = \"ascii\"\n");
    const Case c = read_case(d / "case.toml");
    const RunSummary s = run_case(c, {}, rom::Console());
    EXPECT_LE(s.newton_iterations, 4);

    rom::microstrctrvs micro;
    rom::setmicrostrctrvs(micro, 2, 4, rom::Console(), model_dir);
    const rom::rve::Mesh mesh = rom::rve::read_mesh(model_dir);
    rom::rve::SolverOptions opts;
    opts.nph = micro.nph;
    opts.rtol = 1e-9;
    opts.atol = 1e-7;
    rom::rve::FullField cell(mesh, opts);
    const double r2 = std::sqrt(2.0);
    for (int k = 1; k <= 2; ++k) {
        const double a = c.amplitudes[0](c.factors[static_cast<std::size_t>(k - 1)]);
        const rom::rve::StepResult r = cell.solve_step({a * 0.004, a * -0.001, a * 0.003 * r2}, k, rom::Console());
        const auto stress = vtu_array(d / "out" / ("fe2_000" + std::to_string(k) + ".vtu"), "stress");
        ASSERT_EQ(stress.size(), 6u * (45 + 69));
        const double scale = std::hypot(r.sig[0], r.sig[1], r.sig[2]);
        for (std::size_t q = 0; q < 45 + 69; ++q) {
            ASSERT_NEAR(stress[6 * q], r.sig[0], 1e-8 * scale) << "step " << k << " cell " << q;
            ASSERT_NEAR(stress[6 * q + 1], r.sig[1], 1e-8 * scale) << "step " << k << " cell " << q;
            ASSERT_NEAR(stress[6 * q + 3], r.sig[2] / r2, 1e-8 * scale) << "step " << k << " cell " << q;
        }
    }
}

// The integration points go through the library's batch call on a pool of
// threads: per point the stress, the tangent and the Newton corrections of
// rompoint's own reduced point, whatever the number of threads.
TEST(Fe2Material, BatchGivesEachPointWhatRompointsPointGives) {
    const auto reduced = reduced_material(model_dir);
    const PointMaterial& material = *reduced;
    const std::vector<std::array<double, 3>> strains{{1e-7, 0, 0}, {0.001, 0, 0}, {0.004, -0.002, 0.003}, {-0.003, 0.001, -0.002}};
    const std::size_t n = strains.size(), ns = material.state_size();
    std::vector<double> eps, old(n * ns), now(n * ns), sig(3 * n), tan(9 * n);
    for (const auto& e : strains) eps.insert(eps.end(), e.begin(), e.end());
    for (std::size_t q = 0; q < n; ++q) material.initial_state(std::span<double>(old).subspan(q * ns, ns));
    for (const int threads : {1, 3}) {
        std::vector<IntegrationOutcome> st(n);
        material.integrate(eps, old, sig, tan, now, st, threads, nullptr);
        rom::microstrctrvs micro;
        rom::setmicrostrctrvs(micro, 2, 4, rom::Console(), model_dir);
        for (std::size_t q = 0; q < n; ++q) {
            rom::ReducedPoint point(micro);
            std::array<double, 3> s{};
            std::array<double, 9> t{};
            point.evaluate(strains[q], s, t);
            ASSERT_TRUE(st[q].converged) << q;
            EXPECT_EQ(st[q].iterations, point.iterations()) << "point " << q << ", " << threads << " threads";
            for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(sig[3 * q + i], s[i]) << q;
            for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(tan[9 * q + i], t[i]) << q;
        }
        EXPECT_GT(st[2].iterations, st[0].iterations);  // the plastic point works harder
    }
}

// A model with a trained range (equivalent strain 0.003): under a uniform
// strain of equivalent strain 0.00462 times the amplitude, only the step at
// amplitude 1 is beyond it, at every point: romfe2 counts them in that step's
// line and the VTU's cell field outside_training holds each cell's points
// beyond it; without accuracy.toml neither the line nor the field.
TEST(Fe2Patch, CountsThePointsOutsideTheTrainedRange) {
    for (const bool ranged : {true, false}) {
        TempDir d;
        const fs::path model = model_with_laws(d.path());
        if (ranged) romtest::write_file(model / "accuracy.toml", "[training]\nmax_equivalent_strain = 0.003\n");
        romtest::write_file(d / "case.toml", "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"model\"\n"
                                             "[[amplitude]]\nname = \"a\"\ntable = [[0, 0], [1, 1], [2, -0.5]]\n"
                                             "[[bc]]\ngroup = \"boundary\"\nstrain = [0.004, -0.001, 0.003]\namplitude = \"a\"\n"
                                             "[steps]\nfactors = [0.5, 1.0, 1.5]\n"
                                             "[output]\nfolder = \"out\"\nencoding = \"ascii\"\n");
        const auto r = romtest::run("romfe2", d.path(), "", "case.toml");
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> told;
        for (const std::string& l : romtest::lines_of(r.out))
            if (l.find("trained range") != std::string::npos) told.push_back(l);
        if (!ranged) {
            EXPECT_TRUE(told.empty()) << r.out;
            EXPECT_EQ(romtest::read_file(d / "out" / "fe2_0002.vtu").find("outside_training"), std::string::npos);
            continue;
        }
        EXPECT_EQ(told, (std::vector<std::string>{" step 2: 249 integration points outside the trained range"}))
            << r.out;
        for (int k = 1; k <= 3; ++k) {
            const auto out = vtu_array(d / "out" / ("fe2_000" + std::to_string(k) + ".vtu"), "outside_training");
            ASSERT_EQ(out.size(), 45u + 69u);
            double sum = 0;
            for (const double x : out) sum += x;
            EXPECT_EQ(sum, k == 2 ? 249.0 : 0.0) << k;
            if (k == 2) EXPECT_EQ(*std::max_element(out.begin(), out.end()), 4.0);
        }
    }
}
