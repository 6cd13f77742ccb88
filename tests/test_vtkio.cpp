// The .vtu and .pvd writer: whole documents as exact text, and the file a
// failure part-way leaves.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "aux/table.h"
#include "aux/vtkio.h"
#include "testutil.h"

namespace {

using romtest::read_file;
using romtest::TempDir;
namespace vtk = rom::vtk;

constexpr const char* head =
    "<?xml version=\"1.0\"?>\n"
    "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">\n"
    "<UnstructuredGrid>\n"
    "<Piece NumberOfPoints=\"         3\" NumberOfCells=\"         1\">\n";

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
    w.points(xx, 2);
    w.begin(vtk::Section::Cells);
    w.connectivity(els, 3);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    w.value(5);
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    w.array("t", 1, std::vector<double>{1.5, -1e100, 0.0});
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    w.begin_array(vtk::Type::Int32, "phase", 1);
    w.value(std::int64_t{12345678});
    w.end_array();
    w.end(vtk::Section::CellData);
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

TEST(VtuWriter, AFailureInsideAnArrayKeepsItsOpeningTag) {
    TempDir dir;
    try {
        vtk::VtuWriter w(dir / "b.vtu", 3, 1);
        w.begin(vtk::Section::PointData);
        w.begin_array(vtk::Type::Float64, "t", 1);
        w.value(1.0);
        throw std::runtime_error("stop");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(read_file(dir / "b.vtu"),
              std::string(head) +
                  "<PointData>\n"
                  "<DataArray type=\"Float64\" Name=\"t\" NumberOfComponents=\" 1\" format=\"ascii\">\n");
}

TEST(PvdWriter, ListsTheFilesWithStepNumbersFromOne) {
    TempDir dir;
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

}  // namespace
