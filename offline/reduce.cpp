#include "offline/reduce.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

#include <Eigen/Eigenvalues>

#include "toolkit/error.h"
#include "toolkit/stndrdferoutns.h"
#include "reduced/driver.h"
#include "reduced/loader.h"

namespace rom::rve {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// ---------------------------------------------------------------- training

double driver_amplitude() {
    const Vec3& d = driver_direction;
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

std::vector<TrainingPath> default_training(int steps, double scale) {
    const double a = driver_amplitude() * scale, s3 = a / std::sqrt(3.0);
    const Vec3 driver{driver_direction[0] * scale, driver_direction[1] * scale, driver_direction[2] * scale};
    const std::pair<const char*, Vec3> dirs[] = {
        {"driver", driver},          {"11", {a, 0.0, 0.0}},        {"22", {0.0, a, 0.0}},
        {"12", {0.0, 0.0, a}},       {"11-22+12", {s3, -s3, s3}},  {"11+22-12", {s3, s3, -s3}},
    };
    std::vector<TrainingPath> paths;
    for (const auto& [name, d] : dirs) paths.push_back({name, driver_path(d, 1.0, steps)});
    return paths;
}

namespace {
constexpr std::string_view stress_magic = "RVESTRS";

// The records are the plane-strain stresses of FullField::point_stress.
const std::filesystem::path& plane_strain_file(const Kinematics& kin, const std::filesystem::path& file) {
    require_plane_strain(kin, "the stress file " + file.string());
    return file;
}
}  // namespace

StressWriter::StressWriter(const std::filesystem::path& file, const Kinematics& kin, std::int32_t ngp)
    : f_(plane_strain_file(kin, file)), ngp_(ngp),
      buf_(static_cast<std::size_t>(kin.ncomp) * static_cast<std::size_t>(ngp)) {
    const std::int32_t head[2] = {kin.ncomp, ngp};
    f_.write(std::string(stress_magic) + "2");
    f_.write(std::string_view(reinterpret_cast<const char*>(head), sizeof head));
}

void StressWriter::step(std::span<const double> s4) {
    for (std::size_t q = 0; q < static_cast<std::size_t>(ngp_); ++q) {
        buf_[3 * q] = s4[4 * q];
        buf_[3 * q + 1] = s4[4 * q + 1];
        buf_[3 * q + 2] = s4[4 * q + 3];
    }
    f_.write(std::string_view(reinterpret_cast<const char*>(buf_.data()), buf_.size() * sizeof(double)));
}

void StressWriter::finish(std::span<const PathMark> paths, const std::string& options) {
    put_trailer(f_, paths, options);
    f_.close();
}

StressSnapshots read_stresses(const std::filesystem::path& file) {
    std::ifstream in;
    StressSnapshots s;
    s.head = read_record_head(in, file, stress_magic, Kinematics::plane_strain_quad4().ncomp, "stress", [](std::int32_t ngp) {
        return 3 * static_cast<std::size_t>(ngp) * sizeof(double);
    });
    s.ngp = s.head.count;
    const std::size_t rows = 3 * static_cast<std::size_t>(s.ngp), n = s.head.records;
    s.sig.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(n));
    in.read(reinterpret_cast<char*>(s.sig.data()), static_cast<std::streamsize>(n * rows * sizeof(double)));
    if (!in) fail_input(file.string() + ": cannot read the stress file");
    const double* v = s.sig.data();
    for (std::size_t i = 0; i < n * rows; ++i)
        if (!std::isfinite(v[i]))
            fail_input(file.string() + ": " + record_name(s.head.paths, i / rows) + ": stress component " +
                       std::to_string(i % 3 + 1) + " of Gauss point " + std::to_string(i % rows / 3 + 1) + " is " +
                       shortest(v[i]) + ", not a finite number");
    return s;
}

namespace {

/// A path's records on disk until they are appended to the training files
/// in path order: an unnamed file in the folder of the snapshot file (or the
/// system's temporary folder where that cannot hold one), gone when closed.
/// A path of a million steps holds no record in memory.
class Spool {
public:
    explicit Spool(const std::filesystem::path& folder) {
        const std::string dir = folder.empty() ? std::string(".") : folder.string();
        name_ = "the temporary file of the training records (unnamed, in " + dir + ")";
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        f_ = fd >= 0 ? ::fdopen(fd, "w+b") : std::tmpfile();
        if (!f_) fail_input(dir + ": cannot make a temporary file for the training records: " + std::strerror(errno));
        if (fd < 0) name_ = "the temporary file of the training records (unnamed, in the system's temporary folder)";
    }
    ~Spool() { std::fclose(f_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    void put(std::span<const double> v) {
        if (std::fwrite(v.data(), sizeof(double), v.size(), f_) != v.size())
            fail_input(name_ + ": write failed: " + std::string(std::strerror(errno)));
        written_ += static_cast<long>(v.size() * sizeof(double));
    }
    void rewind() {
        // A buffered write that failed (a full disk) may have been counted
        // as done: the stream's error flag and its length tell.
        errno = 0;
        const bool flushed = std::fflush(f_) == 0;
        const int e = errno;
        const long length = flushed ? std::ftell(f_) : -1;
        if (!flushed || std::ferror(f_) || length != written_)
            fail_input(name_ + ": write failed: " +
                       (e != 0 ? std::string(std::strerror(e))
                               : std::to_string(length) + " of the " + std::to_string(written_) +
                                     " bytes written reached it (is the disk full?)"));
        if (std::fseek(f_, 0, SEEK_SET) != 0) fail_input(name_ + ": cannot go back to its start: " + std::strerror(errno));
    }
    void get(std::span<double> v) {
        errno = 0;
        if (std::fread(v.data(), sizeof(double), v.size(), f_) != v.size())
            fail_input(name_ + ": read failed: " +
                       (std::ferror(f_) && errno != 0 ? std::string(std::strerror(errno))
                                                      : std::string("it ends before the records written to it (a write "
                                                                    "that was lost: is the disk full?)")));
    }

private:
    std::FILE* f_ = nullptr;
    std::string name_;
    long written_ = 0;
};

/// What one training path gave: its converged steps (in its spool) and, when
/// it stopped, the failure (the steps before it are kept).
struct PathRecords {
    std::unique_ptr<Spool> spool;
    std::int32_t records = 0;
    long corrections = 0;
    std::exception_ptr failure;
    bool ready = false;
};

}  // namespace

TrainSummary train(const Mesh& mesh, const std::vector<TrainingPath>& paths, const SolverOptions& opts,
                   const std::filesystem::path& snapshot_file, const std::filesystem::path& stress_file,
                   std::ostream* progress, const Console& out, unsigned jobs, const std::string& options) {
    int total = 0;
    for (const TrainingPath& p : paths) total += static_cast<int>(p.strains.size());
    ProgressBar bar(progress, "train", total);
    SnapshotWriter snaps(snapshot_file, mesh.kin, mesh.numnp);
    StressWriter stresses(stress_file, mesh.kin, mesh.kin.ngauss * mesh.numel);
    const std::size_t npaths = paths.size();
    // A record: the strain, the fluctuation and FullField::point_stress (4 values per point).
    const std::size_t nfl = static_cast<std::size_t>(mesh.kin.dim) * static_cast<std::size_t>(mesh.numnp),
                      nsg = 4 * static_cast<std::size_t>(mesh.kin.ngauss) * static_cast<std::size_t>(mesh.numel);

    // The paths are independent: each is solved from the unloaded state on a
    // worker of its own, and the records are written in path order, so the
    // files are the same for any number of workers.
    std::vector<PathRecords> rec(npaths);
    std::mutex mx;
    std::condition_variable cv;
    std::atomic<std::size_t> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> abandon{false};
    auto work = [&] {
        for (std::size_t i; (i = next++) < npaths;) {
            PathRecords& r = rec[i];
            try {
                if (abandon) throw std::runtime_error("abandoned");
                SolverOptions po = opts;
                po.path = paths[i].name;
                FullField ff(mesh, po);
                r.spool = std::make_unique<Spool>(snapshot_file.parent_path());
                int k = 0;
                for (const Vec3& eps : paths[i].strains) {
                    if (abandon) throw std::runtime_error("abandoned");
                    const StepResult s = ff.solve_step(eps, ++k, out);
                    r.corrections += s.corrections;
                    r.spool->put(s.eps);
                    r.spool->put(ff.nodal_fluctuation());
                    r.spool->put(ff.point_stress());
                    ++r.records;
                    ++done;
                }
            } catch (...) {
                r.failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mx);
                r.ready = true;
            }
            cv.notify_all();
        }
    };
    const unsigned nworkers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(npaths)));
    std::vector<std::thread> workers;
    // Joins on every path out of here, a failure included.
    struct Joiner {
        std::vector<std::thread>& w;
        std::atomic<bool>& abandon;
        ~Joiner() {
            abandon = true;
            for (std::thread& t : w)
                if (t.joinable()) t.join();
        }
    } joiner{workers, abandon};
    try {
        for (unsigned w = 0; w < nworkers; ++w) workers.emplace_back(work);
    } catch (const std::system_error& e) {
        // The paths go to the workers there are (the files are the same for
        // any number); without one, nothing would solve them.
        if (workers.empty())
            fail_input("--jobs " + std::to_string(jobs) + ": the system starts no thread to solve the paths on (" +
                       e.what() + ")");
    }

    TrainSummary sum;
    std::vector<PathMark> marks;
    for (std::size_t i = 0; i < npaths; ++i) {
        {
            std::unique_lock<std::mutex> lock(mx);
            while (!rec[i].ready) {
                cv.wait_for(lock, std::chrono::milliseconds(100));
                bar.show(done);
            }
        }
        PathRecords& r = rec[i];
        if (r.records > 0) {
            r.spool->rewind();
            Vec3 eps{};
            std::vector<double> u(nfl), sig(nsg);
            for (std::int32_t k = 0; k < r.records; ++k) {
                r.spool->get(eps);
                r.spool->get(u);
                r.spool->get(sig);
                snaps.step(eps, u);
                stresses.step(sig);
            }
        }
        marks.push_back({paths[i].name, r.records, !r.failure});
        if (r.failure) {
            // The files say which path stopped (the stop's report names it too).
            snaps.finish(marks, options);
            stresses.finish(marks, options);
            std::rethrow_exception(r.failure);
        }
        sum.steps.push_back(static_cast<int>(r.records));
        sum.corrections.push_back(r.corrections);
        r = PathRecords{};
        r.ready = true;
    }
    bar.show(done);
    snaps.finish(marks, options);
    stresses.finish(marks, options);
    return sum;
}

// ---------------------------------------------------------------- modes

void fix_dense_blocking() { Eigen::setCpuCacheSizes(32768, 524288, 268435456); }

MatrixXd point_strains(const Mesh& mesh, const Geometry& geo, const MatrixXd& U) {
    const Eigen::Index ncol = U.cols();
    MatrixXd eps(3 * static_cast<Eigen::Index>(geo.ngp), ncol);
    MatrixXd Ue(8, ncol), E(3, ncol);
    const std::span<const double> ue(Ue.data(), static_cast<std::size_t>(Ue.size()));
    const std::span<double> es(E.data(), static_cast<std::size_t>(E.size()));
    for (int e = 1; e <= mesh.numel; ++e) {
        for (int a = 1; a <= 4; ++a) {
            const Eigen::Index n = mesh.els(a, e) - 1;
            Ue.row(2 * (a - 1)) = U.row(2 * n);
            Ue.row(2 * (a - 1) + 1) = U.row(2 * n + 1);
        }
        for (int g = 0; g < 4; ++g) {
            const std::size_t q = 4 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g);
            getbepsmat(es, std::span<const double>(&geo.D[8 * q], 8), ue, 4, 3, 2, static_cast<int>(ncol));
            eps.middleRows(3 * static_cast<Eigen::Index>(q), 3) = E;
        }
    }
    return eps;
}

double strain_product(const Geometry& geo, std::span<const double> ea, std::span<const double> eb) {
    double s = 0;
    for (std::size_t q = 0; q < static_cast<std::size_t>(geo.ngp); ++q)
        s += geo.dv[q] * (ea[3 * q] * eb[3 * q] + ea[3 * q + 1] * eb[3 * q + 1] + ea[3 * q + 2] * eb[3 * q + 2]);
    return s / geo.area;
}

namespace {

std::span<const double> col(const MatrixXd& m, Eigen::Index j) {
    return {m.data() + j * m.rows(), static_cast<std::size_t>(m.rows())};
}

/// Orthonormalises the fields `psi` (with their point strains `eps`) in the
/// strain product, in column order: modified Gram-Schmidt, twice. A field
/// that is (numerically) in the span of those before it is an input error.
void orthonormalise(const Geometry& geo, MatrixXd& psi, MatrixXd& eps, const char* what) {
    for (Eigen::Index k = 0; k < psi.cols(); ++k) {
        const double n0 = std::sqrt(strain_product(geo, col(eps, k), col(eps, k)));
        for (int pass = 0; pass < 2; ++pass)
            for (Eigen::Index j = 0; j < k; ++j) {
                const double c = strain_product(geo, col(eps, j), col(eps, k));
                psi.col(k) -= c * psi.col(j);
                eps.col(k) -= c * eps.col(j);
            }
        const double n = std::sqrt(strain_product(geo, col(eps, k), col(eps, k)));
        if (!(n > 1e-10 * n0))
            fail_input(std::string(what) + " " + std::to_string(k + 1) + " lies in the span of those before it");
        psi.col(k) /= n;
        eps.col(k) /= n;
    }
}

}  // namespace

Modes pod(const Mesh& mesh, const Geometry& geo, const MatrixXd& U, int nn, const MatrixXd& leading) {
    const Eigen::Index m = leading.cols(), ns = U.cols();
    fix_dense_blocking();
    if (nn < m) fail_input("--modes " + std::to_string(nn) + " is fewer than the " + std::to_string(m) + " leading modes");
    Modes out;
    out.elastic = static_cast<int>(m);
    MatrixXd X = U, Y = point_strains(mesh, geo, U);
    double total = 0;
    for (Eigen::Index s = 0; s < ns; ++s) total += strain_product(geo, col(Y, s), col(Y, s));
    if (!(total > 0)) fail_input("the snapshots hold no fluctuation: no modes to be had");

    MatrixXd L = m > 0 ? leading : MatrixXd(U.rows(), 0);
    MatrixXd Ly = m > 0 ? point_strains(mesh, geo, leading) : MatrixXd(Y.rows(), 0);
    orthonormalise(geo, L, Ly, "leading field");
    for (Eigen::Index i = 0; i < m; ++i) {
        double e = 0;
        for (Eigen::Index s = 0; s < ns; ++s) {
            const double c = strain_product(geo, col(Ly, i), col(Y, s));
            X.col(s) -= c * L.col(i);
            Y.col(s) -= c * Ly.col(i);
            e += c * c;
        }
        out.share.push_back(e / total);
    }

    // Method of snapshots: the Gram matrix of the strains in the strain product.
    const Eigen::Index npod = nn - m;
    out.psi.resize(U.rows(), nn);
    out.psi.leftCols(m) = L;
    if (npod > 0) {
        VectorXd sw(Y.rows());
        for (Eigen::Index q = 0; q < geo.ngp; ++q)
            sw.segment(3 * q, 3).setConstant(std::sqrt(geo.dv[static_cast<std::size_t>(q)] / geo.area));
        const MatrixXd Yw = sw.asDiagonal() * Y;
        MatrixXd C = MatrixXd::Zero(ns, ns);
        C.selfadjointView<Eigen::Lower>().rankUpdate(Yw.transpose());
        C = C.selfadjointView<Eigen::Lower>();
        const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(C);
        if (eig.info() != Eigen::Success) fail_stop("the eigen-decomposition of the snapshots' Gram matrix failed");
        const VectorXd& lam = eig.eigenvalues();  // ascending
        const double lmax = lam[ns - 1];
        for (Eigen::Index k = 0; k < npod; ++k) {
            const Eigen::Index j = ns - 1 - k;
            if (j < 0 || !(lam[j] > 1e-14 * lmax) || !(lmax > 0))
                fail_input("--modes " + std::to_string(nn) + ": the snapshots hold only " + std::to_string(m + k) +
                           (m + k == 1 ? " mode" : " modes") + " (singular values above 1e-7 of the largest)");
            const double s = std::sqrt(lam[j]);
            out.psi.col(m + k) = X * eig.eigenvectors().col(j) / s;
            out.share.push_back(lam[j] / total);
        }
    }
    // The strains of the final fields by the same gradients, then exact orthonormality.
    MatrixXd eps_modes = point_strains(mesh, geo, out.psi);
    orthonormalise(geo, out.psi, eps_modes, "mode");
    return out;
}

MatrixXd elastic_fluctuations(const Mesh& mesh, const std::vector<PhaseLaw>& laws) {
    SolverOptions o;
    o.laws = laws;
    o.rtol = 1e-10;
    o.atol = 0;
    FullField ff(mesh, o);
    const double delta = 1e-6;
    MatrixXd L(2 * static_cast<Eigen::Index>(mesh.numnp), 3);
    for (int c = 0; c < 3; ++c) {
        Vec3 eps{0, 0, 0};
        eps[static_cast<std::size_t>(c)] = delta;
        ff.solve_step(eps, c + 1, Console());
        const std::vector<double> u = ff.nodal_fluctuation();
        for (std::size_t i = 0; i < u.size(); ++i) L(static_cast<Eigen::Index>(i), c) = u[i] / delta;
    }
    return L;
}

// ---------------------------------------------------------------- cubature

PhasePoints phase_points(const Mesh& mesh, const Geometry& geo, int p) {
    PhasePoints pp;
    for (int e = 1; e <= mesh.numel; ++e)
        if (mesh.mat(e) == p)
            for (int g = 0; g < 4; ++g) {
                const int q = 4 * (e - 1) + g;
                pp.points.push_back(q);
                pp.volume += geo.dv[static_cast<std::size_t>(q)];
            }
    for (const int q : pp.points) pp.v.push_back(geo.dv[static_cast<std::size_t>(q)] / pp.volume);
    return pp;
}

std::vector<double> volume_fractions(const std::vector<PhasePoints>& phases, double porosity, double box) {
    double volume = 0;
    for (const PhasePoints& pp : phases) volume += pp.volume;
    if (porosity > 0) volume = box;
    std::vector<double> vf;
    for (const PhasePoints& pp : phases) vf.push_back(pp.volume / volume);
    return vf;
}

PhaseIntegrands::PhaseIntegrands(const MatrixXd& sig, const MatrixXd& a, const PhasePoints& pp)
    : G_(static_cast<int>(pp.points.size())), ns_(static_cast<int>(sig.cols())), nn_(static_cast<int>(a.cols())) {
    for (int c = 0; c < 3; ++c) {
        S_[c].resize(G_, ns_);
        A_[c].resize(G_, nn_);
        for (int i = 0; i < G_; ++i) {
            const Eigen::Index r = 3 * static_cast<Eigen::Index>(pp.points[static_cast<std::size_t>(i)]) + c;
            S_[c].row(i) = sig.row(r);
            A_[c].row(i) = a.row(r);
        }
    }
    const Eigen::Map<const VectorXd> v(pp.v.data(), G_);
    scale_.resize(nn_ + 3, ns_);
    auto inv = [](double n2) { return n2 > 0 ? 1.0 / std::sqrt(n2) : 0.0; };
    MatrixXd P(G_, nn_);
    for (int s = 0; s < ns_; ++s) {
        P.setZero();
        for (int c = 0; c < 3; ++c) {
            scale_(c, s) = inv(v.dot(S_[c].col(s).cwiseAbs2()));
            P += S_[c].col(s).asDiagonal() * A_[c];
        }
        const VectorXd n2 = P.cwiseAbs2().transpose() * v;
        for (int k = 0; k < nn_; ++k) scale_(3 + k, s) = inv(n2[k]);
    }
}

void PhaseIntegrands::integrate(std::span<const double> x, std::span<double> out) const {
    const Eigen::Map<const VectorXd> xv(x.data(), G_);
    out[0] = xv.sum();
    Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + 3, ns_);
    o.setZero();
    for (int c = 0; c < 3; ++c) {
        o.row(c) = (S_[c].transpose() * xv).transpose();
        o.bottomRows(nn_) += (xv.asDiagonal() * A_[c]).transpose() * S_[c];
    }
    o.array() *= scale_.array();
}

void PhaseIntegrands::correlate(std::span<const double> e, std::span<double> out) const {
    const MatrixXd eh = Eigen::Map<const MatrixXd>(e.data() + 1, nn_ + 3, ns_).cwiseProduct(scale_);
    Eigen::Map<VectorXd> o(out.data(), G_);
    o.setConstant(e[0]);
    MatrixXd Eh(ns_, nn_ + 1);
    Eh.leftCols(nn_) = eh.bottomRows(nn_).transpose();
    for (int c = 0; c < 3; ++c) {
        Eh.col(nn_) = eh.row(c).transpose();
        const MatrixXd T = S_[c] * Eh;
        o += T.col(nn_) + T.leftCols(nn_).cwiseProduct(A_[c]).rowwise().sum();
    }
}

void PhaseIntegrands::row(int q, std::span<double> out) const {
    out[0] = 1.0;
    Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + 3, ns_);
    for (int s = 0; s < ns_; ++s) {
        for (int c = 0; c < 3; ++c) o(c, s) = S_[c](q, s);
        for (int k = 0; k < nn_; ++k) {
            double p = 0;
            for (int c = 0; c < 3; ++c) p += S_[c](q, s) * A_[c](q, k);
            o(3 + k, s) = p;
        }
    }
    o.array() *= scale_.array();
}

Cubature phase_cubature(const MatrixXd& sig, const MatrixXd& a, const PhasePoints& pp, int M, double tol,
                        CubatureMethod method) {
    fix_dense_blocking();
    const PhaseIntegrands F(sig, a, pp);
    Cubature c = empirical_cubature(F, pp.v, M, tol, method);
    for (int& q : c.points) q = pp.points[static_cast<std::size_t>(q)];
    return c;
}

// ---------------------------------------------------------------- the reduction

ReducedModel reduce_model(const Mesh& mesh, const ReduceOptions& o, const Console& summary, std::ostream* progress) {
    fix_dense_blocking();
    const int nn = o.modes;
    if (nn < 1) fail_input("--modes: expected at least 1 mode");
    if (o.elastic_modes && nn < 3) fail_input("--elastic-modes needs at least 3 modes");
    if (static_cast<int>(o.points.size()) != mesh.nph)
        fail_input("--points: expected " + std::to_string(mesh.nph) + " counts (one per phase of elements_micro.dat), found " +
                   std::to_string(o.points.size()));
    for (const int m : o.points)
        if (m < 1) fail_input("--points: expected at least 1 sample point per phase");
    for (int e = 1; e <= mesh.numel; ++e)
        if (mesh.mat(e) < 1)
            fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) + " has phase " +
                       std::to_string(mesh.mat(e)) + "; the reduced model needs phases 1 and up");
    const Geometry geo = element_geometry(mesh);
    const std::string snapfile = o.snapshots.string(), stressfile = o.stresses.string();
    const Snapshots snaps = read_snapshots(o.snapshots);
    if (snaps.numnp != mesh.numnp)
        fail_input(snapfile + ": snapshots of " + std::to_string(snaps.numnp) + " nodes, but nodes_micro.dat has " +
                   std::to_string(mesh.numnp));
    const StressSnapshots stress = read_stresses(o.stresses);
    if (stress.ngp != geo.ngp)
        fail_input(stressfile + ": stresses of " + std::to_string(stress.ngp) + " Gauss points, but the mesh has " +
                   std::to_string(geo.ngp));
    if (static_cast<std::size_t>(stress.sig.cols()) != snaps.u.size())
        fail_input(stressfile + ": " + std::to_string(stress.sig.cols()) + " records, but " + snapfile + " has " +
                   std::to_string(snaps.u.size()));
    // A training that stopped (its trailer says so) is no training set; files
    // of format 1 carry no trailer and are taken as they are.
    for (const auto& [file, head] : {std::pair{snapfile, &snaps.head}, std::pair{stressfile, &stress.head}})
        for (std::size_t i = 0; i < head->paths.size(); ++i)
            if (!head->paths[i].complete)
                fail_input(file + ": path " + std::to_string(i + 1) + " (" + head->paths[i].name + ") stopped after " +
                           std::to_string(head->paths[i].records) +
                           " converged steps: the training did not complete; train again (or without that path)");
    if (snaps.head.format == 2 && stress.head.format == 2 &&
        (snaps.head.options != stress.head.options || snaps.head.paths.size() != stress.head.paths.size()))
        fail_input(stressfile + ": made by another training than " + snapfile + " (its trailer differs)");
    const Eigen::Index ns = static_cast<Eigen::Index>(snaps.u.size());
    if (ns == 0) fail_input(snapfile + ": no snapshots");
    summary.put(Say() << "Found" << static_cast<std::int32_t>(ns) << "snapshots of" << mesh.numnp << "nodes and"
                      << geo.ngp << "Gauss points.");

    MatrixXd U(2 * static_cast<Eigen::Index>(mesh.numnp), ns);
    for (Eigen::Index s = 0; s < ns; ++s)
        U.col(s) = Eigen::Map<const VectorXd>(snaps.u[static_cast<std::size_t>(s)].data(), U.rows());
    const Modes modes = pod(mesh, geo, U, nn, o.elastic_modes ? elastic_fluctuations(mesh, o.laws) : MatrixXd());
    double cumulative = 0;
    for (int k = 1; k <= nn; ++k) {
        const double share = modes.share[static_cast<std::size_t>(k - 1)];
        cumulative += share;
        summary.put(Say() << "mode" << k << (k <= modes.elastic ? "(elastic) energy share=" : "energy share=") << share
                          << "cumulative=" << cumulative);
    }

    ReducedModel model;
    model.psi = modes.psi;
    model.a = modal_strains(mesh, geo, modes.psi);
    model.title = (Line() << "rvereduce:" << nn << "modes," << mesh.nph << "phases," << static_cast<std::int32_t>(ns)
                          << "snapshots").str();
    {
        ProgressBar bar(progress, "cubature", mesh.nph);
        for (int p = 1; p <= mesh.nph; ++p) {
            model.phases.push_back(phase_points(mesh, geo, p));
            const PhasePoints& pp = model.phases.back();
            if (pp.points.empty()) fail_input("phase " + std::to_string(p) + " has no elements in elements_micro.dat");
            model.rules.push_back(phase_cubature(stress.sig, model.a, pp, o.points[static_cast<std::size_t>(p - 1)], o.tol,
                                                         o.cubature));
            bar.show(p);
        }
    }
    model.vf = volume_fractions(model.phases, geo.porosity(), geo.box);
    for (int p = 1; p <= mesh.nph; ++p) {
        const Cubature& c = model.rules[static_cast<std::size_t>(p - 1)];
        double sumw = 0;
        for (const double w : c.weights) sumw += w;
        summary.put(Say() << "phase" << p << "M=" << static_cast<std::int32_t>(c.points.size()) << "of"
                          << static_cast<std::int32_t>(model.phases[static_cast<std::size_t>(p - 1)].points.size())
                          << "points, vf=" << percent(model.vf[static_cast<std::size_t>(p - 1)]) << "sum(W)=" << sumw
                          << "integration error=" << percent(c.error));
    }
    return model;
}

// ---------------------------------------------------------------- model files

void write_model(const ReducedModel& model, const std::filesystem::path& dir) {
    const int nn = static_cast<int>(model.psi.cols());
    const int nph = static_cast<int>(model.phases.size());
    if (nph > 9) fail_input("a model of " + std::to_string(nph) + " phases has no file names beyond phase 9");
    if (nn > 999) fail_input("a model of " + std::to_string(nn) + " modes has no file names beyond mode 999");
    {
        OutFile f(dir / "modes_micro.dat");
        for (int k = 0; k < nn; ++k) f.put(Line().reals(col(model.psi, k)));
        f.close();
    }
    {
        OutFile f(dir / "modeldata.dat");
        f.put(model.title);
        for (int p = 0; p < nph; ++p) {
            f.put(Line() << static_cast<std::int32_t>(model.rules[static_cast<std::size_t>(p)].points.size()));
            f.put(Line() << model.vf[static_cast<std::size_t>(p)]);
        }
        f.close();
    }
    auto strain_line = [&](int q, int k) {
        const Eigen::Index r = 3 * static_cast<Eigen::Index>(q);
        return Line() << model.a(r, k) << model.a(r + 1, k) << model.a(r + 2, k);
    };
    for (int p = 1; p <= nph; ++p) {
        const Cubature& rule = model.rules[static_cast<std::size_t>(p - 1)];
        const std::string ph = std::to_string(p);
        {
            OutFile f(dir / ("WW_" + ph + ".dat"));
            for (const double w : rule.weights) f.put(Line() << w);
            f.close();
        }
        for (int k = 1; k <= nn; ++k) {
            const std::string kkk = zero_padded(k, 3);
            OutFile f(dir / ("aa_" + ph + "_" + kkk + ".dat"));
            for (const int q : rule.points) f.put(strain_line(q, k - 1));
            f.close();
            OutFile full(dir / ("afull_" + ph + "_" + kkk + ".dat"));
            for (const int q : model.phases[static_cast<std::size_t>(p - 1)].points) full.put(strain_line(q, k - 1));
            full.close();
        }
    }
}

void write_loadable_model(const ReducedModel& model, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    const fs::path tmp = d / "model.part";
    std::error_code ec;
    fs::remove_all(tmp, ec);
    if (!fs::create_directory(tmp, ec))
        fail_input(tmp.string() + ": cannot create the folder of the new model: " +
                   (ec ? ec.message() : std::string("it exists")));
    struct Removal {
        fs::path p;
        ~Removal() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } removal{tmp};
    write_model(model, tmp);
    const char* const mesh_files[] = {"nodes_micro.dat", "elements_micro.dat"};
    for (const char* f : mesh_files) {
        fs::create_hard_link(d / f, tmp / f, ec);
        if (ec) fs::copy_file(d / f, tmp / f, ec);
        if (ec) fail_input(std::string(f) + ": cannot give the new model its mesh to load it: " + ec.message());
    }
    try {
        microstrctrvs m;
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), tmp);
    } catch (const Error& e) {
        fail_input("the reduced model does not load (" + std::string(e.what()) +
                   "); no model file was replaced");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) {
        const std::string n = e.path().filename().string();
        if (n != mesh_files[0] && n != mesh_files[1]) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    for (const std::string& n : names) rename_into_place((tmp / n).string(), (d / n).string(), n);
    // The modal strains of a former model of more modes would make the
    // folder refused as a model whose files do not belong together.
    for (int p = 1; p <= 9; ++p)
        for (int k = static_cast<int>(model.psi.cols()) + 1; k <= 999; ++k)
            if (!fs::remove(d / ("aa_" + std::to_string(p) + "_" + zero_padded(k, 3) + ".dat"), ec)) break;
}

}  // namespace rom::rve
