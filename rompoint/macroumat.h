#pragma once
#include <cstddef>
#include <span>

#include "aux/ffwrite.h"
#include "aux/mathroutns.h"  // norm2, the norm of the printed residual
#include "rompoint/model.h"

namespace rom {

/// Values of one half of the history buffer: nhist slots for every sample
/// point of every phase whose law keeps a history (with the built-in laws
/// phases 1 .. nph-1), in phase order.
std::size_t history_half(const microstrctrvs& m, int nhist);

/// Solves the reduced model for the macroscopic strain `eps` (ntens values):
/// Newton iteration on the mode coefficients `xi` (nn values, start value in,
/// converged value out), then the macroscopic stress `sig` (ntens) and the
/// consistent tangent `ctan` (ntens x ntens, column-major). `hist` holds
/// 2 * history_half(m, nhist) values: the old half is read, the new half
/// written. `dt` is accepted and ignored. Prints "norm2(RR)=" per iteration
/// and "converged." on `out`; stops with "Stop: Newton not converging." after
/// 20 corrections.
void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out);

namespace detail {
/// macroumat that also reports the Newton corrections of the mode coefficients.
void macroumat(const microstrctrvs& m, std::span<const double> eps, double dt, int ntens, int ndim,
               std::span<double> xi, std::span<double> sig, std::span<double> ctan, std::span<double> hist, int nhist,
               const Console& out, int& iterations);
}  // namespace detail

}  // namespace rom
