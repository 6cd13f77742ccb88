/*
 * Obtains an elastic stiffness from the tangent of either the full-field cell or a reduced model
 * at zero strain, and turns it into engineering constants or a text table. Both routes end in
 * voigt_of_mandel, so the same Stiffness layout reaches engineering_constants and write_stiffness
 * whichever model it came from. That layout is row-major with engineering shears, while the
 * tangents arrive column-major in Mandel form.
 */
#include "offline/stiffness.h"

#include <array>
#include <cstdio>

#include <Eigen/Dense>

#include "toolkit/error.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/mandel.h"
#include "reduced/loader.h"
#include "mixed/macropoint.h"

namespace rom::rve {

namespace {

// The Voigt components' places in the cell's Mandel state, and whether each is a shear.
constexpr std::array<int, 6> voigt3d{0, 1, 2, 5, 4, 3};
// In plane strain both orders agree; in 3-D the table above swaps the places of 12 and 23.
constexpr std::array<int, 3> voigt2d{0, 1, 2};

}  // namespace

// A Mandel shear stress is sqrt(2) times the true one, and a Mandel shear strain is the
// engineering one over sqrt(2), so each shear index brings a factor 1/sqrt(2). In 3-D the 12-12
// entry (i = j = 3) reads place 5 + 6 * 5 = 35 and halves it: a Mandel value of 2G becomes G.
Stiffness voigt_of_mandel(const std::vector<double>& mandel, int ncomp) {
    Stiffness s;
    s.n = ncomp;
    s.c.assign(static_cast<std::size_t>(ncomp * ncomp), 0.0);
    const int shear_from = ncomp == 6 ? 3 : 2;  // Voigt components from here on are shears
    for (int i = 0; i < ncomp; ++i)
        for (int j = 0; j < ncomp; ++j) {
            const int pi = ncomp == 6 ? voigt3d[static_cast<std::size_t>(i)] : voigt2d[static_cast<std::size_t>(i)];
            const int pj = ncomp == 6 ? voigt3d[static_cast<std::size_t>(j)] : voigt2d[static_cast<std::size_t>(j)];
            double v = mandel[static_cast<std::size_t>(pi + ncomp * pj)];
            const int shears = (i >= shear_from ? 1 : 0) + (j >= shear_from ? 1 : 0);
            if (shears == 1) v *= mandel::inv_sqrt2;
            if (shears == 2) v *= 0.5;
            s.c[static_cast<std::size_t>(ncomp * i + j)] = v;
        }
    return s;
}

Stiffness cell_stiffness(const Mesh& mesh, const SolverOptions& opts) {
    FullField ff(mesh, opts);
    StateVec zero;
    zero.n = mesh.kin.ncomp;
    // The tangent is read from a solved state, so one step at zero strain is run first; zero.n
    // must already hold the mesh's component count.
    ff.solve_step(zero, 1, Console());
    Stiffness s = voigt_of_mandel(ff.macro_tangent_matrix(), mesh.kin.ncomp);
    s.porosity = ff.geometry().porosity();
    return s;
}

Stiffness model_stiffness(const std::filesystem::path& dir) {
    microstrctrvs m;
    try {
        setmicrostrctrvs(m, model_kinematics(dir), Console(), dir);
    } catch (const Error& e) {
        // Only input errors are reworded to name the model's folder; other kinds keep their own
        // kind and text.
        if (e.kind() != ErrorKind::Input) throw;
        fail_input("--model " + dir.string() + ": " + e.what());
    }
    use_folder_materials(m, dir, nullptr);
    if (m.kin.ncomp == 6) {
        ReducedPoint6 point(m);
        Strain6 sig{};
        Tangent6 ctan{};
        point.evaluate({}, sig, ctan);
        return voigt_of_mandel(std::vector<double>(ctan.begin(), ctan.end()), 6);
    }
    ReducedPoint point(m);
    Strain3 sig{};
    Tangent3 ctan{};
    point.evaluate({0.0, 0.0, 0.0}, sig, ctan);
    return voigt_of_mandel(std::vector<double>(ctan.begin(), ctan.end()), 3);
}

// The constants are read from the compliance S. An isotropic plane-strain cell with E = 100 and nu
// = 0.25 has S11 = 0.009375 and S21 = -0.003125, giving E1 = 106.7 and nu12 = 1/3: the
// plane-strain values, not the material's own.
std::vector<std::pair<std::string, double>> engineering_constants(const Stiffness& s) {
    const int n = s.n;
    Eigen::MatrixXd C(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) C(i, j) = s.c[static_cast<std::size_t>(n * i + j)];
    // Full pivoting reveals the rank, so a singular stiffness is stopped here instead of producing
    // infinite constants.
    Eigen::FullPivLU<Eigen::MatrixXd> lu(C);
    if (!lu.isInvertible()) fail_stop("the stiffness is singular: the cell has no engineering constants");
    const Eigen::MatrixXd S = lu.inverse();
    if (n == 3)
        return {{"E1", 1 / S(0, 0)}, {"E2", 1 / S(1, 1)}, {"nu12", -S(1, 0) / S(0, 0)}, {"G12", 1 / S(2, 2)}};
    return {{"E1", 1 / S(0, 0)},          {"E2", 1 / S(1, 1)},          {"E3", 1 / S(2, 2)},
            {"nu12", -S(1, 0) / S(0, 0)}, {"nu13", -S(2, 0) / S(0, 0)}, {"nu23", -S(2, 1) / S(1, 1)},
            {"G12", 1 / S(3, 3)},         {"G13", 1 / S(4, 4)},         {"G23", 1 / S(5, 5)}};
}

void write_stiffness(const std::filesystem::path& file, const Stiffness& s) {
    OutFile f(file);
    f.write(s.n == 6 ? "# Voigt order 11,22,33,12,13,23; engineering shear strains; MPa\n"
                     : "# Voigt order 11,22,12 (plane strain); engineering shear strain; MPa\n");
    char buf[40];
    for (int i = 0; i < s.n; ++i) {
        std::string line;
        for (int j = 0; j < s.n; ++j) {
            // Seventeen significant digits let a double be read back unchanged, and the longest
            // such number fits well within buf.
            std::snprintf(buf, sizeof buf, "%s%.16e", j ? " " : "", s.c[static_cast<std::size_t>(s.n * i + j)]);
            line += buf;
        }
        f.write(line + "\n");
    }
    f.close();
}

}  // namespace rom::rve
