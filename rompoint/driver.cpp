/*
 * Drives the reduced model through one prescribed two-dimensional strain history and records the
 * response. After one input line the model is loaded; then each step forms a strain, has macroumat
 * solve for stress and mode coefficients, writes both and carries the new history over. The steps
 * depend on their order, since xi and hist pass the state from one to the next.
 */
#include "rompoint/driver.h"

#include <array>
#include <cmath>
#include <ctime>
#include <string>
#include <vector>

#include "aux/error.h"
#include "rompoint/loader.h"
#include "rompoint/macroumat.h"
#include "rompoint/model.h"

namespace rom {

void rompoint_driver(std::istream& in, const Console& out, const std::filesystem::path& dir) {
    constexpr int ndim = 2, nenmic = 4, ntens = 3, nhist = 7, nsteps = 80;
    constexpr double dt = 0.05;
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
    if (!std::getline(in, ack))
        fail_input("standard input: end of input while waiting for the line that starts the run");

    microstrctrvs m;
    setmicrostrctrvs(m, ndim, nenmic, out, dir);

    // One history area per plastic phase; with two phases this is 14 * M1.
    const std::size_t half = history_half(m, nhist);
    // The first half holds the state at the start of a step, the second half receives the state at
    // its end.
    std::vector<double> hist(2 * half, 0.0);
    // Starting guess of the first step; later steps start from the previous solution.
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6);

    const auto at = [&](const char* name) { return dir.empty() ? std::filesystem::path(name) : dir / name; };
    OutFile xifile(at("xi.dat"));
    OutFile sigeps(at("sigeps.dat"));
    sigeps.put(Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0);

    const std::clock_t t0 = std::clock();
    int istp = 1;
    out.put(Line() << "istp=" << istp);
    double t = 0.05;
    double B = std::sin(1.571 * t);
    std::array<double, ntens> eps{}, sig{};
    std::array<double, ntens * ntens> ctan{};
    for (int k = 1; k <= nsteps; ++k) {
        // The third entry is the shear times sqrt(2), so its tensor amplitude is 0.01. At k = 1, B
        // = sin(0.07855) = 0.07847, giving strains of about 7.85e-5, 0 and -1.11e-3. At k = 80 the
        // argument reaches 6.284, one full sine cycle.
        eps = {0.001 * B, 0.0 * B, -0.014142135623730952 * B};
        macroumat(m, eps, dt, ntens, ndim, xi, sig, ctan, hist, nhist, out);
        sigeps.put(Line() << eps[0] << sig[0] << eps[1] << sig[1] << eps[2] << sig[2]);
        xifile.put(Line().reals(xi));
        // Without this copy every step would start again from the initial history.
        std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
        t = t + 0.05;
        istp = k + 1;
        out.put(Line() << "istp=" << istp);
        if (k < nsteps) B = std::sin(1.571 * t);
    }
    sigeps.close();
    xifile.close();
    const std::clock_t t1 = std::clock();
    out.put(Line() << "CPU time:" << static_cast<double>(t1 - t0) / CLOCKS_PER_SEC);
}

}  // namespace rom
