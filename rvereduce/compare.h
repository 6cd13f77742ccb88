#pragma once
// The reduced model against the full-field model it was built from: both
// driven along one strain path, their stresses step by step, the errors of
// the reduced stress, the time per step of each, compare.dat and its plot.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "rompoint/model.h"
#include "rvereduce/fullfield.h"
#include "rvereduce/progress.h"

namespace rom::rve {

/// The two models' stresses along a path and what follows from them.
struct Comparison {
    std::vector<Vec3> eps, reduced, full;  ///< per step: strain, reduced stress, full-field stress
    /// The largest Euclidean norm of the full-field stress (its three
    /// components) along the path: the scale of the errors. Zero when the
    /// full-field stress is zero at every step; the errors are then absolute.
    double reference = 0;
    Vec3 largest{};  ///< per component: max over the steps of |reduced - full| / reference
    Vec3 rms{};      ///< per component: sqrt(mean over the steps of (reduced - full)^2) / reference
    double reduced_seconds = 0;  ///< wall-clock time per load step of the reduced model
    double full_seconds = 0;     ///< wall-clock time per load step of the full-field model
    long reduced_steps_timed = 0;  ///< load steps behind reduced_seconds (repeated runs of the path)
};

/// Fills reference, largest and rms of `c` from its stresses (at least one step).
void stress_errors(Comparison& c);

/// Drives the reduced model `m` as rompoint's driver does (MaterialPoint,
/// macroumat quiet) and then the full-field model `ff` (fresh, as
/// constructed) along `path`, and compares them. The reduced run is repeated
/// from the start, its results unchanged, until it has taken at least
/// `min_reduced_seconds` in all, so that its time per step is not a clock
/// tick's worth. `bar`, if given, shows the full-field steps. A model that
/// stops (Newton's method failing in either) stops the comparison.
Comparison compare_models(const microstrctrvs& m, FullField& ff, const StrainPath& path, ProgressBar* bar = nullptr,
                          double min_reduced_seconds = 0.2);

/// compare.dat: one free-format line per step: the step number, the strain
/// (3), the reduced stress (3), the full-field stress (3).
void write_compare_dat(const std::filesystem::path& file, const Comparison& c);

/// The gnuplot script that draws `data` (a compare.dat) as the PNG `png`:
/// per component the stress against the strain component of the same index
/// (against the step number where that strain is zero along the whole
/// path), the reduced model as a line, the full-field model as points.
/// `title` heads the picture.
std::string plot_script(const Comparison& c, const std::string& data, const std::string& png, const std::string& title);

/// A comparison and whether its picture was drawn.
struct ModelComparison {
    Comparison c;
    bool drawn = false;  ///< compare.png drawn (false without gnuplot on the PATH)
};
/// What "rvereduce compare" does: reads the reduced model of `dir` (empty:
/// the current folder) and the full-field model of its mesh (the last phase
/// of the model elastic, `opts` for the rest), says their sizes to
/// `summary`, compares them along `path` (a progress bar "compare" on
/// `progress`, none when null) and writes compare.dat and, with `plot`,
/// compare.gnu and compare.png into the current folder.
ModelComparison compare_model_folder(const std::filesystem::path& dir, const StrainPath& path, const SolverOptions& opts,
                                     bool plot, const Console& summary, std::ostream* progress);

/// Runs `gnuplot SCRIPT` in `dir` (standard input and output closed to
/// /dev/null, standard error passed through) and waits for it. Returns
/// false, having run nothing, when no gnuplot is found on the PATH; a
/// gnuplot that fails, or leaves no `png` (a name in `dir`), is an output
/// error naming `png`.
bool run_gnuplot(const std::filesystem::path& dir, const std::string& script, const std::string& png);

}  // namespace rom::rve
