#pragma once
// Mixed control: a load case driven through any macroscopic point. In every
// increment the strain of the strain-controlled components is set, and the
// strain of the stress-controlled ones is found by Newton's method on their
// stress residual with the point's consistent tangent. An increment that
// does not converge (or whose point stops) is cut in half and retried, up to
// the load case's number of cut-backs.
#include <functional>

#include "toolkit/ffwrite.h"
#include "mixed/loadcase.h"
#include "mixed/macropoint.h"

namespace rom {

/// An accepted increment.
struct Increment {
    int number = 0;           ///< accepted increments so far, this one included
    int block = 0;            ///< 1-based block of the load case
    int block_increment = 0;  ///< 1-based increment of the block it belongs to
    double time = 0;
    Strain3 eps{}, sig{};     ///< internal (sqrt 2) form
    Tangent3 ctan{};
    int newton = 0;           ///< Newton corrections of the mixed control
    int inner = 0;            ///< iterations of the point, summed over the increment's evaluations
    double residual = 0;      ///< largest |sig_i - target_i| of the stress-controlled components (MPa)
    double tangent_error = -1;  ///< with a finite-difference check: its largest relative difference
};

/// An accepted increment of six components (a 3-D point; Increment's fields).
struct Increment6 {
    int number = 0, block = 0, block_increment = 0;
    double time = 0;
    Strain6 eps{}, sig{};
    Tangent6 ctan{};
    int newton = 0, inner = 0;
    double residual = 0, tangent_error = -1;
};

struct MixedOptions {
    /// Central finite differences of the stress with this strain step check
    /// the tangent of every accepted increment (0: no check).
    double fd_step = 0;
    /// Prints on the log a line per evaluation of the point: the correction,
    /// and each stress-controlled component's residual sig - target (MPa).
    bool trace = false;
};

/// Drives `point` through `lc` from its committed state (the unloaded one at
/// the start). `accepted` sees every accepted increment before the point
/// commits it; `log` gets a line per cut-back. When the last cut-back fails
/// too, the computation stops naming the block, the increment and the
/// residuals.
void run_load_case(const LoadCase& lc, MacroPoint& point, const Console& log,
                   const std::function<void(const Increment&)>& accepted, const MixedOptions& opts = {});

/// The same for a point of six components and a load case of six
/// (LoadCase::components 6).
void run_load_case(const LoadCase& lc, MacroPoint6& point, const Console& log,
                   const std::function<void(const Increment6&)>& accepted, const MixedOptions& opts = {});

/// The largest difference between `ctan` and central finite differences of
/// the stress of `point` about `eps` (from its committed state, so with the
/// history restored for each perturbation), relative to the largest entry of
/// `ctan`. Leaves the point's trial state at `eps`.
double tangent_difference(MacroPoint& point, const Strain3& eps, const Tangent3& ctan, double step);
double tangent_difference(MacroPoint6& point, const Strain6& eps, const Tangent6& ctan, double step);

}  // namespace rom
