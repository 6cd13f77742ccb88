#pragma once
// A macroscopic material point as mixed control drives it: strain in, stress
// and consistent tangent out, the state committed only when the increment is
// accepted. The reduced model, the full-field cell and a single law at one
// point implement it, so one driver serves them all.
#include <array>
#include <span>
#include <vector>

#include "toolkit/ffwrite.h"
#include "laws/laws.h"
#include "reduced/model.h"
#include "reduced/point.h"

namespace rom {

using Strain3 = std::array<double, 3>;  ///< (11, 22, sqrt(2) 12)
using Tangent3 = std::array<double, 9>; ///< column-major, (i, j) = d sig_i / d eps_j
using Strain6 = std::array<double, 6>;  ///< 3-D: (11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12)
using Tangent6 = std::array<double, 36>;

class MacroPoint {
public:
    virtual ~MacroPoint() = default;
    /// Stress and consistent tangent at the macroscopic strain `eps`, from the
    /// committed state; the result is the trial state until commit() or the
    /// next evaluate(). A point that cannot answer throws the computation's
    /// error (a stop), leaving the committed state as it was.
    virtual void evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) = 0;
    /// Makes the trial state of the last evaluate() the committed one.
    virtual void commit() = 0;
    /// Newton corrections the point's own iteration made in the last evaluate().
    virtual int iterations() const { return 0; }
    /// The time of the increments evaluated next, for laws with a viscosity
    /// (a point without such laws ignores it).
    virtual void set_time_step(double /*dt*/) {}
};

/// The reduced model as a macroscopic point: integrate_point from the
/// committed state (point_initial_state at the start), as rompoint's driver
/// steps it. `m` must outlive the point.
class ReducedPoint final : public MacroPoint {
public:
    static constexpr int ndim = point_ndim, ntens = point_ntens, nhist = point_nhist;
    explicit ReducedPoint(const microstrctrvs& m, const Console& out = Console());
    void evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) override;
    void commit() override;
    int iterations() const override { return ws_.iterations(); }
    void set_time_step(double dt) override { ws_.set_time_step(dt); }
    /// Mode coefficients of the committed state.
    std::span<const double> xi() const noexcept { return std::span<const double>(state_).first(nn_); }
    /// Mode coefficients of the last evaluate().
    std::span<const double> trial_xi() const noexcept { return std::span<const double>(trial_).first(nn_); }

private:
    const microstrctrvs& m_;
    Console out_;
    std::size_t nn_;
    std::vector<double> state_, trial_;
    PointWorkspace ws_;
};

/// A macroscopic point of six components (a 3-D model): MacroPoint's
/// contract on Strain6 and Tangent6.
class MacroPoint6 {
public:
    virtual ~MacroPoint6() = default;
    virtual void evaluate(const Strain6& eps, Strain6& sig, Tangent6& ctan) = 0;
    virtual void commit() = 0;
    virtual int iterations() const { return 0; }
    virtual void set_time_step(double /*dt*/) {}
};

/// ReducedPoint for a 3-D model (m.kin six components).
class ReducedPoint6 final : public MacroPoint6 {
public:
    explicit ReducedPoint6(const microstrctrvs& m, const Console& out = Console());
    void evaluate(const Strain6& eps, Strain6& sig, Tangent6& ctan) override;
    void commit() override { state_ = trial_; }
    int iterations() const override { return ws_.iterations(); }
    void set_time_step(double dt) override { ws_.set_time_step(dt); }
    std::span<const double> trial_xi() const noexcept { return std::span<const double>(trial_).first(nn_); }

private:
    const microstrctrvs& m_;
    Console out_;
    std::size_t nn_;
    std::vector<double> state_, trial_;
    PointWorkspace ws_;
};

/// One law at one point under plane strain (eps33 = 0): the homogeneous cell
/// of one phase without its microstructure.
class LawPoint final : public MacroPoint {
public:
    explicit LawPoint(PhaseLaw law) : law_(std::move(law)) {}
    void evaluate(const Strain3& eps, Strain3& sig, Tangent3& ctan) override;
    void commit() override { history_ = trial_; }
    int iterations() const override { return iterations_; }
    void set_time_step(double dt) override { dt_ = dt; }
    double alpha() const noexcept { return history_[history_alpha]; }

private:
    PhaseLaw law_;
    std::array<double, history_max> history_{}, trial_{};  // the law's layout (laws.h)
    double dt_ = 0;
    int iterations_ = 0;
};

}  // namespace rom
