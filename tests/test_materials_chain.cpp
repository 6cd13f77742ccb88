// The offline chain and the programs after it follow materials.toml: mesh
// writes the built-in values on request, a file of those values changes no
// result file of solve, train and reduce, an edited file is refused by a
// model made with other materials, and solve follows the file's laws.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "toolkit/ffwrite.h"
#include "laws/materials.h"
#include "testutil.h"

using namespace romtest;

namespace {

const std::string cell = "mesh --quiet --cells 8 --inclusion-elements 12";

void ok(const romtest::RunResult& r, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
}

// Every line of the start-up table of the laws.
bool table_line(const std::string& l) { return l.rfind(" Materials from", 0) == 0 || l.rfind("    phase ", 0) == 0; }

std::string without_table(const std::string& out) {
    std::string s;
    for (const auto& l : lines_of(out))
        if (!table_line(l)) s += l + "\n";
    return s;
}

}  // namespace

TEST(MaterialsChain, BuiltinValuesFileChangesNoResultAndAnEditedOneIsRefused) {
    TempDir with, without;
    const auto m = run("rvereduce", with.path(), "", "mesh --cells 8 --inclusion-elements 12 --materials");
    ok(m, "mesh --materials");
    EXPECT_EQ(lines_of(m.out).back(), " Wrote materials.toml with the built-in laws of phases 1 and 2.");
    EXPECT_EQ(read_file(with / "materials.toml"), rom::materials_text(rom::builtin_laws(2)));
    ok(run("rvereduce", without.path(), "", cell), "mesh");
    EXPECT_EQ(files_in(without.path()), (std::set<std::string>{"elements_micro.dat", "nodes_micro.dat"}));

    for (const std::string& args : {std::string("solve --steps 6"), std::string("train --steps 4 --jobs 2"),
                                    std::string("reduce --modes 6 --points 10,6")}) {
        const auto a = run("rvereduce", with.path(), "", args), b = run("rvereduce", without.path(), "", args);
        ok(a, args);
        ok(b, args);
        const bool table = args.rfind("solve", 0) == 0 || args.rfind("train", 0) == 0;
        if (table) {
            // The table of the laws once, first; the rest as without a file.
            EXPECT_EQ(lines_of(a.out).at(0), " Materials from materials.toml:") << args;
            EXPECT_EQ(lines_of(a.out).size(), lines_of(b.out).size() + 3) << args;
        } else {
            EXPECT_EQ(a.out, b.out) << args;
        }
        EXPECT_EQ(without_table(a.out), b.out) << args;
    }
    for (const auto& f : files_in(without.path()))
        EXPECT_EQ(read_file(with / f), read_file(without / f)) << f;
    auto files = files_in(without.path());
    files.insert({"materials.toml", rom::train_materials_file, rom::model_materials_file});
    EXPECT_EQ(files_in(with.path()), files);
    EXPECT_EQ(read_file(with / rom::model_materials_file), read_file(with / "materials.toml"));

    // rompoint and microfields on the model with its materials: as without.
    const auto ra = run("rompoint", with.path(), "\n"), rb = run("rompoint", without.path(), "\n");
    ok(ra, "rompoint");
    ok(rb, "rompoint");
    EXPECT_EQ(read_file(with / "sigeps.dat"), read_file(without / "sigeps.dat"));

    // Other materials than the model was made with: refused by everything
    // that runs the model, and by reduce against the training files.
    auto laws = rom::builtin_laws(2);
    laws[0].hardening.yield = 150.0;
    rom::write_materials(with / "materials.toml", laws);
    for (const auto& [program, args] : std::vector<std::pair<std::string, std::string>>{
             {"rompoint", ""}, {"microfields", ""}, {"rvereduce", "compare --quiet --no-plot --steps 2"},
             {"rvereduce", "reduce --quiet --modes 6 --points 10,6"}}) {
        const auto r = run(program, with.path(), "\n", args);
        EXPECT_EQ(r.status, 2) << program << " " << args << "\n" << r.out << r.err;
        EXPECT_NE(r.err.find("materials.toml: phase 1 differs from the materials the model was made with"),
                  std::string::npos)
            << program << " " << args << "\n" << r.err;
    }
    // Made again with them, the model runs and yields later.
    ok(run("rvereduce", with.path(), "", "train --quiet --steps 4 --jobs 2"), "train");
    ok(run("rvereduce", with.path(), "", "reduce --quiet --modes 6 --points 10,6"), "reduce");
    EXPECT_EQ(rom::read_materials(with / rom::model_materials_file, 2), laws);
    ok(run("rompoint", with.path(), "\n"), "rompoint");
    EXPECT_NE(read_file(with / "sigeps.dat"), read_file(without / "sigeps.dat"));
    // Back to no file: the model says it was made with other laws.
    std::filesystem::remove(with / "materials.toml");
    const auto r = run("rompoint", with.path(), "\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("materials.toml (absent: the built-in laws): phase 1 differs"), std::string::npos) << r.err;
}

// solve follows the laws of the file: a one-phase cell of an elastic phase
// given by Young's modulus and Poisson's ratio has the plane-strain stress of
// those constants.
TEST(MaterialsChain, SolveFollowsTheLawsOfTheFile) {
    TempDir dir;
    ok(run("rvereduce", dir.path(), "", "mesh --quiet --cells 3 --radius 0"), "mesh");
    write_file(dir / "materials.toml", "[phase.1]\nlaw = \"elastic\"\nE = 1000.0\nnu = 0.25\n");
    write_file(dir / "path.dat", "0.001 0.0005 0.002\n");
    const auto r = run("rvereduce", dir.path(), "", "solve --no-snapshots --path path.dat");
    ok(r, "solve");
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 2u);
    EXPECT_EQ(out[0], " Materials from materials.toml:");
    EXPECT_EQ(out[1], "    phase 1: elastic lambda=400.0 mu=400.0");
    const auto lines = lines_of(read_file(dir / "sigeps_full.dat"));
    ASSERT_EQ(lines.size(), 2u);
    std::istringstream in(lines[1]);
    double v[6];
    for (double& x : v) in >> x;
    const double lambda = 400.0, mu = 400.0;
    EXPECT_NEAR(v[1], (lambda + 2 * mu) * 0.001 + lambda * 0.0005, 1e-9);
    EXPECT_NEAR(v[3], lambda * 0.001 + (lambda + 2 * mu) * 0.0005, 1e-9);
    EXPECT_NEAR(v[5], 2 * mu * 0.002, 1e-9);
}
