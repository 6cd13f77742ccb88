/*
 * Writes a GridPiece as VTK files: write_vtu puts one process's points, cells and arrays into a
 * piece, and write_pvtu writes the head that lists the pieces and declares their arrays. Both take
 * each array's type from written_type, so head and pieces agree as long as they get the same
 * encoding.
 */
#include "fe2/output.h"

#include <cmath>

#include "toolkit/error.h"

namespace rom::fe2 {

namespace {

// The type an array is written as: ASCII keeps Float64 for every array.
vtk::Type written_type(const FieldArray& a, vtk::Encoding e) {
    return e == vtk::Encoding::Exact ? vtk::Type::Float64 : a.type;
}

void write_array(vtk::VtuWriter& w, const FieldArray& a) {
    const vtk::Type t = written_type(a, w.encoding());
    // Exact always returns here, so the whole-number check below applies only to integer arrays in
    // the other encodings.
    if (t == vtk::Type::Float64) return w.array(a.name, a.components, a.values);
    w.begin_array(t, a.name, a.components);
    // NaN fails the first half of the test and infinity the second, so neither reaches the cast.
    for (const double v : a.values) {
        // A whole number below 2^53 converts exactly; anything else would be written as another value.
        if (!(std::trunc(v) == v && std::fabs(v) < 9007199254740992.0))
            fail_input(a.name + ": " + shortest(v) + " is not a whole number (an integer array)");
        w.value(static_cast<std::int64_t>(v));
    }
    w.end_array();
}

}  // namespace

void write_vtu(const std::filesystem::path& file, const GridPiece& g, vtk::Encoding encoding, ResultSet* set) {
    vtk::VtuWriter w(file, static_cast<std::int64_t>(g.points.size()), static_cast<std::int64_t>(g.cells.size()),
                     encoding, set);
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
    for (const FieldArray& a : g.point_data) write_array(w, a);
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    for (const FieldArray& a : g.cell_data) write_array(w, a);
    w.end(vtk::Section::CellData);
    w.close();
}

void write_pvtu(const std::filesystem::path& file, const GridPiece& like, const std::vector<std::string>& pieces,
                vtk::Encoding encoding, ResultSet* set) {
    const auto heads = [&](const std::vector<FieldArray>& arrays) {
        std::vector<vtk::ArrayHead> h;
        // Only names, component counts and types are read from `like`, never its values, so one
        // process's piece can stand for all if the others carry the same arrays in the same order.
        for (const FieldArray& a : arrays) h.push_back({a.name, a.components, written_type(a, encoding)});
        return h;
    };
    vtk::write_pvtu(file, {"coordinates", 3, vtk::Type::Float64}, heads(like.point_data), heads(like.cell_data), pieces, set);
}

}  // namespace rom::fe2
