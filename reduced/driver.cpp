/*
 * Drives one macroscopic material point of a reduced model through a fixed strain history and
 * records its response. A sine-shaped path is computed first, in three components or spread over
 * six for a 3-D model, and handed step by step to a point that carries its state from one step to
 * the next. The program function loads the model and its materials before building the point,
 * because the point sizes its state and workspace from the model. Strains, stresses and mode
 * coefficients are written after every step, and the two result files are published together once
 * all steps have succeeded.
 */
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

// With 80 steps, t runs from 0.05 to 4 and 1.571 t from 0.079 to about 6.284, one full sine cycle:
// B peaks near step 20, crosses zero near 40, bottoms near 60 and is almost back at zero at 80. A
// count of zero or less gives an empty path.
std::vector<std::array<double, 3>> driver_strain_path(const std::array<double, 3>& direction, int steps) {
    const double dt = 4.0 / steps;  // 0.05 for 80 steps
    std::vector<std::array<double, 3>> path;
    // A negative count cast to size_t would ask for a huge reservation, hence the clamp to zero.
    path.reserve(static_cast<std::size_t>(steps > 0 ? steps : 0));
    double t = dt;
    double B = std::sin(1.571 * t);
    for (int k = 1; k <= steps; ++k) {
        path.push_back({direction[0] * B, direction[1] * B, direction[2] * B});
        // Summing dt carries its rounding along, so k * dt could differ in the last digits of the
        // path.
        t = t + dt;
        if (k < steps) B = std::sin(1.571 * t);
    }
    return path;
}

std::vector<std::vector<double>> driver_strains(const Kinematics& kin, int steps) {
    std::vector<std::vector<double>> path;
    if (kin.dim != 3) {
        for (const auto& e : driver_strain_path(driver_direction, steps)) path.push_back({e[0], e[1], e[2]});
        return path;
    }
    const std::array<double, 6> d{driver_direction[0], driver_direction[1], 0.0, 0.0, 0.0, driver_direction[2]};
    // With the unit direction, the first component is B itself, which then scales all six entries.
    for (const auto& unit : driver_strain_path({1.0, 0.0, 0.0}, steps)) {
        std::vector<double> e(6);
        for (std::size_t i = 0; i < 6; ++i) e[i] = d[i] * unit[0];
        path.push_back(std::move(e));
    }
    return path;
}

MaterialPoint::MaterialPoint(const microstrctrvs& m)
    : m_(m), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), state_(point_state_size(m)), ws_(m),
      sig_(static_cast<std::size_t>(m.kin.ncomp)), ctan_(sig_.size() * sig_.size()) {
    point_initial_state(m, state_);
}

void MaterialPoint::step(std::span<const double> eps, const Console& out) {
    // The same state is input and output, so each accepted step becomes the start of the next and
    // steps must come in path order.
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
    // Cleared first, so that an older error is not taken for a failed read below.
    errno = 0;
    if (!std::getline(in, ack)) {
        // A read that failed (a folder given as input) is not the end of the input.
        if (errno != 0) fail_input(std::string("standard input: cannot be read: ") + std::strerror(errno));
        fail_input("standard input: end of input while waiting for the line that starts the run");
    }

    microstrctrvs m;
    const std::filesystem::path& from = model.empty() ? dir : model;
    setmicrostrctrvs(m, model_kinematics(from), out, from);
    use_folder_materials(m, from, &out);

    // A model whose folder records its trained range: steps beyond it are
    // told (the first one) and counted.
    const std::optional<TrainedLimit> limit = read_trained_limit(from);
    if (limit) out.put(Line() << accuracy_summary(*limit));
    int outside = 0;

    // One history area per plastic phase; with two phases this is 14 * M1.
    MaterialPoint point(m);
    const auto path = driver_strains(m.kin, nsteps);

    const auto at = [&](const char* name) { return dir.empty() ? std::filesystem::path(name) : dir / name; };
    // Flushed every step: a killed run leaves xi.dat.part and sigeps.dat.part
    // with every finished step, the previous results whole.
    ResultSet results;
    OutFile xifile(at("xi.dat"), &results);
    OutFile sigeps(at("sigeps.dat"), &results);
    const std::size_t ncomp = static_cast<std::size_t>(m.kin.ncomp);
    {
        Line zeros;
        // This row is the unloaded start, so sigeps.dat gets 81 rows for 80 steps, while xi.dat
        // gets 80.
        for (std::size_t c = 0; c < 2 * ncomp; ++c) zeros << 0.0;
        sigeps.put(zeros);
    }

    const std::clock_t t0 = std::clock();
    int istp = 1;
    out.put(Line() << "istp=" << istp);
    for (int k = 1; k <= nsteps; ++k) {
        const std::vector<double>& eps = path[static_cast<std::size_t>(k - 1)];
        point.step(eps, out);
        // The post-increment counts each step outside, but equals zero beforehand just once, so
        // the warning appears once.
        if (limit && outside_training(*limit, eps) && outside++ == 0)
            out.put(Line() << "Warning: step" << k << "lies outside the trained range (equivalent strain"
                           << equivalent_strain(eps) << "above the largest trained" << limit->equivalent
                           << "); the model's stated accuracy does not hold there.");
        const std::span<const double> sig = point.sig();
        Line pairs;
        for (std::size_t c = 0; c < ncomp; ++c) pairs << eps[c] << sig[c];
        sigeps.put(pairs);
        xifile.put(Line().reals(point.xi()));
        sigeps.flush();
        xifile.flush();
        istp = k + 1;
        // Announces the step to come, so the last line reads 81.
        out.put(Line() << "istp=" << istp);
    }
    sigeps.close();
    xifile.close();
    // Reached only if no step threw, after both files are closed.
    results.publish();
    const std::clock_t t1 = std::clock();
    out.put(Line() << "CPU time:" << static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
    if (limit && outside > 0) out.put(Line() << "Outside the trained range:" << outside << "of" << nsteps << "steps.");
}

}  // namespace rom
