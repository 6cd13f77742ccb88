#pragma once
// Load-case files: the macroscopic history a material point is driven
// through, in TOML. Per block, each in-plane component (11, 22, 12) is either
// strain or stress controlled and its target is reached linearly over the
// block's increments; blocks follow each other; a block may repeat a cycle of
// segments, or read one target row per increment from a text table.
//
//   shear = "gamma12"       # the 12 strain as written here: "eps12" (tensor) or "gamma12" (= 2 eps12)
//   tolerance = 1e-6        # stress residual (MPa) of the stress-controlled components
//   max_iterations = 20     # Newton corrections per increment
//   cutbacks = 5            # halvings of a failing increment
//   [[block]]
//   increments = 20         # 1 when absent: the target in one increment
//   eps11 = 0.004
//   sig22 = 0.0
//   sig12 = 0.0
//
// Inside, strains and stresses are the system's (11, 22, sqrt(2) 12) form.
#include <array>
#include <filesystem>
#include <string>
#include <vector>

namespace rom {

/// How the file writes the shear strain.
enum class ShearStrain { Tensor, Gamma };

/// One segment of the history: the targets of its end, reached linearly over
/// `increments` increments of `time_step` each.
struct LoadSegment {
    std::array<bool, 3> stress{};    ///< per component: stress (true) or strain controlled
    std::array<double, 3> target{};  ///< strain or stress at the end, (11, 22, sqrt(2) 12) form
    int increments = 1;
    double time_step = 1.0;
    int block = 1;  ///< 1-based block of the file
    /// A load case of six components: the control and target of 33, 23 and
    /// 13 (in this order; the arrays above hold 11, 22 and 12).
    std::array<bool, 3> stress_out{};
    std::array<double, 3> target_out{};
};

struct LoadCase {
    std::string file;
    ShearStrain shear = ShearStrain::Tensor;
    double tolerance = 1e-6;  ///< on |sig_i - target_i| of the stress-controlled components (MPa)
    int max_iterations = 20;
    int cutbacks = 5;
    std::vector<LoadSegment> segments;  ///< in order, cycles and tables expanded
    int blocks = 0;
    int components = 3;  ///< 3 (plane strain) or 6 (3-D: keys 33, 23 and 13 too)
};

/// Reads a load case. Errors are input errors naming the file, the line and
/// the key: unknown keys, a component with no target or two, a strain key of
/// the other shear convention, a table file that cannot be read (its file
/// and line), a count or tolerance that is not positive.
/// With `components` 6, a load case of a 3-D point: every component of 11,
/// 22, 33, 12, 13 and 23 needs its strain or stress key (the shears' strain
/// keys eps12, eps13, eps23 or, with shear = "gamma12", gamma12, gamma13,
/// gamma23); table columns name six.
LoadCase read_load_case(const std::filesystem::path& file, int components = 3);

/// Shear strain of the file's convention from the (sqrt 2) internal form, and back.
double shear_from_internal(ShearStrain s, double e3);
double shear_to_internal(ShearStrain s, double e12);

}  // namespace rom
