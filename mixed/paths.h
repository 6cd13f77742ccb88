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

}  // namespace rom::rve
