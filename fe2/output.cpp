#include "fe2/output.h"

#include <charconv>

#include "toolkit/ffwrite.h"

namespace rom::fe2 {

std::string shortest(double v) {
    char buf[32];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

namespace {

void put_array(OutFile& f, const FieldArray& a) {
    f.put("        <DataArray type=\"Float64\" Name=\"" + a.name + "\" NumberOfComponents=\"" +
          std::to_string(a.components) + "\" format=\"ascii\">");
    std::string line;
    for (std::size_t i = 0; i < a.values.size(); ++i) {
        line += shortest(a.values[i]);
        line += (i + 1) % static_cast<std::size_t>(a.components) == 0 ? '\n' : ' ';
        if (line.size() > 60000) {
            f.write(line);
            line.clear();
        }
    }
    f.write(line);
    f.put("        </DataArray>");
}

void put_heads(OutFile& f, const std::vector<FieldArray>& arrays) {
    for (const FieldArray& a : arrays)
        f.put("      <PDataArray type=\"Float64\" Name=\"" + a.name + "\" NumberOfComponents=\"" +
              std::to_string(a.components) + "\"/>");
}

}  // namespace

void write_vtu(const std::filesystem::path& file, const GridPiece& g) {
    OutFile f(file);
    f.put("<?xml version=\"1.0\"?>");
    f.put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
    f.put("  <UnstructuredGrid>");
    f.put("    <Piece NumberOfPoints=\"" + std::to_string(g.points.size()) + "\" NumberOfCells=\"" +
          std::to_string(g.cells.size()) + "\">");
    f.put("      <Points>");
    FieldArray xyz{"coordinates", 3, {}};
    xyz.values.reserve(3 * g.points.size());
    for (const auto& p : g.points) xyz.values.insert(xyz.values.end(), {p[0], p[1], 0.0});
    put_array(f, xyz);
    f.put("      </Points>");
    f.put("      <Cells>");
    std::string conn, offs, types;
    long offset = 0;
    for (std::size_t c = 0; c < g.cells.size(); ++c) {
        const int nen = g.cell_nodes[c];
        for (int a = 0; a < nen; ++a) conn += std::to_string(g.cells[c][static_cast<std::size_t>(a)]) + (a + 1 < nen ? " " : "\n");
        offset += nen;
        offs += std::to_string(offset) + "\n";
        types += nen == 3 ? "5\n" : "9\n";  // VTK_TRIANGLE, VTK_QUAD
    }
    f.put("        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">");
    f.write(conn);
    f.put("        </DataArray>");
    f.put("        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">");
    f.write(offs);
    f.put("        </DataArray>");
    f.put("        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">");
    f.write(types);
    f.put("        </DataArray>");
    f.put("      </Cells>");
    f.put("      <PointData>");
    for (const FieldArray& a : g.point_data) put_array(f, a);
    f.put("      </PointData>");
    f.put("      <CellData>");
    for (const FieldArray& a : g.cell_data) put_array(f, a);
    f.put("      </CellData>");
    f.put("    </Piece>");
    f.put("  </UnstructuredGrid>");
    f.put("</VTKFile>");
    f.close();
}

void write_pvtu(const std::filesystem::path& file, const GridPiece& like, const std::vector<std::string>& pieces) {
    OutFile f(file);
    f.put("<?xml version=\"1.0\"?>");
    f.put("<VTKFile type=\"PUnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
    f.put("  <PUnstructuredGrid GhostLevel=\"0\">");
    f.put("    <PPoints>");
    f.put("      <PDataArray type=\"Float64\" Name=\"coordinates\" NumberOfComponents=\"3\"/>");
    f.put("    </PPoints>");
    f.put("    <PPointData>");
    put_heads(f, like.point_data);
    f.put("    </PPointData>");
    f.put("    <PCellData>");
    put_heads(f, like.cell_data);
    f.put("    </PCellData>");
    for (const std::string& p : pieces) f.put("    <Piece Source=\"" + p + "\"/>");
    f.put("  </PUnstructuredGrid>");
    f.put("</VTKFile>");
    f.close();
}

}  // namespace rom::fe2
