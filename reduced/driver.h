#pragma once
#include <array>
#include <filesystem>
#include <istream>
#include <span>
#include <vector>

#include "toolkit/ffwrite.h"
#include "reduced/model.h"
#include "reduced/point.h"

namespace rom {

/// The material point program: banner, one acknowledgement line read from
/// `in`, the model loaded from `dir`, 80 load steps along the fixed strain
/// path, sigeps.dat and xi.dat written into `dir`, the processor time.
/// `model`, where not empty, is the folder the model is loaded from instead.
void rompoint_driver(std::istream& in, const Console& out, const std::filesystem::path& dir = {},
                     const std::filesystem::path& model = {});

/// The driver's strain direction (0.001, 0, -0.01 sqrt 2).
inline constexpr std::array<double, 3> driver_direction{0.001, 0.0, -0.014142135623730952};

/// The driver's strain path over `steps` load steps: t = dt, dt + dt, ...
/// (repeated addition, dt = 4 / steps, which is 0.05 for the driver's 80),
/// B = sin(1.571 t), strain of step k = (d1 B, d2 B, d3 B).
std::vector<std::array<double, 3>> driver_strain_path(const std::array<double, 3>& direction = driver_direction,
                                                      int steps = 80);

/// The driver's path for a model of `kin`: driver_strain_path in plane
/// strain; in 3-D the same B per step times the direction in the laws' six
/// (11, 22, 33, sqrt2 23, sqrt2 13, sqrt2 12), that of plane strain at 11, 22
/// and 12 and zero elsewhere (as the 3-D full field's driver path).
std::vector<std::vector<double>> driver_strains(const Kinematics& kin, int steps = 80);

/// One macroscopic material point stepped as the driver steps it: the state
/// starts at rest (point_initial_state) and every step integrates the
/// increment from the previous step's state (integrate_point); a failure
/// throws what macroumat itself would. `m` must outlive the point.
class MaterialPoint {
public:
    /// Those of plane strain (a 3-D model's point has m.kin's).
    static constexpr int ndim = point_ndim, ntens = point_ntens, nhist = point_nhist;
    static constexpr double dt = 0.05;  // the time step the driver states (the laws take none)

    explicit MaterialPoint(const microstrctrvs& m);

    /// Load step with the macroscopic strain `eps` (m.kin.ncomp values: 3 in
    /// plane strain, 6 in 3-D); macroumat's lines go to `out`.
    void step(std::span<const double> eps, const Console& out);
    /// The time of the following steps for laws with a viscosity (0, the
    /// start: rate-independent).
    void set_time_step(double dt) noexcept { ws_.set_time_step(dt); }

    std::span<const double> xi() const noexcept { return std::span<const double>(state_).first(nn_); }
    std::span<const double> state() const noexcept { return state_; }
    /// The stress (m.kin.ncomp values) and the tangent (their square, column-major).
    std::span<const double> sig() const noexcept { return sig_; }
    std::span<const double> ctan() const noexcept { return ctan_; }

private:
    const microstrctrvs& m_;
    std::size_t nn_;
    std::vector<double> state_;
    PointWorkspace ws_;
    std::vector<double> sig_, ctan_;
};

}  // namespace rom
