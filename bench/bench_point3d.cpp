// The reduced step of a 3-D model (six components): increments per second of
// the six-component vector kernels (four-wide, where the processor has AVX2)
// against the general loops (which processors without it keep), on one random model of two
// phases (the first plastic) along a plastic path. The variants alternate
// round by round in this one process; each round's wall and CPU time are
// taken, the medians printed with their ratios. The results of every
// variant are checked to be the same bits.
//
//   bench_point3d [--modes N] [--points M1 M2] [--increments K] [--rounds R]
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "reduced/macroumat.h"
#include "reduced/model.h"
#include "timing.h"

namespace {

rom::microstrctrvs random_model(int nn, int M1, int M2, bool lanes) {
    std::mt19937 gen(12345u);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    rom::microstrctrvs m;
    m.kin = rom::Kinematics::solid_hex8();
    m.nn = nn;
    m.nph = 2;
    m.vf = rom::Table<double>(2);
    m.phsvrs.resize(2);
    const int Ms[2] = {M1, M2};
    for (int p = 1; p <= 2; ++p) {
        const int M = Ms[p - 1];
        m.vf(p) = p == 1 ? 0.65 : 0.35;
        m.phase(p).M = M;
        m.phase(p).WW.emplace(M);
        m.phase(p).aa.emplace(M, 6, nn);
        for (int i = 1; i <= M; ++i) {
            (*m.phase(p).WW)(i) = 0.75 / M + u(gen) * 0.5 / M;
            for (int k = 1; k <= nn; ++k)
                for (int j = 1; j <= 6; ++j) (*m.phase(p).aa)(i, j, k) = u(gen);
        }
        if (lanes) rom::build_point_strains(m.phase(p), 6, nn);
    }
    m.loaded = true;
    return m;
}

// One round: the path's increments from rest; the results of the last
// increment appended to `bits`.
void run_path(const rom::microstrctrvs& m, int increments, std::vector<double>& bits) {
    const std::size_t half = rom::history_half(m, 7);
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * half, 0.0);
    rom::MacroumatWorkspace ws(m, 6);
    std::array<double, 6> sig{};
    std::array<double, 36> ctan{};
    double t = 0.05;
    for (int k = 1; k <= increments; ++k, t += 0.05) {
        const double B = std::sin(1.571 * t);
        const std::array<double, 6> eps{0.004 * B, -0.001 * B, 0.0015 * B, 0.002 * B, -0.0025 * B, 0.003 * B};
        const rom::MacroumatResult r =
            rom::macroumat(m, eps, 6, 3, xi, sig, ctan, std::span<const double>(hist).first(half),
                           std::span<double>(hist).subspan(half), 7, ws, rom::Console());
        if (r.status != rom::MacroumatStatus::converged) {
            std::fprintf(stderr, "bench_point3d: increment %d did not converge\n", k);
            std::exit(1);
        }
        std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
    }
    bits.insert(bits.end(), sig.begin(), sig.end());
    bits.insert(bits.end(), ctan.begin(), ctan.end());
    bits.insert(bits.end(), xi.begin(), xi.end());
}

}  // namespace

int main(int argc, char** argv) {
    int nn = 24, M1 = 400, M2 = 200, increments = 14, rounds = 7;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--modes" && i + 1 < argc) nn = std::atoi(argv[++i]);
        else if (a == "--points" && i + 2 < argc) M1 = std::atoi(argv[++i]), M2 = std::atoi(argv[++i]);
        else if (a == "--increments" && i + 1 < argc) increments = std::atoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr, "usage: bench_point3d [--modes N] [--points M1 M2] [--increments K] [--rounds R]\n");
            return 2;
        }
    }
    if (nn < 1 || M1 < 1 || M2 < 1 || increments < 1 || rounds < 1) {
        std::fprintf(stderr, "bench_point3d: every count must be positive\n");
        return 2;
    }
    const rom::microstrctrvs general = random_model(nn, M1, M2, false), lanes = random_model(nn, M1, M2, true);
    struct Variant {
        const char* name;
        const rom::microstrctrvs* m;
        bool four;
        std::vector<bench::Times> times;
        std::vector<double> bits;
    };
    std::vector<Variant> variants{{"general loops", &general, true, {}, {}},
                                  {"kernels, four-wide", &lanes, true, {}, {}}};
    for (int r = 0; r < rounds; ++r)
        for (Variant& v : variants) {
            rom::detail::use_four_wide(v.four);
            std::vector<double> bits;
            v.times.push_back(bench::timed([&] { run_path(*v.m, increments, bits); }));
            if (v.bits.empty()) v.bits = bits;
        }
    rom::detail::use_four_wide(true);
    std::printf("3-D reduced step: %d modes, %d + %d sample points, %d increments per round, %d rounds "
                "(medians; one process, the variants alternated)\n",
                nn, M1, M2, increments, rounds);
    const bench::Times base = bench::median(variants[0].times);
    bool same = true;
    for (const Variant& v : variants) {
        const bench::Times t = bench::median(v.times);
        std::printf("  %-20s %10.1f increments/s wall %10.1f increments/s CPU   x%.2f wall x%.2f CPU\n", v.name,
                    increments / t.wall, increments / t.cpu, base.wall / t.wall, base.cpu / t.cpu);
        same = same && v.bits.size() == variants[0].bits.size() &&
               std::memcmp(v.bits.data(), variants[0].bits.data(), sizeof(double) * v.bits.size()) == 0;
    }
    std::printf("results of every variant the same bits: %s\n", same ? "yes" : "NO");
    return same ? 0 : 1;
}
