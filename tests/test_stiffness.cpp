// rvereduce stiffness: the isotropic one-phase cell in plane strain and 3-D
// (exact Voigt matrix and engineering constants), a cell with a pore (box
// average, its porosity printed by stiffness and solve), and a reduced
// model's stiffness against its cell's.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "testutil.h"
#include "cell/mesh.h"
#include "offline/stiffness.h"
#include "toolkit/ffwrite.h"

namespace {

using romtest::lines_of;
using romtest::numbers;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;

/// "name= value" lines of the summary: the text after "= ".
std::map<std::string, std::string> constants_of(const std::string& out) {
    std::map<std::string, std::string> m;
    for (const std::string& l : lines_of(out)) {
        const auto eq = l.find('=');
        if (eq == std::string::npos || l.find("Effective") != std::string::npos) continue;
        const std::string name = l.substr(l.find_first_not_of(' '), eq - l.find_first_not_of(' '));
        m[name] = l.substr(eq + 2);
    }
    return m;
}

/// The engineering constants of a stiffness.dat (every digit of it).
std::map<std::string, double> constants_of_file(const std::filesystem::path& file) {
    rom::rve::Stiffness s;
    const auto rows = lines_of(read_file(file));
    s.n = static_cast<int>(rows.size()) - 1;
    for (std::size_t i = 1; i < rows.size(); ++i)
        for (const double v : numbers(rows[i])) s.c.push_back(v);
    std::map<std::string, double> m;
    for (const auto& [name, v] : rom::rve::engineering_constants(s)) m[name] = v;
    return m;
}

struct IsotropicCase {
    const char* mesh;
    const char* header;
    std::vector<int> shear;  // Voigt rows that are shears
    std::map<std::string, double> constants;
};

TEST(Stiffness, OnePhaseCellIsTheIsotropicLaw) {
    // The built-in elastic law lambda = mu = 120000: E 300000, nu 1/4; in
    // plane strain E / (1 - nu^2) = 320000 and nu / (1 - nu) = 1/3.
    const double l = 120000, mu = 120000, E = 300000, nu = 0.25, G = 120000;
    const IsotropicCase cases[] = {
        {"mesh --cells 3 --radius 0 --quiet", "# Voigt order 11,22,12 (plane strain); engineering shear strain; MPa", {2},
         {{"E1", 320000}, {"E2", 320000}, {"nu12", 1.0 / 3}, {"G12", G}}},
        {"mesh --dim 3 --cells 2 --radius 0 --quiet", "# Voigt order 11,22,33,12,13,23; engineering shear strains; MPa",
         {3, 4, 5},
         {{"E1", E}, {"E2", E}, {"E3", E}, {"nu12", nu}, {"nu13", nu}, {"nu23", nu}, {"G12", G}, {"G13", G}, {"G23", G}}},
    };
    for (const IsotropicCase& c : cases) {
        TempDir d;
        ASSERT_EQ(run("rvereduce", d.path(), "", c.mesh).status, 0);
        const auto r = run("rvereduce", d.path(), "", "stiffness --threads 1");
        ASSERT_EQ(r.status, 0) << r.err;
        const auto lines = lines_of(read_file(d / "stiffness.dat"));
        const std::size_t n = c.shear.size() == 1 ? 3 : 6;
        ASSERT_EQ(lines.size(), n + 1) << c.mesh;
        EXPECT_EQ(lines[0], c.header);
        for (std::size_t i = 0; i < n; ++i) {
            const std::vector<double> row = numbers(lines[i + 1]);
            ASSERT_EQ(row.size(), n);
            const bool si = std::count(c.shear.begin(), c.shear.end(), static_cast<int>(i)) > 0;
            for (std::size_t j = 0; j < n; ++j) {
                const bool sj = std::count(c.shear.begin(), c.shear.end(), static_cast<int>(j)) > 0;
                const double expected = si || sj ? (i == j ? mu : 0.0) : (i == j ? l + 2 * mu : l);
                EXPECT_NEAR(row[j], expected, 1e-10 * l) << c.mesh << " " << i << "," << j;
            }
        }
        // The summary shows the constants of stiffness.dat to six digits, moduli in MPa.
        const auto shown = constants_of(r.out);
        const auto got = constants_of_file(d / "stiffness.dat");
        ASSERT_EQ(shown.size(), c.constants.size()) << r.out;
        ASSERT_EQ(got.size(), c.constants.size());
        for (const auto& [name, v] : c.constants) {
            EXPECT_NEAR(got.at(name), v, 1e-12 * std::fabs(v)) << name;
            EXPECT_EQ(shown.at(name), rom::readable(got.at(name)) + (name.rfind("nu", 0) == 0 ? "" : " MPa")) << name;
        }
        EXPECT_NE(r.out.find("Wrote stiffness.dat."), std::string::npos);
    }
}

TEST(Stiffness, PoreIsAveragedOverTheBoxAndPrinted) {
    // A 4 x 4 square of one elastic phase without its element (1, 1).
    TempDir d;
    rom::rve::CellLayout l;
    l.n = 4;
    const rom::rve::Mesh full = rom::rve::make_unit_cell(l);
    std::string nodes, elements;
    for (int k = 1; k <= full.numnp; ++k)
        nodes += std::to_string(k) + " 0 " + std::to_string(full.xx(1, k)) + " " + std::to_string(full.xx(2, k)) + "\n";
    int e = 0;
    for (int f = 1; f <= full.numel; ++f) {
        if (f == 6) continue;
        elements += std::to_string(++e) + " 1 1";
        for (int a = 1; a <= 4; ++a) elements += " " + std::to_string(full.els(a, f));
        elements += "\n";
    }
    romtest::write_file(d / "nodes_micro.dat", nodes);
    romtest::write_file(d / "elements_micro.dat", elements);
    const auto s = run("rvereduce", d.path(), "", "stiffness --threads 1");
    ASSERT_EQ(s.status, 0) << s.err;
    EXPECT_NE(s.out.find(" Porosity: 6.25 % (averaged over the cell's box)\n"), std::string::npos) << s.out;
    const auto r = run("rvereduce", d.path(), "", "solve --steps 2 --no-snapshots --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" The elements fill 0.9375 of the cell's box of 1 (porosity= 6.25 %): stresses are averaged over the box.\n"),
              std::string::npos)
        << r.out;
    // The box average is the element average times 15/16: below the cell
    // without the pore by more than the pore's share of it would be.
    const double c11 = numbers(lines_of(read_file(d / "stiffness.dat"))[1])[0];
    EXPECT_LT(c11, 0.9375 * 360000.0);
    EXPECT_GT(c11, 0.8 * 360000.0);
}

TEST(Stiffness, ReducedModelIsNearItsCell) {
    TempDir d;
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --cells 8 --quiet").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "train --quiet --steps 4").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "reduce --quiet --modes 6 --points 12,12 --elastic-modes").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "stiffness --quiet").status, 0);
    const std::string cell = read_file(d / "stiffness.dat");
    const auto m = run("rvereduce", d.path(), "", "stiffness --model .");
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_NE(m.out.find("Effective stiffness of the reduced model of . (plane strain):"), std::string::npos);
    const auto a = lines_of(cell), b = lines_of(read_file(d / "stiffness.dat"));
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (std::size_t i = 1; i <= 3; ++i) {
        const auto ra = numbers(a[i]), rb = numbers(b[i]);
        EXPECT_NEAR(rb[i - 1], ra[i - 1], 0.01 * ra[i - 1]) << i;  // the diagonal, shears included
        for (std::size_t j = 0; j < 3; ++j) EXPECT_NEAR(rb[j], ra[j], 0.005 * 296000) << i << "," << j;
    }
    EXPECT_EQ(run("rvereduce", d.path(), "", "stiffness --model . --threads 2").status, 2);
}

}  // namespace
