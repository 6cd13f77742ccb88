#pragma once
// rompoint: the reduced-order material point of a multi-phase
// microstructure, plane strain or 3-D, as a library for host codes
// (finite-element programs).
//
// A Model is loaded once from a model folder and is then immutable: share it
// between threads freely. Every integration point keeps its own state, a
// plain array of state_size() doubles (the mode coefficients, then the
// history of every sample point of every phase with history), in the host's
// own storage. integrate() takes the strain at the end of an increment and the
// state at its start and gives the stress, the consistent tangent and the
// state at its end. Strains and stresses have component_count() components:
// of a plane-strain model three, 11, 22 and sqrt(2) times 12; of a 3-D model
// six, 11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12. The tangent is their
// square, column-major, d stress_i / d strain_j.
//
// Numerical failures are statuses, never exceptions; the calls print nothing
// unless given a sink and allocate nothing (their scratch is a Workspace, one
// per thread). Only loading a model and making a pool may throw.
#include <cstddef>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#if defined(ROMPOINT_BUILDING)
#define ROMPOINT_API __attribute__((visibility("default")))
#else
#define ROMPOINT_API
#endif

namespace rom {
struct microstrctrvs;
class PointWorkspace;
}  // namespace rom

namespace rompoint {

/// A model that cannot be loaded (missing or malformed files; the message
/// names the file and the line), or a pool that cannot be made.
class ROMPOINT_API Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// How an integration ended. Anything but `converged` leaves the state as it
/// was at the start of the increment and the stress and tangent untouched.
enum class Status : int {
    converged = 0,
    not_converged = 1,     ///< the Newton iteration on the mode coefficients did not converge
    singular = 2,          ///< the reduced system matrix is singular
    law_failure = 3,       ///< a phase law's own iteration failed
    invalid_argument = 4,  ///< an array of the wrong length, a workspace of another model, a strain or
                           ///< state value that is not finite, an accumulated plastic strain below zero
};

/// A short English name of the status ("converged", "not converged", ...).
ROMPOINT_API const char* status_name(Status s) noexcept;

/// The library's version, "major.minor.patch" (the programs' --version).
ROMPOINT_API const char* version() noexcept;
/// The same as one number: 10000 major + 100 minor + patch.
ROMPOINT_API int version_number() noexcept;

class Workspace;
class ThreadPool;
class Model;
namespace detail {
/// The workspace the calling thread keeps for `model` (made on first use).
ROMPOINT_API Workspace& thread_workspace(const Model& model);
/// Access for the programs built with this project's sources (not part of
/// the installed interface).
struct ProjectAccess;
}

class ROMPOINT_API Model {
public:
    /// Strain and stress components of a point of a plane-strain model (kept
    /// for the hosts written before 3-D models; component_count() is the
    /// loaded model's own).
    static constexpr int components = 3;
    /// Strain and stress components of a point of this model: 3 (plane
    /// strain) or 6 (a 3-D model). Every array below is sized by it (n):
    /// strains and stresses n per point, tangents n x n.
    int component_count() const noexcept;

    /// Loads the model files of `folder`, or the packed model file
    /// `rvereduce pack` wrote; the loader's report (what it found) goes to
    /// `report` if given. Throws Error.
    static Model load(const std::string& folder, std::ostream* report = nullptr);

    int modes() const noexcept;
    int phases() const noexcept;
    /// Sample points of phase p (1 .. phases()).
    int sample_points(int p) const noexcept;
    /// Length of a point's state.
    std::size_t state_size() const noexcept;
    /// Writes the state of a point at rest (state_size() values).
    void initial_state(std::span<double> state) const noexcept;

    /// Integrates one increment of one point: `strain` (n) at the end of the
    /// increment, `state_old` (state_size()) at its start; on success
    /// `stress` (n), `tangent` (n x n) and `state_new` (state_size(); may be
    /// `state_old` itself). The Newton iteration's lines go to `sink` if
    /// given. Any failure: see Status; ws.message() says what happened.
    Status integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> state_new,
                     std::span<double> stress, std::span<double> tangent, Workspace& ws,
                     std::ostream* sink = nullptr) const noexcept;

    /// Integrates n points at once on the pool's threads, each point as
    /// integrate() would (quietly): point i's strain is strains[n i .. n i + n),
    /// its state states_old[k i .. k i + k) (k = state_size()), its results
    /// at the same places of states_new (may be states_old), stresses (N x n),
    /// tangents (N x n x n) and statuses[i] (N points). The results are those of the serial
    /// loop, bit for bit, whatever the number of threads. Returns the number
    /// of points that failed (or, all arrays of wrong length, n with every
    /// status invalid_argument where it fits).
    std::size_t integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                std::span<double> states_new, std::span<double> stresses, std::span<double> tangents,
                                std::span<Status> statuses, ThreadPool& pool) const noexcept;
    /// The same, and iterations[i]: the Newton corrections of point i's mode
    /// coefficients (where it failed, those made before it did). A host that
    /// shows the model's effort per point (a field of a macroscopic run)
    /// reads them here.
    std::size_t integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                std::span<double> states_new, std::span<double> stresses, std::span<double> tangents,
                                std::span<Status> statuses, std::span<int> iterations, ThreadPool& pool) const noexcept;
    /// The same with every point's increment lasting `time_step` seconds, for
    /// phases with a viscosity (0: rate-independent, what the calls above
    /// integrate; other laws ignore it).
    std::size_t integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                std::span<double> states_new, std::span<double> stresses, std::span<double> tangents,
                                std::span<Status> statuses, std::span<int> iterations, ThreadPool& pool,
                                double time_step) const noexcept;

    /// Whether the model's folder records the range it was trained on
    /// (accuracy.toml, written by rvereduce validate).
    bool has_trained_range() const noexcept;
    /// The one line of what the record says of the model's accuracy
    /// ("accuracy.toml: validated on 5 paths, largest error 0.71 % ..."),
    /// empty without a record; the programs print it when they load a model.
    const char* accuracy_summary() const noexcept;
    /// The largest equivalent strain of the training (0 without a range):
    /// eps_eq = sqrt(2/3 e':e') of the in-plane strain, eps33 = 0.
    double trained_equivalent_strain() const noexcept;
    /// Whether `strain` (n) lies outside the trained range: its equivalent
    /// strain above trained_equivalent_strain(). Always false without a range.
    bool outside_training(std::span<const double> strain) const noexcept;
    /// The flag of N points at once: flags[i] for strains[n i .. n i + n); returns
    /// how many are outside (0 and every flag 0 without a range; arrays of
    /// wrong length: 0 and nothing written).
    std::size_t outside_training(std::span<const double> strains, std::span<unsigned char> flags) const noexcept;

    /// The loaded micro model (for code built with this project's sources).
    const rom::microstrctrvs& micro() const noexcept;

private:
    struct Data;
    explicit Model(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
    std::shared_ptr<const Data> data_;
    friend class Workspace;
    friend class ThreadPool;
    friend struct detail::ProjectAccess;
};

/// Scratch of integrate() for one model; one thread uses it at a time.
class ROMPOINT_API Workspace {
public:
    explicit Workspace(const Model& model);
    ~Workspace();
    Workspace(Workspace&&) noexcept;
    Workspace& operator=(Workspace&&) noexcept;

    /// What the last failing integrate() reported ("" after a success).
    const char* message() const noexcept;
    /// The time (s) of the increments integrate() takes next, for phases with
    /// a viscosity (0, the start: rate-independent; other laws ignore it).
    void set_time_step(double dt) noexcept;

private:
    std::unique_ptr<rom::PointWorkspace> impl_;
    friend class Model;
    friend Workspace& detail::thread_workspace(const Model&);
};

/// Threads for integrate_batch: `threads` in all, the calling thread one of
/// them (0: one per core this process may run on). One batch at a time runs on a pool;
/// other callers wait their turn. More than max_threads(), or threads the
/// system will not start, are an Error (the threads started are ended first).
class ROMPOINT_API ThreadPool {
public:
    explicit ThreadPool(int threads = 0);
    /// The most threads a pool may have: 4 per usable core, at least 64.
    static int max_threads() noexcept;
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    friend class Model;
};

}  // namespace rompoint
