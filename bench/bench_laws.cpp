// Cost of one law evaluation: each law beyond isotropic hardening against the
// isotropic von Mises law, in one process, the two alternated round by round
// (wall and CPU time, medians). Every law runs the same cyclic strain path of
// a point, so that elastic, plastic and reversed steps all count.
//
//   bench_laws [--steps N] [--rounds R]
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "laws/laws.h"
#include "timing.h"

namespace {

using History = std::array<double, rom::history_max>;

// The elastic constants follow from Young's modulus 200000 and Poisson's ratio 0.3: mu = E / (2 (1
// + nu)) = 200000 / 2.6, about 76923, and lambda = E nu / ((1 + nu)(1 - 2 nu)) = 60000 / 0.52,
// about 115385.
rom::PhaseLaw isotropic() {
    rom::PhaseLaw law;
    law.kind = rom::PhaseLaw::Kind::VonMises;
    law.mu = 200000.0 / 2.6;
    law.lambda = 200000.0 * 0.3 / (1.3 * 0.4);
    law.hardening.kind = rom::Hardening::Kind::Voce;
    law.hardening.yield = 200.0, law.hardening.saturation = 60.0, law.hardening.rate = 8.0;
    return law;
}

// The path: a cyclic strain of changing direction, amplitude 0.4 %.
std::vector<std::array<double, 6>> path(int steps) {
    std::vector<std::array<double, 6>> p;
    // Starting at n = 1 makes the first strain nonzero. With 0.05 rad per step the leading
    // component reverses about every 63 steps, while the factors 0.3 and 0.7 give the shears other
    // periods, so the direction keeps changing.
    for (int n = 1; n <= steps; ++n) {
        const double t = 0.05 * n;
        p.push_back({0.004 * std::sin(t), -0.0015 * std::sin(t), 0.0005 * std::cos(t), 0.0002 * std::sin(0.3 * t), 0.0,
                     0.003 * std::sin(0.7 * t)});
    }
    return p;
}

// One pass of the path; returns a sum of the stresses so that nothing is left out.
double pass(const rom::PhaseLaw& law, const std::vector<std::array<double, 6>>& p, double dt) {
    // The history starts at zero in each pass and is carried from step to step, so the rounds
    // repeat the same work from the same virgin state.
    History h{};
    std::array<double, 6> sig{};
    std::array<double, 36> ctan{};
    double energy = 0, sum = 0;
    int corrections = 0;
    for (const auto& eps : p) {
        rom::integrate_law(law, eps, sig, ctan, h, energy, corrections, dt);
        // Index 7 is the second diagonal entry of the 6 x 6 tangent; adding it makes the result
        // depend on the tangent as well as on the stress.
        sum += sig[0] + ctan[7];
    }
    return sum;
}

}  // namespace

int main(int argc, char** argv) {
    int steps = 200000, rounds = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--steps")) steps = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--rounds")) rounds = std::atoi(argv[i + 1]);
        else {
            std::fprintf(stderr, "usage: bench_laws [--steps N] [--rounds R]\n");
            return 2;
        }
    }
    // std::atoi gives 0 for text that is no number, so such arguments end here too. Below, the
    // times are divided by steps and the medians need at least one round.
    if (steps < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_laws: --steps and --rounds must be positive\n");
        return 2;
    }
    const auto p = path(steps);
    const rom::PhaseLaw iso = isotropic();
    // All but trans start as copies of iso and differ from it just by what is added below, so a
    // ratio shows the cost of that addition.
    rom::PhaseLaw one = iso, three = iso, visc = iso, both = iso, trans;
    one.kinematic = {{50000.0, 500.0}};
    three.kinematic = {{50000.0, 500.0}, {15000.0, 80.0}, {2000.0, 0.0}};
    visc.viscosity = 300.0, visc.rate_exponent = 5.0;
    both.kinematic = three.kinematic, both.viscosity = 300.0, both.rate_exponent = 5.0;
    trans.anisotropy.kind = rom::Anisotropy::Kind::Transverse;
    trans.anisotropy.constants = {230000.0, 15000.0, 0.2, 0.4, 9000.0};
    // The axis has unit length: 0.36 + 0.64 = 1.
    trans.anisotropy.axes[0] = {0.0, 0.6, 0.8};
    trans.anisotropy.axes_given = 1;
    // The stiffness is computed from the constants and the axis, so it has to come after both are
    // set.
    trans.anisotropy.stiffness = rom::anisotropic_stiffness(trans.anisotropy);
    // The anisotropic case is elastic, so its base is an elastic law with iso's constants; against
    // von Mises the ratio would mix in the cost of plasticity.
    rom::PhaseLaw elastic;
    elastic.lambda = iso.lambda, elastic.mu = iso.mu;

    struct Case {
        const char* name;
        const rom::PhaseLaw& law;
        double dt;
        const rom::PhaseLaw& base;
        const char* base_name;
    } cases[] = {
        {"one backstress (Armstrong-Frederick)", one, 0.0, iso, "isotropic von Mises"},
        {"three backstresses (Chaboche)", three, 0.0, iso, "isotropic von Mises"},
        {"overstress (K 300, m 5, dt 0.1)", visc, 0.1, iso, "isotropic von Mises"},
        {"three backstresses and overstress", both, 0.1, iso, "isotropic von Mises"},
        {"transversely isotropic elasticity", trans, 0.0, elastic, "isotropic elasticity"},
    };
    std::printf("bench_laws: %d evaluations per round, %d rounds, the two sides alternated; medians "
                "(a shared machine: the ratio is the figure)\n", steps, rounds);
    double sink = 0;
    for (const Case& c : cases) {
        std::vector<bench::Times> a, b;
        for (int r = 0; r < rounds; ++r) {
            // The base runs with dt = 0 and just before the law in the same round, so a slow
            // change in the machine's load falls on both sides alike.
            b.push_back(bench::timed([&] { sink += pass(c.base, p, 0.0); }));
            a.push_back(bench::timed([&] { sink += pass(c.law, p, c.dt); }));
        }
        const bench::Times ta = bench::median(a), tb = bench::median(b);
        std::printf("  %-38s %7.1f ns (CPU %7.1f)  against %-22s %7.1f ns (CPU %7.1f): ratio %.2f (CPU %.2f)\n", c.name,
                    1e9 * ta.wall / steps, 1e9 * ta.cpu / steps, c.base_name, 1e9 * tb.wall / steps,
                    1e9 * tb.cpu / steps, ta.wall / tb.wall, ta.cpu / tb.cpu);
    }
    // Printing the sum makes the results of the timed passes observable, so the compiler cannot
    // drop them.
    std::printf("  (checksum %.6g)\n", sink);
    return 0;
}
