/*
 * Builds strain paths from the driver's load history or from files, with three or six components
 * per step. The six-component driver path takes its time factors from the three-component one, so
 * both follow the same history.
 */
#include "mixed/paths.h"

#include <string>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/memory.h"

namespace rom::rve {

StrainPath driver_path(const Vec3& direction, double amplitude, int steps) {
    if (steps < 1) fail_input("--steps: expected a positive number of steps, found " + std::to_string(steps));
    // Checked before the path is built; 80 steps need 1920 bytes. The factor 3.0 makes the product
    // a double, which cannot overflow as an int would.
    check_memory(3.0 * sizeof(double) * steps, "--steps " + std::to_string(steps),
                 "the strains of " + std::to_string(steps) + " steps");
    return driver_strain_path({amplitude * direction[0], amplitude * direction[1], amplitude * direction[2]}, steps);
}

StrainPath read_path(const std::filesystem::path& file) {
    std::int32_t n = 0;
    // The line count fixes the number of steps before any value is read.
    countlines(file.string(), n, Console());
    if (n < 1) fail_input(file.string() + ": the strain path holds no steps");
    FreeReader in(file, Values::Finite);
    StrainPath path(static_cast<std::size_t>(n));
    for (auto& e : path) in.reals(e);
    return path;
}

StrainPath6 driver_path6(const std::array<double, 6>& direction, double amplitude, int steps) {
    // Unit direction and amplitude leave the bare factor in component 0; amplitude 0.01, direction
    // 0.5 and factor 0.8 then give 0.004.
    const StrainPath unit = driver_path({1.0, 0.0, 0.0}, 1.0, steps);  // B of every step
    StrainPath6 path(unit.size());
    for (std::size_t k = 0; k < unit.size(); ++k)
        for (std::size_t i = 0; i < 6; ++i) path[k][i] = (amplitude * direction[i]) * unit[k][0];
    return path;
}

StrainPath6 read_path6(const std::filesystem::path& file) {
    std::int32_t n = 0;
    countlines(file.string(), n, Console());
    if (n < 1) fail_input(file.string() + ": the strain path holds no steps");
    FreeReader in(file, Values::Finite);
    StrainPath6 path(static_cast<std::size_t>(n));
    for (auto& e : path) in.reals(e);
    return path;
}

}  // namespace rom::rve
