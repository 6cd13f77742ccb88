// The full field of a phase with recovering backstresses, whose point tangent
// is not symmetric: the LU factorisation by default, and the macroscopic
// tangent (3 x 3 and 6 x 6) the difference quotient of the mean stress, on a
// homogeneous cell and around a stiff inclusion.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "laws/laws.h"
#include "testutil.h"

namespace {

using namespace rom::rve;

rom::PhaseLaw recovering() {
    rom::PhaseLaw l = rom::PhaseLaw::builtin_plastic();
    l.hardening.kind = rom::Hardening::Kind::Linear;
    l.hardening.yield = 200.0, l.hardening.modulus = 1000.0;
    l.kinematic = {{60000.0, 400.0}, {5000.0, 20.0}};
    return l;
}

rom::PhaseLaw stiff() {
    rom::PhaseLaw l = rom::PhaseLaw::builtin_elastic();
    l.lambda = 300000.0, l.mu = 250000.0;
    return l;
}

StateVec state_of(std::vector<double> e) { return StateVec(std::span<const double>(e)); }

struct Check {
    std::vector<double> tangent;
    double worst = 0, asymmetry = 0;
};

// The macroscopic tangent after plastic steps, against central differences
// of trial solves from the same fluctuation.
Check check(const Mesh& mesh, const std::vector<rom::PhaseLaw>& laws, const std::vector<std::vector<double>>& path) {
    SolverOptions opts;
    opts.rtol = 0, opts.atol = 1e-9;
    opts.laws = laws;
    FullField ff(mesh, opts);
    EXPECT_EQ(ff.solver(), SolverKind::Lu);
    for (std::size_t k = 0; k + 1 < path.size(); ++k) ff.solve_step(state_of(path[k]), static_cast<int>(k) + 1, rom::Console());
    const int istp = static_cast<int>(path.size());
    ff.solve_trial(state_of(path.back()), istp, rom::Console());
    Check c;
    c.tangent = ff.macro_tangent_matrix();
    const std::size_t nc = path.back().size();
    const std::vector<double> u0(ff.fluctuation().begin(), ff.fluctuation().end());
    const double h = 1e-7;
    double scale = 0;
    for (const double x : c.tangent) scale = std::max(scale, std::fabs(x));
    for (std::size_t j = 0; j < nc; ++j) {
        std::vector<double> ep = path.back(), em = path.back();
        ep[j] += h, em[j] -= h;
        ff.set_fluctuation(u0);
        const StepResult rp = ff.solve_trial(state_of(ep), istp, rom::Console());
        ff.set_fluctuation(u0);
        const StepResult rm = ff.solve_trial(state_of(em), istp, rom::Console());
        for (std::size_t i = 0; i < nc; ++i)
            c.worst = std::max(c.worst, std::fabs((rp.sig[i] - rm.sig[i]) / (2 * h) - c.tangent[i + nc * j]) / scale);
    }
    for (std::size_t j = 0; j < nc; ++j)
        for (std::size_t i = 0; i < nc; ++i)
            c.asymmetry = std::max(c.asymmetry, std::fabs(c.tangent[i + nc * j] - c.tangent[j + nc * i]) / scale);
    return c;
}

const std::vector<std::vector<double>> path2 = {{0.0015, -0.0005, 0.001}, {0.003, -0.001, 0.002}, {0.0025, -0.0006, 0.0026}};
const std::vector<std::vector<double>> path3 = {{0.0015, -0.0005, 0.0002, 0.0006, -0.0004, 0.001},
                                                {0.003, -0.001, 0.0004, 0.0012, -0.0008, 0.002},
                                                {0.0026, -0.0007, 0.0006, 0.0016, -0.0006, 0.0024}};

TEST(UnsymmetricFullField, MacroscopicTangentIsTheDifferenceQuotient) {
    CellLayout plane;
    plane.n = 8, plane.radius = 0.3;
    CellLayout solid = default_layout_3d();
    solid.n = 4, solid.radius = 0.3;
    const Mesh m2 = make_unit_cell(plane), m3 = make_unit_cell(solid);
    Mesh h2 = m2, h3 = m3;  // homogeneous: every element the recovering phase
    for (int e = 1; e <= h2.numel; ++e) h2.mat(e) = 1;
    for (int e = 1; e <= h3.numel; ++e) h3.mat(e) = 1;
    const std::vector<rom::PhaseLaw> laws = {recovering(), stiff()};
    struct Case {
        const char* name;
        const Mesh* mesh;
        const std::vector<std::vector<double>>* path;
    };
    for (const Case& k : {Case{"plane, inclusion", &m2, &path2}, Case{"plane, homogeneous", &h2, &path2},
                          Case{"solid, inclusion", &m3, &path3}, Case{"solid, homogeneous", &h3, &path3}}) {
        const Check c = check(*k.mesh, laws, *k.path);
        EXPECT_LT(c.worst, 1e-5) << k.name;
        EXPECT_GT(c.asymmetry, 1e-3) << k.name;  // the check sees an unsymmetric tangent
    }
}

// The program on a 16 x 16 cell with a Chaboche matrix: its Newton matrix
// is unsymmetric, which the Cholesky factorisation's lower triangle took
// for an indefinite one (the solve stopped at step 13); LU solves every step.
TEST(UnsymmetricFullField, SolveOfAChabocheMatrixRunsToTheEnd) {
    romtest::TempDir d;
    ASSERT_EQ(romtest::run("rvereduce", d.path(), "", "mesh --quiet --cells 16 --inclusion-elements 64").status, 0);
    romtest::write_file(d / "materials.toml",
                        "[phase.1]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"voce\"\nyield_stress = 200.0\n"
                        "saturation = 60.0\nrate = 8.0\nkinematic = [[50000.0, 500.0], [15000.0, 80.0]]\n"
                        "[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n");
    const auto r = romtest::run("rvereduce", d.path(), "", "solve --quiet --no-snapshots --steps 20 --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(romtest::lines_of(romtest::read_file(d / "sigeps_full.dat")).size(), 21u);
}

}  // namespace
