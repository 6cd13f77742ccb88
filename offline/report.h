#pragma once
// The report of a reduced model: one self-contained HTML page (its pictures
// embedded as data: URIs) on the cell and its phases, the materials, the
// training paths, the model's sizes, its accuracy record and its effective
// stiffness: what "rvereduce report" writes.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cell/mesh.h"
#include "toolkit/ffwrite.h"

namespace rom::rve {

/// `text` with &, <, >, " and ' replaced by their character references, so
/// that any text read from a file stays text in the page.
std::string html_escape(std::string_view text);

/// The polygons the picture of a mesh draws, one block per phase present:
/// in 2-D every element's corners; in 3-D the faces of the elements that lie
/// on the cell's top face (z at its largest), corners in order around the
/// face. Per polygon its closed corner list (x, y), as gnuplot's
/// filledcurves reads it.
struct MeshPicture {
    std::vector<int> phases;                                     ///< the phases drawn, ascending
    std::vector<std::vector<std::vector<double>>> polygons;      ///< per phase drawn, per polygon x0 y0 x1 y1 ...
    double xmin = 0, xmax = 0, ymin = 0, ymax = 0;
    bool top_face = false;                                       ///< a 3-D cell's top face
};
MeshPicture mesh_picture(const Mesh& mesh);

/// What the report holds beyond its text, for the summary.
struct ReportSummary {
    int pictures = 0;          ///< pictures embedded
    bool gnuplot = true;       ///< false: none drawn, gnuplot was not found
    std::vector<std::string> warnings;  ///< parts that could not be read (said in the page too)
};

/// Writes the report of the model in folder `dir` (empty: the current
/// folder) to `output`. The model must load as rompoint loads it (its
/// folder's materials); a damaged training file or accuracy record is said
/// in the page and the summary instead. Pictures are drawn by gnuplot in a
/// temporary folder; without gnuplot the page says they are missing.
ReportSummary write_report(const std::filesystem::path& dir, const std::filesystem::path& output);

}  // namespace rom::rve
