// 3-D unit cells: gmsh's volume meshes of hexahedra and tetrahedra read into
// the shape functions' node order, and the files that make no cell, each
// with its report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/kinematics.h"
#include "toolkit/vtiread.h"
#include "cell/gmshmesh.h"
#include "cell/randomcell.h"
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
    // The geometry and gmsh.log are written anew on each call, so a log printed after a failed
    // assertion belongs to the latest run alone.
    write_file(dir / "two.geo", two_boxes);
    // `args` stays outside the quotes, so the shell splits it into separate options. It has to set
    // `hex`, which two_boxes tests but does not define, and it names the output file with -o. Both
    // output streams go to gmsh.log, relative to the directory entered by cd.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_GMSH "' -3 two.geo -format msh41 " + args +
                            " >gmsh.log 2>&1";
    // The status is that of the whole && chain: a cd that fails counts as a failure just as an
    // error of gmsh does.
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

// Replaces the first occurrence only, so `from` must be long enough to hit the intended spot. If
// it is absent the check fails without stopping the test and the text comes back unchanged, which
// lets the tables of cases below be built to their end.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
    const std::size_t at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

// Measures how far node a lies from the middle of the straight edge between b and c; zero means a
// is exactly the edge's midpoint. Node numbers are 1-based, like the coordinate index d.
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
    // Both tetrahedral cases take the geometry with the transfinite part switched off; -order 2
    // then adds a node on each edge, which turns 4 nodes per element into 10.
    const Case cases[] = {
        {"-setnumber hex 1", Kinematics::solid_hex8()},
        {"-setnumber hex 0", Kinematics::solid_tet4()},
        {"-setnumber hex 0 -order 2", Kinematics::solid_tet10()},
    };
    for (const Case& c : cases) {
        // A new directory for each kind of element, so no mesh of an earlier case can be read by
        // mistake.
        TempDir dir;
        ASSERT_TRUE(gmsh3(dir, c.args + " -o a.msh")) << read_file(dir / "gmsh.log");
        ASSERT_TRUE(gmsh3(dir, c.args + " -bin -o b.msh")) << read_file(dir / "gmsh.log");
        GmshInfo ia, ib;
        const Mesh a = read_gmsh(dir / "a.msh", {}, &ia);
        // The ASCII file is read with an empty list of phase names and the binary one with an
        // explicit list. The list repeats the order of the physical tags, so the phase numbers of
        // a and b must agree below.
        const Mesh b = read_gmsh(dir / "b.msh", {"matrix", "fibre"}, &ib);
        EXPECT_EQ(a.kin, c.kin) << c.args;
        EXPECT_FALSE(ia.binary);
        EXPECT_TRUE(ib.binary);
        EXPECT_EQ(ia.phase_names, (std::vector<std::string>{"matrix", "fibre"}));
        EXPECT_EQ(a.nph, 2);
        // These two are assertions because the loops below index b with the counts of a; with
        // differing sizes they would read past b's tables.
        ASSERT_EQ(a.numnp, b.numnp);
        ASSERT_EQ(a.numel, b.numel);
        // The ASCII coordinates pass through decimal text, so a few units of rounding are allowed:
        // doubles just below 1 are about 1.1e-16 apart. Node numbers and phases are integers and
        // are compared exactly.
        for (std::int32_t n = 1; n <= a.numnp; ++n)
            for (int d = 1; d <= 3; ++d) EXPECT_NEAR(a.xx(d, n), b.xx(d, n), 1e-15);
        for (std::int32_t e = 1; e <= a.numel; ++e) {
            EXPECT_EQ(a.mat(e), b.mat(e));
            for (int k = 1; k <= a.kin.nen; ++k) EXPECT_EQ(a.els(k, e), b.els(k, e));
            // One determinant per Gauss point. A wrong node order typically shows here as a
            // negative or zero value even when the nodes themselves are the right ones.
            for (const double det : gauss_jacobians(a.kin, element_coordinates(a, e))) EXPECT_GT(det, 0);
            // The phase is the box the element lies in.
            double cx = 0;
            // The mean of the nodes' x decides the box. Coherence makes the boxes share the face x
            // = 0.5, so no element straddles it and the mean is never on it: a hexahedron from x =
            // 0.25 to 0.5 has the mean 0.375 and belongs to phase 1.
            for (int k = 1; k <= a.kin.nen; ++k) cx += a.xx(1, a.els(k, e)) / a.kin.nen;
            EXPECT_EQ(a.mat(e), cx < 0.5 ? 1 : 2) << e;
        }
        // The vector is 0-based while phases count from 1, so v[0] is phase 1.
        const std::vector<PhaseVolume> v = phase_volumes(a, 2);
        EXPECT_NEAR(v[0].volume, 0.5, 1e-14);
        EXPECT_NEAR(v[1].volume, 0.5, 1e-14);
        // gmsh itself numbers the last two edge nodes the other way round, 9 on 3-4 and 10 on 2-4.
        // A reader that copied its order would still give the right nodes and corners, and only
        // this check would name the mistake directly.
        if (c.kin == Kinematics::solid_tet10()) {
            // Row k holds the corners whose edge carries node 5 + k. For k = 4 node 9 is compared
            // with the middle of corners 2 and 4. The boxes have flat faces and straight edges, so
            // the edge nodes lie on the midpoints up to rounding.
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
    // The number of lines is asserted first, since l[0] to l[4] are read without further checks.
    ASSERT_EQ(l.size(), 5u) << r.out;
    // Three nodes per curve give two intervals per box and direction. The boxes share the nodes at
    // x = 0.5, so there are 5 x 3 x 3 = 45 nodes and 4 x 2 x 2 = 16 hexahedra, 8 in each box.
    EXPECT_EQ(l[0], " Read b.msh (gmsh 4.1, binary): 45 nodes, 16 hexahedra.");
    EXPECT_EQ(l[1], " Cell: x from 0 to 1, y from 0 to 1, z from 0 to 1");
    EXPECT_EQ(l[2], " Phase 1 (matrix, plastic): 8 elements, volume= 0.5, volume fraction= 50 %");
    EXPECT_EQ(l[3], " Phase 2 (fibre, elastic): 8 elements, volume= 0.5, volume fraction= 50 %");
    EXPECT_EQ(l[4], " Wrote nodes_micro.dat and elements_micro.dat.");
    // The files hold one line per element and one per node, without a header, so their line counts
    // equal the counts in the summary.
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
    // The fourth node of the second element is node 5, which the first element does not use; this
    // catches a reader that mixes up the two element blocks or the order of the indices.
    EXPECT_EQ(m.els(4, 2), 5);
    EXPECT_EQ(m.mat(2), 2);
    // 10-node tetrahedra listed twice are found by their corners.
    Mesh twice;
    // This mesh is built in memory and its nodes all sit at the origin. check_solid_mesh must
    // therefore reach both faults below from the numbering alone, without looking at volumes
    // first.
    twice.kin = Kinematics::solid_tet10();
    twice.numnp = 10;
    twice.numel = 2;
    twice.xx = rom::Table<double>(3, 10);
    twice.els = rom::Table<std::int32_t>(10, 2);
    twice.mat = rom::Table<std::int32_t>(2, 1, 1, 1);
    // Element 1 gets the nodes 1, 2, 3, ..., 10 and element 2 the nodes 2, 1, 3, ..., 10. The
    // lists differ place by place and agree only as sets of corners, so a plain comparison of the
    // lists would miss the repetition.
    for (int a = 1; a <= 10; ++a) twice.els(a, 1) = a, twice.els(a, 2) = a == 1 ? 2 : a == 2 ? 1 : a;
    EXPECT_EQ(std::string(thrown([&] { check_solid_mesh(twice); }).what()),
              "elements_micro.dat:2: element 2 has the nodes of element 1 (line 1): an element listed twice");
    // With its last node changed to 9 in both elements, node 10 is used by none. The corners are
    // still the same, so the mesh now has two faults, and the expected report shows that unused
    // nodes are looked for before repeated elements.
    twice.els(10, 1) = twice.els(10, 2) = 9;
    EXPECT_EQ(std::string(thrown([&] { check_solid_mesh(twice); }).what()),
              "nodes_micro.dat:10: node 10 at (0, 0, 0) belongs to no element: remove it and renumber the nodes");
    // The determinants are whole numbers, 1 for the corner tetrahedron and 2 for nodes 2 to 5, and
    // a tetrahedron's volume is a sixth of its determinant. That is why the results can be
    // compared exactly.
    const std::vector<PhaseVolume> v = phase_volumes(m, 2);
    EXPECT_EQ(v[0].volume, 1.0 / 6.0);
    EXPECT_EQ(v[1].volume, 2.0 / 6.0);

    struct Case {
        // The text becomes bad.msh, `args` is appended to the command line, and `err` is the
        // report without the leading program name and the final newline.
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
        // The directory is new for every case, so the checks that no mesh file exists cannot be
        // upset by what another case left.
        TempDir d;
        write_file(d / "bad.msh", c.text);
        const auto r = run("rvereduce", d.path(), "", "mesh --quiet --from bad.msh " + c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        // The whole error output is compared, so a second message or a warning beside the report
        // would fail too.
        EXPECT_EQ(r.err, "rvereduce: " + c.err + "\n");
        EXPECT_FALSE(std::filesystem::exists(d / "nodes_micro.dat")) << c.err;
        EXPECT_FALSE(std::filesystem::exists(d / "elements_micro.dat")) << c.err;
    }
}

namespace {

// VTK's own writer: the image of nx x ny x nz voxels, phase id 1 + (i + 2 j + 3 k) % 3 at
// voxel (i, j, k), beside a Float32 cell array and a point array, in every
// storage VTK writes (the file's name says which).
const char* const write_images = R"(
import sys, vtk
nx, ny, nz = (int(v) for v in sys.argv[1:4])
im = vtk.vtkImageData()
im.SetDimensions(nx + 1, ny + 1, nz + 1)
im.SetOrigin(-0.5, 1.0, 2.0)
im.SetSpacing(0.25, 0.5, 0.125)
ph = vtk.vtkIntArray(); ph.SetName("phase")
de = vtk.vtkFloatArray(); de.SetName("density")
for k in range(nz):
    for j in range(ny):
        for i in range(nx):
            ph.InsertNextValue(1 + (i + 2 * j + 3 * k) % 3)
            de.InsertNextValue(0.5 * i)
im.GetCellData().AddArray(ph)
im.GetCellData().AddArray(de)
pt = vtk.vtkUnsignedCharArray(); pt.SetName("marks")
for p in range((nx + 1) * (ny + 1) * (nz + 1)): pt.InsertNextValue(1)
im.GetPointData().AddArray(pt)
for name in ["ascii", "binary", "zlib", "appended", "raw", "zlib64", "raw64"]:
    w = vtk.vtkXMLImageDataWriter()
    w.SetInputData(im)
    w.SetFileName(name + ".vti")
    if name.endswith("64"): w.SetHeaderTypeToUInt64()
    if name == "ascii": w.SetDataModeToAscii()
    elif name == "binary": w.SetDataModeToBinary(); w.SetCompressorTypeToNone()
    elif name.startswith("zlib"): w.SetDataModeToBinary(); w.SetCompressorTypeToZLib()
    elif name == "appended": w.SetDataModeToAppended(); w.SetCompressorTypeToZLib()
    else: w.SetDataModeToAppended(); w.EncodeAppendedDataOff(); w.SetCompressorTypeToNone()
    if not w.Write(): sys.exit(1)
)";

// Leaves one .vti file per storage in `dir`, named as in image_names. The script stops with status
// 1 at the first file that cannot be written, so true means that the full set is there.
bool vtk_images(const TempDir& dir, int nx, int ny, int nz) {
    write_file(dir / "write.py", write_images);
    // The arguments count voxels; the script adds one per axis itself, because VTK's image
    // dimensions count points.
    const std::string cmd = "cd '" + dir.path().string() + "' && '" ROM_PYTHON "' write.py " + std::to_string(nx) + " " +
                            std::to_string(ny) + " " + std::to_string(nz) + " >python.log 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// The names must match the script's list, and their order must match the `storage` table of the
// next test, which is looked up by the same index.
const char* const image_names[] = {"ascii", "binary", "zlib", "appended", "raw", "zlib64", "raw64"};

}  // namespace

// Every storage VTK writes reads back as the same voxels, and they as the
// same mesh: one hexahedron per voxel, x fastest, at the image's origin and
// spacing; 24^3 Int32 ids are more than one compressed block of 32768 bytes.
TEST(Cell3d, VoxelImagesOfEveryStorageReadAsTheSameMesh) {
    TempDir dir;
    // 13824 ids of 4 bytes are 55296 bytes, so the compressed files hold one full block and a
    // shorter last one, and the reader has to join them.
    const int nx = 24, ny = 24, nz = 24;
    ASSERT_TRUE(vtk_images(dir, nx, ny, nz)) << read_file(dir / "python.log");
    // The expected ids are pushed with i in the innermost loop, the order in which the script
    // inserts them; any other nesting would put them at the wrong voxels.
    std::vector<std::int64_t> want;
    for (int k = 0; k < nz; ++k)
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i) want.push_back(1 + (i + 2 * j + 3 * k) % 3);
    // The last two entries repeat earlier ones on purpose: zlib64 and raw64 differ from zlib and
    // raw in the width of the header's integers, which the storage text does not mention.
    const std::string storage[] = {"ascii", "binary", "binary, zlib", "appended base64, zlib", "appended raw",
                                   "binary, zlib", "appended raw"};
    Mesh first;
    for (std::size_t c = 0; c < std::size(image_names); ++c) {
        const std::string name = image_names[c];
        const rom::vtk::Image im = rom::vtk::read_image(dir / (name + ".vti"), "phase");
        EXPECT_EQ(im.storage, storage[c]) << name;
        EXPECT_EQ(im.cells, (std::array<int, 3>{nx, ny, nz}));
        // Origin and spacing are sums of a few powers of two, so they survive both decimal text
        // and binary without rounding and can be compared with ==.
        EXPECT_EQ(im.origin, (std::array<double, 3>{-0.5, 1.0, 2.0}));
        EXPECT_EQ(im.spacing, (std::array<double, 3>{0.25, 0.5, 0.125}));
        EXPECT_EQ(im.values, want) << name;
        const Mesh m = image_mesh(im.cells, im.origin, im.spacing, im.values, name);
        // The ASCII image comes first and its mesh is kept as the reference; the later ones must
        // equal it entry by entry, coordinates included, with no tolerance.
        if (c == 0) {
            first = m;
            continue;
        }
        EXPECT_EQ(m.numnp, first.numnp);
        EXPECT_EQ(m.numel, first.numel);
        EXPECT_TRUE(std::ranges::equal(m.xx.span(), first.xx.span())) << name;
        EXPECT_TRUE(std::ranges::equal(m.els.span(), first.els.span())) << name;
        EXPECT_TRUE(std::ranges::equal(m.mat.span(), first.mat.span())) << name;
    }
    EXPECT_EQ(first.kin, Kinematics::solid_hex8());
    EXPECT_EQ(first.numel, nx * ny * nz);
    EXPECT_EQ(first.numnp, (nx + 1) * (ny + 1) * (nz + 1));
    EXPECT_EQ(first.nph, 3);
    // Voxel (1, 2, 3): element 1 + 1 + 24 (2 + 24 3), corners from node (1, 2, 3), positive volume.
    const std::int32_t e = 1 + 1 + nx * (2 + ny * 3);
    EXPECT_EQ(first.mat(e), 1 + (1 + 4 + 9) % 3);
    // There is one node more than voxels along each axis, so the strides are 25 and 625 instead of
    // 24 and 576: n0 = 2 + 25 x 77 = 1927.
    const std::int32_t n0 = 1 + 1 + (nx + 1) * (2 + (ny + 1) * 3);
    EXPECT_EQ(first.els(1, e), n0);
    // Corner 7 is diagonally opposite corner 1, one step further along each axis: 1927 + 1 + 25 +
    // 625 = 2578.
    EXPECT_EQ(first.els(7, e), n0 + 1 + (nx + 1) + (nx + 1) * (ny + 1));
    EXPECT_EQ(first.xx(1, n0), -0.5 + 0.25);
    EXPECT_EQ(first.xx(2, n0), 1.0 + 2 * 0.5);
    EXPECT_EQ(first.xx(3, n0), 2.0 + 3 * 0.125);
    // The reference hexahedron is a cube of edge 2 and volume 8, so the Jacobian of a box is its
    // volume over 8: 0.015625 / 8 = 0.001953125, the same at every Gauss point.
    for (const double det : gauss_jacobians(first.kin, element_coordinates(first, e))) EXPECT_NEAR(det, 0.25 * 0.5 * 0.125 / 8, 1e-17);
    EXPECT_NO_THROW(check_solid_mesh(first));

    // The program: the summary and the files.
    const auto r = run("rvereduce", dir.path(), "", "mesh --from zlib.vti --phase-array phase");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    // One line for the file, one for the cell's extent, one for each of the three phases and one
    // for the files written, which makes l[5] the last.
    ASSERT_EQ(l.size(), 6u) << r.out;
    EXPECT_EQ(l[0], " Read zlib.vti (VTK image, binary, zlib, array \"phase\"): 15625 nodes, 13824 hexahedra.");
    EXPECT_EQ(l[5], " Wrote nodes_micro.dat and elements_micro.dat.");
    EXPECT_EQ(lines_of(read_file(dir / "elements_micro.dat")).size(), 13824u);
}

// The images that make no cell, and their reports; nothing is written.
TEST(Cell3d, VoxelImagesThatMakeNoCellNameTheirFault) {
    TempDir dir;
    // A small image keeps the ASCII file easy to edit by text: 12 ids, compressed as a single
    // block in the zlib file.
    ASSERT_TRUE(vtk_images(dir, 3, 2, 2)) << read_file(dir / "python.log");
    const std::string ascii = read_file(dir / "ascii.vti");
    const std::string zlib = read_file(dir / "zlib.vti");
    // The ids of one layer are 1 2 3 for j = 0 and 3 1 2 for j = 1. The term 3 k vanishes modulo
    // 3, so the second layer repeats the first. The line break and indentation are those of VTK's
    // writer.
    const std::string values = "1 2 3 3 1 2\n        1 2 3 3 1 2";
    // Several cases edit the file through this text, so a different layout of the writer's output
    // stops the test here and shows the file, instead of failing once per case.
    ASSERT_NE(ascii.find(values), std::string::npos) << ascii;
    // The phase array's compressed bytes (after its block header) made nonsense, in valid base64.
    std::string damaged = zlib;
    // The block header is encoded on its own: for one block it is four 32-bit integers, 16 bytes,
    // whose base64 ends in two padding signs. The compressed data start right after them.
    // Overwriting four characters with four keeps the length, so the base64 decoding still
    // succeeds and only zlib can object.
    const std::size_t data_at = damaged.find("==", damaged.find("Name=\"phase\"")) + 2;
    damaged.replace(data_at, 4, "AAAA");
    struct Case {
        std::string text, args, err;
        // Set where the report goes on with text the test does not fix; then only its beginning is
        // compared.
        bool prefix = false;
        // When not empty it is written as materials.toml beside the image, to test a mesh that
        // reads well but has a phase without a material.
        std::string materials = "";
    };
    // Voxel numbers in reports are 0-based: the zero is the ninth id, at index 8 = 2 + 3 x (0 + 2
    // x 1), hence voxel (2, 0, 1). In the last two cases the inner replacement has to come first:
    // the text Extent="0 3 0 2 0 2" also occurs inside WholeExtent="0 3 0 2 0 2", and replacing it
    // first would change the whole extent and leave the piece's as it was.
    const Case cases[] = {
        {ascii, "", "bad.vti:4: 2 cell arrays (\"phase\", \"density\"): choose the phases' with --phase-array NAME"},
        {ascii, "--phase-array density", "bad.vti:20: array \"density\" is of type Float32: the phase ids must be integers"},
        {ascii, "--phase-array marks",
         "bad.vti:6: \"marks\" is a point array: the phases are one id per voxel (a cell array)"},
        {ascii, "--phase-array grain",
         "bad.vti:4: no cell array is named \"grain\" (--phase-array); the file's cell arrays: \"phase\", \"density\""},
        {replaced(ascii, values, "1 2 3 3 1 2\n        1 2 3 3 1"), "--phase-array phase",
         "bad.vti:16: array \"phase\": 11 values for 12 voxels (3 x 2 x 2)"},
        {replaced(ascii, values, "1 2 3 3 1 2\n        1 2 3 3 1 x"), "--phase-array phase",
         "bad.vti:18: array \"phase\": found \"x\" where a phase id was expected"},
        {replaced(ascii, values, "1 2 3 3 1 2\n        1 2 0 3 1 2"), "--phase-array phase",
         "bad.vti: voxel (2, 0, 1) has phase id 0: the phases are numbered from 1"},
        {replaced(ascii, values, "1 2 4 4 1 2\n        1 2 4 4 1 2"), "--phase-array phase",
         "bad.vti: phase 3 has no voxel; every phase from 1 to 4 needs voxels of its id in array \"phase\""},
        {ascii, "--phase-array phase", "materials.toml:1: [phase.3]: phase 3 of the mesh has no entry", false,
         "[phase.1]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\n\n[phase.2]\nlaw = \"elastic\"\nlambda = 1.0\nmu = 1.0\n"},
        {replaced(zlib, "RangeMax=\"3\">\n        AQ", "RangeMax=\"3\">\n        A!"), "--phase-array phase", "bad.vti:12: damaged base64 data: '!' in array \"phase\"'s block header"},
        {damaged, "--phase-array phase", "bad.vti:11: array \"phase\": damaged zlib data in block 1"},
        {replaced(ascii, "type=\"ImageData\"", "type=\"UnstructuredGrid\""), "",
         "bad.vti:2: a VTK file of type \"UnstructuredGrid\", not ImageData (a .vti image of voxels)"},
        {replaced(ascii, "Direction=\"1 0 0 0 1 0 0 0 1\"", "Direction=\"0 1 0 1 0 0 0 0 1\""), "",
         "bad.vti:3: Direction=\"0 1 0 1 0 0 0 0 1\": only images along the axes are read"},
        {"hello\n", "", "bad.vti:1: not a VTK XML file (no <VTKFile> at its start)"},
        {replaced(replaced(ascii, "WholeExtent=\"0 3 0 2 0 2\"", "WholeExtent=\"0 3 0 2 0 0\""),
                  "Extent=\"0 3 0 2 0 2\"", "Extent=\"0 3 0 2 0 0\""),
         "",
         "bad.vti:3: WholeExtent=\"0 3 0 2 0 0\": expected at least one voxel along each axis"},
        {replaced(replaced(ascii, "WholeExtent=\"0 3 0 2 0 2\"", "WholeExtent=\"0 3 0 2000000 0 2000000\""),
                  "Extent=\"0 3 0 2 0 2\"", "Extent=\"0 3 0 2000000 0 2000000\""),
         "--phase-array phase", "bad.vti: the phase ids of 12000000000000 voxels (3 x 2000000 x 2000000) need ", true},
    };
    for (const Case& c : cases) {
        TempDir d;
        write_file(d / "bad.vti", c.text);
        if (!c.materials.empty()) write_file(d / "materials.toml", c.materials);
        const auto r = run("rvereduce", d.path(), "", "mesh --quiet --from bad.vti " + c.args);
        EXPECT_EQ(r.status, 2) << c.err;
        // rfind with position 0 can match only at the very start, so it tests for a beginning
        // without searching the rest.
        if (c.prefix) {
            EXPECT_EQ(r.err.rfind("rvereduce: " + c.err, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, "rvereduce: " + c.err + "\n");
        }
        EXPECT_FALSE(std::filesystem::exists(d / "nodes_micro.dat")) << c.err;
    }
}

// Random spheres keep the gap to every other sphere and its periodic images
// (checked against all 27 images), their volumes add up to the fraction, and
// the voxels of phase 2 are exactly those whose centre lies in a sphere or an
// image of one; some spheres cross the cell's faces.
TEST(Cell3d, RandomSpheresKeepTheGapAcrossThePeriodicBoundary) {
    struct Layout {
        int count;
        double fraction, spread, gap;
        std::uint64_t seed;
    };
    // Summed over all layouts and checked once at the end, so a single layout need not have a
    // sphere across a face.
    int crossing = 0;
    // The layouts go from equal radii (spread 0) to strongly differing ones, with larger gaps as
    // the number of spheres or the fraction changes.
    for (const Layout k : {Layout{12, 0.2, 0, 0.02, 1}, Layout{20, 0.25, 0.4, 0.05, 7}, Layout{3, 0.1, 0.9, 0.1, 42}}) {
        SphereLayout L;
        L.count = k.count;
        L.fraction = k.fraction;
        L.spread = k.spread;
        L.gap = k.gap;
        L.seed = k.seed;
        L.cells = 16;
        const std::vector<Sphere> s = place_spheres(L);
        ASSERT_EQ(s.size(), static_cast<std::size_t>(k.count));
        double volume = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            volume += 4.0 / 3.0 * 3.141592653589793 * s[i].r * s[i].r * s[i].r;
            // Centres lie in the half-open cell [0, 1). Two of them differ by less than 1 along
            // each axis, which is why shifts of -1, 0 and 1 are enough to find the nearest image
            // below.
            EXPECT_TRUE(s[i].x >= 0 && s[i].x < 1 && s[i].y >= 0 && s[i].y < 1 && s[i].z >= 0 && s[i].z < 1);
            // The radii never increase along the list, so the largest spheres come first.
            if (i > 0) {
                EXPECT_LE(s[i].r, s[i - 1].r);
            }
            // Counts each axis on its own: a sphere near an edge or corner of the cell adds 2 or
            // 3. c < r means that it reaches through the face at 0, c > 1 - r through the one at
            // 1.
            for (const double c : {s[i].x, s[i].y, s[i].z}) crossing += c < s[i].r || c > 1 - s[i].r;
            for (std::size_t j = 0; j < s.size(); ++j)
                for (int a = -1; a <= 1; ++a)
                    for (int b = -1; b <= 1; ++b)
                        for (int c = -1; c <= 1; ++c) {
                            // Only the unshifted sphere itself is skipped. Its own images are
                            // still checked, which for a shift of one cell demands 1 - 2 r >= gap.
                            if (i == j && a == 0 && b == 0 && c == 0) continue;
                            const double d = std::sqrt(std::pow(s[i].x - s[j].x - a, 2) + std::pow(s[i].y - s[j].y - b, 2) +
                                                       std::pow(s[i].z - s[j].z - c, 2));
                            // The slack of 1e-12 relative to the gap covers the rounding of this
                            // square root and the subtractions, which may differ from the way the
                            // gap was tested when the sphere was placed.
                            EXPECT_GE(d - s[i].r - s[j].r, k.gap * (1 - 1e-12)) << i << " " << j;
                        }
        }
        EXPECT_NEAR(volume, k.fraction, 1e-14);
        EXPECT_GE(least_gap(s), k.gap);

        const Mesh m = voxelise_spheres(L, s);
        EXPECT_EQ(m.kin, Kinematics::solid_hex8());
        EXPECT_EQ(m.numel, 16 * 16 * 16);
        EXPECT_EQ(m.nph, 2);
        // The last node is the corner opposite the origin. It must be exactly 1, not nearly so,
        // for opposite faces of the cell to lie a whole period apart.
        EXPECT_EQ(m.xx(1, m.numnp), 1.0);
        EXPECT_EQ(m.xx(3, m.numnp), 1.0);
        for (std::int32_t e = 1; e <= m.numel; ++e) {
            double x[3] = {};
            // The centre is the mean of the 8 corners. With 16 voxels per edge the corners are
            // multiples of 1/16, so dividing by 8 and adding involve no rounding.
            for (int a = 1; a <= 8; ++a)
                for (int d = 0; d < 3; ++d) x[d] += m.xx(d + 1, m.els(a, e)) / 8;
            bool inside = false;
            // The images matter for voxels near a face: a sphere centred at x = 0.95 with radius
            // 0.1 also covers centres up to x = 0.05, found through the shift a = -1.
            for (const Sphere& p : s)
                for (int a = -1; a <= 1; ++a)
                    for (int b = -1; b <= 1; ++b)
                        for (int c = -1; c <= 1; ++c)
                            inside = inside || std::pow(x[0] - p.x - a, 2) + std::pow(x[1] - p.y - b, 2) +
                                                       std::pow(x[2] - p.z - c, 2) < p.r * p.r;
            EXPECT_EQ(m.mat(e), inside ? 2 : 1) << e;
        }
    }
    // Without a sphere that crosses a face, the periodic part of the checks above would pass
    // without having been exercised.
    EXPECT_GT(crossing, 0);
}

// A seed gives the same cell, byte for byte, on every run; another seed
// another one. The sizes that cannot be had and the layouts that cannot be
// placed are input errors, before anything is allocated or written.
TEST(Cell3d, RandomSpheresFromTheProgram) {
    // Ends in the option --seed and a space, so each run only appends its number and the runs
    // differ in nothing else.
    const std::string args = "mesh --dim 3 --inclusions 6 --fraction 0.15 --spread 0.3 --cells 12 --seed ";
    TempDir a, b, c;
    const auto ra = run("rvereduce", a.path(), "", args + "5");
    const auto rb = run("rvereduce", b.path(), "", args + "5");
    const auto rc = run("rvereduce", c.path(), "", args + "6");
    ASSERT_EQ(ra.status, 0) << ra.err;
    ASSERT_EQ(rb.status, 0) << rb.err;
    ASSERT_EQ(rc.status, 0) << rc.err;
    // The printed summary has to agree as well, including the least gap, which depends on where
    // the spheres were placed.
    EXPECT_EQ(ra.out, rb.out);
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat"}) EXPECT_EQ(read_file(a / f), read_file(b / f)) << f;
    // Comparing the elements is enough, and the nodes would be of no use: the grid is the same for
    // every seed, only the phases of its voxels change.
    EXPECT_NE(read_file(a / "elements_micro.dat"), read_file(c / "elements_micro.dat"));
    const auto l = lines_of(ra.out);
    ASSERT_EQ(l.size(), 10u) << ra.out;
    EXPECT_EQ(l[0].rfind(" Placed 6 spheres (seed 5), least gap= ", 0), 0u) << l[0];
    // 12 voxels per edge have 13 nodes: 13^3 = 2197 nodes and 12^3 = 1728 hexahedra.
    EXPECT_EQ(l[7], " Wrote nodes_micro.dat with 2197 nodes and elements_micro.dat with 1728 hexahedra (12^3 voxels).");
    EXPECT_EQ(l[8].rfind(" Phase 1 (plastic):", 0), 0u) << l[8];
    EXPECT_EQ(l[9].rfind(" Phase 2 (elastic):", 0), 0u) << l[9];
    EXPECT_EQ(lines_of(read_file(a / "elements_micro.dat")).size(), 1728u);

    struct Case {
        std::string args, err;
        bool prefix = false;
    };
    // The two large grids meet different limits: 2001^3 = 8012006001 nodes exceed 2147483647,
    // while 1201^3 = 1732323601 can still be numbered and fail for memory only. The single sphere
    // of fraction 0.6 has the radius (3 x 0.6 / (4 pi))^(1/3) = 0.523, so its diameter alone is
    // wider than the cell. The report for 200 spheres names the sphere that failed and its radius,
    // so it holds only while the sequence drawn from seed 2 stays the same.
    const Case cases[] = {
        {"--inclusions 3 --fraction 0.2 --cells 2000",
         "--cells 2000: a grid of 2000 x 2000 x 2000 voxels has 8012006001 nodes, more than a cell can number "
         "(2147483647)"},
        {"--inclusions 3 --fraction 0.2 --cells 1200",
         "--cells 1200: the nodes and hexahedra of 1200 x 1200 x 1200 voxels need 111 GB, more memory than can be "
                                                         "had (", true},
        {"--inclusions 1 --fraction 0.6",
         "cannot place 1 spheres of volume fraction 0.6: sphere 1 has radius 0.5232238679605294, too large for the "
         "cell with the gap 0.02 to its own periodic images; raise --inclusions or lower --fraction or --spread"},
        {"--inclusions 200 --fraction 0.45 --seed 2",
         "cannot place 200 spheres of volume fraction 0.45 with the gap 0.02: sphere 111 (radius 0.08128891052089336) "
         "found no place in 20000 tries (random sequential addition of spheres rarely passes a fraction of 0.38); "
         "lower --fraction, --gap or --spread, or try another --seed"},
        {"--inclusions 3 --fraction 0.2 --size 0.1", "mesh: --size and --dim 3 --inclusions exclude each other; see "
                                                     "\"rvereduce mesh --help\""},
        {"--inclusions 3 --fraction 0.2 --cells 0",
         "mesh: --cells: expected a positive number of voxels per edge; see \"rvereduce mesh --help\""},
        {"--inclusions 3 --fraction 0.001 --cells 4", "--cells 4: no voxel centre lies in a sphere; raise --cells"},
        {"--inclusions 3 --fraction 0.2 --cells 4 --tolerance 0",
         "--cells 4: the voxels' sphere fraction ", true},
    };
    for (const Case& k : cases) {
        TempDir d;
        const auto r = run("rvereduce", d.path(), "", "mesh --quiet --dim 3 " + k.args);
        EXPECT_EQ(r.status, 2) << k.args << "\n" << r.err;
        const std::string want = "rvereduce: " + k.err;
        // The memory and tolerance reports are matched by their beginning only; the other messages
        // must be complete and alone on the error output.
        if (k.prefix) {
            EXPECT_EQ(r.err.rfind(want, 0), 0u) << r.err;
        } else {
            EXPECT_EQ(r.err, want + "\n");
        }
        EXPECT_FALSE(std::filesystem::exists(d / "nodes_micro.dat")) << k.args;
    }
}
