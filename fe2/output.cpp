#include "fe2/output.h"

#include "toolkit/vtkio.h"

namespace rom::fe2 {

void write_vtu(const std::filesystem::path& file, const GridPiece& g) {
    vtk::VtuWriter w(file, static_cast<std::int64_t>(g.points.size()), static_cast<std::int64_t>(g.cells.size()),
                     vtk::Encoding::Exact);
    w.begin(vtk::Section::Points);
    std::vector<double> xyz;
    xyz.reserve(3 * g.points.size());
    for (const auto& p : g.points) xyz.insert(xyz.end(), {p[0], p[1], 0.0});
    w.array("coordinates", 3, xyz);
    w.end(vtk::Section::Points);
    w.begin(vtk::Section::Cells);
    w.mixed_cells(g.cells, g.cell_nodes);
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    for (const FieldArray& a : g.point_data) w.array(a.name, a.components, a.values);
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    for (const FieldArray& a : g.cell_data) w.array(a.name, a.components, a.values);
    w.end(vtk::Section::CellData);
    w.close();
}

void write_pvtu(const std::filesystem::path& file, const GridPiece& like, const std::vector<std::string>& pieces) {
    const auto heads = [](const std::vector<FieldArray>& arrays) {
        std::vector<vtk::ArrayHead> h;
        for (const FieldArray& a : arrays) h.push_back({a.name, a.components, vtk::Type::Float64});
        return h;
    };
    vtk::write_pvtu(file, {"coordinates", 3, vtk::Type::Float64}, heads(like.point_data), heads(like.cell_data), pieces);
}

}  // namespace rom::fe2
