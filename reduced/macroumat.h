#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "toolkit/ffwrite.h"
#include "toolkit/mathroutns.h"  // norm2, the norm of the printed residual
#include "toolkit/table.h"
#include "reduced/model.h"

namespace rom {

/// Values of one half of the history buffer: nhist slots for every sample
/// point of every phase whose law keeps a history (with the built-in laws
/// phases 1 .. nph-1), in phase order; a law with backstresses six more per
/// backstress (history_stride).
std::size_t history_half(const microstrctrvs& m, int nhist);

/// Every scratch table of one macroumat call, sized once for a model and a
/// component count, so that repeated calls allocate nothing. Belongs to one
/// thread at a time; its contents between calls mean nothing.
struct MacroumatWorkspace {
    MacroumatWorkspace(const microstrctrvs& m, int ntens);

    int ntens, nn, nph, Mmax;
    Table<double> sigp;  ///< sigp(a, i, p): stress component a at point i of phase p
    Table<double> cp;    ///< cp(a + (b-1)*ntens, i, p) = C_i(a, b)
    Table<double> Ca;    ///< Ca(j, i, (p-1)*nn + l) = (C_i a_il)_j of phase p
    Table<double> RR, KK, G, Gp, S, ssum, tsum, B;
    std::vector<double> pt;
    std::vector<double> Bp;   ///< per point the ntens x ntens sum of the modes' dyads a_ik (x) S_k
    std::size_t ca_phase = 0; ///< values of ca per phase
    std::vector<double> ca;   ///< (C_i a_il)_j point by point, phase after phase, for models with PointStrains
    std::vector<double> pt3;  ///< the points' strains, ntens per point (3 or 6)
    std::vector<double> inverse_work;
    std::vector<int> inverse_pivots;
    double dt = 0.0;  ///< the increment's time for the laws (0: rate-independent); the caller sets it
};

/// How a macroumat call ended.
enum class MacroumatStatus {
    converged,
    not_converged,  ///< 20 Newton corrections without convergence
    singular,       ///< the reduced system matrix could not be inverted
};

struct MacroumatResult {
    MacroumatStatus status = MacroumatStatus::converged;
    int inverse_stop = 0;  ///< for `singular`: the k of calcinverse's "STOPk!"
    int iterations = 0;    ///< Newton corrections of the mode coefficients made
};

/// Solves the reduced model for the macroscopic strain `eps` (ntens values):
/// Newton iteration on the mode coefficients `xi` (nn values, start value in,
/// last iterate out), then the macroscopic stress `sig` (ntens) and the
/// consistent tangent `ctan` (ntens x ntens, column-major), written only on
/// convergence. `hist_old` and `hist_new` hold history_half(m, nhist) values
/// each: the history at the start of the step (read) and at its end
/// (written). Prints "norm2(RR)=" per iteration and "converged." on `out`.
/// The laws' failures pass through as the error they throw; the Newton
/// iteration's own failures are returned. ndim 2 (plane strain) takes
/// ntens 3, ndim 3 takes 6; any other pair is an input error.
MacroumatResult macroumat(const microstrctrvs& m, std::span<const double> eps, int ntens, int ndim,
                          std::span<double> xi, std::span<double> sig, std::span<double> ctan,
                          std::span<const double> hist_old, std::span<double> hist_new, int nhist,
                          MacroumatWorkspace& ws, const Console& out);

/// The same for the kinematics `kin` (kin.ncomp components, the step's
/// template for kin.dim chosen once).
MacroumatResult macroumat(const microstrctrvs& m, std::span<const double> eps, const Kinematics& kin,
                          std::span<double> xi, std::span<double> sig, std::span<double> ctan,
                          std::span<const double> hist_old, std::span<double> hist_new, int nhist,
                          MacroumatWorkspace& ws, const Console& out);

/// The same with its own scratch, the two history halves in one buffer of
/// 2 * history_half(m, nhist) values (old half first). `dt` is the
/// increment's time (MacroumatWorkspace::dt; only laws with a viscosity use
/// it). Stops with "Stop: Newton not converging." after 20 corrections
/// and with calcinverse's message for a singular matrix.
void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out);

/// The row length of PointStrains for nn modes.
int point_strains_stride(int nn);
/// Builds ph.ak from ph.aa (ntens components, nn modes).
void build_point_strains(Phsvrstpe& ph, int ntens, int nn);

namespace detail {
/// Chooses the four-wide (true; where the processor has AVX2) or the
/// two-wide kernels of the step (for six components two-wide: the general
/// loops); they give the same bits. For tests.
void use_four_wide(bool four);

/// macroumat that also reports the Newton corrections of the mode coefficients.
void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out, int& iterations);
}  // namespace detail

}  // namespace rom
