#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "testutil.h"

using romtest::read_file;
using romtest::run;
using romtest::TempDir;

namespace {

using romtest::lines_of;

std::string without_cpu_time(const std::string& out) {
    std::string r;
    for (const auto& l : lines_of(out))
        if (l.rfind(" CPU time:", 0) != 0) r += l + "\n";
    return r;
}

const char* const kBanner[] = {
    " *********************************************************",
    " Todos:",
    "  -Maybe replace inverse by lin. solver",
    " *********************************************************",
    "  ",
    " Warning: assuming symmetric system matrix!!! ",
    "  ",
    " Warning: implementation currently v. Mises Test. Prvw-subroutine not yet working for that!!!",
};

}  // namespace

class GoldenRun : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenRun, OutputsMatchByteForByte) {
    const auto golden = romtest::data_dir() / "golden" / GetParam();
    TempDir d;
    romtest::copy_folder(golden / "input", d.path());
    const auto r = run("rompoint", d.path(), "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(without_cpu_time(r.out), read_file(golden / "expected" / "rompoint.stdout"));
    EXPECT_EQ(read_file(d / "sigeps.dat"), read_file(golden / "expected" / "sigeps.dat"));
    EXPECT_EQ(read_file(d / "xi.dat"), read_file(golden / "expected" / "xi.dat"));
    const auto out = lines_of(r.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back().rfind(" CPU time:", 0), 0u) << out.back();
}

INSTANTIATE_TEST_SUITE_P(Models, GoldenRun, ::testing::Values("tiny3m", "g5"));

TEST(Rompoint, RunShapeBannerCountersAndFiles) {
    TempDir d;
    romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
    // A longer file from an earlier run must not survive.
    romtest::write_file(d / "sigeps.dat", std::string(100000, 'x') + "\n");
    const auto r = run("rompoint", d.path(), "go\n");  // arguments are refused now (test_cli)
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines_of(r.out);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], kBanner[i]);
    int counter = 0;
    for (const auto& l : out)
        if (l.rfind(" istp=", 0) == 0) {
            ++counter;
            char expect[32];
            std::snprintf(expect, sizeof expect, " istp= %11d", counter);
            EXPECT_EQ(l, expect);
        }
    EXPECT_EQ(counter, 81);

    const auto sigeps = lines_of(read_file(d / "sigeps.dat"));
    ASSERT_EQ(sigeps.size(), 81u);
    EXPECT_EQ(sigeps[0], "   0.0000000000000000        0.0000000000000000        0.0000000000000000        0.0000000000000000        0.0000000000000000        0.0000000000000000     ");
    // Step 1 strain, each component the product of the load factor and the direction.
    EXPECT_EQ(sigeps[1].substr(0, 26), "   7.8469247991205625E-005");
    EXPECT_EQ(sigeps[1].substr(52, 26), "   0.0000000000000000     ");
    EXPECT_EQ(sigeps[1].substr(104, 26), "  -1.1097227473838075E-003");
    for (int k = 1; k <= 80; ++k) {
        const std::string second = sigeps[k].substr(52, 26);
        const bool negative = k >= 40 && k <= 79;
        EXPECT_EQ(second, negative ? "  -0.0000000000000000     " : "   0.0000000000000000     ") << "step " << k;
    }
    const auto xi = lines_of(read_file(d / "xi.dat"));
    ASSERT_EQ(xi.size(), 80u);
    for (const auto& l : xi) EXPECT_EQ(l.size(), 1 + 3 * 26 - 1) << l;
}

TEST(Rompoint, EmptyStandardInputStopsBeforeLoading) {
    TempDir d;
    const auto r = run("rompoint", d.path(), "");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("standard input"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.out).size(), 8u) << r.out;
    EXPECT_FALSE(std::filesystem::exists(d / "sigeps.dat"));
    EXPECT_FALSE(std::filesystem::exists(d / "xi.dat"));
}

TEST(Rompoint, NewtonFailureAtAMiddleStepKeepsTheCompletedSteps) {
    // A negative volume fraction of the elastic phase makes the reduced
    // problem lose its solution once the plastic phase has yielded (step 21).
    TempDir d;
    romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
    romtest::write_file(d / "modeldata.dat", "unstable\n4\n0.8888888888888888\n2\n-0.7\n");
    const auto r = run("rompoint", d.path(), "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "STOP Stop: Newton not converging.\n");
    const std::string sigeps = read_file(d / "sigeps.dat"), xi = read_file(d / "xi.dat");
    EXPECT_EQ(lines_of(sigeps).size(), 21u);
    EXPECT_EQ(lines_of(xi).size(), 20u);
    EXPECT_EQ(sigeps.back(), '\n');
    EXPECT_EQ(xi.back(), '\n');
    // The failing step printed its 20 residual norms after the counter of step 21.
    const auto out = lines_of(r.out);
    ASSERT_GE(out.size(), 21u);
    EXPECT_EQ(out[out.size() - 21], " istp=          21");
    for (std::size_t i = out.size() - 20; i < out.size(); ++i) EXPECT_EQ(out[i].rfind(" norm2(RR)=", 0), 0u);
}

// A model with a trained range (reduce --validate after a training along 11
// to 0.01): a load case to three times that strain warns once, at the first
// increment beyond it, and counts them, and so does the driver's path; without
// accuracy.toml the output has neither line.
TEST(Rompoint, WarnsBeyondTheTrainedRange) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8 --direction 0.01,0,0").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "",
                  "reduce --quiet --modes 3 --points 6,6 --validate --paths 1 --steps 8 --cycles 1 --threads 1")
                  .status,
              0);
    romtest::write_file(dir / "far.toml", "shear = \"eps12\"\n[[block]]\nincrements = 6\neps11 = 0.03\neps22 = 0.0\neps12 = 0.0\n");
    const auto r = run("rompoint", dir.path(), "", "--load far.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = romtest::lines_of(r.out);
    std::vector<std::string> told;
    for (const std::string& l : out)
        if (l.find("trained range") != std::string::npos) told.push_back(l);
    ASSERT_EQ(told.size(), 2u) << r.out;
    // Increment 2 reaches 0.01, just above the training's peak 0.01 sin(1.571).
    EXPECT_EQ(told[0].rfind(" Warning: increment           2 lies outside the trained range (equivalent strain", 0), 0u)
        << told[0];
    EXPECT_EQ(told[1], " Outside the trained range:           5 of           6 increments.");
    // And once, at the start, what the record says of the model's accuracy.
    std::vector<std::string> said;
    for (const std::string& l : out)
        if (l.rfind(" accuracy.toml: ", 0) == 0) said.push_back(l);
    ASSERT_EQ(said.size(), 1u) << r.out;
    EXPECT_EQ(said[0].rfind(" accuracy.toml: validated on 3 paths, largest error ", 0), 0u) << said[0];
    EXPECT_NE(said[0].find(" % of the path's largest stress; trained up to an equivalent strain of 0.00667"), std::string::npos)
        << said[0];
    // The driver's path (equivalent strain up to 0.0116 against 0.00667):
    // from step 8 on, 50 of its 80 steps, where B = sin(1.571 t) > 0.577.
    const auto d = run("rompoint", dir.path(), "\n", "");
    ASSERT_EQ(d.status, 0) << d.err;
    std::vector<std::string> dtold;
    for (const std::string& l : romtest::lines_of(d.out))
        if (l.find("trained range") != std::string::npos) dtold.push_back(l);
    ASSERT_EQ(dtold.size(), 2u) << d.out;
    EXPECT_EQ(dtold[0].rfind(" Warning: step           8 lies outside the trained range", 0), 0u) << dtold[0];
    EXPECT_EQ(dtold[1], " Outside the trained range:          50 of          80 steps.");
    std::filesystem::remove(dir / "accuracy.toml");
    const auto plain = run("rompoint", dir.path(), "", "--load far.toml");
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out.find("trained range"), std::string::npos) << plain.out;
    EXPECT_EQ(plain.out.find("accuracy.toml"), std::string::npos) << plain.out;
    EXPECT_EQ(romtest::lines_of(plain.out).size() + 3, out.size());
    const auto dplain = run("rompoint", dir.path(), "\n", "");
    EXPECT_EQ(dplain.out.find("trained range"), std::string::npos);
}

// A 3-D model (modeldata.dat's "ndim=3 nen=8"): the driver's direction in
// the laws' six components, six strain-stress pairs per line of sigeps.dat.
TEST(Rompoint, DrivesAThreeDimensionalModelAlongTheEmbeddedPath) {
    TempDir d;
    romtest::write_model3d(d.path(), false);
    const auto r = run("rompoint", d.path(), "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sigeps = lines_of(read_file(d / "sigeps.dat"));
    ASSERT_EQ(sigeps.size(), 81u);
    EXPECT_EQ(romtest::numbers(sigeps[0]), std::vector<double>(12, 0.0));
    EXPECT_EQ(sigeps[0].size(), 12u * 26);
    double t = 0.05, B = std::sin(1.571 * t);
    for (std::size_t k = 1; k <= 80; ++k) {
        const std::vector<double> v = romtest::numbers(sigeps[k]);
        ASSERT_EQ(v.size(), 12u) << k;
        const double expect[6] = {0.001 * B, 0.0, 0.0, 0.0, 0.0, -0.014142135623730952 * B};
        for (int c = 0; c < 6; ++c) EXPECT_EQ(v[2 * static_cast<std::size_t>(c)], expect[c]) << k << " " << c;
        t = t + 0.05;
        B = std::sin(1.571 * t);
    }
    // The elastic step 1 (no plastic strain yet) pulls on 22, 33 as well.
    const std::vector<double> first = romtest::numbers(sigeps[1]);
    for (int c : {1, 2}) EXPECT_NE(first[2 * static_cast<std::size_t>(c) + 1], 0.0) << c;
    const auto xi = lines_of(read_file(d / "xi.dat"));
    ASSERT_EQ(xi.size(), 80u);
    for (const auto& l : xi) EXPECT_EQ(romtest::numbers(l).size(), 2u) << l;
}

// One phase, one point, no modes: the point is the elastic law itself,
// eps22 = eps33 = 0 stressed alike, no stress on 23 and 13.
TEST(Rompoint, AHomogeneousThreeDimensionalModelIsItsLaw) {
    TempDir d;
    romtest::write_model3d(d.path(), true);
    const auto r = run("rompoint", d.path(), "\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto sigeps = lines_of(read_file(d / "sigeps.dat"));
    ASSERT_EQ(sigeps.size(), 81u);
    for (std::size_t k = 1; k <= 80; ++k) {
        const std::vector<double> v = romtest::numbers(sigeps[k]);
        ASSERT_EQ(v.size(), 12u);
        EXPECT_EQ(v[3], v[5]) << k;
        EXPECT_EQ(v[7], 0.0) << k;
        EXPECT_EQ(v[9], 0.0) << k;
        EXPECT_GT(v[1] * v[0], 0.0) << k;
    }
    EXPECT_EQ(read_file(d / "xi.dat"), std::string(80, '\n'));
}

// Load cases on a 3-D model: uniaxial stress on the homogeneous elastic
// model (22, 33 and the three shears stress-free), its tangent checked, the
// CSV header of six components, the result against itself as a reference.
TEST(Rompoint, LoadCasesDriveAThreeDimensionalModel) {
    TempDir d;
    romtest::write_model3d(d.path(), true);
    romtest::write_file(d / "case.toml", "shear = \"gamma12\"\ntolerance = 1e-9\n[[block]]\nincrements = 4\n"
                                         "eps11 = 0.002\nsig22 = 0.0\nsig33 = 0.0\nsig12 = 0.0\nsig13 = 0.0\n"
                                         "sig23 = 0.0\n");
    const auto r = run("rompoint", d.path(), "", "--load case.toml --csv --check-tangent");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto rows = lines_of(read_file(d / "case.csv"));
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], "increment [-],time [s],eps11 [-],eps22 [-],eps33 [-],gamma23 [-],gamma13 [-],gamma12 [-],"
                       "sig11 [MPa],sig22 [MPa],sig33 [MPa],sig23 [MPa],sig13 [MPa],sig12 [MPa],newton [-],inner [-]");
    for (std::size_t k = 1; k <= 4; ++k) {
        std::string row = rows[k];
        for (char& c : row) c = c == ',' ? ' ' : c;
        const std::vector<double> v = romtest::numbers(row);
        ASSERT_EQ(v.size(), 16u);
        EXPECT_EQ(v[2], 0.0005 * static_cast<double>(k));
        EXPECT_LT(v[3], 0.0);                                    // lateral contraction
        EXPECT_NEAR(v[3], v[4], 1e-15);                          // alike in 22 and 33
        for (int c : {5, 6, 7}) EXPECT_NEAR(v[static_cast<std::size_t>(c)], 0.0, 1e-15);
        for (int c : {9, 10, 11, 12, 13}) EXPECT_LE(std::fabs(v[static_cast<std::size_t>(c)]), 1e-9);
        EXPECT_GT(v[8], 0.0);
    }
    EXPECT_NE(r.out.find("Largest relative difference of the tangent from finite differences"), std::string::npos);
    const auto sigeps = lines_of(read_file(d / "sigeps.dat"));
    ASSERT_EQ(sigeps.size(), 5u);
    EXPECT_EQ(romtest::numbers(sigeps[4]).size(), 12u);
    EXPECT_EQ(romtest::numbers(sigeps[4])[0], 0.002);
    const auto again = run("rompoint", d.path(), "", "--load case.toml --output again.res --reference case.csv");
    ASSERT_EQ(again.status, 0) << again.out << again.err;
    EXPECT_NE(again.out.find("Every row agrees with the reference case.csv."), std::string::npos) << again.out;
    // The two-phase model through the fixed path as a load case, its tangent checked.
    TempDir p;
    romtest::write_model3d(p.path(), false);
    const auto fixed = run("rompoint", p.path(), "", "--check-tangent");
    ASSERT_EQ(fixed.status, 0) << fixed.out << fixed.err;
    EXPECT_EQ(lines_of(read_file(p / "rompoint.res")).size(), 1u + 16u + 80u);  // the title, a line per column
}

TEST(Rompoint, LoadCaseKeysOfTheOtherDimensionAreRefusedByName) {
    TempDir d2, d3;
    romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d2.path());
    romtest::write_model3d(d3.path(), true);
    const std::string plane = "shear = \"eps12\"\n[[block]]\neps11 = 0.001\nsig22 = 0.0\neps12 = 0.0\n";
    for (const char* key : {"eps33 = 0.0", "sig13 = 0.0", "eps23 = 0.0"}) {
        romtest::write_file(d2 / "case.toml", plane + key + "\n");
        const auto r = run("rompoint", d2.path(), "", "--load case.toml");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "rompoint: case.toml:6: unknown key \"block." + std::string(key).substr(0, 5) + "\"\n");
    }
    romtest::write_file(d3 / "case.toml", plane);
    auto r = run("rompoint", d3.path(), "", "--load case.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("block 1: component 33 has no target (eps33 or sig33)"), std::string::npos) << r.err;
    romtest::write_file(d3 / "case.toml", "shear = \"gamma12\"\n[[block]]\neps11 = 0.001\nsig22 = 0.0\n"
                                          "sig33 = 0.0\ngamma12 = 0.0\neps13 = 0.0\nsig23 = 0.0\n");
    r = run("rompoint", d3.path(), "", "--load case.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the file states shear = \"gamma12\", so the 13 strain is gamma13"), std::string::npos)
        << r.err;
}
