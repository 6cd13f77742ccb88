/*
 * Reduces a strain to one equivalent value, and reads and prints the record of how large that
 * value became in a model's training.
 */
#include "reduced/range.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "toolkit/error.h"
#include "toolkit/tomlread.h"

namespace rom {

double equivalent_strain(std::span<const double> e) {
    if (e.size() == 6) {  // 3-D: (11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12)
        const double tr = (e[0] + e[1]) + e[2];
        double sq = 0.0;
        // The sqrt(2) on the shear terms makes this plain sum of squares equal to e:e of the full
        // tensor.
        for (std::size_t c = 0; c < 6; ++c) sq += e[c] * e[c];
        // Equal normal strains have no deviator, and rounding could push the difference just below
        // zero, hence the max.
        return std::sqrt(2.0 / 3.0 * std::max(sq - tr * tr / 3.0, 0.0));
    }
    const double tr = e[0] + e[1];
    // A strain of (0.001, 0, 0) gives tr = 0.001, dev2 = 6.67e-7 and a result of 6.67e-4.
    const double dev2 = e[0] * e[0] + e[1] * e[1] + e[2] * e[2] - tr * tr / 3.0;
    return std::sqrt(2.0 / 3.0 * std::max(dev2, 0.0));
}

std::optional<TrainedLimit> read_trained_limit(const std::filesystem::path& dir) {
    const std::filesystem::path file = dir / accuracy_file;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(file, ec)) return std::nullopt;
    const toml::table t = parse_toml(file);
    const toml::node* training = t.get("training");
    const toml::node* eq = training && training->is_table() ? training->as_table()->get("max_equivalent_strain") : nullptr;
    const std::optional<double> v = eq ? eq->value<double>() : std::nullopt;
    // Written as a negation so that NaN is refused along with a missing, zero or negative value.
    if (!v || !(*v > 0))
        fail_input(file.string() + ": expected a positive [training] max_equivalent_strain (the trained range)");
    TrainedLimit limit{*v};
    // Validation is optional: without path entries the count stays 0, which accuracy_summary
    // reports as no validation recorded.
    if (const toml::node* val = t.get("validation"); val && val->is_table())
        if (const auto e = val->as_table()->get("largest_error")) limit.largest_error = e->value<double>().value_or(0.0);
    if (const toml::node* paths = t.get("path"); paths && paths->is_array())
        limit.validation_paths = static_cast<int>(paths->as_array()->size());
    return limit;
}

std::string accuracy_summary(const TrainedLimit& limit) {
    char b[256];
    if (limit.validation_paths > 0)
        std::snprintf(b, sizeof b,
                      "accuracy.toml: validated on %d paths, largest error %.3g %% of the path's largest stress; "
                      "trained up to an equivalent strain of %.3g",
                      limit.validation_paths, 100.0 * limit.largest_error, limit.equivalent);
    else
        std::snprintf(b, sizeof b, "accuracy.toml: trained up to an equivalent strain of %.3g (no validation recorded)",
                      limit.equivalent);
    return b;
}

}  // namespace rom
