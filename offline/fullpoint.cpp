/*
 * Presents a full-field cell solve as a macroscopic point, once for three strain components and
 * once for six. Repeated evaluate calls within an increment replace the trial fluctuation, and
 * commit turns the latest trial into the committed one together with the cell's own state. An
 * evaluate that succeeded must come before each commit, because commit takes the trial as it
 * stands.
 */
#include "offline/fullpoint.h"

#include <algorithm>

#include "toolkit/error.h"

namespace rom::rve {

FullFieldPoint::FullFieldPoint(FullField& ff, const Console& out)
    : ff_(ff), out_(out), u_committed_(ff.fluctuation().begin(), ff.fluctuation().end()) {}

void FullFieldPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    ff_.set_fluctuation(have_trial_ ? u_trial_ : u_committed_);
    // Reset before the solve, so that a solve that throws leaves 0 and not the count of an earlier
    // call.
    iterations_ = 0;
    try {
        const StepResult r = ff_.solve_trial(eps, step_, out_);
        iterations_ = r.corrections;
        sig = r.sig;
        ctan = ff_.macro_tangent();
    } catch (const Error&) {
        have_trial_ = false;  // the next evaluation starts from the committed state
        ff_.set_fluctuation(u_committed_);
        throw;
    }
    u_trial_.assign(ff_.fluctuation().begin(), ff_.fluctuation().end());
    have_trial_ = true;
}

void FullFieldPoint::commit() {
    ff_.commit();
    u_committed_ = u_trial_;
    have_trial_ = false;
    // step_ is the 1-based number of the increment being solved: after two commits it is 3, and
    // committed() gives 2.
    ++step_;
}

FullFieldPoint6::FullFieldPoint6(FullField& ff, const Console& out)
    : ff_(ff), out_(out), u_committed_(ff.fluctuation().begin(), ff.fluctuation().end()) {
    if (ff.mesh().kin.ncomp != 6) fail_input("the full-field point of six components needs a 3-D cell");
}

void FullFieldPoint6::evaluate(const Strain6& eps, Strain6& sig, Tangent6& ctan) {
    ff_.set_fluctuation(have_trial_ ? u_trial_ : u_committed_);
    iterations_ = 0;
    try {
        const StepResult r = ff_.solve_trial(StateVec(std::span<const double>(eps)), step_, out_);
        iterations_ = r.corrections;
        std::copy(r.sig.begin(), r.sig.end(), sig.begin());
        const std::vector<double> t = ff_.macro_tangent_matrix();
        std::copy(t.begin(), t.end(), ctan.begin());
    } catch (const Error&) {
        have_trial_ = false;
        ff_.set_fluctuation(u_committed_);
        throw;
    }
    u_trial_.assign(ff_.fluctuation().begin(), ff_.fluctuation().end());
    have_trial_ = true;
}

void FullFieldPoint6::commit() {
    ff_.commit();
    u_committed_ = u_trial_;
    have_trial_ = false;
    ++step_;
}

}  // namespace rom::rve
