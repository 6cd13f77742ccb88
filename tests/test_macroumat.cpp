#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

#include "toolkit/error.h"
#include "laws/laws.h"
#include "reduced/loader.h"
#include "reduced/macroumat.h"
#include "reduced/point.h"
#include "testutil.h"

using namespace rom;

namespace {

// A model built in memory: phases given by their sample points.
struct PhaseSpec {
    double vf;
    std::vector<double> weights;
    std::vector<std::array<double, 3>> strains;  // per point and mode: strains[(i-1)*nn + (k-1)]
};

microstrctrvs make_model(int nn, const std::vector<PhaseSpec>& phases) {
    microstrctrvs m;
    m.nn = nn;
    m.nph = static_cast<int>(phases.size());
    m.vf = Table<double>(m.nph);
    m.phsvrs.resize(phases.size());
    for (int p = 1; p <= m.nph; ++p) {
        const PhaseSpec& s = phases[p - 1];
        const int M = static_cast<int>(s.weights.size());
        m.vf(p) = s.vf;
        m.phase(p).M = M;
        m.phase(p).WW.emplace(M);
        m.phase(p).aa.emplace(M, 3, nn);
        for (int i = 1; i <= M; ++i) {
            (*m.phase(p).WW)(i) = s.weights[i - 1];
            for (int k = 1; k <= nn; ++k)
                for (int j = 1; j <= 3; ++j) (*m.phase(p).aa)(i, j, k) = s.strains[(i - 1) * nn + (k - 1)][j - 1];
        }
    }
    m.loaded = true;
    return m;
}

struct Result {
    std::array<double, 3> sig{};
    std::array<double, 9> ctan{};
    std::string out;
    int iterations = 0;
};

Result call(const microstrctrvs& m, const std::array<double, 3>& eps, std::vector<double>& xi,
            std::vector<double>& hist, double dt = 0.05) {
    Result r;
    std::ostringstream os;
    macroumat(m, eps, dt, 3, 2, xi, r.sig, r.ctan, hist, 7, Console(os));
    r.out = os.str();
    for (std::size_t p = 0; (p = r.out.find("norm2(RR)=", p)) != std::string::npos; ++p) ++r.iterations;
    return r;
}

microstrctrvs load_golden(const char* name) {
    microstrctrvs m;
    setmicrostrctrvs(m, 2, 4, Console(), romtest::data_dir() / "golden" / name / "input");
    return m;
}

// Strain of the driver's path at load time t.
std::array<double, 3> path_strain(double t) {
    const double B = std::sin(1.571 * t);
    return {0.001 * B, 0.0 * B, -0.014142135623730952 * B};
}

}  // namespace

TEST(Macroumat, WorkedExampleOneElasticPhaseOneMode) {
    const microstrctrvs m = make_model(1, {{1.0, {1.0}, {{1.0, 0.0, 0.0}}}});
    const std::array<double, 3> eps{1e-3, 2e-3, 3e-3};
    std::vector<double> xi{1e-6}, hist;
    const Result r = call(m, eps, xi, hist);
    EXPECT_EQ(r.iterations, 2);
    EXPECT_NEAR(xi[0], -eps[0] - eps[1] / 3, 1e-15);
    EXPECT_NEAR(r.sig[0], 0.0, 1e-9);
    EXPECT_NEAR(r.sig[1], 320000 * eps[1], 1e-9);
    EXPECT_NEAR(r.sig[2], 240000 * eps[2], 1e-9);
    const std::array<double, 9> expect{0, 0, 0, 0, 320000, 0, 0, 0, 240000};
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.ctan[i], expect[i], 1e-9) << i;
    EXPECT_NE(r.out.find(" converged.\n  \n"), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 15), " converged.\n  \n");
}

TEST(Macroumat, NoModesGivesTheWeightedPointAverage) {
    // Two elastic-last phases cannot exist: phase 1 is plastic, phase 2 elastic.
    const microstrctrvs m = make_model(0, {{0.75, {0.5, 0.5}, {}}, {0.25, {1.0}, {}}});
    const std::array<double, 3> eps{1e-5, -2e-5, 3e-5};  // elastic for the plasticity law
    std::vector<double> xi, hist(2 * history_half(m, 7), 0.0);
    const Result r = call(m, eps, xi, hist);
    EXPECT_EQ(r.out, " norm2(RR)=   0.0000000000000000     \n converged.\n  \n");
    std::array<double, 6> e6{eps[0], eps[1], 0, 0, 0, eps[2]}, s1{}, s2{}, ep{};
    std::array<double, 36> c1{}, c2{};
    double alpha = 0, energy = 0;
    umatvmisesisotrhard(e6, s1, c1, ep, alpha);
    umat02(e6, energy, s2, c2);
    const int map[3] = {0, 1, 5};
    for (int a = 0; a < 3; ++a) {
        EXPECT_DOUBLE_EQ(r.sig[a], 0.75 * (0.5 * s1[map[a]] + 0.5 * s1[map[a]]) + 0.25 * s2[map[a]]);
        for (int b = 0; b < 3; ++b)
            EXPECT_DOUBLE_EQ(r.ctan[a + 3 * b], 0.75 * (0.5 * c1[map[a] + 6 * map[b]] + 0.5 * c1[map[a] + 6 * map[b]]) +
                                                    0.25 * c2[map[a] + 6 * map[b]]);
    }
}

TEST(Macroumat, EmptyPhaseContributesNothing) {
    const PhaseSpec elastic{1.0, {1.0}, {{1.0, 0.0, 0.0}}};
    const microstrctrvs with = make_model(1, {{0.3, {}, {}}, elastic});
    const microstrctrvs without = make_model(1, {elastic});
    const std::array<double, 3> eps{1e-3, 2e-3, 3e-3};
    std::vector<double> xa{1e-6}, xb{1e-6}, hist;
    const Result a = call(with, eps, xa, hist), b = call(without, eps, xb, hist);
    EXPECT_EQ(a.sig, b.sig);
    EXPECT_EQ(a.ctan, b.ctan);
    EXPECT_EQ(xa, xb);
}

TEST(Macroumat, OnePhaseLeavesTheHistoryUntouchedAndDtHasNoEffect) {
    const microstrctrvs m = make_model(1, {{1.0, {1.0}, {{1.0, 0.5, 0.0}}}});
    std::vector<double> hist(14, 3.25), xa{1e-6}, xb{1e-6};
    const Result a = call(m, {1e-3, 2e-3, 3e-3}, xa, hist, 0.05);
    const Result b = call(m, {1e-3, 2e-3, 3e-3}, xb, hist, 1e9);
    EXPECT_EQ(hist, std::vector<double>(14, 3.25));
    EXPECT_EQ(a.sig, b.sig);
    EXPECT_EQ(a.ctan, b.ctan);
    EXPECT_EQ(a.out, b.out);
}

TEST(Macroumat, SecondCallWithTheReturnedCoefficientsConvergesAtOnce) {
    const microstrctrvs m = load_golden("tiny3m");
    std::vector<double> xi(m.nn, 1e-6), hist(2 * history_half(m, 7), 0.0);
    const auto eps = path_strain(0.05 * 18);  // plastic by then in one step from zero history
    const Result first = call(m, eps, xi, hist);
    const std::vector<double> xi1 = xi, hist1 = hist;
    const Result second = call(m, eps, xi, hist);
    EXPECT_GT(first.iterations, 1);
    EXPECT_EQ(second.iterations, 1);
    EXPECT_EQ(first.sig, second.sig);
    EXPECT_EQ(first.ctan, second.ctan);
    EXPECT_EQ(hist, hist1);
    EXPECT_EQ(xi, xi1);
    // The old half is never written.
    for (std::size_t i = 0; i < history_half(m, 7); ++i) EXPECT_EQ(hist[i], 0.0);
    // and the step was plastic: some accumulated plastic strain in the new half.
    double alpha = 0;
    for (std::size_t i = history_half(m, 7) + 6; i < hist.size(); i += 7) alpha += hist[i];
    EXPECT_GT(alpha, 0.0);
}

TEST(Macroumat, TangentMatchesCentralDifferencesInAPlasticStep) {
    for (const char* name : {"tiny3m", "g5"}) {
        const microstrctrvs m = load_golden(name);
        const std::size_t half = history_half(m, 7);
        std::vector<double> xi(m.nn, 1e-6), hist(2 * half, 0.0);
        double t = 0.05;
        for (int k = 1; k <= 14; ++k, t += 0.05) {  // into the plastic range
            std::array<double, 3> sig{};
            std::array<double, 9> ctan{};
            macroumat(m, path_strain(t), 0.05, 3, 2, xi, sig, ctan, hist, 7, Console());
            std::copy(hist.begin() + half, hist.end(), hist.begin());
        }
        const auto eps = path_strain(t);
        std::vector<double> x0 = xi, h0 = hist;
        const Result base = call(m, eps, x0, h0);
        const double h = 1e-8;
        for (int j = 0; j < 3; ++j) {
            auto ep = eps, em = eps;
            ep[j] += h;
            em[j] -= h;
            std::vector<double> xp = x0, xm = x0, hp = hist, hm = hist;
            const Result rp = call(m, ep, xp, hp), rm = call(m, em, xm, hm);
            for (int i = 0; i < 3; ++i) {
                const double fd = (rp.sig[i] - rm.sig[i]) / (2 * h);
                EXPECT_NEAR(base.ctan[i + 3 * j], fd, 1e-5 * 3e5) << name << " entry " << i << "," << j;
            }
        }
    }
}

TEST(Macroumat, ThreePlasticPhasesKeepSeparateHistories) {
    // Phases 1-3 plastic with 2, 3 and 1 points, phase 4 elastic.
    const std::array<double, 3> a{1.0, 0.0, 0.2};
    const microstrctrvs m = make_model(1, {{0.2, {0.5, 0.5}, {a, a}},
                                           {0.3, {0.2, 0.3, 0.5}, {a, a, a}},
                                           {0.1, {1.0}, {a}},
                                           {0.4, {1.0}, {{0.1, 0.0, 0.0}}}});
    const std::size_t half = history_half(m, 7);
    ASSERT_EQ(half, 7u * 6u);
    std::vector<double> xi{1e-6}, hist(2 * half, 0.0);
    call(m, {0.003, 0.0, -0.004}, xi, hist);
    for (std::size_t i = 0; i < half; ++i) EXPECT_EQ(hist[i], 0.0);
    // Every plastic point has its own slot, written with its own state.
    for (int s = 0; s < 6; ++s) EXPECT_GT(hist[half + 7 * s + 6], 0.0) << "slot " << s;
}

TEST(Macroumat, NotANumberNeverConvergesAndStopsAfterTwentyCorrections) {
    const microstrctrvs m = make_model(1, {{1.0, {1.0}, {{1.0, 0.0, 0.0}}}});
    std::vector<double> xi{1e-6}, hist;
    std::array<double, 3> sig{};
    std::array<double, 9> ctan{};
    std::ostringstream os;
    try {
        macroumat(m, std::array<double, 3>{NAN, 0.0, 0.0}, 0.05, 3, 2, xi, sig, ctan, hist, 7, Console(os));
        FAIL() << "converged on NaN";
    } catch (const Error& e) {
        EXPECT_EQ(e.kind(), ErrorKind::Stop);
        EXPECT_STREQ(e.what(), "Stop: Newton not converging.");
    }
    std::string expect;
    for (int i = 0; i < 20; ++i) expect += " norm2(RR)=                       NaN\n";
    EXPECT_EQ(os.str(), expect);
}

TEST(Macroumat, ResidualNormIsTheScaledSumOfSquares) {
    EXPECT_EQ(norm2(std::vector<double>{}), 0.0);
    EXPECT_EQ(norm2(std::vector<double>{3.0, -4.0}), 5.0);
    EXPECT_EQ(norm2(std::vector<double>{1e300, 1e300}), std::sqrt(2.0) * 1e300);  // no overflow
    EXPECT_TRUE(std::isnan(norm2(std::vector<double>{1.0, NAN})));
}

TEST(Macroumat, ConvergenceTestIsStrict) {
    // One elastic point whose residual is its first stress: find a start value
    // whose residual norm is exactly 1e-10, then its lower neighbour.
    const microstrctrvs m = make_model(1, {{1.0, {1.0}, {{1.0, 0.0, 0.0}}}});
    const auto residual = [](double x) { return 240000 * x + 120000 * (x + 0.0 + 0.0); };
    double x = 1e-10 / 360000;
    for (int i = 0; i < 64 && residual(x) != 1e-10; ++i)
        x = std::nextafter(x, residual(x) < 1e-10 ? 1.0 : 0.0);
    ASSERT_EQ(residual(x), 1e-10);
    double below = x;
    while (residual(below) >= 1e-10) below = std::nextafter(below, 0.0);
    std::vector<double> hist, xa{x}, xb{below};
    const Result at = call(m, {0.0, 0.0, 0.0}, xa, hist);
    const Result under = call(m, {0.0, 0.0, 0.0}, xb, hist);
    EXPECT_EQ(at.out.substr(0, 40), " norm2(RR)=   1.0000000000000000E-010\n n");
    EXPECT_EQ(at.iterations, 2);
    EXPECT_EQ(under.iterations, 1);
}

// The step's kernels with the modes across vector lanes (four-wide where the
// processor has AVX2, two-wide otherwise) against the general loops of a
// model without its point-by-point strains: the same bits along a plastic
// path, for mode counts that fill the lanes and that do not.
TEST(Macroumat, VectorKernelsGiveTheBitsOfTheGeneralLoops) {
    std::vector<microstrctrvs> models;
    models.push_back(load_golden("tiny3m"));
    models.push_back(load_golden("g5"));
    for (const int nn : {1, 8, 13, 30}) {  // random models: two phases of 9 and 6 points
        std::mt19937 gen(static_cast<unsigned>(nn));
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<PhaseSpec> phases(2);
        for (int p = 0; p < 2; ++p) {
            const int M = p == 0 ? 9 : 6;
            phases[static_cast<std::size_t>(p)].vf = p == 0 ? 0.7 : 0.3;
            phases[static_cast<std::size_t>(p)].weights.assign(static_cast<std::size_t>(M), 1.0 / M);
            for (int i = 0; i < M * nn; ++i) phases[static_cast<std::size_t>(p)].strains.push_back({u(gen), u(gen), u(gen)});
        }
        microstrctrvs m = make_model(nn, phases);
        for (int p = 1; p <= m.nph; ++p) build_point_strains(m.phase(p), 3, nn);
        models.push_back(std::move(m));
    }
    for (const microstrctrvs& loaded : models) {
        microstrctrvs general = loaded;
        for (Phsvrstpe& ph : general.phsvrs) ph.ak = PointStrains{};
        ASSERT_FALSE(loaded.phase(1).ak.values.empty());
        const auto run = [&](const microstrctrvs& m, bool four) {
            detail::use_four_wide(four);
            const std::size_t half = history_half(m, 7);
            std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * half, 0.0), all;
            double t = 0.05;
            for (int k = 1; k <= 16; ++k, t += 0.05) {
                const Result r = call(m, path_strain(t), xi, hist);
                all.insert(all.end(), r.sig.begin(), r.sig.end());
                all.insert(all.end(), r.ctan.begin(), r.ctan.end());
                all.insert(all.end(), xi.begin(), xi.end());
                all.insert(all.end(), hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end());
                std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
            }
            detail::use_four_wide(true);
            return all;
        };
        const std::vector<double> reference = run(general, true);
        for (const bool four : {false, true}) {
            const std::vector<double> lanes = run(loaded, four);
            ASSERT_EQ(lanes.size(), reference.size());
            EXPECT_EQ(std::memcmp(lanes.data(), reference.data(), sizeof(double) * lanes.size()), 0)
                << loaded.nn << " modes, " << (four ? "four" : "two") << "-wide";
        }
    }
}

// The 3-D step (six components) of a model whose modes and strains leave the
// 33, 23 and 13 components out gives the plane-strain step's bits in the
// plane components: the laws see the same strains, and every sum only gains
// zero terms.
TEST(Macroumat, SolidStepOfAPlaneModelGivesThePlaneBits) {
    constexpr std::array<int, 3> slot{0, 1, 5};
    for (const int nn : {1, 8}) {
        std::mt19937 gen(static_cast<unsigned>(nn) + 100u);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<PhaseSpec> phases(2);
        for (int p = 0; p < 2; ++p) {
            const int M = p == 0 ? 7 : 5;
            phases[static_cast<std::size_t>(p)].vf = p == 0 ? 0.6 : 0.4;
            phases[static_cast<std::size_t>(p)].weights.assign(static_cast<std::size_t>(M), 1.0 / M);
            for (int i = 0; i < M * nn; ++i) phases[static_cast<std::size_t>(p)].strains.push_back({u(gen), u(gen), u(gen)});
        }
        const microstrctrvs plane = make_model(nn, phases);
        microstrctrvs solid = plane;
        for (int p = 1; p <= solid.nph; ++p) {
            const Table<double>& a2 = *plane.phase(p).aa;
            Table<double> a3(a2.extent(1), 6, nn);
            for (int i = 1; i <= a2.extent(1); ++i)
                for (int k = 1; k <= nn; ++k)
                    for (int j = 1; j <= 3; ++j) a3(i, slot[static_cast<std::size_t>(j - 1)] + 1, k) = a2(i, j, k);
            solid.phase(p).aa = std::move(a3);
        }
        const std::size_t half = history_half(plane, 7);
        std::vector<double> xi2(static_cast<std::size_t>(nn), 1e-6), xi3 = xi2, h2(2 * half, 0.0), h3 = h2;
        double t = 0.05;
        for (int k = 1; k <= 12; ++k, t += 0.05) {
            const std::array<double, 3> e2 = path_strain(t);
            std::array<double, 6> e3{};
            for (int c = 0; c < 3; ++c) e3[static_cast<std::size_t>(slot[static_cast<std::size_t>(c)])] = e2[static_cast<std::size_t>(c)];
            const Result r2 = call(plane, e2, xi2, h2);
            std::array<double, 6> sig3{};
            std::array<double, 36> ctan3{};
            std::ostringstream os;
            macroumat(solid, e3, 0.05, 6, 3, xi3, sig3, ctan3, h3, 7, Console(os));
            EXPECT_EQ(os.str(), r2.out) << "step " << k;
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(sig3[static_cast<std::size_t>(slot[static_cast<std::size_t>(a)])], r2.sig[static_cast<std::size_t>(a)]) << k;
                for (int b = 0; b < 3; ++b)
                    EXPECT_EQ(ctan3[static_cast<std::size_t>(slot[static_cast<std::size_t>(a)] + 6 * slot[static_cast<std::size_t>(b)])],
                              r2.ctan[static_cast<std::size_t>(a + 3 * b)])
                        << k;
            }
            EXPECT_NE(sig3[2], 0.0);  // the plane-strain 33 stress
            EXPECT_EQ(xi3, xi2);
            EXPECT_EQ(h3, h2);
            std::copy(h2.begin() + static_cast<std::ptrdiff_t>(half), h2.end(), h2.begin());
            std::copy(h3.begin() + static_cast<std::ptrdiff_t>(half), h3.end(), h3.begin());
        }
        EXPECT_TRUE(std::any_of(h2.begin(), h2.end(), [](double v) { return v != 0.0; }));  // a plastic path
    }
}

namespace {

// A random model of two phases (M1 and M2 points, nn modes), with or without
// the point-by-point strains per phase.
microstrctrvs random_model(int nn, int M1, int M2, bool lanes1, bool lanes2, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    std::vector<PhaseSpec> phases(2);
    const int Ms[2] = {M1, M2};
    for (int p = 0; p < 2; ++p) {
        PhaseSpec& s = phases[static_cast<std::size_t>(p)];
        s.vf = p == 0 ? 0.65 : 0.35;
        for (int i = 0; i < Ms[p]; ++i) s.weights.push_back(0.5 / Ms[p] + u(gen) * 0.5 / Ms[p] + 0.25 / Ms[p]);
        for (int i = 0; i < Ms[p] * nn; ++i) s.strains.push_back({u(gen), u(gen), u(gen)});
    }
    microstrctrvs m = make_model(nn, phases);
    if (lanes1) build_point_strains(m.phase(1), 3, nn);
    if (lanes2) build_point_strains(m.phase(2), 3, nn);
    return m;
}

// Stress, tangent, coefficients and new history of every step of a plastic
// path, the steps through one workspace kept from call to call (`keep`) or
// through the call that makes its own.
std::vector<double> path_bits(const microstrctrvs& m, bool four, bool keep, int steps = 14) {
    detail::use_four_wide(four);
    const std::size_t half = history_half(m, 7);
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * half, 0.0), all;
    MacroumatWorkspace ws(m, 3);
    double t = 0.05;
    for (int k = 1; k <= steps; ++k, t += 0.05) {
        std::array<double, 3> sig{};
        std::array<double, 9> ctan{};
        const auto eps = path_strain(t);
        if (keep) {
            const MacroumatResult r = macroumat(m, eps, 3, 2, xi, sig, ctan, std::span<const double>(hist).first(half),
                                                std::span<double>(hist).subspan(half), 7, ws, Console());
            EXPECT_EQ(r.status, MacroumatStatus::converged);
        } else {
            macroumat(m, eps, 0.05, 3, 2, xi, sig, ctan, hist, 7, Console());
        }
        all.insert(all.end(), sig.begin(), sig.end());
        all.insert(all.end(), ctan.begin(), ctan.end());
        all.insert(all.end(), xi.begin(), xi.end());
        all.insert(all.end(), hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end());
        std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
    }
    detail::use_four_wide(true);
    return all;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), sizeof(double) * a.size()) == 0;
}

}  // namespace

// The kernels' blocks of modes (eight rows of the system matrix, a last block
// of four or fewer, the padding read past nn) and of points (eight, four, the
// rest one by one), with a phase that has its point-by-point strains beside
// one that has not (the tangent's C_i a_ik then comes from either kernel's
// own table): the bits of the general loops, four-wide and two-wide.
TEST(Macroumat, KernelBlocksAndMixedPhasesGiveTheBitsOfTheGeneralLoops) {
    struct Case {
        int nn, M1, M2;
    };
    for (const Case c : {Case{4, 8, 3}, Case{7, 13, 9}, Case{12, 17, 4}, Case{16, 5, 12}, Case{17, 9, 1},
                         Case{20, 11, 8}, Case{41, 6, 10}}) {
        const unsigned seed = static_cast<unsigned>(c.nn * 100 + c.M1);
        const std::vector<double> reference = path_bits(random_model(c.nn, c.M1, c.M2, false, false, seed), true, false);
        ASSERT_FALSE(reference.empty());
        for (const bool four : {true, false})
            for (const auto& [l1, l2] : {std::pair{true, true}, std::pair{true, false}, std::pair{false, true}}) {
                const microstrctrvs m = random_model(c.nn, c.M1, c.M2, l1, l2, seed);
                EXPECT_TRUE(same_bits(path_bits(m, four, false), reference))
                    << c.nn << " modes, points " << c.M1 << "+" << c.M2 << (four ? ", four" : ", two") << "-wide, lanes "
                    << l1 << l2;
            }
    }
}

// One workspace kept along the path (the C_i a_ik of every phase and the
// zeros of its padding carried from call to call, also when the kernels'
// width changes in between) gives the bits of a workspace made for each call.
TEST(Macroumat, AWorkspaceKeptFromCallToCallGivesTheBitsOfAFreshOne) {
    for (const int nn : {9, 30}) {
        const microstrctrvs m = random_model(nn, 14, 7, true, true, static_cast<unsigned>(nn));
        const std::vector<double> fresh = path_bits(m, true, false);
        EXPECT_TRUE(same_bits(path_bits(m, true, true), fresh)) << nn;
        EXPECT_TRUE(same_bits(path_bits(m, false, true), fresh)) << nn;
        // Two-wide, then four-wide through the same workspace.
        const std::size_t half = history_half(m, 7);
        MacroumatWorkspace ws(m, 3);
        std::vector<double> xi(static_cast<std::size_t>(nn), 1e-6), hist(2 * half, 0.0), all;
        double t = 0.05;
        for (int k = 1; k <= 14; ++k, t += 0.05) {
            detail::use_four_wide(k % 2 == 0);
            std::array<double, 3> sig{};
            std::array<double, 9> ctan{};
            macroumat(m, path_strain(t), 3, 2, xi, sig, ctan, std::span<const double>(hist).first(half),
                      std::span<double>(hist).subspan(half), 7, ws, Console());
            all.insert(all.end(), sig.begin(), sig.end());
            all.insert(all.end(), ctan.begin(), ctan.end());
            all.insert(all.end(), xi.begin(), xi.end());
            all.insert(all.end(), hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end());
            std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
        }
        detail::use_four_wide(true);
        EXPECT_TRUE(same_bits(all, fresh)) << nn << " modes, the width changing between calls";
    }
}

namespace {

microstrctrvs load_model3d(const romtest::TempDir& d, bool homogeneous) {
    romtest::write_model3d(d.path(), homogeneous);
    microstrctrvs m;
    setmicrostrctrvs(m, model_kinematics(d.path()), Console(), d.path());
    return m;
}

// The driver's direction in the laws' six, and a 3-D direction of every component.
std::array<double, 6> strain6(double B, bool all) {
    if (!all) return {0.001 * B, 0.0, 0.0, 0.0, 0.0, -0.014142135623730952 * B};
    return {0.004 * B, -0.001 * B, 0.0015 * B, 0.002 * B, -0.0025 * B, 0.003 * B};
}

}  // namespace

// One phase, one point of weight 1 and no modes: the step is the law itself.
TEST(Macroumat, AHomogeneousThreeDimensionalModelGivesTheLawsBits) {
    romtest::TempDir d;
    const microstrctrvs m = load_model3d(d, true);
    PointWorkspace ws(m);
    std::vector<double> state(point_state_size(m));
    point_initial_state(m, state);
    for (const bool all : {false, true})
        for (const double B : {0.3, -1.0, 1.0}) {
            const std::array<double, 6> eps = strain6(B, all);
            std::array<double, 6> sig{}, s6{};
            std::array<double, 36> ctan{}, c6{};
            ASSERT_EQ(integrate_point(m, eps, state, state, sig, ctan, ws, Console()), PointStatus::converged);
            double energy = 0;
            int corrections = 0;
            integrate_law(builtin_law(1, 1), eps, s6, c6, std::span<double>(), energy, corrections);
            EXPECT_EQ(std::memcmp(sig.data(), s6.data(), sizeof sig), 0) << B;
            EXPECT_EQ(std::memcmp(ctan.data(), c6.data(), sizeof ctan), 0) << B;
        }
}

// Two phases (one plastic), two modes: the 6 x 6 tangent of a plastic step
// against central differences of the stress, every column.
TEST(Macroumat, ThreeDimensionalTangentMatchesCentralDifferencesInAPlasticStep) {
    romtest::TempDir d;
    const microstrctrvs m = load_model3d(d, false);
    PointWorkspace ws(m);
    std::vector<double> state(point_state_size(m));
    point_initial_state(m, state);
    std::array<double, 6> sig{};
    std::array<double, 36> ctan{};
    double t = 0.05;
    for (int k = 1; k <= 14; ++k, t += 0.05)
        ASSERT_EQ(integrate_point(m, strain6(std::sin(1.571 * t), true), state, state, sig, ctan, ws, Console()),
                  PointStatus::converged);
    const std::array<double, 6> eps = strain6(std::sin(1.571 * t), true);
    std::vector<double> trial(state.size());
    ASSERT_EQ(integrate_point(m, eps, state, trial, sig, ctan, ws, Console()), PointStatus::converged);
    double alpha_grows = 0;  // the plastic phase flows in this step
    for (std::size_t v = static_cast<std::size_t>(m.nn); v < state.size(); ++v)
        alpha_grows = std::max(alpha_grows, std::fabs(trial[v] - state[v]));
    EXPECT_GT(alpha_grows, 0.0);
    double scale = 0;
    for (const double c : ctan) scale = std::max(scale, std::fabs(c));
    const double h = 1e-8;
    for (std::size_t j = 0; j < 6; ++j) {
        std::array<double, 6> ep = eps, em = eps, sp{}, sm{};
        std::array<double, 36> unused{};
        ep[j] += h;
        em[j] -= h;
        ASSERT_EQ(integrate_point(m, ep, state, trial, sp, unused, ws, Console()), PointStatus::converged);
        ASSERT_EQ(integrate_point(m, em, state, trial, sm, unused, ws, Console()), PointStatus::converged);
        for (std::size_t i = 0; i < 6; ++i)
            EXPECT_NEAR(ctan[i + 6 * j], (sp[i] - sm[i]) / (2 * h), 1e-5 * scale) << i << "," << j;
    }
}

namespace {

// A random 3-D model of two phases (M1 and M2 points, six components, nn
// modes), with or without the point-by-point strains of each phase.
microstrctrvs random_model6(int nn, int M1, int M2, bool lanes1, bool lanes2, unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-0.5, 0.5);
    microstrctrvs m;
    m.kin = Kinematics::solid_hex8();
    m.nn = nn;
    m.nph = 2;
    m.vf = Table<double>(2);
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
    }
    if (lanes1) build_point_strains(m.phase(1), 6, nn);
    if (lanes2) build_point_strains(m.phase(2), 6, nn);
    m.loaded = true;
    return m;
}

// path_bits for six components: every component of the strain loaded.
std::vector<double> path_bits6(const microstrctrvs& m, bool four, int steps = 14) {
    detail::use_four_wide(four);
    const std::size_t half = history_half(m, 7);
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * half, 0.0), all;
    MacroumatWorkspace ws(m, 6);
    double t = 0.05;
    for (int k = 1; k <= steps; ++k, t += 0.05) {
        std::array<double, 6> sig{};
        std::array<double, 36> ctan{};
        const double B = std::sin(1.571 * t);
        const std::array<double, 6> eps{0.004 * B, -0.001 * B, 0.0015 * B, 0.002 * B, -0.0025 * B, 0.003 * B};
        const MacroumatResult r = macroumat(m, eps, 6, 3, xi, sig, ctan, std::span<const double>(hist).first(half),
                                            std::span<double>(hist).subspan(half), 7, ws, Console());
        EXPECT_EQ(r.status, MacroumatStatus::converged);
        all.insert(all.end(), sig.begin(), sig.end());
        all.insert(all.end(), ctan.begin(), ctan.end());
        all.insert(all.end(), xi.begin(), xi.end());
        all.insert(all.end(), hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end());
        std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
    }
    detail::use_four_wide(true);
    return all;
}

}  // namespace

// The six-component kernels (blocks of four rows of the system matrix,
// eight modes at a time, the padding read past nn; four points at a time and
// the rest one by one), beside a phase without point-by-point strains: the
// general loops' bits (four-wide; two-wide takes the general loops).
TEST(Macroumat, SixComponentKernelsGiveTheBitsOfTheGeneralLoops) {
    for (const int nn : {1, 3, 4, 5, 8, 9, 13, 30})
        for (const auto& [M1, M2] : std::vector<std::pair<int, int>>{{9, 6}, {3, 8}, {1, 4}}) {
            const unsigned seed = static_cast<unsigned>(nn * 100 + M1);
            // The general loops: no point-by-point strains, or no four-wide kernels.
            const std::vector<double> reference = path_bits6(random_model6(nn, M1, M2, false, false, seed), true);
            EXPECT_TRUE(same_bits(path_bits6(random_model6(nn, M1, M2, true, true, seed), false), reference));
            EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [](double v) { return v != 0.0; }));
            for (const auto& [l1, l2] : std::vector<std::pair<bool, bool>>{{true, true}, {true, false}, {false, true}})
                EXPECT_TRUE(same_bits(path_bits6(random_model6(nn, M1, M2, l1, l2, seed), true), reference))
                    << nn << " modes, " << M1 << "+" << M2 << " points, " << l1 << l2;
        }
}
