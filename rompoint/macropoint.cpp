/*
 * Adapts the reduced model and a single phase law to the same call, which takes a plane strain
 * vector and returns stress and tangent. Both evaluate on trial copies, so a trial strain can be
 * repeated without moving the stored state. For the reduced model, commit then makes the last
 * evaluation the new starting state.
 */
#include "rompoint/macropoint.h"

#include <algorithm>

#include "rompoint/macroumat.h"

namespace rom {

// Members are initialized in declaration order: half_ must be declared before hist_, and xi_
// before xi_trial_.
ReducedPoint::ReducedPoint(const microstrctrvs& m, const Console& out)
    : m_(m), out_(out), half_(history_half(m, nhist)), hist_(2 * half_, 0.0),
      xi_(static_cast<std::size_t>(m.nn), 1e-6), xi_trial_(xi_) {}

void ReducedPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    // Restarting from the committed coefficients keeps a rejected trial from influencing the next.
    xi_trial_ = xi_;
    // macroumat reads the committed half of the history and writes the other.
    detail::macroumat(m_, eps, 0.05, ntens, ndim, xi_trial_, sig, ctan, hist_, nhist, out_, iterations_);
}

void ReducedPoint::commit() {
    xi_ = xi_trial_;
    std::copy(hist_.begin() + static_cast<std::ptrdiff_t>(half_), hist_.end(), hist_.begin());
}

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
    // Positions of 11, 22 and 12 in the six-component order. For i = 2, j = 0, c6[5] goes to
    // ctan[2].
    static constexpr int r[3] = {0, 1, 5};
    for (int i = 0; i < 3; ++i) {
        sig[static_cast<std::size_t>(i)] = s6[static_cast<std::size_t>(r[i])];
        for (int j = 0; j < 3; ++j) ctan[static_cast<std::size_t>(i + 3 * j)] = c6[static_cast<std::size_t>(r[i] + 6 * r[j])];
    }
}

}  // namespace rom
