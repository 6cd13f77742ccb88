// What rvereduce says about a cell before solving it: the phase summary of
// --show-phases, and mesh files with trailing blank lines read as without.
#include <gtest/gtest.h>

#include <string>

#include "testutil.h"

using namespace romtest;

namespace {

// The 2 x 2 cell: nodes 1..9 row by row, element 4 the inclusion.
const std::string nodes =
    " 1 0 0 0\n 2 0 0.5 0\n 3 0 1 0\n 4 0 0 0.5\n 5 0 0.5 0.5\n 6 0 1 0.5\n 7 0 0 1\n 8 0 0.5 1\n 9 0 1 1\n";
const std::string els = " 1 1 1 1 2 5 4\n 2 1 1 2 3 6 5\n 3 1 1 4 5 8 7\n 4 1 2 5 6 9 8\n";

}  // namespace

// A phase numbered wrongly shows at once: elements, area, fraction and law per phase.
TEST(CellSummary, ShowPhasesPrintsEveryPhaseBeforeSolving) {
    TempDir dir;
    write_file(dir / "nodes_micro.dat", nodes);
    write_file(dir / "elements_micro.dat", els);
    const std::string p1 = " Phase 1 (plastic): 3 elements, area= 0.75, area fraction= 75 %";
    const std::string p2 = " Phase 2 (elastic): 1 elements, area= 0.25, area fraction= 25 %";
    const auto s = run("rvereduce", dir.path(), "", "solve --steps 2 --show-phases");
    ASSERT_EQ(s.status, 0) << s.err;
    const auto sl = lines_of(s.out);
    ASSERT_GE(sl.size(), 3u);
    EXPECT_EQ(sl[0], p1);
    EXPECT_EQ(sl[1], p2);
    EXPECT_EQ(sl[2].rfind(" Found 9 nodes", 0), 0u);
    const auto t = run("rvereduce", dir.path(), "", "train --steps 2 --direction 0.001,0,0 --show-phases");
    ASSERT_EQ(t.status, 0) << t.err;
    const auto tl = lines_of(t.out);
    ASSERT_EQ(tl.size(), 4u) << t.out;
    EXPECT_EQ(tl[0], p1);
    EXPECT_EQ(tl[1], p2);
    // --nph 3: phase 2 plastic too, phase 3 (elastic) empty.
    const auto n = run("rvereduce", dir.path(), "", "solve --steps 2 --show-phases --nph 3 --quiet");
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out, "");
    const auto v = run("rvereduce", dir.path(), "", "solve --steps 2 --show-phases --nph 3");
    const auto vl = lines_of(v.out);
    ASSERT_GE(vl.size(), 3u);
    EXPECT_EQ(vl[1].rfind(" Phase 2 (plastic): 1 elements", 0), 0u) << vl[1];
    EXPECT_EQ(vl[2], " Phase 3 (elastic): 0 elements, area= 0, area fraction= 0 %");
}

// Trailing blank lines (spaces, tabs, carriage returns, an unterminated last
// line) count as no node and no element: the same results as without them.
TEST(CellSummary, TrailingBlankLinesOfTheMeshFilesAreIgnored) {
    TempDir dir;
    write_file(dir / "nodes_micro.dat", nodes);
    write_file(dir / "elements_micro.dat", els);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "solve --quiet --steps 3").status, 0);
    const std::string sig = read_file(dir / "sigeps_full.dat");
    for (const char* tail : {"\n", "\n  \n\t\r\n", "   ", "\n\n\n "}) {
        write_file(dir / "nodes_micro.dat", nodes + tail);
        write_file(dir / "elements_micro.dat", els + tail);
        const auto r = run("rvereduce", dir.path(), "", "solve --steps 3");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(lines_of(r.out)[0].rfind(" Found 9 nodes, 4 elements", 0), 0u) << r.out;
        EXPECT_EQ(read_file(dir / "sigeps_full.dat"), sig);
    }
    // A blank line between nodes is still a line of its own: one node short.
    write_file(dir / "nodes_micro.dat", " 1 0 0 0\n\n" + nodes.substr(9));
    EXPECT_EQ(run("rvereduce", dir.path(), "", "solve --quiet --steps 3").status, 2);
}
