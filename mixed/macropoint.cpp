#include "mixed/macropoint.h"

#include <algorithm>

#include "reduced/macroumat.h"

namespace rom {

ReducedPoint::ReducedPoint(const microstrctrvs& m, const Console& out)
    : m_(m), out_(out), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), state_(point_state_size(m)),
      trial_(state_.size()), ws_(m) {
    point_initial_state(m, state_);
    trial_ = state_;
}

void ReducedPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    if (integrate_point(m_, eps, state_, trial_, sig, ctan, ws_, out_) != PointStatus::converged)
        raise_point_failure(ws_);
}

void ReducedPoint::commit() { state_ = trial_; }

void LawPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    const std::array<double, 6> e6{eps[0], eps[1], 0.0, 0.0, 0.0, eps[2]};
    std::array<double, 6> s6{};
    std::array<double, 36> c6{};
    iterations_ = 0;
    if (law_.has_history()) {
        epsp_trial_ = epsp_, alpha_trial_ = alpha_;
        vonmises_law(law_, e6, s6, c6, epsp_trial_, alpha_trial_, iterations_);
    } else {
        double energy = 0;
        elastic_law(law_, e6, energy, s6, c6);
    }
    static constexpr int r[3] = {0, 1, 5};
    for (int i = 0; i < 3; ++i) {
        sig[static_cast<std::size_t>(i)] = s6[static_cast<std::size_t>(r[i])];
        for (int j = 0; j < 3; ++j) ctan[static_cast<std::size_t>(i + 3 * j)] = c6[static_cast<std::size_t>(r[i] + 6 * r[j])];
    }
}

}  // namespace rom
