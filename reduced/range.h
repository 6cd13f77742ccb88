#pragma once
// The range a reduced model was trained on, as accuracy.toml records it, and
// the measure a macroscopic strain is held against it: the von Mises
// equivalent strain of the in-plane strain (eps33 = 0),
//   eps_eq = sqrt(2/3 e':e'),  e' = e - tr(e)/3 I,
// which for (11, 22, sqrt(2) 12) is sqrt(2/3 (e1^2 + e2^2 + e3^2 - (e1 + e2)^2 / 3)).
// A strain is outside the training when its eps_eq exceeds the largest
// eps_eq any training step reached (the ratio of the two above 1).
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include <cstddef>

namespace rom {

/// The equivalent strain of the in-plane strain (11, 22, sqrt(2) 12), eps33 = 0;
/// of six values the 3-D strain (11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12).
double equivalent_strain(std::span<const double> e);

/// The trained range of a model folder: the largest equivalent strain of
/// its training.
struct TrainedLimit {
    double equivalent = 0;
    /// What the record says of the model's accuracy, where it says it:
    /// the largest validation error (relative to each path's largest
    /// stress norm) and the paths it was measured on (0: not recorded).
    double largest_error = 0;
    int validation_paths = 0;
};

/// The one line a program prints when it loads a model with a record:
/// "accuracy.toml: validated on 5 paths, largest error 0.71 % of the
/// path's largest stress; trained up to an equivalent strain of 0.0116".
std::string accuracy_summary(const TrainedLimit& limit);

/// The file name beside the model files.
inline constexpr const char* accuracy_file = "accuracy.toml";

/// The trained range recorded in `dir`/accuracy.toml ([training]
/// max_equivalent_strain); nothing when the folder has no such file. A file
/// that does not parse, or lacks the value, is an input error naming it.
std::optional<TrainedLimit> read_trained_limit(const std::filesystem::path& dir);

/// Whether the strain `e` lies beyond `limit`.
inline bool outside_training(const TrainedLimit& limit, std::span<const double> e) {
    return equivalent_strain(e) > limit.equivalent;
}

}  // namespace rom
