/*
 * Computes the stress and consistent tangent of a material point from a reduced micro model. The
 * local strain at each sample point is the macroscopic strain plus a combination of modes, and
 * Newton's method finds the coefficients xi for which the weighted stress has no component along
 * any mode. The phase laws supply point stresses and tangents; these build the residual and system
 * matrix, and after convergence they are averaged into the result. History is read from one area
 * and written to another, so the caller decides when a step is accepted. A workspace carries the
 * tables between these stages.
 */
#include "rompoint/macroumat.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "aux/error.h"
#include "aux/mathroutns.h"
#include "rompoint/laws.h"

namespace rom {

// Length of one history state. Phases without history take no room: 10 plastic points with nhist =
// 7 give 70 values, and the old and new states together 140. The offset in macroumat has to skip
// the same phases.
std::size_t history_half(const microstrctrvs& m, int nhist) {
    std::size_t points = 0;
    for (int p = 1; p <= m.nph; ++p)
        if (m.law(p).has_history() && m.phase(p).M > 0) points += static_cast<std::size_t>(m.phase(p).M);
    return points * static_cast<std::size_t>(nhist);
}

// The point tables are sized for the phase with the most points, so smaller phases leave their
// tail unused. The sizes are fixed here: a workspace fits only models with the same or fewer
// points per phase and the same nn, nph and ntens.
MacroumatWorkspace::MacroumatWorkspace(const microstrctrvs& m, int ntens_)
    : ntens(ntens_), nn(m.nn), nph(m.nph), Mmax(0) {
    for (int p = 1; p <= nph; ++p) Mmax = std::max(Mmax, m.phase(p).M > 0 ? m.phase(p).M : 0);
    sigp = Table<double>(ntens, Mmax, nph);
    cp = Table<double>(ntens * ntens, Mmax, nph);
    Ca = Table<double>(ntens, Mmax, nn);
    RR = Table<double>(nn);
    KK = Table<double>(nn, nn);
    G = Table<double>(nn, ntens);
    Gp = Table<double>(nn, ntens);
    S = Table<double>(nn, ntens);
    ssum = Table<double>(ntens);
    tsum = Table<double>(ntens, ntens);
    B = Table<double>(ntens, ntens);
    D = Table<double>(ntens, ntens);
    const auto n = static_cast<std::size_t>(ntens);
    pt.resize(n);
    t.resize(n);
    srow.resize(n);
    arow.resize(n);
    inverse_work.resize(static_cast<std::size_t>(nn) * static_cast<std::size_t>(nn));
    inverse_pivots.resize(static_cast<std::size_t>(nn));
}

void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out) {
    int iterations = 0;
    detail::macroumat(m, eps, dt, ntens, ndim, xi, sig, ctan, hist, nhist, out, iterations);
}

// Splits hist into the old state and the new one, which need 2 * history_half values, and turns a
// failed status into an error. The time step has no effect on the result.
void detail::macroumat(const microstrctrvs& m, std::span<const double> eps, double /*dt*/, int ntens, int ndim,
                       std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist,
                       int nhist, const Console& out, int& iterations) {
    MacroumatWorkspace ws(m, ntens);
    const std::size_t half = history_half(m, nhist);
    const MacroumatResult r = macroumat(m, eps, ntens, ndim, xi, sig, ctan, hist.first(half), hist.subspan(half, half),
                                        nhist, ws, out);
    // Stored before the status is checked, so the count is set even when the solve fails.
    iterations = r.iterations;
    if (r.status == MacroumatStatus::not_converged) fail_stop("Stop: Newton not converging.");
    if (r.status == MacroumatStatus::singular)
        fail_message("ERROR: Problems in computing inverse. STOP" + std::to_string(r.inverse_stop) + "!");
}

// On entry xi is the starting guess, on convergence the solution. If the solve fails, xi and
// hist_new may already be changed while sig and ctan are untouched. hist_old is read again in each
// iteration, so it must not overlap hist_new.
MacroumatResult macroumat(const microstrctrvs& m, std::span<const double> eps, int ntens, int ndim,
                          std::span<double> xi, std::span<double> sig, std::span<double> ctan,
                          std::span<const double> hist_old, std::span<double> hist_new, int nhist,
                          MacroumatWorkspace& ws, const Console& out) {
    const int nn = m.nn, nph = m.nph;
    const auto npoints = [&](int p) { return m.phase(p).M > 0 ? m.phase(p).M : 0; };

    // 2-D vectors enter the laws with the in-plane shear at position 6.
    const std::array<int, 6> map = ndim == 2 ? std::array<int, 6>{1, 2, 6, 0, 0, 0} : std::array<int, 6>{1, 2, 3, 4, 5, 6};

    Table<double>&sigp = ws.sigp, &cp = ws.cp, &Ca = ws.Ca;
    Table<double>&RR = ws.RR, &KK = ws.KK, &G = ws.G, &Gp = ws.Gp, &S = ws.S;
    Table<double>&ssum = ws.ssum, &tsum = ws.tsum, &B = ws.B, &D = ws.D;
    std::vector<double>&pt = ws.pt, &t = ws.t, &srow = ws.srow, &arow = ws.arow;
    std::array<double, 6> e6{}, s6{};
    std::array<double, 36> c6{};
    double energy = 0.0;

    int corrections = 0;  // of the laws, unused
    int iterations = 0;

    // Allows 20 residual evaluations. The 20th correction ends the solve without being tested, so
    // a converged result has at most 19 corrections.
    for (int budget = 20;;) {
        for (int k = 1; k <= nn; ++k) {
            RR(k) = 0.0;
            for (int l = 1; l <= nn; ++l) KK(k, l) = 0.0;
        }
        std::size_t offset = 0;  // first history value of phase p within a half
        for (int p = 1; p <= nph; ++p) {
            const Phsvrstpe& ph = m.phase(p);
            const PhaseLaw& law = m.law(p);
            const Table<double>& aa = *ph.aa;
            const Table<double>& WW = *ph.WW;
            const int M = npoints(p);
            for (int i = 1; i <= M; ++i) {
                for (int j = 1; j <= ntens; ++j) {
                    double s = 0.0;
                    for (int k = 1; k <= nn; ++k) s += aa(i, j, k) * xi[k - 1];
                    // Local strain: the macroscopic strain plus the modes scaled by their
                    // coefficients.
                    pt[j - 1] = s + eps[j - 1];
                }
                if (ndim == 2) {
                    e6 = {pt[0], pt[1], 0.0, 0.0, 0.0, pt[2]};
                } else {
                    for (int j = 0; j < 6; ++j) e6[j] = pt[j];
                }
                if (law.has_history()) {
                    const std::size_t slot = offset + static_cast<std::size_t>(i - 1) * nhist;
                    const double* oldslot = hist_old.data() + slot;
                    double* newslot = hist_new.data() + slot;
                    // Each iteration starts again from the old state. Continuing from newslot
                    // would add up plastic strain over Newton iterates that are not part of the
                    // load path. Values 0 to 5 are the plastic strain and value 6 is alpha, so
                    // nhist must be at least 7.
                    for (int h = 0; h < nhist; ++h) newslot[h] = oldslot[h];
                    vonmises_law(law, e6, s6, c6, std::span<double, 6>(newslot, 6), newslot[6], corrections);
                } else {
                    elastic_law(law, e6, energy, s6, c6);
                }
                for (int a = 1; a <= ntens; ++a) {
                    sigp(a, i, p) = s6[map[a - 1] - 1];
                    // Column-major in both tables. In two dimensions a = 1, b = 3 takes c6[30],
                    // the derivative of stress 11 by shear 12, into entry 7 of cp.
                    for (int b = 1; b <= ntens; ++b)
                        cp(a + (b - 1) * ntens, i, p) = c6[(map[a - 1] - 1) + 6 * (map[b - 1] - 1)];
                }
            }
            if (nn >= 1) {
                // C_i * a_il for every point and mode, formed once per
                // iteration instead of once per (k, l) pair: the same
                // products in the same order.
                for (int l = 1; l <= nn; ++l)
                    for (int i = 1; i <= M; ++i)
                        for (int j = 1; j <= ntens; ++j) {
                            double c = 0.0;
                            for (int q = 1; q <= ntens; ++q) c += cp(j + (q - 1) * ntens, i, p) * aa(i, q, l);
                            Ca(j, i, l) = c;
                        }
                for (int k = 1; k <= nn; ++k) {
                    double s = 0.0;
                    for (int i = 1; i <= M; ++i) {
                        double r = 0.0;
                        for (int j = 1; j <= ntens; ++j) r += aa(i, j, k) * sigp(j, i, p);
                        s += WW(i) * r;
                    }
                    // Residual of mode k: the point stresses projected on the mode, weighted
                    // within the phase and then by its volume fraction.
                    RR(k) += m.vf(p) * s;
                    for (int l = k; l <= nn; ++l) {
                        double tt = 0.0;
                        for (int i = 1; i <= M; ++i) {
                            double dot = 0.0;
                            for (int j = 1; j <= ntens; ++j) dot += aa(i, j, k) * Ca(j, i, l);
                            tt += WW(i) * dot;
                        }
                        KK(k, l) += m.vf(p) * tt;
                    }
                }
            }
            // Must advance exactly as history_half counts, or the phases would share or overrun
            // slots.
            if (law.has_history()) offset += static_cast<std::size_t>(M) * nhist;
        }
        // Only the upper triangle comes from the point tangents: the system
        // matrix is taken as symmetric.
        if (nn > 1)
            for (int l = 1; l <= nn; ++l)
                for (int k = 1; k < l; ++k) KK(l, k) = KK(k, l);
        // KK is replaced by its inverse before the convergence test on purpose: the sensitivity
        // below needs the inverse at the converged state. Testing first would leave the plain
        // matrix there.
        if (const int k = calcinverse(KK.span(), nn, ws.inverse_work, ws.inverse_pivots); k != 0)
            return {MacroumatStatus::singular, k, iterations};
        const double norm = norm2(RR.span());
        if (!out.quiet()) out.put(Line() << "norm2(RR)=" << norm);  // quiet: not even the line is formed
        if (norm < 1e-10) {  // a NaN never passes
            if (!out.quiet()) {
                out.put(Line() << "converged.");
                out.put(Line() << " ");
            }
            // Leaving before the update keeps xi, sigp, cp and hist_new at the same state, so the
            // averages below need no further call of the laws.
            break;
        }
        for (int k = 1; k <= nn; ++k) {
            double s = 0.0;
            for (int l = 1; l <= nn; ++l) s += KK(k, l) * RR(l);
            // Newton correction, xi minus inverse times residual.
            xi[k - 1] = xi[k - 1] - s;
        }
        ++iterations;
        if (--budget == 0) return {MacroumatStatus::not_converged, 0, iterations};
    }

    // Coupling of the residual to the macroscopic strain.
    for (int k = 1; k <= nn; ++k)
        for (int j = 1; j <= ntens; ++j) G(k, j) = 0.0;
    // G(k, j) is the derivative of residual k by macroscopic strain j at fixed xi. It is formed as
    // C times the mode, which relies on symmetric point tangents just as KK does.
    for (int p = 1; p <= nph; ++p) {
        const Table<double>& aa = *m.phase(p).aa;
        const Table<double>& WW = *m.phase(p).WW;
        for (int k = 1; k <= nn; ++k)
            for (int j = 1; j <= ntens; ++j) Gp(k, j) = 0.0;
        for (int i = 1; i <= npoints(p); ++i) {
            for (int k = 1; k <= nn; ++k) {
                for (int j = 1; j <= ntens; ++j) {
                    double c = 0.0;
                    for (int q = 1; q <= ntens; ++q) c += cp(j + (q - 1) * ntens, i, p) * aa(i, q, k);
                    t[j - 1] = c;
                }
                for (int j = 1; j <= ntens; ++j) Gp(k, j) += WW(i) * t[j - 1];
            }
        }
        for (int k = 1; k <= nn; ++k)
            for (int j = 1; j <= ntens; ++j) G(k, j) += m.vf(p) * Gp(k, j);
    }
    // Sensitivity of the mode coefficients, with the converged inverse.
    for (int k = 1; k <= nn; ++k)
        for (int j = 1; j <= ntens; ++j) {
            // The residual must stay zero when the strain changes, so KK S = -G, and S(k, j) is
            // the change of xi(k) per unit of strain j.
            double s = 0.0;
            for (int l = 1; l <= nn; ++l) s += KK(k, l) * G(l, j);
            S(k, j) = -s;
        }

    // The outputs are cleared only now, since the sums below add phase by phase.
    for (int a = 0; a < ntens; ++a) sig[a] = 0.0;
    for (int a = 0; a < ntens * ntens; ++a) ctan[a] = 0.0;
    for (int p = 1; p <= nph; ++p) {
        const Table<double>& aa = *m.phase(p).aa;
        const Table<double>& WW = *m.phase(p).WW;
        for (int a = 1; a <= ntens; ++a) {
            ssum(a) = 0.0;
            for (int b = 1; b <= ntens; ++b) tsum(a, b) = 0.0;
        }
        for (int i = 1; i <= npoints(p); ++i) {
            for (int a = 1; a <= ntens; ++a) ssum(a) += WW(i) * sigp(a, i, p);
            for (int a = 1; a <= ntens; ++a)
                for (int b = 1; b <= ntens; ++b) B(a, b) = 0.0;
            for (int k = 1; k <= nn; ++k) {
                for (int j = 1; j <= ntens; ++j) {
                    arow[j - 1] = aa(i, j, k);
                    srow[j - 1] = S(k, j);
                }
                dyadmod::dyad(ntens, arow.data(), srow.data(), D.data());
                for (int a = 1; a <= ntens; ++a)
                    for (int b = 1; b <= ntens; ++b) B(a, b) += D(a, b);
            }
            // The identity is the direct share of the macroscopic strain. With the mode terms
            // added above, B is the derivative of the local strain by the macroscopic one; without
            // those terms the tangent would ignore that xi follows the strain.
            for (int a = 1; a <= ntens; ++a) B(a, a) += 1.0;
            for (int a = 1; a <= ntens; ++a)
                for (int b = 1; b <= ntens; ++b) {
                    double c = 0.0;
                    for (int q = 1; q <= ntens; ++q) c += cp(a + (q - 1) * ntens, i, p) * B(q, b);
                    // Chain rule: point tangent times B, weighted like the stress.
                    tsum(a, b) += WW(i) * c;
                }
        }
        // The volume fractions and weights enter as given, without being normalized by their sums.
        for (int a = 1; a <= ntens; ++a) sig[a - 1] += m.vf(p) * ssum(a);
        // ctan is column-major with zero-based indices: a = 2, b = 3 with ntens = 3 adds to
        // ctan[7].
        for (int a = 1; a <= ntens; ++a)
            for (int b = 1; b <= ntens; ++b) ctan[(a - 1) + (b - 1) * ntens] += m.vf(p) * tsum(a, b);
    }
    return {MacroumatStatus::converged, 0, iterations};
}

}  // namespace rom
