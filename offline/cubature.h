#pragma once
// Empirical cubature (Hernandez, Caicedo and Ferrer 2017, "Dimensional
// hyper-reduction of nonlinear finite element models via empirical
// cubature"): a few of the Gauss points of a domain, with non-negative
// weights, that integrate a given set of functions (the integrands) as the
// full Gauss quadrature does.
//
// The integrands are a matrix F, G x J: F(q, j) is integrand j at Gauss point
// q. The full quadrature has the weights v (G values, for a phase average
// they sum to 1), so the exact integrals are b = F^T v. A cubature is a set of
// points z with weights w >= 0; it integrates to F(z, :)^T w, and its error is
// || F(z, :)^T w - b || / || b ||.
#include <span>
#include <vector>

#include <Eigen/Core>

namespace rom::rve {

/// The integrand matrix F, given by what the cubature needs of it. An
/// implementation may hold F or compute it from smaller data.
class Integrands {
public:
    virtual ~Integrands() = default;
    /// G, the number of Gauss points (rows of F).
    virtual int points() const = 0;
    /// J, the number of integrands (columns of F).
    virtual int count() const = 0;
    /// out = F^T x: the integrals of every integrand with the point weights x (G values).
    virtual void integrate(std::span<const double> x, std::span<double> out) const = 0;
    /// out = F e: every point's integrand row dotted with e (J values).
    virtual void correlate(std::span<const double> e, std::span<double> out) const = 0;
    /// out = F(q, :), the J integrand values at point q (0-based).
    virtual void row(int q, std::span<double> out) const = 0;
};

/// A cubature rule: points (0-based rows of F, in the order they were
/// picked) and their weights.
struct Cubature {
    std::vector<int> points;
    std::vector<double> weights;
    double error = 0;    ///< || F(z, :)^T w - b || / || b || (0 when b = 0 and the rule is empty)
    int iterations = 0;  ///< greedy picks made (points dropped on the way included)
};

/// How the weights are chosen at each greedy step.
enum class CubatureMethod {
    /// Plain non-negative least squares over all integrands, the rule of the
    /// last pick: the constant is one integrand among many and comes out
    /// only approximately.
    greedy,
    /// The constant (integrand 0, the phase's volume) as a constraint: its
    /// row weighted far above the others in the least squares and the
    /// weights then scaled to integrate it exactly; of the rules the picks go
    /// through, the one with the smallest error is kept, so that a larger M
    /// never gives a larger error.
    exact,
};

/// Greedy empirical cubature with at most `M` points. Each iteration picks
/// the point whose normalised integrand row F(q, :) / ||F(q, :)|| has the
/// largest positive product with the residual e = b - F(z, :)^T w, then sets
/// the weights of all picked points by non-negative least squares
/// (min || F(z, :)^T w - b || with w >= 0); points whose weight comes out zero
/// leave the rule. It ends when the rule has M points, when the error is at
/// most `tol`, or when no point has a positive product with the residual.
/// With M at least G it returns the full quadrature: every point with its
/// weight v(q), error 0. `method` says how the weights are set (greedy: as
/// described; exact: the constant integrand 0 is integrated exactly and the
/// best rule of at most M points is returned).
Cubature empirical_cubature(const Integrands& F, std::span<const double> v, int M, double tol = 1e-12,
                            CubatureMethod method = CubatureMethod::greedy);

/// Non-negative least squares (Lawson and Hanson): min || A w - d || over w >= 0.
/// A is dense with at least as many rows as columns or not; returns w.
Eigen::VectorXd nnls(const Eigen::MatrixXd& A, const Eigen::VectorXd& d);

}  // namespace rom::rve
