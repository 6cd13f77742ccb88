// Phase material laws. Every formula is evaluated in the order written and
// with the literal constants below: the results are compared digit for digit,
// so "equivalent" rewrites (a precomputed 1/3μ, a fused sum) are not allowed.
#include "laws/laws.h"

#include <cmath>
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
