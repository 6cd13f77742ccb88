/*
 * Solves the training strain paths on a cell and turns their records into a reduced model: modes,
 * a cubature rule per phase, and the files that hold both. The path solvers run on threads and
 * spool their steps to unnamed files, which the calling thread copies in path order into one
 * snapshot file and one stress file. The reduction reads the two files back, pairs them record by
 * record, takes the modes from the fluctuations, and feeds the modes' point strains with the
 * recorded stresses to the cubature. Plane strain holds these matrices in memory, while a 3-D cell
 * streams its stresses from disk in blocks of points. The model is written to a side folder first
 * and renamed into place afterwards. Gauss points are numbered from 0 by element and then by point
 * in the element, and the solver, the strains and the stress records must agree on that order.
 */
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
    // The plain Euclidean length of the three stored components. Both default training sets take
    // their amplitude from it, so a change of the driver direction rescales their other paths too.
    const Vec3& d = driver_direction;
    return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// Six directions of one Euclidean length. The mixed ones have three entries of size a / sqrt(3),
// since 3 (a^2 / 3) = a^2: with a = 0.03 each entry is about 0.0173. `scale` multiplies the driver
// and, through a, the other five alike, so the lengths stay equal for any scale.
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

// The 3-D set fills `strains6`. The single and mixed directions have the length a of the
// three-component driver; the driver path itself is driver_direction6 times `scale` and keeps
// whatever length that has. The components are in the order 11, 22, 33, 23, 13, 12, so {s3, -s3,
// 0, 0, 0, s3} is "11-22+12".
std::vector<TrainingPath> default_training3(int steps, double scale) {
    const double a = driver_amplitude() * scale, s3 = a / std::sqrt(3.0);
    using D6 = std::array<double, 6>;
    D6 driver = driver_direction6;
    for (double& v : driver) v *= scale;
    const std::pair<const char*, D6> dirs[] = {
        {"driver", driver},
        {"11", {a, 0, 0, 0, 0, 0}},
        {"22", {0, a, 0, 0, 0, 0}},
        {"33", {0, 0, a, 0, 0, 0}},
        {"23", {0, 0, 0, a, 0, 0}},
        {"13", {0, 0, 0, 0, a, 0}},
        {"12", {0, 0, 0, 0, 0, a}},
        {"11-22+12", {s3, -s3, 0, 0, 0, s3}},
        {"22-33+23", {0, s3, -s3, s3, 0, 0}},
        {"11-33+13", {s3, 0, -s3, 0, s3, 0}},
        {"11+22+33", {s3, s3, s3, 0, 0, 0}},
        {"23+13+12", {0, 0, 0, s3, s3, s3}},
    };
    std::vector<TrainingPath> paths;
    // The empty braces leave the three-component list empty. train refuses a path whose list does
    // not fit the cell, and picks the list to run by whether `strains6` is empty.
    for (const auto& [name, d] : dirs) paths.push_back({name, {}, driver_path6(d, 1.0, steps)});
    return paths;
}

namespace {
// Seven characters: the eighth byte of the head is the format digit, which StressWriter appends
// and read_record_head examines.
constexpr std::string_view stress_magic = "RVESTRS";
}  // namespace

StressWriter::StressWriter(const std::filesystem::path& file, const Kinematics& kin, std::int32_t ngp,
                           ResultSet* set)
    : f_(file, set), ngp_(ngp), ncomp_(kin.ncomp),
      buf_(static_cast<std::size_t>(kin.ncomp) * static_cast<std::size_t>(ngp)) {
    // The head is 8 bytes of magic and two int32, 16 bytes in all. StreamedIntegrands::transpose
    // computes its file offsets from that 16, so a longer head must be changed there as well. The
    // first int32, the number of components, is what the readers pass as the expected kind: 3 for
    // plane strain, 6 for 3-D.
    const std::int32_t head[2] = {kin.ncomp, ngp};
    f_.write(std::string(stress_magic) + "2");
    f_.write(std::string_view(reinterpret_cast<const char*>(head), sizeof head));
}

void StressWriter::step(std::span<const double> s4) {
    // A 3-D cell keeps its six components per point as they are.
    if (ncomp_ != 3) {
        // Here `buf_` gives only the length of a record, 6 ngp values; its contents are not used.
        // `s4` must hold at least that many values, as no check is made.
        f_.write(std::string_view(reinterpret_cast<const char*>(s4.data()), buf_.size() * sizeof(double)));
        return;
    }
    // In plane strain a point arrives with four values and leaves with three: the one at index 2
    // is dropped, which matches the three strain components the stresses are multiplied with
    // later. For q = 1 the inputs 4, 5 and 7 go to places 3, 4 and 5.
    for (std::size_t q = 0; q < static_cast<std::size_t>(ngp_); ++q) {
        buf_[3 * q] = s4[4 * q];
        buf_[3 * q + 1] = s4[4 * q + 1];
        buf_[3 * q + 2] = s4[4 * q + 3];
    }
    f_.write(std::string_view(reinterpret_cast<const char*>(buf_.data()), buf_.size() * sizeof(double)));
}

// The trailer ends with the completion mark, so no step may follow this call. Closing does not yet
// put the file under its final name: train does that by publishing the result set once both files
// are finished.
void StressWriter::finish(std::span<const PathMark> paths, const std::string& options) {
    put_trailer(f_, paths, options);
    f_.close();
}

StressSnapshots read_stresses(const std::filesystem::path& file) {
    std::ifstream in;
    StressSnapshots s;
    // The expected kind is the plane-strain component count, so the file of a 3-D cell is refused
    // here. On return `in` stands at the first record, and the record count is known from the
    // checked file size.
    s.head = read_record_head(in, file, stress_magic, Kinematics::plane_strain_quad4().ncomp, "stress", [](std::int32_t ngp) {
        return 3 * static_cast<std::size_t>(ngp) * sizeof(double);
    });
    s.ngp = s.head.count;
    const std::size_t rows = 3 * static_cast<std::size_t>(s.ngp), n = s.head.records;
    // Eigen stores this matrix by columns, so one read of the whole body puts record s into column
    // s without any rearranging. Rows 3q to 3q + 2 are the components of point q.
    s.sig.resize(static_cast<Eigen::Index>(rows), static_cast<Eigen::Index>(n));
    in.read(reinterpret_cast<char*>(s.sig.data()), static_cast<std::streamsize>(n * rows * sizeof(double)));
    if (!in) fail_input(file.string() + ": cannot read the stress file");
    const double* v = s.sig.data();
    // The flat index is taken apart for the report. With 4 Gauss points a record has 12 values, so
    // i = 17 is the second record (17 / 12 = 1, 0-based), component 17 % 3 + 1 = 3 of point 5 / 3
    // + 1 = 2. A file without records skips the loop.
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
        // parent_path() of a bare file name is empty, and open() needs a folder, so that case
        // becomes the current one.
        const std::string dir = folder.empty() ? std::string(".") : folder.string();
        name_ = "the temporary file of the training records (unnamed, in " + dir + ")";
        // O_TMPFILE makes a file with no directory entry, so the system frees it when the
        // descriptor goes, also when the process is killed. It needs support from the file system;
        // where open fails, the next line falls back on std::tmpfile.
        const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        f_ = fd >= 0 ? ::fdopen(fd, "w+b") : std::tmpfile();
        if (!f_) fail_input(dir + ": cannot make a temporary file for the training records: " + std::strerror(errno));
        if (fd < 0) name_ = "the temporary file of the training records (unnamed, in the system's temporary folder)";
    }
    ~Spool() { std::fclose(f_); }
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    // Appends raw doubles. The file carries no lengths or marks, so the reader must ask for the
    // same sizes in the same order as they were put.
    void put(std::span<const double> v) {
        if (std::fwrite(v.data(), sizeof(double), v.size(), f_) != v.size())
            fail_input(name_ + ": write failed: " + std::string(std::strerror(errno)));
        // Counts the bytes handed to the stream, not those known to be on disk; rewind compares
        // the two.
        written_ += static_cast<long>(v.size() * sizeof(double));
    }
    // Must stand between the last put and the first get: a stream opened for update may not turn
    // from writing to reading without a flush or a repositioning, and this does both.
    void rewind() {
        // A buffered write that failed (a full disk) may have been counted
        // as done: the stream's error flag and its length tell.
        errno = 0;
        const bool flushed = std::fflush(f_) == 0;
        // Saved at once, because the ftell and the string building that follow may change errno
        // before the message is made.
        const int e = errno;
        const long length = flushed ? std::ftell(f_) : -1;
        if (!flushed || std::ferror(f_) || length != written_)
            fail_input(name_ + ": write failed: " +
                       (e != 0 ? std::string(std::strerror(e))
                               : std::to_string(length) + " of the " + std::to_string(written_) +
                                     " bytes written reached it (is the disk full?)"));
        if (std::fseek(f_, 0, SEEK_SET) != 0) fail_input(name_ + ": cannot go back to its start: " + std::strerror(errno));
    }
    // fread gives the same short count for a device error and for the end of the file. Clearing
    // errno first and asking ferror afterwards lets the message tell the two apart.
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
    // Null until the worker has made it, so a path that fails while its solver is being set up
    // leaves no spool. The reader looks at `records` before it touches this pointer.
    std::unique_ptr<Spool> spool;
    std::int32_t records = 0;
    long corrections = 0;
    // Null when the path ran to its end. It carries the worker's exception over to the calling
    // thread, which rethrows it when that path's turn comes.
    std::exception_ptr failure;
    // Guarded by the mutex of train and set last. Once the calling thread has seen it true, the
    // worker no longer touches this entry, so the other fields are read without the lock.
    bool ready = false;
};

}  // namespace

// Workers solve whole paths in whatever order they finish, while the calling thread alone writes
// the two training files, waiting for path 0, then path 1 and so on. A failure is therefore acted
// on in path order: with paths 2 and 4 failed, path 2 decides the outcome and the records of the
// paths before it are already copied.
TrainSummary train(const Mesh& mesh, const std::vector<TrainingPath>& paths, const SolverOptions& opts,
                   const std::filesystem::path& snapshot_file, const std::filesystem::path& stress_file,
                   std::ostream* progress, const Console& out, unsigned jobs, const std::string& options,
                   ResultSet* set) {
    const bool solid = mesh.kin.dim == 3;
    int total = 0;
    for (const TrainingPath& p : paths) {
        // In plane strain a filled six-component list is refused; on a 3-D cell a path with
        // three-component strains and no six-component ones is. A path with both lists empty
        // passes on either cell and yields no records.
        if (solid ? p.strains6.empty() && !p.strains.empty() : !p.strains6.empty())
            fail_input("the training path " + p.name + " has " + (solid ? "3" : "6") +
                       " strain components per step, but the cell is of " + mesh.kin.name());
        total += static_cast<int>(solid ? p.strains6.size() : p.strains.size());
    }
    ProgressBar bar(progress, "train", total);
    // The two files replace the previous ones together, and only when both
    // are complete (or the training stopped: status 1); after an input or
    // output error, also one met on a worker's spool, both stay .part files.
    // With `set` the files the caller wrote into it go with them.
    ResultSet own;
    // With no set from the caller, the two files form a set of their own, and publish still
    // replaces them together.
    ResultSet& results = set ? *set : own;
    SnapshotWriter snaps(snapshot_file, mesh.kin, mesh.numnp, &results);
    StressWriter stresses(stress_file, mesh.kin, mesh.kin.ngauss * mesh.numel, &results);
    const std::size_t npaths = paths.size();
    // A record: the strain, the fluctuation and FullField::point_stress (4
    // values per point in plane strain, 6 in 3-D).
    const std::size_t nfl = static_cast<std::size_t>(mesh.kin.dim) * static_cast<std::size_t>(mesh.numnp),
                      nsg = (solid ? 6 : 4) * static_cast<std::size_t>(mesh.kin.ngauss) * static_cast<std::size_t>(mesh.numel),
                      neps = static_cast<std::size_t>(mesh.kin.ncomp);

    // The paths are independent: each is solved from the unloaded state on a
    // worker of its own, and the records are written in path order, so the
    // files are the same for any number of workers.
    std::vector<PathRecords> rec(npaths);
    // `mx` and `cv` serve only the `ready` flags. `next`, `done` and `abandon` are atomics, so the
    // workers take paths, count steps and notice a stop without the lock.
    std::mutex mx;
    std::condition_variable cv;
    std::atomic<std::size_t> next{0};
    std::atomic<int> done{0};
    std::atomic<bool> abandon{false};
    auto work = [&] {
        // The atomic increment gives a path index to exactly one worker. Each worker raises `next`
        // past npaths once and then ends.
        for (std::size_t i; (i = next++) < npaths;) {
            PathRecords& r = rec[i];
            try {
                // Once a stop is asked for, the remaining paths are still taken one by one, but
                // they fail at once and are marked ready, so the workers run out quickly.
                if (abandon) throw std::runtime_error("abandoned");
                SolverOptions po = opts;
                po.path = paths[i].name;
                // A fresh solver for each path, made on the worker itself: no state passes from
                // one path to another, which is what makes the result independent of the number of
                // workers.
                FullField ff(mesh, po);
                r.spool = std::make_unique<Spool>(snapshot_file.parent_path());
                int k = 0;
                const auto step = [&](const StateVec& eps) {
                    // Looked at before each step, so a stop waits at most for the step a worker is
                    // solving, not for the rest of its path.
                    if (abandon) throw std::runtime_error("abandoned");
                    const StepResult s = ff.solve_step(eps, ++k, out);
                    r.corrections += s.corrections;
                    r.spool->put(s.eps);
                    r.spool->put(ff.nodal_fluctuation());
                    r.spool->put(ff.point_stress());
                    // Raised after the three puts have succeeded. A step that broke off between
                    // them is not counted, so the calling thread reads whole records only.
                    ++r.records;
                    ++done;
                };
                if (paths[i].strains6.empty())
                    for (const Vec3& eps : paths[i].strains) step(eps);
                else
                    for (const auto& eps : paths[i].strains6) step(StateVec(std::span<const double>(eps)));
            } catch (...) {
                // An exception that left a thread's function would end the process, so whatever
                // was thrown, of any type, is kept here for the calling thread.
                r.failure = std::current_exception();
            }
            {
                const std::lock_guard<std::mutex> lock(mx);
                r.ready = true;
            }
            cv.notify_all();
        }
    };
    // At least one worker and no more than there are paths: 8 jobs for 6 paths start 6 threads,
    // and 0 jobs start one.
    const unsigned nworkers = std::max(1u, std::min<unsigned>(jobs, static_cast<unsigned>(npaths)));
    std::vector<std::thread> workers;
    // Joins on every path out of here, a failure included.
    struct Joiner {
        // Destroying a std::thread that is still joinable ends the process. The joiner is declared
        // after `workers` and the shared state the workers use, so its destructor runs before
        // theirs. stop() raises `abandon` before it joins, and may be called twice, since a joined
        // thread is no longer joinable.
        std::vector<std::thread>& w;
        std::atomic<bool>& abandon;
        void stop() {
            abandon = true;
            for (std::thread& t : w)
                if (t.joinable()) t.join();
        }
        ~Joiner() { stop(); }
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
    try {
        for (std::size_t i = 0; i < npaths; ++i) {
            {
                std::unique_lock<std::mutex> lock(mx);
                while (!rec[i].ready) {
                    // The timeout is there for the progress bar, which is redrawn about every 100
                    // ms while a long path runs. The surrounding loop tests `ready` again, so a
                    // timeout, a spurious wake-up or the end of another path does no harm.
                    cv.wait_for(lock, std::chrono::milliseconds(100));
                    bar.show(done);
                }
            }
            PathRecords& r = rec[i];
            if (r.records > 0) {
                r.spool->rewind();
                // The three buffers have the sizes the worker wrote for a record: ncomp strains,
                // dim numnp fluctuations, and 4 or 6 stresses per Gauss point. As the spool holds
                // bare numbers, a wrong size here would shift every value after it.
                std::vector<double> eps(neps), u(nfl), sig(nsg);
                for (std::int32_t k = 0; k < r.records; ++k) {
                    r.spool->get(eps);
                    r.spool->get(u);
                    r.spool->get(sig);
                    snaps.step(eps, u);
                    stresses.step(sig);
                }
            }
            // Pushed before the failure is looked at, so the trailer of a stopped training names
            // the stopped path with the records it did make. Paths after it are not listed, even
            // if they were solved.
            marks.push_back({paths[i].name, r.records, !r.failure});
            if (r.failure) {
                // An input or output error (a full disk under a worker's spool)
                // leaves both files as they are, .part files.
                bool stop = false;
                // Rethrowing is how the type behind an exception_ptr is found out. Only an Error
                // of a kind other than Input counts as a stop; an input error, or an exception of
                // another type, leaves `stop` false and goes out with nothing published.
                try {
                    std::rethrow_exception(r.failure);
                } catch (const Error& e) {
                    stop = e.kind() != ErrorKind::Input;
                } catch (...) {
                }
                if (!stop) std::rethrow_exception(r.failure);
                // A stop: the files say which path stopped (the stop's report names it too).
                snaps.finish(marks, options);
                stresses.finish(marks, options);
                // Published before the rethrow, so the files with the steps reached are in place
                // by the time the caller learns of the stop.
                results.publish();
                std::rethrow_exception(r.failure);
            }
            sum.steps.push_back(static_cast<int>(r.records));
            sum.corrections.push_back(r.corrections);
            // Drops the path's spool, and with it the disk space of its records, as soon as they
            // have been copied. `ready` is restored because the reset clears it.
            r = PathRecords{};
            r.ready = true;
        }
    } catch (const Error& e) {
        // The workers stopped first: an error one of them makes meanwhile
        // does not decide what the files become.
        joiner.stop();
        detail::note_error_kind(e.kind());
        throw;
    } catch (...) {
        // An exception that is not an Error is noted as an input error. The workers are joined
        // first here as well, for the reason given above.
        joiner.stop();
        detail::note_error_kind(ErrorKind::Input);
        throw;
    }
    bar.show(done);
    // Both trailers are written and both files closed before the publish, so a failure in the
    // second leaves neither file replaced.
    snaps.finish(marks, options);
    stresses.finish(marks, options);
    results.publish();
    return sum;
}

// ---------------------------------------------------------------- modes

void fix_dense_blocking() { Eigen::setCpuCacheSizes(32768, 524288, 268435456); }

namespace {

/// point_strains of a 3-D cell: six components per point (getbepsmat's rows).
MatrixXd point_strains3(const Mesh& mesh, const Geometry& geo, const MatrixXd& U) {
    // All columns of U are treated in one sweep: the 24 nodal values of an element are gathered
    // into `Ue`, and getbepsmat turns them into the 6 strains of a point for every column at once.
    // `ue` and `es` are views of `Ue` and `E`, made once, so neither matrix may be resized inside
    // the loops.
    const Eigen::Index ncol = U.cols();
    MatrixXd eps(6 * static_cast<Eigen::Index>(geo.ngp), ncol);
    MatrixXd Ue(24, ncol), E(6, ncol);
    const std::span<const double> ue(Ue.data(), static_cast<std::size_t>(Ue.size()));
    const std::span<double> es(E.data(), static_cast<std::size_t>(E.size()));
    for (int e = 1; e <= mesh.numel; ++e) {
        for (int a = 1; a <= 8; ++a) {
            const Eigen::Index n = mesh.els(a, e) - 1;
            for (int d = 0; d < 3; ++d) Ue.row(3 * (a - 1) + d) = U.row(3 * n + d);
        }
        for (int g = 0; g < 8; ++g) {
            // Elements and nodes count from 1, points from 0. Element 2 with g = 3 is point 11;
            // its gradients, 8 nodes by 3 directions, start at 264 in geo.D, and its strains fill
            // rows 66 to 71.
            const std::size_t q = 8 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g);
            getbepsmat(es, std::span<const double>(&geo.D[24 * q], 24), ue, 8, 6, 3, static_cast<int>(ncol));
            eps.middleRows(6 * static_cast<Eigen::Index>(q), 6) = E;
        }
    }
    return eps;
}

/// z = B^T (w eps): the transpose of point_strains3 of one field with the
/// point weights w(q) = dv(q) / volume, so that u . z is the strain product
/// of u with the field whose point strains are `eps`.
void weighted_strain_transpose(const Mesh& mesh, const Geometry& geo, std::span<const double> eps, VectorXd& z) {
    // The shear strains are stored as sqrt(2) times the tensor component, that is (du1/dx2 +
    // du2/dx1) / sqrt(2), hence the factor 1 / sqrt(2). This function has to mirror getbepsmat
    // exactly, or the Gram matrix built from it would not be that of the strain product.
    constexpr double h = 0.7071067811865476;  // getbepsmat's factor of the shear rows
    z.setZero();
    for (int e = 1; e <= mesh.numel; ++e)
        for (int g = 0; g < 8; ++g) {
            const std::size_t q = 8 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g);
            const double w = geo.dv[q] / geo.area;
            const double* E = &eps[6 * q];
            const double* D = &geo.D[24 * q];
            for (int a = 0; a < 8; ++a) {
                const Eigen::Index n = 3 * static_cast<Eigen::Index>(mesh.els(a + 1, e) - 1);
                const double d1 = D[3 * a], d2 = D[3 * a + 1], d3 = D[3 * a + 2];
                // A node's first displacement component enters the strains 11, 13 and 12, at
                // places 0, 4 and 5, through its gradients d1, d3 and d2. The next two lines
                // collect the strains of the second and third components in the same way.
                z[n] += w * (d1 * E[0] + h * (d3 * E[4] + d2 * E[5]));
                z[n + 1] += w * (d2 * E[1] + h * (d3 * E[3] + d1 * E[5]));
                z[n + 2] += w * (d3 * E[2] + h * (d2 * E[3] + d1 * E[4]));
            }
        }
}

/// strain_product of six-component point strains.
double strain_product6(const Geometry& geo, std::span<const double> ea, std::span<const double> eb) {
    // A plain dot product over the six components is the full tensor product, because the sqrt(2)
    // on each shear counts it twice: 2 e12 f12. The division by geo.area makes the sum an average
    // over the cell.
    double s = 0;
    for (std::size_t q = 0; q < static_cast<std::size_t>(geo.ngp); ++q) {
        double d = 0;
        for (std::size_t c = 0; c < 6; ++c) d += ea[6 * q + c] * eb[6 * q + c];
        s += geo.dv[q] * d;
    }
    return s / geo.area;
}

}  // namespace

MatrixXd point_strains(const Mesh& mesh, const Geometry& geo, const MatrixXd& U) {
    if (mesh.kin.dim == 3) return point_strains3(mesh, geo, U);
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
            // Four points to an element, and 8 gradient values to a point (4 nodes by 2
            // directions). The numbering is the one the stress records use, so row 3q + c here
            // belongs to row 3q + c of a stress column.
            const std::size_t q = 4 * static_cast<std::size_t>(e - 1) + static_cast<std::size_t>(g);
            getbepsmat(es, std::span<const double>(&geo.D[8 * q], 8), ue, 4, 3, 2, static_cast<int>(ncol));
            eps.middleRows(3 * static_cast<Eigen::Index>(q), 3) = E;
        }
    }
    return eps;
}

double strain_product(const Geometry& geo, std::span<const double> ea, std::span<const double> eb) {
    // The third component carries the factor sqrt(2), so the three products add up to the tensor
    // product with the shear counted twice. The result is an average weighted by the points'
    // volumes dv.
    double s = 0;
    for (std::size_t q = 0; q < static_cast<std::size_t>(geo.ngp); ++q)
        s += geo.dv[q] * (ea[3 * q] * eb[3 * q] + ea[3 * q + 1] * eb[3 * q + 1] + ea[3 * q + 2] * eb[3 * q + 2]);
    return s / geo.area;
}

namespace {

// A view and not a copy: it relies on Eigen's column storage, and it is lost when the matrix is
// resized.
std::span<const double> col(const MatrixXd& m, Eigen::Index j) {
    return {m.data() + j * m.rows(), static_cast<std::size_t>(m.rows())};
}

/// Orthonormalises the fields `psi` (with their point strains `eps`) in the
/// strain product, in column order: modified Gram-Schmidt, twice. A field
/// that is (numerically) in the span of those before it is an input error.
void orthonormalise(const Geometry& geo, MatrixXd& psi, MatrixXd& eps, const char* what) {
    // Plane strain's three components per point, or a 3-D cell's six.
    const auto strain_product = [solid = eps.rows() == 6 * static_cast<Eigen::Index>(geo.ngp)](
                                    const Geometry& g, std::span<const double> a, std::span<const double> b) {
        // The lambda has the name of the free function, so the call inside has to be qualified to
        // reach that function. The number of rows tells the cases apart: 6 per Gauss point is a
        // 3-D cell.
        return solid ? strain_product6(g, a, b) : rve::strain_product(g, a, b);
    };
    for (Eigen::Index k = 0; k < psi.cols(); ++k) {
        // The length before anything is subtracted, against which the remainder is judged below.
        const double n0 = std::sqrt(strain_product(geo, col(eps, k), col(eps, k)));
        // With nearly parallel fields the first pass subtracts almost everything, and rounding
        // leaves a visible part along the earlier fields; the second pass removes that remainder.
        for (int pass = 0; pass < 2; ++pass)
            for (Eigen::Index j = 0; j < k; ++j) {
                // Taken from the strains as already reduced by the fields before j, which is the
                // modified form of the method. Strains are linear in the field, so subtracting the
                // same multiple from `psi` and `eps` keeps them matched without computing strains
                // anew.
                const double c = strain_product(geo, col(eps, j), col(eps, k));
                psi.col(k) -= c * psi.col(j);
                eps.col(k) -= c * eps.col(j);
            }
        const double n = std::sqrt(strain_product(geo, col(eps, k), col(eps, k)));
        // Written as a negation so that a NaN fails too. A zero field has n = n0 = 0 and is
        // refused, as 0 > 0 is false.
        if (!(n > 1e-10 * n0))
            fail_input(std::string(what) + " " + std::to_string(k + 1) + " lies in the span of those before it");
        psi.col(k) /= n;
        eps.col(k) /= n;
    }
}

}  // namespace

// The fields in `leading` come first: they are orthonormalised and their part is taken out of the
// snapshots, and the remaining nn - m modes are found from what is left. The second kind is
// therefore orthogonal to the first up to rounding. This function is for plane strain, since its
// weights assume three components per point.
Modes pod(const Mesh& mesh, const Geometry& geo, const MatrixXd& U, int nn, const MatrixXd& leading) {
    const Eigen::Index m = leading.cols(), ns = U.cols();
    // Eigen cuts its dense products into blocks according to the cache sizes, and other blocks
    // mean another order of summation and other last digits. Setting fixed sizes before the
    // products removes that dependence on the machine.
    fix_dense_blocking();
    if (nn < m) fail_input("--modes " + std::to_string(nn) + " is fewer than the " + std::to_string(m) + " leading modes");
    Modes out;
    out.elastic = static_cast<int>(m);
    MatrixXd X = U, Y = point_strains(mesh, geo, U);
    double total = 0;
    // Summed before the leading fields are taken out, so the shares of both kinds of modes are
    // fractions of the same energy.
    for (Eigen::Index s = 0; s < ns; ++s) total += strain_product(geo, col(Y, s), col(Y, s));
    // Catches a sum of zero or NaN, and also an empty set of snapshots, so lam[ns - 1] exists
    // further down.
    if (!(total > 0)) fail_input("the snapshots hold no fluctuation: no modes to be had");

    MatrixXd L = m > 0 ? leading : MatrixXd(U.rows(), 0);
    MatrixXd Ly = m > 0 ? point_strains(mesh, geo, leading) : MatrixXd(Y.rows(), 0);
    orthonormalise(geo, L, Ly, "leading field");
    for (Eigen::Index i = 0; i < m; ++i) {
        double e = 0;
        for (Eigen::Index s = 0; s < ns; ++s) {
            // As the leading fields are orthonormal, c is the snapshot's coefficient along field
            // i, and the sum of c^2 over the snapshots is the energy that field carries. `X` and
            // `Y` are reduced by the same c, so `Y` remains the strains of `X`.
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
        // Each row is scaled by sqrt(dv / area) of its point, so the ordinary product Yw^T Yw
        // holds the strain products of all pairs of snapshots. Its size is ns by ns, however many
        // Gauss points there are.
        const MatrixXd Yw = sw.asDiagonal() * Y;
        MatrixXd C = MatrixXd::Zero(ns, ns);
        // The rank update fills the lower triangle only; the next line copies it into the upper
        // one.
        C.selfadjointView<Eigen::Lower>().rankUpdate(Yw.transpose());
        C = C.selfadjointView<Eigen::Lower>();
        const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(C);
        if (eig.info() != Eigen::Success) fail_stop("the eigen-decomposition of the snapshots' Gram matrix failed");
        const VectorXd& lam = eig.eigenvalues();  // ascending
        const double lmax = lam[ns - 1];
        for (Eigen::Index k = 0; k < npod; ++k) {
            // The eigenvalues ascend, so mode k = 0 takes the last of them. With 5 snapshots and
            // no leading fields, a sixth mode would give j = -1, which is tested before lam[j] is
            // read.
            const Eigen::Index j = ns - 1 - k;
            // The eigenvalues are squares of singular values, so 1e-14 here is the 1e-7 of the
            // message. Below it a mode would mostly be rounding noise blown up by the division by
            // sqrt(lam[j]).
            if (j < 0 || !(lam[j] > 1e-14 * lmax) || !(lmax > 0))
                fail_input("--modes " + std::to_string(nn) + ": the snapshots hold only " + std::to_string(m + k) +
                           (m + k == 1 ? " mode" : " modes") + " (singular values above 1e-7 of the largest)");
            const double s = std::sqrt(lam[j]);
            // The combination X v has the squared strain norm v^T C v = lam[j], so dividing by its
            // root gives a field of length 1.
            out.psi.col(m + k) = X * eig.eigenvectors().col(j) / s;
            out.share.push_back(lam[j] / total);
        }
    }
    // The strains of the final fields by the same gradients, then exact orthonormality.
    MatrixXd eps_modes = point_strains(mesh, geo, out.psi);
    orthonormalise(geo, out.psi, eps_modes, "mode");
    return out;
}

// Solves one small step for each of the three strain components and returns the fluctuations per
// unit strain, as columns. It is laid out for plane strain: two displacements per node, three
// components.
MatrixXd elastic_fluctuations(const Mesh& mesh, const std::vector<PhaseLaw>& laws) {
    SolverOptions o;
    o.laws = laws;
    o.rtol = 1e-10;
    o.atol = 0;
    FullField ff(mesh, o);
    // The three steps run one after another on the same solver. Dividing by `delta` gives the
    // elastic field only while the laws respond linearly at a strain of this size; the tolerances
    // above leave the accuracy to the relative one, since `atol` is 0.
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
    // Elements are visited in rising order, so the points come out ascending.
    // StreamedIntegrands::transpose depends on that when it takes the first and last point of a
    // block as the ends of one read.
    PhasePoints pp;
    const int ng = mesh.kin.ngauss;
    for (int e = 1; e <= mesh.numel; ++e)
        if (mesh.mat(e) == p)
            for (int g = 0; g < ng; ++g) {
                const int q = ng * (e - 1) + g;
                pp.points.push_back(q);
                pp.volume += geo.dv[static_cast<std::size_t>(q)];
            }
    // A second loop, because the phase's volume is known only after the first. The fractions sum
    // to 1 within the phase, not over the cell. A phase without elements gives empty lists and no
    // division; the callers test for it.
    for (const int q : pp.points) pp.v.push_back(geo.dv[static_cast<std::size_t>(q)] / pp.volume);
    return pp;
}

std::vector<double> volume_fractions(const std::vector<PhasePoints>& phases, double porosity, double box) {
    double volume = 0;
    for (const PhasePoints& pp : phases) volume += pp.volume;
    // With pores the fractions refer to the whole box and sum to less than 1. Phases of 60 and 20
    // in a box of 100 give 0.6 and 0.2; without pores, where the volume is 80, the same phases
    // give 0.75 and 0.25.
    if (porosity > 0) volume = box;
    std::vector<double> vf;
    for (const PhasePoints& pp : phases) vf.push_back(pp.volume / volume);
    return vf;
}

PhaseIntegrands::PhaseIntegrands(const MatrixXd& sig, const MatrixXd& a, const PhasePoints& pp)
    : G_(static_cast<int>(pp.points.size())), ns_(static_cast<int>(sig.cols())), nn_(static_cast<int>(a.cols())),
      nc_(3), S_(3), A_(3) {
    for (int c = 0; c < 3; ++c) {
        S_[c].resize(G_, ns_);
        A_[c].resize(G_, nn_);
        for (int i = 0; i < G_; ++i) {
            // `pp.points` holds point numbers of the whole mesh, while row i of `S_` and `A_` is
            // the phase's own i-th point. All later work uses the phase's numbering.
            const Eigen::Index r = 3 * static_cast<Eigen::Index>(pp.points[static_cast<std::size_t>(i)]) + c;
            S_[c].row(i) = sig.row(r);
            A_[c].row(i) = a.row(r);
        }
    }
    // Comes last, since it reads the filled `S_` and `A_`.
    scale(pp.v);
}

PhaseIntegrands::PhaseIntegrands(std::vector<MatrixXd> S, std::vector<MatrixXd> A, std::span<const double> v)
    : G_(static_cast<int>(v.size())), ns_(S.empty() ? 0 : static_cast<int>(S[0].cols())),
      nn_(A.empty() ? 0 : static_cast<int>(A[0].cols())), nc_(static_cast<int>(S.size())), S_(std::move(S)),
      A_(std::move(A)) {
    scale(v);
}

// Fills `scale_` with one over the root mean square of each integrand over the phase, so stresses
// and stress-strain products of very different size weigh alike in the fit. Stress values of 3 and
// 4 at two points of equal volume have the mean square 12.5 and get the factor 0.283. An integrand
// that is zero throughout gets the factor 0 and drops out.
void PhaseIntegrands::scale(std::span<const double> vs) {
    const Eigen::Map<const VectorXd> v(vs.data(), G_);
    scale_.resize(nn_ + nc_, ns_);
    auto inv = [](double n2) { return n2 > 0 ? 1.0 / std::sqrt(n2) : 0.0; };
    MatrixXd P(G_, nn_);
    for (int s = 0; s < ns_; ++s) {
        P.setZero();
        for (int c = 0; c < nc_; ++c) {
            scale_(c, s) = inv(v.dot(S_[c].col(s).cwiseAbs2()));
            // After the loop over c, P(i, k) is the product of stress s and the strain of mode k
            // at point i. The rows of `scale_` follow that layout: first the nc_ stress
            // components, then the nn_ modes.
            P += S_[c].col(s).asDiagonal() * A_[c];
        }
        const VectorXd n2 = P.cwiseAbs2().transpose() * v;
        for (int k = 0; k < nn_; ++k) scale_(nc_ + k, s) = inv(n2[k]);
    }
}

// The sums of the integrands with the weights x. out[0] belongs to the constant integrand 1, and a
// block of nn_ + nc_ values for each snapshot follows, so `out` holds 1 + ns_ (nn_ + nc_) values.
void PhaseIntegrands::integrate(std::span<const double> x, std::span<double> out) const {
    const Eigen::Map<const VectorXd> xv(x.data(), G_);
    out[0] = xv.sum();
    Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + nc_, ns_);
    o.setZero();
    for (int c = 0; c < nc_; ++c) {
        o.row(c) = (S_[c].transpose() * xv).transpose();
        // The weighted strains are multiplied with the stresses of all snapshots at once, which
        // gives the modal integrals without forming the products point by point.
        o.bottomRows(nn_) += (xv.asDiagonal() * A_[c]).transpose() * S_[c];
    }
    o.array() *= scale_.array();
}

// The transpose of integrate: for each point, the sum over the integrands of their value there
// times e. The two must use the same layout and the same scale, or the fit would follow a wrong
// gradient.
void PhaseIntegrands::correlate(std::span<const double> e, std::span<double> out) const {
    const MatrixXd eh = Eigen::Map<const MatrixXd>(e.data() + 1, nn_ + nc_, ns_).cwiseProduct(scale_);
    Eigen::Map<VectorXd> o(out.data(), G_);
    o.setConstant(e[0]);
    MatrixXd Eh(ns_, nn_ + 1);
    // The first nn_ columns are the modal parts of e and serve every component c. The last column
    // is overwritten in each turn with the part of stress component c, so one product with S_[c]
    // covers both.
    Eh.leftCols(nn_) = eh.bottomRows(nn_).transpose();
    for (int c = 0; c < nc_; ++c) {
        Eh.col(nn_) = eh.row(c).transpose();
        const MatrixXd T = S_[c] * Eh;
        o += T.col(nn_) + T.leftCols(nn_).cwiseProduct(A_[c]).rowwise().sum();
    }
}

// The integrands' values at one point of the phase, so that integrate(x) is the sum of x[q] times
// row(q). It is worked out from the definition and must keep the same order and scale as the block
// products.
void PhaseIntegrands::row(int q, std::span<double> out) const {
    out[0] = 1.0;
    Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + nc_, ns_);
    for (int s = 0; s < ns_; ++s) {
        for (int c = 0; c < nc_; ++c) o(c, s) = S_[c](q, s);
        for (int k = 0; k < nn_; ++k) {
            double p = 0;
            for (int c = 0; c < nc_; ++c) p += S_[c](q, s) * A_[c](q, k);
            o(nc_ + k, s) = p;
        }
    }
    o.array() *= scale_.array();
}

Cubature phase_cubature(const MatrixXd& sig, const MatrixXd& a, const PhasePoints& pp, int M, double tol,
                        CubatureMethod method) {
    fix_dense_blocking();
    const PhaseIntegrands F(sig, a, pp);
    Cubature c = empirical_cubature(F, pp.v, M, tol, method);
    // The cubature counts points within the phase; from here on they are point numbers of the
    // whole mesh, as phase_points gives them.
    for (int& q : c.points) q = pp.points[static_cast<std::size_t>(q)];
    return c;
}

// ---------------------------------------------------------------- the reduction

namespace {

/// A record file of a 3-D training read one record at a time.
class RecordPass {
public:
    RecordPass(const std::filesystem::path& file, std::string_view magic, std::int32_t kind, const std::string& what,
               std::size_t (*record_bytes)(std::int32_t))
        : file_(file), what_(what), head_(read_record_head(in_, file, magic, kind, what, record_bytes)),
          values_(record_bytes(head_.count) / sizeof(double)) {}
    /// Makes room for a record: a pass that reads only the head needs none.
    void prepare() { buf_.resize(values_); }
    const RecordFileHead& head() const noexcept { return head_; }
    /// Record k (0-based, in turn); a value that is not finite is an input
    /// error naming the record and `name`(i) of the value.
    template <class Name>
    std::span<const double> next(std::size_t k, Name name) {
        // Reads on from where the last call stopped, so `k` does not move the stream and serves
        // the message alone. prepare() must have been called, or the buffer has no room. The
        // returned span is overwritten by the next call.
        in_.read(reinterpret_cast<char*>(buf_.data()), static_cast<std::streamsize>(values_ * sizeof(double)));
        if (!in_) fail_input(file_.string() + ": cannot read the " + what_ + " file");
        for (std::size_t i = 0; i < values_; ++i)
            if (!std::isfinite(buf_[i]))
                fail_input(file_.string() + ": " + record_name(head_.paths, k) + ": " + name(i) + " is " + shortest(buf_[i]) +
                           ", not a finite number");
        return buf_;
    }

private:
    // The order of these members matters: `head_` is initialised by a call that opens `in_`, and
    // `values_` is computed from the count in `head_`.
    std::ifstream in_;
    std::filesystem::path file_;
    std::string what_;
    RecordFileHead head_;
    std::size_t values_;
    std::vector<double> buf_;
};

/// The integrands of PhaseIntegrands of a 3-D cell's phase with its
/// stresses on disk: an unnamed file beside the stress file holds them
/// point-major (point i's 6 ns values, snapshot by snapshot), and every
/// product runs over blocks of `block` points, so that the memory is a block
/// and the phase's modal strains whatever the cell. The blocks depend only on
/// the number of snapshots: the results are the same on every machine.
class StreamedIntegrands final : public Integrands {
public:
    // Sets up in a fixed order: the temporary file, the phase's modal strains, the stresses
    // rearranged into that file, and the scale factors, which are computed by reading the file
    // back. The weights `pp.v` are copied.
    StreamedIntegrands(const std::filesystem::path& stress_file, const RecordFileHead& head, const PhasePoints& pp,
                       const MatrixXd& a)
        : G_(static_cast<Eigen::Index>(pp.points.size())), ns_(static_cast<Eigen::Index>(head.records)),
          nn_(a.cols()), row_(6 * ns_),
          block_(std::max<Eigen::Index>(1, (Eigen::Index{1} << 24) / std::max<Eigen::Index>(1, row_))),
          v_(pp.v), A_(6) {
        const std::filesystem::path folder = stress_file.parent_path();
        const std::string dir = folder.empty() ? std::string(".") : folder.string();
        fd_ = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
        if (fd_ < 0) {
            std::FILE* t = std::tmpfile();
            // fclose closes the descriptor that belongs to the stream, so a duplicate is kept, and
            // with it the file, which tmpfile deletes by name only.
            if (t) fd_ = ::dup(::fileno(t)), std::fclose(t);
        }
        if (fd_ < 0) fail_input(dir + ": cannot make a temporary file for the phase's stresses: " + std::strerror(errno));
        for (int c = 0; c < 6; ++c) {
            A_[c].resize(G_, nn_);
            for (Eigen::Index i = 0; i < G_; ++i) A_[c].row(i) = a.row(6 * pp.points[static_cast<std::size_t>(i)] + c);
        }
        transpose(stress_file, head, pp);
        scale();
    }
    ~StreamedIntegrands() override { ::close(fd_); }
    StreamedIntegrands(const StreamedIntegrands&) = delete;
    StreamedIntegrands& operator=(const StreamedIntegrands&) = delete;

    int points() const override { return static_cast<int>(G_); }
    // One constant and, per snapshot, six stress components and nn_ modal products: 100 snapshots
    // and 10 modes make 1601 integrands.
    int count() const override { return static_cast<int>(1 + ns_ * (nn_ + 6)); }

    void integrate(std::span<const double> x, std::span<double> out) const override {
        const Eigen::Map<const VectorXd> xv(x.data(), G_);
        out[0] = xv.sum();
        Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + 6, ns_);
        o.setZero();
        // Adds up the same sums as PhaseIntegrands::integrate, a block of points at a time. The
        // scale is applied once, after the last block.
        each_block([&](Eigen::Index i0, Eigen::Index n, const double* b) {
            const auto xb = xv.segment(i0, n);
            for (int c = 0; c < 6; ++c) {
                const auto S = component(b, n, c);
                o.row(c) += (S.transpose() * xb).transpose();
                o.bottomRows(nn_) += (xb.asDiagonal() * A_[c].middleRows(i0, n)).transpose() * S;
            }
        });
        o.array() *= scale_.array();
    }

    void correlate(std::span<const double> e, std::span<double> out) const override {
        const MatrixXd eh = Eigen::Map<const MatrixXd>(e.data() + 1, nn_ + 6, ns_).cwiseProduct(scale_);
        Eigen::Map<VectorXd> o(out.data(), G_);
        o.setConstant(e[0]);
        MatrixXd Eh(ns_, nn_ + 1);
        Eh.leftCols(nn_) = eh.bottomRows(nn_).transpose();
        std::vector<VectorXd> ec(6);
        // The six stress columns are kept apart, because the last column of `Eh` is overwritten
        // for every component in every block.
        for (int c = 0; c < 6; ++c) ec[c] = eh.row(c).transpose();
        each_block([&](Eigen::Index i0, Eigen::Index n, const double* b) {
            for (int c = 0; c < 6; ++c) {
                Eh.col(nn_) = ec[c];
                const MatrixXd T = component(b, n, c) * Eh;
                o.segment(i0, n) += T.col(nn_) + T.leftCols(nn_).cwiseProduct(A_[c].middleRows(i0, n)).rowwise().sum();
            }
        });
    }

    void row(int q, std::span<double> out) const override {
        std::vector<double> r(static_cast<std::size_t>(row_));
        // Point-major storage makes a point's values for all snapshots one contiguous read at q
        // row_.
        read_at(r.data(), row_, static_cast<Eigen::Index>(q) * row_);
        out[0] = 1.0;
        Eigen::Map<MatrixXd> o(out.data() + 1, nn_ + 6, ns_);
        for (Eigen::Index s = 0; s < ns_; ++s) {
            const double* S = &r[static_cast<std::size_t>(6 * s)];
            for (int c = 0; c < 6; ++c) o(c, s) = S[c];
            for (Eigen::Index k = 0; k < nn_; ++k) {
                double p = 0;
                for (int c = 0; c < 6; ++c) p += S[c] * A_[c](q, k);
                o(6 + k, s) = p;
            }
        }
        o.array() *= scale_.array();
    }

private:
    using Strided = Eigen::Map<const MatrixXd, 0, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>>;
    /// Component c of a block of n points: S(i, s).
    Strided component(const double* b, Eigen::Index n, int c) const {
        // The outer stride 6 leads to the next snapshot and the inner stride row_ to the next
        // point, so S(i, s) is at c + i row_ + 6 s. With 2 snapshots row_ is 12, and S(1, 1) of
        // component 2 is at 2 + 12 + 6 = 20.
        return Strided(b + c, n, ns_, Eigen::Stride<Eigen::Dynamic, Eigen::Dynamic>(6, row_));
    }
    // `at` counts doubles, not bytes. pread may deliver less than asked for, hence the loop; a
    // result of 0, the end of the file, is an error just like a negative one.
    void read_at(double* p, Eigen::Index count, Eigen::Index at) const {
        const auto bytes = static_cast<std::size_t>(count) * sizeof(double);
        std::size_t done = 0;
        while (done < bytes) {
            const ssize_t k = ::pread(fd_, reinterpret_cast<char*>(p) + done, bytes - done,
                                      static_cast<off_t>(static_cast<std::size_t>(at) * sizeof(double) + done));
            if (k <= 0) fail_input("the temporary file of the phase's stresses: read failed");
            done += static_cast<std::size_t>(k);
        }
    }
    // Calls f with the block's first point, its number of points and its values. The last block
    // may be shorter, and the pointer is good only during the call, as the buffer is used again.
    template <class F>
    void each_block(F f) const {
        std::vector<double> b(static_cast<std::size_t>(std::min(block_, G_) * row_));
        for (Eigen::Index i0 = 0; i0 < G_; i0 += block_) {
            const Eigen::Index n = std::min(block_, G_ - i0);
            read_at(b.data(), n * row_, i0 * row_);
            f(i0, n, b.data());
        }
    }
    /// The stress file (snapshot-major) into the temporary one (point-major),
    /// a block of points per pass over the records.
    void transpose(const std::filesystem::path& file, const RecordFileHead& head, const PhasePoints& pp) {
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) fail_input(file.string() + ": cannot open the stress file");
        // Closes the stress file on a normal return and also when a read or a value check throws.
        struct Closer {
            int fd;
            ~Closer() { ::close(fd); }
        } closer{in};
        const std::size_t rec = 6 * static_cast<std::size_t>(head.count);
        std::vector<double> b(static_cast<std::size_t>(std::min(block_, G_) * row_)), r;
        for (Eigen::Index i0 = 0; i0 < G_; i0 += block_) {
            const Eigen::Index n = std::min(block_, G_ - i0);
            // The points ascend, so one read from the first to the last of the block covers them.
            // Points of other phases in between are read too and skipped below.
            const std::size_t first = static_cast<std::size_t>(pp.points[static_cast<std::size_t>(i0)]),
                              last = static_cast<std::size_t>(pp.points[static_cast<std::size_t>(i0 + n - 1)]);
            r.resize(6 * (last - first + 1));
            for (Eigen::Index s = 0; s < ns_; ++s) {
                const std::size_t bytes = r.size() * sizeof(double);
                // 16 is the length of the head, before the first record. With 80 Gauss points a
                // record has 480 values; for s = 2 and first = 8 the offset is 16 + (960 + 48) 8 =
                // 8080 bytes.
                const auto at = static_cast<off_t>(16 + (static_cast<std::size_t>(s) * rec + 6 * first) * sizeof(double));
                std::size_t done = 0;
                while (done < bytes) {
                    const ssize_t k = ::pread(in, reinterpret_cast<char*>(r.data()) + done, bytes - done,
                                              at + static_cast<off_t>(done));
                    if (k <= 0) fail_input(file.string() + ": cannot read the stress file");
                    done += static_cast<std::size_t>(k);
                }
                for (Eigen::Index i = 0; i < n; ++i) {
                    const std::size_t q = static_cast<std::size_t>(pp.points[static_cast<std::size_t>(i0 + i)]);
                    const double* v = &r[6 * (q - first)];
                    for (int c = 0; c < 6; ++c) {
                        if (!std::isfinite(v[c]))
                            fail_input(file.string() + ": " + record_name(head.paths, static_cast<std::size_t>(s)) +
                                       ": stress component " + std::to_string(c + 1) + " of Gauss point " +
                                       std::to_string(q + 1) + " is " + shortest(v[c]) + ", not a finite number");
                        // The exchange of the two orders: snapshot s of point i goes to place 6 s
                        // + c within the point's row of 6 ns_ values, which is what component()
                        // and row() expect.
                        b[static_cast<std::size_t>(i * row_ + 6 * s + c)] = v[c];
                    }
                }
            }
            const auto bytes = static_cast<std::size_t>(n * row_) * sizeof(double);
            std::size_t done = 0;
            // A write may also be partial, so it is repeated from where it stopped. A block's
            // place is fixed by i0, which lets the blocks lie one after another without gaps.
            while (done < bytes) {
                const ssize_t k = ::pwrite(fd_, reinterpret_cast<const char*>(b.data()) + done, bytes - done,
                                           static_cast<off_t>(static_cast<std::size_t>(i0 * row_) * sizeof(double) + done));
                if (k <= 0) fail_input("the temporary file of the phase's stresses: write failed: " + std::string(std::strerror(errno)));
                done += static_cast<std::size_t>(k);
            }
        }
    }
    /// scale_ of PhaseIntegrands: the phase averages of the squares, summed block by block.
    void scale() {
        const Eigen::Map<const VectorXd> v(v_.data(), G_);
        // Holds the mean squares until the last block is in. The roots can be taken only then,
        // since a point's contribution adds to the square and not to the root.
        MatrixXd n2 = MatrixXd::Zero(nn_ + 6, ns_);
        each_block([&](Eigen::Index i0, Eigen::Index n, const double* b) {
            const auto vb = v.segment(i0, n);
            MatrixXd P(n, nn_);
            for (Eigen::Index s = 0; s < ns_; ++s) {
                P.setZero();
                for (int c = 0; c < 6; ++c) {
                    const auto Sc = component(b, n, c).col(s);
                    n2(c, s) += vb.dot(Sc.cwiseAbs2());
                    P += Sc.asDiagonal() * A_[c].middleRows(i0, n);
                }
                n2.col(s).tail(nn_) += P.cwiseAbs2().transpose() * vb;
            }
        });
        scale_ = n2.unaryExpr([](double x) { return x > 0 ? 1.0 / std::sqrt(x) : 0.0; });
    }

    // `row_` is the number of values of one point, 6 ns_. `block_` is 2^24 / row_ points, at least
    // 1, so a block takes up to 128 MiB: 1000 snapshots give 6000 values per point and blocks of
    // 2796 points.
    Eigen::Index G_, ns_, nn_, row_, block_;
    std::vector<double> v_;
    std::vector<MatrixXd> A_;  // A_[c](i, k): strain component c of mode k at the phase's point i
    MatrixXd scale_;           // (nn + 6) x ns
    int fd_ = -1;
};

// Both sizes must match what the writers put: six strains before the nodes' three fluctuations in
// a snapshot, and bare stresses without the strain in a stress record.
std::size_t snapshot3_bytes(std::int32_t numnp) { return (6 + 3 * static_cast<std::size_t>(numnp)) * sizeof(double); }
std::size_t stress3_bytes(std::int32_t ngp) { return 6 * static_cast<std::size_t>(ngp) * sizeof(double); }


/// reduce_model of a 3-D cell, its training files read in passes.
ReducedModel reduce_model3(const Mesh& mesh, const Geometry& geo, const ReduceOptions& o, const Console& summary,
                           std::ostream* progress) {
    // Follows the steps of pod and the plane-strain branch of reduce_model, but keeps the strains
    // of one snapshot at a time and no stress matrix. It leaves `vf` empty; reduce_model fills it
    // in afterwards.
    const int nn = o.modes;
    if (o.elastic_modes) fail_input("--elastic-modes: the elastic fluctuation fields are those of plane-strain cells only");
    const std::string snapfile = o.snapshots.string(), stressfile = o.stresses.string();
    RecordPass snaps(o.snapshots, "RVESNAP", 3, "snapshot", snapshot3_bytes);
    snaps.prepare();
    if (snaps.head().count != mesh.numnp)
        fail_input(snapfile + ": snapshots of " + std::to_string(snaps.head().count) + " nodes, but nodes_micro.dat has " +
                   std::to_string(mesh.numnp));
    RecordFileHead stress_head;
    {
        // Opened for the head alone and closed at the end of this scope. StreamedIntegrands opens
        // the file again for each phase.
        const RecordPass st(o.stresses, stress_magic, 6, "stress", stress3_bytes);
        stress_head = st.head();
    }
    if (stress_head.count != geo.ngp)
        fail_input(stressfile + ": stresses of " + std::to_string(stress_head.count) + " Gauss points, but the mesh has " +
                   std::to_string(geo.ngp));
    if (stress_head.records != snaps.head().records)
        fail_input(stressfile + ": " + std::to_string(stress_head.records) + " records, but " + snapfile + " has " +
                   std::to_string(snaps.head().records));
    // The cast gives both pairs the same type, pointer to const, which the braced list needs.
    // Files of format 1 have no paths in their heads and pass this check.
    for (const auto& [file, head] : {std::pair{snapfile, &snaps.head()}, std::pair{stressfile, static_cast<const RecordFileHead*>(&stress_head)}})
        for (std::size_t i = 0; i < head->paths.size(); ++i)
            if (!head->paths[i].complete)
                fail_input(file + ": path " + std::to_string(i + 1) + " (" + head->paths[i].name + ") stopped after " +
                           std::to_string(head->paths[i].records) +
                           " converged steps: the training did not complete; train again (or without that path)");
    if (snaps.head().format == 2 && stress_head.format == 2 &&
        (snaps.head().options != stress_head.options || snaps.head().paths.size() != stress_head.paths.size()))
        fail_input(stressfile + ": made by another training than " + snapfile + " (its trailer differs)");
    const Eigen::Index ns = static_cast<Eigen::Index>(snaps.head().records);
    if (ns == 0) fail_input(snapfile + ": no snapshots");
    summary.put(Say() << "Found" << static_cast<std::int32_t>(ns) << "snapshots of" << mesh.numnp << "nodes and"
                       << geo.ngp << "Gauss points.");

    // The fluctuations, and their Gram matrix in the strain product grown a
    // snapshot at a time: C(j, s) = u_j . B^T W B u_s for j <= s.
    const Eigen::Index nd = 3 * static_cast<Eigen::Index>(mesh.numnp);
    MatrixXd U(nd, ns), C = MatrixXd::Zero(ns, ns);
    {
        VectorXd z(nd);
        // Names a value by its place in the record: i = 13 is past the six strains, so it is
        // fluctuation 7 % 3 + 1 = 2 of node 7 / 3 + 1 = 3.
        const auto name = [](std::size_t i) {
            return i < 6 ? "strain component " + std::to_string(i + 1)
                         : "fluctuation " + std::to_string((i - 6) % 3 + 1) + " of node " + std::to_string((i - 6) / 3 + 1);
        };
        for (Eigen::Index s = 0; s < ns; ++s) {
            const std::span<const double> r = snaps.next(static_cast<std::size_t>(s), name);
            U.col(s) = Eigen::Map<const VectorXd>(r.data() + 6, nd);
            const MatrixXd y = point_strains3(mesh, geo, U.col(s));
            // With z = B^T W B u_s, the strain product with an earlier snapshot is a plain dot
            // product with its displacements. So the strains of earlier snapshots need not be kept
            // or computed again.
            weighted_strain_transpose(mesh, geo, std::span<const double>(y.data(), static_cast<std::size_t>(y.size())), z);
            C.col(s).head(s + 1) = U.leftCols(s + 1).transpose() * z;
            C.row(s).head(s) = C.col(s).head(s).transpose();
        }
    }
    double total = 0;
    // The diagonal holds each snapshot's product with itself, so the trace is the total energy the
    // shares refer to.
    for (Eigen::Index s = 0; s < ns; ++s) total += C(s, s);
    if (!(total > 0)) fail_input("the snapshots hold no fluctuation: no modes to be had");
    Modes modes;
    modes.psi.resize(nd, nn);
    {
        const Eigen::SelfAdjointEigenSolver<MatrixXd> eig(C);
        if (eig.info() != Eigen::Success) fail_stop("the eigen-decomposition of the snapshots' Gram matrix failed");
        const VectorXd& lam = eig.eigenvalues();  // ascending
        const double lmax = lam[ns - 1];
        for (Eigen::Index k = 0; k < nn; ++k) {
            const Eigen::Index j = ns - 1 - k;
            if (j < 0 || !(lam[j] > 1e-14 * lmax) || !(lmax > 0))
                fail_input("--modes " + std::to_string(nn) + ": the snapshots hold only " + std::to_string(k) +
                           (k == 1 ? " mode" : " modes") + " (singular values above 1e-7 of the largest)");
            modes.psi.col(k) = U * eig.eigenvectors().col(j) / std::sqrt(lam[j]);
            modes.share.push_back(lam[j] / total);
        }
    }
    // Neither matrix is needed after the modes; they are released before the strains of the modes
    // and the cubature take memory of their own.
    U.resize(0, 0);
    C.resize(0, 0);
    {
        MatrixXd eps_modes = point_strains3(mesh, geo, modes.psi);
        orthonormalise(geo, modes.psi, eps_modes, "mode");
    }
    double cumulative = 0;
    for (int k = 1; k <= nn; ++k) {
        const double share = modes.share[static_cast<std::size_t>(k - 1)];
        cumulative += share;
        summary.put(Say() << "mode" << k << "energy share=" << share << "cumulative=" << cumulative);
    }

    ReducedModel model;
    model.dim = 3;
    model.psi = std::move(modes.psi);
    // Computed from the modes as finally orthonormalised, so the strains used by the cubature and
    // written to the files belong to exactly the `psi` that is stored.
    model.a = point_strains3(mesh, geo, model.psi);
    model.title = (Line() << "rvereduce:" << nn << "modes," << mesh.nph << "phases," << static_cast<std::int32_t>(ns)
                          << "snapshots").str();
    {
        ProgressBar bar(progress, "cubature", mesh.nph);
        for (int p = 1; p <= mesh.nph; ++p) {
            model.phases.push_back(phase_points(mesh, geo, p));
            const PhasePoints& pp = model.phases.back();
            if (pp.points.empty()) fail_input("phase " + std::to_string(p) + " has no elements in elements_micro.dat");
            // Lives for one turn of the loop, so the temporary file of a phase is gone before that
            // of the next one is made.
            const StreamedIntegrands F(o.stresses, stress_head, pp, model.a);
            Cubature c = empirical_cubature(F, pp.v, o.points[static_cast<std::size_t>(p - 1)], o.tol);
            for (int& q : c.points) q = pp.points[static_cast<std::size_t>(q)];
            model.rules.push_back(std::move(c));
            bar.show(p);
        }
    }
    return model;
}

/// The summary lines of every phase's rule.
void put_phase_summary(const Mesh& mesh, const ReducedModel& model, const Console& summary) {
    // Reads the rules, the phases and the volume fractions by phase, so `vf` must be filled before
    // the call.
    for (int p = 1; p <= mesh.nph; ++p) {
        const Cubature& c = model.rules[static_cast<std::size_t>(p - 1)];
        double sumw = 0;
        for (const double w : c.weights) sumw += w;
        summary.put(Say() << "phase" << p << "M=" << static_cast<std::int32_t>(c.points.size()) << "of"
                          << static_cast<std::int32_t>(model.phases[static_cast<std::size_t>(p - 1)].points.size())
                          << "points, vf=" << percent(model.vf[static_cast<std::size_t>(p - 1)]) << "sum(W)=" << sumw
                          << "integration error=" << percent(c.error));
    }
}

/// What a training that did not finish left beside the training files: its
/// .part files are never read (the last step may be cut, the completion
/// mark is missing, the two files need not end at one step). Without the
/// files themselves that is an input error naming them; beside the files of
/// an earlier training a line says those are the ones read.
void refuse_unfinished_training(const std::filesystem::path& snapshots, const std::filesystem::path& stresses,
                                const Console& summary) {
    // With an error code, exists() returns false instead of throwing, so a folder that cannot be
    // examined counts as having no such file.
    std::error_code ec;
    std::vector<std::string> left;
    for (const std::filesystem::path& f : {snapshots, stresses})
        if (std::filesystem::exists(f.string() + ".part", ec)) left.push_back(f.string() + ".part");
    // Without a .part file nothing is said here, even if a training file is missing: the reader
    // reports that.
    if (left.empty()) return;
    const std::string named = left.size() == 1 ? left[0] + " is" : left[0] + " and " + left[1] + " are";
    const std::string why = "left by a training that did not finish (killed, or stopped by an input or output error): "
                            "a .part file is not complete (its last step may be cut, its completion mark is missing), "
                            "so it is not read";
    for (const std::filesystem::path& f : {snapshots, stresses})
        if (!std::filesystem::exists(f, ec))
            fail_input(f.string() + ": cannot open the " + (f == snapshots ? "snapshot" : "stress") +
                       " file (No such file or directory); " + named + " there instead, " + why +
                       "; run the training again");
    summary.put(Say() << (named + " beside the training files, " + why + ": the model is made from " + snapshots.string() +
                           " and " + stresses.string() + ", those of the training before."));
}

}  // namespace

// Checks the options and the mesh before any long work, then splits by dimension. Both branches
// end with a model whose phases, rules and fractions are indexed by phase number minus 1.
ReducedModel reduce_model(const Mesh& mesh, const ReduceOptions& o, const Console& summary, std::ostream* progress) {
    fix_dense_blocking();
    const int nn = o.modes;
    if (nn < 1) fail_input("--modes: expected at least 1 mode");
    // The three elastic fields, one per strain component, take the first three places among the
    // modes.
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
    if (mesh.kin.dim == 3) {
        fix_dense_blocking();
        ReducedModel model = reduce_model3(mesh, geo, o, summary, progress);
        // Follows the reduction because it needs the phases' volumes, which are collected there.
        model.vf = volume_fractions(model.phases, geo.porosity(), geo.box);
        put_phase_summary(mesh, model, summary);
        return model;
    }
    const std::string snapfile = o.snapshots.string(), stressfile = o.stresses.string();
    refuse_unfinished_training(o.snapshots, o.stresses, summary);
    const Snapshots snaps = read_snapshots(o.snapshots);
    if (snaps.numnp != mesh.numnp)
        fail_input(snapfile + ": snapshots of " + std::to_string(snaps.numnp) + " nodes, but nodes_micro.dat has " +
                   std::to_string(mesh.numnp));
    const StressSnapshots stress = read_stresses(o.stresses);
    if (stress.ngp != geo.ngp)
        fail_input(stressfile + ": stresses of " + std::to_string(stress.ngp) + " Gauss points, but the mesh has " +
                   std::to_string(geo.ngp));
    // Column s of the stresses and snapshot s must come from the same step. Equal counts are
    // needed for that pairing, and the trailers compared below add the options and the number of
    // paths.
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
    // Without the elastic option the default matrix has no columns, and pod then takes all modes
    // from the snapshots.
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
    put_phase_summary(mesh, model, summary);
    return model;
}

// ---------------------------------------------------------------- model files

void write_model(const ReducedModel& model, const std::filesystem::path& dir) {
    const int nn = static_cast<int>(model.psi.cols());
    const int nph = static_cast<int>(model.phases.size());
    // The phase is a single digit and the mode three digits in the file names, which sets both
    // limits. They are tested before the first file is opened.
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
        // This line stands right after the title and only in a 3-D model; a plane-strain file goes
        // straight on to the phases, with two lines each, the number of points and the volume
        // fraction.
        if (model.dim == 3) f.put(std::string("ndim=3 nen=8"));
        for (int p = 0; p < nph; ++p) {
            f.put(Line() << static_cast<std::int32_t>(model.rules[static_cast<std::size_t>(p)].points.size()));
            f.put(Line() << model.vf[static_cast<std::size_t>(p)]);
        }
        f.close();
    }
    // q is a point number of the whole mesh and k a mode, both from 0. It gives one line of the
    // aa_ and afull files, with 3 or 6 components.
    auto strain_line = [&](int q, int k) {
        if (model.dim == 3) {
            const Eigen::Index r = 6 * static_cast<Eigen::Index>(q);
            Line l;
            for (Eigen::Index c = 0; c < 6; ++c) l << model.a(r + c, k);
            return l;
        }
        const Eigen::Index r = 3 * static_cast<Eigen::Index>(q);
        return Line() << model.a(r, k) << model.a(r + 1, k) << model.a(r + 2, k);
    };
    const std::string full_name = model.dim == 3 ? "afull3_" : "afull_";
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
            // Written in the order of the rule's points, as the weights above are, so line i of an
            // aa_ file and line i of WW_ belong to the same point. The full file lists every point
            // of the phase instead. Phase 2 and mode 7 give aa_2_007.dat.
            for (const int q : rule.points) f.put(strain_line(q, k - 1));
            f.close();
            OutFile full(dir / (full_name + ph + "_" + kkk + ".dat"));
            for (const int q : model.phases[static_cast<std::size_t>(p - 1)].points) full.put(strain_line(q, k - 1));
            full.close();
        }
    }
}

// Writes the whole model to model.part, loads it from there in plane strain, and renames the files
// into `dir` only afterwards. A model that cannot be written or loaded thus leaves the former one
// in place.
void write_loadable_model(const ReducedModel& model, const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    const fs::path d = dir.empty() ? fs::path(".") : dir;
    const fs::path tmp = d / "model.part";
    // The folder is this run's before model.part is cleared: another run's
    // model being written there is not removed under it.
    const FolderClaim claim(dir, d == "." ? std::string("model.part") : tmp.string());
    std::error_code ec;
    // Clears what an interrupted run may have left. If the folder is still there, create_directory
    // returns false without an error code, which is why the message has a text for that case.
    fs::remove_all(tmp, ec);
    if (!fs::create_directory(tmp, ec))
        fail_input(tmp.string() + ": cannot create the folder of the new model: " +
                   (ec ? ec.message() : std::string("it exists")));
    // Removes the side folder on a return and on an exception alike. It is declared after `claim`,
    // so it is destroyed first, while the claim still stands.
    struct Removal {
        fs::path p;
        ~Removal() {
            std::error_code e;
            fs::remove_all(p, e);
        }
    } removal{tmp};
    write_model(model, tmp);
    const char* const mesh_files[] = {"nodes_micro.dat", "elements_micro.dat"};
    if (model.dim == 3) {
        // The plane-strain loader refuses a 3-D folder: the files go into place as written.
        std::vector<std::string> names;
        // The names are collected before the first rename, because moving entries out of a folder
        // while iterating over it makes the iteration unreliable. Sorting fixes the order of the
        // renames.
        for (const auto& e : fs::directory_iterator(tmp)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) rename_into_place((tmp / n).string(), (d / n).string(), n);
        return;
    }
    for (const char* f : mesh_files) {
        // The loader reads the mesh from the model's own folder. A link costs nothing; where the
        // file system allows none, a copy is made, and its result replaces the error code.
        fs::create_hard_link(d / f, tmp / f, ec);
        if (ec) fs::copy_file(d / f, tmp / f, ec);
        if (ec) fail_input(std::string(f) + ": cannot give the new model its mesh to load it: " + ec.message());
    }
    try {
        microstrctrvs m;
        // A trial load whose result is thrown away. Any Error becomes an input error here, before
        // a single file of the present model has been touched.
        setmicrostrctrvs(m, Kinematics::plane_strain_quad4(), Console(), tmp);
    } catch (const Error& e) {
        fail_input("the reduced model does not load (" + std::string(e.what()) +
                   "); no model file was replaced");
    }
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp)) {
        const std::string n = e.path().filename().string();
        // The mesh files in the side folder are links or copies of those already in `dir`, so they
        // are not moved back.
        if (n != mesh_files[0] && n != mesh_files[1]) names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    // From here on the former model is being replaced. The loop below then deletes aa_ files of
    // mode numbers beyond the new count, going up for each phase until the first number that is
    // not there.
    for (const std::string& n : names) rename_into_place((tmp / n).string(), (d / n).string(), n);
    // The modal strains of a former model of more modes would make the
    // folder refused as a model whose files do not belong together.
    for (int p = 1; p <= 9; ++p)
        for (int k = static_cast<int>(model.psi.cols()) + 1; k <= 999; ++k)
            if (!fs::remove(d / ("aa_" + std::to_string(p) + "_" + zero_padded(k, 3) + ".dat"), ec)) break;
}

}  // namespace rom::rve
