// The C interface: handles around the C++ objects, every exception turned
// into a status and a message.
#include <new>
#include <string>
#include <vector>

#include "internal.h"
#include "rompoint/rompoint.h"

// The header only declares the handle types; they are complete here alone, so a C host can hold
// nothing but pointers to them. Each handle comes from new and has to go back to its own free
// function.
struct rompoint_model {
    rompoint::Model model;
};
struct rompoint_workspace {
    rompoint::Workspace ws;
};
// ThreadPool can be neither copied nor moved, so the handle builds it in place from the number of
// threads.
struct rompoint_pool {
    rompoint::ThreadPool pool;
    explicit rompoint_pool(int threads) : pool(threads) {}
};

namespace rompoint::detail {

namespace {
// One per thread, so a failure on one thread cannot replace the reason another is about to read.
thread_local std::string last_message;
}

// Copies the text, so the caller's buffer, such as an exception's what(), may vanish afterwards.
// It must not throw, because it runs inside catch blocks and on the way out to C callers.
void set_message(std::string_view text) noexcept {
    try {
        last_message.assign(text);
    } catch (...) {
        last_message.clear();  // no memory for the message itself
    }
}
// The pointer holds until this thread's next message is set. The functions here do not clear it on
// success, so it means something only right after a failure.
const char* message() noexcept { return last_message.c_str(); }

}  // namespace rompoint::detail

namespace {

using rompoint::detail::set_message;

// Returns the status so that a check can end with "return invalid(...)". Functions that return a
// count or a flag drop it and return their own value, -1 or 0.
int invalid(const char* what) {
    set_message(what);
    return ROMPOINT_INVALID_ARGUMENT;
}

int out_of_memory() {
    set_message("out of memory");
    return ROMPOINT_OUT_OF_MEMORY;
}

// Sets *handle to what `make` returns; *handle stays null when it throws: a
// library error is `error` with the error's message.
template <class Handle, class Make>
int make_handle(Handle** handle, int error, Make make) {
    *handle = nullptr;
    // The handle is assigned only once make has returned, so after a failure it is null, and
    // passing it to the free function does nothing.
    try {
        *handle = make();
        return ROMPOINT_CONVERGED;
    } catch (const rompoint::Error& e) {
        // The caller picks the status, since the same exception type means ROMPOINT_LOAD_ERROR for
        // a model and ROMPOINT_INVALID_ARGUMENT for a pool.
        set_message(e.what());
        return error;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

}  // namespace

extern "C" {

// On success the caller owns *model and ends it with rompoint_model_free. The new stands inside
// the lambda, so running out of memory there becomes a status as well.
int rompoint_model_load(const char* folder, rompoint_model** model) {
    if (!folder || !model) return invalid("rompoint_model_load: a null pointer");
    return make_handle(model, ROMPOINT_LOAD_ERROR, [&] { return new rompoint_model{rompoint::Model::load(folder)}; });
}

// Null is allowed, as for the other two free functions. No thread may still be using the handle.
void rompoint_model_free(rompoint_model* model) { delete model; }

int rompoint_model_modes(const rompoint_model* model) { return model ? model->model.modes() : 0; }
int rompoint_model_phases(const rompoint_model* model) { return model ? model->model.phases() : 0; }
int rompoint_model_components(const rompoint_model* model) { return model ? model->model.component_count() : 0; }
// p counts from 1 and is passed on as given; only the model pointer is checked here.
int rompoint_model_sample_points(const rompoint_model* model, int p) {
    return model ? model->model.sample_points(p) : 0;
}
int rompoint_state_size(const rompoint_model* model) {
    return model ? static_cast<int>(model->model.state_size()) : 0;
}

// The length is taken from the model, not from the caller: state must have room for
// rompoint_state_size() doubles.
int rompoint_initial_state(const rompoint_model* model, double* state) {
    if (!model || !state) return invalid("rompoint_initial_state: a null pointer");
    model->model.initial_state({state, model->model.state_size()});
    return ROMPOINT_CONVERGED;
}

// The workspace fits this model only. The caller owns it and must not let two threads integrate
// with it at once.
int rompoint_workspace_new(const rompoint_model* model, rompoint_workspace** workspace) {
    if (!model || !workspace) return invalid("rompoint_workspace_new: a null pointer");
    *workspace = nullptr;
    try {
        *workspace = new rompoint_workspace{rompoint::Workspace(model->model)};
        return ROMPOINT_CONVERGED;
    } catch (const std::bad_alloc&) {
        return out_of_memory();
    }
}

void rompoint_workspace_free(rompoint_workspace* workspace) { delete workspace; }

int rompoint_integrate(const rompoint_model* model, rompoint_workspace* workspace, const double* strain,
                       const double* state_old, double* state_new, double* stress, double* tangent) {
    return rompoint_integrate_dt(model, workspace, 0.0, strain, state_old, state_new, stress, tangent);
}

// Checks the pointers, finds a workspace, wraps the bare pointers in spans of the model's sizes
// and hands them to Model::integrate. C passes no lengths, so arrays that are too short cannot be
// noticed here.
int rompoint_integrate_dt(const rompoint_model* model, rompoint_workspace* workspace, double dt, const double* strain,
                          const double* state_old, double* state_new, double* stress, double* tangent) {
    // The workspace is left out of this check because null has a meaning there: use the one this
    // thread keeps.
    if (!model || !strain || !state_old || !state_new || !stress || !tangent)
        return invalid("rompoint_integrate: a null pointer");
    const rompoint::Model& m = model->model;
    rompoint::Workspace* ws = workspace ? &workspace->ws : nullptr;
    if (!ws) {
        // The first use on a thread makes the workspace and may run out of memory. That happens
        // before the integration, so the caller's arrays are still untouched.
        try {
            ws = &rompoint::detail::thread_workspace(m);
        } catch (const std::bad_alloc&) {
            return out_of_memory();
        }
    }
    ws->set_time_step(dt);  // every call states its own time (the user-material entry's does not carry over)
    const std::size_t k = m.state_size(), c = static_cast<std::size_t>(m.component_count());
    const rompoint::Status s =
        m.integrate({strain, c}, {state_old, k}, {state_new, k}, {stress, c}, {tangent, c * c}, *ws);
    // The text moves from the workspace to the thread's message, the only place rompoint_message()
    // reads.
    if (s != rompoint::Status::converged) set_message(ws->message());
    // The cast works because the values 0 to 4 of Status and of rompoint_status agree; a new value
    // must be added to both.
    return static_cast<int>(s);
}

int rompoint_pool_new(int threads, rompoint_pool** pool) {
    if (!pool) return invalid("rompoint_pool_new: a null pointer");
    return make_handle(pool, ROMPOINT_INVALID_ARGUMENT, [&] { return new rompoint_pool(threads); });
}

void rompoint_pool_free(rompoint_pool* pool) { delete pool; }
int rompoint_pool_threads(const rompoint_pool* pool) { return pool ? pool->pool.threads() : 0; }

// equivalent may be null when only the flag is wanted. A null model also gives 0, but sets a
// message and leaves *equivalent as it was.
int rompoint_trained_range(const rompoint_model* model, double* equivalent) {
    if (!model) {
        invalid("rompoint_trained_range: a null model");
        return 0;
    }
    if (equivalent) *equivalent = model->model.trained_equivalent_strain();
    return model->model.has_trained_range() ? 1 : 0;
}

// A null model gives an empty string and not a null pointer, so the result can be printed without
// a check.
const char* rompoint_accuracy_summary(const rompoint_model* model) {
    return model ? model->model.accuracy_summary() : "";
}

long rompoint_outside_training(const rompoint_model* model, long n, const double* strains, unsigned char* flags) {
    // With n = 0 the arrays may be null, since their spans are then empty. The sign is tested
    // before n becomes an unsigned size, where -1 would turn into a huge count.
    if (!model || n < 0 || (n > 0 && (!strains || !flags))) {
        invalid("rompoint_outside_training: a null pointer or a negative count");
        return -1;
    }
    const auto N = static_cast<std::size_t>(n);
    const auto c = static_cast<std::size_t>(model->model.component_count());
    return static_cast<long>(model->model.outside_training({strains, c * N}, {flags, N}));
}

long rompoint_integrate_batch(const rompoint_model* model, rompoint_pool* pool, long n, const double* strains,
                              const double* states_old, double* states_new, double* stresses, double* tangents,
                              int* statuses) {
    return rompoint_integrate_batch_dt(model, pool, n, 0.0, strains, states_old, states_new, stresses, tangents,
                                       statuses);
}

// Returns how many points failed, so 0 is full success and -1 means that nothing was integrated.
// Which points failed is told by statuses alone.
long rompoint_integrate_batch_dt(const rompoint_model* model, rompoint_pool* pool, long n, double dt,
                                 const double* strains, const double* states_old, double* states_new,
                                 double* stresses, double* tangents, int* statuses) {
    if (!model || !pool || n < 0 || (n > 0 && (!strains || !states_old || !states_new || !stresses || !tangents ||
                                               !statuses))) {
        invalid("rompoint_integrate_batch: a null pointer or a negative count");
        return -1;
    }
    const rompoint::Model& m = model->model;
    const auto N = static_cast<std::size_t>(n);
    const std::size_t k = m.state_size(), c = static_cast<std::size_t>(m.component_count());
    // The statuses pass through this thread's scratch (grown, never shrunk):
    // an int array is not an array of the enumeration.
    thread_local std::vector<rompoint::Status> status;
    try {
        // After a batch of 1000 points, one of 10 allocates nothing and uses the first 10 entries;
        // the span below is cut to N, so older entries are not read.
        if (status.size() < N) status.resize(N);
    } catch (const std::bad_alloc&) {
        out_of_memory();
        return -1;
    }
    const std::size_t failed = m.integrate_batch({strains, c * N}, {states_old, k * N}, {states_new, k * N},
                                                 {stresses, c * N}, {tangents, c * c * N}, {status.data(), N}, {},
                                                 pool->pool, dt);
    // Runs on the calling thread after the batch has returned. With N = 0 it does not touch
    // statuses, which may then be null.
    for (std::size_t i = 0; i < N; ++i) statuses[i] = static_cast<int>(status[i]);
    return static_cast<long>(failed);
}

const char* rompoint_message(void) { return rompoint::detail::message(); }

const char* rompoint_version(void) { return rompoint::version(); }
int rompoint_version_number(void) { return rompoint::version_number(); }

const char* rompoint_status_name(int status) {
    // The load and memory codes, 5 and 6, exist only in the C interface and are named here. The
    // range test before the cast lets through 0 to 4 alone: 3 goes to the library's status_name, 7
    // or -1 is "unknown status".
    switch (status) {
    case ROMPOINT_LOAD_ERROR: return "load error";
    case ROMPOINT_OUT_OF_MEMORY: return "out of memory";
    default:
        if (status < 0 || status > ROMPOINT_INVALID_ARGUMENT) return "unknown status";
        return rompoint::status_name(static_cast<rompoint::Status>(status));
    }
}

}  // extern "C"
