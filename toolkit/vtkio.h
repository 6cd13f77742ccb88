#pragma once
// VTK XML output: the unstructured grids (.vtu), their parallel heads (.pvtu)
// and the collections (.pvd) every program writes, with their fixed-width
// ASCII fields, with binary data arrays (base64, optionally zlib-compressed)
// where a writer asks, or with every value's exact text.
#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "toolkit/ffwrite.h"
#include "toolkit/table.h"

namespace rom::vtk {

/// How the values of a data array are stored. Ascii: every Float64 as a
/// 15-column real field and a blank, every integer right-aligned in 7 columns
/// and two blanks, all values of an array on one line before "</DataArray>".
/// Binary: the little-endian values (Float64, Int32, UInt8) with a UInt64
/// byte count in front, as base64 on a line of their own (file version 1.0,
/// header_type UInt64). Zlib: the same values in zlib-compressed blocks of
/// 32768 bytes behind a block header (vtkZLibDataCompressor). Exact: ASCII,
/// every value as the shortest text that reads back as it, each tuple of an
/// array's components on a line of its own; the tags indented by their
/// depth, file version 0.1 with its byte order (the macroscopic part's grids).
enum class Encoding { Ascii, Binary, Zlib, Exact };

/// "ascii", "binary", "zlib", "exact".
std::string_view encoding_name(Encoding e);

/// The value type of a data array.
enum class Type { Float64, Int32, Int64, UInt8 };

/// The sections of a piece, in the order they are written.
enum class Section { Points, Cells, PointData, CellData };

/// One .vtu file holding one piece. Every part is written when it is called,
/// so a failure part-way leaves the file as far as it got (OutFile keeps what
/// was written): the head on construction, then sections and their data
/// arrays, then the closing lines on close(). In the Ascii encoding the
/// opening tag of an array is written by begin_array and its values by
/// end_array. Another encoding changes only what the head, begin_array,
/// value and end_array write (an encoded block needs all its values, so it
/// is written by end_array; the Exact encoding writes its values as they
/// come, in pieces, and indents every tag, so begin, end and close write
/// their own); callers stay as they are.
class VtuWriter {
public:
    /// With `set`, the file is renamed into place with the others of the set.
    VtuWriter(const std::filesystem::path& file, std::int64_t points, std::int64_t cells,
              Encoding encoding = Encoding::Ascii, ResultSet* set = nullptr);

    void begin(Section s);
    void end(Section s);

    void begin_array(Type type, std::string_view name, int components);
    /// The next value of the open Float64 array.
    void value(double v);
    /// The next value of the open integer array.
    void value(std::int64_t v);
    void value(std::int32_t v) { value(static_cast<std::int64_t>(v)); }
    void end_array();

    /// A whole Float64 array.
    void array(std::string_view name, int components, std::span<const double> values);

    /// The Points section: three coordinates per point, xx(d, k) for
    /// d <= ndim and 0 beyond, for the points 1..points of the head.
    void points(const Table<double>& xx, int ndim);
    /// The connectivity (zero-based) and offsets arrays of the Cells section
    /// for the cells 1..cells of the head, each with the `nodes` nodes
    /// els(1..nodes, e) (one-based node numbers). The types array follows.
    void connectivity(const Table<std::int32_t>& els, int nodes);
    /// The three arrays of the Cells section for triangles and
    /// quadrilaterals: cell c is its first nodes[c] (3 or 4) zero-based point
    /// indices cells[c]; Int64 connectivity and offsets, UInt8 types.
    void mixed_cells(std::span<const std::array<int, 4>> cells, std::span<const int> nodes);

    /// Writes the closing lines and closes the file.
    void close();

    Encoding encoding() const noexcept { return encoding_; }

private:
    void exact(std::string_view text);  // a value of the Exact encoding

    OutFile out_;
    Encoding encoding_;
    std::int64_t points_, cells_;
    Type type_ = Type::Float64;
    std::string values_;
    std::size_t components_ = 1, count_ = 0;  // of the open array; its values so far
};

/// The name, type and components of a data array, as a parallel head lists it.
struct ArrayHead {
    std::string name;
    int components = 1;
    Type type = Type::Float64;
};

/// Writes the parallel head (.pvtu) of the pieces `pieces` (file names
/// relative to its folder), whose points and arrays `points`, `point_data`
/// and `cell_data` name, in the layout of the Exact encoding.
void write_pvtu(const std::filesystem::path& file, const ArrayHead& points, std::span<const ArrayHead> point_data,
                std::span<const ArrayHead> cell_data, std::span<const std::string> pieces, ResultSet* set = nullptr);

/// Writes a collection (.pvd) of the data sets `files`, in order, with the
/// time steps 1, 2, ...; with `set`, renamed into place with the others of
/// the set.
void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, ResultSet* set = nullptr);

/// The same with the time step values `times` (one per file, written as the
/// shortest text that reads back as the value).
void write_pvd(const std::filesystem::path& file, std::span<const std::string> files, std::span<const double> times,
               ResultSet* set = nullptr);

}  // namespace rom::vtk
