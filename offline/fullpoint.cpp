#include "offline/fullpoint.h"

#include "toolkit/error.h"

namespace rom::rve {

FullFieldPoint::FullFieldPoint(FullField& ff, const Console& out)
    : ff_(ff), out_(out), u_committed_(ff.fluctuation().begin(), ff.fluctuation().end()) {}

void FullFieldPoint::evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) {
    ff_.set_fluctuation(have_trial_ ? u_trial_ : u_committed_);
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
    ++step_;
}

}  // namespace rom::rve
