// The C++ interface over the project's material point (rompoint/point.h):
// the model held behind a shared pointer, the workspace, the thread pool and
// the batch call.
#include <algorithm>
#include <optional>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "api/src/project.h"
#include "toolkit/cores.h"
#include "toolkit/error.h"
#include "toolkit/version.h"
#include "reduced/loader.h"
#include "reduced/modelfiles.h"
#include "reduced/range.h"
#include "laws/materials.h"
#include "reduced/point.h"
#include "internal.h"
#include "rompoint/rompoint.hpp"

namespace rompoint {

namespace {

Status status_of(rom::PointStatus s) noexcept { return static_cast<Status>(static_cast<int>(s)); }


}  // namespace

const char* version() noexcept { return rom::version(); }
int version_number() noexcept { return rom::version_number(); }

const char* status_name(Status s) noexcept {
    switch (s) {
    case Status::converged: return "converged";
    case Status::not_converged: return "not converged";
    case Status::singular: return "singular reduced matrix";
    case Status::law_failure: return "law failure";
    case Status::invalid_argument: return "invalid argument";
    }
    return "unknown status";
}

struct Model::Data {
    rom::microstrctrvs m;
    std::size_t state_size = 0;
    std::optional<rom::TrainedLimit> limit;  // accuracy.toml's trained range, if the folder has one
    std::string accuracy;                    // its one-line summary, or empty
};

Model detail::ProjectAccess::load_unwrapped(const std::string& folder, std::ostream* report) {
    auto data = std::make_shared<Model::Data>();
    const rom::Console out = report ? rom::Console(*report) : rom::Console();
    // A packed model (rvereduce pack) loads from its files unpacked for the load only.
    const rom::ModelSource source(folder);
    // Plane strain, or the 3-D model that modeldata.dat marks ("ndim=3 nen=8").
    rom::setmicrostrctrvs(data->m, rom::model_kinematics(source.folder()), out, source.folder());
    rom::use_folder_materials(data->m, source.folder(), report ? &out : nullptr);
    data->state_size = rom::point_state_size(data->m);
    data->limit = rom::read_trained_limit(source.folder());
    if (data->limit) data->accuracy = rom::accuracy_summary(*data->limit);
    return Model(std::move(data));
}

Model Model::load(const std::string& folder, std::ostream* report) {
    try {
        return detail::ProjectAccess::load_unwrapped(folder, report);
    } catch (const rom::Error& e) {
        // The loader names the file within the folder; a host loads several.
        throw Error(folder + ": " + e.what());
    } catch (const std::bad_alloc&) {
        throw Error(folder + ": out of memory while loading the model");
    }
}

int Model::modes() const noexcept { return data_->m.nn; }
int Model::phases() const noexcept { return data_->m.nph; }
int Model::sample_points(int p) const noexcept {
    return p >= 1 && p <= data_->m.nph ? std::max(data_->m.phase(p).M, 0) : 0;
}
std::size_t Model::state_size() const noexcept { return data_->state_size; }
int Model::component_count() const noexcept { return data_->m.kin.ncomp; }
void Model::initial_state(std::span<double> state) const noexcept {
    if (state.size() == data_->state_size) rom::point_initial_state(data_->m, state);
}
const rom::microstrctrvs& Model::micro() const noexcept { return data_->m; }

bool Model::has_trained_range() const noexcept { return data_->limit.has_value(); }
const char* Model::accuracy_summary() const noexcept { return data_->accuracy.c_str(); }
double Model::trained_equivalent_strain() const noexcept { return data_->limit ? data_->limit->equivalent : 0.0; }
bool Model::outside_training(std::span<const double> strain) const noexcept {
    const auto n = static_cast<std::size_t>(component_count());
    return data_->limit && strain.size() == n && rom::outside_training(*data_->limit, strain);
}
std::size_t Model::outside_training(std::span<const double> strains, std::span<unsigned char> flags) const noexcept {
    const auto n = static_cast<std::size_t>(component_count());
    if (strains.size() != n * flags.size()) return 0;
    std::size_t count = 0;
    for (std::size_t i = 0; i < flags.size(); ++i) {
        const bool out = data_->limit && rom::outside_training(*data_->limit, strains.subspan(n * i, n));
        flags[i] = out ? 1 : 0;
        count += out ? 1 : 0;
    }
    return count;
}

Status Model::integrate(std::span<const double> strain, std::span<const double> state_old,
                        std::span<double> state_new, std::span<double> stress, std::span<double> tangent,
                        Workspace& ws, std::ostream* sink) const noexcept {
    const rom::Console out = sink ? rom::Console(*sink) : rom::Console();
    return status_of(rom::integrate_point(data_->m, strain, state_old, state_new, stress, tangent, *ws.impl_, out));
}

Workspace::Workspace(const Model& model) : impl_(std::make_unique<rom::PointWorkspace>(model.data_->m)) {}
Workspace::~Workspace() = default;
Workspace::Workspace(Workspace&&) noexcept = default;
Workspace& Workspace::operator=(Workspace&&) noexcept = default;
const char* Workspace::message() const noexcept { return impl_ ? impl_->message() : "a moved-from workspace"; }
void Workspace::set_time_step(double dt) noexcept {
    if (impl_) impl_->set_time_step(dt);
}

Workspace& detail::thread_workspace(const Model& model) {
    thread_local std::unique_ptr<Workspace> ws;
    if (!ws || !ws->impl_->fits(model.micro())) {
        ws.reset();
        ws = std::make_unique<Workspace>(model);
    }
    return *ws;
}

// Persistent workers woken for every job; the calling thread is worker 0.
struct ThreadPool::Impl {
    using Job = void (*)(void* context, int worker);

    explicit Impl(int n) : size(n) {
        try {
            workers.reserve(static_cast<std::size_t>(n - 1));
            for (int w = 1; w < n; ++w) workers.emplace_back([this, w] { work(w); });
            workspaces.resize(static_cast<std::size_t>(n));
        } catch (...) {
            // The threads already started wait for work: end them, or the
            // pool's members would be destroyed under them.
            halt();
            throw;
        }
    }
    ~Impl() { halt(); }
    void halt() noexcept {
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        wake.notify_all();
        for (std::thread& t : workers) t.join();
        workers.clear();
    }

    void work(int w) {
        std::uint64_t seen = 0;
        for (;;) {
            std::unique_lock lock(mu);
            wake.wait(lock, [&] { return stop || generation != seen; });
            if (stop) return;
            seen = generation;
            const Job f = job;
            void* const c = context;
            lock.unlock();
            f(c, w);
            lock.lock();
            if (--running == 0) done.notify_one();
        }
    }

    // Runs f(c, w) for every worker w and returns when all have finished.
    void run(Job f, void* c) {
        {
            std::lock_guard lock(mu);
            job = f;
            context = c;
            running = size - 1;
            ++generation;
        }
        wake.notify_all();
        f(c, 0);
        std::unique_lock lock(mu);
        done.wait(lock, [&] { return running == 0; });
    }

    const int size;
    std::vector<std::thread> workers;
    std::mutex mu;
    std::condition_variable wake, done;
    std::uint64_t generation = 0;
    int running = 0;
    bool stop = false;
    Job job = nullptr;
    void* context = nullptr;

    std::mutex batch;  // one batch at a time owns the workspaces
    std::vector<std::unique_ptr<rom::PointWorkspace>> workspaces;
};

int ThreadPool::max_threads() noexcept { return std::max(64, 4 * rom::usable_cores()); }

ThreadPool::ThreadPool(int threads) {
    if (threads < 0) throw Error("thread pool: a negative number of threads");
    if (threads == 0) threads = rom::usable_cores();
    if (threads > max_threads())
        throw Error("thread pool: " + std::to_string(threads) + " threads asked, more than the " +
                    std::to_string(max_threads()) + " a pool may have (4 per usable core, at least 64)");
    try {
        impl_ = std::make_unique<Impl>(threads);
    } catch (const std::system_error& e) {
        throw Error("thread pool: " + std::to_string(threads) + " threads asked, but the system starts no more: " +
                    e.what());
    } catch (const std::exception& e) {
        throw Error(std::string("thread pool: ") + e.what());
    }
}
ThreadPool::~ThreadPool() = default;
int ThreadPool::threads() const noexcept { return impl_->size; }

namespace {

struct BatchJob {
    const rom::microstrctrvs* m;
    std::size_t n, k, c;  // points, state values and strain components per point
    std::span<const double> strains, states_old;
    std::span<double> states_new, stresses, tangents;
    std::span<Status> statuses;
    std::span<int> iterations;  // empty: not asked for
    double time_step;
    std::vector<std::unique_ptr<rom::PointWorkspace>>* workspaces;
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
};

// Points go out in chunks to whichever worker asks next; every point is
// computed alone from its own inputs, so the schedule cannot change a digit.
void run_chunks(void* context, int w) {
    BatchJob& b = *static_cast<BatchJob*>(context);
    rom::PointWorkspace& ws = *(*b.workspaces)[static_cast<std::size_t>(w)];
    ws.set_time_step(b.time_step);
    const rom::Console quiet;
    constexpr std::size_t chunk = 16;
    std::size_t failed = 0;
    for (;;) {
        const std::size_t first = b.next.fetch_add(chunk, std::memory_order_relaxed);
        if (first >= b.n) break;
        const std::size_t last = std::min(b.n, first + chunk);
        for (std::size_t i = first; i < last; ++i) {
            const rom::PointStatus s = rom::integrate_point(
                *b.m, b.strains.subspan(b.c * i, b.c), b.states_old.subspan(b.k * i, b.k),
                b.states_new.subspan(b.k * i, b.k), b.stresses.subspan(b.c * i, b.c),
                b.tangents.subspan(b.c * b.c * i, b.c * b.c), ws, quiet);
            b.statuses[i] = status_of(s);
            if (!b.iterations.empty()) b.iterations[i] = ws.iterations();
            if (s != rom::PointStatus::converged) ++failed;
        }
    }
    b.failed.fetch_add(failed, std::memory_order_relaxed);
}

}  // namespace

std::size_t Model::integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                   std::span<double> states_new, std::span<double> stresses,
                                   std::span<double> tangents, std::span<Status> statuses,
                                   ThreadPool& pool) const noexcept {
    return integrate_batch(strains, states_old, states_new, stresses, tangents, statuses, {}, pool);
}

std::size_t Model::integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                   std::span<double> states_new, std::span<double> stresses,
                                   std::span<double> tangents, std::span<Status> statuses, std::span<int> iterations,
                                   ThreadPool& pool) const noexcept {
    return integrate_batch(strains, states_old, states_new, stresses, tangents, statuses, iterations, pool, 0.0);
}

std::size_t Model::integrate_batch(std::span<const double> strains, std::span<const double> states_old,
                                   std::span<double> states_new, std::span<double> stresses,
                                   std::span<double> tangents, std::span<Status> statuses, std::span<int> iterations,
                                   ThreadPool& pool, double time_step) const noexcept {
    const std::size_t n = statuses.size(), k = data_->state_size, c = static_cast<std::size_t>(component_count());
    const auto refuse = [&] {
        std::fill(statuses.begin(), statuses.end(), Status::invalid_argument);
        return n;
    };
    if (strains.size() != c * n || states_old.size() != k * n || states_new.size() != k * n ||
        stresses.size() != c * n || tangents.size() != c * c * n || (!iterations.empty() && iterations.size() != n))
        return refuse();
    if (n == 0) return 0;

    ThreadPool::Impl& p = *pool.impl_;
    std::lock_guard lock(p.batch);
    try {
        for (auto& ws : p.workspaces)
            if (!ws || !ws->fits(data_->m)) ws = std::make_unique<rom::PointWorkspace>(data_->m);
    } catch (const std::bad_alloc&) {
        return refuse();
    }
    BatchJob job{&data_->m, n, k, c, strains, states_old, states_new, stresses, tangents, statuses, iterations, time_step,
                 &p.workspaces};
    if (p.size == 1 || n == 1)
        run_chunks(&job, 0);
    else
        p.run(run_chunks, &job);
    return job.failed.load();
}

}  // namespace rompoint
