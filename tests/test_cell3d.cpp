// 3-D unit cells: gmsh's volume meshes of hexahedra and tetrahedra read into
// the shape functions' node order, and the files that make no cell, each
// with its report.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/kinematics.h"
#include "cell/gmshmesh.h"
#include "cell/solidmesh.h"
#include "testutil.h"

using namespace rom::rve;
using namespace romtest;
using rom::Kinematics;

namespace {

// Two boxes side by side in the unit cube, "matrix" (x < 0.5) and "fibre":
// hexahedra (hex = 1, transfinite) or tetrahedra.
const std::string two_boxes =
    "SetFactory(\"OpenCASCADE\");\n"
    "Box(1) = {0, 0, 0, 0.5, 1, 1};\nBox(2) = {0.5, 0, 0, 0.5, 1, 1};\nCoherence;\n"
    "Physical Volume(\"matrix\", 1) = {1};\nPhysical Volume(\"fibre\", 2) = {2};\n"
    "If (hex == 1)\n  Transfinite Curve{:} = 3;\n  Transfinite Surface{:};\n  Recombine Surface{:};\n"
    "  Transfinite Volume{:};\nEndIf\n"
    "Mesh.MeshSizeMin = 0.5;\nMesh.MeshSizeMax = 0.5;\n";

/// Runs gmsh -3 on two_boxes in `dir` with extra arguments; true on success.
bool gmsh3(const TempDir& dir, const std::string& args) {
    write_file(dir / "two.geo", two_boxes);
    const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_GMSH "' -3 two.geo -format msh41 " + args +
                            " >gmsh.log 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Two tetrahedra by hand: nodes 1-4 the unit corner tetrahedron (volume 1,
// phase "matrix"), nodes 2-5 the second (volume 2, "fibre").
const std::string two_tets =
    "$MeshFormat\n4.1 0 8\n$EndMeshFormat\n"
    "$PhysicalNames\n2\n3 1 \"matrix\"\n3 2 \"fibre\"\n$EndPhysicalNames\n"
    "$Entities\n0 0 0 2\n1 0 0 0 1 1 1 1 1 0\n2 0 0 0 1 1 1 1 2 0\n$EndEntities\n"
    "$Nodes\n1 5 1 5\n3 1 0 5\n1\n2\n3\n4\n5\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n1 1 1\n$EndNodes\n"
    "$Elements\n2 2 1 2\n3 1 4 1\n1 1 2 3 4\n3 2 4 1\n2 2 3 4 5\n$EndElements\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

double distance(const Mesh& m, std::int32_t a, std::int32_t b, std::int32_t c) {
    // |x_a - (x_b + x_c) / 2|
    double s = 0;
    for (int d = 1; d <= 3; ++d) s += std::pow(m.xx(d, a) - 0.5 * (m.xx(d, b) + m.xx(d, c)), 2);
    return std::sqrt(s);
}

}  // namespace

// What gmsh writes of each kind reads as the cube of two phases of volume 1/2,
// every element of positive Jacobian at its Gauss points; binary as ASCII;
// the 10-node tetrahedra's edge nodes in the shape functions' order (node 5
// on the edge 1-2, 6 on 2-3, 7 on 3-1, 8 on 1-4, 9 on 2-4, 10 on 3-4).
TEST(Cell3d, WhatGmshWritesOfEachKindIsReadAsTheCell) {
    struct Case {
        std::string args;
        Kinematics kin;
    };
    const Case cases[] = {
        {"-setnumber hex 1", Kinematics::solid_hex8()},
        {"-setnumber hex 0", Kinematics::solid_tet4()},
        {"-setnumber hex 0 -order 2", Kinematics::solid_tet10()},
    };
    for (const Case& c : cases) {
        TempDir dir;
        ASSERT_TRUE(gmsh3(dir, c.args + " -o a.msh")) << read_file(dir / "gmsh.log");
        ASSERT_TRUE(gmsh3(dir, c.args + " -bin -o b.msh")) << read_file(dir / "gmsh.log");
        GmshInfo ia, ib;
        const Mesh a = read_gmsh(dir / "a.msh", {}, &ia);
        const Mesh b = read_gmsh(dir / "b.msh", {"matrix", "fibre"}, &ib);
        EXPECT_EQ(a.kin, c.kin) << c.args;
        EXPECT_FALSE(ia.binary);
        EXPECT_TRUE(ib.binary);
        EXPECT_EQ(ia.phase_names, (std::vector<std::string>{"matrix", "fibre"}));
        EXPECT_EQ(a.nph, 2);
        ASSERT_EQ(a.numnp, b.numnp);
        ASSERT_EQ(a.numel, b.numel);
        for (std::int32_t n = 1; n <= a.numnp; ++n)
            for (int d = 1; d <= 3; ++d) EXPECT_NEAR(a.xx(d, n), b.xx(d, n), 1e-15);
        for (std::int32_t e = 1; e <= a.numel; ++e) {
            EXPECT_EQ(a.mat(e), b.mat(e));
            for (int k = 1; k <= a.kin.nen; ++k) EXPECT_EQ(a.els(k, e), b.els(k, e));
            for (const double det : gauss_jacobians(a.kin, element_coordinates(a, e))) EXPECT_GT(det, 0);
            // The phase is the box the element lies in.
            double cx = 0;
            for (int k = 1; k <= a.kin.nen; ++k) cx += a.xx(1, a.els(k, e)) / a.kin.nen;
            EXPECT_EQ(a.mat(e), cx < 0.5 ? 1 : 2) << e;
        }
        const std::vector<PhaseVolume> v = phase_volumes(a, 2);
        EXPECT_NEAR(v[0].volume, 0.5, 1e-14);
        EXPECT_NEAR(v[1].volume, 0.5, 1e-14);
        if (c.kin == Kinematics::solid_tet10()) {
            const int edge[6][2] = {{1, 2}, {2, 3}, {3, 1}, {1, 4}, {2, 4}, {3, 4}};
            for (std::int32_t e = 1; e <= a.numel; ++e)
                for (int k = 0; k < 6; ++k)
                    EXPECT_LT(distance(a, a.els(5 + k, e), a.els(edge[k][0], e), a.els(edge[k][1], e)), 1e-12)
                        << "element " << e << " node " << 5 + k;
        }
        EXPECT_NO_THROW(check_solid_mesh(a));
    }

    // The program on the hexahedra.
    TempDir dir;
    ASSERT_TRUE(gmsh3(dir, "-setnumber hex 1 -bin -o b.msh")) << read_file(dir / "gmsh.log");
    const auto r = run("rvereduce", dir.path(), "", "mesh --from b.msh --phases matrix,fibre");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 5u) << r.out;
    EXPECT_EQ(l[0], " Read b.msh (gmsh 4.1, binary):          45 nodes,          16 hexahedra.");
    EXPECT_EQ(l[1], " Cell: x from   0.0000000000000000      to   1.0000000000000000      , y from   "
                    "0.0000000000000000      to   1.0000000000000000      , z from   0.0000000000000000      to   "
                    "1.0000000000000000     ");
    EXPECT_EQ(l[2], " Phase           1 (matrix, plastic):           8 elements, volume=  0.50000000000000000      , "
                    "volume fraction=  0.50000000000000000     ");
    EXPECT_EQ(l[3], " Phase           2 (fibre, elastic):           8 elements, volume=  0.50000000000000000      , "
                    "volume fraction=  0.50000000000000000     ");
    EXPECT_EQ(l[4], " Wrote nodes_micro.dat and elements_micro.dat.");
    EXPECT_EQ(lines_of(read_file(dir / "elements_micro.dat")).size(), 16u);
    EXPECT_EQ(lines_of(read_file(dir / "nodes_micro.dat")).size(), 45u);
}

// Hand-made files: the two tetrahedra read as written, and each fault once,
// with its report and nothing written.
TEST(Cell3d, VolumeMeshesThatMakeNoCellNameTheirFault) {
    TempDir dir;
    write_file(dir / "ok.msh", two_tets);
    const Mesh m = read_gmsh(dir / "ok.msh", {});
    EXPECT_EQ(m.kin, Kinematics::solid_tet4());
    EXPECT_EQ(m.numnp, 5);
    EXPECT_EQ(m.numel, 2);
    EXPECT_EQ(m.nph, 2);
    EXPECT_EQ(m.els(4, 2), 5);
    EXPECT_EQ(m.mat(2), 2);
    const std::vector<PhaseVolume> v = phase_volumes(m, 2);
    EXPECT_EQ(v[0].volume, 1.0 / 6.0);
    EXPECT_EQ(v[1].volume, 2.0 / 6.0);

    struct Case {
        std::string text, args, err;
    };
    const Case cases[] = {
        {replaced(two_tets, "3 2 4 1\n2 2 3 4 5", "3 2 5 1\n2 2 3 4 5 1 2 3 4"), "",
         "bad.msh:32: 8-node hexahedra (type 5, volume 2) after 4-node tetrahedra (type 4, volume 1): a cell is made "
         "of one kind of element"},
        {replaced(two_tets, "1 1 2 3 4", "1 1 3 2 4"), "",
         "bad.msh:31: element 1 (4-node tetrahedron, volume 1) is inverted: its Jacobian is -1 at Gauss point 1; "
         "number its nodes as gmsh does (positive volume)"},
        {replaced(two_tets, "0 0 1\n1 1 1", "1 1 0\n1 1 1"), "",
         "bad.msh:31: element 1 (4-node tetrahedron, volume 1) is degenerate: its Jacobian is 0 at Gauss point 1; it "
         "has no volume"},
        {replaced(two_tets, "2 0 0 0 1 1 1 1 2 0", "2 0 0 0 1 1 1 1 3 0"), "",
         "bad.msh: phase 2 (\"fibre\") has no element; every phase from 1 to 3 needs a physical volume group with elements"},
        {replaced(two_tets, "2\n3 1 \"matrix\"\n3 2 \"fibre\"", "3\n3 1 \"matrix\"\n3 2 \"fibre\"\n3 3 \"void\""),
         "--phases matrix,void,fibre",
         "bad.msh: phase 2 (\"void\") has no element; every phase from 1 to 3 needs a physical volume group with "
         "elements"},
        {replaced(two_tets, "2 2 1 2\n3 1 4 1\n1 1 2 3 4\n3 2 4 1\n2 2 3 4 5", "1 1 1 1\n2 1 2 1\n1 1 2 3"), "",
         "bad.msh: the cell has volumes but no volume elements (surface elements only); mesh it in three dimensions "
         "(gmsh -3)"},
        {replaced(two_tets, "2 0 0 0 1 1 1 1 2 0", "2 0 0 0 1 1 1 0 0"), "",
         "bad.msh: the elements of volume 2 belong to no physical volume group; add it to one (Physical "
         "Volume(\"name\", p) = {2};)"},
        {replaced(two_tets, "3 2 4 1\n2 2 3 4 5", "3 2 6 1\n2 2 3 4 5 1 2"), "",
         "bad.msh:32: elements of type 6 (volume 2): a 3-D cell is made of 8-node hexahedra (type 5), 4-node "
         "tetrahedra (type 4) or 10-node tetrahedra (type 11)"},
        {replaced(two_tets, "2 2 3 4 5", "2 2 3 4 9"), "",
         "bad.msh:33: element 2 refers to node 9, which is not among the nodes"},
        {two_tets, "--phases matrix,glass",
         "bad.msh: no physical volume group is named \"glass\" (--phases); the file names \"matrix\", \"fibre\""},
        {replaced(two_tets, "2 0 0 0 1 1 1 1 2 0", "2 0 0 0 1 1 1 2 1 2 0"), "",
         "bad.msh: volume 2 is in 2 physical volume groups; put every volume into one (Physical Volume)"},
    };
    for (const Case& c : cases) {
        TempDir d;
        write_file(d / "bad.msh", c.text);
        const auto r = run("rvereduce", d.path(), "", "mesh --quiet --from bad.msh " + c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        EXPECT_EQ(r.err, "rvereduce: " + c.err + "\n");
        EXPECT_FALSE(std::filesystem::exists(d / "nodes_micro.dat")) << c.err;
        EXPECT_FALSE(std::filesystem::exists(d / "elements_micro.dat")) << c.err;
    }
}
