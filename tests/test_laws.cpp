// Phase material laws: exact values, derivatives against finite differences,
// the branches of the yield test, history handling and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "toolkit/error.h"
#include "laws/laws.h"

namespace {

using Six = std::array<double, 6>;
using Tan = std::array<double, 36>;

constexpr double mu2 = 161538.46153846153;
constexpr double mu = 80769.23076923077;
constexpr double lambda = 121153.84615384614;
constexpr double sqrt23 = 0.816496580927726;

double& at(Tan& c, int i, int j) { return c[(i - 1) + (j - 1) * 6]; }
double at(const Tan& c, int i, int j) { return c[(i - 1) + (j - 1) * 6]; }

bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

struct Elastic {
    double energy = 0;
    Six sig{};
    Tan ctan{};
    int corrections = -1;
};

Elastic run_umat02(const Six& eps) {
    Elastic r;
    rom::umat02(eps, r.energy, r.sig, r.ctan);
    return r;
}

Elastic run_umat01(const Six& eps) {
    Elastic r;
    rom::detail::umat01(eps, r.energy, r.sig, r.ctan, r.corrections);
    return r;
}

struct Plastic {
    Six sig{};
    Tan ctan{};
    Six epsp{};
    double alpha = 0;
    int corrections = -1;
};

// One evaluation from the given entry history (the history is copied, so
// every call starts from the same state).
Plastic run_plastic(const Six& eps, const Six& epsp, double alpha) {
    Plastic r;
    r.epsp = epsp;
    r.alpha = alpha;
    rom::detail::umatvmisesisotrhard(eps, r.sig, r.ctan, r.epsp, r.alpha, r.corrections);
    return r;
}

Tan elastic_tangent() {
    Tan c{};
    for (int i = 1; i <= 6; ++i) {
        for (int j = 1; j <= 6; ++j) at(c, i, j) = (i <= 3 && j <= 3) ? lambda : 0.0;
        at(c, i, i) += mu2;
    }
    return c;
}

// A plastic point from zero history (six corrections).
const Six plastic_eps = {0.003, -0.001, -0.001, 0, 0, 0.002};

}  // namespace

TEST(Umat02, ZeroAndUniaxialStrainGiveExactStressEnergyAndTangent) {
    const Elastic z = run_umat02({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(z.energy, 0.0);
    for (double s : z.sig) EXPECT_EQ(s, 0.0);

    Elastic r = run_umat02({0.001, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.sig, (Six{360, 120, 120, 0, 0, 0}));
    EXPECT_EQ(r.energy, 0.18);
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) {
            const double expected = i == j ? (i <= 3 ? 360000.0 : 240000.0) : (i <= 3 && j <= 3 ? 120000.0 : 0.0);
            EXPECT_EQ(at(r.ctan, i, j), expected) << i << "," << j;
        }
}

TEST(Umat01, ZeroStrainTakesTheSmallStrainBranch) {
    Elastic r = run_umat01({0, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.corrections, 25);
    EXPECT_EQ(r.energy, 0.0);
    for (double s : r.sig) EXPECT_EQ(s, 0.0);
    for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) {
            double expected = 0.0;
            if (i <= 3 && j <= 3) expected = i == j ? 282692.3076923077 : 121153.84615384616;
            else if (i == j) expected = 161538.46153846153;
            EXPECT_EQ(at(r.ctan, i, j), expected) << i << "," << j;
        }
    // Small-strain shear entries are (K·tr)·0: negative zeros under compression.
    const Elastic c = run_umat01({-1e-3, -1e-3, -1e-3, 0, 0, 0});
    EXPECT_TRUE(std::signbit(c.sig[3]) && std::signbit(c.sig[5]));
    EXPECT_EQ(c.sig[0], -525.0);
}

TEST(Umat01, UniaxialStrain) {
    const Elastic r = run_umat01({0.001, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.corrections, 26);
    EXPECT_NEAR(r.sig[0], 262.749, 5e-4);
    EXPECT_NEAR(r.sig[1], 131.125, 5e-4);
    EXPECT_NEAR(r.sig[2], 131.125, 5e-4);
    EXPECT_EQ(r.sig[1], r.sig[2]);
    for (int i = 3; i < 6; ++i) EXPECT_EQ(r.sig[i], 0.0);
}

TEST(Getsy, AtZeroAndSlope) {
    double sy = 0, dsy = 0;
    rom::getsy(sy, dsy, 0.0);
    EXPECT_EQ(sy, 125.0);
    EXPECT_NEAR(dsy, 7.924466e8, 50.0);
    for (double a : {1e-4, 0.002, 0.05}) {
        const double h = a * 1e-5;
        double sp, sm, d, unused;
        rom::getsy(sp, unused, a + h);
        rom::getsy(sm, unused, a - h);
        rom::getsy(sy, d, a);
        EXPECT_NEAR((sp - sm) / (2 * h), d, 1e-7 * d) << a;
    }
}

TEST(Umatvmisesisotrhard, ZeroStrainIsElastic) {
    const Plastic r = run_plastic({0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, 0.0);
    EXPECT_EQ(r.corrections, 0);
    EXPECT_EQ(r.sig, (Six{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.ctan, elastic_tangent());
    EXPECT_EQ(r.epsp, (Six{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(r.alpha, 0.0);
}

TEST(Umatvmisesisotrhard, PlasticPointReturnsToTheYieldSurface) {
    const Plastic r = run_plastic(plastic_eps, {0, 0, 0, 0, 0, 0}, 0.0);
    EXPECT_EQ(r.corrections, 6);
    EXPECT_NEAR(r.alpha, 0.0019395, 1e-7);
    const Six epsp = {0.0016540, -0.0008270, -0.0008270, 0, 0, 0.0012405};
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(r.epsp[i], epsp[i], 1e-7) << i;
    // The returned stress lies on the yield surface of the new alpha.
    const double mean = (r.sig[0] + r.sig[1] + r.sig[2]) / 3;
    double ssq = 0;
    for (int i = 0; i < 6; ++i) ssq += std::pow(r.sig[i] - (i < 3 ? mean : 0.0), 2);
    double sy, dsy;
    rom::getsy(sy, dsy, r.alpha);
    EXPECT_NEAR(std::sqrt(ssq), sqrt23 * sy, 1e-7);
}

// ---------------------------------------------------------------------------
// Derivatives against central finite differences.

namespace {

struct Point {
    const char* name;
    Six eps;
    Six epsp;  // entry history of the plasticity law
    double alpha;
    double h;  // difference step: smaller than the distance to the yield surface
};

// The history the plastic point above reaches (rounded, deviatoric).
constexpr Six hist_epsp = {0.0016540, -0.0008270, -0.0008270, 0, 0, 0.0012405};
constexpr double hist_alpha = 0.0019395;

const Point points[] = {
    {"elastic", {2e-4, -1e-4, 5e-5, 1e-4, -5e-5, 3e-4}, {}, 0.0, 1e-7},
    {"plastic", {0.003, -0.001, -0.001, 0, 0, 0.002}, {}, 0.0, 1e-7},
    {"shear dominated", {1e-4, 0, 0, 5e-4, -3e-4, 4e-3}, {}, 0.0, 1e-7},
    // q exceeds the initial yield stress by about 0.1: a step of 1e-8 stays plastic.
    {"near yield", {0, 0, 0, 0, 0, 6.3246e-4}, {}, 0.0, 1e-8},
    {"reversed, with history", {-0.002, 0.001, 0.0005, 2e-4, 0, -0.001}, hist_epsp, hist_alpha, 1e-7},
    {"unloading, with history", {0.0027, -0.0009, -0.0009, 0, 0, 0.0018}, hist_epsp, hist_alpha, 1e-7},
};

template <class Stress>
void check_tangent(const char* law, const Point& p, const Tan& ctan, Stress stress, double rel) {
    double scale = 0;
    for (double c : ctan) scale = std::max(scale, std::fabs(c));
    for (int j = 1; j <= 6; ++j) {
        Six ep = p.eps, em = p.eps;
        ep[j - 1] += p.h;
        em[j - 1] -= p.h;
        const Six sp = stress(ep), sm = stress(em);
        for (int i = 1; i <= 6; ++i) {
            const double fd = (sp[i - 1] - sm[i - 1]) / (2 * p.h);
            EXPECT_NEAR(at(ctan, i, j), fd, rel * scale)
                << law << " at " << p.name << ", entry " << i << "," << j;
        }
    }
}

}  // namespace

TEST(LawDerivatives, Umat01StressIsEnergyGradient) {
    for (const Point& p : points) {
        const Elastic r = run_umat01(p.eps);
        double scale = 0;
        for (double s : r.sig) scale = std::max(scale, std::fabs(s));
        for (int j = 0; j < 6; ++j) {
            Six ep = p.eps, em = p.eps;
            ep[j] += p.h;
            em[j] -= p.h;
            const double fd = (run_umat01(ep).energy - run_umat01(em).energy) / (2 * p.h);
            EXPECT_NEAR(r.sig[j], fd, 1e-7 * scale) << p.name << ", component " << j + 1;
        }
    }
}

TEST(LawDerivatives, TangentsAreStressGradients) {
    for (const Point& p : points) {
        check_tangent("umat02", p, run_umat02(p.eps).ctan, [](const Six& e) { return run_umat02(e).sig; }, 1e-9);
        check_tangent("umat01", p, run_umat01(p.eps).ctan, [](const Six& e) { return run_umat01(e).sig; }, 1e-7);
        const Plastic r = run_plastic(p.eps, p.epsp, p.alpha);
        check_tangent("umatvmisesisotrhard", p, r.ctan,
                      [&](const Six& e) { return run_plastic(e, p.epsp, p.alpha).sig; }, 1e-7);
    }
    // The table holds both branches of the plasticity law.
    EXPECT_EQ(run_plastic(points[0].eps, {}, 0.0).corrections, 0);
    EXPECT_EQ(run_plastic(points[5].eps, hist_epsp, hist_alpha).corrections, 0);
    EXPECT_GT(run_plastic(points[3].eps, {}, 0.0).corrections, 0);
    EXPECT_GT(run_plastic(points[4].eps, hist_epsp, hist_alpha).corrections, 0);
}

// ---------------------------------------------------------------------------
// The yield test. A pure shear strain t at position 6 with zero plastic strain
// gives q = |2μ·t| exactly (sqrt of a square returns the value), so the trial
// yield function is f = 2μ·t − √(2/3)·sy(alpha), which the test forms the
// same way.

namespace {

constexpr double thr_alpha = 0.01;  // moderate slope: Δγ is of the order f/2μ

double yield_offset() {
    double sy, dsy;
    rom::getsy(sy, dsy, thr_alpha);
    return sqrt23 * sy;
}

double trial_f(double t) { return mu2 * t - yield_offset(); }

Plastic run_shear(double t) { return run_plastic({0, 0, 0, 0, 0, t}, {0, 0, 0, 0, 0, 0}, thr_alpha); }

}  // namespace

TEST(YieldTest, ThresholdMinusOneMicro) {
    // f = q − Y with q, Y near 358 is a multiple of 2^-44, and the double
    // 1e-6 is not, so f cannot equal −1e-6 exactly: take the nearest
    // constructible values at or below and above the threshold.
    double t_below = 0, t_above = 0;
    double f_below = -1, f_above = 1;
    double t = (yield_offset() - 1e-6) / mu2;
    for (int k = 0; k < 200; ++k) t = std::nextafter(t, 0.0);
    for (int k = 0; k < 400; ++k, t = std::nextafter(t, 1.0)) {
        const double f = trial_f(t);
        if (f <= -1e-6 && (f_below == -1 || f > f_below)) f_below = f, t_below = t;
        if (f > -1e-6 && (f_above == 1 || f < f_above)) f_above = f, t_above = t;
    }
    ASSERT_NEAR(f_below, -1e-6, 1e-13);
    ASSERT_NEAR(f_above, -1e-6, 1e-13);

    const Plastic e = run_shear(t_below);
    EXPECT_EQ(e.corrections, 0);
    EXPECT_EQ(e.ctan, elastic_tangent());
    EXPECT_EQ(e.alpha, thr_alpha);
    EXPECT_EQ(e.epsp, (Six{0, 0, 0, 0, 0, 0}));

    const Plastic p = run_shear(t_above);
    EXPECT_GE(p.corrections, 1);
    EXPECT_LT(p.alpha, thr_alpha);
    EXPECT_LT(p.epsp[5], 0.0);
    EXPECT_LT(at(p.ctan, 6, 6), mu2);
}

TEST(YieldTest, WithinToleranceConvergesAtFirstTest) {
    const double t = yield_offset() / mu2;
    ASSERT_LT(std::fabs(trial_f(t)), 1e-7);
    const Plastic p = run_shear(t);
    EXPECT_EQ(p.corrections, 0);
    EXPECT_EQ(p.alpha, thr_alpha);
    EXPECT_EQ(p.epsp, (Six{0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(p.sig, (Six{0, 0, 0, 0, 0, mu2 * t}));
    // Elastoplastic tangent with β = 0: only the n ⊗ n entry (6, 6) differs.
    double sy, H;
    rom::getsy(sy, H, thr_alpha);
    Tan expected = elastic_tangent();
    at(expected, 6, 6) = mu2 * (0.0 - 1.0 / (1.0 + H / 3.0 / mu)) + mu2;
    EXPECT_EQ(p.ctan, expected);

    // The tolerance is 1e-7 in stress units, on either side of the surface.
    const struct {
        double f;
        int corrections;
    } cases[] = {{5e-8, 0}, {-5e-8, 0}, {2e-7, 1}, {-2e-7, 1}};
    for (const auto& c : cases) {
        const double tc = (yield_offset() + c.f) / mu2;
        EXPECT_EQ(run_shear(tc).corrections, c.corrections) << "f = " << trial_f(tc);
    }
}

TEST(YieldTest, SlightlyInsideMovesBack) {
    const double t = (yield_offset() - 5e-7) / mu2;
    const double f = trial_f(t);
    ASSERT_TRUE(f > -1e-6 && f < -1e-7) << f;
    const Plastic p = run_shear(t);
    double sy, H;
    rom::getsy(sy, H, thr_alpha);
    const double dgamma = f / (mu2 + 0.6666666666666666 * H);
    EXPECT_GE(p.corrections, 1);
    EXPECT_NEAR(p.epsp[5], dgamma, 1e-6 * std::fabs(dgamma));
    EXPECT_NEAR(p.alpha - thr_alpha, sqrt23 * dgamma, 1e-3 * std::fabs(dgamma));
    EXPECT_LT(p.alpha, thr_alpha);
}

// ---------------------------------------------------------------------------
// History.

TEST(Umatvmisesisotrhard, RepeatedCalls) {
    Six epsp{};
    double alpha = 0;
    Six sig1{}, sig2{};
    Tan c1{}, c2{};
    rom::umatvmisesisotrhard(plastic_eps, sig1, c1, epsp, alpha);
    const Six epsp1 = epsp;
    const double alpha1 = alpha;

    // Restored history: identical bits.
    epsp = {};
    alpha = 0;
    rom::umatvmisesisotrhard(plastic_eps, sig2, c2, epsp, alpha);
    EXPECT_TRUE(same_bits(sig1.data(), sig2.data(), sizeof sig1));
    EXPECT_TRUE(same_bits(c1.data(), c2.data(), sizeof c1));
    EXPECT_TRUE(same_bits(epsp1.data(), epsp.data(), sizeof epsp));
    EXPECT_TRUE(same_bits(&alpha1, &alpha, sizeof alpha));

    // Not restored: the same strain starts on the returned yield surface
    // (at most one correction instead of six) ...
    int corrections = -1;
    rom::detail::umatvmisesisotrhard(plastic_eps, sig2, c2, epsp, alpha, corrections);
    EXPECT_LE(corrections, 1);
    EXPECT_NEAR(alpha, alpha1, 1e-12);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(sig2[i], sig1[i], 1e-6) << i;

    // ... and unloading elastically keeps the returned plastic strain.
    epsp = epsp1;
    alpha = alpha1;
    Six eps_u;
    for (int i = 0; i < 6; ++i) eps_u[i] = 0.8 * plastic_eps[i];
    rom::detail::umatvmisesisotrhard(eps_u, sig2, c2, epsp, alpha, corrections);
    EXPECT_EQ(corrections, 0);
    EXPECT_EQ(epsp, epsp1);
    EXPECT_EQ(alpha, alpha1);
    const double tr = eps_u[0] + eps_u[1] + eps_u[2];
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(sig2[i], (i < 3 ? lambda * tr : 0.0) + mu2 * (eps_u[i] - epsp1[i])) << i;
}

// ---------------------------------------------------------------------------
// Failure paths.

TEST(LawFailures, Umat01NotANumber) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    double energy;
    Six sig{};
    Tan ctan{};
    int corrections = -1;
    try {
        rom::detail::umat01(Six{nan, 0, 0, 0, 0, 0}, energy, sig, ctan, corrections);
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Message);
        EXPECT_EQ(std::string(e.what()), "ERROR: 2 many it.");
    }
    EXPECT_EQ(corrections, 33);
}

TEST(LawFailures, PlasticityNotANumberIsElastic) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Plastic r = run_plastic({0, 0, 0, 0, 0, nan}, hist_epsp, hist_alpha);
    EXPECT_EQ(r.corrections, 0);
    EXPECT_EQ(r.epsp, hist_epsp);
    EXPECT_EQ(r.alpha, hist_alpha);
    EXPECT_EQ(r.ctan, elastic_tangent());
}

TEST(LawFailures, ReturnMappingLimit) {
    // At q of about 1.6e10 the rounding of r alone exceeds the tolerance 1e-7.
    Six sig;
    sig.fill(-7.0);
    Tan ctan{};
    Six epsp = {1e-3, -1e-3, 0, 0, 0, 0};
    double alpha = 1e-3;
    int corrections = -1;
    try {
        rom::detail::umatvmisesisotrhard(Six{0, 0, 0, 0, 0, 1e5}, sig, ctan, epsp, alpha, corrections);
        FAIL() << "no error";
    } catch (const rom::Error& e) {
        EXPECT_EQ(e.kind(), rom::ErrorKind::Stop);
        EXPECT_EQ(e.status(), 1);
        EXPECT_EQ(std::string(e.what()), "ERROR: Too many it. in umatVMisesIsotrHard.");
    }
    EXPECT_EQ(corrections, 20);
    EXPECT_GT(alpha, 1e4);  // alpha follows every correction
    EXPECT_EQ(epsp, (Six{1e-3, -1e-3, 0, 0, 0, 0}));
    for (double s : sig) EXPECT_EQ(s, -7.0);
}

// The one dispatch gives each law's own bits, the history in its layout.
TEST(IntegrateLaw, ChoosesTheLawByItsHistory) {
    const Six eps{2e-3, -1e-3, 0.0, 0.0, 0.0, 3e-3};
    const rom::PhaseLaw plastic = rom::PhaseLaw::builtin_plastic(), elastic = rom::PhaseLaw::builtin_elastic();

    Six s1{}, s2{}, epsp1{}, ep{};
    Tan c1{}, c2{};
    double alpha1 = 0, energy = -5.0;
    int n1 = -1, n2 = -1;
    rom::vonmises_law(plastic, eps, s1, c1, epsp1, alpha1, n1);
    std::array<double, rom::history_slots> h{};
    rom::integrate_law(plastic, eps, s2, c2, h, energy, n2);
    EXPECT_TRUE(same_bits(s1.data(), s2.data(), sizeof s1));
    EXPECT_TRUE(same_bits(c1.data(), c2.data(), sizeof c1));
    EXPECT_TRUE(same_bits(epsp1.data(), h.data() + rom::history_epsp, sizeof epsp1));
    EXPECT_EQ(h[rom::history_alpha], alpha1);
    EXPECT_GT(alpha1, 0.0);
    EXPECT_EQ(n2, n1);
    EXPECT_EQ(energy, -5.0);  // von Mises states no energy

    double alpha = 0;
    rom::integrate_law(plastic, eps, s2, c2, ep, alpha, energy, n2);
    EXPECT_TRUE(same_bits(s1.data(), s2.data(), sizeof s1));
    EXPECT_EQ(ep, epsp1);
    EXPECT_EQ(alpha, alpha1);

    Elastic e;
    rom::elastic_law(elastic, eps, e.energy, e.sig, e.ctan);
    n2 = -1;
    rom::integrate_law(elastic, eps, s2, c2, std::span<double>(), energy, n2);
    EXPECT_TRUE(same_bits(e.sig.data(), s2.data(), sizeof s2));
    EXPECT_TRUE(same_bits(e.ctan.data(), c2.data(), sizeof c2));
    EXPECT_EQ(energy, e.energy);
    EXPECT_EQ(n2, 0);
}
