#pragma once
// Phase material laws. Six-component strain and stress vectors in the order
// 11, 22, 33, 23, 13, 12, shear entries sqrt(2) times the tensor component;
// 6 x 6 tangents column-major, entry (i, j) = d sig_i / d eps_j (the
// convention of toolkit/mandel.h).
// Every law is a pure function of its arguments: no state, no allocation.
#include <array>
#include <span>
#include <string>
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

/// One Armstrong-Frederick backstress: dX = (2/3) C deps_p - gamma X dp
/// (gamma 0: Prager's linear rule).
struct Backstress {
    double C = 0.0;      ///< MPa
    double gamma = 0.0;  ///< dimensionless
    bool operator==(const Backstress&) const = default;
};

/// Backstresses a von Mises law may sum (the history stays bounded: history_max).
inline constexpr int max_backstresses = 8;

/// Anisotropic linear elasticity of an elastic phase, held as the materials
/// file states it (so that it is written back exactly) with the stiffness it
/// gives in the laws' Mandel components.
struct Anisotropy {
    enum class Kind {
        None,         ///< isotropic: the Lamé constants
        Transverse,   ///< E_axial, E_transverse, nu_axial, nu_transverse, G_axial about axes[0]
        Orthotropic,  ///< E1 E2 E3 nu12 nu13 nu23 G12 G13 G23 in the frame axes[0], axes[1]
        Matrix,       ///< a 6 x 6 Voigt stiffness (11, 22, 33, 12, 13, 23, engineering shears) in that frame
    };
    Kind kind = Kind::None;
    std::vector<double> constants;  ///< in the order above; Matrix: the 36 entries row by row
    /// The frame's first two directions as given (Transverse: the axis only);
    /// `axes_given` 0 when the file names none (the coordinate axes).
    std::array<std::array<double, 3>, 2> axes{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}}};
    int axes_given = 0;
    std::array<double, 36> stiffness{};  ///< column-major, laws' Mandel order, rotated into the cell's axes

    bool operator==(const Anisotropy&) const = default;
};

/// The law of one phase and its parameters. Elastic constants are held as
/// the Lamé constants the formulas use; the built-in values are those the
/// laws have always used.
struct PhaseLaw {
    enum class Kind { Elastic, VonMises };
    Kind kind = Kind::Elastic;
    double lambda = 120000.0, mu = 120000.0;
    Hardening hardening;  ///< VonMises only
    std::vector<Backstress> kinematic;  ///< VonMises only: the backstresses summed (none: isotropic hardening)
    /// VonMises only: Perzyna's overstress law dp/dt = <(sig_eq - sy) / viscosity>^rate_exponent
    /// where viscosity > 0 (MPa s^(1/m)) and the increment has a time step.
    double viscosity = 0.0, rate_exponent = 1.0;
    Anisotropy anisotropy;  ///< Elastic only

    /// Whether the law keeps a history (plastic strain and accumulated plastic strain).
    bool has_history() const noexcept { return kind == Kind::VonMises; }
    /// History values per point: 0 without history, history_slots for
    /// isotropic hardening, six more (a Mandel backstress) per backstress.
    int history_size() const noexcept;
    /// Whether the consistent tangent is symmetric: every law but one with a
    /// backstress that recovers (gamma > 0).
    bool symmetric_tangent() const noexcept {
        for (const Backstress& b : kinematic)
            if (b.gamma != 0) return false;
        return true;
    }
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

/// Linear elasticity: isotropic with the law's Lamé constants, or its
/// anisotropic stiffness.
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
/// the accumulated plastic strain at history_alpha; a law with backstresses
/// keeps backstress b (six components) at history_backstress + 6 b.
inline constexpr int history_slots = 7;
inline constexpr int history_epsp = 0, history_alpha = 6, history_backstress = 7;
/// The most history values of one point (max_backstresses backstresses).
inline constexpr int history_max = history_slots + 6 * max_backstresses;

/// Values per point of `law` where a caller lays out `nhist` (>= history_slots)
/// for the laws of history_slots: nhist, and the backstresses' beyond.
inline int history_stride(const PhaseLaw& law, int nhist) noexcept {
    return nhist + (law.history_size() - history_slots);
}

/// Von Mises plasticity with backstresses (Armstrong-Frederick, summed) and,
/// where the law has a viscosity and `dt` > 0, Perzyna's overstress; any
/// hardening curve. Backward Euler with the consistent tangent (not
/// symmetric where backstresses of different gamma act). `history` holds
/// law.history_size() values of the increment's start, left at its end.
void vonmises_general_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, std::span<double> history, double dt,
                          int& corrections);

/// The law of a phase at the strain `eps`: vonmises_law for a law with
/// history, which reads the plastic strain `epsp` and the accumulated plastic
/// strain `alpha` of the start of the increment and leaves those of its end
/// in their place (`energy` is not touched), elastic_law otherwise (the
/// history is not touched, `corrections` is 0). A law whose history does not
/// fit in these two (backstresses) is refused with an input error; `dt` is
/// the increment's time (0: rate-independent).
void integrate_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, double& energy,
                   int& corrections, double dt = 0.0);

/// The same with the history of one point in its layout: law.history_size()
/// values (or more) for a law with history (any span, empty too, for one
/// without). `dt` is the increment's time: 0 (or a law without viscosity)
/// integrates rate-independently.
inline void integrate_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, std::span<double> history,
                          double& energy, int& corrections, double dt = 0.0) {
    if (law.has_history()) {
        if (law.kinematic.empty() && !(law.viscosity > 0 && dt > 0))
            vonmises_law(law, eps, sig, ctan, Vec6(history.data() + history_epsp, 6), history[history_alpha],
                         corrections);
        else
            vonmises_general_law(law, eps, sig, ctan, history, dt, corrections);
    } else {
        elastic_law(law, eps, energy, sig, ctan);
        corrections = 0;
    }
}

/// The stiffness of an anisotropy in the laws' Mandel order (column-major),
/// rotated into the cell's axes; anisotropy_problem says what is wrong with
/// the constants instead (empty: nothing), e.g. a stiffness that is not
/// symmetric positive definite.
std::array<double, 36> anisotropic_stiffness(const Anisotropy& a);
struct AnisotropyProblem {
    std::string key;      ///< the materials file's key it concerns
    std::string message;  ///< empty: none
};
AnisotropyProblem anisotropy_problem(const Anisotropy& a);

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
