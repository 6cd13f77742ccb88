#pragma once
// Phase material laws. Six-component strain and stress vectors in the order
// 11, 22, 33, 23, 13, 12, shear entries sqrt(2) times the tensor component;
// 6 x 6 tangents column-major, entry (i, j) = d sig_i / d eps_j (the
// convention of toolkit/mandel.h).
// Every law is a pure function of its arguments: no state, no allocation.
#include <span>
#include <utility>
#include <vector>

namespace rom {

using Vec6 = std::span<double, 6>;
using CVec6 = std::span<const double, 6>;
using Mat6 = std::span<double, 36>;

/// Isotropic hardening curve sy(alpha) of the von Mises law.
struct Hardening {
    enum class Kind {
        Power,   ///< sy = yield + factor ((alpha + 1e-10) / reference)^exponent - offset (the built-in curve)
        Linear,  ///< sy = yield + modulus alpha
        Voce,    ///< sy = yield + saturation (1 - exp(-rate alpha))
        Table,   ///< piecewise linear through (alpha, sy) pairs, alpha from 0 increasing; constant beyond the last
    };
    Kind kind = Kind::Power;
    double yield = 125.0;
    double factor = 125.0, reference = 0.001, exponent = 0.4;
    double offset = 0.1981116490576391;  ///< 125 (1e-7)^0.4: the built-in sy(0) is exactly 125
    double modulus = 0.0;
    double saturation = 0.0, rate = 0.0;
    std::vector<std::pair<double, double>> table;

    bool operator==(const Hardening&) const = default;
};

/// The law of one phase and its parameters. Elastic constants are held as
/// the Lamé constants the formulas use; the built-in values are those the
/// laws have always used.
struct PhaseLaw {
    enum class Kind { Elastic, VonMises };
    Kind kind = Kind::Elastic;
    double lambda = 120000.0, mu = 120000.0;
    Hardening hardening;  ///< VonMises only

    /// Whether the law keeps a history (plastic strain and accumulated plastic strain).
    bool has_history() const noexcept { return kind == Kind::VonMises; }
    bool operator==(const PhaseLaw&) const = default;

    /// Linear elasticity with lambda = mu = 120000 (the built-in last phase).
    static PhaseLaw builtin_elastic();
    /// Von Mises plasticity with lambda = 121153.84615384614, mu = 80769.23076923077
    /// (E = 210000, nu = 0.3) and the power-law hardening curve (the built-in
    /// plastic phases).
    static PhaseLaw builtin_plastic();
};

/// The built-in assignment: every phase but the last plastic, the last elastic.
std::vector<PhaseLaw> builtin_laws(int nph);
/// The built-in law of phase p of nph.
const PhaseLaw& builtin_law(int p, int nph);

/// Linear isotropic elasticity with the law's Lamé constants.
void elastic_law(const PhaseLaw& law, CVec6 eps, double& energy, Vec6 sig, Mat6 ctan);

/// Hardening curve of `h`: yield stress sy and its slope dsy at alpha.
void hardening_curve(const Hardening& h, double& sy, double& dsy, double alpha);

/// Von Mises plasticity with the law's elastic constants and hardening curve
/// (umatvmisesisotrhard with parameters). `corrections` counts the
/// return-mapping corrections.
void vonmises_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, int& corrections);

/// How finely the laws resolve a stress (MPa): von Mises takes a trial state
/// down to 1e-6 inside the surface as plastic and returns it to the surface,
/// so its stress jumps by up to this much at that edge. A Newton iteration
/// whose iterates straddle the edge cannot take its residual below what such
/// a jump at its points makes.
inline constexpr double law_stress_resolution = 1e-6;

/// History values per point of a law that keeps one: the plastic strain
/// (six components, the laws' order) at history_epsp .. history_epsp + 5 and
/// the accumulated plastic strain at history_alpha.
inline constexpr int history_slots = 7;
inline constexpr int history_epsp = 0, history_alpha = 6;

/// The law of a phase at the strain `eps`: vonmises_law for a law with
/// history, which reads the plastic strain `epsp` and the accumulated plastic
/// strain `alpha` of the start of the increment and leaves those of its end
/// in their place (`energy` is not touched), elastic_law otherwise (the
/// history is not touched, `corrections` is 0).
inline void integrate_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha,
                          double& energy, int& corrections) {
    if (law.has_history()) {
        vonmises_law(law, eps, sig, ctan, epsp, alpha, corrections);
    } else {
        elastic_law(law, eps, energy, sig, ctan);
        corrections = 0;
    }
}

/// The same with the history of one point in its layout: history_slots
/// values for a law with history (any span, empty too, for one without).
inline void integrate_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, std::span<double> history,
                          double& energy, int& corrections) {
    if (law.has_history()) {
        vonmises_law(law, eps, sig, ctan, Vec6(history.data() + history_epsp, 6), history[history_alpha],
                     corrections);
    } else {
        elastic_law(law, eps, energy, sig, ctan);
        corrections = 0;
    }
}

/// Power-law elasticity (umat01) with the bulk modulus lambda + 2 mu / 3 and
/// the shear modulus of the law; the power-law part is fixed.
void powerlaw_elastic(const PhaseLaw& law, CVec6 eps, double& energy, Vec6 sig, Mat6 ctan, int& corrections);

/// Linear isotropic elasticity (lambda = mu = 120000).
void umat02(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan);

/// Power-law elasticity. Fails ("ERROR: 2 many it.", free-format line on
/// standard output) after 33 Newton corrections without convergence.
void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan);

/// Hardening curve: yield stress sy and its slope dsy at accumulated plastic strain alpha.
void getsy(double& sy, double& dsy, double alpha);

/// Von Mises plasticity with isotropic hardening. epsp (plastic strain) and
/// alpha (accumulated plastic strain) are the history, read and written in
/// place. Stops ("ERROR: Too many it. in umatVMisesIsotrHard.") after 20
/// return-mapping corrections without convergence.
void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha);

namespace detail {
/// umat01 that also reports the number of Newton corrections it made.
void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan, int& corrections);
/// umatvmisesisotrhard that also reports the number of return-mapping
/// corrections it made (0 for an elastic step).
void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, int& corrections);
}  // namespace detail

}  // namespace rom
