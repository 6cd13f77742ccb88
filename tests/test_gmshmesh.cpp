// gmsh meshes of a unit cell: what gmsh itself writes (ASCII and binary) read
// back, and the files that cannot make a cell, each with its report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "cell/gmshmesh.h"
#include "cell/periodic.h"
#include "cell/phases.h"
#include "testutil.h"

using namespace rom::rve;
using namespace romtest;

namespace {

/// Runs gmsh on the example cell in `dir` with extra arguments; true on success.
bool gmsh(const TempDir& dir, const std::string& args) {
    // The working directory is the temporary one, so gmsh.log and whatever relative name `args`
    // passes to -o land there and go with it. `args` comes last, so a caller can add further
    // settings after the mesh size of 0.1.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_GMSH "' -2 '" ROM_SOURCE_DIR
                            "/examples/three_fibres.geo' -setnumber h 0.1 " + args + " >gmsh.log 2>&1";
    // Zero needs both the cd and gmsh to succeed, as && joins them. gmsh's own messages are in
    // gmsh.log, which the callers print on failure.
    return std::system(cmd.c_str()) == 0;
}

// A 2 x 1 cell of two squares, periodic, in one physical surface "matrix".
const std::string two_squares =
    "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
    "$PhysicalNames\n1\n2 1 \"matrix\"\n$EndPhysicalNames\n"
    "$Entities\n0 0 1 0\n1 0 0 0 2 1 0 1 1 0\n$EndEntities\n"
    "$Nodes\n1 6 1 6\n2 1 0 6\n1\n2\n3\n4\n5\n6\n0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 1 0\n$EndNodes\n"
    "$Elements\n1 2 1 2\n2 1 3 2\n1 1 2 5 4\n2 2 3 6 5\n$EndElements\n";

// Changes the first occurrence only, so `from` must be long enough to hit the intended place. "2 1
// 3 2", for example, is found in the header of the element block.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    // A pattern that is no longer in the text is reported as a failure; otherwise the case would
    // run on the undamaged mesh. EXPECT is used because ASSERT cannot return from a function that
    // has a result.
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

}  // namespace

// gmsh meshes the example, writes it as ASCII and as binary; both read as the
// same cell (the ASCII coordinates to gmsh's 16 digits), periodic, counter-
// clockwise, the fibres phase 2; the program reports it and writes the files.
TEST(GmshMesh, WhatGmshWritesIsReadAsTheCell) {
    TempDir dir;
    ASSERT_TRUE(gmsh(dir, "-o ascii.msh")) << read_file(dir / "gmsh.log");
    ASSERT_TRUE(gmsh(dir, "-bin -o binary.msh")) << read_file(dir / "gmsh.log");
    GmshInfo ia, ib;
    // Without a list of phases the order comes from the file, and `ia.phase_names` returns it. The
    // binary file is read with the same order given by name, so the phases compared below must
    // agree both ways.
    const Mesh a = read_gmsh(dir / "ascii.msh", {}, &ia);
    const Mesh b = read_gmsh(dir / "binary.msh", {"matrix", "fibre"}, &ib);
    EXPECT_FALSE(ia.binary);
    EXPECT_TRUE(ib.binary);
    EXPECT_EQ(ia.phase_names, (std::vector<std::string>{"matrix", "fibre"}));
    ASSERT_EQ(a.numnp, b.numnp);
    ASSERT_EQ(a.numel, b.numel);
    EXPECT_EQ(a.nph, 2);
    for (std::int32_t n = 1; n <= a.numnp; ++n)
        for (int d = 1; d <= 2; ++d) EXPECT_NEAR(a.xx(d, n), b.xx(d, n), 1e-15) << n;
    // Connectivity and phases are integers and must be identical in both files; only the
    // coordinates are allowed a rounding difference.
    for (std::int32_t e = 1; e <= a.numel; ++e) {
        EXPECT_EQ(a.mat(e), b.mat(e));
        for (int k = 1; k <= 4; ++k) EXPECT_EQ(a.els(k, e), b.els(k, e));
    }
    // Phase numbers start at 1 but this vector at 0: s[0] is the matrix, s[1] the fibres.
    const std::vector<PhaseShare> s = phase_shares(b, 2);
    EXPECT_GT(s[0].area, 0);
    EXPECT_GT(s[1].area, 0);
    EXPECT_NEAR(s[0].area + s[1].area, 1.0, 1e-12);
    // Three discs of radii 0.2, 0.15, 0.09, as polygons.
    EXPECT_NEAR(s[1].area, 3.141592653589793 * (0.04 + 0.0225 + 0.0081), 0.02);
    EXPECT_GT(find_periodicity(b).pairs, 0);

    // Run in the temporary directory, so that the file is given, and reported back, without a
    // path.
    const auto r = run("rvereduce", dir.path(), "", "mesh --from binary.msh --phases matrix,fibre");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], " Read binary.msh (gmsh 4.1, binary): " + std::to_string(b.numnp) + " nodes, " + std::to_string(b.numel) +
                        " quadrilaterals.");
    EXPECT_EQ(l[1], " Cell: x from 0 to 1, y from 0 to 1");
    // rfind with position 0 tests only whether the line begins with the text; the figures that
    // follow depend on the mesh and are not compared.
    EXPECT_EQ(l[2].rfind(" Phase 1 (matrix, plastic):", 0), 0u) << l[2];
    EXPECT_EQ(l[3].rfind(" Phase 2 (fibre, elastic):", 0), 0u) << l[3];
    EXPECT_EQ(l[4], " Wrote nodes_micro.dat and elements_micro.dat.");
    EXPECT_EQ(lines_of(read_file(dir / "elements_micro.dat")).size(), static_cast<std::size_t>(b.numel));
    // Solves in the same directory, hence on the two files the mesh command has just written.
    const auto solve = run("rvereduce", dir.path(), "", "solve --steps 2 --quiet");
    EXPECT_EQ(solve.status, 0) << solve.err;
}

// Meshes gmsh writes that are no cell, and the reports saying what to change.
TEST(GmshMesh, GmshSettingsThatMakeNoCellAreNamed) {
    // `err` is only the beginning of the expected report: where the line number depends on the
    // mesh gmsh makes, it stops after the file name.
    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"-setnumber quads 0",
         "rvereduce: bad.msh:"},  // the line of the triangles' block
        {"-order 2", "rvereduce: bad.msh:"},
        {"-format msh22", "rvereduce: bad.msh:2: gmsh format version 2.2 cannot be read; save it from gmsh as version "
                          "4.1 (Mesh.MshFileVersion = 4.1, or gmsh -format msh41)\n"},
    };
    // Matched to `cases` by index: says[i] must occur somewhere in the report of cases[i]. A new
    // case needs its entry here at the same position, or the loop reads past the end.
    const char* const says[] = {"triangles (surface ", "second-order elements (type 10): mesh with first-order "
                                                       "elements (Mesh.ElementOrder = 1)", "version 2.2"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // A new directory for each case, so that the check for nodes_micro.dat cannot find a file
        // from an earlier one.
        TempDir dir;
        ASSERT_TRUE(gmsh(dir, cases[i].args + " -o bad.msh")) << read_file(dir / "gmsh.log");
        const auto r = run("rvereduce", dir.path(), "", "mesh --quiet --from bad.msh");
        EXPECT_EQ(r.status, 2) << cases[i].args;
        EXPECT_EQ(r.err.rfind(cases[i].err, 0), 0u) << r.err;
        EXPECT_NE(r.err.find(says[i]), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "nodes_micro.dat"));
    }
}

// Hand-made files: the two squares read as written, and each fault once.
TEST(GmshMesh, FilesThatCannotBeReadNameTheirFault) {
    TempDir dir;
    write_file(dir / "ok.msh", two_squares);
    const Mesh m = read_gmsh(dir / "ok.msh", {});
    EXPECT_EQ(m.numnp, 6);
    EXPECT_EQ(m.numel, 2);
    EXPECT_EQ(m.nph, 1);
    // The arguments are corner, then element: the third node of element 2, written as 2 3 6 5.
    EXPECT_EQ(m.els(3, 2), 6);
    // A clockwise element is turned round.
    write_file(dir / "cw.msh", replaced(two_squares, "2 2 3 6 5", "2 2 5 6 3"));
    // 2 5 6 3 runs through (1, 0), (1, 1), (2, 1), (2, 0), clockwise. The first node is kept and
    // the other three are reversed, which gives 2 3 6 5 again.
    const Mesh cw = read_gmsh(dir / "cw.msh", {});
    EXPECT_EQ(cw.els(1, 2), 2);
    EXPECT_EQ(cw.els(2, 2), 3);
    EXPECT_EQ(cw.els(3, 2), 6);
    EXPECT_EQ(cw.els(4, 2), 5);

    struct Case {
        std::string text, args, err;
    };
    const Case cases[] = {
        {"$MeshFormat\n4 0 8\n$EndMeshFormat\n", "",
         "bad.msh:2: gmsh format version 4 cannot be read; save it from gmsh as version 4.1 (Mesh.MshFileVersion = "
         "4.1, or gmsh -format msh41)"},
        {"hello\n", "", "bad.msh:1: not a gmsh mesh file (no $MeshFormat at its start)"},
        {replaced(two_squares, "2 1 0 6\n1\n2\n3\n4\n5\n6\n0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 1 0",
                  "2 1 0 6\n1\n2\n3\n4\n5\n6\n0 0 0\n1 0 0\n2 0 0\n0 1 0\n1 1 0\n2 0.9 0"),
         "", "bad.msh: node 4 at (0, 1) on the left edge has no partner on the right edge: the mesh is not periodic; "
             "the nearest node there is node 6 at (2, 0.9), 0.09999999999999998 away along the edge (the pairing "
             "tolerance is 2e-08); "
             "in gmsh, make the opposite edges periodic before meshing (Periodic Curve{right} = {left} Translate{lx, "
             "0, 0}; and likewise top and bottom)"},
        {replaced(two_squares, "1 0 0 0 2 1 0 1 1 0", "1 0 0 0 2 1 0 0 0"), "",
         "bad.msh: the elements of surface 1 belong to no physical surface group; add it to one (Physical "
         "Surface(\"name\", p) = {1};)"},
        {replaced(two_squares, "1\n2 1 \"matrix\"", "2\n2 1 \"matrix\"\n2 2 \"fibre\""), "--phases matrix,fibre",
         "bad.msh: phase 2 (\"fibre\") has no element; every phase from 1 to 2 needs a physical surface group with "
         "elements"},
        {two_squares, "--phases fibre", "bad.msh: no physical surface group is named \"fibre\" (--phases); the file "
                                        "names \"matrix\""},
        {replaced(two_squares, "1 1 2 5 4", "1 1 2 5 x"), "", "bad.msh:31: expected a node tag, found \"x\""},
        {replaced(two_squares, "1 1 2 5 4", "1 1 2 5 9"), "",
         "bad.msh: element 1 refers to node 9, which is not among the nodes"},
        {replaced(two_squares, "2 1 3 2", "3 1 5 2"), "",
         "bad.msh:30: volume elements: mesh the cell in two dimensions (gmsh -2)"},
        {replaced(two_squares, "2 1 3 2\n1 1 2 5 4\n2 2 3 6 5", "2 1 1 2\n1 1 2\n2 2 3"), "",
         "bad.msh:30: elements of type 1: only four-node quadrilaterals (type 3) make a cell"},
        {replaced(two_squares, "2 1 3 2\n1 1 2 5 4\n2 2 3 6 5", "2 1 15 2\n1 1\n2 2"), "",
         "bad.msh:30: elements of type 15: only four-node quadrilaterals (type 3) make a cell"},
        {two_squares.substr(0, two_squares.size() - 13), "", "bad.msh:33: unexpected end of the file"},
    };
    for (const Case& c : cases) {
        write_file(dir / "bad.msh", c.text);
        const auto r = run("rvereduce", dir.path(), "", "mesh --quiet --from bad.msh " + c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        // The whole of the error output is compared, so a second message or a changed word fails
        // the case.
        EXPECT_EQ(r.err, "rvereduce: " + c.err + "\n");
    }
}

// Random damage to what gmsh writes (bytes changed, cut short, repeated):
// every file is read or refused as an input error, never anything else.
TEST(GmshMesh, DamagedFilesAreReadOrRefused) {
    TempDir dir;
    ASSERT_TRUE(gmsh(dir, "-o ascii.msh")) << read_file(dir / "gmsh.log");
    ASSERT_TRUE(gmsh(dir, "-bin -o binary.msh")) << read_file(dir / "gmsh.log");
    // A fixed seed, and the generator's raw values reduced by % instead of a library distribution,
    // so the same input files are damaged in the same way on every run.
    std::mt19937_64 g(17);
    int refused = 0, read = 0;
    for (const char* name : {"ascii.msh", "binary.msh"}) {
        const std::string good = read_file(dir / name);
        for (int k = 0; k < 300; ++k) {
            std::string bad = good;
            const std::size_t at = g() % bad.size();
            // Each kind of damage falls on 75 of the 300 files: one byte changed, the file cut at
            // `at` (empty if that is 0), up to 63 bytes repeated, or eight bytes changed. A repeat
            // of length 0 or a byte replaced by itself leaves the file intact, so some files may
            // read normally.
            switch (k % 4) {
                case 0: bad[at] = static_cast<char>(g()); break;
                case 1: bad.resize(at); break;
                case 2: bad.insert(at, bad.substr(at, g() % 64)); break;
                default:
                    for (int j = 0; j < 8; ++j) bad[g() % bad.size()] = static_cast<char>(g());
            }
            write_file(dir / "bad.msh", bad);
            try {
                const Mesh m = read_gmsh(dir / "bad.msh", {});
                // A file that is accepted must still give a mesh with elements.
                EXPECT_GE(m.numel, 1);
                ++read;
            } catch (const rom::Error& e) {
                // Only rom::Error is caught; an exception of another type leaves the test body and
                // fails the test.
                EXPECT_EQ(e.kind(), rom::ErrorKind::Input) << e.what();
                ++refused;
            }
        }
    }
    // Of 600 files both outcomes must be common enough; otherwise the loop could pass with a
    // reader that refuses everything or accepts everything.
    EXPECT_GT(refused, 100);
    EXPECT_GT(read, 10);
}
