#pragma once
// The files of a macroscopic run: VTK unstructured grids (one per process
// and step, with a parallel head when there are several), written by
// toolkit/vtkio in the case's encoding (base64 by default, zlib-compressed,
// or ASCII: the Exact encoding), with their ParaView collection; the curve
// file and its gnuplot script.
#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "toolkit/vtkio.h"

namespace rom::fe2 {

/// A data array of a grid: `components` values per point or cell. An
/// integer type (whole numbers, such as counts and ranks) is written as such
/// in the binary encodings; ASCII writes every array as Float64, as the
/// files of that form always had it.
struct FieldArray {
    std::string name;
    int components = 1;
    std::vector<double> values;
    vtk::Type type = vtk::Type::Float64;
};

/// One grid piece: 2-D points (written with z = 0), cells of 3 (triangle) or
/// 4 (quadrilateral) local point indices, point and cell arrays.
struct GridPiece {
    std::vector<std::array<double, 2>> points;
    std::vector<std::array<int, 4>> cells;
    std::vector<int> cell_nodes;  ///< 3 or 4 per cell
    std::vector<FieldArray> point_data, cell_data;
};

/// A piece in `encoding`: Binary, Zlib or Exact (with `set`, renamed into
/// place with the others of the set).
void write_vtu(const std::filesystem::path& file, const GridPiece& g, vtk::Encoding encoding, ResultSet* set = nullptr);

/// The parallel head naming the pieces (file names relative to its folder);
/// `like` gives the array names and sizes, `encoding` that of the pieces
/// (which decides the arrays' types).
void write_pvtu(const std::filesystem::path& file, const GridPiece& like, const std::vector<std::string>& pieces,
                vtk::Encoding encoding, ResultSet* set = nullptr);

/// The shortest text that reads back as the same double.
using rom::shortest;

}  // namespace rom::fe2
