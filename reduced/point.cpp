#include "reduced/point.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace rom {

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
    for (int p = 1; p <= m.nph; ++p) Mmax = std::max(Mmax, m.phase(p).M);
    return kernel_.ntens == m.kin.ncomp && kernel_.nn == m.nn && kernel_.nph == m.nph && kernel_.Mmax == Mmax &&
           half_ == history_half(m, point_nhist);
}

PointStatus PointWorkspace::fail(PointStatus status, ErrorKind kind, const char* message) noexcept {
    kind_ = kind;
    std::snprintf(message_.data(), message_.size(), "%s", message);
    return status;
}

PointStatus integrate_point(const microstrctrvs& m, std::span<const double> eps, std::span<const double> state_old,
                            std::span<double> state_new, std::span<double> sig, std::span<double> ctan,
                            PointWorkspace& ws, const Console& out) {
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
    std::copy(state_old.begin(), state_old.begin() + static_cast<std::ptrdiff_t>(nn), ws.xi_.begin());
    MacroumatResult r;
    try {
        r = macroumat(m, eps, m.kin, ws.xi_, sig, ctan, state_old.subspan(nn), ws.hist_new_, point_nhist, ws.kernel_,
                      out);
        ws.iterations_ = r.iterations;
    } catch (const Error& e) {  // a law's iteration failed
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
    std::copy(ws.xi_.begin(), ws.xi_.end(), state_new.begin());
    std::copy(ws.hist_new_.begin(), ws.hist_new_.end(), state_new.begin() + static_cast<std::ptrdiff_t>(nn));
    return PointStatus::converged;
}

void raise_point_failure(const PointWorkspace& ws) { throw Error(ws.kind(), ws.message()); }

}  // namespace rom
