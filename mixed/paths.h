#pragma once
// Macroscopic strain paths: the driver's load/unload/reverse history at any
// direction, amplitude and number of steps, and paths read from files.
#include <array>
#include <filesystem>
#include <vector>

#include "reduced/driver.h"

namespace rom::rve {

using Vec3 = std::array<double, 3>;

/// A macroscopic strain path: one strain per load step.
using StrainPath = std::vector<Vec3>;

/// The driver's path (rompoint's driver_strain_path): t = dt, dt + dt, ...
/// (repeated addition, dt = 4 / steps, 0.05 for 80 steps), B = sin(1.571 t),
/// eps = (amplitude d_i) B. Fewer than one step is an input error.
StrainPath driver_path(const Vec3& direction = driver_direction, double amplitude = 1.0,
                       int steps = 80);

/// A path from a file of strain triples, one step per line.
StrainPath read_path(const std::filesystem::path& file);

/// A strain path of a 3-D cell: six components per step in the laws' order
/// 11, 22, 33, 23, 13, 12 (shears sqrt(2) times the tensor component).
using StrainPath6 = std::vector<std::array<double, 6>>;
/// driver_path of six components: the same B per step, eps_i = (amplitude d_i) B.
StrainPath6 driver_path6(const std::array<double, 6>& direction, double amplitude = 1.0, int steps = 80);
/// A path from a file of six strain components per line.
StrainPath6 read_path6(const std::filesystem::path& file);
/// The driver's direction in the laws' six: that of plane strain at 11 and 12.
inline constexpr std::array<double, 6> driver_direction6{driver_direction[0], driver_direction[1], 0.0,
                                                         0.0, 0.0, driver_direction[2]};

}  // namespace rom::rve
