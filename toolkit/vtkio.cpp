#include "toolkit/vtkio.h"

#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "toolkit/encode.h"
#include "toolkit/error.h"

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

template <class T>
void append_bytes(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

}  // namespace

std::string_view encoding_name(Encoding e) {
    switch (e) {
        case Encoding::Ascii: return "ascii";
        case Encoding::Binary: return "binary";
        case Encoding::Zlib: return "zlib";
    }
    return {};
}

VtuWriter::VtuWriter(const std::filesystem::path& file, std::int64_t points, std::int64_t cells, Encoding encoding,
                     ResultSet* set)
    : out_(file, set), encoding_(encoding), points_(points), cells_(cells) {
    out_.put("<?xml version=\"1.0\"?>");
    if (encoding == Encoding::Ascii) {
        out_.put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\">");
        out_.put("<UnstructuredGrid>");
        std::string line = "<Piece NumberOfPoints=\"";
        append_int_field(line, points, 10);
        line += "\" NumberOfCells=\"";
        append_int_field(line, cells, 10);
        line += "\">";
        out_.put(line);
        return;
    }
    static_assert(std::endian::native == std::endian::little, "the binary encodings write little-endian values");
    out_.put(std::string("<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
                         "header_type=\"UInt64\"") +
             (encoding == Encoding::Zlib ? " compressor=\"vtkZLibDataCompressor\">" : ">"));
    out_.put("<UnstructuredGrid>");
    out_.put("<Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) +
             "\">");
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
    if (encoding_ == Encoding::Ascii) {
        append_int_field(tag, components, 2);
        tag += "\" format=\"ascii\">";
    } else {
        tag += std::to_string(components);
        tag += "\" format=\"binary\">";
    }
    out_.put(tag);
}

void VtuWriter::value(double v) {
    assert(type_ == Type::Float64);
    if (encoding_ != Encoding::Ascii) return append_bytes(values_, v);
    append_e15_5(values_, v);
    values_ += ' ';
}

void VtuWriter::value(std::int64_t v) {
    assert(type_ != Type::Float64);
    if (encoding_ != Encoding::Ascii) {
        const bool fits = type_ == Type::Int32 ? v >= INT32_MIN && v <= INT32_MAX : v >= 0 && v <= UINT8_MAX;
        if (!fits) fail_input(out_.name() + ": " + std::to_string(v) + " does not fit a " + std::string(type_name(type_)));
        if (type_ == Type::Int32) return append_bytes(values_, static_cast<std::int32_t>(v));
        return append_bytes(values_, static_cast<std::uint8_t>(v));
    }
    append_int_field(values_, v, 7);
    values_ += "  ";
}

void VtuWriter::end_array() {
    if (encoding_ != Encoding::Ascii) {
        out_.put(vtk_binary(values_, encoding_ == Encoding::Zlib));
        out_.put("</DataArray>");
        values_.clear();
        return;
    }
    values_ += "</DataArray>";
    out_.put(values_);
    values_.clear();
}

void VtuWriter::array(std::string_view name, int components, std::span<const double> values) {
    begin_array(Type::Float64, name, components);
    for (double v : values) value(v);
    end_array();
}

void VtuWriter::points(const Table<double>& xx, int ndim) {
    begin(Section::Points);
    begin_array(Type::Float64, "nodes", 3);
    for (int k = 1; k <= points_; ++k)
        for (int d = 1; d <= 3; ++d) value(d <= ndim ? xx(d, k) : 0.0);
    end_array();
    end(Section::Points);
}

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

namespace {

void write_collection(const std::filesystem::path& file, std::span<const std::string> files,
                      std::span<const double> times, ResultSet* set) {
    OutFile out(file, set);
    out.put("<?xml version=\"1.0\"?>");
    out.put("<VTKFile type=\"Collection\" version=\"0.1\">");
    out.put("<Collection>");
    for (std::size_t i = 0; i < files.size(); ++i)
        out.put("<DataSet timestep=\"" + (times.empty() ? std::to_string(i + 1) : shortest(times[i])) +
                "\" part=\"0\" file=\"" + files[i] + "\"/>");
    out.put("</Collection>");
    out.put("</VTKFile>");
    out.close();
}

}  // namespace

void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, std::span<const double> times,
               ResultSet* set) {
    if (times.size() != files.size())
        fail_input(file.string() + ": " + std::to_string(times.size()) + " time values for " +
                   std::to_string(files.size()) + " data sets");
    write_collection(file, files, times, set);
}

void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, ResultSet* set) {
    write_collection(file, files, {}, set);
}

}  // namespace rom::vtk
