/*
 * Picks a few Gauss points and non-negative weights that reproduce given integrals.
 * empirical_cubature adds the point whose integrand row best matches what the rule still misses,
 * has nnls refit the weights of the whole rule, drops points left at zero and recomputes the
 * residual that steers the next pick. nnls is an active-set solver that sees just a dense matrix
 * and a target. The picked flags, point numbers, stored rows and weights must stay in step from
 * one pick to the next.
 */
#include "offline/cubature.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <Eigen/Householder>
#include <Eigen/QR>

namespace rom::rve {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Keeps a passive set of columns with free weights and holds the others at zero. The outer loop
// lets in the column with the largest gradient entry; the inner loop solves the unconstrained
// least squares on the set and shrinks it until the solution is positive.
VectorXd nnls(const MatrixXd& A, const VectorXd& d) {
    const Eigen::Index n = A.cols();
    VectorXd w = VectorXd::Zero(n);
    if (n == 0) return w;
    // The threshold scales with A, its size and d, so that rounding noise in the gradient does not
    // count as a descent direction.
    const double tol = 10.0 * std::numeric_limits<double>::epsilon() * A.cwiseAbs().colwise().sum().maxCoeff() *
                       static_cast<double>(std::max(A.rows(), A.cols())) * d.cwiseAbs().maxCoeff();
    std::vector<char> passive(static_cast<std::size_t>(n), 0), banned(static_cast<std::size_t>(n), 0);
    // This is minus the gradient of half the squared misfit: a positive entry means that raising
    // that weight lowers the misfit.
    VectorXd grad = A.transpose() * (d - A * w);
    std::vector<Eigen::Index> idx;
    const int limit = 3 * static_cast<int>(n) + 10;
    for (int outer = 0; outer < limit; ++outer) {
        Eigen::Index enter = -1;
        double best = tol;
        for (Eigen::Index i = 0; i < n; ++i)
            if (!passive[i] && !banned[i] && grad[i] > best) best = grad[i], enter = i;
        if (enter < 0) break;
        passive[enter] = 1;
        bool moved = false;
        for (int inner = 0; inner < limit; ++inner) {
            idx.clear();
            for (Eigen::Index i = 0; i < n; ++i)
                if (passive[i]) idx.push_back(i);
            MatrixXd Ap(A.rows(), static_cast<Eigen::Index>(idx.size()));
            for (std::size_t k = 0; k < idx.size(); ++k) Ap.col(static_cast<Eigen::Index>(k)) = A.col(idx[k]);
            const VectorXd s = Ap.colPivHouseholderQr().solve(d);
            bool feasible = true;
            for (Eigen::Index k = 0; k < s.size(); ++k) feasible = feasible && s[k] > 0;
            if (feasible) {
                for (std::size_t k = 0; k < idx.size(); ++k) w[idx[k]] = s[static_cast<Eigen::Index>(k)];
                moved = true;
                break;
            }
            // Rounding can make the entering variable non-positive at once; it
            // then stays out for good instead of cycling.
            if (inner == 0) {
                const auto pos = std::find(idx.begin(), idx.end(), enter) - idx.begin();
                if (!(s[pos] > 0)) {
                    passive[enter] = 0;
                    banned[enter] = 1;
                    break;
                }
            }
            // Move from w towards s until the first weight reaches zero; that
            // weight (and any that rounding took to zero) leaves the passive set.
            double alpha = std::numeric_limits<double>::infinity();
            std::size_t limiting = 0;
            // A weight w = 1 with s = -3 reaches zero at alpha = 1 / (1 + 3) = 0.25; another with
            // w = 2 and s = -2 would allow 0.5, so the first one is limiting.
            for (std::size_t k = 0; k < idx.size(); ++k) {
                const double sk = s[static_cast<Eigen::Index>(k)], wk = w[idx[k]];
                if (sk <= 0 && wk / (wk - sk) < alpha) alpha = wk / (wk - sk), limiting = k;
            }
            moved = true;
            for (std::size_t k = 0; k < idx.size(); ++k) {
                double& wk = w[idx[k]];
                wk += alpha * (s[static_cast<Eigen::Index>(k)] - wk);
                // The limiting weight is zeroed by its index because rounding could leave it
                // slightly positive, and then the set would not shrink.
                if (k == limiting || wk <= 0) {
                    wk = 0;
                    passive[idx[k]] = 0;
                }
            }
        }
        if (!moved) continue;  // a banned variable: w and so the gradient are unchanged
        grad = A.transpose() * (d - A * w);
        // The new w has a new gradient, so columns banned under the old one may be tried again.
        std::fill(banned.begin(), banned.end(), 0);
        for (Eigen::Index i = 0; i < n; ++i)
            if (passive[i]) grad[i] = 0;
    }
    return w;
}

Cubature empirical_cubature(const Integrands& F, std::span<const double> v, int M, double tol, CubatureMethod method) {
    const bool exact = method == CubatureMethod::exact;
    const int G = F.points(), J = F.count();
    Cubature c;
    if (M >= G) {
        for (int q = 0; q < G; ++q) c.points.push_back(q), c.weights.push_back(v[static_cast<std::size_t>(q)]);
        return c;
    }
    VectorXd b(J);
    F.integrate(v, std::span<double>(b.data(), static_cast<std::size_t>(J)));
    const double bnorm = b.norm();
    if (bnorm == 0) return c;
    c.error = 1.0;
    if (M <= 0) return c;

    VectorXd r(J), rownorm(G), corr(G), e = b;
    for (int q = 0; q < G; ++q) {
        F.row(q, std::span<double>(r.data(), static_cast<std::size_t>(J)));
        rownorm[q] = r.norm();
    }
    std::vector<char> picked(static_cast<std::size_t>(G), 0);
    std::vector<VectorXd> cols;  // F(z_i, :)^T of the points in the rule
    // The constant's row in the least squares: heavy enough that the rest
    // cannot trade its error against theirs, light enough for the QR.
    const double heavy = 1e4 * std::sqrt(static_cast<double>(J));
    VectorXd bw = b;
    // The target and row 0 of B must get the same factor, while b stays unscaled for the residual
    // and the error. With J = 4 the factor is 20000.
    if (exact) bw[0] *= heavy;
    Cubature kept;
    kept.error = 1.0;
    const int limit = 10 * M + 100;
    while (c.iterations < limit) {
        F.correlate(std::span<const double>(e.data(), static_cast<std::size_t>(J)),
                    std::span<double>(corr.data(), static_cast<std::size_t>(G)));
        int best = -1;
        double score = 0;
        for (int q = 0; q < G; ++q) {
            if (picked[static_cast<std::size_t>(q)] || !(rownorm[q] > 0)) continue;
            const double s = corr[q] / rownorm[q];
            if (s > score) score = s, best = q;
        }
        if (best < 0) break;
        ++c.iterations;
        picked[static_cast<std::size_t>(best)] = 1;
        c.points.push_back(best);
        F.row(best, std::span<double>(r.data(), static_cast<std::size_t>(J)));
        cols.push_back(r);

        const Eigen::Index m = static_cast<Eigen::Index>(cols.size());
        MatrixXd B(J, m);
        for (Eigen::Index i = 0; i < m; ++i) B.col(i) = cols[static_cast<std::size_t>(i)];
        if (exact) B.row(0) *= heavy;
        const VectorXd& target = exact ? bw : b;
        VectorXd w;
        // The reduction needs at least as many rows as columns. For J = 200 and m = 10, nnls then
        // works on a 10 x 10 matrix instead of a 200 x 10 one.
        if (m <= J) {
            // || B w - b ||^2 = || R w - Q^T b ||^2 + const: the small problem has the same solution.
            const Eigen::HouseholderQR<MatrixXd> qr(B);
            const MatrixXd R = qr.matrixQR().topRows(m).triangularView<Eigen::Upper>();
            const VectorXd qb = (qr.householderQ().transpose() * target).head(m);
            w = nnls(R, qb);
        } else {
            w = nnls(B, target);
        }
        if (exact) {
            // The constant's integral (the phase average of 1) is the sum of the weights.
            double sum = 0;
            for (Eigen::Index i = 0; i < m; ++i) sum += w[i];
            // Weights 0.25 and 0.74 sum to 0.99 and become about 0.2525 and 0.7475. This relies on
            // integrand 0 being the constant and on v summing to 1.
            if (sum > 0) w /= sum;
        }
        // Points without weight leave the rule (and may be picked again later).
        std::vector<int> keep_points;
        std::vector<VectorXd> keep_cols;
        std::vector<double> keep_w;
        for (Eigen::Index i = 0; i < m; ++i) {
            if (w[i] > 0) {
                keep_points.push_back(c.points[static_cast<std::size_t>(i)]);
                keep_cols.push_back(std::move(cols[static_cast<std::size_t>(i)]));
                keep_w.push_back(w[i]);
            } else {
                picked[static_cast<std::size_t>(c.points[static_cast<std::size_t>(i)])] = 0;
            }
        }
        c.points = std::move(keep_points);
        cols = std::move(keep_cols);
        c.weights = std::move(keep_w);
        e = b;
        for (std::size_t i = 0; i < cols.size(); ++i) e -= c.weights[i] * cols[i];
        c.error = e.norm() / bnorm;
        // Another pick can raise the error once the weights are rescaled, so the best rule so far
        // is copied. It has to beat 1.0, the error of the empty rule.
        if (exact && !c.points.empty() && static_cast<int>(c.points.size()) <= M && c.error < kept.error) {
            kept.points = c.points;
            kept.weights = c.weights;
            kept.error = c.error;
        }
        if (static_cast<int>(c.points.size()) >= M || c.error <= tol) break;
    }
    if (exact && !kept.points.empty()) {
        kept.iterations = c.iterations;
        return kept;
    }
    return c;
}

}  // namespace rom::rve
