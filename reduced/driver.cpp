#include "reduced/driver.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "reduced/loader.h"
#include "reduced/macroumat.h"
#include "laws/materials.h"
#include "reduced/model.h"
#include "reduced/range.h"

namespace rom {

std::vector<std::array<double, 3>> driver_strain_path(const std::array<double, 3>& direction, int steps) {
    const double dt = 4.0 / steps;  // 0.05 for 80 steps
    std::vector<std::array<double, 3>> path;
    path.reserve(static_cast<std::size_t>(steps > 0 ? steps : 0));
    double t = dt;
    double B = std::sin(1.571 * t);
    for (int k = 1; k <= steps; ++k) {
        path.push_back({direction[0] * B, direction[1] * B, direction[2] * B});
        t = t + dt;
        if (k < steps) B = std::sin(1.571 * t);
    }
    return path;
}

MaterialPoint::MaterialPoint(const microstrctrvs& m)
    : m_(m), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), state_(point_state_size(m)), ws_(m) {
    point_initial_state(m, state_);
}

void MaterialPoint::step(std::span<const double> eps, const Console& out) {
    if (integrate_point(m_, eps, state_, state_, sig_, ctan_, ws_, out) != PointStatus::converged)
        raise_point_failure(ws_);
}

void rompoint_driver(std::istream& in, const Console& out, const std::filesystem::path& dir,
                     const std::filesystem::path& model) {
    constexpr int nsteps = 80;
    const std::string stars(57, '*');
    out.put(Line() << stars);
    out.put(Line() << "Todos:");
    out.put(Line() << " -Maybe replace inverse by lin. solver");
    out.put(Line() << stars);
    out.put(Line() << " ");
    out.put(Line() << "Warning: assuming symmetric system matrix!!! ");
    out.put(Line() << " ");
    out.put(Line() << "Warning: implementation currently v. Mises Test. Prvw-subroutine not yet working for that!!!");

    std::string ack;
    errno = 0;
    if (!std::getline(in, ack)) {
        // A read that failed (a folder given as input) is not the end of the input.
        if (errno != 0) fail_input(std::string("standard input: cannot be read: ") + std::strerror(errno));
        fail_input("standard input: end of input while waiting for the line that starts the run");
    }

    microstrctrvs m;
    const std::filesystem::path& from = model.empty() ? dir : model;
    setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), out, from);
    use_folder_materials(m, from, &out);

    // A model whose folder records its trained range: steps beyond it are
    // told (the first one) and counted.
    const std::optional<TrainedLimit> limit = read_trained_limit(from);
    int outside = 0;

    // One history area per plastic phase; with two phases this is 14 * M1.
    MaterialPoint point(m);
    const auto path = driver_strain_path(driver_direction, nsteps);

    const auto at = [&](const char* name) { return dir.empty() ? std::filesystem::path(name) : dir / name; };
    // Flushed every step: a killed run leaves xi.dat.part and sigeps.dat.part
    // with every finished step, the previous results whole.
    ResultSet results;
    OutFile xifile(at("xi.dat"), &results);
    OutFile sigeps(at("sigeps.dat"), &results);
    sigeps.put(Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0);

    const std::clock_t t0 = std::clock();
    int istp = 1;
    out.put(Line() << "istp=" << istp);
    for (int k = 1; k <= nsteps; ++k) {
        const auto& eps = path[static_cast<std::size_t>(k - 1)];
        point.step(eps, out);
        if (limit && outside_training(*limit, eps) && outside++ == 0)
            out.put(Line() << "Warning: step" << k << "lies outside the trained range (equivalent strain"
                           << equivalent_strain(eps) << "above the largest trained" << limit->equivalent
                           << "); the model's stated accuracy does not hold there.");
        const auto& sig = point.sig();
        sigeps.put(Line() << eps[0] << sig[0] << eps[1] << sig[1] << eps[2] << sig[2]);
        xifile.put(Line().reals(point.xi()));
        sigeps.flush();
        xifile.flush();
        istp = k + 1;
        out.put(Line() << "istp=" << istp);
    }
    sigeps.close();
    xifile.close();
    results.publish();
    const std::clock_t t1 = std::clock();
    out.put(Line() << "CPU time:" << static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
    if (limit && outside > 0) out.put(Line() << "Outside the trained range:" << outside << "of" << nsteps << "steps.");
}

}  // namespace rom
