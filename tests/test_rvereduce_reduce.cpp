// The offline reduction: training runs, modes, empirical cubature and the
// model files, checked against exact quadrature, the full-field model and
// the programs that read the files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/error.h"
#include "reduced/loader.h"
#include "reduced/macroumat.h"
#include "offline/cubature.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "offline/output.h"
#include "cell/periodic.h"
#include "offline/reduce.h"
#include "testutil.h"
#include "toolkit/ffwrite.h"

#include <toml++/toml.h>

using namespace rom::rve;
using Eigen::MatrixXd;
using Eigen::VectorXd;
using romtest::files_in;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

namespace {

const rom::Console quiet;

using romtest::lines_of;

/// An n x n cell with an inclusion of `k` elements (phase 2).
Mesh cell(int n, int k) {
    CellLayout layout;
    layout.n = n;
    layout.radius = radius_for_count(layout, k);
    return make_unit_cell(layout);
}

/// Integrands held as a dense G x J matrix.
class DenseIntegrands final : public Integrands {
public:
    explicit DenseIntegrands(MatrixXd F) : F_(std::move(F)) {}
    int points() const override { return static_cast<int>(F_.rows()); }
    int count() const override { return static_cast<int>(F_.cols()); }
    void integrate(std::span<const double> x, std::span<double> out) const override {
        Eigen::Map<VectorXd>(out.data(), F_.cols()) = F_.transpose() * Eigen::Map<const VectorXd>(x.data(), F_.rows());
    }
    void correlate(std::span<const double> e, std::span<double> out) const override {
        Eigen::Map<VectorXd>(out.data(), F_.rows()) = F_ * Eigen::Map<const VectorXd>(e.data(), F_.cols());
    }
    void row(int q, std::span<double> out) const override {
        Eigen::Map<VectorXd>(out.data(), F_.cols()) = F_.row(q).transpose();
    }

private:
    MatrixXd F_;
};

/// Snapshot fluctuations as columns.
MatrixXd columns(const Snapshots& s) {
    MatrixXd U(2 * static_cast<Eigen::Index>(s.numnp), static_cast<Eigen::Index>(s.u.size()));
    for (std::size_t j = 0; j < s.u.size(); ++j)
        U.col(static_cast<Eigen::Index>(j)) = Eigen::Map<const VectorXd>(s.u[j].data(), U.rows());
    return U;
}

/// Trains `mesh` along `paths` in `dir` and reads the files back.
struct Trained {
    Snapshots snaps;
    StressSnapshots stress;
    TrainSummary summary;
};
Trained train_in(const TempDir& dir, const Mesh& mesh, const std::vector<TrainingPath>& paths, SolverOptions o = {}) {
    Trained t;
    t.summary = train(mesh, paths, o, dir / "snaps.bin", dir / "stress.bin", nullptr, quiet);
    t.snaps = read_snapshots(dir / "snaps.bin");
    t.stress = read_stresses(dir / "stress.bin");
    return t;
}

}  // namespace

// ------------------------------------------------------------------ cubature

TEST(RveCubature, NnlsFindsTheNonNegativeOptimum) {
    std::mt19937 gen(7);
    std::normal_distribution<double> nd;
    MatrixXd A(20, 6);
    for (Eigen::Index i = 0; i < A.size(); ++i) A.data()[i] = nd(gen);
    // A consistent system with a non-negative solution that has zeros.
    VectorXd w0(6);
    w0 << 0.5, 0.0, 2.0, 0.0, 1.25, 0.75;
    const VectorXd w = nnls(A, A * w0);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(w[i], w0[i], 1e-12) << i;
    // An inconsistent one: the Karush-Kuhn-Tucker conditions of the optimum.
    VectorXd d(20);
    for (Eigen::Index i = 0; i < d.size(); ++i) d[i] = nd(gen);
    const VectorXd x = nnls(A, d);
    const VectorXd g = A.transpose() * (d - A * x);
    int positive = 0;
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(x[i], 0.0);
        if (x[i] > 0) {
            EXPECT_NEAR(g[i], 0.0, 1e-12) << i;
            ++positive;
        } else {
            EXPECT_LE(g[i], 1e-12) << i;
        }
    }
    EXPECT_GT(positive, 0);
    EXPECT_LT(positive, 6);  // the unconstrained optimum of this system has negative entries
}

// The Gauss-Legendre rule of 8 x 8 points on the unit square and the ten
// monomials of degree at most 3: the greedy rule integrates them exactly with
// at most ten of the 64 points, and its weights, integrating the constant,
// sum to 1.
TEST(RveCubature, IntegratesASpaceOfPolynomialsExactlyWithFewPoints) {
    const double x8[8] = {0.019855071751231856, 0.10166676129318664, 0.2372337950418355, 0.4082826787521751,
                          0.5917173212478249,   0.7627662049581645,  0.8983332387068134, 0.9801449282487681};
    const double w8[8] = {0.05061426814518813, 0.11119051722668724, 0.15685332293894363, 0.18134189168918100,
                          0.18134189168918100, 0.15685332293894363, 0.11119051722668724, 0.05061426814518813};
    MatrixXd F(64, 10);
    std::vector<double> v(64);
    std::vector<std::pair<int, int>> powers;
    for (int i = 0; i <= 3; ++i)
        for (int j = 0; i + j <= 3; ++j) powers.push_back({i, j});
    for (int a = 0; a < 8; ++a)
        for (int b = 0; b < 8; ++b) {
            const int q = 8 * a + b;
            v[static_cast<std::size_t>(q)] = w8[a] * w8[b];
            for (std::size_t f = 0; f < powers.size(); ++f)
                F(q, static_cast<Eigen::Index>(f)) = std::pow(x8[a], powers[f].first) * std::pow(x8[b], powers[f].second);
        }
    const DenseIntegrands I(F);
    const Cubature c = empirical_cubature(I, v, 20);
    EXPECT_LE(c.points.size(), 10u);
    EXPECT_LE(c.error, 1e-12);
    double sum = 0;
    for (const double w : c.weights) {
        EXPECT_GT(w, 0.0);
        sum += w;
    }
    EXPECT_NEAR(sum, 1.0, 1e-13);
    for (std::size_t f = 0; f < powers.size(); ++f) {
        double s = 0;
        for (std::size_t i = 0; i < c.points.size(); ++i) s += c.weights[i] * F(c.points[i], static_cast<Eigen::Index>(f));
        EXPECT_NEAR(s, 1.0 / ((powers[f].first + 1) * (powers[f].second + 1)), 1e-13) << f;
    }
    // Fewer points than any rule of degree 3 on the square needs (4): a
    // positive error, which every further point lowers.
    const Cubature c2 = empirical_cubature(I, v, 2), c3 = empirical_cubature(I, v, 3);
    EXPECT_EQ(c3.points.size(), 3u);
    EXPECT_GT(c2.error, c3.error);
    EXPECT_GT(c3.error, 1e-8);
}

// ------------------------------------------------------------------ training

TEST(RveTrain, DefaultSetIsTheDriversPathAndFiveDirectionsOfItsLength) {
    const auto paths = default_training();
    ASSERT_EQ(paths.size(), 6u);
    EXPECT_EQ(paths[0].strains, driver_path());
    const char* names[] = {"driver", "11", "22", "12", "11-22+12", "11+22-12"};
    const double B = std::sin(1.571 * 1.0000000000000002);  // the peak: t = 20 additions of 0.05
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(paths[i].name, names[i]);
        ASSERT_EQ(paths[i].strains.size(), 80u);
        const Vec3& e = paths[i].strains[19];
        EXPECT_NEAR(std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]), driver_amplitude() * B, 1e-15) << i;
    }
    EXPECT_EQ(driver_amplitude(), std::sqrt(0.001 * 0.001 + 0.014142135623730952 * 0.014142135623730952));
    EXPECT_EQ(default_training(8, 2.0)[3].strains.size(), 8u);
    EXPECT_NEAR(default_training(8, 2.0)[3].strains[1][2], 2.0 * driver_amplitude() * std::sin(1.571), 1e-15);
}

// Every step of every path adds one record to both files; a record holds the
// step's strain, fluctuation and Gauss-point stresses, those of a solve of
// the same path on its own.
TEST(RveTrain, WritesOneRecordPerStepOfEveryPath) {
    TempDir dir;
    const Mesh mesh = cell(4, 3);
    const std::vector<TrainingPath> paths = {{"a", driver_path({0.004, 0.0, 0.0}, 1.0, 3)},
                                             {"b", {{0.0, 0.001, 0.002}, {0.0, 0.002, 0.004}}}};
    const Trained t = train_in(dir, mesh, paths);
    EXPECT_EQ(t.summary.steps, (std::vector<int>{3, 2}));
    ASSERT_EQ(t.snaps.u.size(), 5u);
    ASSERT_EQ(t.stress.sig.cols(), 5);
    EXPECT_EQ(t.stress.ngp, 64);
    EXPECT_EQ(t.snaps.eps[3], paths[1].strains[0]);
    // Path b from the unloaded state, on its own.
    FullField ff(mesh, SolverOptions{});
    ff.solve_step(paths[1].strains[0], 1, quiet);
    ff.solve_step(paths[1].strains[1], 2, quiet);
    EXPECT_EQ(t.snaps.u[4], ff.nodal_fluctuation());
    const auto s4 = ff.point_stress();
    for (int q = 0; q < 64; ++q) {
        EXPECT_EQ(t.stress.sig(3 * q, 4), s4[4 * static_cast<std::size_t>(q)]);
        EXPECT_EQ(t.stress.sig(3 * q + 1, 4), s4[4 * static_cast<std::size_t>(q) + 1]);
        EXPECT_EQ(t.stress.sig(3 * q + 2, 4), s4[4 * static_cast<std::size_t>(q) + 3]);
    }
    // A cut file is refused.
    const std::string bytes = read_file(dir / "stress.bin");
    write_file(dir / "cut.bin", bytes.substr(0, bytes.size() - 8));
    EXPECT_THROW(read_stresses(dir / "cut.bin"), rom::Error);
    write_file(dir / "snapfile.bin", read_file(dir / "snaps.bin"));
    EXPECT_THROW(read_stresses(dir / "snapfile.bin"), rom::Error);
}

// Paths solved side by side write the same bytes as one after another; a
// path that stops leaves the paths before it and its own converged steps,
// whatever the later paths did.
TEST(RveTrain, WorkersWriteTheSameFilesAndAStopKeepsTheRecordsBeforeIt) {
    TempDir dir;
    const Mesh mesh = cell(4, 3);
    const std::vector<TrainingPath> paths = default_training(3);
    train(mesh, paths, SolverOptions{}, dir / "u1.bin", dir / "s1.bin", nullptr, quiet, 1);
    train(mesh, paths, SolverOptions{}, dir / "u4.bin", dir / "s4.bin", nullptr, quiet, 4);
    EXPECT_EQ(read_file(dir / "u1.bin"), read_file(dir / "u4.bin"));
    EXPECT_EQ(read_file(dir / "s1.bin"), read_file(dir / "s4.bin"));

    // Path 2's second step cannot converge in a single correction (far into
    // the plastic range); paths 1 and 3 are harmless.
    const std::vector<TrainingPath> stopping = {{"a", {{0.0001, 0, 0}, {0.0002, 0, 0}}},
                                                {"b", {{0.0001, 0, 0}, {0.05, 0.0, 0.03}, {0.0, 0, 0}}},
                                                {"c", {{0.0, 0.0001, 0}}}};
    SolverOptions o;
    o.max_iter = 1;
    for (unsigned jobs : {1u, 3u}) {
        const auto u = dir / ("stop" + std::to_string(jobs) + ".bin");
        const auto sg = dir / ("stops" + std::to_string(jobs) + ".bin");
        try {
            train(mesh, stopping, o, u, sg, nullptr, quiet, jobs);
            ADD_FAILURE() << "path b should stop";
        } catch (const rom::Error& e) {
            EXPECT_EQ(e.kind(), rom::ErrorKind::Stop) << e.what();
            EXPECT_NE(std::string(e.what()).find("step 2"), std::string::npos) << e.what();
        }
        const Snapshots s = read_snapshots(u);
        ASSERT_EQ(s.eps.size(), 3u) << jobs;  // path a, then step 1 of path b
        EXPECT_EQ(s.eps[2], stopping[1].strains[0]);
        EXPECT_EQ(read_stresses(sg).sig.cols(), 3);
    }
}

// Directions and path files on the command line replace the default set, in
// that order; --amplitude and --steps shape the directions' paths.
TEST(RveTrain, CommandLinePathsReplaceTheDefaultSet) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 3 --inclusion-elements 1").status, 0);
    write_file(dir / "p.dat", " 0.001 0 0\n 0.002 0 0\n 0.001 0 0\n");
    const auto r = run("rvereduce", dir.path(), "",
                       "train --steps 2 --amplitude 2 --path p.dat --direction 0.001,0,0 --direction=0,0.001,0.001 "
                       "--stresses s.bin --snapshots u.bin");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(l[0].rfind(" Path 1 (direction 0.001,0,0): 2 steps,", 0), 0u) << l[0];
    EXPECT_EQ(l[1].rfind(" Path 2 (direction 0,0.001,0.001): 2 steps,", 0), 0u) << l[1];
    EXPECT_EQ(l[2].rfind(" Path 3 (p.dat): 3 steps,", 0), 0u) << l[2];
    EXPECT_EQ(l[3], " Wrote 7 snapshots to u.bin and s.bin.");
    const Snapshots s = read_snapshots(dir / "u.bin");
    ASSERT_EQ(s.eps.size(), 7u);
    EXPECT_EQ(s.eps[0], driver_path({0.001, 0, 0}, 2.0, 2)[0]);
    EXPECT_EQ(s.eps[3], driver_path({0, 0.001, 0.001}, 2.0, 2)[1]);
    EXPECT_EQ(s.eps[5], (Vec3{0.002, 0, 0}));
    EXPECT_EQ(read_stresses(dir / "s.bin").sig.cols(), 7);
    EXPECT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 0").status, 2);
}

// ------------------------------------------------------------------ modes

// Modes are periodic, orthonormal in the strain product, ordered by their
// energy shares, and span the snapshots as far as those shares say.
TEST(RveReduce, ModesAreOrthonormalPeriodicFluctuations) {
    TempDir dir;
    const Mesh mesh = cell(6, 5);
    const Trained t = train_in(dir, mesh, default_training(4));
    const Geometry geo = element_geometry(mesh);
    const MatrixXd U = columns(t.snaps);
    const Modes m = pod(mesh, geo, U, 8);
    ASSERT_EQ(m.psi.cols(), 8);
    const MatrixXd a = modal_strains(mesh, geo, m.psi);
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j) {
            const double p = strain_product(geo, {a.col(i).data(), static_cast<std::size_t>(a.rows())},
                                            {a.col(j).data(), static_cast<std::size_t>(a.rows())});
            EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    const Periodicity per = find_periodicity(mesh);
    for (int n = 1; n <= mesh.numnp; ++n) {
        const int k = per.master[static_cast<std::size_t>(n - 1)];
        for (int d = 0; d < 2; ++d)
            for (int j = 0; j < 8; ++j) EXPECT_EQ(m.psi(2 * (n - 1) + d, j), m.psi(2 * (k - 1) + d, j));
    }
    double sum = 0;
    for (std::size_t k = 0; k < m.share.size(); ++k) {
        if (k > 0) {
            EXPECT_LE(m.share[k], m.share[k - 1]);
        }
        sum += m.share[k];
    }
    // The energy the modes leave out is what their shares leave out.
    const MatrixXd Y = point_strains(mesh, geo, U);
    double total = 0, rest = 0;
    for (Eigen::Index s = 0; s < Y.cols(); ++s) {
        VectorXd y = Y.col(s);
        total += strain_product(geo, {y.data(), static_cast<std::size_t>(y.size())}, {y.data(), static_cast<std::size_t>(y.size())});
        for (int k = 0; k < 8; ++k)
            y -= strain_product(geo, {a.col(k).data(), static_cast<std::size_t>(a.rows())},
                                {y.data(), static_cast<std::size_t>(y.size())}) *
                 a.col(k);
        rest += strain_product(geo, {y.data(), static_cast<std::size_t>(y.size())}, {y.data(), static_cast<std::size_t>(y.size())});
    }
    EXPECT_NEAR(rest / total, 1.0 - sum, 1e-10);
    EXPECT_GT(1.0 - sum, 0.0);
    // More modes than snapshots is refused.
    EXPECT_THROW(pod(mesh, geo, U.leftCols(3), 4), rom::Error);
}

// ------------------------------------------------------------------ cubature of a phase

// The cubature integrates its own training integrands (recomputed here from
// the stress file and the modal strains) to the error it reports, and with as
// many points as the phase has Gauss points it is the full quadrature.
TEST(RveReduce, PhaseCubatureIntegratesItsTrainingIntegrandsToTheReportedError) {
    TempDir dir;
    const Mesh mesh = cell(8, 12);
    const Trained t = train_in(dir, mesh, default_training(4));
    const Geometry geo = element_geometry(mesh);
    const Modes m = pod(mesh, geo, columns(t.snaps), 5);
    const MatrixXd a = modal_strains(mesh, geo, m.psi);
    const MatrixXd& sig = t.stress.sig;
    for (int p = 1; p <= 2; ++p) {
        const PhasePoints pp = phase_points(mesh, geo, p);
        ASSERT_EQ(pp.points.size(), p == 1 ? 4u * 52 : 4u * 12);
        double vsum = 0;
        for (const double v : pp.v) vsum += v;
        EXPECT_NEAR(vsum, 1.0, 1e-14);
        const Cubature c = phase_cubature(sig, a, pp, 8);
        ASSERT_EQ(c.points.size(), 8u) << p;
        EXPECT_GT(c.error, 0.0);
        // Each integrand f scaled by its L2 norm over the phase: the errors'
        // root sum of squares relative to that of the exact integrals.
        double err2 = 0, b2 = 0;
        auto add = [&](auto f) {
            double exact = 0, norm2 = 0, cub = 0;
            for (std::size_t i = 0; i < pp.points.size(); ++i) {
                const double x = f(pp.points[i]);
                exact += pp.v[i] * x;
                norm2 += pp.v[i] * x * x;
            }
            for (std::size_t i = 0; i < c.points.size(); ++i) cub += c.weights[i] * f(c.points[i]);
            err2 += (cub - exact) * (cub - exact) / norm2;
            b2 += exact * exact / norm2;
        };
        add([](int) { return 1.0; });
        for (Eigen::Index s = 0; s < sig.cols(); ++s) {
            for (int comp = 0; comp < 3; ++comp) add([&](int q) { return sig(3 * q + comp, s); });
            for (int k = 0; k < 5; ++k)
                add([&](int q) {
                    return sig(3 * q, s) * a(3 * q, k) + sig(3 * q + 1, s) * a(3 * q + 1, k) +
                           sig(3 * q + 2, s) * a(3 * q + 2, k);
                });
        }
        EXPECT_NEAR(std::sqrt(err2 / b2), c.error, 1e-9 * c.error) << p;
        EXPECT_LT(c.error, 0.2) << p;
        EXPECT_LT(phase_cubature(sig, a, pp, 16).error, c.error) << p;

        const Cubature full = phase_cubature(sig, a, pp, static_cast<int>(pp.points.size()));
        EXPECT_EQ(full.points, pp.points);
        EXPECT_EQ(full.weights, pp.v);
        EXPECT_EQ(full.error, 0.0);
    }
}

// The exact cubature on the same training integrands: for every M its
// weights sum to 1 to rounding (the constant integrated exactly), which the
// greedy rule misses for some M, and a larger M never gives a larger error.
TEST(RveReduce, ExactCubatureIntegratesTheConstantAndDoesNotWorsenWithMorePoints) {
    TempDir dir;
    const Mesh mesh = cell(8, 12);
    const Trained t = train_in(dir, mesh, default_training(4));
    const Geometry geo = element_geometry(mesh);
    const Modes m = pod(mesh, geo, columns(t.snaps), 5);
    const MatrixXd a = modal_strains(mesh, geo, m.psi);
    for (int p = 1; p <= 2; ++p) {
        const PhasePoints pp = phase_points(mesh, geo, p);
        double previous = 2.0, greedy_off = 0;
        for (int M = 1; M <= 24; ++M) {
            const Cubature c = phase_cubature(t.stress.sig, a, pp, M, 1e-12, CubatureMethod::exact);
            const Cubature g = phase_cubature(t.stress.sig, a, pp, M, 1e-12, CubatureMethod::greedy);
            ASSERT_FALSE(c.points.empty()) << p << " " << M;
            EXPECT_LE(static_cast<int>(c.points.size()), M);
            double sum = 0, gsum = 0;
            for (const double w : c.weights) {
                EXPECT_GT(w, 0.0);
                sum += w;
            }
            for (const double w : g.weights) gsum += w;
            EXPECT_NEAR(sum, 1.0, 4e-16 * M) << p << " " << M;
            greedy_off = std::max(greedy_off, std::fabs(gsum - 1.0));
            EXPECT_LE(c.error, previous) << p << " " << M;
            previous = c.error;
        }
        EXPECT_GT(greedy_off, 1e-6) << p;
        EXPECT_LT(previous, 0.05) << p;
    }
}

// ------------------------------------------------------------------ the reduced model

namespace {

/// The reduced model's stress along `path`, from the files in `dir`.
std::vector<Vec3> reduced_stress(const std::filesystem::path& dir, const StrainPath& path) {
    rom::microstrctrvs m;
    rom::setmicrostrctrvs(m, 2, 4, quiet, dir);
    std::vector<double> xi(static_cast<std::size_t>(m.nn), 1e-6), hist(2 * rom::history_half(m, 7), 0.0);
    std::vector<Vec3> out;
    const std::size_t half = hist.size() / 2;
    for (const Vec3& e : path) {
        Vec3 sig{};
        std::array<double, 9> ctan{};
        rom::macroumat(m, e, 0.05, 3, 2, xi, sig, ctan, hist, 7, quiet);
        std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(), hist.begin());
        out.push_back(sig);
    }
    return out;
}

}  // namespace

// An elastic cell (strains far inside the yield surface of phase 1): the
// snapshots span the three elastic fluctuation fields, the cubature integrates
// the constant, the stresses and the modal products exactly, and the reduced
// model reproduces the full-field stress to rounding, along a path it was not
// trained on. So do the elastic fields given as the leading modes.
TEST(RveReduce, ElasticCellReproducesTheFullFieldStress) {
    TempDir dir;
    const Mesh mesh = cell(8, 12);
    SolverOptions tight;
    tight.rtol = 1e-11;
    tight.atol = 0;
    const Trained t = train_in(dir, mesh, default_training(4, 0.005), tight);
    const Geometry geo = element_geometry(mesh);
    const MatrixXd U = columns(t.snaps);
    EXPECT_THROW(pod(mesh, geo, U, 4), rom::Error);  // three fields only
    const StrainPath path = driver_path({0.0002, -0.0003, 0.0001}, 0.2, 12);
    std::vector<Vec3> full;
    {
        FullField ff(mesh, tight);
        int k = 0;
        for (const Vec3& e : path) full.push_back(ff.solve_step(e, ++k, quiet).sig);
        for (int q = 1; q <= geo.ngp; ++q) ASSERT_EQ(ff.point_alpha(q), 0.0);
    }
    double smax = 0;
    for (const Vec3& s : full) smax = std::max(smax, std::sqrt(s[0] * s[0] + s[1] * s[1] + s[2] * s[2]));
    ASSERT_GT(smax, 1.0);

    for (const bool elastic : {false, true}) {
        const Modes m = pod(mesh, geo, U, 3, elastic ? elastic_fluctuations(mesh) : MatrixXd());
        EXPECT_EQ(m.elastic, elastic ? 3 : 0);
        EXPECT_NEAR(m.share[0] + m.share[1] + m.share[2], 1.0, 1e-12);
        ReduceOptions ro;
        ro.modes = 3;
        ro.points = {40, 40};
        ro.elastic_modes = elastic;
        ro.snapshots = dir / "snaps.bin";
        ro.stresses = dir / "stress.bin";
        const ReducedModel model = reduce_model(mesh, ro);
        EXPECT_EQ(model.psi, m.psi);
        for (int p = 1; p <= 2; ++p) {
            const Cubature& c = model.rules[static_cast<std::size_t>(p - 1)];
            EXPECT_LE(c.error, 1e-12) << p;
            EXPECT_LE(c.points.size(), 19u) << p;  // 1 + 9 stresses + 9 products span the integrands
            double sum = 0;
            for (const double w : c.weights) sum += w;
            EXPECT_NEAR(sum, 1.0, 1e-13) << p;
        }
        write_mesh(mesh, dir.path());
        write_model(model, dir.path());
        const std::vector<Vec3> red = reduced_stress(dir.path(), path);
        for (std::size_t k = 0; k < path.size(); ++k)
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(red[k][i], full[k][i], 1e-12 * smax) << elastic << " step " << k + 1;
    }
}

// What reduce_model cannot build is refused before the training files are read
// (but for the last case, where they are missing).
TEST(RveReduce, ReduceModelRefusesWhatItCannotBuild) {
    const Mesh mesh = cell(3, 1);
    struct Case {
        int modes;
        std::vector<int> points;
        bool elastic;
        std::string message;
    };
    const Case cases[] = {
        {0, {2, 2}, false, "--modes: expected at least 1 mode"},
        {2, {2, 2}, true, "--elastic-modes needs at least 3 modes"},
        {2, {2}, false, "--points: expected 2 counts (one per phase of elements_micro.dat), found 1"},
        {2, {2, 0}, false, "--points: expected at least 1 sample point per phase"},
        {2, {2, 2}, false, "nowhere.bin: cannot open the snapshot file"},
    };
    for (const Case& c : cases) {
        ReduceOptions o;
        o.modes = c.modes;
        o.points = c.points;
        o.elastic_modes = c.elastic;
        o.snapshots = "nowhere.bin";
        const rom::Error e = romtest::thrown([&] { reduce_model(mesh, o); });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input) << c.message;
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

// The programs: train and reduce on the default cell write a model folder that
// the loader reads back as written, that rompoint runs to the end and that
// cloudreel (phase 1 with its 10056 points, six modes, ten sample points) plays.
TEST(RveReduce, RoundTripThroughTheProgramsOnTheDefaultCell) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet").status, 0);
    const auto tr = run("rvereduce", dir.path(), "", "train --steps 4");
    ASSERT_EQ(tr.status, 0) << tr.err;
    const auto tl = lines_of(tr.out);
    ASSERT_EQ(tl.size(), 7u);
    EXPECT_EQ(tl[0].rfind(" Path 1 (driver): 4 steps,", 0), 0u) << tl[0];
    EXPECT_EQ(tl[6], " Wrote 24 snapshots to snapshots_train.bin and stresses_train.bin.");
    const auto rd = run("rvereduce", dir.path(), "", "reduce --modes 6 --points 10,10");
    ASSERT_EQ(rd.status, 0) << rd.err;
    const auto rl = lines_of(rd.out);
    ASSERT_EQ(rl.size(), 10u) << rd.out;
    EXPECT_EQ(rl[0], " Found 24 snapshots of 3249 nodes and 12544 Gauss points.");
    EXPECT_EQ(rl[1].rfind(" mode 1 energy share= ", 0), 0u) << rl[1];
    EXPECT_EQ(rl[7].rfind(" phase 1 M= 10 of 10056 points, vf= 80.", 0), 0u) << rl[7];
    EXPECT_NE(rl[7].find("integration error="), std::string::npos);
    EXPECT_EQ(rl[9], " Wrote modes_micro.dat, modeldata.dat, WW_<p>.dat, aa_<p>_<kkk>.dat and afull_<p>_<kkk>.dat.");

    // What the loader reads is what the files say, and every sample point's
    // modal strain is the line of its Gauss point in the full-field file.
    rom::microstrctrvs m;
    std::ostringstream log;
    rom::setmicrostrctrvs(m, 2, 4, rom::Console(log), dir.path());
    EXPECT_EQ(m.nn, 6);
    EXPECT_EQ(m.nph, 2);
    EXPECT_EQ(m.phase(1).M, 10);
    EXPECT_EQ(m.phase(2).M, 10);
    EXPECT_NEAR(m.vf(1) + m.vf(2), 1.0, 4e-16);
    const auto md = lines_of(read_file(dir / "modeldata.dat"));
    ASSERT_EQ(md.size(), 5u);
    EXPECT_EQ(md[1], (rom::Line() << 10).str());
    EXPECT_EQ(md[2], (rom::Line() << m.vf(1)).str());
    for (int p = 1; p <= 2; ++p)
        for (const char* k : {"001", "006"}) {
            const std::string ph = std::to_string(p);
            const auto full = lines_of(read_file(dir / ("afull_" + ph + "_" + k + ".dat")));
            EXPECT_EQ(full.size(), p == 1 ? 10056u : 2488u);
            for (const auto& l : lines_of(read_file(dir / ("aa_" + ph + "_" + k + ".dat"))))
                EXPECT_NE(std::find(full.begin(), full.end(), l), full.end()) << l;
        }
    const auto ww = lines_of(read_file(dir / "WW_1.dat"));
    ASSERT_EQ(ww.size(), 10u);
    EXPECT_EQ(ww[0], (rom::Line() << (*m.phase(1).WW)(1)).str());
    const auto modes = lines_of(read_file(dir / "modes_micro.dat"));
    ASSERT_EQ(modes.size(), 6u);
    EXPECT_EQ(modes[0].size(), 2u * 3249 * 26);

    const auto rp = run("rompoint", dir.path(), "\n");
    ASSERT_EQ(rp.status, 0) << rp.err;
    EXPECT_NE(rp.out.find(" istp=          81"), std::string::npos);
    EXPECT_EQ(lines_of(read_file(dir / "sigeps.dat")).size(), 81u);
    const auto cr = run("cloudreel", dir.path());
    ASSERT_EQ(cr.status, 0) << cr.err;
    EXPECT_EQ(lines_of(cr.out).size(), 7u);
    EXPECT_EQ(lines_of(read_file(dir / "epsfull_0000010.dat")).size(), 10056u);
}

TEST(RveReduce, CommandLineErrorsNameTheirCause) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 3 --inclusion-elements 1").status, 0);
    const auto none = run("rvereduce", dir.path(), "", "reduce --modes 2 --points 2,2");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "rvereduce: snapshots_train.bin: cannot open the snapshot file\n");
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 2 --direction 0.001,0,0").status, 0);
    struct Case {
        std::string args, err;
    };
    const Case cases[] = {
        {"--points 2,2", "rvereduce: reduce: --modes and --points are required; see \"rvereduce reduce --help\"\n"},
        {"--modes 2 --points 2", "rvereduce: reduce: --points: expected 2 counts (one per phase of elements_micro.dat), "
                                 "found 1; see \"rvereduce reduce --help\"\n"},
        {"--modes 2 --points 2,x", "rvereduce: reduce: --points: expected integers separated by commas, found \"2,x\"; "
                                   "see \"rvereduce reduce --help\"\n"},
        {"--modes 3 --points 2,2", "rvereduce: --modes 3: the snapshots hold only 1 mode (singular values above 1e-7 "
                                   "of the largest)\n"},
        {"--modes 2 --points 2,2 --elastic-modes",
         "rvereduce: reduce: --elastic-modes needs at least 3 modes; see \"rvereduce reduce --help\"\n"},
        {"--modes 2 --points 2,2 --stresses snapshots_train.bin",
         "rvereduce: snapshots_train.bin: not a stress file of rvereduce\n"},
    };
    for (const Case& c : cases) {
        const auto r = run("rvereduce", dir.path(), "", "reduce --quiet " + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_EQ(r.err, c.err) << c.args;
    }
    const auto t = run("rvereduce", dir.path(), "", "train --direction 1,2");
    EXPECT_EQ(t.status, 2);
    EXPECT_EQ(t.err, "rvereduce: train: --direction: expected 3 numbers separated by commas, found \"1,2\"; see "
                     "\"rvereduce train --help\"\n");
}

// --clean removes the training files once the model is written, and only then.
TEST(RveReduce, CleanRemovesTheTrainingFilesAfterASuccessfulReduction) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 3 --inclusion-elements 1").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 2 --direction 0.001,0,0").status, 0);
    const auto bad = run("rvereduce", dir.path(), "", "reduce --quiet --clean --modes 3 --points 2,2");
    EXPECT_EQ(bad.status, 2) << bad.err;
    EXPECT_TRUE(std::filesystem::exists(dir / "snapshots_train.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "stresses_train.bin"));
    const auto rd = run("rvereduce", dir.path(), "", "reduce --clean --modes 1 --points 2,2");
    ASSERT_EQ(rd.status, 0) << rd.err;
    EXPECT_EQ(lines_of(rd.out).back(), " Removed snapshots_train.bin and stresses_train.bin.");
    EXPECT_FALSE(std::filesystem::exists(dir / "snapshots_train.bin"));
    EXPECT_FALSE(std::filesystem::exists(dir / "stresses_train.bin"));
    EXPECT_TRUE(std::filesystem::exists(dir / "modes_micro.dat"));
    EXPECT_TRUE(std::filesystem::exists(dir / "WW_2.dat"));
}

// The model is loaded before it replaces the previous one: one that would
// not load is refused, and the previous files stay as they were.
TEST(WriteLoadableModel, AModelThatWouldNotLoadReplacesNothing) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 4 --radius 0.3").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 4 --direction 1,0,0 --amplitude 0.1").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "reduce --quiet --modes 2 --points 4,4").status, 0);
    const std::string modes = read_file(dir / "modes_micro.dat"), ww = read_file(dir / "WW_1.dat");
    const Mesh mesh = read_mesh(dir.path());
    ReduceOptions ro;
    ro.modes = 2;
    ro.points = {3, 3};
    ro.snapshots = dir / "snapshots_train.bin";
    ro.stresses = dir / "stresses_train.bin";
    ReducedModel model = reduce_model(mesh, ro);
    model.psi(5, 1) = std::numeric_limits<double>::quiet_NaN();
    const rom::Error e = romtest::thrown([&] { write_loadable_model(model, dir.path()); });
    EXPECT_EQ(e.kind(), rom::ErrorKind::Input);
    EXPECT_EQ(std::string(e.what()).rfind("the reduced model does not load (", 0), 0u) << e.what();
    EXPECT_NE(std::string(e.what()).find("modes_micro.dat"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("); no model file was replaced"), std::string::npos) << e.what();
    EXPECT_EQ(read_file(dir / "modes_micro.dat"), modes);
    EXPECT_EQ(read_file(dir / "WW_1.dat"), ww);
    EXPECT_FALSE(std::filesystem::exists(dir / "model.part"));
    // Whole, it replaces the previous model.
    model.psi(5, 1) = 0.0;
    write_loadable_model(model, dir.path());
    EXPECT_NE(read_file(dir / "WW_1.dat"), ww);
    EXPECT_FALSE(std::filesystem::exists(dir / "model.part"));
}

// reduce --validate on a small cell: accuracy.toml with exactly its tables and
// keys, the trained range of the training's paths, the exact cubature's sums.
TEST(RveValidate, ReduceWritesAccuracyTomlWithItsKeys) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8 --direction 0.01,0,0 --direction 0,0,0.01").status, 0);
    const auto r = run("rvereduce", dir.path(), "",
                       "reduce --modes 4 --points 6,6 --cubature exact --validate --paths 1 --steps 8 --cycles 1 --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("wrote accuracy.toml."), std::string::npos) << r.out;
    const toml::table t = toml::parse_file((dir / "accuracy.toml").string());
    std::vector<std::string> keys;
    for (const auto& [k, v] : t) {
        if (v.is_table())
            for (const auto& [kk, vv] : *v.as_table()) keys.push_back(std::string(k.str()) + "." + std::string(kk.str()));
        else if (v.is_array_of_tables())
            for (const auto& [kk, vv] : *v.as_array()->front().as_table())
                keys.push_back(std::string(k.str()) + "[]." + std::string(kk.str()));
        else
            keys.push_back(std::string(k.str()));
    }
    std::sort(keys.begin(), keys.end());
    const std::vector<std::string> expected = {
        "cubature.integration_error", "cubature.training_error", "cubature.weight_sum", "model.cubature", "model.elastic_modes", "model.modes",
        "model.points", "model.tol", "model.version", "path[].largest", "path[].name", "path[].reference", "path[].rms", "path[].steps",
        "stiffness.error", "training.amplitude", "training.max_equivalent_strain", "training.max_strain_norm",
        "training.options", "training.paths", "validation.largest_error", "validation.random_paths", "validation.reach",
        "validation.seed"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(t["model"]["version"].value<std::string>(), std::string(ROM_TEST_VERSION));
    const toml::array& paths = *t["path"].as_array();
    std::vector<std::string> names;
    for (const auto& p : paths) names.push_back(std::string(*p.as_table()->get("name")->value<std::string>()));
    // The driver's path goes beyond this training (0.0142 > 0.01): left out.
    EXPECT_EQ(names, (std::vector<std::string>{"random 1", "1 cycles", "uniaxial stress 11"}));
    EXPECT_EQ(t["training"]["paths"][0].value<std::string>(), "direction 0.01,0,0");
    const double amp = *t["training"]["amplitude"][1].value<double>();
    EXPECT_NEAR(amp, 0.01, 1e-3);  // the peak of the driver's shape, sin(1.571 t) near 1
    EXPECT_NEAR(*t["training"]["max_strain_norm"].value<double>(), amp, 1e-3);
    // 12 shear: eps_eq = sqrt(2/3 e3^2) = 0.8165 e3.
    EXPECT_NEAR(*t["training"]["max_equivalent_strain"].value<double>(), std::sqrt(2.0 / 3.0) * amp, 1e-15);
    for (int p = 0; p < 2; ++p) EXPECT_NEAR(*t["cubature"]["weight_sum"][p].value<double>(), 1.0, 4e-15) << p;
    EXPECT_LT(*t["validation"]["largest_error"].value<double>(), 0.2);
    EXPECT_GT(*t["validation"]["largest_error"].value<double>(), 0.0);
    // Without --validate no such file; its options alone are refused.
    std::filesystem::remove(dir / "accuracy.toml");
    ASSERT_EQ(run("rvereduce", dir.path(), "", "reduce --quiet --modes 4 --points 6,6").status, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "accuracy.toml"));
    const auto bad = run("rvereduce", dir.path(), "", "reduce --quiet --modes 4 --points 6,6 --paths 3");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err, "rvereduce: reduce: --paths needs --validate; see \"rvereduce reduce --help\"\n");
}

// rvereduce validate: its summary is accuracy.toml's figures as a person
// reads them (relative errors in percent), and its progress in a log counts
// every increment, the uniaxial load case's too.
TEST(RveValidate, SummaryShowsTheAccuracyFileAndProgressCountsEveryIncrement) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "reduce --quiet --modes 4 --points 6,6").status, 0);
    const auto r = run("/usr/bin/env", dir.path(), "",
                       "ROM_PROGRESS=lines:0.000001 '" + (romtest::bin_dir() / "rvereduce").string() +
                           "' validate --paths 1 --steps 8 --cycles 1 --threads 1");
    ASSERT_EQ(r.status, 0) << r.err;
    const toml::table t = toml::parse_file((dir / "accuracy.toml").string());
    const auto real = [](const toml::node_view<const toml::node>& v) { return *v.value<double>(); };
    const auto largest_of = [&](const toml::array& a) {
        double m = 0;
        for (const auto& x : a) m = std::max(m, *x.value<double>());
        return m;
    };
    std::vector<std::string> expected;
    const toml::array& paths = *t["path"].as_array();
    int steps = 0;
    for (const auto& p : paths) {
        const toml::table& pt = *p.as_table();
        const int n = static_cast<int>(*pt["steps"].value<int64_t>());
        steps += n;
        expected.push_back(" validation " + *pt["name"].value<std::string>() + ": " + std::to_string(n) +
                           " steps, largest error= " + rom::percent(largest_of(*pt["largest"].as_array())).text +
                           " rms= " + rom::percent(largest_of(*pt["rms"].as_array())).text);
    }
    EXPECT_EQ(paths.size(), 4u);  // random 1, 1 cycles, driver, uniaxial stress 11
    const toml::table& top = t;
    expected.push_back(" elastic stiffness error= " + rom::percent(real(top["stiffness"]["error"])).text);
    for (int p = 0; p < 2; ++p)
        expected.push_back(" phase " + std::to_string(p + 1) + " sum(W)= " +
                           rom::readable(real(top["cubature"]["weight_sum"][p])) + " integration error on the validation= " +
                           rom::percent(real(top["cubature"]["integration_error"][p])).text);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), expected.size() + 2) << r.out;
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(out[i], expected[i]);
    EXPECT_EQ(out[expected.size()].rfind(" Time per step of the strain-driven paths (s): reduced= ", 0), 0u) << r.out;
    EXPECT_EQ(out.back(), " Largest validation error: " + rom::percent(real(top["validation"]["largest_error"])).text +
                              "; wrote accuracy.toml.");
    // The uniaxial case's 8 increments come last, each shown as it is done.
    const auto progress = lines_of(r.err);
    ASSERT_FALSE(progress.empty());
    const std::string total = std::to_string(steps);
    EXPECT_EQ(progress.back().rfind("validate: " + total + "/" + total + " in ", 0), 0u) << r.err;
    int within = 0;
    for (int k = steps - 7; k < steps; ++k)
        for (const std::string& l : progress) within += l.rfind("validate: " + std::to_string(k) + "/" + total + " (", 0) == 0;
    EXPECT_GT(within, 0) << r.err;
}

// reduce --max-error: the model chosen validates within the tolerance, and a
// larger tolerance never chooses a larger model (modes, then points).
TEST(RveValidate, SizeByToleranceIsMonotoneInTheTolerance) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8").status, 0);
    std::vector<std::pair<int, std::vector<int>>> chosen;
    for (const double tol : {0.02, 0.05, 0.2}) {
        const auto r = run("rvereduce", dir.path(), "",
                           "reduce --quiet --max-error " + std::to_string(tol) + " --paths 1 --steps 8 --cycles 1 --threads 1");
        ASSERT_EQ(r.status, 0) << tol << r.err;
        const toml::table t = toml::parse_file((dir / "accuracy.toml").string());
        EXPECT_LE(*t["validation"]["largest_error"].value<double>(), tol);
        EXPECT_EQ(t["model"]["cubature"].value<std::string>(), "exact");
        std::vector<int> pts;
        for (const auto& x : *t["model"]["points"].as_array()) pts.push_back(static_cast<int>(*x.value<int64_t>()));
        chosen.push_back({static_cast<int>(*t["model"]["modes"].value<int64_t>()), pts});
    }
    EXPECT_GE(chosen[0], chosen[1]);
    EXPECT_GE(chosen[1], chosen[2]);
    EXPECT_GT(chosen[0], chosen[2]);  // the ladder does move on this cell
}

// reduce without a size is reduce --max-error 0.01: the same files.
TEST(RveValidate, ReduceWithoutASizeChoosesOneForOnePercent) {
    TempDir a, b;
    for (const auto* d : {&a, &b}) {
        ASSERT_EQ(run("rvereduce", d->path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
        ASSERT_EQ(run("rvereduce", d->path(), "", "train --quiet --steps 8").status, 0);
    }
    const std::string v = " --paths 1 --steps 8 --cycles 1 --threads 1";
    const auto r = run("rvereduce", a.path(), "", "reduce --quiet" + v);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(run("rvereduce", b.path(), "", "reduce --quiet --max-error 0.01" + v).status, 0);
    EXPECT_EQ(files_in(a.path()), files_in(b.path()));
    for (const auto& f : files_in(a.path())) EXPECT_TRUE(read_file(a / f) == read_file(b / f)) << f;
    const toml::table t = toml::parse_file((a / "accuracy.toml").string());
    EXPECT_LE(*t["validation"]["largest_error"].value<double>(), 0.01);
    // One of the two sizes alone is still a command-line error.
    EXPECT_EQ(run("rvereduce", a.path(), "", "reduce --quiet --modes 3").err,
              "rvereduce: reduce: --modes and --points are required; see \"rvereduce reduce --help\"\n");
}

// train --adaptive: the worst of the random candidates joins the training
// while it is off by more than --max-error, up to --max-paths paths.
TEST(RveValidate, AdaptiveTrainingAddsTheWorstCandidateUntilWithinTheTolerance) {
    TempDir dir;
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    const std::string base = "train --adaptive --steps 8 --direction 0.01,0,0 --direction 0,0,0.01 --jobs 1 --modes 4 "
                             "--points 8,8 ";
    struct Case {
        std::string args;
        std::vector<std::string> names;
        std::string last;
    };
    const Case cases[] = {
        {"--max-error 1", {"direction 0.01,0,0", "direction 0,0,0.01"}, "Within --max-error"},
        {"--max-error 0.001 --max-paths 2", {"direction 0.01,0,0", "direction 0,0,0.01"}, "--max-paths reached"},
        {"--max-error 0.001 --max-paths 3", {"direction 0.01,0,0", "direction 0,0,0.01", "adaptive 1"},
         "--max-paths reached"},
    };
    for (const Case& c : cases) {
        const auto r = run("rvereduce", dir.path(), "", base + c.args);
        ASSERT_EQ(r.status, 0) << c.args << r.err;
        const std::vector<std::string> lines = lines_of(r.out);
        ASSERT_EQ(lines.size(), c.names.size()) << r.out;  // a line per round, the last one's verdict
        EXPECT_EQ(lines.back().find(c.last), 1u) << r.out;
        const Snapshots s = read_snapshots(dir / "snapshots_train.bin");
        std::vector<std::string> names;
        for (const auto& p : s.head.paths) names.push_back(p.name);
        EXPECT_EQ(names, c.names) << c.args;
        EXPECT_FALSE(std::filesystem::exists(dir / "adaptive.part"));
    }
    EXPECT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8 --max-paths 3").status, 2);
}
