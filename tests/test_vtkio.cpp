// The .vtu and .pvd writer: whole documents as exact text, the file a
// failure part-way leaves, the binary encodings decoded here and read by VTK.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "toolkit/encode.h"
#include "toolkit/table.h"
#include "toolkit/vtkio.h"
#include "testutil.h"

namespace {

using romtest::lines_of;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
namespace vtk = rom::vtk;

// Opening lines in the default encoding for 3 points and 1 cell, the counts right-justified in ten
// columns. Tests that compare against it must therefore construct their writer with exactly these
// counts. Two later tests declare a local head of their own, which hides this one.
constexpr const char* head =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">\n"
    "<UnstructuredGrid>\n"
    "<Piece NumberOfPoints=\"         3\" NumberOfCells=\"         1\">\n";

// Pins the fixed-width layout character by character. Tables are indexed from 1 as (component,
// point) and (node, cell), and node numbers are lowered by one in the output: the cell 1, 3, 2
// appears as 0 2 1.
TEST(VtuWriter, OneTriangleWithPointAndCellData) {
    rom::Table<double> xx(2, 3);
    xx(1, 2) = 1.0;
    xx(2, 3) = -2.5e-7;
    rom::Table<std::int32_t> els(3, 1);
    els(1, 1) = 1;
    els(2, 1) = 3;
    els(3, 1) = 2;
    TempDir dir;
    vtk::VtuWriter w(dir / "a.vtu", 3, 1);
    // points() writes its own Points section, so no begin and end surround it. With two
    // coordinates per node it fills the third with zero, which gives the nine numbers expected
    // below.
    w.points(xx, 2);
    w.begin(vtk::Section::Cells);
    // One call yields two arrays, connectivity and offsets; the types array has to be written
    // separately.
    w.connectivity(els, 3);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    w.value(5);
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    // The value -1e100 covers a three-digit exponent. Its normalised form is -0.1 times 10 to the
    // 101, and the letter E gives way to the extra digit, so the field reads -0.10000+101 and
    // keeps its width.
    w.array("t", 1, std::vector<double>{1.5, -1e100, 0.0});
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    w.begin_array(vtk::Type::Int32, "phase", 1);
    // Eight digits do not fit the integer field of seven columns, so the field is filled with
    // seven asterisks instead of growing and shifting the layout.
    w.value(std::int64_t{12345678});
    w.end_array();
    w.end(vtk::Section::CellData);
    // The writer is still in scope when the file is read, so it must be closed first; this also
    // puts the closing tags of the piece and the document in place.
    w.close();
    EXPECT_EQ(read_file(dir / "a.vtu"),
              std::string(head) +
                  "<Points>\n"
                  "<DataArray type=\"Float64\" Name=\"nodes\" NumberOfComponents=\" 3\" format=\"ascii\">\n"
                  "    0.00000E+00     0.00000E+00     0.00000E+00     0.10000E+01     0.00000E+00     0.00000E+00 "
                  "    0.00000E+00    -0.25000E-06     0.00000E+00 </DataArray>\n"
                  "</Points>\n"
                  "<Cells>\n"
                  "<DataArray type=\"Int32\" Name=\"connectivity\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
                  "      0        2        1  </DataArray>\n"
                  "<DataArray type=\"Int32\" Name=\"offsets\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
                  "      3  </DataArray>\n"
                  "<DataArray type=\"UInt8\" Name=\"types\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
                  "      5  </DataArray>\n"
                  "</Cells>\n"
                  "<PointData>\n"
                  "<DataArray type=\"Float64\" Name=\"t\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
                  "    0.15000E+01    -0.10000+101     0.00000E+00 </DataArray>\n"
                  "</PointData>\n"
                  "<CellData>\n"
                  "<DataArray type=\"Int32\" Name=\"phase\" NumberOfComponents=\" 1\" format=\"ascii\">\n"
                  "*******  </DataArray>\n"
                  "</CellData>\n"
                  "</Piece>\n"
                  "</UnstructuredGrid> </VTKFile>\n");
}

// Leaves a writer through an exception while an array, a section and the document are all open,
// then compares what is on disk. The expected text ends right after the array's opening tag: the
// value already handed over is absent, and no closing tags are added.
TEST(VtuWriter, AFailureInsideAnArrayKeepsItsOpeningTag) {
    TempDir dir;
    try {
        vtk::VtuWriter w(dir / "b.vtu", 3, 1);
        w.begin(vtk::Section::PointData);
        w.begin_array(vtk::Type::Float64, "t", 1);
        w.value(1.0);
        // Unwinding destroys the writer before the handler runs, so the file is complete as far as
        // it will get when it is read after the try block.
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_file(dir / "b.vtu"),
              std::string(head) +
                  "<PointData>\n"
                  "<DataArray type=\"Float64\" Name=\"t\" NumberOfComponents=\" 1\" format=\"ascii\">\n");
}

// A triangle and a quadrilateral in the Exact encoding: every value's
// shortest text, a tuple per line, the tags indented; and their parallel head.
TEST(VtuWriter, ExactValuesOneTuplePerLine) {
    TempDir dir;
    // Each cell has room for four node indices, and the nodes list says how many count: the
    // triangle's trailing 0 is padding and is not written. These indices already start at 0 and go
    // out unchanged, unlike those passed to connectivity().
    const std::vector<std::array<int, 4>> cells{{0, 1, 2, 0}, {1, 3, 4, 2}};
    const std::vector<int> nodes{3, 4};
    vtk::VtuWriter w(dir / "e.vtu", 5, 2, vtk::Encoding::Exact);
    w.begin(vtk::Section::Points);
    w.array("coordinates", 3, std::vector<double>{0, 0, 0, 1, 0, 0, 0.1, 1, 0, 2, 0, 0, 2, 1e-300, 0});
    w.end(vtk::Section::Points);
    w.begin(vtk::Section::Cells);
    // Writes connectivity, offsets and types together. Offsets are running ends, 3 and then 3 + 4
    // = 7; the types follow from the node counts, 5 for a VTK triangle and 9 for a quadrilateral.
    w.mixed_cells(cells, nodes);
    w.end(vtk::Section::Cells);
    // A section without arrays still leaves its pair of tags in the file.
    w.begin(vtk::Section::PointData);
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    // Two components per cell, so two values share a line. Shortest text means the fewest digits
    // that read back to the same double: 2e20 needs one digit, while 0.30000000000000004 needs all
    // 17 because 0.3 is a different double.
    w.array("s", 2, std::vector<double>{-1.5, 1.0 / 3.0, 2e20, 0.30000000000000004});
    // Negative zero keeps its sign and is expected as -0.
    w.array("t", 1, std::vector<double>{7, -0.0});
    w.end(vtk::Section::CellData);
    w.close();
    EXPECT_EQ(read_file(dir / "e.vtu"),
              "<?xml version=\"1.0\"?>\n"
              "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
              "  <UnstructuredGrid>\n"
              "    <Piece NumberOfPoints=\"5\" NumberOfCells=\"2\">\n"
              "      <Points>\n"
              "        <DataArray type=\"Float64\" Name=\"coordinates\" NumberOfComponents=\"3\" format=\"ascii\">\n"
              "0 0 0\n1 0 0\n0.1 1 0\n2 0 0\n2 1e-300 0\n"
              "        </DataArray>\n"
              "      </Points>\n"
              "      <Cells>\n"
              "        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">\n"
              "0 1 2\n1 3 4 2\n"
              "        </DataArray>\n"
              "        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">\n"
              "3\n7\n"
              "        </DataArray>\n"
              "        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">\n"
              "5\n9\n"
              "        </DataArray>\n"
              "      </Cells>\n"
              "      <PointData>\n"
              "      </PointData>\n"
              "      <CellData>\n"
              "        <DataArray type=\"Float64\" Name=\"s\" NumberOfComponents=\"2\" format=\"ascii\">\n"
              "-1.5 0.3333333333333333\n2e+20 0.30000000000000004\n"
              "        </DataArray>\n"
              "        <DataArray type=\"Float64\" Name=\"t\" NumberOfComponents=\"1\" format=\"ascii\">\n"
              "7\n-0\n"
              "        </DataArray>\n"
              "      </CellData>\n"
              "    </Piece>\n"
              "  </UnstructuredGrid>\n"
              "</VTKFile>\n");

    // The parallel file is built from the names and component counts given here, not from the
    // pieces: u does not occur in e.vtu, and e_0.vtu and e_1.vtu are not created in this
    // directory.
    const std::vector<vtk::ArrayHead> point_data{{"u", 3}}, cell_data{{"s", 2}, {"t", 1}};
    vtk::write_pvtu(dir / "e.pvtu", {"coordinates", 3}, point_data, cell_data, std::vector<std::string>{"e_0.vtu", "e_1.vtu"});
    EXPECT_EQ(read_file(dir / "e.pvtu"),
              "<?xml version=\"1.0\"?>\n"
              "<VTKFile type=\"PUnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">\n"
              "  <PUnstructuredGrid GhostLevel=\"0\">\n"
              "    <PPoints>\n"
              "      <PDataArray type=\"Float64\" Name=\"coordinates\" NumberOfComponents=\"3\"/>\n"
              "    </PPoints>\n"
              "    <PPointData>\n"
              "      <PDataArray type=\"Float64\" Name=\"u\" NumberOfComponents=\"3\"/>\n"
              "    </PPointData>\n"
              "    <PCellData>\n"
              "      <PDataArray type=\"Float64\" Name=\"s\" NumberOfComponents=\"2\"/>\n"
              "      <PDataArray type=\"Float64\" Name=\"t\" NumberOfComponents=\"1\"/>\n"
              "    </PCellData>\n"
              "    <Piece Source=\"e_0.vtu\"/>\n"
              "    <Piece Source=\"e_1.vtu\"/>\n"
              "  </PUnstructuredGrid>\n"
              "</VTKFile>\n");
}

// The same cells in the fixed-width layout.
TEST(VtuWriter, MixedCellsInTheAsciiEncoding) {
    TempDir dir;
    const std::vector<std::array<int, 4>> cells{{0, 1, 2, 0}, {1, 3, 4, 2}};
    const std::vector<int> nodes{3, 4};
    {
        // The writer lives in its own block so that its destructor finishes the file before it is
        // read. No section is begun and close() is not called.
        vtk::VtuWriter w(dir / "m.vtu", 5, 2);
        w.mixed_cells(cells, nodes);
    }
    const auto l = lines_of(read_file(dir / "m.vtu"));
    // Four opening lines plus a tag line and a value line for each of three arrays make ten. The
    // count also shows that destroying the writer without close() adds no closing tags.
    ASSERT_EQ(l.size(), 10u);
    EXPECT_EQ(l[4], "<DataArray type=\"Int64\" Name=\"connectivity\" NumberOfComponents=\" 1\" format=\"ascii\">");
    EXPECT_EQ(l[5], "      0        1        2        1        3        4        2  </DataArray>");
    EXPECT_EQ(l[7], "      3        7  </DataArray>");
    EXPECT_EQ(l[9], "      5        9  </DataArray>");
}

// Long arrays go to the file in pieces as they are written; the text is the same.
TEST(VtuWriter, ExactArraysLongerThanAPiece) {
    TempDir dir;
    // 30000 values are three components for each of the 10000 points declared below. Multiples of
    // 0.1 often need many digits, which makes the text long.
    std::vector<double> v(30000);
    std::string expected;
    for (std::size_t i = 0; i < v.size(); ++i) {
        v[i] = 0.1 * static_cast<double>(i);
        // A line ends after every third value, so i = 2 is followed by a newline and i = 3 starts
        // the next tuple.
        expected += rom::shortest(v[i]) + (i % 3 == 2 ? "\n" : " ");
    }
    {
        vtk::VtuWriter w(dir / "l.vtu", 10000, 0, vtk::Encoding::Exact);
        w.begin(vtk::Section::PointData);
        w.array("v", 3, v);
    }
    const std::string text = read_file(dir / "l.vtu");
    const std::string tag = "<DataArray type=\"Float64\" Name=\"v\" NumberOfComponents=\"3\" format=\"ascii\">\n";
    ASSERT_NE(text.find(tag), std::string::npos);
    // The substring runs to the end of the file, so this compares all the values and also that
    // nothing follows the array's closing tag, since the writer went out of scope with its section
    // open.
    EXPECT_EQ(text.substr(text.find(tag) + tag.size()), expected + "        </DataArray>\n");
}

TEST(PvdWriter, ListsTheFilesWithStepNumbersFromOne) {
    TempDir dir;
    // Neither .vtu file exists in the directory: the collection is made from the names alone, in
    // the order given.
    vtk::write_pvd(dir / "c.pvd", std::vector<std::string>{"x_1.vtu", "x_2.vtu"});
    EXPECT_EQ(read_file(dir / "c.pvd"),
              "<?xml version=\"1.0\"?>\n"
              "<VTKFile type=\"Collection\" version=\"0.1\">\n"
              "<Collection>\n"
              "<DataSet timestep=\"1\" part=\"0\" file=\"x_1.vtu\"/>\n"
              "<DataSet timestep=\"2\" part=\"0\" file=\"x_2.vtu\"/>\n"
              "</Collection>\n"
              "</VTKFile>\n");
}

TEST(PvdWriter, TimeValuesAreTheShortestTextOfEachTime) {
    TempDir dir;
    const std::vector<std::string> files{"x_1.vtu", "x_2.vtu", "x_3.vtu"};
    vtk::write_pvd(dir / "t.pvd", files, std::vector<double>{0.05, 0.1, 0.15000000000000002});
    EXPECT_EQ(lines_of(read_file(dir / "t.pvd"))[3], "<DataSet timestep=\"0.05\" part=\"0\" file=\"x_1.vtu\"/>");
    EXPECT_EQ(lines_of(read_file(dir / "t.pvd"))[5],
              "<DataSet timestep=\"0.15000000000000002\" part=\"0\" file=\"x_3.vtu\"/>");
    // Three files with one time: the two lists must have the same length, or the call fails with
    // an input error.
    EXPECT_EQ(romtest::thrown([&] { vtk::write_pvd(dir / "u.pvd", files, std::vector<double>{1.0}); }).kind(),
              rom::ErrorKind::Input);
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"}};
    for (const auto& [in, out] : cases) {
        // The text starts non-empty to show that encoding appends to it and does not replace it.
        std::string text = "x";
        // strlen stops at the zero byte of the last case and gives 2, so one is added there to
        // pass all three bytes. The case starting with 0xff is the one that needs this.
        rom::append_base64(text, std::string_view(in, std::strlen(in) + (in[0] == '\xff' ? 1 : 0)));
        EXPECT_EQ(text, std::string("x") + out) << in;
    }
}

// The triangle of the ASCII test, each array as base64 of its byte count and
// little-endian values.
void triangle(const std::filesystem::path& file, vtk::Encoding e) {
    rom::Table<double> xx(2, 3);
    xx(1, 2) = 1.0;
    xx(2, 3) = -2.5e-7;
    rom::Table<std::int32_t> els(3, 1);
    els(1, 1) = 1;
    els(2, 1) = 3;
    els(3, 1) = 2;
    vtk::VtuWriter w(file, 3, 1, e);
    w.points(xx, 2);
    w.begin(vtk::Section::Cells);
    w.connectivity(els, 3);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    w.value(5);
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    // These values and the phase below differ from the exact-text test: they survive the short
    // ASCII numbers unchanged, so the VTK test can expect the same values from all encodings.
    w.array("t", 1, std::vector<double>{1.5, -2.5e7, 0.1});
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    w.begin_array(vtk::Type::Int32, "phase", 1);
    // Seven digits just fill the ASCII integer field; one more would turn it into asterisks.
    w.value(std::int64_t{1234567});
    w.end_array();
    // 5000 components of the one cell (beyond the two columns of the ASCII
    // layout): two compressed blocks of 32768 bytes, the second partial.
    if (e != vtk::Encoding::Ascii) {
        std::vector<double> big(5000);
        // Runs from -1000 to 4999 * 0.25 - 1000 = 249.75 in steps that doubles hold exactly, so
        // its sum can be compared as exact text.
        for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(i) * 0.25 - 1000.0;
        w.array("big", 5000, big);
    }
    w.end(vtk::Section::CellData);
    w.close();
}

TEST(VtuWriter, BinaryArraysAreBase64OfTheirByteCountAndValues) {
    TempDir dir;
    triangle(dir / "a.vtu", vtk::Encoding::Binary);
    const auto l = lines_of(read_file(dir / "a.vtu"));
    // The first 20 lines reach the end of the Cells section. PointData then takes five lines,
    // CellData eight with its two arrays, and the closing tags two.
    ASSERT_EQ(l.size(), 35u);
    const std::vector<std::string> head(l.begin(), l.begin() + 20);
    // Each byte count is an 8-byte integer in front of the values and covers the values alone: the
    // nodes, padded to three coordinates, count 3 * 3 * 8 = 72 bytes, and the connectivity 3 * 4 =
    // 12.
    EXPECT_EQ(head, (std::vector<std::string>{
                        "<?xml version=\"1.0\"?>",
                        "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
                        "header_type=\"UInt64\">",
                        "<UnstructuredGrid>",
                        "<Piece NumberOfPoints=\"3\" NumberOfCells=\"1\">",
                        "<Points>",
                        "<DataArray type=\"Float64\" Name=\"nodes\" NumberOfComponents=\"3\" format=\"binary\">",
                        "SAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAADwPwAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAI3ttaD3xpC+"
                        "AAAAAAAAAAA=",
                        "</DataArray>",
                        "</Points>",
                        "<Cells>",
                        "<DataArray type=\"Int32\" Name=\"connectivity\" NumberOfComponents=\"1\" format=\"binary\">",
                        "DAAAAAAAAAAAAAAAAgAAAAEAAAA=",
                        "</DataArray>",
                        "<DataArray type=\"Int32\" Name=\"offsets\" NumberOfComponents=\"1\" format=\"binary\">",
                        "BAAAAAAAAAADAAAA",
                        "</DataArray>",
                        "<DataArray type=\"UInt8\" Name=\"types\" NumberOfComponents=\"1\" format=\"binary\">",
                        "AQAAAAAAAAAF",
                        "</DataArray>",
                        "</Cells>"}));
    EXPECT_EQ(l[22], "GAAAAAAAAAAAAAAAAAD4PwAAAACE13fBmpmZmZmZuT8=");
    EXPECT_EQ(l[27], "BAAAAAAAAACH1hIA");
    EXPECT_EQ(l[34], "</UnstructuredGrid> </VTKFile>");
}

// Base64 back to bytes, for the compressed layout.
std::string unbase64(std::string_view t) {
    // Collects six bits per character and emits a byte once eight are held; for Zg== the indices
    // 25 and 32 give 12 bits, of which the top eight are the letter f and the other four are
    // dropped. Decoding stops at the first padding sign, so two encoded runs joined together need
    // a call each. The input may hold only alphabet characters and padding.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : t) {
        if (c == '=') break;
        acc = (acc << 6) | static_cast<std::uint32_t>(alphabet.find(c));
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xff);
        }
    }
    return out;
}

std::uint64_t u64(const std::string& b, std::size_t i) {
    std::uint64_t v;
    // Reads the i-th 8-byte value, counted from 0, in the machine's own byte order; b must hold at
    // least 8 * (i + 1) bytes. Copying avoids any alignment demand on the string's buffer.
    std::memcpy(&v, b.data() + 8 * i, 8);
    return v;
}

TEST(VtuWriter, ZlibArraysAreCompressedBlocksBehindTheirHeader) {
    std::string bytes;
    for (int i = 0; i < 5000; ++i) {
        const double v = i * 0.25 - 1000.0;
        bytes.append(reinterpret_cast<const char*>(&v), 8);
    }
    const std::string text = rom::vtk_binary(bytes, true);
    // The header of 3 + 2 values is 40 bytes: 56 base64 characters with padding.
    const std::string head = unbase64(text.substr(0, 56));
    ASSERT_EQ(head.size(), 40u);
    // The header holds the number of blocks, the full block size, the size of the last partial
    // block and then the compressed size of each block. Here 40000 bytes make one block of 32768
    // and one of 7232.
    EXPECT_EQ(u64(head, 0), 2u);
    EXPECT_EQ(u64(head, 1), 32768u);
    EXPECT_EQ(u64(head, 2), 40000u - 32768u);
    const std::string packed = unbase64(text.substr(56));
    ASSERT_EQ(packed.size(), u64(head, 3) + u64(head, 4));
    std::string back;
    // The blocks lie back to back. The step must add the size of block b before b is raised, or
    // the offset would advance by the next block's size.
    for (std::size_t b = 0, at = 0; b < 2; at += u64(head, 3 + b), ++b) {
        std::vector<unsigned char> out(32768);
        // On entry this is the room in the buffer, on return the number of bytes unpacked: 32768
        // and then 7232. Only that many are appended below.
        uLongf got = out.size();
        ASSERT_EQ(uncompress(out.data(), &got, reinterpret_cast<const Bytef*>(packed.data() + at), u64(head, 3 + b)),
                  Z_OK);
        back.append(reinterpret_cast<const char*>(out.data()), got);
    }
    EXPECT_EQ(back, bytes);
}

// What VTK's reader sees in each encoding: the same mesh and values, every
// bit of them in the binary ones.
TEST(VtuWriterVtk, VtkReadsEveryEncodingToTheSameValues) {
    const char* python = ROM_PYTHON;
    // The import is tried in a separate interpreter with its output discarded; a failure skips the
    // test, as VTK is optional here.
    if (std::system((std::string(python) + " -c 'import vtk' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    TempDir dir;
    for (auto e : {vtk::Encoding::Ascii, vtk::Encoding::Binary, vtk::Encoding::Zlib})
        triangle(dir / (std::string(vtk::encoding_name(e)) + ".vtu"), e);
    const auto r = run(python, dir.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_dump.py' ascii.vtu binary.vtu zlib.vtu");
    ASSERT_EQ(r.status, 0) << r.err;
    // Builds the dump expected for one file. The big array is missing from the ASCII file, as
    // triangle() leaves it out there. Its sum is 5000 times the mean of first and last, 5000 *
    // -375.125 = -1875625.
    const auto expected = [](const std::string& name, const std::string& t) {
        return "file " + name + ".vtu error 0 points 3 cells 1\n"
               "points 'nodes' double 3: 0.0 0.0 0.0 1.0 0.0 0.0 0.0 -2.5e-07 0.0\n"
               "cell0 [0, 2, 1] types [5]\n"
               "point 't' double 1: " + t + "\n"
               "cell 'phase' int 1: 1234567\n" +
               std::string(name == "ascii" ? "" : "cell 'big' double 5000: n=5000 first=-1000.0 last=249.75 sum=-1875625.0\n");
    };
    // ASCII holds six digits: 0.1 is written 0.10000E+00 and read back as the same double.
    EXPECT_EQ(r.out, expected("ascii", "1.5 -25000000.0 0.1") + expected("binary", "1.5 -25000000.0 0.1") +
                         expected("zlib", "1.5 -25000000.0 0.1"));
}

}  // namespace
