// The micro field export: whole .vtu documents, field rules, stops and
// rejected arguments, on micro models built by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "fields/export.h"
#include "laws/laws.h"
#include "reduced/model.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using rom::Error;
using rom::ErrorKind;
using romtest::read_file;
using romtest::TempDir;

// A model from plain lists: coordinates node after node, connectivity
// element after element, modes one after another (node-major).
rom::microstrctrvs make_model(int ndim, int nenmic, const std::vector<double>& xx, const std::vector<int>& els,
                              const std::vector<int>& mat, int nph, const std::vector<std::vector<double>>& modes) {
    // The counts are derived from the lists, not passed in: nodes from the coordinates, elements
    // from mat, modes from modes. Twelve coordinates in 2-D give 6 nodes, two phases give 2
    // elements. Nothing checks that the lists agree, so els must hold nenmic entries for each
    // entry of mat, and each mode ndim values for each node, or the loops below read past their
    // ends.
    rom::microstrctrvs m;
    m.numnpmic = static_cast<int>(xx.size()) / ndim;
    m.numelmic = static_cast<int>(mat.size());
    m.nn = static_cast<int>(modes.size());
    m.nph = nph;
    m.nenmic = nenmic;
    m.xx = rom::Table<double>(ndim, m.numnpmic);
    // The tables count from 1 and the lists from 0, hence the shifts: in 2-D, component 2 of node
    // 3 comes from xx[(3 - 1) * 2 + 2 - 1], which is xx[5].
    for (int k = 1; k <= m.numnpmic; ++k)
        for (int i = 1; i <= ndim; ++i) m.xx(i, k) = xx[(k - 1) * ndim + i - 1];
    m.els = rom::Table<std::int32_t>(nenmic, m.numelmic);
    for (int e = 1; e <= m.numelmic; ++e)
        for (int a = 1; a <= nenmic; ++a) m.els(a, e) = els[(e - 1) * nenmic + a - 1];
    m.mat = rom::Table<std::int32_t>(m.numelmic);
    for (int e = 1; e <= m.numelmic; ++e) m.mat(e) = mat[e - 1];
    // One column for each mode, with rows running through the components of node 1, then node 2.
    // An empty mode list gives a table without columns, which the tests with no fluctuation rely
    // on.
    m.psi = rom::Table<double>(ndim * m.numnpmic, m.nn);
    for (int k = 1; k <= m.nn; ++k)
        for (int r = 1; r <= ndim * m.numnpmic; ++r) m.psi(r, k) = modes[k - 1][r - 1];
    m.loaded = true;
    return m;
}

using romtest::lines_of;

using romtest::thrown;

// Builds the value line of a real-valued array as the writer lays it out: 15 characters for each
// number, a blank after each one including the last, then the closing tag on the same line.
// Expected values thus go through the same formatter as the file, and only the literal documents
// in these tests pin the digits themselves.
std::string fields(const std::vector<double>& values) {
    std::string s;
    for (const double v : values) {
        rom::append_e15_5(s, v);
        s += ' ';
    }
    return s + "</DataArray>";
}

// The shear component of a strain is stored as the tensor shear times this factor, so a tensor
// shear of 0.25 enters as 0.25 * sqrt2.
const double sqrt2 = 1.4142135623730951;

// Two unit squares side by side:   4---5---6
//                                  | 1 | 2 |
//                                  1---2---3
// The fluctuation cancels the macroscopic field on element 1 (zero strain,
// umat01) and leaves element 2 stretched and sheared (umat02).
rom::microstrctrvs two_squares() {
    // With the coefficients 1.0 and 0.5 the nodes move by f1 + 0.5 * f2. Node 5 gets (-0.75, 0),
    // while the macroscopic strain alone would move it by (0.5 + 0.25, 0.25 - 0.25) = (0.75, 0),
    // so the two cancel. The same holds at nodes 1, 2 and 4. Nodes 3 and 6 get their whole share
    // from f2, so both modes and both coefficients must be applied correctly.
    const std::vector<double> f1{0, 0, -0.5, -0.25, 0, 0, -0.25, 0.25, -0.75, 0, 0, 0};
    const std::vector<double> f2{0, 0, 0, 0, -1.0, -0.5, 0, 0, 0, 0, -1.5, 0};
    return make_model(2, 4, {0, 0, 1, 0, 2, 0, 0, 1, 1, 1, 2, 1}, {1, 2, 5, 4, 2, 3, 6, 5}, {1, 2}, 2, {f1, f2});
}
// Direct strains 0.5 and -0.25 and tensor shear 0.25. On element 2 the fluctuation adds nothing to
// the first, 0.25 to the second and -0.125 to the shear, which leaves 0.5, 0 and 0.125 * sqrt2 =
// 0.17678, the strain in the expected document.
const std::vector<double> two_squares_eps{0.5, -0.25, 0.25 * sqrt2};
const std::vector<double> two_squares_xi{1.0, 0.5};

// Compares one whole document, so that headers, blanks and line breaks are pinned as well as
// numbers. The displacements are the fluctuation alone, without the macroscopic part, and are
// padded to three components like the coordinates. The stresses of element 2 fit a linear
// isotropic law: 0.5 gives 180000 along the strain and 60000 across it, so the shear factor is
// 240000 and 0.17678 gives 42426.
TEST(Writeprvw, TwoElementDocument) {
    TempDir dir;
    rom::writeprvw(two_squares(), two_squares_eps, two_squares_xi, 12, 2, dir.path());
    const std::string expected =
        "<?xml version=\"1.0\"?>\n"
        "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">\n"
        "<UnstructuredGrid>\n"
        "<Piece NumberOfPoints=\"         6\" NumberOfCells=\"         2\">\n"
        "<Points>\n"
        "<DataArray type=\"Float64\" Name=\"nodes\" NumberOfComponents=\" 3\" format=\"ascii\">\n"
        "    0.00000E+00     0.00000E+00     0.00000E+00     0.10000E+01     0.00000E+00     0.00000E+00 "
        "    0.20000E+01     0.00000E+00     0.00000E+00     0.00000E+00     0.10000E+01     0.00000E+00 "
        "    0.10000E+01     0.10000E+01     0.00000E+00     0.20000E+01     0.10000E+01     0.00000E+00 "
        "</DataArray>\n"
        "</Points>\n"
        "<Cells>\n"
        "<DataArray type=\"Int32\" Name=\"connectivity\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
        "      0        1        4        3        1        2        5        4  </DataArray>\n"
        "<DataArray type=\"Int32\" Name=\"offsets\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
        "      4        8  </DataArray>\n"
        "<DataArray type=\"UInt8\" Name=\"types\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
        "      9        9  </DataArray>\n"
        "</Cells>\n"
        "<PointData>\n"
        "<DataArray type=\"Float64\" Name=\"disp\" NumberOfComponents=\" 3\" format=\"ascii\">\n"
        "    0.00000E+00     0.00000E+00     0.00000E+00    -0.50000E+00    -0.25000E+00     0.00000E+00 "
        "   -0.50000E+00    -0.25000E+00     0.00000E+00    -0.25000E+00     0.25000E+00     0.00000E+00 "
        "   -0.75000E+00     0.00000E+00     0.00000E+00    -0.75000E+00     0.00000E+00     0.00000E+00 "
        "</DataArray>\n"
        "</PointData>\n"
        "<CellData>\n"
        "<DataArray type=\"Float64\" Name=\"Eps6                     \" NumberOfComponents=\" 6\" format=\"ascii\">\n"
        "    0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00 "
        "    0.50000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.17678E+00 "
        "</DataArray>\n"
        "<DataArray type=\"Float64\" Name=\"stress                   \" NumberOfComponents=\" 6\" format=\"ascii\">\n"
        "    0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00 "
        "    0.18000E+06     0.60000E+05     0.60000E+05     0.00000E+00     0.00000E+00     0.42426E+05 "
        "</DataArray>\n"
        "</CellData>\n"
        "</Piece>\n"
        "</UnstructuredGrid> </VTKFile>\n";
    EXPECT_EQ(read_file(dir / "output_0000012.vtu"), expected);
    // The document is the only entry in the folder: no temporary or second file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Writeprvw, ReplacesAnExistingFile) {
    TempDir dir;
    // The old content is longer than the new document, so a writer that overwrote without
    // truncating would leave a tail of # characters, which the document itself never contains.
    romtest::write_file(dir / "output_0000000.vtu", std::string(5000, '#'));
    rom::writeprvw(two_squares(), two_squares_eps, two_squares_xi, 0, 2, dir.path());
    const auto text = read_file(dir / "output_0000000.vtu");
    EXPECT_EQ(lines_of(text).size(), 28u);
    EXPECT_EQ(text.find('#'), std::string::npos);
}

// The limit applies to the magnitude and includes 1e-20 itself, while 2e-20 is kept with its sign.
// Negative tiny values must come out as a plain zero without a minus sign.
TEST(Writeprvw, TinyDisplacementsWrittenAsZero) {
    // Node-major fluctuation values; exactly 1e-20 counts as tiny as well.
    const std::vector<double> mode{1e-21, -1e-21, 2e-20, -2e-20, 1e-20, -1e-20, 0.0, 3e-19};
    const auto m = make_model(2, 4, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 2, 3, 4}, {1}, 1, {mode});
    TempDir dir;
    // The coefficient 1.0 passes the mode values to the limit unchanged. The file number is the
    // largest that fits the seven digits of the name.
    rom::writeprvw(m, std::vector<double>{0, 0, 0}, std::vector<double>{1.0}, 9999999, 2, dir.path());
    const auto lines = lines_of(read_file(dir / "output_9999999.vtu"));
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[18],
              "    0.00000E+00     0.00000E+00     0.00000E+00     0.20000E-19    -0.20000E-19     0.00000E+00 "
              "    0.00000E+00     0.00000E+00     0.00000E+00     0.00000E+00     0.30000E-18     0.00000E+00 "
              "</DataArray>");
}

TEST(Writeprvw, ConnectivityOffsetsAndTypes) {
    // Three quadrilaterals in a row, numbered out of order:  2  7  5  8
    //                                                        1  4  3  6
    const auto m = make_model(2, 4, {0, 0, 0, 1, 2, 0, 1, 0, 2, 1, 3, 0, 1, 1, 3, 1},
                              {1, 4, 7, 2, 4, 3, 5, 7, 3, 6, 8, 5}, {1, 1, 1}, 1, {});
    TempDir dir;
    // The model has no modes, so the coefficient list is empty too.
    rom::writeprvw(m, std::vector<double>{0, 0, 0}, {}, 3, 2, dir.path());
    const auto lines = lines_of(read_file(dir / "output_0000003.vtu"));
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[3], "<Piece NumberOfPoints=\"         8\" NumberOfCells=\"         3\">");
    // Node numbers are written counting from 0 and in the order of the element's own list: element
    // 1 with nodes 1, 4, 7, 2 becomes 0, 3, 6, 1. All elements share one line.
    EXPECT_EQ(lines[10],
              "      0        3        6        1        3        2        4        6        2        5        7  "
              "      4  </DataArray>");
    // Each offset is the running total of nodes up to the end of that element, not the start of
    // it.
    EXPECT_EQ(lines[12], "      4        8       12  </DataArray>");
    // 9 is VTK's number for a quadrilateral.
    EXPECT_EQ(lines[14], "      9        9        9  </DataArray>");
}

// With every mode coefficient zero the displacement field is zero and every
// element carries the macroscopic strain, whatever the shape of the element.
TEST(Writeprvw, ZeroModesGiveTheMacroscopicStrain2D) {
    auto m = two_squares();
    m.xx(1, 5) = 1.2;  // distort the shared edge
    m.xx(2, 5) = 0.9;
    const std::vector<double> eps{1e-3, -4e-4, 6e-4};
    TempDir dir;
    rom::writeprvw(m, eps, std::vector<double>{0.0, 0.0}, 1, 2, dir.path());
    const auto lines = lines_of(read_file(dir / "output_0000001.vtu"));
    ASSERT_EQ(lines.size(), 28u);
    // Six nodes with three components each give 18 values.
    EXPECT_EQ(lines[18], fields(std::vector<double>(18, 0.0)));
    // The three components of a 2-D strain go to places 1, 2 and 6 of the six written; the
    // out-of-plane places stay zero.
    const std::vector<double> e6{1e-3, -4e-4, 0, 0, 0, 6e-4};
    std::vector<double> strains = e6;
    strains.insert(strains.end(), e6.begin(), e6.end());
    EXPECT_EQ(lines[22], fields(strains));
}

TEST(Writeprvw, ZeroModesGiveTheMacroscopicStrain3D) {
    // Two hexahedra stacked in z, the top one leaning.
    std::vector<double> xx;
    // Layers of four nodes at z = 0, 0.8 and 1.6, the last shifted by 0.2 in x, so that the upper
    // element is no longer a box. The second element reuses nodes 5 to 8 of the middle layer.
    for (int layer = 0; layer < 3; ++layer)
        for (const auto& c : std::vector<std::array<double, 2>>{{0, 0}, {1, 0}, {1, 1}, {0, 1}})
            xx.insert(xx.end(), {c[0] + 0.2 * (layer == 2), c[1], 0.8 * layer});
    // The mode is nonzero everywhere, so the zero displacements expected below come from its
    // coefficient. With nph = 1, phase 1 already takes umat02.
    const auto m = make_model(3, 8, xx, {1, 2, 3, 4, 5, 6, 7, 8, 5, 6, 7, 8, 9, 10, 11, 12}, {1, 1}, 1,
                              {std::vector<double>(36, 0.25)});
    const std::vector<double> eps{1e-3, -2e-4, 3e-4, 4e-4, -5e-4, 6e-4};
    TempDir dir;
    rom::writeprvw(m, eps, std::vector<double>{0.0}, 2, 3, dir.path());
    const auto lines = lines_of(read_file(dir / "output_0000002.vtu"));
    ASSERT_EQ(lines.size(), 28u);
    EXPECT_EQ(lines[6], fields(xx));  // three coordinates, no padding
    EXPECT_EQ(lines[12], "      8       16  </DataArray>");
    // 12 is VTK's number for a hexahedron.
    EXPECT_EQ(lines[14], "     12       12  </DataArray>");
    EXPECT_EQ(lines[18], fields(std::vector<double>(36, 0.0)));
    std::vector<double> strains = eps;
    strains.insert(strains.end(), eps.begin(), eps.end());
    // In 3-D the six components are written in the order given, without the rearrangement of the
    // 2-D case.
    EXPECT_EQ(lines[22], fields(strains));
    double energy;
    std::array<double, 6> sig;
    std::array<double, 36> tan;
    rom::umat02(std::span<const double, 6>(eps.data(), 6), energy, sig, tan);
    std::vector<double> stresses(sig.begin(), sig.end());
    stresses.insert(stresses.end(), sig.begin(), sig.end());
    EXPECT_EQ(lines[24], fields(stresses));
}

// Phases below nph take umat01, phase nph and above umat02.
TEST(Writeprvw, LawByPhase) {
    const std::vector<double> eps{1e-3, -4e-4, 6e-4};
    const std::array<double, 6> e6{1e-3, -4e-4, 0, 0, 0, 6e-4};
    // Two phases, the value of nph, and for each element whether umat01 is expected (true) or
    // umat02 (false).
    struct Case {
        std::vector<int> mat;
        int nph;
        std::array<bool, 2> power_law;
    };
    // The choice depends only on whether the phase lies below nph: phase 2 takes umat02 at nph = 2
    // but umat01 at nph = 3. Phases 0 and 5 show that numbers outside 1..nph are still given a
    // law.
    const Case cases[] = {{{1, 2}, 2, {true, false}}, {{1, 2}, 3, {true, true}}, {{0, 5}, 2, {true, false}},
                          {{2, 2}, 2, {false, false}}, {{3, 1}, 2, {false, true}}};
    for (const Case& c : cases) {
        auto m = two_squares();
        m.mat(1) = c.mat[0];
        m.mat(2) = c.mat[1];
        m.nph = c.nph;
        TempDir dir;
        // Zero coefficients give both elements the same macroscopic strain, so their stresses can
        // differ only through the law. A change of eps must keep it at a strain where the two laws
        // give different stresses.
        rom::writeprvw(m, eps, std::vector<double>{0.0, 0.0}, 1, 2, dir.path());
        std::vector<double> stresses;
        for (const bool p : c.power_law) {
            double energy;
            std::array<double, 6> sig;
            std::array<double, 36> tan;
            (p ? rom::umat01 : rom::umat02)(e6, energy, sig, tan);
            stresses.insert(stresses.end(), sig.begin(), sig.end());
        }
        EXPECT_EQ(lines_of(read_file(dir / "output_0000001.vtu"))[24], fields(stresses))
            << c.mat[0] << " " << c.mat[1] << " nph " << c.nph;
    }
}

// The first 14 lines for a model of three nodes, up to the header of the cell types. The
// characters %, @ and # hold the places of the cell count, the connectivity and the offsets, and
// must occur nowhere else in the text, since head() replaces the first one it finds.
const char* const head_to_line14 =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">\n"
    "<UnstructuredGrid>\n"
    "<Piece NumberOfPoints=\"         3\" NumberOfCells=\"         %\">\n"
    "<Points>\n"
    "<DataArray type=\"Float64\" Name=\"nodes\" NumberOfComponents=\" 3\" format=\"ascii\">\n"
    "    0.00000E+00     0.00000E+00     0.00000E+00     0.10000E+01     0.00000E+00     0.00000E+00 "
    "    0.00000E+00     0.10000E+01     0.00000E+00 </DataArray>\n"
    "</Points>\n"
    "<Cells>\n"
    "<DataArray type=\"Int32\" Name=\"connectivity\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
    "@</DataArray>\n"
    "<DataArray type=\"Int32\" Name=\"offsets\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
    "#</DataArray>\n"
    "<DataArray type=\"UInt8\" Name=\"types\" NumberOfComponents=\" 1\" format=\"ascii\">\n";

// The cell count is a single character because the template already holds the nine blanks before
// it in a field of ten.
std::string head(char cells, const std::string& conn, const std::string& offs) {
    std::string s = head_to_line14;
    s.replace(s.find('%'), 1, 1, cells);
    s.replace(s.find('@'), 1, conn);
    s.replace(s.find('#'), 1, offs);
    return s;
}

// A three-node element has no cell type here. Connectivity and offsets do not need the type and
// are written first, so the file ends right after the header of the types, with all earlier lines
// complete.
TEST(Writeprvw, ElementWithoutCellTypeStopsInLine15) {
    const auto m = make_model(2, 3, {0, 0, 1, 0, 0, 1}, {1, 2, 3}, {1}, 1, {});
    TempDir dir;
    const Error e = thrown([&] { rom::writeprvw(m, std::vector<double>{0, 0, 0}, {}, 7, 2, dir.path()); });
    EXPECT_EQ(e.kind(), ErrorKind::Stop);
    EXPECT_STREQ(e.what(), "ERROR: Code for this el. type in writePrvw missing!");
    EXPECT_EQ(read_file(dir / "output_0000007.vtu"), head('1', "      0        1        2  ", "      3  "));
}

// Without elements there is no cell type to look up, so the stop of the previous test does not
// occur and the point data are still written. The node count of the element kind is then rejected
// before the cell data begin, although no element would use it.
TEST(Writeprvw, NoElementsOfAnUnknownKindStopsAfterLine20) {
    const auto m = make_model(2, 3, {0, 0, 1, 0, 0, 1}, {}, {}, 1, {});
    TempDir dir;
    const Error e = thrown([&] { rom::writeprvw(m, std::vector<double>{0, 0, 0}, {}, 7, 2, dir.path()); });
    EXPECT_EQ(e.kind(), ErrorKind::Stop);
    EXPECT_STREQ(e.what(), "ERROR: Code for eta for this el. type in writePrvw missing!");
    EXPECT_EQ(read_file(dir / "output_0000007.vtu"),
              head('0', "", "") + "</DataArray>\n</Cells>\n<PointData>\n" +
                  "<DataArray type=\"Float64\" Name=\"disp\" NumberOfComponents=\" 3\" format=\"ascii\">\n" +
                  fields(std::vector<double>(9, 0.0)) + "\n</PointData>\n");
}

TEST(Writeprvw, SingularElementStopsWithTheInversionMessage) {
    // Element 2 has all four nodes on one line.
    auto m = two_squares();
    // Nodes 1, 2, 3 and again 1 all lie on y = 0, so the element has no area and its Jacobian
    // cannot be inverted.
    m.els(1, 2) = 1;
    m.els(2, 2) = 2;
    m.els(3, 2) = 3;
    m.els(4, 2) = 1;
    TempDir dir;
    const Error e = thrown([&] { rom::writeprvw(m, two_squares_eps, two_squares_xi, 4, 2, dir.path()); });
    EXPECT_EQ(e.kind(), ErrorKind::Message);
    EXPECT_STREQ(e.what(), "ERROR: Problems in computing inverse. STOP2!");
    const auto lines = lines_of(read_file(dir / "output_0000004.vtu"));
    // The file ends before the cell data although element 1 is regular: the failure in element 2
    // comes before any strain is written.
    ASSERT_EQ(lines.size(), 20u);
    EXPECT_EQ(lines.back(), "</PointData>");
}

// Arguments and models the routine does not support: rejected before the
// file is opened.
TEST(Writeprvw, RejectedBeforeTheFileIsOpened) {
    const auto good = two_squares();
    // Eight entries fill one element, so the model is consistent in itself and only the dimension
    // is wrong for it.
    auto hex_in_2d = make_model(2, 8, {0, 0, 1, 0, 1, 1, 0, 1}, {1, 2, 3, 4, 1, 2, 3, 4}, {1}, 1, {});
    auto bad_node = good;
    bad_node.els(3, 2) = 7;
    auto zero_node = good;
    zero_node.els(1, 1) = 0;
    // The case holds a reference, so the models above must outlive the table.
    struct Case {
        const rom::microstrctrvs& m;
        int fnum, ndim;
        std::string message;
    };
    // A number outside the range cannot form a file name, so those messages name the routine
    // instead. For a bad node the line reported in elements_micro.dat is the element's number, and
    // both ends of the range 1..6 are tried.
    const Case cases[] = {
        {good, -1, 2, "writeprvw: file number -1 is outside 0..9999999 (the name holds seven digits); no file written"},
        {good, 10000000, 2,
         "writeprvw: file number 10000000 is outside 0..9999999 (the name holds seven digits); no file written"},
        {hex_in_2d, 5, 2, "output_0000005.vtu: 8-node elements need ndim = 3, not 2; no file written"},
        {good, 5, 1, "output_0000005.vtu: writeprvw supports ndim = 2 or 3, not 1; no file written"},
        {bad_node, 5, 2, "elements_micro.dat:2: element 2 refers to node 7 (its node 3), outside 1..6"},
        {zero_node, 5, 2, "elements_micro.dat:1: element 1 refers to node 0 (its node 1), outside 1..6"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const Error e = thrown([&] {
            rom::writeprvw(c.m, std::vector<double>(6, 0.0), two_squares_xi, c.fnum, c.ndim, dir.path());
        });
        EXPECT_EQ(e.kind(), ErrorKind::Input);
        EXPECT_EQ(e.what(), c.message);
        // The folder is still empty, so a rejected call leaves not even an empty document.
        EXPECT_TRUE(fs::is_empty(dir.path())) << c.message;
    }
}

}  // namespace
