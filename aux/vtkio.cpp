/*
 * Writes an ASCII VTU mesh file piece by piece, and a PVD file that lists data files as numbered
 * time steps. The constructor opens the tags that close() ends, so sections and arrays go between
 * the two. Within an array, values gather in one string and reach the file together in
 * end_array(). That string and the current type are shared by the calls, so one array must end
 * before the next begins.
 */
#include "aux/vtkio.h"

#include <cassert>

namespace rom::vtk {

namespace {

std::string_view type_name(Type t) {
    switch (t) {
        case Type::Float64: return "Float64";
        case Type::Int32: return "Int32";
        case Type::UInt8: return "UInt8";
    }
    return {};
}

std::string_view section_name(Section s) {
    switch (s) {
        case Section::Points: return "Points";
        case Section::Cells: return "Cells";
        case Section::PointData: return "PointData";
        case Section::CellData: return "CellData";
    }
    return {};
}

}  // namespace

VtuWriter::VtuWriter(const std::filesystem::path& file, std::int64_t points, std::int64_t cells, Encoding encoding,
                     ResultSet* set)
    : out_(file, set), encoding_(encoding), points_(points), cells_(cells) {
    out_.put("<?xml version=\"1.0\"?>");
    out_.put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">");
    out_.put("<UnstructuredGrid>");
    std::string line = "<Piece NumberOfPoints=\"";
    append_int_field(line, points, 10);
    line += "\" NumberOfCells=\"";
    append_int_field(line, cells, 10);
    line += "\">";
    out_.put(line);
}

void VtuWriter::begin(Section s) { out_.put("<" + std::string(section_name(s)) + ">"); }

void VtuWriter::end(Section s) { out_.put("</" + std::string(section_name(s)) + ">"); }

void VtuWriter::begin_array(Type type, std::string_view name, int components) {
    type_ = type;
    values_.clear();
    std::string tag = "<DataArray type=\"";
    tag += type_name(type);
    tag += "\" Name=\"";
    tag += name;
    tag += "\" NumberOfComponents=\"";
    append_int_field(tag, components, 2);
    tag += "\" format=\"ascii\">";
    out_.put(tag);
}

void VtuWriter::value(double v) {
    // Real values belong to Float64 arrays only; the other overload serves both integer types.
    assert(type_ == Type::Float64);
    append_e15_5(values_, v);
    values_ += ' ';
}

void VtuWriter::value(std::int64_t v) {
    assert(type_ != Type::Float64);
    append_int_field(values_, v, 7);
    values_ += "  ";
}

void VtuWriter::end_array() {
    values_ += "</DataArray>";
    out_.put(values_);
    values_.clear();
}

void VtuWriter::array(std::string_view name, int components, std::span<const double> values) {
    begin_array(Type::Float64, name, components);
    for (double v : values) value(v);
    end_array();
}

// VTK points have three coordinates, so with ndim 2 each node's third is written as 0.0. The table
// is read from index 1 in both directions.
void VtuWriter::points(const Table<double>& xx, int ndim) {
    begin(Section::Points);
    begin_array(Type::Float64, "nodes", 3);
    for (int k = 1; k <= points_; ++k)
        for (int d = 1; d <= 3; ++d) value(d <= ndim ? xx(d, k) : 0.0);
    end_array();
    end(Section::Points);
}

// The table numbers nodes from 1 and VTK from 0, hence the minus one. Each offset is where a
// cell's nodes end in the connectivity list: with 4 nodes per cell, 4, 8, 12.
void VtuWriter::connectivity(const Table<std::int32_t>& els, int nodes) {
    begin_array(Type::Int32, "connectivity", 1);
    for (int e = 1; e <= cells_; ++e)
        for (int a = 1; a <= nodes; ++a) value(static_cast<std::int64_t>(els(a, e)) - 1);
    end_array();
    begin_array(Type::Int32, "offsets", 1);
    for (std::int64_t e = 1; e <= cells_; ++e) value(e * nodes);
    end_array();
}

void VtuWriter::close() {
    out_.put("</Piece>");
    out_.put("</UnstructuredGrid> </VTKFile>");
    out_.close();
}

// Time steps are numbered from 1 in the order of the list, so that order decides the sequence
// shown; an empty list gives a collection without entries.
void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, ResultSet* set) {
    OutFile out(file, set);
    out.put("<?xml version=\"1.0\"?>");
    out.put("<VTKFile type=\"Collection\" version=\"0.1\">");
    out.put("<Collection>");
    long long step = 0;
    for (const std::string& f : files)
        out.put("<DataSet timestep=\"" + std::to_string(++step) + "\" part=\"0\" file=\"" + f + "\"/>");
    out.put("</Collection>");
    out.put("</VTKFile>");
    out.close();
}

}  // namespace rom::vtk
