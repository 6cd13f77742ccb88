#pragma once
// The accuracy a reduced model states: the reduced and the full-field model
// driven along validation paths the training did not use, the errors of the
// reduced stress, of the elastic stiffness and of the cubature, the trained
// range and the settings, written as accuracy.toml into the model folder.
//
// The validation paths, all inside the trained range (their largest strain
// norm a share `reach` of the largest trained one):
//   random <i>   seeded, non-proportional: from zero through three random
//                strains (random directions, norms between half and all of
//                the reach) and back to zero, straight between them;
//   cycles       `cycles` cycles of the driver's shape along the driver's
//                direction;
//   uniaxial     uniaxial stress 11 (sig22 = sig12 = 0) under mixed control:
//                to +reach, to -reach, back to zero;
//   driver       the driver's path of rompoint (80 steps), when it lies
//                inside the range.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "offline/output.h"
#include "toolkit/progress.h"

namespace rom::rve {

/// `count` seeded random non-proportional paths of `steps` steps: from zero
/// through three random strains (uniform directions, norms between half and
/// all of `reach`) and back to zero, straight between them. The validation's
/// "random <i>" paths are those of its seed.
std::vector<StrainPath> random_paths(unsigned long seed, int count, double reach, int steps);

/// What the training reached, from the snapshot file's strains and trailer.
struct TrainedRange {
    std::vector<std::string> paths;  ///< per training path its name
    std::vector<double> amplitude;   ///< per training path the largest strain norm
    double max_norm = 0;             ///< the largest strain norm of any step
    double max_equivalent = 0;       ///< the largest equivalent strain (reduced/range.h) of any step
    std::string options;             ///< the training's options (the trailer's; empty for format 1)
};
TrainedRange trained_range(const Snapshots& snaps);

struct ValidationOptions {
    int random_paths = 2;     ///< seeded random non-proportional paths
    unsigned long seed = 1;
    int steps = 32;           ///< steps of each random path and increments of the uniaxial one
    int cycles = 4;           ///< cycles of the cycling path, 16 steps each
    double reach = 0.8;       ///< share of the largest trained strain norm the paths go to
    bool uniaxial = true;
    bool driver = true;
    SolverOptions solver;     ///< of the full field (nph and laws are the model's)
};

/// Errors along one validation path (relative to the path's largest
/// full-field stress norm, as rvereduce compare reports them).
struct PathError {
    std::string name;
    int steps = 0;
    double reference = 0;
    Vec3 largest{}, rms{};
};

struct Validation {
    std::vector<PathError> paths;
    double stiffness_error = 0;           ///< ||C_red - C_full|| / ||C_full|| (Frobenius), elastic range
    std::vector<double> weight_sums;      ///< per phase the sum of its weights (1: the constant exact)
    /// Per phase, the cubature's error on the validation's own stress fields:
    /// of the phase averages of the stress and of its products with every
    /// modal strain, over every step of the strain-driven paths, as
    /// || cubature - exact || / || exact ||.
    std::vector<double> integration_error;
    double largest = 0;                   ///< the largest error of any path and component
    double full_seconds = 0, reduced_seconds = 0;  ///< time per step, over the strain-driven paths
};

/// Validates the reduced model of `dir` (loaded as rompoint loads it, with its
/// folder's materials) against the full field of its mesh. A progress bar
/// "validate" on `progress` (none when null).
Validation validate_model(const std::filesystem::path& dir, const TrainedRange& range, const ValidationOptions& o,
                          std::ostream* progress = nullptr);

/// The settings the model was made with, for the record.
struct ModelSettings {
    int modes = 0;
    std::vector<int> points;   ///< per phase, as asked for
    std::string cubature;      ///< "greedy" or "exact"
    double tol = 0;
    bool elastic_modes = false;
    /// Per phase the cubature's error on its training integrands (empty: not known).
    std::vector<double> training_error;
};

/// Writes `dir`/accuracy.toml.
void write_accuracy(const std::filesystem::path& dir, const Validation& v, const TrainedRange& range,
                    const ModelSettings& settings, const ValidationOptions& o);

/// The summary lines of a validation on `out`.
void print_validation(const Validation& v, const Console& out);

}  // namespace rom::rve
