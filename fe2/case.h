#pragma once
// The case file of a macroscopic computation (TOML): the mesh, the reduced
// model of every region, the boundary conditions per physical group with
// their amplitudes, the load steps, the Newton tolerances and the outputs.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/vtkio.h"

namespace rom::fe2 {

/// A piecewise-linear function of the load factor, constant beyond its ends.
/// Without points it is the load factor itself.
struct Amplitude {
    std::string name;
    std::vector<std::pair<double, double>> points;  ///< (load factor, value), increasing load factors
    double operator()(double lambda) const;
};

struct BoundaryCondition {
    std::string group;
    std::optional<double> ux, uy;                  ///< prescribed displacement components
    std::optional<double> uz;                      ///< of a 3-D part
    std::optional<std::array<double, 2>> traction; ///< force per unit length, global x y (per unit area on a 3-D part)
    std::optional<double> traction_z;              ///< the third component of a 3-D part's traction [tx, ty, tz]
    std::optional<std::array<double, 3>> strain;   ///< u = eps . x on the group: eps11 eps22 eps12 (tensor shear)
    int amplitude = -1;                            ///< index into Case::amplitudes, -1: the load factor
    long line = 0;                                 ///< the [[bc]] table's line in the case file
};

struct Region {
    std::string group;
    std::filesystem::path model;  ///< absolute, or relative to the current folder
    bool full_field = false;      ///< the unit cell's full-field model at every point instead of the reduced one
    bool adaptive = false;        ///< the reduced model within its trained range, the full field once a point leaves it
    long line = 0;
};

struct Case {
    std::filesystem::path file;                ///< the case file itself
    std::filesystem::path mesh;                ///< resolved against the case file's folder
    long mesh_line = 0;
    std::vector<Region> regions;
    std::vector<BoundaryCondition> bcs;
    std::vector<Amplitude> amplitudes;
    std::vector<double> factors;               ///< load factor at the end of every step
    /// Time (s) at the end of every step ([steps] time or time_step), for the
    /// laws with a viscosity; empty: none, every increment rate-independent.
    std::vector<double> times;
    double rtol = 1e-8, atol = 1e-9;           ///< global Newton: residual norm tolerances
    int max_iterations = 20;                   ///< global Newton corrections per increment
    int cutbacks = 6;                          ///< halvings of an increment before the run stops
    std::filesystem::path output = "results";  ///< output folder, resolved against the case file's folder
    int fields_every = 1;                      ///< write the fields every that many steps (and the last)
    bool plot = true;                          ///< draw the curve with gnuplot when it is installed
    vtk::Encoding encoding = vtk::Encoding::Binary;  ///< of the fields' data arrays: Binary, Zlib or Exact

    /// The amplitude value of a boundary condition at load factor lambda.
    double amplitude(const BoundaryCondition& bc, double lambda) const {
        return bc.amplitude < 0 ? lambda : amplitudes[static_cast<std::size_t>(bc.amplitude)](lambda);
    }
    /// The time (s) of the increment from load factor `from` to `to` within
    /// step k (1-based), the time linear in the load factor across the step;
    /// 0 without times.
    double time_step(std::size_t k, double from, double to) const {
        if (times.empty()) return 0.0;
        const double l0 = k > 1 ? factors[k - 2] : 0.0, t0 = k > 1 ? times[k - 2] : 0.0;
        const double rate = (times[k - 1] - t0) / (factors[k - 1] - l0);
        return (to - from) * rate;
    }
    /// "file:line" of a place in the case file.
    std::string where(long line) const { return file.string() + ":" + std::to_string(line); }
};

/// The encoding of the fields named as microfields names its own: "binary"
/// (base64), "zlib" (base64 of zlib-compressed blocks) or "ascii" (every
/// value's shortest text: the Exact encoding); none for any other name.
std::optional<vtk::Encoding> fields_encoding(std::string_view name);

/// Reads and checks a case file. Every error (a syntax error, an unknown key,
/// a value of the wrong kind or range, a missing key) is an input error
/// naming the file and the line.
Case read_case(const std::filesystem::path& file);

}  // namespace rom::fe2
