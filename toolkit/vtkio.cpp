/*
 * Streams VTK XML files through OutFile: grid pieces written by VtuWriter, the parallel head that
 * names such pieces, and collections that tie files to time steps. The encoding given to the
 * VtuWriter constructor picks the head and then steers how tags and values are written. Between
 * begin_array and end_array the values gather in values_, as text or as raw bytes depending on the
 * encoding, so one array can be open at a time. Tags go out in call order, so the caller keeps the
 * XML nesting: begin, arrays, end for each section, and close() last.
 */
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
        case Type::Int64: return "Int64";
        case Type::UInt8: return "UInt8";
    }
    // Reached only by a value that is no enumerator; the switch has no default, so compilers can
    // warn when a new Type lacks its name.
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

// Copies the value's memory as it lies, in the machine's own byte order; the static_assert in the
// constructor ensures that this is little-endian.
template <class T>
void append_bytes(std::string& out, T v) {
    char b[sizeof(T)];
    std::memcpy(b, &v, sizeof(T));
    out.append(b, sizeof(T));
}

// The Exact encoding's values go to the file in pieces of about this size.
constexpr std::size_t exact_piece = 60000;

}  // namespace

std::string_view encoding_name(Encoding e) {
    switch (e) {
        case Encoding::Ascii: return "ascii";
        case Encoding::Binary: return "binary";
        case Encoding::Zlib: return "zlib";
        case Encoding::Exact: return "exact";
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
    if (encoding == Encoding::Exact) {
        out_.put("<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
        out_.put("  <UnstructuredGrid>");
        out_.put("    <Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) +
                 "\">");
        return;
    }
    // Checked at compile time whatever encoding is chosen at run time, because append_bytes swaps
    // no bytes.
    static_assert(std::endian::native == std::endian::little, "the binary encodings write little-endian values");
    // The compressor attribute is what tells Zlib from Binary: begin_array marks the arrays of
    // both as "binary".
    out_.put(std::string("<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
                         "header_type=\"UInt64\"") +
             (encoding == Encoding::Zlib ? " compressor=\"vtkZLibDataCompressor\">" : ">"));
    out_.put("<UnstructuredGrid>");
    out_.put("<Piece NumberOfPoints=\"" + std::to_string(points) + "\" NumberOfCells=\"" + std::to_string(cells) +
             "\">");
}

void VtuWriter::begin(Section s) {
    out_.put((encoding_ == Encoding::Exact ? "      <" : "<") + std::string(section_name(s)) + ">");
}

void VtuWriter::end(Section s) {
    out_.put((encoding_ == Encoding::Exact ? "      </" : "</") + std::string(section_name(s)) + ">");
}

// Drops what the previous array left behind. count_ has to restart at 0 for exact to break lines
// between tuples, and components must be at least 1 because exact takes a remainder by it.
void VtuWriter::begin_array(Type type, std::string_view name, int components) {
    type_ = type;
    values_.clear();
    components_ = static_cast<std::size_t>(components);
    count_ = 0;
    std::string tag = encoding_ == Encoding::Exact ? "        <DataArray type=\"" : "<DataArray type=\"";
    tag += type_name(type);
    tag += "\" Name=\"";
    tag += name;
    tag += "\" NumberOfComponents=\"";
    if (encoding_ == Encoding::Ascii) {
        append_int_field(tag, components, 2);
        tag += "\" format=\"ascii\">";
    } else if (encoding_ == Encoding::Exact) {
        tag += std::to_string(components);
        tag += "\" format=\"ascii\">";
    } else {
        tag += std::to_string(components);
        tag += "\" format=\"binary\">";
    }
    out_.put(tag);
}

// Ends a value with a line break when it completes a tuple, else with a blank: with 3 components,
// values 1 and 2 get a blank and value 3 the break.
void VtuWriter::exact(std::string_view text) {
    values_ += text;
    values_ += ++count_ % components_ == 0 ? '\n' : ' ';
    // Bounds the memory a large array takes. A piece may end in the middle of a tuple; count_ runs
    // on across pieces, so the line breaks stay where they belong.
    if (values_.size() > exact_piece) {
        out_.write(values_);
        values_.clear();
    }
}

// The Ascii field rounds the value to its fixed width; Exact and the binary encodings keep the
// full double.
void VtuWriter::value(double v) {
    assert(type_ == Type::Float64);
    if (encoding_ == Encoding::Exact) return exact(shortest(v));
    if (encoding_ != Encoding::Ascii) return append_bytes(values_, v);
    append_e15_5(values_, v);
    values_ += ' ';
}

void VtuWriter::value(std::int64_t v) {
    assert(type_ != Type::Float64);
    if (encoding_ != Encoding::Ascii) {
        // The casts below rely on this check: 256 for a UInt8 or 2147483648 for an Int32 is
        // refused instead of wrapping. Exact is checked too, so its text always suits the declared
        // type. Ascii skips the check.
        const bool fits = type_ == Type::Int64   ? true
                          : type_ == Type::Int32 ? v >= INT32_MIN && v <= INT32_MAX
                                                 : v >= 0 && v <= UINT8_MAX;
        if (!fits) fail_input(out_.name() + ": " + std::to_string(v) + " does not fit a " + std::string(type_name(type_)));
        if (encoding_ == Encoding::Exact) return exact(std::to_string(v));
        if (type_ == Type::Int64) return append_bytes(values_, v);
        if (type_ == Type::Int32) return append_bytes(values_, static_cast<std::int32_t>(v));
        return append_bytes(values_, static_cast<std::uint8_t>(v));
    }
    append_int_field(values_, v, 7);
    values_ += "  ";
}

void VtuWriter::end_array() {
    if (encoding_ == Encoding::Exact) {
        // Writes the remainder that exact had not yet sent, which is the whole array if it stayed
        // below the piece size.
        out_.write(values_);
        values_.clear();
        out_.put("        </DataArray>");
        return;
    }
    if (encoding_ != Encoding::Ascii) {
        // The byte count or block header stands in front of the data, so encoding has to wait
        // until the last value is in.
        out_.put(vtk_binary(values_, encoding_ == Encoding::Zlib));
        out_.put("</DataArray>");
        values_.clear();
        return;
    }
    values_ += "</DataArray>";
    out_.put(values_);
    values_.clear();
}

// The values are taken as they lie, tuple by tuple, so the caller supplies `components` of them
// for each point or cell.
void VtuWriter::array(std::string_view name, int components, std::span<const double> values) {
    begin_array(Type::Float64, name, components);
    for (double v : values) value(v);
    end_array();
}

void VtuWriter::points(const Table<double>& xx, int ndim) {
    begin(Section::Points);
    begin_array(Type::Float64, "nodes", 3);
    // VTK points always have three coordinates: with ndim 2, each point is written as x, y, 0.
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
    // An offset is the end of a cell in the connectivity, not its start: 4 nodes per cell give 4,
    // 8, 12. Being Int32, a total past 2147483647 is refused by value in every encoding but Ascii.
    for (std::int64_t e = 1; e <= cells_; ++e) value(e * nodes);
    end_array();
}

void VtuWriter::mixed_cells(std::span<const std::array<int, 4>> cells, std::span<const int> nodes) {
    assert(nodes.size() == cells.size());
    // Built by hand because begin_array and exact break lines after a fixed number of components,
    // while cells here have 3 or 4 nodes.
    if (encoding_ == Encoding::Exact) {
        // A cell's nodes on a line of their own.
        std::string conn, offs, types;
        long offset = 0;
        for (std::size_t c = 0; c < cells.size(); ++c) {
            const int nen = nodes[c];
            // Only the first nen entries are read, so the fourth entry of a triangle may hold
            // anything.
            for (int a = 0; a < nen; ++a) conn += std::to_string(cells[c][static_cast<std::size_t>(a)]) + (a + 1 < nen ? " " : "\n");
            // Added before it is written, as offsets mark cell ends: a triangle followed by a
            // quadrilateral gives 3, 7.
            offset += nen;
            offs += std::to_string(offset) + "\n";
            types += nen == 3 ? "5\n" : "9\n";  // VTK_TRIANGLE, VTK_QUAD
        }
        out_.put("        <DataArray type=\"Int64\" Name=\"connectivity\" format=\"ascii\">");
        out_.write(conn);
        out_.put("        </DataArray>");
        out_.put("        <DataArray type=\"Int64\" Name=\"offsets\" format=\"ascii\">");
        out_.write(offs);
        out_.put("        </DataArray>");
        out_.put("        <DataArray type=\"UInt8\" Name=\"types\" format=\"ascii\">");
        out_.write(types);
        out_.put("        </DataArray>");
        return;
    }
    begin_array(Type::Int64, "connectivity", 1);
    for (std::size_t c = 0; c < cells.size(); ++c)
        for (int a = 0; a < nodes[c]; ++a) value(static_cast<std::int64_t>(cells[c][static_cast<std::size_t>(a)]));
    end_array();
    begin_array(Type::Int64, "offsets", 1);
    std::int64_t offset = 0;
    // Passes the sum after the addition, the same end offsets as in the Exact branch.
    for (const int nen : nodes) value(offset += nen);
    end_array();
    begin_array(Type::UInt8, "types", 1);
    for (const int nen : nodes) value(std::int64_t{nen == 3 ? 5 : 9});
    end_array();
}

// Every section must have been ended by now, since only the piece, grid and file tags are closed
// here.
void VtuWriter::close() {
    if (encoding_ == Encoding::Exact) {
        out_.put("    </Piece>");
        out_.put("  </UnstructuredGrid>");
        out_.put("</VTKFile>");
    } else {
        out_.put("</Piece>");
        out_.put("</UnstructuredGrid> </VTKFile>");
    }
    out_.close();
}

void write_pvtu(const std::filesystem::path& file, const ArrayHead& points, std::span<const ArrayHead> point_data,
                std::span<const ArrayHead> cell_data, std::span<const std::string> pieces, ResultSet* set) {
    OutFile f(file, set);
    // Writes a declaration without values; its name, type and components should match the array in
    // the pieces.
    const auto head = [&](const ArrayHead& a) {
        f.put("      <PDataArray type=\"" + std::string(type_name(a.type)) + "\" Name=\"" + a.name +
              "\" NumberOfComponents=\"" + std::to_string(a.components) + "\"/>");
    };
    f.put("<?xml version=\"1.0\"?>");
    f.put("<VTKFile type=\"PUnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
    f.put("  <PUnstructuredGrid GhostLevel=\"0\">");
    f.put("    <PPoints>");
    head(points);
    f.put("    </PPoints>");
    f.put("    <PPointData>");
    for (const ArrayHead& a : point_data) head(a);
    f.put("    </PPointData>");
    f.put("    <PCellData>");
    for (const ArrayHead& a : cell_data) head(a);
    f.put("    </PCellData>");
    for (const std::string& p : pieces) f.put("    <Piece Source=\"" + p + "\"/>");
    f.put("  </PUnstructuredGrid>");
    f.put("</VTKFile>");
    f.close();
}

namespace {

// Empty `times` selects numbering from 1; otherwise times[i] is read for every file, so the caller
// must ensure one per file.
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
    // Checked before the file is opened, so a mismatch leaves no partial collection. It also means
    // that empty `times` gets through only with empty `files`.
    if (times.size() != files.size())
        fail_input(file.string() + ": " + std::to_string(times.size()) + " time values for " +
                   std::to_string(files.size()) + " data sets");
    write_collection(file, files, times, set);
}

void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, ResultSet* set) {
    write_collection(file, files, {}, set);
}

}  // namespace rom::vtk
