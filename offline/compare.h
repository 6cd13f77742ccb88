#pragma once
// The reduced model against the full-field model it was built from: both
// driven along one strain path, their stresses step by step, the errors of
// the reduced stress, the time per step of each, compare.dat and its plot.
#include <array>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "mixed/loadcase.h"
#include "reduced/model.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "toolkit/gnuplot.h"
#include "toolkit/progress.h"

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
    /// Under a load case: the reduced model's strain per increment (eps holds
    /// the full field's), and per component the largest difference from the
    /// full field's relative to the largest full-field strain norm.
    std::vector<Vec3> reduced_eps;
    Vec3 strain_largest{};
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
/// `each_full`, if given, sees the full field after every converged step.
Comparison compare_models(const microstrctrvs& m, FullField& ff, const StrainPath& path, ProgressBar* bar = nullptr,
                          double min_reduced_seconds = 0.2,
                          const std::function<void(const FullField&)>& each_full = {});

/// Drives the reduced model `m` (as a ReducedPoint) and the full-field model
/// `ff` (fresh) through the load case `lc` under the same mixed control and
/// compares them increment by increment of the load case (where an
/// increment is cut back, at its end). Timing as compare_models, per
/// accepted increment. Cut-backs are logged on `log`. `bar`, if given,
/// shows the full field's increments after the `bar_from` done before.
Comparison compare_models_load(const microstrctrvs& m, FullField& ff, const LoadCase& lc, const Console& log,
                               ProgressBar* bar = nullptr, double min_reduced_seconds = 0.2, int bar_from = 0);

/// The increments of a load case at the load case's own increments: of
/// those a cut-back splits, the last.
int nominal_increments(const LoadCase& lc);

/// compare.dat: one free-format line per step: the step number, the strain
/// (3), the reduced stress (3), the full-field stress (3); under a load case
/// then the reduced model's strain (3).
void write_compare_dat(const std::filesystem::path& file, const Comparison& c, ResultSet* set = nullptr);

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
/// With `load`, the models follow that load case instead of `path`
/// (compare_models_load; cut-backs logged on `summary`).
ModelComparison compare_model_folder(const std::filesystem::path& dir, const StrainPath& path, const SolverOptions& opts,
                                     bool plot, const Console& summary, std::ostream* progress,
                                     const LoadCase* load = nullptr);

// ---------------------------------------------------------------- 3-D models

/// The reduced model of a 3-D model folder driven along a strain path of six
/// components (the laws' order 11, 22, 33, 23, 13, 12, shears sqrt(2) times
/// the tensor component) from the unloaded state: its stress at every step,
/// in the same order. A model that stops throws, as the point does.
using ReducedRun3 = std::function<std::vector<std::array<double, 6>>(const std::filesystem::path& dir,
                                                                     const StrainPath6& path)>;

/// The two models' stresses along a path of a 3-D cell (Comparison's
/// quantities of six components; the reference is the largest Euclidean
/// norm of the full-field stress's six).
struct Comparison3 {
    StrainPath6 eps;
    std::vector<std::array<double, 6>> reduced, full;
    double reference = 0;
    std::array<double, 6> largest{}, rms{};
    double reduced_seconds = 0, full_seconds = 0;  ///< wall-clock time per load step
    long reduced_steps_timed = 0;  ///< load steps behind reduced_seconds (repeated runs of the path)
    /// Under a load case: the reduced model's strain per increment (eps holds
    /// the full field's), and per component the largest difference from the
    /// full field's relative to the largest full-field strain norm.
    StrainPath6 reduced_eps;
    std::array<double, 6> strain_largest{};
};

/// Fills reference, largest and rms of `c` from its stresses (at least one step).
void stress_errors(Comparison3& c);

/// Drives the reduced model of `dir` by `reduced` and then the full-field
/// model `ff` (fresh, a 3-D cell) along `path`, and compares them; `bar`, if
/// given, shows the full-field steps. A reduced run of another number of
/// steps is an input error.
/// The reduced run is repeated, its results unchanged, until it has taken
/// at least `min_reduced_seconds` in all (0: once).
Comparison3 compare_models3(const ReducedRun3& reduced, const std::filesystem::path& dir, FullField& ff,
                            const StrainPath6& path, ProgressBar* bar = nullptr, double min_reduced_seconds = 0);

/// The reduced run of the loaded 3-D model `m` (which must outlive it): a
/// ReducedPoint6 stepped along the path as rompoint's driver steps it (every
/// step strain controlled from the committed state, the driver's time step),
/// its stress at every step. The folder argument is not read.
ReducedRun3 reduced_point_run(const microstrctrvs& m);

/// compare_models_load for a 3-D model and cell: ReducedPoint6 and
/// FullFieldPoint6 through the load case `lc` of six components.
Comparison3 compare_models_load3(const microstrctrvs& m, FullField& ff, const LoadCase& lc, const Console& log,
                                 ProgressBar* bar = nullptr, double min_reduced_seconds = 0.2);

/// compare.dat of a 3-D comparison: per step the step number, the strain
/// (6), the reduced stress (6), the full-field stress (6); under a load case
/// then the reduced model's strain (6).
void write_compare_dat(const std::filesystem::path& file, const Comparison3& c);

/// The gnuplot script of a 3-D compare.dat: a 2 x 3 layout, per component
/// the stress against the strain of the same component (against the step
/// number where that strain is zero along the whole path; under a load case
/// each model along its own strain).
std::string plot_script(const Comparison3& c, const std::string& data, const std::string& png, const std::string& title);

/// compare_model_folder for a 3-D model folder: the model by reduced_point_run
/// (or, with `load`, compare_models_load3), compare.dat of six components.
struct ModelComparison3 {
    Comparison3 c;
    bool drawn = false;
};
ModelComparison3 compare_model_folder3(const std::filesystem::path& dir, const StrainPath6& path,
                                       const SolverOptions& opts, bool plot, const Console& summary,
                                       std::ostream* progress, const LoadCase* load = nullptr);

}  // namespace rom::rve
