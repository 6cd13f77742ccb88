#pragma once
// The result file of a load case: one row per accepted increment, each
// column named with its unit in '#' header lines (or, as CSV, in a header
// row), and its comparison with a stored result file.
#include <filesystem>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "mixed/loadcase.h"
#include "mixed/mixed.h"

namespace rom {

/// Columns: increment, time, eps11, eps22, the 12 strain in the load case's
/// convention, sig11, sig22, sig12, the Newton corrections of the mixed
/// control and the iterations of the point.
class LoadResultWriter {
public:
    /// `title` is the first header line; `inner` names the point's iterations
    /// ("reduced-model Newton corrections").
    /// `components` 6: a 3-D point's columns, the strains and then the
    /// stresses in the order 11, 22, 33, 23, 13, 12 (shears as the load case
    /// writes them, stresses the tensor components).
    LoadResultWriter(const std::filesystem::path& file, bool csv, ShearStrain shear, const std::string& title,
                     const std::string& inner, ResultSet* set = nullptr, int components = 3);
    void row(const Increment& inc);
    void row(const Increment6& inc);
    /// Hands the rows so far to the file (a killed run keeps them).
    void flush() { f_.flush(); }
    void close() { f_.close(); }

private:
    OutFile f_;
    bool csv_;
    ShearStrain shear_;
};

/// Tolerances of the comparison with a reference, per quantity (absolute).
struct ReferenceTolerance {
    double time = 1e-12, strain = 1e-10, stress = 1e-6;
};

/// Reads "time=X,strain=Y,stress=Z" (any of them, in any order).
ReferenceTolerance parse_tolerance(const std::string& text);

/// Compares the result file `result` with the stored one `reference` (either
/// format) column by column: increment, time, strains and stresses; the
/// iteration counts are not compared. Returns an empty text when every row
/// agrees, else what differs at the first row outside the tolerances (row
/// and column named), or the row counts that differ.
/// `components` 6: the files of a 3-D point (14 columns compared).
std::string compare_results(const std::filesystem::path& result, const std::filesystem::path& reference,
                            const ReferenceTolerance& tol, int components = 3);

}  // namespace rom
