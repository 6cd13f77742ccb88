// Cells of random inclusions: the placement (exact for a seed, non-overlapping
// across the periodic boundary, the fraction asked for) and gmsh's periodic
// quadrilateral mesh of it.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "cell/periodic.h"
#include "cell/phases.h"
#include "cell/randomcell.h"
#include "testutil.h"

using namespace rom::rve;
using romtest::lines_of;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;

namespace {

// Takes off the nearest whole number, leaving a value from -0.5 to 0.5: the offset to the closest
// periodic image in a cell of side 1. For 0.95 it gives -0.05.
double wrap(double d) { return d - std::round(d); }

}  // namespace

// A seed gives these digits on every machine: the generator and the way its
// numbers become doubles are fixed.
TEST(RandomCell, ASeedGivesTheseInclusions) {
    // The gap is left at its default. MeshCommandPrintsThePlacementAndThePhases gives the program
    // these same four settings and expects the same circles, so the two tests must change
    // together.
    InclusionLayout L;
    L.count = 3;
    L.fraction = 0.2;
    L.seed = 42;
    L.spread = 0.5;
    const std::vector<Inclusion> c = place_inclusions(L);
    ASSERT_EQ(c.size(), 3u);
    // Rows are x, y and radius, compared as text, so even a change in the last digit fails. The
    // radii fall from row to row, and pi times the sum of their squares is the fraction 0.2.
    const char* const expected[3][3] = {
        {"0.13627268363243705", "0.9032689664283783", "0.1502841175538913"},
        {"0.09406831176283703", "0.5745703041082639", "0.14992368005644838"},
        {"0.37288769945618483", "0.27387410173717075", "0.13638017233505034"},
    };
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(rom::shortest(c[i].x), expected[i][0]) << i;
        EXPECT_EQ(rom::shortest(c[i].y), expected[i][1]) << i;
        EXPECT_EQ(rom::shortest(c[i].r), expected[i][2]) << i;
    }
}

// For a few seeds and layouts: the circles' fraction is the one asked for,
// every pair keeps the gap across the periodic boundary (checked against all
// nine images here), and no circle comes within half the gap of touching an
// edge or a corner of the cell.
TEST(RandomCell, PlacementKeepsTheGapAndTheFraction) {
    struct Case {
        int n;
        double f, spread, gap;
        std::uint64_t seed;
    };
    // With one inclusion the pair loop below has nothing to do, so that case rests on the edge,
    // corner and fraction checks. A spread of 0 means equal radii: for n=1 and f=0.3,
    // sqrt(0.3/pi), about 0.309.
    const Case cases[] = {{1, 0.3, 0, 0.02, 1}, {5, 0.3, 0, 0.02, 7}, {12, 0.4, 0.3, 0.02, 3},
                          {30, 0.35, 0.5, 0.01, 11}, {8, 0.25, 0.2, 0.05, 123456789}};
    for (const Case& k : cases) {
        InclusionLayout L;
        L.count = k.n;
        L.fraction = k.f;
        L.spread = k.spread;
        L.gap = k.gap;
        L.seed = k.seed;
        const std::vector<Inclusion> c = place_inclusions(L);
        ASSERT_EQ(static_cast<int>(c.size()), k.n);
        double area = 0, rmin = 1, rmax = 0;
        for (const Inclusion& a : c) {
            area += std::numbers::pi * a.r * a.r;
            rmin = std::min(rmin, a.r);
            rmax = std::max(rmax, a.r);
            EXPECT_TRUE(a.x >= 0 && a.x < 1 && a.y >= 0 && a.y < 1);
            // A circle may cross an edge or stay clear of it, but may not nearly touch it. With
            // gap 0.02 and radius 0.3, a centre between 0.29 and 0.31 from an edge fails.
            for (const double d : {a.x, 1 - a.x, a.y, 1 - a.y}) EXPECT_GE(std::abs(d - a.r), 0.5 * k.gap);
            // The same rule for the corners: the distance from centre to corner must differ from
            // the radius by half the gap, whether the corner lies inside or outside the circle.
            for (const double cx : {0.0, 1.0})
                for (const double cy : {0.0, 1.0}) EXPECT_GE(std::abs(std::hypot(a.x - cx, a.y - cy) - a.r), 0.5 * k.gap);
        }
        // The tolerance leaves room for rounding only, so the radii themselves must give the
        // fraction; coming close to it is not enough.
        EXPECT_NEAR(area, k.f, 1e-14) << k.seed;
        // Radii may differ from a common size by the spread either way, which bounds their ratio:
        // a spread of 0.3 allows 1.3/0.7, about 1.857. The last factor forgives rounding when the
        // spread is 0 and the bound is 1.
        EXPECT_LE(rmax / rmin, (1 + k.spread) / (1 - k.spread) * (1 + 1e-15)) << k.seed;
        for (std::size_t i = 0; i < c.size(); ++i)
            for (std::size_t j = i + 1; j < c.size(); ++j)
                for (const int ox : {-1, 0, 1})
                    for (const int oy : {-1, 0, 1})
                        EXPECT_GE(std::hypot(c[i].x - c[j].x + ox, c[i].y - c[j].y + oy) - c[i].r - c[j].r, k.gap)
                            << k.seed << " " << i << " " << j;
        // The library's own figure must hold to the same limit as the brute-force loop above.
        EXPECT_GE(least_gap(c), k.gap);
    }
}

// The mesh: quadrilaterals only, counter-clockwise, periodic, the element
// phases those of their centres (up to the polygonal circle edges), the
// inclusions' fraction within the tolerance, and the same mesh again for the
// same seed.
TEST(RandomCell, GmshMeshIsPeriodicQuadrilateralsOfTheInclusions) {
    InclusionLayout L;
    L.count = 4;
    L.fraction = 0.3;
    L.seed = 5;
    L.spread = 0.3;
    const std::vector<Inclusion> c = place_inclusions(L);
    // The layout goes in beside the circles because it also carries settings of the mesh, such as
    // the tolerance used further down.
    const Mesh m = mesh_inclusions(L, c);
    EXPECT_EQ(m.nph, 2);
    EXPECT_GT(m.numel, 1000);
    int mismatched = 0;
    for (std::int32_t e = 1; e <= m.numel; ++e) {
        double area2 = 0, x = 0, y = 0;
        // Nodes, elements and corners count from 1, and a % 4 + 1 is the next corner, with 4 going
        // back to 1. The sum is twice the signed area, positive when the corners run
        // counter-clockwise.
        for (int a = 1; a <= 4; ++a) {
            const int i = m.els(a, e), j = m.els(a % 4 + 1, e);
            area2 += m.xx(1, i) * m.xx(2, j) - m.xx(1, j) * m.xx(2, i);
            x += 0.25 * m.xx(1, i);
            y += 0.25 * m.xx(2, i);
        }
        EXPECT_GT(area2, 0) << e;
        bool in = false;
        // A circle that crosses an edge comes in again on the opposite side, so the distance is
        // taken to its nearest image. A centre at 0.97 is 0.06 from a point at 0.03, not 0.94.
        for (const Inclusion& a : c) in = in || std::hypot(wrap(x - a.x), wrap(y - a.y)) < a.r;
        // Counts disagreement both ways: a centre inside a circle without phase 2, and phase 2
        // outside every circle.
        mismatched += in != (m.mat(e) == 2);
    }
    EXPECT_EQ(mismatched, 0);
    const Periodicity p = find_periodicity(m);
    EXPECT_NEAR(p.lx, 1.0, 1e-12);
    EXPECT_NEAR(p.ly, 1.0, 1e-12);
    EXPECT_GT(p.pairs, 0);
    // Entry 0 is phase 1 and entry 1 is phase 2, the inclusions. The two areas must fill the unit
    // cell to rounding, while the inclusions' share may miss the fraction by the tolerance, since
    // straight element edges stand in for arcs.
    const std::vector<PhaseShare> s = phase_shares(m, 2);
    EXPECT_EQ(s[0].elements + s[1].elements, m.numel);
    EXPECT_NEAR(s[0].area + s[1].area, 1.0, 1e-12);
    EXPECT_NEAR(s[1].area, L.fraction, L.tolerance);

    // A second call in the same process must not depend on what the first left behind. The counts
    // are asserted before the loops, which index both meshes by the first one's sizes, and
    // coordinates are compared exactly.
    const Mesh again = mesh_inclusions(L, c);
    ASSERT_EQ(again.numnp, m.numnp);
    ASSERT_EQ(again.numel, m.numel);
    for (std::int32_t n = 1; n <= m.numnp; ++n) {
        EXPECT_EQ(again.xx(1, n), m.xx(1, n));
        EXPECT_EQ(again.xx(2, n), m.xx(2, n));
    }
    for (std::int32_t e = 1; e <= m.numel; ++e)
        for (int a = 1; a <= 4; ++a) EXPECT_EQ(again.els(a, e), m.els(a, e));
}

// The program: the placement printed for the seed, then the mesh and its phases.
TEST(RandomCell, MeshCommandPrintsThePlacementAndThePhases) {
    TempDir dir;
    const auto r = run("rvereduce", dir.path(), "", "mesh --inclusions 3 --fraction 0.2 --seed 42 --spread 0.5");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    // One line for the placement, three for the inclusions, one for the files written and one for
    // each of the two phases.
    ASSERT_EQ(l.size(), 7u) << r.out;
    // The placement of ASeedGivesTheseInclusions to six digits.
    EXPECT_EQ(l[0], " Placed 3 inclusions (seed 42), least gap= 0.0311893");
    EXPECT_EQ(l[1], " Inclusion 1 x= 0.136273 y= 0.903269 radius= 0.150284");
    EXPECT_EQ(l[3], " Inclusion 3 x= 0.372888 y= 0.273874 radius= 0.13638");
    EXPECT_EQ(l[4].rfind(" Wrote nodes_micro.dat with", 0), 0u);
    EXPECT_EQ(l[5].rfind(" Phase 1 (plastic):", 0), 0u);
    EXPECT_EQ(l[6].rfind(" Phase 2 (elastic):", 0), 0u);
    // The count is read from the text after the last "with"; stoi skips the space and stops at the
    // first character that is not a digit. The elements file must have one line per element.
    EXPECT_EQ(lines_of(read_file(dir / "elements_micro.dat")).size(),
              static_cast<std::size_t>(std::stoi(l[4].substr(l[4].rfind("with") + 4))));
    // The mesh just written must also be usable: solve runs on it in the same folder.
    const auto s = run("rvereduce", dir.path(), "", "solve --steps 2 --quiet");
    EXPECT_EQ(s.status, 0) << s.err;
}

TEST(RandomCell, LayoutsThatCannotBeMadeNameWhy) {
    struct Case {
        std::string args, err;
    };
    // The figures can be checked by hand. One inclusion of fraction 0.78 has radius sqrt(0.78/pi),
    // about 0.4983, and twice that plus the gap 0.02 exceeds 1. In the last case 0.2885 misses 0.3
    // by 0.0115, above the tolerance 0.001.
    const Case cases[] = {
        {"--inclusions 3", "rvereduce: mesh: --inclusions needs --fraction; see \"rvereduce mesh --help\"\n"},
        {"--inclusions 3 --fraction 0.2 --cells 4",
         "rvereduce: mesh: --cells and --inclusions exclude each other; see \"rvereduce mesh --help\"\n"},
        {"--seed 3", "rvereduce: mesh: --seed needs --inclusions; see \"rvereduce mesh --help\"\n"},
        {"--inclusions 3 --fraction 0.2 --seed -1",
         "rvereduce: mesh: --seed: expected a non-negative integer, found \"-1\"; see \"rvereduce mesh --help\"\n"},
        {"--inclusions 1 --fraction 0.78",
         "rvereduce: cannot place 1 inclusions of area fraction 0.78: inclusion 1 has radius 0.4982787485166879, too "
         "large for the cell with the gap 0.02 to its own periodic images; raise --inclusions or lower --fraction or "
         "--spread\n"},
        {"--inclusions 40 --fraction 0.6",
         "rvereduce: cannot place 40 inclusions of area fraction 0.6 with the gap 0.02: inclusion 27 (radius "
         "0.06909882989426709) found no place in 20000 tries (random sequential addition rarely passes a fraction of "
         "0.5); lower --fraction, --gap or --spread, or try another --seed\n"},
        {"--inclusions 3 --fraction 0.2 --gap 0",
         "rvereduce: --gap: expected a gap above 0 and below 0.5 (touching circles cannot be meshed)\n"},
        {"--inclusions 3 --fraction 0.3 --size 0.1 --tolerance 0.001",
         "rvereduce: the mesh's inclusions cover 0.2885105390849818 of the cell, more than --tolerance 0.001 from "
         "--fraction 0.3 (the circles' edges are polygons of element size); lower --size\n"},
    };
    // Each case has a fresh folder, so a nodes file found there can only come from the refused
    // run.
    for (const Case& k : cases) {
        TempDir dir;
        const auto r = run("rvereduce", dir.path(), "", "mesh --quiet " + k.args);
        EXPECT_EQ(r.status, 2) << k.args;
        // Only the start of the error output is compared, so text after the expected message does
        // not fail the case.
        EXPECT_EQ(r.err.substr(0, k.err.size()), k.err) << k.args;
        EXPECT_FALSE(std::filesystem::exists(dir / "nodes_micro.dat")) << k.args;
    }
}
