// The laws beyond isotropic hardening and isotropic elasticity: backstresses
// (Armstrong-Frederick, summed), Perzyna's overstress, anisotropic
// elasticity. Their tangents against central differences in elastic, plastic
// and reversed states, the limits they must reach, the materials keys that
// state them and the errors of bad ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "laws/laws.h"
#include "laws/materials.h"
#include "mixed/loadcase.h"
#include "mixed/macropoint.h"
#include "mixed/mixed.h"
#include "reduced/loader.h"
#include "reduced/point.h"
#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"
#include "toolkit/ffwrite.h"
#include "testutil.h"

using romtest::run;
using romtest::TempDir;
using romtest::write_file;

namespace {

using Six = std::array<double, 6>;
using Tan = std::array<double, 36>;
using History = std::array<double, rom::history_max>;

// Shear factor of the Mandel form used for Six: a shear entry is the tensor component times the
// square root of two, so that a plain sum of six squares equals the tensor's double contraction.
constexpr double r2 = 1.4142135623730951;

// Stricter than comparing doubles with ==: a zero of the other sign counts as a difference. The
// tests that claim identical arithmetic use this in place of a tolerance.
bool same_bits(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

// E = 200000 and nu = 0.3 turned into Lamé constants: mu = E / (2 (1 + nu)) = 76923.08 and lambda
// = E nu / ((1 + nu)(1 - 2 nu)) = 60000 / 0.52 = 115384.6. The parameters of several curves are
// filled in together, so a test changes the curve through k alone.
rom::PhaseLaw steel(rom::Hardening::Kind k = rom::Hardening::Kind::Linear) {
    rom::PhaseLaw law;
    law.kind = rom::PhaseLaw::Kind::VonMises;
    law.mu = 200000.0 / 2.6;
    law.lambda = 200000.0 * 0.3 / (1.3 * 0.4);
    law.hardening.kind = k;
    law.hardening.yield = 250.0;
    law.hardening.modulus = 2000.0;
    law.hardening.saturation = 80.0, law.hardening.rate = 40.0;
    law.hardening.table = {{0.0, 250.0}, {0.002, 270.0}, {0.01, 300.0}};
    if (k == rom::Hardening::Kind::Table) law.hardening.yield = 250.0;
    return law;
}

// Three backstresses of different character on a Voce curve. Under monotonic load a term saturates
// at C / gamma, here 60000 / 400 = 150 and 12000 / 40 = 300; the third has gamma = 0 and grows
// linearly without a limit.
rom::PhaseLaw chaboche() {
    rom::PhaseLaw law = steel(rom::Hardening::Kind::Voce);
    law.kinematic = {{60000.0, 400.0}, {12000.0, 40.0}, {2000.0, 0.0}};
    return law;
}

// Linear steel with an overstress added. The viscosity acts only together with a positive time
// step; with dt = 0 the result is that of steel(), which LimitsOfTheViscosity checks bit for bit.
rom::PhaseLaw viscous(double K, double m) {
    rom::PhaseLaw law = steel();
    law.viscosity = K, law.rate_exponent = m;
    return law;
}

// Result of one increment. h is the history after it, and corrections is the number of corrections
// the integrator needed: the tests read zero as an elastic increment and a positive number as a
// plastic one.
struct Eval {
    Six sig{};
    Tan ctan{};
    History h{};
    int corrections = 0;
};

// The history is copied into the result before the call because integrate_law updates it in place.
// The caller's h therefore stays at the start of the increment and can serve for repeated
// evaluations, as tangent_error needs; a caller commits by taking over the returned h.
Eval eval(const rom::PhaseLaw& law, const Six& eps, const History& h, double dt) {
    Eval r;
    r.h = h;
    double energy = 0;
    rom::integrate_law(law, eps, r.sig, r.ctan, r.h, energy, r.corrections, dt);
    return r;
}

// Uniaxial strain 11 along `path`, each increment committed: the states the
// tangent checks start from.
History walk(const rom::PhaseLaw& law, const std::vector<double>& path, double dt) {
    // An all-zero history is the virgin material. The entries of path are total strains, not
    // increments: {0.001, 0.002} ends at a strain of 0.002.
    History h{};
    for (double e : path) h = eval(law, Six{e, 0, 0, 0, 0, 0}, h, dt).h;
    return h;
}

// The largest difference of the tangent from central differences of the
// stress, relative to its largest entry.
double tangent_error(const rom::PhaseLaw& law, const Six& eps, const History& h, double dt, double step) {
    // Each evaluation here, the perturbed ones too, starts from the same h and spans the same dt.
    // The differences thus measure the derivative of the whole increment, which is the tangent a
    // Newton iteration needs, and not a rate form of it.
    const Eval r = eval(law, eps, h, dt);
    double scale = 0, diff = 0;
    // One common scale for all 36 entries: entries that are zero or nearly so would make a
    // relative error of their own meaningless.
    for (double c : r.ctan) scale = std::max(scale, std::fabs(c));
    for (int j = 0; j < 6; ++j) {
        Six ep = eps, em = eps;
        // The perturbation is applied to the Mandel component, shears included, so the quotient
        // compares with ctan without a conversion factor.
        ep[static_cast<std::size_t>(j)] += step;
        em[static_cast<std::size_t>(j)] -= step;
        const Six sp = eval(law, ep, h, dt).sig, sm = eval(law, em, h, dt).sig;
        for (int i = 0; i < 6; ++i) {
            // The tangent is stored by columns: entry i + 6 * j is the derivative of stress i with
            // respect to strain j. The central quotient divides by the full distance 2 * step
            // between the two points.
            const double d = std::fabs(r.ctan[static_cast<std::size_t>(i + 6 * j)] -
                                            (sp[static_cast<std::size_t>(i)] - sm[static_cast<std::size_t>(i)]) / (2 * step));
            diff = std::max(diff, d);
        }
    }
    return diff / scale;
}

// Von Mises stress, the root of 3/2 times the squared deviator. Only the three normal entries lose
// the mean, and the shears need no factor 2 since Mandel entries carry it. Example: a uniaxial
// stress of 300 has mean 100 and deviator 200, -100, -100, so q = 60000 and the result is
// sqrt(90000) = 300.
double equivalent(const Six& s) {
    const double mean = (s[0] + s[1] + s[2]) / 3;
    double q = 0;
    for (int i = 0; i < 6; ++i) {
        const double d = i < 3 ? s[static_cast<std::size_t>(i)] - mean : s[static_cast<std::size_t>(i)];
        q += d * d;
    }
    return std::sqrt(1.5 * q);
}

}  // namespace

// With C = 0 the backstresses stay zero and every term they add is an exact
// zero: the same bits as the isotropic law, on every curve, along a cyclic path.
TEST(Kinematic, ZeroModulusIsTheIsotropicLawBitForBit) {
    using K = rom::Hardening::Kind;
    for (K k : {K::Power, K::Linear, K::Voce, K::Table}) {
        // The power-law case starts from the built-in plastic law; the other curves come from
        // steel().
        rom::PhaseLaw iso = k == K::Power ? rom::PhaseLaw::builtin_plastic() : steel(k);
        // Both values matter: gamma = 0 leaves the recall term out of play, while gamma = 300
        // multiplies a backstress that is zero, which must come to exactly nothing as well.
        for (double gamma : {0.0, 300.0}) {
            rom::PhaseLaw kin = iso;
            kin.kinematic = {{0.0, gamma}};
            History hi{}, hk{};
            int plastic = 0;
            for (int n = 0; n <= 40; ++n) {
                // t runs from 0 to 10, a little over one and a half periods of the normal strains.
                // The shear follows at 0.7 t, so the strain direction turns and the path is not
                // proportional.
                const double t = 0.25 * n;
                const Six eps{0.004 * std::sin(t), -0.0015 * std::sin(t), 0.0005 * std::cos(t), 0, 0, 0.003 * std::sin(0.7 * t)};
                const Eval a = eval(iso, eps, hi, 0.0), b = eval(kin, eps, hk, 0.0);
                EXPECT_TRUE(same_bits(a.sig.data(), b.sig.data(), sizeof a.sig)) << int(k) << " step " << n;
                EXPECT_TRUE(same_bits(a.ctan.data(), b.ctan.data(), sizeof a.ctan)) << int(k) << " step " << n;
                // The first seven history values are common to both laws. The kinematic law
                // appends six values per backstress after them, and those are checked separately
                // as entries 7 to 12.
                EXPECT_TRUE(same_bits(a.h.data(), b.h.data(), 7 * sizeof(double))) << int(k) << " step " << n;
                EXPECT_EQ(a.corrections, b.corrections);
                for (int i = 7; i < 13; ++i) EXPECT_EQ(b.h[static_cast<std::size_t>(i)], 0.0);
                plastic += a.corrections > 0;
                // Each law continues from its own history. A difference in any step would
                // therefore be carried on and show in later steps too.
                hi = a.h, hk = b.h;
            }
            // Guards against an empty proof: on an elastic path the two laws would agree whatever
            // the backstress code did.
            EXPECT_GT(plastic, 10) << "the path must yield often";
        }
    }
}

TEST(Kinematic, TangentsAgreeWithCentralDifferences) {
    const rom::PhaseLaw law = chaboche();
    // A single backstress with gamma = 0 is linear kinematic hardening without recall, the
    // simplest case beside the mixed set of chaboche().
    rom::PhaseLaw prager = steel();
    prager.kinematic = {{30000.0, 0.0}};
    // The cast gives both list entries the type pointer to const; without it the element type of
    // the braced list could not be deduced.
    for (const rom::PhaseLaw* l : {&law, static_cast<const rom::PhaseLaw*>(&prager)}) {
        const History loaded = walk(*l, {0.001, 0.002, 0.003, 0.004}, 0);
        // Up to 0.004, then back to -0.001. The strain swing of 0.005 is enough to yield in the
        // reverse direction, so the stored backstresses come from both directions of flow.
        const History reversed = walk(*l, {0.001, 0.002, 0.003, 0.004, 0.002, 0.0, -0.001}, 0);
        // The member h is a reference. The temporary History{} in a braced entry lives as long as
        // the array, because aggregate initialization extends it; giving the struct a constructor
        // would end that and leave the reference dangling.
        const struct {
            const char* name;
            Six eps;
            const History& h;
            bool plastic;
        } states[] = {
            {"plastic from rest", {0.003, -0.001, 0.0005, 0.0004, -0.0002, 0.002}, History{}, true},
            {"plastic, loaded further", {0.005, 0.0002, -0.0001, 0.0003, 0.0001, 0.0006}, loaded, true},
            {"elastic unloading", {0.0035, 0, 0, 0, 0, 0}, loaded, false},
            {"reversed yielding", {-0.0022, 0.0001, 0, 0.0002, 0, -0.0004}, reversed, true},
            {"elastic within the moved surface", {0.0, 0.0001, 0, 0, 0, 0}, reversed, false},
        };
        for (const auto& s : states) {
            // Checked before the tangent so that each state tests the branch its name says. A
            // change of parameters that moves a state to the other side of the yield surface fails
            // here.
            EXPECT_EQ(eval(*l, s.eps, s.h, 0).corrections > 0, s.plastic) << s.name;
            // The tangent jumps at the yield surface, so the states must lie farther from it than
            // the step of 1e-7; a difference taken across the kink would mix the two branches.
            EXPECT_LT(tangent_error(*l, s.eps, s.h, 0, 1e-7), 1e-6) << s.name;
        }
    }
    // Backstresses of different gamma: the tangent is not symmetric.
    const Eval e = eval(law, {-0.0022, 0.0001, 0, 0.0002, 0, -0.0004},
                        walk(law, {0.001, 0.002, 0.003, 0.004, 0.002, 0.0, -0.001}, 0), 0);
    // Compares row 1, column 0 with row 0, column 1. The threshold only has to lie above rounding:
    // it shows that a solver may not assume symmetry for this law.
    EXPECT_GT(std::fabs(e.ctan[1 + 6 * 0] - e.ctan[0 + 6 * 1]), 1e-6 * std::fabs(e.ctan[0]));
}

// Uniaxial strain loaded to +0.006 and reversed: with backstresses the
// reverse yield starts at a far lower equivalent stress than the forward
// peak; the isotropic law yields again only past it.
TEST(Kinematic, BauschingerEffectUnderReversedLoading) {
    // Loads forward, then backward, on one history. Returns the equivalent stress at the first
    // reverse yielding and hands the largest forward one back through peak.
    const auto reverse_yield = [](const rom::PhaseLaw& law, double& peak) {
        History h{};
        peak = 0;
        double e = 0;
        // Sixty additions of 0.0001 need not land exactly on 0.006. The slack of 1e-12 keeps a sum
        // that falls just short from adding a further increment and shifting the peak.
        for (; e < 0.006 - 1e-12; e += 0.0001) {
            const Eval r = eval(law, {e + 0.0001, 0, 0, 0, 0, 0}, h, 0);
            peak = std::max(peak, equivalent(r.sig));
            h = r.h;
        }
        // Half the forward increment, since the yield point is found only to within one increment.
        // e continues from the forward end, and h still holds the state reached there.
        for (; e > -0.01; e -= 0.00005) {
            const Eval r = eval(law, {e - 0.00005, 0, 0, 0, 0, 0}, h, 0);
            // Yielding with the deviatoric stress reversed (the mean stress
            // keeps sig11 itself positive a while under uniaxial strain).
            if (r.corrections > 0 && r.sig[0] < r.sig[1]) return equivalent(r.sig);
            h = r.h;
        }
        // No reverse yielding down to -0.01. The negative value fails the caller's checks for
        // either law, as both demand a positive stress.
        return -1.0;
    };
    rom::PhaseLaw kin = steel();
    // Estimate with p near 0.0025: the backstress is about 80 and the surface radius about 255.
    // The forward peak is then near 335 and the reverse yield near 255 - 80 = 175, a ratio of 0.52
    // and below the bound of 0.6.
    kin.kinematic = {{40000.0, 200.0}};
    double peak_kin = 0, peak_iso = 0;
    const double at_kin = reverse_yield(kin, peak_kin), at_iso = reverse_yield(steel(), peak_iso);
    EXPECT_GT(at_kin, 0);
    EXPECT_LT(at_kin, 0.6 * peak_kin) << "reverse yield " << at_kin << ", forward peak " << peak_kin;
    EXPECT_GT(at_iso, 0.98 * peak_iso) << "reverse yield " << at_iso << ", forward peak " << peak_iso;
    // The backstress at the end of the forward load is that of Armstrong and
    // Frederick's closed form under monotonic load, to the step's accuracy.
    History h = walk(kin, {0.001, 0.002, 0.003, 0.004, 0.005, 0.006}, 0);
    // The accumulated plastic strain, which is the only variable the closed form depends on under
    // monotonic load.
    const double p = h[rom::history_alpha];
    // The mean of the three normal entries is taken off, so the comparison concerns the deviatoric
    // part whether or not the stored values have a trace.
    const double X11 = h[rom::history_backstress] - (h[rom::history_backstress + 1] + h[rom::history_backstress + 2] + h[rom::history_backstress]) / 3;
    // Deviatoric 11 component of X = (2/3)(C/gamma)(1 - exp(-gamma p)) times the flow direction's 11 entry, 2/3 of the axial value.
    const double axial = 40000.0 / 200.0 * (1 - std::exp(-200.0 * p));
    // For a deviator with equal lateral entries the axial value is 3/2 of the 11 entry: an axial
    // 80 is stored as about 53. The 5 percent allow for walk taking the load in just six large
    // increments.
    EXPECT_NEAR(X11 * 1.5, axial, 0.05 * axial);
}

TEST(Overstress, TangentsAgreeWithCentralDifferences) {
    // From a mild exponent to a steep one, as the flow rate grows more nonlinear with m and an
    // error in its derivative shows best at a high exponent.
    for (const auto& [K, m] : {std::pair{200.0, 1.0}, std::pair{500.0, 5.0}, std::pair{50.0, 12.0}}) {
        rom::PhaseLaw law = viscous(K, m);
        // Overstress and backstress together: both enter the same local equation, so their
        // coupling in the tangent needs a case of its own.
        rom::PhaseLaw both = law;
        both.kinematic = {{20000.0, 100.0}};
        for (const rom::PhaseLaw* l : {static_cast<const rom::PhaseLaw*>(&law), static_cast<const rom::PhaseLaw*>(&both)}) {
            // The history is built at the same 0.1 per increment that the checks below use, so the
            // committed states carry an overstress of the same order as the tested increments.
            const History loaded = walk(*l, {0.001, 0.002, 0.003}, 0.1);
            const History reversed = walk(*l, {0.001, 0.002, 0.003, 0.001, -0.001}, 0.1);
            const struct {
                const char* name;
                Six eps;
                const History& h;
                bool plastic;
            } states[] = {
                {"plastic from rest", {0.003, -0.001, 0.0005, 0.0004, -0.0002, 0.002}, History{}, true},
                {"plastic, loaded further", {0.0045, 0.0002, -0.0001, 0.0003, 0.0001, 0.0006}, loaded, true},
                {"elastic unloading", {0.0018, 0, 0, 0, 0, 0}, loaded, false},
                {"reversed", {-0.003, 0.0001, 0, 0.0002, 0, -0.0004}, reversed, true},
            };
            for (const auto& s : states) {
                // With an overstress the stress lies outside the yield surface after loading.
                // Unloading has to cross that distance as well before an increment is elastic,
                // which is why 0.0018 after 0.003 is used here.
                EXPECT_EQ(eval(*l, s.eps, s.h, 0.1).corrections > 0, s.plastic) << s.name << " K=" << K << " m=" << m;
                // The time step is held fixed while the strain is perturbed. The tangent is
                // therefore the derivative at constant dt, not at constant strain rate.
                EXPECT_LT(tangent_error(*l, s.eps, s.h, 0.1, 1e-7), 1e-6) << s.name << " K=" << K << " m=" << m;
            }
        }
    }
}

// K -> 0: the rate-independent law; K -> infinity: elasticity. Without a
// time step the law is rate-independent whatever its viscosity: the same
// bits as without one.
TEST(Overstress, LimitsOfTheViscosity) {
    const Six eps{0.004, -0.001, 0.0005, 0, 0, 0.002};
    const rom::PhaseLaw plain = steel();
    const Eval ri = eval(plain, eps, History{}, 0.0);
    // A zero time step must take the rate-independent path itself and not a limit of the viscous
    // one; a limit would agree closely but not in every bit.
    const Eval none = eval(viscous(300.0, 3.0), eps, History{}, 0.0);
    EXPECT_TRUE(same_bits(ri.sig.data(), none.sig.data(), sizeof ri.sig));
    // Larger than any first difference, so the first pass of the loop sets the reference and the
    // later ones must each come closer.
    double last = 1e300;
    for (double K : {100.0, 1.0, 1e-2, 1e-4}) {
        const Eval v = eval(viscous(K, 2.0), eps, History{}, 1.0);
        double d = 0;
        // Largest difference over the six components, so no single component can stay away from
        // the limit unnoticed.
        for (int i = 0; i < 6; ++i) d = std::max(d, std::fabs(v.sig[static_cast<std::size_t>(i)] - ri.sig[static_cast<std::size_t>(i)]));
        EXPECT_LT(d, last) << "K=" << K;
        last = d;
    }
    // By now last belongs to K = 1e-4. The earlier checks show a steady approach; this one shows
    // that it ends at the rate-independent stress and not at some other value.
    EXPECT_LT(last, 1e-3);
    // The overstress law's stress is never below the rate-independent one.
    const Eval v = eval(viscous(100.0, 2.0), eps, History{}, 1.0);
    EXPECT_GT(equivalent(v.sig), equivalent(ri.sig));

    rom::PhaseLaw elastic;
    // Same Lamé constants as the plastic law, so the two stresses differ by the plastic flow
    // alone.
    elastic.lambda = plain.lambda, elastic.mu = plain.mu;
    Six se{};
    Tan ce{};
    double energy = 0;
    rom::elastic_law(elastic, eps, energy, se, ce);
    const Eval stiff = eval(viscous(1e12, 2.0), eps, History{}, 1.0);
    // The first elastic stress is lambda * 0.0035 + 2 mu * 0.004, about 404 + 615 = 1019, so the
    // bound is about 0.01 for all six components. Scaling each by itself would fail for those that
    // are zero.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(stiff.sig[static_cast<std::size_t>(i)], se[static_cast<std::size_t>(i)], 1e-5 * std::fabs(se[0]));
    // Slower loading (a longer time step for the same strain) relaxes more.
    const Eval fast = eval(viscous(300.0, 3.0), eps, History{}, 0.01), slow = eval(viscous(300.0, 3.0), eps, History{}, 100.0);
    EXPECT_GT(equivalent(fast.sig), equivalent(slow.sig));
    // Even over a time of 100 some overstress remains. Together with the line above this orders
    // the three stresses as fast, slow, rate-independent.
    EXPECT_GT(equivalent(slow.sig), equivalent(ri.sig));
}

namespace {

// A 3 x 3 rotation from two angles about z and x.
std::array<std::array<double, 3>, 3> frame(double a, double b) {
    // The first turn is by a about z, the second by b about the turned first axis, which is why
    // row 0 does not contain b. The rows are orthonormal and right-handed: row 2 is the cross
    // product of rows 0 and 1.
    const double ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
    // Rows: the local axes in the cell's components.
    return {{{ca, sa, 0.0}, {-sa * cb, ca * cb, sb}, {sa * sb, -ca * sb, cb}}};
}

// The cell's Mandel strain to a 3 x 3 tensor and back (the laws' order).
using T3 = std::array<std::array<double, 3>, 3>;
// Six is ordered 11, 22, 33, 23, 13, 12, so v[5] is the 12 shear and v[3] the 23 shear. Dividing
// by r2 gives the plain tensor components.
T3 tensor(const Six& v) {
    return {{{v[0], v[5] / r2, v[4] / r2}, {v[5] / r2, v[1], v[3] / r2}, {v[4] / r2, v[3] / r2, v[2]}}};
}
// R t R^T, and its transpose rotation.
T3 rotate(const std::array<std::array<double, 3>, 3>& R, const T3& t, bool back) {
    // With back = false the cell's components become those in the local frame; with back = true
    // the indices of R are exchanged and the result returns to the cell. As R is orthonormal, one
    // undoes the other.
    T3 o{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                for (int l = 0; l < 3; ++l)
                    s += (back ? R[k][i] * R[l][j] : R[i][k] * R[j][l]) * t[static_cast<std::size_t>(k)][static_cast<std::size_t>(l)];
            o[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = s;
        }
    return o;
}

}  // namespace

// The law's stiffness, given a Voigt matrix in a rotated frame, applied to a
// strain of the cell: the same stress as the matrix applied in the frame
// (tensors rotated by their components, Voigt order 11 22 33 12 13 23 with
// engineering shears), to 1e-12.
TEST(Anisotropic, StiffnessRoundTripsThroughTheRotation) {
    // No entry is zero, so normal stresses couple to every shear. A swapped index, a shear factor
    // applied once too often or a wrong shear order would change the result, which a matrix with
    // the usual zeros could hide.
    const double V[36] = {210, 60, 50, 3, -2, 1,   60, 180, 55, 2, 4, -3,  50, 55, 150, -1, 2, 5,
                          3, 2, -1, 40, 1.5, 2,     -2, 4, 2, 1.5, 35, -1, 1, -3, 5, 2, -1, 30};
    rom::Anisotropy a;
    a.kind = rom::Anisotropy::Kind::Matrix;
    for (double v : V) a.constants.push_back(v * 1000.0);
    const auto R = frame(0.7, -0.4);
    // Two axes are given and the third is left out, as it follows from them by the cross product
    // in a right-handed frame.
    a.axes = {R[0], R[1]};
    a.axes_given = 2;
    EXPECT_TRUE(rom::anisotropy_problem(a).message.empty());
    rom::PhaseLaw law;
    law.anisotropy = a;
    // The stiffness in the cell's Mandel form is derived data: setting the constants does not fill
    // it here, so it must be computed from the finished description and stored before elastic_law
    // is called.
    law.anisotropy.stiffness = rom::anisotropic_stiffness(a);
    // A normal strain, a pure 23 shear in Mandel form and a mixed state with all six entries set.
    for (const Six& eps : {Six{1e-3, 0, 0, 0, 0, 0}, Six{0, 0, 0, 2e-3, 0, 0}, Six{3e-4, -2e-4, 5e-4, 1e-4, -7e-4, 2e-4}}) {
        Six sig{};
        Tan ctan{};
        double energy = 0;
        rom::elastic_law(law, eps, energy, sig, ctan);
        const T3 el = rotate(R, tensor(eps), false);
        // Voigt strains count a shear twice, as engineering shear, and their order 12, 13, 23 is
        // the reverse of the Mandel order used in Six. This is the conversion most easily got
        // wrong.
        const double ev[6] = {el[0][0], el[1][1], el[2][2], 2 * el[0][1], 2 * el[0][2], 2 * el[1][2]};
        double sv[6] = {};
        // The constants are stored by rows, 6 * i + j, unlike the tangents, which are stored by
        // columns. The symmetry of this matrix would hide a mix-up, so keep the index as it
        // stands.
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) sv[i] += a.constants[static_cast<std::size_t>(6 * i + j)] * ev[j];
        // Voigt stresses carry no factor on the shears, so they go into the tensor unchanged,
        // unlike the strains above.
        const T3 sl{{{sv[0], sv[3], sv[4]}, {sv[3], sv[1], sv[5]}, {sv[4], sv[5], sv[2]}}};
        const T3 sg = rotate(R, sl, true);
        const Six expect{sg[0][0], sg[1][1], sg[2][2], r2 * sg[1][2], r2 * sg[0][2], r2 * sg[0][1]};
        // An absolute bound of 2.1e-7, scaled by the largest stiffness entry and not by each
        // stress component.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(sig[static_cast<std::size_t>(i)], expect[static_cast<std::size_t>(i)], 1e-12 * 210000.0) << i;
        // Half the product of Voigt stress and strain. The engineering shears already count 12 and
        // 21 together, so the six terms make up the full tensor contraction. The value does not
        // depend on the frame, hence no rotation here.
        EXPECT_NEAR(energy, 0.5 * (sv[0] * ev[0] + sv[1] * ev[1] + sv[2] * ev[2] + sv[3] * ev[3] + sv[4] * ev[4] + sv[5] * ev[5]), 1e-12 * 210.0);
        // The tangent is the stiffness: central differences agree exactly up to rounding.
        EXPECT_LT(tangent_error(law, eps, History{}, 0, 1e-6), 1e-9);
    }
}

// The engineering constants come back from the compliance: uniaxial stress
// along each axis of the frame, and shear in each of its planes.
TEST(Anisotropic, EngineeringConstantsComeBack) {
    rom::Anisotropy o;
    o.kind = rom::Anisotropy::Kind::Orthotropic;
    // The order is E1, E2, E3, nu12, nu13, nu23, G12, G13, G23, as the indices used further down
    // show.
    o.constants = {150000, 12000, 9000, 0.28, 0.31, 0.45, 6000, 5000, 3500};
    const auto R = frame(-0.3, 1.1);
    o.axes = {R[0], R[1]};
    o.axes_given = 2;
    rom::Anisotropy t;
    t.kind = rom::Anisotropy::Kind::Transverse;
    t.constants = {230000, 15000, 0.2, 0.4, 9000};  // E_axial, E_transverse, nu_axial, nu_transverse, G_axial
    // A transversely isotropic material has no preferred direction across its axis, so one axis is
    // enough. It is also why the test may use the other two rows of R as local axes, although the
    // law never receives them.
    t.axes[0] = R[0];
    t.axes_given = 1;
    for (const rom::Anisotropy* a : {&o, &t}) {
        ASSERT_TRUE(rom::anisotropy_problem(*a).message.empty());
        // The stiffness in the cell's components and Mandel form. The constants are defined by the
        // compliance in the local frame, so the test has to invert it and turn the result back.
        const auto C = rom::anisotropic_stiffness(*a);
        // The compliance by solving C e = s for unit stresses in the frame.
        const auto strain_for = [&](const T3& sl) {
            const T3 sg = rotate(R, sl, true);
            // A copy for each load, because the elimination overwrites it and the same C serves
            // six load cases per material.
            std::array<double, 36> A = C;
            Six b{sg[0][0], sg[1][1], sg[2][2], r2 * sg[1][2], r2 * sg[0][2], r2 * sg[0][1]};
            for (int c = 0; c < 6; ++c)  // Gauss elimination, the matrix is positive definite
                for (int r = c + 1; r < 6; ++r) {
                    // The factor is taken before the row changes, as the inner loop starts at k =
                    // c and sets this very entry to zero. No pivoting is needed: the pivots of a
                    // positive definite matrix stay positive.
                    const double f = A[static_cast<std::size_t>(r + 6 * c)] / A[static_cast<std::size_t>(c + 6 * c)];
                    for (int k = c; k < 6; ++k) A[static_cast<std::size_t>(r + 6 * k)] -= f * A[static_cast<std::size_t>(c + 6 * k)];
                    b[static_cast<std::size_t>(r)] -= f * b[static_cast<std::size_t>(c)];
                }
            Six x{};
            // Back substitution from the last row upwards; x[k] for k > r is known by the time row
            // r uses it.
            for (int r = 5; r >= 0; --r) {
                double s = b[static_cast<std::size_t>(r)];
                for (int k = r + 1; k < 6; ++k) s -= A[static_cast<std::size_t>(r + 6 * k)] * x[static_cast<std::size_t>(k)];
                x[static_cast<std::size_t>(r)] = s / A[static_cast<std::size_t>(r + 6 * r)];
            }
            // The strain returns to the local frame as a tensor, so its shears are tensor
            // components and the checks below double them to get the engineering shear.
            return rotate(R, tensor(x), false);
        };
        const bool tr = a == &t;
        const double E1 = a->constants[0], E2 = a->constants[1], E3 = tr ? a->constants[1] : a->constants[2];
        // Direction 3 equals direction 2 for the transverse law. The condition for n13 comes to tr
        // alone, because n12 has just been set from constants[2] whenever tr holds.
        const double n12 = tr ? a->constants[2] : a->constants[3], n13 = n12 == a->constants[2] && tr ? a->constants[2] : a->constants[4];
        const double n23 = tr ? a->constants[3] : a->constants[5];
        const double G12 = tr ? a->constants[4] : a->constants[6], G13 = tr ? a->constants[4] : a->constants[7];
        // Across the axis the material is isotropic, so its shear modulus is not a free constant:
        // 15000 / (2 * 1.4) = 5357.1 for the fibre used here.
        const double G23 = tr ? a->constants[1] / (2 * (1 + a->constants[3])) : a->constants[8];
        // A unit stress along one axis reads off one column of the compliance: 1 / E1 along it and
        // -nu / E1 across it.
        const T3 e1 = strain_for({{{1, 0, 0}, {0, 0, 0}, {0, 0, 0}}});
        EXPECT_NEAR(e1[0][0], 1 / E1, 1e-12 / E1);
        // nu12 is the contraction along 2 under a stress along 1, divided by E1. The reversed
        // convention would divide by E2, and with E1 = 150000 and E2 = 12000 the check would fail.
        EXPECT_NEAR(e1[1][1], -n12 / E1, 1e-12 / E1);
        EXPECT_NEAR(e1[2][2], -n13 / E1, 1e-12 / E1);
        const T3 e2 = strain_for({{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}});
        EXPECT_NEAR(e2[1][1], 1 / E2, 1e-12 / E2);
        EXPECT_NEAR(e2[2][2], -n23 / E2, 1e-12 / E2);
        const T3 e3 = strain_for({{{0, 0, 0}, {0, 0, 0}, {0, 0, 1}}});
        EXPECT_NEAR(e3[2][2], 1 / E3, 1e-12 / E3);
        // Both symmetric entries are set, since a shear stress tensor has them in pairs. Twice the
        // tensor strain is the engineering shear, which equals 1 / G12 for a unit stress.
        EXPECT_NEAR(strain_for({{{0, 1, 0}, {1, 0, 0}, {0, 0, 0}}})[0][1] * 2, 1 / G12, 1e-12 / G12);
        EXPECT_NEAR(strain_for({{{0, 0, 1}, {0, 0, 0}, {1, 0, 0}}})[0][2] * 2, 1 / G13, 1e-12 / G13);
        EXPECT_NEAR(strain_for({{{0, 0, 0}, {0, 0, 1}, {0, 1, 0}}})[1][2] * 2, 1 / G23, 1e-12 / G23);
    }
}

// ---------------------------------------------------------------------------
// The materials keys.

namespace {

const std::string elastic2 = "[phase.2]\nlaw = \"elastic\"\nlambda = 120000.0\nmu = 120000.0\n";
const std::string vm = "[phase.1]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"linear\"\nyield_stress = 250.0\nmodulus = 1000.0\n";
const std::string fibre = "[phase.2]\nlaw = \"elastic\"\nsymmetry = \"transverse\"\n";
const std::string fibre_constants = "E_axial = 230000.0\nE_transverse = 15000.0\nnu_axial = 0.2\nnu_transverse = 0.4\nG_axial = 9000.0\n";

// Reads the text as the materials file of a two-phase cell and returns the error message after the
// path and its colon. The expected strings therefore begin with the line number and do not depend
// on the temporary folder.
std::string error_of(const std::string& text) {
    TempDir d;
    write_file(d / "materials.toml", text);
    const rom::Error e = romtest::thrown([&] { rom::read_materials(d / "materials.toml", 2); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    const std::string msg = e.what();
    const std::string prefix = (d / "materials.toml").string() + ":";
    // rfind with position 0 tests whether the message begins with the prefix, without searching
    // the rest of the string.
    EXPECT_EQ(msg.rfind(prefix, 0), 0u) << msg;
    return msg.substr(prefix.size());
}

}  // namespace

TEST(LawKeys, EveryNewLawRoundTripsExactlyAndPrintsItsKeys) {
    // Integers and decimals are mixed on purpose: [2000, 0] and 4 must be read as numbers like any
    // other and be written back as 2000.0, 0.0 and 4.0.
    const std::string text = vm + "kinematic = [[60000.0, 400.0], [2000, 0]]\nviscosity = 150.0\nrate_exponent = 4\n" + fibre +
                             fibre_constants + "axis = [0.0, 0.6, 0.8]\n";
    TempDir d;
    write_file(d / "m.toml", text);
    const auto laws = rom::read_materials(d / "m.toml", 2);
    ASSERT_EQ(laws[0].kinematic.size(), 2u);
    EXPECT_EQ(laws[0].kinematic[1], (rom::Backstress{2000.0, 0.0}));
    EXPECT_EQ(laws[0].viscosity, 150.0);
    EXPECT_EQ(laws[0].rate_exponent, 4.0);
    // Seven values of the plastic law and six for each of the two backstresses. The elastic phase
    // keeps no history.
    EXPECT_EQ(laws[0].history_size(), 7 + 12);
    EXPECT_EQ(laws[1].history_size(), 0);
    EXPECT_EQ(laws[1].anisotropy.kind, rom::Anisotropy::Kind::Transverse);
    rom::write_materials(d / "again.toml", laws);
    // Compares the complete laws for equality, so each number must be written with enough digits
    // to be read back as the same double.
    EXPECT_EQ(rom::read_materials(d / "again.toml", 2), laws);
    const std::string again = romtest::read_file(d / "again.toml");
    // Equality of the laws would not show how the file looks. These two checks fix the key names,
    // their order and the number format of the written text.
    EXPECT_NE(again.find("kinematic = [[60000.0, 400.0], [2000.0, 0.0]]\nviscosity = 150.0\nrate_exponent = 4.0\n"), std::string::npos) << again;
    EXPECT_NE(again.find("symmetry = \"transverse\"\n" + fibre_constants + "axis = [0.0, 0.6, 0.8]\n"), std::string::npos) << again;

    std::ostringstream os;
    rom::print_materials(rom::Console(os), "m.toml", laws);
    // The file gives E and nu, but the printout shows the derived lambda and mu. The text is
    // compared in full, so a change of spacing or number format fails here.
    EXPECT_EQ(os.str(),
              " Materials from m.toml:\n"
              "    phase 1: vonmises lambda=115384.61538461538 mu=76923.07692307692, hardening linear: yield_stress=250.0 "
              "modulus=1000.0, kinematic: C1=60000.0 gamma1=400.0, C2=2000.0 gamma2=0.0, overstress: viscosity=150.0 rate_exponent=4.0\n"
              "    phase 2: elastic transverse: E_axial=230000.0 E_transverse=15000.0 nu_axial=0.2 nu_transverse=0.4 "
              "G_axial=9000.0 axis=[0.0, 0.6, 0.8]\n");

    // The two directions have length sqrt(2), not 1: right angles are required of them, unit
    // length is not.
    const std::string ortho = "[phase.2]\nlaw = \"elastic\"\nsymmetry = \"orthotropic\"\nE1 = 150000\nE2 = 12000\nE3 = 9000\n"
                              "nu12 = 0.28\nnu13 = 0.31\nnu23 = 0.45\nG12 = 6000\nG13 = 5000\nG23 = 3500\naxes = [[1, 1, 0], [-1, 1, 0]]\n";
    const std::string matrix = "[phase.2]\nlaw = \"elastic\"\nstiffness = [[200000, 50000, 50000, 0, 0, 0], [50000, 200000, 50000, 0, 0, 0],\n"
                               "  [50000, 50000, 200000, 0, 0, 0], [0, 0, 0, 75000, 0, 0], [0, 0, 0, 0, 75000, 0], [0, 0, 0, 0, 0, 75000]]\n";
    // The matrix must stay the last entry: the checks after the loop read m.toml again and expect
    // to find it there.
    for (const std::string& second : {ortho, matrix}) {
        write_file(d / "m.toml", vm + second);
        const auto l2 = rom::read_materials(d / "m.toml", 2);
        rom::write_materials(d / "again.toml", l2);
        EXPECT_EQ(rom::read_materials(d / "again.toml", 2), l2) << romtest::read_file(d / "again.toml");
    }
    // The matrix of an isotropic material in Voigt form gives the isotropic law's stiffness (Mandel: 2 G on the shears).
    const auto C = rom::read_materials(d / "m.toml", 2)[1].anisotropy.stiffness;
    // Voigt relates stress to engineering shear, Mandel scales both sides by the square root of
    // two, so 75000 becomes 150000 on the diagonal. The normal block carries no factor and keeps
    // its 50000.
    EXPECT_DOUBLE_EQ(C[3 + 6 * 3], 150000.0);
    EXPECT_DOUBLE_EQ(C[0 + 6 * 1], 50000.0);
}

TEST(LawKeys, BadKeysNameFileLineAndKey) {
    const struct {
        std::string text, expected;
    } cases[] = {
        {vm + "kinematic = [[1000.0, -1.0]]\n" + elastic2, "8: phase.1.kinematic: gamma must not be negative, found -1.0"},
        {vm + "kinematic = [[-1000.0, 1.0]]\n" + elastic2, "8: phase.1.kinematic: the modulus C must not be negative, found -1000.0"},
        {vm + "kinematic = [1000.0, 1.0]\n" + elastic2, "8: phase.1.kinematic: expected a pair [C, gamma]"},
        {vm + "kinematic = []\n" + elastic2, "8: phase.1.kinematic: expected [[C1, gamma1], [C2, gamma2], ...] (MPa, dimensionless)"},
        {vm + "kinematic = [[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0],[1,0]]\n" + elastic2,
         "8: phase.1.kinematic: at most 8 backstresses, found 9"},
        {vm + "kinematic = [[1000.0, \"x\"]]\n" + elastic2, "8: phase.1.kinematic: expected a pair [C, gamma] of finite numbers"},
        {vm + "viscosity = 100.0\n" + elastic2, "8: phase.1.viscosity: give viscosity and rate_exponent together"},
        {vm + "viscosity = 0.0\nrate_exponent = 2\n" + elastic2, "8: phase.1.viscosity: the viscosity must be positive, found 0.0"},
        {vm + "viscosity = 10.0\nrate_exponent = -2\n" + elastic2, "9: phase.1.rate_exponent: the rate exponent must be positive, found -2.0"},
        {vm + "symmetry = \"transverse\"\n" + elastic2, "8: unknown key \"phase.1.symmetry\""},
        {vm + fibre + "kinematic = [[1.0, 1.0]]\n" + fibre_constants, "11: unknown key \"phase.2.kinematic\""},
        {vm + fibre + fibre_constants + "lambda = 5.0\n", "16: unknown key \"phase.2.lambda\""},
        {vm + "[phase.2]\nlaw = \"elastic\"\nsymmetry = \"cubic\"\n", "10: phase.2.symmetry: unknown symmetry \"cubic\" (expected transverse or orthotropic, or give stiffness)"},
        {vm + fibre + "E_axial = 230000.0\n", "8: missing parameter \"phase.2.E_transverse\""},
        {vm + fibre + "E_axial = 230000.0\nE_transverse = -1\n", "12: phase.2.E_transverse: Young's modulus must be positive, found -1.0"},
        {vm + fibre + "E_axial = 230000.0\nE_transverse = 15000.0\nnu_axial = 0.2\nnu_transverse = 1.0\nG_axial = 9000.0\n",
         "14: phase.2.nu_transverse: Poisson's ratio across the axis must lie in (-1, 1), found 1.0"},
        {vm + fibre + "E_axial = 15000.0\nE_transverse = 230000.0\nnu_axial = 3.0\nnu_transverse = 0.4\nG_axial = 9000.0\n",
         "10: phase.2.symmetry: the constants give a stiffness that is not positive definite (Poisson's ratios too large for the moduli)"},
        {vm + fibre + fibre_constants + "axis = [0, 0, 0]\n", "16: phase.2.axis: a direction must not be zero"},
        {vm + fibre + fibre_constants + "axis = [0, 1]\n", "16: phase.2.axis: expected a direction [x, y, z]"},
        {vm + fibre + fibre_constants + "axes = [[1, 0, 0], [0, 1, 0]]\n", "16: phase.2.axes: a transversely isotropic phase takes axis = [x, y, z]"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nsymmetry = \"orthotropic\"\nE1 = 1\nE2 = 1\nE3 = 1\nnu12 = 0\nnu13 = 0\nnu23 = 0\n"
              "G12 = 1\nG13 = 1\nG23 = 1\naxes = [[1, 0, 0], [1, 1, 0]]\n",
         "20: phase.2.axes: the two directions must be at right angles"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nstiffness = [[1, 2, 0, 0, 0, 0], [0, 1, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0],"
              " [0, 0, 0, 1, 0, 0], [0, 0, 0, 0, 1, 0], [0, 0, 0, 0, 0, 1]]\n",
         "10: phase.2.stiffness: the stiffness is not symmetric (row 1, column 2)"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nstiffness = [[1, 2, 0, 0, 0, 0], [2, 1, 0, 0, 0, 0], [0, 0, 1, 0, 0, 0],"
              " [0, 0, 0, 1, 0, 0], [0, 0, 0, 0, 1, 0], [0, 0, 0, 0, 0, 1]]\n",
         "10: phase.2.stiffness: the stiffness is not positive definite"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nstiffness = [[1, 0, 0, 0, 0, 0]]\n",
         "10: phase.2.stiffness: expected a 6 x 6 matrix [[C11, ...], ...] (Voigt order 11, 22, 33, 12, 13, 23)"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nstiffness = [[1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0],\n"
              "[1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0, 0], [1, 0, 0, 0, 0]]\n",
         "11: phase.2.stiffness: expected a row of 6 numbers of a 6 x 6 matrix [[C11, ...], ...] (Voigt order 11, 22, 33, 12, 13, 23)"},
        {vm + "[phase.2]\nlaw = \"elastic\"\nsymmetry = \"transverse\"\nstiffness = 1\n",
         "11: phase.2.stiffness: give either symmetry and its constants or stiffness, not both"},
    };
    for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.expected) << c.text;
}

// ---------------------------------------------------------------------------
// The laws in the programs.

namespace {

// ASSERT_EQ leaves this function, not the test that calls it. After a failed program the test goes
// on, and its later checks fail as well; the program's output is in the first message.
void ok(const romtest::RunResult& r, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
}

// The table of one phase. Used for both phases with the same numbers it makes the cell
// homogeneous, although its mesh still has an inclusion.
const std::string chaboche_phase(int p) {
    return "[phase." + std::to_string(p) +
           "]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"voce\"\nyield_stress = 200.0\n"
           "saturation = 60.0\nrate = 8.0\nkinematic = [[50000.0, 500.0], [15000.0, 80.0], [2000.0, 0.0]]\n";
}

}  // namespace

// Both phases of the cell with the same Chaboche law: the full field is
// homogeneous, and its mean stress along a cyclic uniaxial-strain path is
// the single point's, step by step, through reversed yielding.
TEST(LawPrograms, HomogeneousCellOfAKinematicPhaseIsTheSinglePoint) {
    TempDir d;
    ok(run("rvereduce", d.path(), "", "mesh --quiet --cells 6 --inclusion-elements 4"), "mesh");
    write_file(d / "materials.toml", chaboche_phase(1) + chaboche_phase(2));
    std::string path;
    std::vector<double> strain;
    // Thirty increments make one period, so 60 give two full cycles with an amplitude of 0.004.
    for (int k = 1; k <= 60; ++k) {
        strain.push_back(0.004 * std::sin(3.141592653589793 * k / 15.0));
        // The path reaches the program as text. The strain column is later compared to 1e-15, so
        // the numbers have to be written to full precision.
        path += rom::shortest(strain.back()) + " 0 0\n";
    }
    write_file(d / "cyclic.txt", path);
    ok(run("rvereduce", d.path(), "", "solve --quiet --no-snapshots --path cyclic.txt"), "solve");
    const auto lines = romtest::lines_of(romtest::read_file(d / "sigeps_full.dat"));
    // One header line and then one row per step, which is why step k is found in lines[k + 1].
    ASSERT_EQ(lines.size(), strain.size() + 1);

    rom::LawPoint point(rom::read_materials(d / "materials.toml", 2)[0]);
    double peak = 0, first_reverse = -1;
    for (std::size_t k = 0; k < strain.size(); ++k) {
        rom::Strain3 sig{};
        rom::Tangent3 ctan{};
        // Taken before evaluate, as growth of the accumulated plastic strain over the increment is
        // the sign of yielding used below.
        const double before = point.alpha();
        point.evaluate({strain[k], 0.0, 0.0}, sig, ctan);
        // evaluate alone leaves the point at its old state; without commit each step would start
        // again from the virgin material.
        point.commit();
        const std::vector<double> row = romtest::numbers(lines[k + 1]);
        // Columns alternate strain and stress for 11, 22 and 12, so the stress of component c is
        // in column 2 * c + 1.
        ASSERT_EQ(row.size(), 6u);
        EXPECT_NEAR(row[0], strain[k], 1e-15);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(row[static_cast<std::size_t>(2 * c + 1)], sig[static_cast<std::size_t>(c)], 1e-9 * 1000.0) << "step " << k + 1;
        // Reverse yielding means plastic flow while the strain falls, with the stress difference
        // turned negative. k > 0 has to stand before the access to strain[k - 1]. The difference
        // sig11 - sig22 serves as the equivalent stress, since under uniaxial strain the two
        // lateral stresses are equal.
        if (first_reverse < 0 && point.alpha() > before && k > 0 && strain[k] < strain[k - 1] && sig[0] < sig[1])
            first_reverse = std::fabs(sig[0] - sig[1]);
        // Comes after the test above, so the increment that first yields in reverse no longer
        // counts towards the forward peak.
        if (first_reverse < 0) peak = std::max(peak, std::fabs(sig[0] - sig[1]));
    }
    // The first reverse yielding (to the step) comes well below the forward
    // peak: the backstress has moved the surface.
    EXPECT_GT(first_reverse, 0.0);
    EXPECT_LT(first_reverse, 0.6 * peak) << "reverse yield at " << first_reverse << ", peak " << peak;
}

// A model made with the Chaboche matrix and the transversely isotropic
// fibres of examples/: its state holds the backstresses, and rompoint's
// tangent check passes along the cyclic load case.
TEST(LawPrograms, ReducedModelOfTheExampleMaterialsPassesTheTangentCheck) {
    TempDir d;
    ok(run("rvereduce", d.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12"), "mesh");
    // The programs look for materials.toml in the working folder, so the example is copied under
    // that name before train reads it.
    romtest::write_file(d / "materials.toml", romtest::read_file(ROM_SOURCE_DIR "/examples/chaboche_fibres.toml"));
    ok(run("rvereduce", d.path(), "", "train --quiet --steps 8 --jobs 2"), "train");
    // Six modes, and ten sample points in phase 1 and six in phase 2. The state size checked at
    // the end follows from these numbers.
    ok(run("rvereduce", d.path(), "", "reduce --quiet --modes 6 --points 10,6"), "reduce");
    const auto r = run("rompoint", d.path(), "", "--load " ROM_SOURCE_DIR "/examples/cyclic.toml --check-tangent");
    ok(r, "rompoint --check-tangent");
    const auto all = romtest::lines_of(r.out);
    const auto first = std::find(all.begin(), all.end(), " Materials from materials.toml:");
    // Tested before the three lines are copied, since a range running past the end of the output
    // would be undefined.
    ASSERT_TRUE(all.end() - first >= 3) << r.out;
    const std::vector<std::string> out(first, first + 3);
    EXPECT_EQ(out.at(1).rfind("    phase 1: vonmises lambda=115384.61538461538 mu=76923.07692307692, hardening voce:", 0), 0u) << out.at(1);
    EXPECT_NE(out.at(1).find(", kinematic: C1=50000.0 gamma1=500.0, C2=15000.0 gamma2=80.0, C3=2000.0 gamma3=0.0"), std::string::npos);
    EXPECT_EQ(out.at(2), "    phase 2: elastic transverse: E_axial=230000.0 E_transverse=15000.0 nu_axial=0.2 "
                         "nu_transverse=0.4 G_axial=9000.0 axis=[0.0, 0.0, 1.0]");
    // The exit status has already been checked by ok. This makes certain that the tangent
    // comparison took place, as a run that ignored the option could also end with status 0.
    bool checked = false;
    for (const auto& l : all) checked = checked || l.rfind(" Largest relative difference of the tangent", 0) == 0;
    EXPECT_TRUE(checked) << r.out;
    EXPECT_NE(r.out.find("130 increments"), std::string::npos) << r.out;
    // The state: six modes, then per sample point of the matrix 7 + 3 x 6
    // history values (the fibres keep none).
    rom::microstrctrvs m;
    rom::setmicrostrctrvs(m, rom::Kinematics::plane_strain_quad4(), rom::Console(), d.path());
    rom::use_folder_materials(m, d.path(), nullptr);
    // 6 + 10 * (7 + 18) = 256 values. The six sample points of phase 2 add nothing, because an
    // elastic phase has no history.
    EXPECT_EQ(rom::point_state_size(m), 6u + 10u * (7u + 18u));
    EXPECT_EQ(rom::history_half(m, 7), 10u * 25u);
    // The micro fields replay the backstresses too.
    const auto mf = run("microfields", d.path(), "", "");
    ok(mf, "microfields");
    // The number in the file name is that of the last increment, so the replay went through the
    // whole load case of 130.
    EXPECT_TRUE(std::filesystem::exists(d / "fields_0000130.vtu"));
}

namespace {

// The last increment of `lc` on one law at one point.
rom::Increment last_of(const rom::LoadCase& lc, const rom::PhaseLaw& law) {
    // A new point for each call, so no state passes from one load case to the next. The callback
    // overwrites last every time, which leaves the final increment.
    rom::LawPoint point(law);
    rom::Increment last;
    rom::run_load_case(lc, point, rom::Console(), [&](const rom::Increment& inc) { last = inc; });
    return last;
}

}  // namespace

// A block's time is shared by its increments; the overstress law sees each
// increment's time: the faster load gives the higher stress, and a law
// without a viscosity gives the same bits at any rate.
TEST(LawPrograms, LoadCaseTimeReachesTheOverstressLaw) {
    TempDir d;
    // The time entry is the fourth line of the file, after shear, the block header and increments;
    // the error texts below rely on that. Each call overwrites the same file, which does no harm
    // as the load case is returned already read.
    const auto lc_of = [&](const std::string& time) {
        write_file(d / "lc.toml", "shear = \"gamma12\"\n[[block]]\nincrements = 20\n" + time + "\neps11 = 0.004\nsig22 = 0.0\nsig12 = 0.0\n");
        return rom::read_load_case(d / "lc.toml");
    };
    const rom::LoadCase fast = lc_of("time = 2.0"), slow = lc_of("time = 2000.0");
    // The block's time divided by its 20 increments: 2 / 20 = 0.1 and 2000 / 20 = 100.
    EXPECT_EQ(fast.segments.at(0).time_step, 0.1);
    EXPECT_EQ(slow.segments.at(0).time_step, 100.0);
    // Compared exactly. Adding 0.1 twenty times in double precision need not give 2.0, so the end
    // time must not carry such a rounding error.
    EXPECT_EQ(last_of(fast, viscous(300.0, 3.0)).time, 2.0);
    const double sf = last_of(fast, viscous(300.0, 3.0)).sig[0], ss = last_of(slow, viscous(300.0, 3.0)).sig[0];
    const double si = last_of(fast, steel()).sig[0];
    EXPECT_GT(sf, ss + 10.0);
    EXPECT_GT(ss, si);
    // Equality to the last bit: without a viscosity the time step must not enter the arithmetic at
    // all.
    EXPECT_EQ(si, last_of(slow, steel()).sig[0]);

    for (const auto& [time, expected] : {std::pair<std::string, std::string>{"time = 2.0\ntime_step = 0.1", "4: block.time: give time or time_step, not both"},
                                         {"time = 0.0", "4: block.time: the time must be positive"}}) {
        write_file(d / "lc.toml", "shear = \"gamma12\"\n[[block]]\nincrements = 20\n" + time + "\neps11 = 0.004\nsig22 = 0.0\nsig12 = 0.0\n");
        const rom::Error e = romtest::thrown([&] { rom::read_load_case(d / "lc.toml"); });
        EXPECT_EQ(std::string(e.what()), (d / "lc.toml").string() + ":" + expected);
    }
}

// A long cyclic path at rates from nearly rate-independent to nearly
// elastic: every increment converges in a few corrections (the overstress
// is the unknown, so a step just past the surface is no harder than any).
TEST(Overstress, LongCyclicPathsConvergeInFewCorrections) {
    for (double K : {1.0, 300.0, 1e5})
        for (double m : {1.0, 5.0, 20.0}) {
            rom::PhaseLaw law = viscous(K, m);
            law.kinematic = {{20000.0, 100.0}};
            History h{};
            int most = 0, plastic = 0;
            // t reaches 150, about 24 periods of the normal strains. The slower 0.3 t and 0.7 t
            // shears keep the strain direction changing, so the increments meet the surface at
            // many angles and overshoots.
            for (int n = 1; n <= 3000; ++n) {
                const double t = 0.05 * n;
                const Six eps{0.004 * std::sin(t), -0.0015 * std::sin(t), 0.0005 * std::cos(t), 0.0002 * std::sin(0.3 * t), 0.0,
                              0.003 * std::sin(0.7 * t)};
                const Eval r = eval(law, eps, h, 0.1);
                most = std::max(most, r.corrections);
                // Counts growth of the plastic strain instead of corrections, so an iteration that
                // ends without flow is not taken for yielding.
                plastic += r.h[rom::history_alpha] > h[rom::history_alpha];
                h = r.h;
            }
            EXPECT_LE(most, 12) << "K=" << K << " m=" << m;
            // Even at K = 1e5, where the response is nearly elastic, the path must flow often;
            // otherwise the limit on the corrections would say little.
            EXPECT_GT(plastic, 100) << "K=" << K << " m=" << m;
        }
}

// rvereduce solve --strain-rate: each step of the path lasts |its strain
// increment| / R; a homogeneous cell of an overstress phase gives the single
// point's stress with those times, and a faster rate the higher stress.
TEST(LawPrograms, StrainRateOfTheFullFieldReachesTheOverstressLaw) {
    TempDir d;
    ok(run("rvereduce", d.path(), "", "mesh --quiet --cells 4 --inclusion-elements 2"), "mesh");
    std::string phase;
    for (int p = 1; p <= 2; ++p)
        phase += "[phase." + std::to_string(p) +
                 "]\nlaw = \"vonmises\"\nE = 200000.0\nnu = 0.3\nhardening = \"linear\"\nyield_stress = 250.0\n"
                 "modulus = 1000.0\nkinematic = [[20000.0, 100.0]]\nviscosity = 400.0\nrate_exponent = 3.0\n";
    write_file(d / "materials.toml", phase);
    std::string path;
    std::vector<rom::Strain3> strain;
    for (int k = 1; k <= 24; ++k) {
        const double t = 3.141592653589793 * k / 8.0;
        // The shear is shifted by -0.002 so that it starts from zero like the other two
        // components. Without it the first step would be a jump in strain, and with it in time.
        strain.push_back({0.004 * std::sin(t), 0.001 * std::sin(t), 0.002 * std::cos(t) - 0.002});
        path += rom::shortest(strain.back()[0]) + " " + rom::shortest(strain.back()[1]) + " " + rom::shortest(strain.back()[2]) + "\n";
    }
    write_file(d / "path.txt", path);
    std::vector<double> peak;
    // Slow first, then fast: peak[0] and peak[1] are compared in this order at the end.
    for (double rate : {1e-4, 1e-1}) {
        ok(run("rvereduce", d.path(), "", "solve --quiet --no-snapshots --path path.txt --strain-rate " + rom::shortest(rate)),
           "solve");
        const auto lines = romtest::lines_of(romtest::read_file(d / "sigeps_full.dat"));
        ASSERT_EQ(lines.size(), strain.size() + 1);
        rom::LawPoint point(rom::read_materials(d / "materials.toml", 2)[0]);
        // The path starts at zero strain, so the first step also has an increment and a duration.
        rom::Strain3 last{};
        double most = 0;
        for (std::size_t k = 0; k < strain.size(); ++k) {
            double inc = 0;
            for (int c = 0; c < 3; ++c) inc += (strain[k][static_cast<std::size_t>(c)] - last[static_cast<std::size_t>(c)]) *
                                               (strain[k][static_cast<std::size_t>(c)] - last[static_cast<std::size_t>(c)]);
            // Must be set before evaluate, and anew in each step because the increments differ in
            // length. The length is the plain norm of the three strain components: an increment of
            // 0.001 lasts 10 s at a rate of 1e-4 and 0.01 s at 1e-1.
            point.set_time_step(std::sqrt(inc) / rate);
            rom::Strain3 sig{};
            rom::Tangent3 ctan{};
            point.evaluate(strain[k], sig, ctan);
            point.commit();
            last = strain[k];
            const std::vector<double> row = romtest::numbers(lines[k + 1]);
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(row[static_cast<std::size_t>(2 * c + 1)], sig[static_cast<std::size_t>(c)], 1e-9 * 1000.0)
                    << "rate " << rate << ", step " << k + 1;
            most = std::max(most, std::fabs(sig[0] - sig[1]));
        }
        peak.push_back(most);
    }
    // The absolute margin of 20 keeps a mere rounding difference between the two rates from
    // passing as a rate effect.
    EXPECT_GT(peak[1], peak[0] + 20.0);
    const auto bad = run("rvereduce", d.path(), "", "solve --quiet --path path.txt --strain-rate 0");
    // The time is the increment divided by the rate, so a rate of zero has to be refused when the
    // options are read.
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("--strain-rate: expected a positive strain rate (1/s)"), std::string::npos) << bad.err;
}

// The same with an overstress matrix trained at a strain rate and fibres of
// a rotated Voigt stiffness: the load case's times reach the reduced
// model's laws, and its tangent passes the check.
TEST(LawPrograms, ReducedModelOfAnOverstressMatrixPassesTheTangentCheck) {
    TempDir d;
    ok(run("rvereduce", d.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12"), "mesh");
    // The axes are turned within the plane, with cosine 0.8 and sine 0.6, so the fibre's stiffness
    // couples normal strain and shear in the cell's components.
    write_file(d / "materials.toml",
               "[phase.1]\nlaw = \"vonmises\"\nE = 70000.0\nnu = 0.33\nhardening = \"linear\"\nyield_stress = 150.0\n"
               "modulus = 800.0\nkinematic = [[8000.0, 60.0]]\nviscosity = 200.0\nrate_exponent = 4.0\n"
               "[phase.2]\nlaw = \"elastic\"\nstiffness = [[250000, 60000, 50000, 0, 0, 0], [60000, 200000, 55000, 0, 0, 0],\n"
               "  [50000, 55000, 180000, 0, 0, 0], [0, 0, 0, 70000, 0, 0], [0, 0, 0, 0, 65000, 0], [0, 0, 0, 0, 0, 60000]]\n"
               "axes = [[0.8, 0.6, 0.0], [-0.6, 0.8, 0.0]]\n");
    // The snapshots are taken at a strain rate as well, so the modes come from fields in which the
    // matrix carries an overstress.
    ok(run("rvereduce", d.path(), "", "train --quiet --steps 8 --jobs 2 --strain-rate 1e-3"), "train");
    ok(run("rvereduce", d.path(), "", "reduce --quiet --modes 6 --points 10,6"), "reduce");
    const auto r = run("rompoint", d.path(), "", "--load " ROM_SOURCE_DIR "/examples/cyclic.toml --check-tangent");
    ok(r, "rompoint --check-tangent");
    // The printed constants follow from E = 70000 and nu = 0.33: mu = 70000 / 2.66 and lambda =
    // 23100 / 0.4522.
    EXPECT_NE(r.out.find("    phase 1: vonmises lambda=51083.59133126935 mu=26315.78947368421, hardening linear: "
                         "yield_stress=150.0 modulus=800.0, kinematic: C1=8000.0 gamma1=60.0, overstress: viscosity=200.0 "
                         "rate_exponent=4.0\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("    phase 2: elastic matrix: stiffness=[[250000.0, 60000.0, 50000.0, 0.0, 0.0, 0.0], "), std::string::npos)
        << r.out;
    // The library takes the increment's time from its workspace.
    const rompoint::Model model = rompoint::Model::load(d.path().string());
    // One workspace serves all calls below and keeps the time step it was last given, so sig11
    // sets it anew each time, zero included.
    rompoint::Workspace ws(model);
    std::vector<double> state(model.state_size()), next(model.state_size());
    const auto sig11 = [&](double dt) {
        // The state is reset for each call, so the three results differ by the time step alone.
        model.initial_state(state);
        ws.set_time_step(dt);
        const double eps[3] = {0.003, 0.0, 0.0};
        double sig[3], c[9];
        EXPECT_EQ(model.integrate(eps, state, next, sig, c, ws), rompoint::Status::converged);
        return sig[0];
    };
    const double quick = sig11(0.01), slowly = sig11(1e4), timeless = sig11(0.0);
    EXPECT_GT(quick, slowly + 5.0);
    EXPECT_GT(slowly, timeless);
    // The user-material entry passes its dtime; the C entry after it on the
    // same thread is rate-independent again (the time does not carry over).
    ::setenv("ROMPOINT_MODEL_9", d.path().c_str(), 1);
    const int nstatv = rompoint_umat_nstatv(9);
    // An assertion and not an expectation: the buffers in umat are sized with this number and
    // filled through the model.
    ASSERT_EQ(static_cast<std::size_t>(nstatv), model.state_size());
    const auto umat = [&](double dtime) {
        std::vector<double> statev(static_cast<std::size_t>(nstatv));
        model.initial_state(statev);
        // Zero strain at the start plus an increment of 0.003 gives the total strain that sig11
        // applies, so the stresses can be compared for equality.
        double stress[4] = {}, ddsdde[16] = {}, scalar = 0, stran[4] = {}, dstran[4] = {0.003, 0, 0, 0};
        // props[0] = 9 selects the model registered under ROMPOINT_MODEL_9. scalar stands in for
        // the many arguments whose values this test does not look at.
        double props[1] = {9.0}, coords[3] = {}, drot[9] = {}, dfgrd[9] = {}, time[2] = {}, pnewdt = 1;
        // Plane strain in the user-material convention: three normal components and one shear, so
        // four stresses and a 4 by 4 tangent.
        int ndi = 3, nshr = 1, ntens = 4, nprops = 1, noel = 1, npt = 1, one = 1;
        rompoint_umat_(stress, statev.data(), ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar,
                       stran, dstran, time, &dtime, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens,
                       &nstatv, props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &noel, &npt, &one, &one,
                       &one, &one, 1);
        // The factor stays at 1 when the routine does not ask the solver for a smaller time step,
        // which is how a failed increment would be reported.
        EXPECT_EQ(pnewdt, 1.0);
        return stress[0];
    };
    // Exact equality: the user-material entry and the library have to run through the same
    // integration with the same time.
    EXPECT_EQ(umat(0.01), quick);
    EXPECT_EQ(umat(1e4), slowly);
    rompoint_model* cm = nullptr;
    ASSERT_EQ(rompoint_model_load(d.path().c_str(), &cm), 0);
    model.initial_state(state);
    const double eps[3] = {0.003, 0.0, 0.0};
    double sig[3], c[9];
    // The order matters. The call before was umat(1e4) on this thread, and a time left over from
    // it would give the value of slowly, which has been shown to differ from timeless.
    ASSERT_EQ(rompoint_integrate(cm, nullptr, eps, state.data(), next.data(), sig, c), 0);
    EXPECT_EQ(sig[0], timeless);
    rompoint_model_free(cm);
    // The load case ten thousand times slower: a lower stress at the first
    // peak (increment 10), so the increments' times reached the laws.
    const auto sig_at_peak = [&](const std::string& file) {
        for (const auto& l : romtest::lines_of(romtest::read_file(d / file)))
            if (const auto v = romtest::numbers(l); v.size() >= 8 && v[0] == 10) return v[5];
        // No such row. Zero fails the comparisons at the end, so a missing or changed result file
        // cannot pass.
        return 0.0;
    };
    const double fast = sig_at_peak("cyclic.res");
    std::string text = romtest::read_file(ROM_SOURCE_DIR "/examples/cyclic.toml");
    // Appends e4 to each time in the load case, so that 2.0 would become 2.0e4. The value has to
    // be the last thing on its line, as a remark after it would receive the e4 instead. Moving on
    // by 7, the length of the key text, keeps the same entry from being found again.
    for (std::size_t at = 0; (at = text.find("time = ", at)) != std::string::npos; at += 7) {
        const std::size_t end = text.find('\n', at);
        text.replace(at + 7, end - at - 7, text.substr(at + 7, end - at - 7) + "e4");
    }
    write_file(d / "slow.toml", text);
    ok(run("rompoint", d.path(), "", "--load slow.toml"), "rompoint slow");
    // The result file is named after the load case, so slow.res stands beside cyclic.res and the
    // first run's values remain.
    const double slow_sig = sig_at_peak("slow.res");
    EXPECT_GT(fast, slow_sig + 5.0) << fast << " against " << slow_sig;
    // A lower bound for the slow run: the matrix still carries a sizeable stress, so the
    // difference above is an effect of the rate and not a failed or empty run.
    EXPECT_GT(slow_sig, 100.0);
}
