#pragma once
// VTK XML image data (.vti) as VTK writes it: the grid (extent, origin,
// spacing) and one integer cell array, stored as ASCII, as base64 inline or
// appended (raw or base64), uncompressed or in zlib-compressed blocks
// (vtkZLibDataCompressor), with UInt32 or UInt64 headers.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace rom::vtk {

/// What read_image found.
struct Image {
    std::array<int, 3> cells{};            ///< cells along x, y, z (the extent's points minus 1)
    std::array<double, 3> origin{}, spacing{};
    std::string array;                     ///< the name of the array read
    std::string storage;                   ///< "ascii", "binary", "binary, zlib", "appended raw, zlib", ...
    std::vector<std::int64_t> values;      ///< per cell, x fastest, then y, then z
};

/// Reads the cell array named `name` (empty: the file's only cell array),
/// which must be of an integer type with one component. Input errors name
/// the file and the line: not an image file, a direction other than the
/// axes, several pieces, a point array or a missing, ambiguous (several
/// cell arrays and no name; the names are listed) or non-integer array, a
/// wrong count of values, damaged base64 or zlib data, a big-endian file.
Image read_image(const std::filesystem::path& file, const std::string& name);

}  // namespace rom::vtk
