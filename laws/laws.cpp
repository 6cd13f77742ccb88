// Phase material laws. Every formula is evaluated in the order written and
// with the literal constants below: the results are compared digit for digit,
// so "equivalent" rewrites (a precomputed 1/3μ, a fused sum) are not allowed.
#include "laws/laws.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "toolkit/error.h"

namespace rom {

namespace {

constexpr double sqrt23 = 0.816496580927726;  // √(2/3) as the laws use it
constexpr double two3 = 0.6666666666666666;   // 2/3 as the laws use it

// Column-major 6 x 6 entry (i, j), 1-based.
inline double& at(Mat6 c, int i, int j) { return c[(i - 1) + (j - 1) * 6]; }

// m = (1, 1, 1, 0, 0, 0).
inline double mvec(int i) { return i <= 3 ? 1.0 : 0.0; }

// Deviatoric projector P: 1 − 1/3 on the normal diagonal, −(1/3) among the
// normal positions, 1 on the shear diagonal, zero elsewhere.
inline double proj(int i, int j) {
    if (i <= 3 && j <= 3) return i == j ? 1.0 - 1.0 / 3.0 : -(1.0 / 3.0);
    return i == j ? 1.0 : 0.0;
}

// a (n_i n_j), the order vonmises_law forms it in.
inline double a_n(double a, const double* n, int i, int j) { return a * (n[i - 1] * n[j - 1]); }

}  // namespace

PhaseLaw PhaseLaw::builtin_elastic() { return PhaseLaw{}; }

PhaseLaw PhaseLaw::builtin_plastic() {
    PhaseLaw law;
    law.kind = Kind::VonMises;
    law.lambda = 121153.84615384614;
    law.mu = 80769.23076923077;
    return law;
}

const PhaseLaw& builtin_law(int p, int nph) {
    static const PhaseLaw plastic = PhaseLaw::builtin_plastic(), elastic = PhaseLaw::builtin_elastic();
    return p < nph ? plastic : elastic;
}

std::vector<PhaseLaw> builtin_laws(int nph) {
    std::vector<PhaseLaw> laws;
    for (int p = 1; p <= nph; ++p) laws.push_back(builtin_law(p, nph));
    return laws;
}

// The parameters enter in the place of the literal constants the laws were
// written with: mu + mu, 3 mu, lambda + 2 mu / 3 and factor exponent / reference
// give those constants exactly for the built-in values.

void elastic_law(const PhaseLaw& law, CVec6 eps, double& energy, Vec6 sig, Mat6 ctan) {
    if (law.anisotropy.kind != Anisotropy::Kind::None) {
        const std::array<double, 36>& C = law.anisotropy.stiffness;
        for (int k = 0; k < 36; ++k) ctan[k] = C[k];
        double sum = 0.0;
        for (int i = 0; i < 6; ++i) {
            double s = 0.0;
            for (int j = 0; j < 6; ++j) s += C[i + 6 * j] * eps[j];
            sig[i] = s;
            sum = sum + s * eps[i];
        }
        energy = 0.5 * sum;
        return;
    }
    const double lambda = law.lambda, mu2 = law.mu + law.mu, diag = lambda + mu2;
    for (double& c : ctan) c = 0.0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 1; j <= 3; ++j) at(ctan, i, j) = i == j ? diag : lambda;
    for (int i = 4; i <= 6; ++i) at(ctan, i, i) = mu2;

    const double tr = eps[0] + eps[1] + eps[2];
    for (int i = 0; i < 3; ++i) sig[i] = mu2 * eps[i] + lambda * tr;
    for (int i = 3; i < 6; ++i) sig[i] = mu2 * eps[i];

    double sum = 0.0;
    for (int i = 0; i < 6; ++i) sum = sum + sig[i] * eps[i];
    energy = 0.5 * sum;
}

void hardening_curve(const Hardening& h, double& sy, double& dsy, double alpha) {
    switch (h.kind) {
    case Hardening::Kind::Power: {
        const double x = (alpha + 1e-10) / h.reference;
        sy = h.factor * std::pow(x, h.exponent) + h.yield - h.offset;
        dsy = h.factor * h.exponent / h.reference * std::pow(x, h.exponent - 1.0);
        return;
    }
    case Hardening::Kind::Linear:
        sy = h.yield + h.modulus * alpha;
        dsy = h.modulus;
        return;
    case Hardening::Kind::Voce: {
        const double decay = std::exp(-h.rate * alpha);
        sy = h.yield + h.saturation * (1.0 - decay);
        dsy = h.saturation * h.rate * decay;
        return;
    }
    case Hardening::Kind::Table: {
        const auto& t = h.table;
        // The segment holding alpha; below the first point (alpha < 0 never
        // arises) the first segment, beyond the last point the last stress.
        std::size_t i = 0;
        while (i + 1 < t.size() && t[i + 1].first <= alpha) ++i;
        if (i + 1 >= t.size()) {
            sy = t.back().second;
            dsy = 0.0;
            return;
        }
        dsy = (t[i + 1].second - t[i].second) / (t[i + 1].first - t[i].first);
        sy = t[i].second + dsy * (alpha - t[i].first);
        return;
    }
    }
}

void powerlaw_elastic(const PhaseLaw& law, CVec6 eps, double& energy, Vec6 sig, Mat6 ctan, int& corrections) {
    const double mu = law.mu;
    const double K = law.lambda + 2.0 * mu / 3.0;
    const double mu2 = mu + mu;
    const double mu3 = 3.0 * mu;
    const double inv_mu3 = 1.0 / mu3;

    const double tr = eps[0] + eps[1] + eps[2];
    const double mean = tr * (1.0 / 3.0);
    double dev[6];
    for (int i = 0; i < 3; ++i) dev[i] = eps[i] - mean;
    for (int i = 3; i < 6; ++i) dev[i] = eps[i];
    double ssq = 0.0;
    for (int i = 0; i < 6; ++i) ssq = ssq + dev[i] * dev[i];
    const double ndev = std::sqrt(ssq);
    const double e = sqrt23 * ndev;

    // Newton on R(s) = e − s/3μ − 0.001 (s/200)^5; D = −dR/ds.
    double s = 20000.000000000007;
    double D = 0.0;
    corrections = 0;
    for (;;) {
        const double x = s / 200.0;
        const double x2 = x * x;
        const double R = e - s / mu3 - 0.001 * ((x2 * x) * x2);
        D = inv_mu3 + 2.5e-05 * (x2 * x2);
        if (std::fabs(R) < 1e-12) break;
        s = s + R / D;
        ++corrections;
        if (corrections == 33) fail_message("ERROR: 2 many it.");
    }

    const bool finite_shear = e > 1e-14;
    double n[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
    if (finite_shear) {
        for (int i = 0; i < 6; ++i) n[i] = dev[i] / ndev;
        const double a = two3 * (1.0 / D - s / e);
        const double b = two3 * (s / e);
        for (int j = 1; j <= 6; ++j)
            for (int i = 1; i <= 6; ++i)
                at(ctan, i, j) = a * (n[i - 1] * n[j - 1]) + b * proj(i, j);
    } else {
        for (int j = 1; j <= 6; ++j)
            for (int i = 1; i <= 6; ++i) at(ctan, i, j) = mu2 * proj(i, j);
    }
    for (int j = 1; j <= 3; ++j)
        for (int i = 1; i <= 3; ++i) at(ctan, i, j) = at(ctan, i, j) + K;

    const double Ktr = K * tr;
    if (finite_shear) {
        const double ss = sqrt23 * s;
        for (int i = 0; i < 6; ++i) sig[i] = Ktr * mvec(i + 1) + ss * n[i];
    } else {
        // Shear entries are (K·tr)·0: a negative zero when tr < 0.
        for (int i = 0; i < 6; ++i) sig[i] = Ktr * mvec(i + 1);
    }

    double work = 0.0;
    for (int i = 0; i < 6; ++i) work = work + sig[i] * eps[i];
    const double trs = sig[0] + sig[1] + sig[2];
    const double x = s / 200.0;
    const double x3 = (x * x) * x;
    // Complementary energy: volumetric, linear deviatoric, power-law parts.
    energy = ((work - (trs * trs / 18.0) / K) - (s * s / 6.0) / mu) - 0.03333333333333333 * (x3 * x3);
}

void vonmises_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, int& corrections) {
    const double mu = law.mu;
    const double mu2 = mu + mu;
    const double lambda = law.lambda;
    const Hardening& curve = law.hardening;

    // Elastic predictor with the entry plastic strain.
    const double mean = (eps[0] + eps[1] + eps[2]) / 3.0;
    double s_tr[6];
    for (int i = 0; i < 3; ++i) s_tr[i] = mu2 * (eps[i] - mean - epsp[i]);
    for (int i = 3; i < 6; ++i) s_tr[i] = mu2 * (eps[i] - epsp[i]);
    double ssq = 0.0;
    for (int i = 0; i < 6; ++i) ssq = ssq + s_tr[i] * s_tr[i];
    const double q = std::sqrt(ssq);

    for (double& c : ctan) c = 0.0;

    double sy = 0.0, H = 0.0;
    hardening_curve(curve, sy, H, alpha);
    const double f = q - sqrt23 * sy;
    corrections = 0;

    // Slightly inside the surface (down to −1e-6) still counts as plastic;
    // a NaN f fails the test and goes the elastic way.
    if (f > -1e-6) {
        double n[6];
        for (int i = 0; i < 6; ++i) n[i] = s_tr[i] / q;
        double dgamma = 0.0;
        for (;;) {
            hardening_curve(curve, sy, H, alpha);
            const double r = q - mu2 * dgamma - sqrt23 * sy;
            if (std::fabs(r) < 1e-7) break;
            const double delta = r / (mu2 + two3 * H);
            dgamma = dgamma + delta;
            alpha = alpha + sqrt23 * delta;  // the caller sees every correction
            ++corrections;
            if (corrections == 20) fail_stop("ERROR: Too many it. in umatVMisesIsotrHard.");
        }
        for (int i = 0; i < 6; ++i) epsp[i] = epsp[i] + dgamma * n[i];

        const double beta = mu2 * dgamma / q;
        const double a = mu2 * (beta - 1.0 / (1.0 + H / 3.0 / mu));
        const double b = mu2 * beta;
        for (int j = 1; j <= 6; ++j)
            for (int i = 1; i <= 6; ++i) at(ctan, i, j) = a * (n[i - 1] * n[j - 1]) - b * proj(i, j);
    }

    const double tr = eps[0] + eps[1] + eps[2];
    for (int i = 0; i < 3; ++i) sig[i] = lambda * tr + mu2 * (eps[i] - epsp[i]);
    for (int i = 3; i < 6; ++i) sig[i] = mu2 * (eps[i] - epsp[i]);
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i)
            at(ctan, i, j) = at(ctan, i, j) + lambda * (mvec(i) * mvec(j)) + mu2 * (i == j ? 1.0 : 0.0);
}

int PhaseLaw::history_size() const noexcept {
    return kind == Kind::VonMises ? history_slots + 6 * static_cast<int>(kinematic.size()) : 0;
}

void integrate_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, double& energy,
                   int& corrections, double dt) {
    if (!law.has_history()) {
        elastic_law(law, eps, energy, sig, ctan);
        corrections = 0;
        return;
    }
    if (!law.kinematic.empty())
        fail_input("a law with backstresses keeps " + std::to_string(law.history_size()) +
                   " history values per point, more than the plastic strain and its accumulation");
    if (!(law.viscosity > 0 && dt > 0)) {
        vonmises_law(law, eps, sig, ctan, epsp, alpha, corrections);
        return;
    }
    std::array<double, history_slots> h{};
    for (int i = 0; i < 6; ++i) h[static_cast<std::size_t>(history_epsp + i)] = epsp[i];
    h[history_alpha] = alpha;
    vonmises_general_law(law, eps, sig, ctan, h, dt, corrections);
    for (int i = 0; i < 6; ++i) epsp[i] = h[static_cast<std::size_t>(history_epsp + i)];
    alpha = h[history_alpha];
}

// The return mapping of vonmises_law generalised: with η = s_tr − Σ a_b X_b
// (a_b = 1 / (1 + γ_b Δp), Δp = √(2/3) Δγ) the flow direction is η / |η|
// and the one equation in Δγ is
//   |η| − 2μ Δγ − Σ (2/3) C_b Δγ a_b − √(2/3) (sy(α) + K (Δp / dt)^(1/m)) = 0.
// Without backstresses and viscosity every term added to vonmises_law's is an
// exact zero, so the two agree bit for bit (a test holds them to it).
void vonmises_general_law(const PhaseLaw& law, CVec6 eps, Vec6 sig, Mat6 ctan, std::span<double> history, double dt,
                          int& corrections) {
    const double mu = law.mu;
    const double mu2 = mu + mu;
    const double lambda = law.lambda;
    const Hardening& curve = law.hardening;
    const int nb = static_cast<int>(law.kinematic.size());
    const bool viscous = law.viscosity > 0 && dt > 0;
    const double K = law.viscosity, m = law.rate_exponent;
    double* epsp = history.data() + history_epsp;
    double& alpha = history[history_alpha];
    const auto X = [&](int b) { return history.data() + history_backstress + 6 * b; };

    const double mean = (eps[0] + eps[1] + eps[2]) / 3.0;
    double s_tr[6];
    for (int i = 0; i < 3; ++i) s_tr[i] = mu2 * (eps[i] - mean - epsp[i]);
    for (int i = 3; i < 6; ++i) s_tr[i] = mu2 * (eps[i] - epsp[i]);

    // η and its terms at Δγ: eta, |η|, n = η / |η|, the backstresses' share of
    // the equation (kin) and of its slope (slope: d kin / dΔγ − n · dη / dΔγ).
    double eta[6], deta[6], n[6];
    double a[max_backstresses];
    double q = 0.0, kin = 0.0, slope = 0.0;
    const auto at_dgamma = [&](double dgamma) {
        const double dp = sqrt23 * dgamma;
        for (int b = 0; b < nb; ++b) a[b] = 1.0 / (1.0 + law.kinematic[static_cast<std::size_t>(b)].gamma * dp);
        for (int i = 0; i < 6; ++i) {
            double x = 0.0, dx = 0.0;
            for (int b = 0; b < nb; ++b) {
                const double g = law.kinematic[static_cast<std::size_t>(b)].gamma;
                x = x + a[b] * X(b)[i];
                dx = dx + g * sqrt23 * (a[b] * a[b]) * X(b)[i];
            }
            eta[i] = s_tr[i] - x;
            deta[i] = dx;
        }
        double ssq = 0.0;
        for (int i = 0; i < 6; ++i) ssq = ssq + eta[i] * eta[i];
        q = std::sqrt(ssq);
        for (int i = 0; i < 6; ++i) n[i] = eta[i] / q;
        kin = 0.0;
        double dkin = 0.0, ndeta = 0.0;
        for (int b = 0; b < nb; ++b) {
            const double C = law.kinematic[static_cast<std::size_t>(b)].C;
            kin = kin + two3 * C * dgamma * a[b];
            dkin = dkin + two3 * C * (a[b] * a[b]);
        }
        for (int i = 0; i < 6; ++i) ndeta = ndeta + n[i] * deta[i];
        slope = dkin - ndeta;
    };

    for (double& c : ctan) c = 0.0;

    at_dgamma(0.0);
    double sy = 0.0, H = 0.0;
    hardening_curve(curve, sy, H, alpha);
    const double f = q - sqrt23 * sy;
    corrections = 0;

    // The overstress law flows only outside the surface: (Δp / dt)^(1/m)
    // needs Δp > 0.
    if (viscous ? f > 0 : f > -1e-6) {
        double dgamma = 0.0;
        double dvisc = 0.0;  // the slope of K (Δp / dt)^(1/m) in Δp
        if (!viscous) {
            for (;;) {
                hardening_curve(curve, sy, H, alpha);
                const double r = q - mu2 * dgamma - kin - sqrt23 * sy;
                if (std::fabs(r) < 1e-7) break;
                const double delta = r / (mu2 + two3 * H + slope);
                dgamma = dgamma + delta;
                alpha = alpha + sqrt23 * delta;  // the caller sees every correction
                ++corrections;
                if (corrections == 20) fail_stop("ERROR: Too many it. in umatVMisesIsotrHard.");
                at_dgamma(dgamma);
            }
        } else {
            // The unknown is the overstress g = K (Δp / dt)^(1/m), within
            // [0, f / √(2/3)]: Δγ = dt / √(2/3) (g / K)^m has no infinite
            // slope at the start, the residual is concave in g (Newton from
            // above the root falls to it monotonically), and a step leaving
            // the bracket is bisected. The start: the overstress of the
            // rate-independent first step, or the bracket's top if less.
            const double alpha0 = alpha;
            double lo = 0.0, hi = f / sqrt23;
            const double first = f / (mu2 + two3 * H + slope);
            double g = std::min(hi, K * std::pow(sqrt23 * first / dt, 1.0 / m));
            for (;;) {
                dgamma = dt / sqrt23 * std::pow(g / K, m);
                alpha = alpha0 + sqrt23 * dgamma;
                at_dgamma(dgamma);
                hardening_curve(curve, sy, H, alpha);
                const double r = q - mu2 * dgamma - kin - sqrt23 * (sy + g);
                if (std::fabs(r) < 1e-7) break;
                if (r > 0)
                    lo = g;
                else
                    hi = g;
                const double dr = -(mu2 + two3 * H + slope) * (m * dgamma / g) - sqrt23;
                double next = g - r / dr;
                if (!(next > lo && next < hi)) next = 0.5 * (lo + hi);
                g = next;
                ++corrections;
                if (corrections == 60) fail_stop("ERROR: Too many it. in umatVMisesIsotrHard.");
            }
            dvisc = g / (m * (sqrt23 * dgamma));
        }
        for (int i = 0; i < 6; ++i) epsp[i] = epsp[i] + dgamma * n[i];
        for (int b = 0; b < nb; ++b) {
            const double C = law.kinematic[static_cast<std::size_t>(b)].C;
            for (int i = 0; i < 6; ++i) X(b)[i] = a[b] * (X(b)[i] + two3 * C * dgamma * n[i]);
        }

        // d sig = C_e d eps − 2μ (n ⊗ dΔγ + Δγ dn), dΔγ = 2μ n / D d eps,
        // dn = (I − n ⊗ n) / |η| (2μ P + dη/dΔγ ⊗ dΔγ).
        const double beta = mu2 * dgamma / q;
        const double share = 1.0 / (1.0 + H / 3.0 / mu + (slope + two3 * dvisc) / mu2);  // 2μ / D
        const double aa = mu2 * (beta - share);
        const double bb = mu2 * beta;
        double ndeta = 0.0;
        for (int i = 0; i < 6; ++i) ndeta = ndeta + n[i] * deta[i];
        double t[6];
        for (int i = 0; i < 6; ++i) t[i] = beta * share * (deta[i] - ndeta * n[i]);
        for (int j = 1; j <= 6; ++j)
            for (int i = 1; i <= 6; ++i)
                at(ctan, i, j) = a_n(aa, n, i, j) - bb * proj(i, j) - t[i - 1] * n[j - 1];
    }

    const double tr = eps[0] + eps[1] + eps[2];
    for (int i = 0; i < 3; ++i) sig[i] = lambda * tr + mu2 * (eps[i] - epsp[i]);
    for (int i = 3; i < 6; ++i) sig[i] = mu2 * (eps[i] - epsp[i]);
    for (int j = 1; j <= 6; ++j)
        for (int i = 1; i <= 6; ++i)
            at(ctan, i, j) = at(ctan, i, j) + lambda * (mvec(i) * mvec(j)) + mu2 * (i == j ? 1.0 : 0.0);
}

namespace {

using Frame = std::array<std::array<double, 3>, 3>;  // rows: the local axes in the cell's components
using M6 = std::array<double, 36>;                     // column-major

std::array<double, 3> unit(const std::array<double, 3>& v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    return {v[0] / l, v[1] / l, v[2] / l};
}

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

double dot3(const std::array<double, 3>& a, const std::array<double, 3>& b) {
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Frame frame_of(const Anisotropy& a) {
    if (a.axes_given == 0) return Frame{{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}};
    const std::array<double, 3> e1 = unit(a.axes[0]);
    std::array<double, 3> e2;
    if (a.kind == Anisotropy::Kind::Transverse) {
        // Any direction across the axis: the coordinate axis least along it.
        int k = 0;
        for (int i = 1; i < 3; ++i)
            if (std::fabs(e1[static_cast<std::size_t>(i)]) < std::fabs(e1[static_cast<std::size_t>(k)])) k = i;
        std::array<double, 3> c{0.0, 0.0, 0.0};
        c[static_cast<std::size_t>(k)] = 1.0;
        e2 = unit(cross(cross(e1, c), e1));
    } else {
        e2 = unit(a.axes[1]);
    }
    return Frame{e1, e2, cross(e1, e2)};
}

// The laws' place of Voigt component v (11, 22, 33, 12, 13, 23).
constexpr int voigt_to_law[6] = {0, 1, 2, 5, 4, 3};
// The tensor indices of the laws' components.
constexpr int comp_i[6] = {0, 1, 2, 1, 0, 0}, comp_j[6] = {0, 1, 2, 2, 2, 1};

// Q with the local Mandel components = Q (the cell's): column J the local
// components of the cell's basis tensor J.
M6 rotation(const Frame& R) {
    M6 Q{};
    const double r2 = std::sqrt(2.0);
    for (int J = 0; J < 6; ++J) {
        double E[3][3] = {};
        const int a = comp_i[J], b = comp_j[J];
        if (a == b) {
            E[a][b] = 1.0;
        } else {
            E[a][b] = 1.0 / r2;
            E[b][a] = 1.0 / r2;
        }
        for (int I = 0; I < 6; ++I) {
            const int k = comp_i[I], l = comp_j[I];
            double v = 0.0;  // (R E R^T)_kl
            for (int p = 0; p < 3; ++p)
                for (int q = 0; q < 3; ++q)
                    v += R[static_cast<std::size_t>(k)][static_cast<std::size_t>(p)] * E[p][q] *
                         R[static_cast<std::size_t>(l)][static_cast<std::size_t>(q)];
            Q[static_cast<std::size_t>(I + 6 * J)] = k == l ? v : r2 * v;
        }
    }
    return Q;
}

// Inverse of a 6 x 6 matrix by Gauss-Jordan with partial pivoting; false
// where it is singular.
bool invert6(M6& A) {
    M6 B{};
    for (int i = 0; i < 6; ++i) B[static_cast<std::size_t>(i + 6 * i)] = 1.0;
    const auto e = [](M6& m, int i, int j) -> double& { return m[static_cast<std::size_t>(i + 6 * j)]; };
    for (int c = 0; c < 6; ++c) {
        int p = c;
        for (int r = c + 1; r < 6; ++r)
            if (std::fabs(e(A, r, c)) > std::fabs(e(A, p, c))) p = r;
        if (!(std::fabs(e(A, p, c)) > 0)) return false;
        for (int j = 0; j < 6; ++j) std::swap(e(A, c, j), e(A, p, j)), std::swap(e(B, c, j), e(B, p, j));
        const double d = e(A, c, c);
        for (int j = 0; j < 6; ++j) e(A, c, j) /= d, e(B, c, j) /= d;
        for (int r = 0; r < 6; ++r) {
            if (r == c) continue;
            const double f = e(A, r, c);
            for (int j = 0; j < 6; ++j) e(A, r, j) -= f * e(A, c, j), e(B, r, j) -= f * e(B, c, j);
        }
    }
    A = B;
    return true;
}

// The stiffness in the local frame, laws' Mandel order; false where the
// constants give a singular compliance.
bool local_stiffness(const Anisotropy& a, M6& C) {
    const std::vector<double>& k = a.constants;
    C = M6{};
    const auto e = [&](int i, int j) -> double& { return C[static_cast<std::size_t>(i + 6 * j)]; };
    if (a.kind == Anisotropy::Kind::Matrix) {
        const double r2 = std::sqrt(2.0);
        for (int r = 0; r < 6; ++r)
            for (int c = 0; c < 6; ++c)
                e(voigt_to_law[r], voigt_to_law[c]) =
                    k[static_cast<std::size_t>(6 * r + c)] * (r < 3 ? 1.0 : r2) * (c < 3 ? 1.0 : r2);
        return true;
    }
    double E1, E2, E3, n12, n13, n23, G12, G13, G23;
    if (a.kind == Anisotropy::Kind::Transverse) {
        E1 = k[0], E2 = E3 = k[1], n12 = n13 = k[2], n23 = k[3], G12 = G13 = k[4];
        G23 = k[1] / (2.0 * (1.0 + k[3]));
    } else {
        E1 = k[0], E2 = k[1], E3 = k[2], n12 = k[3], n13 = k[4], n23 = k[5], G12 = k[6], G13 = k[7], G23 = k[8];
    }
    // The compliance; Mandel shears take 1 / (2 G).
    e(0, 0) = 1.0 / E1, e(1, 1) = 1.0 / E2, e(2, 2) = 1.0 / E3;
    e(0, 1) = e(1, 0) = -n12 / E1;
    e(0, 2) = e(2, 0) = -n13 / E1;
    e(1, 2) = e(2, 1) = -n23 / E2;
    e(3, 3) = 1.0 / (2.0 * G23), e(4, 4) = 1.0 / (2.0 * G13), e(5, 5) = 1.0 / (2.0 * G12);
    return invert6(C);
}

bool positive_definite(const M6& A) {
    double L[6][6] = {};
    for (int j = 0; j < 6; ++j) {
        double d = A[static_cast<std::size_t>(j + 6 * j)];
        for (int k = 0; k < j; ++k) d -= L[j][k] * L[j][k];
        if (!(d > 0)) return false;
        L[j][j] = std::sqrt(d);
        for (int i = j + 1; i < 6; ++i) {
            double v = A[static_cast<std::size_t>(i + 6 * j)];
            for (int k = 0; k < j; ++k) v -= L[i][k] * L[j][k];
            L[i][j] = v / L[j][j];
        }
    }
    return true;
}

}  // namespace

std::array<double, 36> anisotropic_stiffness(const Anisotropy& a) {
    M6 CL{};
    if (a.kind == Anisotropy::Kind::None || !local_stiffness(a, CL)) return CL;
    if (a.axes_given == 0) return CL;
    // C = Q^T CL Q.
    const M6 Q = rotation(frame_of(a));
    M6 T{}, C{};
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += CL[static_cast<std::size_t>(i + 6 * k)] * Q[static_cast<std::size_t>(k + 6 * j)];
            T[static_cast<std::size_t>(i + 6 * j)] = s;
        }
    for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) {
            double s = 0.0;
            for (int k = 0; k < 6; ++k) s += Q[static_cast<std::size_t>(k + 6 * i)] * T[static_cast<std::size_t>(k + 6 * j)];
            C[static_cast<std::size_t>(i + 6 * j)] = s;
        }
    // Exactly symmetric, as the rotation leaves it in exact arithmetic.
    for (int i = 0; i < 6; ++i)
        for (int j = i + 1; j < 6; ++j) {
            const double m = 0.5 * (C[static_cast<std::size_t>(i + 6 * j)] + C[static_cast<std::size_t>(j + 6 * i)]);
            C[static_cast<std::size_t>(i + 6 * j)] = C[static_cast<std::size_t>(j + 6 * i)] = m;
        }
    return C;
}

AnisotropyProblem anisotropy_problem(const Anisotropy& a) {
    using K = Anisotropy::Kind;
    if (a.kind == K::None) return {};
    const char* constants_key = a.kind == K::Matrix ? "stiffness" : "symmetry";
    const char* axes_key = a.kind == K::Transverse ? "axis" : "axes";
    const std::size_t want = a.kind == K::Transverse ? 5 : a.kind == K::Orthotropic ? 9 : 36;
    if (a.constants.size() != want) return {constants_key, "expected " + std::to_string(want) + " constants"};
    for (double v : a.constants)
        if (!std::isfinite(v)) return {constants_key, "the constants must be finite"};
    if (a.axes_given > 0) {
        const int n = a.kind == K::Transverse ? 1 : 2;
        for (int i = 0; i < n; ++i) {
            const auto& v = a.axes[static_cast<std::size_t>(i)];
            if (!(std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2])) || !(dot3(v, v) > 0))
                return {axes_key, "a direction must be a finite vector that is not zero"};
        }
        if (n == 2 && std::fabs(dot3(unit(a.axes[0]), unit(a.axes[1]))) > 1e-9)
            return {axes_key, "the two directions must be at right angles"};
    }
    if (a.kind == K::Matrix) {
        double big = 0.0;
        for (double v : a.constants) big = std::max(big, std::fabs(v));
        for (int r = 0; r < 6; ++r)
            for (int c = r + 1; c < 6; ++c)
                if (std::fabs(a.constants[static_cast<std::size_t>(6 * r + c)] - a.constants[static_cast<std::size_t>(6 * c + r)]) >
                    1e-12 * big)
                    return {constants_key, "the stiffness is not symmetric (row " + std::to_string(r + 1) + ", column " +
                                               std::to_string(c + 1) + ")"};
    }
    M6 CL{};
    if (!local_stiffness(a, CL) || !positive_definite(CL))
        return {constants_key, a.kind == K::Matrix
                                   ? "the stiffness is not positive definite"
                                   : "the constants give a stiffness that is not positive definite (Poisson's ratios "
                                     "too large for the moduli)"};
    return {};
}

void umat02(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan) {
    elastic_law(builtin_law(1, 1), eps, energy, sig, ctan);
}

void getsy(double& sy, double& dsy, double alpha) { hardening_curve(Hardening{}, sy, dsy, alpha); }

namespace detail {

void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan, int& corrections) {
    powerlaw_elastic(builtin_law(1, 2), eps, energy, sig, ctan, corrections);
}

void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha, int& corrections) {
    vonmises_law(builtin_law(1, 2), eps, sig, ctan, epsp, alpha, corrections);
}

}  // namespace detail

void umat01(CVec6 eps, double& energy, Vec6 sig, Mat6 ctan) {
    int corrections = 0;
    detail::umat01(eps, energy, sig, ctan, corrections);
}

void umatvmisesisotrhard(CVec6 eps, Vec6 sig, Mat6 ctan, Vec6 epsp, double& alpha) {
    int corrections = 0;
    detail::umatvmisesisotrhard(eps, sig, ctan, epsp, alpha, corrections);
}

}  // namespace rom
