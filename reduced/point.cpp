/*
 * Advances one material point through one increment by wrapping macroumat in input checks and a
 * status code. A state is one flat array, mode coefficients first and history after, and
 * integrate_point works on copies in a PointWorkspace, so state_new receives new values only after
 * convergence. The workspace has to be built beforehand for a model of the same sizes. It keeps
 * the message and error kind that raise_point_failure later throws.
 */
#include "reduced/point.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace rom {

// A negative nn counts as zero, the same clamp as in point_initial_state and the workspace
// constructor, so all agree on where the history begins. With nn = 4 and 14 history values the
// size is 18.
std::size_t point_state_size(const microstrctrvs& m) {
    return static_cast<std::size_t>(m.nn > 0 ? m.nn : 0) + history_half(m, point_nhist);
}

void point_initial_state(const microstrctrvs& m, std::span<double> state) {
    const auto nn = static_cast<std::size_t>(m.nn > 0 ? m.nn : 0);
    std::fill(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(nn), 1e-6);
    std::fill(state.begin() + static_cast<std::ptrdiff_t>(nn), state.end(), 0.0);
}

PointWorkspace::PointWorkspace(const microstrctrvs& m)
    : kernel_(m, m.kin.ncomp), half_(history_half(m, point_nhist)),
      xi_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), hist_new_(half_) {}

bool PointWorkspace::fits(const microstrctrvs& m) const noexcept {
    int Mmax = 0;
    // Phases are numbered from 1. Only sizes are compared, with the sample points represented by
    // the largest count of a phase, so another model with equal sizes also fits.
    for (int p = 1; p <= m.nph; ++p) Mmax = std::max(Mmax, m.phase(p).M);
    return kernel_.ntens == m.kin.ncomp && kernel_.nn == m.nn && kernel_.nph == m.nph && kernel_.Mmax == Mmax &&
           half_ == history_half(m, point_nhist);
}

// Copies the text into the fixed buffer, cut to 255 characters if longer, so that it outlives the
// caller's local array or the caught exception.
PointStatus PointWorkspace::fail(PointStatus status, ErrorKind kind, const char* message) noexcept {
    kind_ = kind;
    std::snprintf(message_.data(), message_.size(), "%s", message);
    return status;
}

namespace {

// What is wrong with a strain or a state given to integrate_point, or "" when
// nothing is: a value that is not finite or an accumulated plastic strain
// below zero would come back converged with a wrong stress.
bool bad_input(const microstrctrvs& m, std::span<const double> eps, std::span<const double> state, std::size_t nn,
               char* text, std::size_t size) {
    for (std::size_t i = 0; i < eps.size(); ++i)
        if (!std::isfinite(eps[i])) {
            std::snprintf(text, size, "integrate: strain component %zu is %g, not a finite number", i + 1, eps[i]);
            return true;
        }
    for (std::size_t i = 0; i < nn; ++i)
        if (!std::isfinite(state[i])) {
            std::snprintf(text, size, "integrate: state value %zu (mode coefficient %zu) is %g, not a finite number",
                          i + 1, i + 1, state[i]);
            return true;
        }
    // The index walks the history in storage order: phase, sample point, slot. It must pass over
    // exactly the phases that store nothing, or every later value would be reported under the
    // wrong name.
    std::size_t at = nn;
    for (int p = 1; p <= m.nph; ++p) {
        if (!m.law(p).has_history() || m.phase(p).M <= 0) continue;
        const int stride = history_stride(m.law(p), point_nhist);  // backstresses beyond the seven
        for (int q = 1; q <= m.phase(p).M; ++q)
            for (int slot = 0; slot < stride; ++slot, ++at) {
                const double v = state[at];
                const bool bad = !std::isfinite(v) || (slot == history_alpha && v < 0.0);
                if (!bad) continue;
                const char* what = slot == history_alpha ? "accumulated plastic strain"
                                   : slot < history_alpha ? "plastic strain"
                                                          : "backstress";
                // Indices are printed from 1: with nn = 4, slot 6 of the first stored sample point
                // is at = 10 and is reported as state value 11, history value 7.
                std::snprintf(text, size,
                              "integrate: state value %zu (history value %d of sample point %d of phase %d, the %s) "
                              "is %g, %s",
                              at + 1, slot + 1, q, p, what,
                              v, std::isfinite(v) ? "below zero" : "not a finite number");
                return true;
            }
    }
    return false;
}

}  // namespace

PointStatus integrate_point(const microstrctrvs& m, std::span<const double> eps, std::span<const double> state_old,
                            std::span<double> state_new, std::span<double> sig, std::span<double> ctan,
                            PointWorkspace& ws, const Console& out) {
    // Cleared first so that a success leaves an empty message; kind_ keeps its earlier value and
    // means something only after a failure.
    ws.message_[0] = '\0';
    ws.iterations_ = 0;
    const std::size_t size = point_state_size(m);
    const std::size_t n = static_cast<std::size_t>(m.kin.ncomp);
    if (eps.size() != n || sig.size() != n || ctan.size() != n * n || state_old.size() != size ||
        state_new.size() != size) {
        char text[128];
        std::snprintf(text, sizeof text,
                      "integrate: an array of the wrong length (strain %zu, stress %zu, tangent %zu, state as the model says)",
                      n, n, n * n);
        return ws.fail(PointStatus::invalid_argument, ErrorKind::Input, text);
    }
    if (!ws.fits(m))
        return ws.fail(PointStatus::invalid_argument, ErrorKind::Input, "integrate: a workspace made for another model");

    const std::size_t nn = ws.xi_.size();
    if (char text[256]; bad_input(m, eps, state_old, nn, text, sizeof text)) {
        // When both spans start at the same address the state is already in place, and std::copy
        // does not allow a destination inside its source range.
        if (state_new.data() != state_old.data()) std::copy(state_old.begin(), state_old.end(), state_new.begin());
        return ws.fail(PointStatus::invalid_argument, ErrorKind::Input, text);
    }
    std::copy(state_old.begin(), state_old.begin() + static_cast<std::ptrdiff_t>(nn), ws.xi_.begin());
    MacroumatResult r;
    try {
        r = macroumat(m, eps, m.kin, ws.xi_, sig, ctan, state_old.subspan(nn), ws.hist_new_, point_nhist, ws.kernel_,
                      out);
        ws.iterations_ = r.iterations;
    } catch (const Error& e) {  // a law's iteration failed
        // The throw skipped the assignment to iterations_, so the count stays 0 here. Exceptions
        // of types other than Error pass through to the caller.
        if (state_new.data() != state_old.data()) std::copy(state_old.begin(), state_old.end(), state_new.begin());
        return ws.fail(PointStatus::law_failure, e.kind(), e.what());
    }
    if (r.status != MacroumatStatus::converged) {
        if (state_new.data() != state_old.data()) std::copy(state_old.begin(), state_old.end(), state_new.begin());
        if (r.status == MacroumatStatus::not_converged)
            return ws.fail(PointStatus::not_converged, ErrorKind::Stop, "Stop: Newton not converging.");
        char text[64];
        std::snprintf(text, sizeof text, "ERROR: Problems in computing inverse. STOP%d!", r.inverse_stop);
        return ws.fail(PointStatus::singular, ErrorKind::Message, text);
    }
    // state_new is written only now, after macroumat has finished with the old history, which is
    // what lets it share storage with state_old.
    std::copy(ws.xi_.begin(), ws.xi_.end(), state_new.begin());
    std::copy(ws.hist_new_.begin(), ws.hist_new_.end(), state_new.begin() + static_cast<std::ptrdiff_t>(nn));
    return PointStatus::converged;
}

// Call it only after a failed integrate_point: after a success the message is empty and the kind
// is a leftover.
void raise_point_failure(const PointWorkspace& ws) { throw Error(ws.kind(), ws.message()); }

}  // namespace rom
