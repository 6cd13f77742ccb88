/*
 * Drives a point through a load case, segment by segment. run() splits each segment into
 * increments and hands their start and end targets to advance(), which tries them through
 * attempt(): plain Newton first, then, if that ran out of corrections, Newton with a line search.
 * A success goes to the callback and is then committed in the point and in the driver's own
 * strain, stress, tangent and time; a failure halves the interval and recurses. Attempts touch the
 * point's trial state alone, so a retry starts from the last accepted increment. One template
 * serves three and six components.
 */
#include "mixed/mixed.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "toolkit/error.h"
#include "toolkit/mandel.h"

namespace rom {

namespace {

using mandel::sqrt2;
const char* const stress_name[3] = {"sig11", "sig22", "sig12"};
const char* const stress_name6[6] = {"sig11", "sig22", "sig33", "sig23", "sig13", "sig12"};

// The residual of a component in the file's units (sig12, not sqrt(2) sig12).
template <int N>
double user_stress(int c, double v) { return (N == 3 ? c == 2 : c >= 3) ? v / sqrt2 : v; }

// The control and target of component c (the point's order) of a segment.
template <int N>
bool stressed(const LoadSegment& s, std::size_t c) {
    // With six components the in-plane controls sit at 0, 1 and 5 and the others come from the
    // out-of-plane array: c = 3 (sig23) reads stress_out[1], c = 5 (sig12) reads stress[2].
    if constexpr (N == 3) return s.stress[c];
    return c < 2 ? s.stress[c] : c == 5 ? s.stress[2] : s.stress_out[c - 2];
}
template <int N>
double target_of(const LoadSegment& s, std::size_t c) {
    if constexpr (N == 3) return s.target[c];
    return c < 2 ? s.target[c] : c == 5 ? s.target[2] : s.target_out[c - 2];
}

// Solves the n x n system of the stress-controlled rows and columns of C
// (Gaussian elimination with partial pivoting); false when it is singular.
template <int N>
bool solve_controlled(const std::array<double, N * N>& C, const std::array<int, N>& idx, int n,
                      std::array<double, N>& rhs) {
    // Works on a compact copy, so the caller's tangent stays intact. C is column-major: with N = 3
    // and idx = {0, 2}, A[0][1] is C[0 + 3 * 2] = C[6].
    double A[N][N];
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) A[i][j] = C[static_cast<std::size_t>(idx[i] + N * idx[j])];
    double scale = 0;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) scale = std::max(scale, std::fabs(A[i][j]));
    // An all-zero block, or n = 0, counts as singular.
    if (!(scale > 0)) return false;
    for (int k = 0; k < n; ++k) {
        int p = k;
        for (int i = k + 1; i < n; ++i)
            if (std::fabs(A[i][k]) > std::fabs(A[p][k])) p = i;
        // The pivot is measured against the largest entry, so the test does not depend on the
        // stress unit; the negated comparison also rejects a NaN pivot. By now rhs may be partly
        // eliminated, so a caller must not use it after false.
        if (!(std::fabs(A[p][k]) > 1e-13 * scale)) return false;
        std::swap(A[p], A[k]);
        std::swap(rhs[static_cast<std::size_t>(p)], rhs[static_cast<std::size_t>(k)]);
        for (int i = k + 1; i < n; ++i) {
            const double f = A[i][k] / A[k][k];
            for (int j = k; j < n; ++j) A[i][j] -= f * A[k][j];
            rhs[static_cast<std::size_t>(i)] -= f * rhs[static_cast<std::size_t>(k)];
        }
    }
    // Back substitution leaves the solution in rhs, in the order of idx rather than of the
    // components.
    for (int k = n - 1; k >= 0; --k) {
        double s = rhs[static_cast<std::size_t>(k)];
        for (int j = k + 1; j < n; ++j) s -= A[k][j] * rhs[static_cast<std::size_t>(j)];
        rhs[static_cast<std::size_t>(k)] = s / A[k][k];
    }
    return true;
}

// Holds the last accepted strain, stress, tangent and time, all zero at the start, and carries
// them from one segment to the next. It keeps references to its arguments, which must outlive
// run().
template <int N, class Point, class Inc>
class Driver {
    using Strain3 = std::array<double, N>;
    using Tangent3 = std::array<double, N * N>;

public:
    Driver(const LoadCase& lc, Point& point, const Console& log, const std::function<void(const Inc&)>& accepted,
           const MixedOptions& opts)
        : lc_(lc), point_(point), log_(log), accepted_(accepted), opts_(opts) {}

    void run() {
        for (const LoadSegment& seg : lc_.segments) {
            // Consecutive segments with the same block number go on counting their increments
            // together.
            if (seg.block != block_) block_ = seg.block, block_increment_ = 0;
            Strain3 start{};
            // Each component ramps from the accepted value of the quantity now controlled, so a
            // switch between strain and stress control brings no jump.
            for (std::size_t c = 0; c < N; ++c) start[c] = stressed<N>(seg, c) ? sig_[c] : eps_[c];
            const double t0 = time_;
            for (int i = 1; i <= seg.increments; ++i) {
                ++block_increment_;
                Strain3 from{}, to{};
                const double f0 = static_cast<double>(i - 1) / seg.increments, f1 = static_cast<double>(i) / seg.increments;
                for (std::size_t c = 0; c < N; ++c) {
                    // The ends use the start and the target themselves, so rounding in the
                    // interpolation cannot miss them. From 0 to 0.01 in 4 increments, i = 2 runs
                    // from 0.0025 to 0.005.
                    from[c] = i == 1 ? start[c] : start[c] + (target_of<N>(seg, c) - start[c]) * f0;
                    to[c] = i == seg.increments ? target_of<N>(seg, c) : start[c] + (target_of<N>(seg, c) - start[c]) * f1;
                }
                // Times are computed from the segment's start rather than summed, so rounding does
                // not build up over the increments.
                advance(seg, 0, t0 + seg.time_step * (i - 1), t0 + seg.time_step * i, from, to);
            }
        }
    }

private:
    // The residuals r are in the file's units and indexed by component, whereas rhs and step in
    // attempt() are indexed by position in idx.
    struct Attempt {
        bool ok = false;
        bool evaluated = false;  // at least one evaluation gave a stress
        bool stalled = false;    // out of corrections (not stopped by the point or a singular tangent)
        std::string why;
        Strain3 eps{}, sig{};
        Tangent3 ctan{};
        int newton = 0, inner = 0;
        double residual = 0;
        std::array<double, N> r{};
    };

    // One try at the increment ending at `to`: Newton's method on the stress
    // residual from the predictor. With `search`, a correction that does not
    // lower the residual's 2-norm (or at whose end the point stops) is halved
    // until it does (up to ten times),
    // which breaks the cycle between two iterates that the plain iteration
    // can fall into where a point switches between loading and unloading.
    Attempt attempt(const LoadSegment& seg, const Strain3& to, bool search) {
        Attempt a;
        std::array<int, N> idx{};
        int n = 0;
        // idx lists the stress-controlled components. With none, the residual stays 0 and the
        // first evaluation ends the iteration for any tolerance of zero or more.
        for (int c = 0; c < N; ++c)
            if (stressed<N>(seg, static_cast<std::size_t>(c))) idx[static_cast<std::size_t>(n++)] = c;
        Strain3 eps = eps_;
        for (std::size_t c = 0; c < N; ++c)
            if (!stressed<N>(seg, c)) eps[c] = to[c];
        // Predictor with the last accepted tangent: the stress increment asked
        // for, less what the strain-controlled components bring.
        if (n > 0 && have_tangent_) {
            // Example: a target of 100 from an accepted 80 asks for 20; if a strain-controlled
            // component moves by 0.0002 with a coupling tangent of 50000, it brings 10, and the
            // solve is left with 10.
            std::array<double, N> rhs{};
            for (int i = 0; i < n; ++i) {
                const int r = idx[static_cast<std::size_t>(i)];
                double s = to[static_cast<std::size_t>(r)] - sig_[static_cast<std::size_t>(r)];
                for (int c = 0; c < N; ++c)
                    if (!stressed<N>(seg, static_cast<std::size_t>(c)))
                        s -= ctan_[static_cast<std::size_t>(r + N * c)] * (eps[static_cast<std::size_t>(c)] - eps_[static_cast<std::size_t>(c)]);
                rhs[static_cast<std::size_t>(i)] = s;
            }
            // If the accepted tangent is singular, the stress-controlled strains simply start from
            // their accepted values.
            if (solve_controlled<N>(ctan_, idx, n, rhs))
                for (int i = 0; i < n; ++i) eps[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])] += rhs[static_cast<std::size_t>(i)];
        }
        // With the line search: the strain before the last correction, the
        // correction, the fraction of it taken and the residual's 2-norm there.
        Strain3 base{};
        std::array<double, N> step{};
        double alpha = 1, before = 0;
        int halvings = 0;
        try {
            // Here `it` counts corrections, not evaluations: a halving repeats the loop without
            // raising it.
            for (int it = 0;;) {
                // At the predictor there is no correction to shorten, so a stop there goes to the
                // outer handler and ends the attempt.
                if (search && it > 0) {
                    // A point that stops short of a trial strain: back along the correction too.
                    std::string stop;
                    try {
                        point_.evaluate(eps, a.sig, a.ctan);
                    } catch (const Error& e) {
                        // Input errors leave the driver at once, since a smaller step is no answer
                        // to them; other errors shorten the correction.
                        if (e.kind() == ErrorKind::Input) throw;
                        stop = e.what();
                    }
                    if (!stop.empty()) {
                        // Ten halvings leave 1/1024 of the correction; after that the attempt
                        // gives up.
                        if (halvings == 10) {
                            a.why = std::string("the point stopped: ") + stop;
                            return a;
                        }
                        alpha *= 0.5, ++halvings;
                        for (int i = 0; i < n; ++i) {
                            const auto c = static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]);
                            // Rebuilt from the base rather than stepped back from the last trial.
                            // The strain-controlled components keep their targets.
                            eps[c] = base[c] + alpha * step[static_cast<std::size_t>(i)];
                        }
                        continue;
                    }
                } else {
                    point_.evaluate(eps, a.sig, a.ctan);
                }
                a.evaluated = true;
                // Trial strains that the line search then rejects count too; an evaluation that
                // threw does not get here.
                a.inner += point_.iterations();
                a.residual = 0;
                bool finite = true;
                for (int i = 0; i < n; ++i) {
                    const auto c = static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]);
                    // The tolerance therefore applies to the tensor shear stress: an internal
                    // difference of 1.414 counts as about 1.
                    a.r[c] = user_stress<N>(static_cast<int>(c), a.sig[c] - to[c]);
                    // Tracked apart because std::max drops a NaN in its second argument: the
                    // residual would stay 0 and look converged.
                    finite = finite && std::isfinite(a.r[c]);
                    a.residual = std::max(a.residual, std::fabs(a.r[c]));
                }
                a.newton = it;
                if (opts_.trace) {
                    std::string line = "mixed control: " + where(0.0, false) + ", " +
                                       (it == 0 ? std::string("predictor") : "correction " + std::to_string(it)) +
                                       (alpha < 1 ? " times " + shortest(alpha) : std::string()) + ":";
                    for (int i = 0; i < n; ++i) {
                        const auto c = static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]);
                        line += std::string(i ? "," : "") + " " + stress_name[c] + " residual " + shortest(a.r[c]) + " MPa";
                    }
                    log_.put(Line() << line);
                }
                if (search && it > 0) {
                    double sq = 0;
                    for (int i = 0; i < n; ++i) {
                        const double r = a.r[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])];
                        sq += r * r;
                    }
                    const double norm = std::sqrt(sq);
                    // The required drop shrinks with the fraction taken: with a norm of 200 before
                    // and alpha = 0.5, the new norm must lie below 199.99.
                    if (!(norm < (1 - 1e-4 * alpha) * before)) {  // a NaN too: back along the correction
                        if (halvings == 10) {
                            a.why = "no convergence: the residual does not fall along the correction";
                            return a;
                        }
                        alpha *= 0.5, ++halvings;
                        for (int i = 0; i < n; ++i) {
                            const auto c = static_cast<std::size_t>(idx[static_cast<std::size_t>(i)]);
                            eps[c] = base[c] + alpha * step[static_cast<std::size_t>(i)];
                        }
                        continue;
                    }
                }
                // Not marked as stalled, so advance() cuts the increment without trying the line
                // search.
                if (!finite) {
                    a.why = "the stress is not a number";
                    return a;
                }
                // Convergence looks at the largest component, the line search at the 2-norm. The
                // test comes before the limit, so the last allowed correction is still judged: a
                // limit of 10 allows 11 evaluations in the plain iteration.
                if (a.residual <= lc_.tolerance) break;
                if (it == lc_.max_iterations) {
                    a.why = "no convergence within " + std::to_string(lc_.max_iterations) + " Newton corrections";
                    a.stalled = true;
                    return a;
                }
                // Uses the internal stresses, not a.r, because the tangent is in the sqrt(2) form
                // as well.
                std::array<double, N> rhs{};
                for (int i = 0; i < n; ++i)
                    rhs[static_cast<std::size_t>(i)] = -(a.sig[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])] -
                                                         to[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])]);
                if (!solve_controlled<N>(a.ctan, idx, n, rhs)) {
                    a.why = "the tangent of the stress-controlled components is singular";
                    return a;
                }
                if (search) {
                    double sq = 0;
                    for (int i = 0; i < n; ++i) {
                        const double r = a.r[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])];
                        sq += r * r;
                    }
                    // Must be saved before the correction is added: later halvings start from this
                    // strain and compare with its norm. Each correction is first tried in full.
                    base = eps, step = rhs, alpha = 1, halvings = 0, before = std::sqrt(sq);
                }
                for (int i = 0; i < n; ++i) eps[static_cast<std::size_t>(idx[static_cast<std::size_t>(i)])] += rhs[static_cast<std::size_t>(i)];
                ++it;
            }
        } catch (const Error& e) {
            // Any other stop of the point becomes a failed attempt, which advance() can answer
            // with a cut-back.
            if (e.kind() == ErrorKind::Input) throw;
            a.why = std::string("the point stopped: ") + e.what();
            return a;
        }
        // The last evaluate() was at this very strain, so the point's trial state belongs to the
        // result; the commit in advance() relies on that.
        a.ok = true;
        a.eps = eps;
        return a;
    }

    std::string where(double t, bool with_time = true) const {
        return "block " + std::to_string(block_) + ", increment " + std::to_string(block_increment_) +
               (with_time ? " (time " + shortest(t) + ")" : "");
    }

    // Brings the point from t0 to t1, in one piece or by recursion; depth is the number of
    // halvings so far. On return the whole interval is accepted and committed.
    void advance(const LoadSegment& seg, int depth, double t0, double t1, const Strain3& from, const Strain3& to) {
        // Set for each piece, since a cut-back shortens the step; both attempts and the tangent
        // check use it.
        point_.set_time_step(t1 - t0);  // for laws with a viscosity
        Attempt a = attempt(seg, to, false);
        // The plain iteration out of corrections: once more with the line search before a cut-back.
        if (!a.ok && a.stalled) {
            // Nothing was committed in between, so this attempt starts from the same accepted
            // strain and predictor as the first.
            Attempt b = attempt(seg, to, true);
            if (b.ok) a = std::move(b);  // else the cut-back reports the plain iteration, as it always has
        }
        if (a.ok) {
            Inc inc;
            // Counts accepted pieces: an increment cut once gives two numbers but one
            // block_increment.
            inc.number = ++accepted_count_;
            inc.block = block_;
            inc.block_increment = block_increment_;
            inc.time = t1;
            inc.eps = a.eps, inc.sig = a.sig, inc.ctan = a.ctan;
            inc.newton = a.newton, inc.inner = a.inner, inc.residual = a.residual;
            // Must come before the commit, as the differences need the state at the start of the
            // increment. It leaves the trial state at a.eps again, and inner, summed earlier, does
            // not include its evaluations.
            if (opts_.fd_step > 0) inc.tangent_error = tangent_difference(point_, a.eps, a.ctan, opts_.fd_step);
            // The callback can still read the point's trial state, but must not evaluate the point
            // at another strain, or the commit would take that state.
            accepted_(inc);
            point_.commit();
            eps_ = a.eps, sig_ = a.sig, ctan_ = a.ctan, have_tangent_ = true, time_ = t1;
            return;
        }
        // Stays empty if no evaluation succeeded, as the zeros in r would then read as residuals.
        std::string res;
        for (int c = 0; c < N && a.evaluated; ++c)
            if (stressed<N>(seg, static_cast<std::size_t>(c)))
                res += std::string(res.empty() ? "" : ", ") + (N == 3 ? stress_name[c] : stress_name6[c]) + " residual " +
                       shortest(a.r[static_cast<std::size_t>(c)]) + " MPa";
        // With 3 cut-backs allowed, a piece of 1/8 of the increment is the last one tried.
        if (depth == lc_.cutbacks)
            fail_stop("load case " + lc_.file + ": " + where(t1) + ": " + a.why + " after " + std::to_string(depth) +
                      (depth == 1 ? " cut-back" : " cut-backs") + (res.empty() ? "" : "; " + res));
        log_.put(Line() << "Cut-back: " + where(t1) + ": " + a.why + (res.empty() ? "" : " (" + res + ")") +
                               "; retried in two halves of 1/" + std::to_string(2L << depth) + " of the increment");
        Strain3 mid{};
        // Strain and stress targets are halved alike. If 0 to 100 MPa fails, 0 to 50 runs first,
        // then 50 to 100; if the latter fails, it alone is split at 75.
        for (std::size_t c = 0; c < N; ++c) mid[c] = from[c] + (to[c] - from[c]) * 0.5;
        const double tm = t0 + (t1 - t0) * 0.5;
        // The first half must be committed before the second starts, as the second builds on its
        // state and tangent.
        advance(seg, depth + 1, t0, tm, from, mid);
        advance(seg, depth + 1, tm, t1, mid, to);
    }

    const LoadCase& lc_;
    Point& point_;
    const Console& log_;
    const std::function<void(const Inc&)>& accepted_;
    const MixedOptions& opts_;
    Strain3 eps_{}, sig_{};
    Tangent3 ctan_{};
    // Until the first acceptance there is no tangent for a predictor, so Newton starts from the
    // accepted strain.
    bool have_tangent_ = false;
    double time_ = 0;
    int block_ = 0, block_increment_ = 0, accepted_count_ = 0;
};

}  // namespace

void run_load_case(const LoadCase& lc, MacroPoint& point, const Console& log,
                   const std::function<void(const Increment&)>& accepted, const MixedOptions& opts) {
    Driver<3, MacroPoint, Increment>(lc, point, log, accepted, opts).run();
}

void run_load_case(const LoadCase& lc, MacroPoint6& point, const Console& log,
                   const std::function<void(const Increment6&)>& accepted, const MixedOptions& opts) {
    // The six-component driver also reads the out-of-plane controls and targets, so a case read
    // for three is refused.
    if (lc.components != 6) fail_input("load case " + lc.file + ": read for three components, driven with six");
    Driver<6, MacroPoint6, Increment6>(lc, point, log, accepted, opts).run();
}

namespace {

// Takes 2N + 1 evaluations, 7 for three components and 13 for six, without a commit, so each
// starts from the same history. The step must not be zero, as it divides the differences.
template <std::size_t N, class Point>
double fd_difference(Point& point, const std::array<double, N>& eps, const std::array<double, N * N>& ctan,
                     double step) {
    using Strain3 = std::array<double, N>;
    using Tangent3 = std::array<double, N * N>;
    Tangent3 fd{};
    Strain3 sp{}, sm{};
    Tangent3 unused{};
    // Perturbing strain j in both directions gives column j of the tangent.
    for (std::size_t j = 0; j < N; ++j) {
        Strain3 e = eps;
        e[j] = eps[j] + step;
        point.evaluate(e, sp, unused);
        e[j] = eps[j] - step;
        point.evaluate(e, sm, unused);
        for (std::size_t i = 0; i < N; ++i) fd[i + N * j] = (sp[i] - sm[i]) / (2 * step);
    }
    Strain3 s{};
    point.evaluate(eps, s, unused);  // the trial state of the increment again, for its commit
    double scale = 0, diff = 0;
    for (std::size_t k = 0; k < N * N; ++k) {
        scale = std::max(scale, std::fabs(ctan[k]));
        diff = std::max(diff, std::fabs(ctan[k] - fd[k]));
    }
    // Relative to the largest entry, so entries near zero do not inflate the result: a difference
    // of 2 against 200000 gives 1e-5. For an all-zero tangent it is the absolute difference.
    return scale > 0 ? diff / scale : diff;
}

}  // namespace

double tangent_difference(MacroPoint& point, const Strain3& eps, const Tangent3& ctan, double step) {
    return fd_difference<3>(point, eps, ctan, step);
}

double tangent_difference(MacroPoint6& point, const Strain6& eps, const Tangent6& ctan, double step) {
    return fd_difference<6>(point, eps, ctan, step);
}

}  // namespace rom
