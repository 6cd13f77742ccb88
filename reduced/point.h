#pragma once
// The material point as a host code calls it: strain at the end of an
// increment and the point's state at its start in; stress, consistent
// tangent and the state at its end out; a status instead of an exception
// for every numerical failure. The one path from the programs and the
// public library to macroumat.
#include <array>
#include <cstddef>
#include <span>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "reduced/macroumat.h"
#include "reduced/model.h"

namespace rom {

/// The point of the plane-strain programs: three strain and stress
/// components (11, 22, sqrt2 * 12).
inline constexpr int point_ntens = Kinematics::plane_strain_quad4().ncomp;
inline constexpr int point_ndim = Kinematics::plane_strain_quad4().dim;
/// History values per sample point of a phase with history: the plastic strain
/// (six components) and the accumulated plastic strain (laws.h).
inline constexpr int point_nhist = history_slots;

/// Values of a point's state: the nn mode coefficients, then the history of
/// every sample point of every phase whose law keeps one (history_half(m, point_nhist)).
std::size_t point_state_size(const microstrctrvs& m);

/// The state of a point at rest, as the driver starts: every mode
/// coefficient 1e-6 (the Newton iteration's start), no history.
void point_initial_state(const microstrctrvs& m, std::span<double> state);

enum class PointStatus {
    converged = 0,
    not_converged = 1,     ///< the Newton iteration on the mode coefficients
    singular = 2,          ///< the reduced system matrix
    law_failure = 3,       ///< a phase law's own iteration
    invalid_argument = 4,  ///< an array of the wrong length, a workspace of another model, a strain or
                           ///< state value that is not finite, an accumulated plastic strain below zero
};

/// Scratch of integrate_point for one model, reused from call to call: the
/// calls allocate nothing. One thread at a time; holds the message of the
/// last failure.
class PointWorkspace {
public:
    explicit PointWorkspace(const microstrctrvs& m);

    /// Whether this workspace is sized for model `m`.
    bool fits(const microstrctrvs& m) const noexcept;
    /// What the last failing call reported (empty after a success).
    const char* message() const noexcept { return message_.data(); }
    /// How the program reports that failure (its error kind).
    ErrorKind kind() const noexcept { return kind_; }
    /// Newton corrections of the mode coefficients in the last call.
    int iterations() const noexcept { return iterations_; }
    /// The time of the following increments, for laws with a viscosity (0,
    /// the start: rate-independent).
    void set_time_step(double dt) noexcept { kernel_.dt = dt; }

private:
    friend PointStatus integrate_point(const microstrctrvs&, std::span<const double>, std::span<const double>,
                                       std::span<double>, std::span<double>, std::span<double>, PointWorkspace&,
                                       const Console&);
    PointStatus fail(PointStatus status, ErrorKind kind, const char* message) noexcept;

    MacroumatWorkspace kernel_;
    std::size_t half_;
    std::vector<double> xi_, hist_new_;
    std::array<char, 256> message_{};
    ErrorKind kind_ = ErrorKind::Stop;
    int iterations_ = 0;
};

/// Integrates one increment: `eps` (n = m.kin.ncomp values, 3 in plane
/// strain) the strain at its end, `state_old` (point_state_size) the state at
/// its start; on convergence `sig` (n), `ctan` (n x n, column-major,
/// d sig_i / d eps_j) and `state_new` (same length,
/// may be `state_old` itself) receive the result. On any failure `sig`,
/// `ctan` are untouched and `state_new` holds `state_old`; the reason is in
/// the workspace. Newton's lines go to `out`.
PointStatus integrate_point(const microstrctrvs& m, std::span<const double> eps, std::span<const double> state_old,
                            std::span<double> state_new, std::span<double> sig, std::span<double> ctan,
                            PointWorkspace& ws, const Console& out);

/// Throws the error that the last failure of `ws` stands for, as the
/// programs report it.
[[noreturn]] void raise_point_failure(const PointWorkspace& ws);

}  // namespace rom
