#include "mixed/paths.h"

#include <string>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/memory.h"

namespace rom::rve {

StrainPath driver_path(const Vec3& direction, double amplitude, int steps) {
    if (steps < 1) fail_input("--steps: expected a positive number of steps, found " + std::to_string(steps));
    check_memory(3.0 * sizeof(double) * steps, "--steps " + std::to_string(steps),
                 "the strains of " + std::to_string(steps) + " steps");
    return driver_strain_path({amplitude * direction[0], amplitude * direction[1], amplitude * direction[2]}, steps);
}

StrainPath read_path(const std::filesystem::path& file) {
    std::int32_t n = 0;
    countlines(file.string(), n, Console());
    if (n < 1) fail_input(file.string() + ": the strain path holds no steps");
    FreeReader in(file, Values::Finite);
    StrainPath path(static_cast<std::size_t>(n));
    for (auto& e : path) in.reals(e);
    return path;
}

}  // namespace rom::rve
