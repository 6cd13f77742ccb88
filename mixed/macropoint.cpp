/*
 * Drives integration routines from a committed state into a separate trial state. Each evaluate()
 * starts again from the committed values, so evaluations at several strains between two commits do
 * not add up, and commit() copies the trial over them. A failed integration raises an error before
 * any commit.
 */
#include "mixed/macropoint.h"

#include <algorithm>

#include "toolkit/mandel.h"
#include "reduced/macroumat.h"

namespace rom {

// trial_ takes its size from state_, so state_ must stay declared first.
ReducedPoint::ReducedPoint(const microstrctrvs& m, const Console& out)
    : m_(m), out_(out), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), state_(point_state_size(m)),
      trial_(state_.size()), ws_(m) {
    point_initial_state(m, state_);
    // A commit() before any evaluate() then changes nothing.
    trial_ = state_;
}

void ReducedPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    if (integrate_point(m_, eps, state_, trial_, sig, ctan, ws_, out_) != PointStatus::converged)
        raise_point_failure(ws_);
}

void ReducedPoint::commit() { state_ = trial_; }

ReducedPoint6::ReducedPoint6(const microstrctrvs& m, const Console& out)
    : m_(m), out_(out), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), state_(point_state_size(m)),
      trial_(state_.size()), ws_(m) {
    point_initial_state(m, state_);
    trial_ = state_;
}

void ReducedPoint6::evaluate(const Strain6& eps, Strain6& sig, Tangent6& ctan) {
    if (integrate_point(m_, eps, state_, trial_, sig, ctan, ws_, out_) != PointStatus::converged)
        raise_point_failure(ws_);
}

void LawPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    std::array<double, 6> e6{}, s6{};
    std::array<double, 36> c6{};
    mandel::to_law<2>(eps.data(), e6.data());
    // integrate_law gets the history in trial_, so the committed one is copied in before each
    // call.
    trial_ = history_;
    double energy = 0;
    integrate_law(law_, e6, s6, c6, trial_, energy, iterations_, dt_);
    mandel::from_law<2>(s6.data(), sig.data());
    mandel::tangent_from_law<2>(c6.data(), ctan.data());
}

}  // namespace rom
