// The full-field solver where a Newton iteration fails: the line search and
// the cut-back of the increment carry on, the report names path, step and
// residuals, and steps that converge at once are solved as before.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil.h"

using namespace romtest;

namespace {

/// The three-fibre cell of examples/three_fibres.geo, meshed by gmsh, in `dir`.
void three_fibres(const TempDir& dir) {
    const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_GMSH "' -2 '" ROM_SOURCE_DIR
                            "/examples/three_fibres.geo' -o cell.msh >gmsh.log 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir / "gmsh.log");
    const auto m = run("rvereduce", dir.path(), "", "mesh --quiet --from cell.msh");
    ASSERT_EQ(m.status, 0) << m.err;
}

}  // namespace

// The cell whose training stopped at step 37 of the driver's path (the
// residual growing from 99 to 1368 within 25 corrections) trains at 40 steps.
TEST(CutBack, TheThreeFibreCellTrainsAtFortySteps) {
    TempDir dir;
    three_fibres(dir);
    const auto old = run("rvereduce", dir.path(), "", "train --quiet --steps 40 --jobs 3 --cut-depth 0");
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err.rfind("STOP the full-field Newton iteration did not converge in step 37 within 25 corrections: "
                            "norm2(RR)= ", 0),
              0u)
        << old.err;
    EXPECT_NE(old.err.find(" on path driver; norm2(RR) of its iterations: 98.9"), std::string::npos) << old.err;
    const auto now = run("rvereduce", dir.path(), "", "train --steps 40 --jobs 3");
    ASSERT_EQ(now.status, 0) << now.err;
    const auto l = lines_of(now.out);
    ASSERT_EQ(l.size(), 7u) << now.out;
    EXPECT_EQ(l[4].rfind(" Path 5 (11-22+12): 40 steps,", 0), 0u) << l[4];
    EXPECT_EQ(l[6], " Wrote 240 snapshots to snapshots_train.bin and stresses_train.bin.");

    // The line search alone carries that step; --verbose shows it.
    const auto v = run("rvereduce", dir.path(), "", "solve --steps 40 --direction 0.008185,-0.008185,0.008185 --verbose");
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_NE(v.out.find(" istp= 37 line search: norm2(RR)= 142.15"), std::string::npos) << v.out;
    EXPECT_NE(v.out.find(" istp= 37 reached 1 of the step in parts of 1\n"), std::string::npos);
}

// With two corrections a step, one strain step of 0.5 % converges only in
// parts: the step is halved, grown back, and ends at the strain asked for,
// within 1e-3 of the stress of an iteration that needs no parts.
TEST(CutBack, AStepThatFailsIsSolvedInParts) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8").status, 0);
    write_file(dir / "q.dat", "0.005 0.0 0.0\n");
    const auto old = run("rvereduce", dir.path(), "", "solve --quiet --path q.dat --max-iter 2 --cut-depth 0");
    EXPECT_EQ(old.status, 1);
    EXPECT_EQ(old.err.rfind("STOP the full-field Newton iteration did not converge in step 1 within 2 corrections: "
                            "norm2(RR)= ",
                            0),
              0u)
        << old.err;
    EXPECT_NE(old.err.find(" on path q.dat; norm2(RR) of its iterations: "), std::string::npos) << old.err;
    EXPECT_EQ(old.err.find("line search"), std::string::npos) << old.err;

    const auto ref = run("rvereduce", dir.path(), "", "solve --quiet --path q.dat --no-snapshots");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::vector<double> exact = numbers(lines_of(read_file(dir / "sigeps_full.dat"))[1]);
    const auto cut = run("rvereduce", dir.path(), "", "solve --path q.dat --max-iter 2 --no-snapshots --verbose");
    ASSERT_EQ(cut.status, 0) << cut.err;
    EXPECT_NE(cut.out.find(" istp= 1 cut back to parts of 0.5 of the step at 0\n"), std::string::npos) << cut.out;
    EXPECT_NE(cut.out.find(" istp= 1 reached 1 of the step"), std::string::npos);
    const std::vector<double> parts = numbers(lines_of(read_file(dir / "sigeps_full.dat"))[1]);
    ASSERT_EQ(parts.size(), 6u);
    EXPECT_EQ(parts[0], 0.005);
    for (const std::size_t i : {1u, 3u}) EXPECT_NEAR(parts[i], exact[i], 1e-3 * exact[1]) << i;

    // One correction a step is too few even for 1/256 of it: the report says
    // where the parts stopped.
    const auto none = run("rvereduce", dir.path(), "", "solve --quiet --path q.dat --max-iter 1");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("; with a line search and the step halved 8 times it stopped at "), std::string::npos)
        << none.err;
    const auto bad = run("rvereduce", dir.path(), "", "solve --quiet --cut-depth 31");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rvereduce: solve: --cut-depth: expected 0 to 30 halvings; see \"rvereduce solve --help\"\n");
}

// Steps that converge at once are solved as without the cut-back: the same bytes.
TEST(CutBack, StepsThatConvergeAreSolvedAsBefore) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "solve --quiet --steps 12 --cut-depth 0").status, 0);
    const std::string sig = read_file(dir / "sigeps_full.dat"), snaps = read_file(dir / "snapshots_full.bin");
    ASSERT_EQ(run("rvereduce", dir.path(), "", "solve --quiet --steps 12").status, 0);
    EXPECT_EQ(read_file(dir / "sigeps_full.dat"), sig);
    // The records; the trailers differ by the options they name.
    const std::string again = read_file(dir / "snapshots_full.bin");
    EXPECT_EQ(again.substr(0, again.find("RVETRAIL")), snaps.substr(0, snaps.find("RVETRAIL")));
    EXPECT_NE(snaps.find("solve --cut-depth 0 --steps 12"), std::string::npos);
}
