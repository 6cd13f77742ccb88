// The Python module rompoint over the C++ interface: a model loaded once,
// states as numpy arrays, one point or N points at once (the batch call on a
// thread pool, without the interpreter lock).
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rompoint/rompoint.hpp"

namespace py = pybind11;
using rompoint::Model;
using rompoint::Status;
using rompoint::ThreadPool;

namespace {

using InArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

// A failed integration of one point, with the status and the message.
struct IntegrationFailure {
    // Becomes both the number e.status and the text e.reason of the Python exception.
    Status status;
    // A copy of the workspace's text, so it stays valid whatever the thread integrates next.
    std::string message;
};

// The pool of integrate_batch calls given none: one thread per hardware
// thread, made on first use and kept for the process.
ThreadPool& default_pool() {
    // If the pool cannot be made, call_once leaves the flag unset: the error reaches the caller
    // and the next call tries again.
    static std::once_flag once;
    static std::unique_ptr<ThreadPool> pool;
    std::call_once(once, [] { pool = std::make_unique<ThreadPool>(0); });
    return *pool;
}

// Turns a failed check into a Python ValueError. The integrate functions call it before they
// release the interpreter lock or take any pointer, so a wrong shape never reaches the model.
void require(bool ok, const std::string& what) {
    if (!ok) throw py::value_error(what);
}

// Writes a shape the way Python prints a tuple, for the error messages: (3,) for one axis, with
// the trailing comma, (5, 3) for two and () for none.
std::string shape_of(const py::array& a) {
    std::string s = "(";
    for (py::ssize_t d = 0; d < a.ndim(); ++d) s += (d ? ", " : "") + std::to_string(a.shape(d));
    return s + (a.ndim() == 1 ? ",)" : ")");
}

// A tangent array whose last two axes are (i, j) = d stress_i / d strain_j
// over the interface's column-major c x c blocks, without a copy.
py::array_t<double> tangents_array(py::ssize_t n, py::ssize_t c, bool batch) {
    // numpy counts strides in bytes, hence the factor d = 8. With c = 3 the strides (8, 24) put
    // element [i, j] at double i + 3 j, which is the column-major place the model writes it to;
    // [0, 1] is double 3. In a batch, point p's block starts 72 p bytes in. Default C-order
    // strides would hand Python the transposed tangent.
    constexpr auto d = static_cast<py::ssize_t>(sizeof(double));
    if (!batch) return py::array_t<double>({c, c}, {d, c * d});
    return py::array_t<double>({n, c, c}, {c * c * d, d, c * d});
}

// Integrates one point with the workspace the calling thread keeps for this model, so Python
// callers need not handle one. The inputs arrive as contiguous double arrays, converted by
// pybind11 where they were not. The results are new arrays, and a failure raises instead of
// returning them.
py::tuple integrate(const Model& model, const InArray& strain, const InArray& state, double dt) {
    const auto k = static_cast<py::ssize_t>(model.state_size());
    const py::ssize_t c = model.component_count();
    const auto uc = static_cast<std::size_t>(c);
    // The spans below are built from c and k and not from the arrays' own lengths, so these two
    // checks are what keeps the model inside the buffers.
    require(strain.ndim() == 1 && strain.shape(0) == c,
            "integrate: strain must have shape (" + std::to_string(c) + ",), not " + shape_of(strain));
    require(state.ndim() == 1 && state.shape(0) == k,
            "integrate: state must have shape (" + std::to_string(k) + ",), not " + shape_of(state));
    py::array_t<double> stress(c), state_new(k);
    py::array_t<double> tangent = tangents_array(1, c, false);
    Status s;
    std::string message;
    {
        // Other Python threads run until the closing brace, so nothing in this block may create,
        // destroy or call a Python object. The buffers outlive it because the arrays are held by
        // this function and its caller. An input that already was a contiguous double array is not
        // copied, so no other thread may write to it meanwhile.
        py::gil_scoped_release unlocked;
        rompoint::Workspace& ws = rompoint::detail::thread_workspace(model);
        ws.set_time_step(dt);  // every call states its own time (the user-material entry's does not carry over)
        // The lengths follow the model: for c = 3 a strain and a stress of 3 doubles and a tangent
        // of 9, for c = 6 they are 6, 6 and 36.
        s = model.integrate({strain.data(), uc}, {state.data(), static_cast<std::size_t>(k)},
                            {state_new.mutable_data(), static_cast<std::size_t>(k)}, {stress.mutable_data(), uc},
                            {tangent.mutable_data(), uc * uc}, ws);
        // Copied at once, since the workspace keeps only the report of its last call. A
        // std::string needs no interpreter lock.
        if (s != Status::converged) message = ws.message();
    }
    // Thrown only after the block has taken the lock back: unwinding releases the result arrays
    // and the translator builds a Python object, and both need it.
    if (s != Status::converged) throw IntegrationFailure{s, message};
    return py::make_tuple(stress, tangent, state_new);
}

// Integrates N points in one call. Unlike integrate it does not raise when points fail: the
// statuses array tells them apart, so the count the model returns is dropped. A point's stress and
// tangent are to be read only where its status is CONVERGED. N = 0 passes the checks and gives
// empty arrays.
py::tuple integrate_batch(const Model& model, const InArray& strains, const InArray& states, ThreadPool* pool,
                          double dt) {
    const auto k = static_cast<py::ssize_t>(model.state_size());
    const py::ssize_t c = model.component_count();
    const auto uc = static_cast<std::size_t>(c);
    require(strains.ndim() == 2 && strains.shape(1) == c,
            "integrate_batch: strains must have shape (N, " + std::to_string(c) + "), not " + shape_of(strains));
    const py::ssize_t n = strains.shape(0);
    // The number of states is checked against the strains' N, so both arrays describe the same
    // points.
    require(states.ndim() == 2 && states.shape(0) == n && states.shape(1) == k,
            "integrate_batch: states must have shape (" + std::to_string(n) + ", " + std::to_string(k) + "), not " +
                shape_of(states));
    const auto un = static_cast<std::size_t>(n), uk = static_cast<std::size_t>(k);
    py::array_t<double> stresses({n, c}), states_new({n, k});
    py::array_t<double> tangents = tangents_array(n, c, true);
    py::array_t<int> statuses(n);
    // None arrives as a null pointer and selects the shared pool. It is fetched while the lock is
    // still held, before any point is integrated, so an error in making it leaves nothing half
    // done.
    ThreadPool& p = pool ? *pool : default_pool();
    {
        // A pool runs one batch at a time and other callers wait for it. Waiting with the
        // interpreter lock held would stop every other Python thread too.
        py::gil_scoped_release unlocked;
        // Status is an int-sized enum: the statuses array is written in place.
        static_assert(sizeof(Status) == sizeof(int));
        // Lengths are totals over all points: with c = 3 and N = 100, 300 strain values and 900
        // tangent values. The empty span stands in the place of the iteration counts, which Python
        // is not given.
        model.integrate_batch({strains.data(), uc * un}, {states.data(), uk * un},
                              {states_new.mutable_data(), uk * un}, {stresses.mutable_data(), uc * un},
                              {tangents.mutable_data(), uc * uc * un},
                              {reinterpret_cast<Status*>(statuses.mutable_data()), un}, {}, p, dt);
    }
    return py::make_tuple(stresses, tangents, states_new, statuses);
}

// Gives a flag per point and the number of flags set. The model writes unsigned char and numpy
// wants bool, so the flags pass through a vector and are converted one by one.
py::tuple outside_training(const Model& model, const InArray& strains) {
    const py::ssize_t c = model.component_count();
    if (strains.ndim() != 2 || strains.shape(1) != c)
        throw py::value_error("outside_training: strains must have shape (N, " + std::to_string(c) + "), not " +
                              shape_of(strains));
    const auto n = static_cast<std::size_t>(strains.shape(0));
    py::array_t<bool> flags(static_cast<py::ssize_t>(n));
    std::vector<unsigned char> f(n);
    const std::size_t count = model.outside_training({strains.data(), static_cast<std::size_t>(c) * n}, {f.data(), n});
    for (std::size_t i = 0; i < n; ++i) flags.mutable_data()[i] = f[i] != 0;
    return py::make_tuple(flags, count);
}

}  // namespace

// Registration order matters here: Error is made first because IntegrationError takes it as its
// base, and ThreadPool comes before Model so that the signature of Model.integrate_batch can name
// the Python class.
PYBIND11_MODULE(rompoint, mod) {
    mod.doc() = "The reduced-order material point: load a model once, integrate points with their own states.";
    mod.attr("__version__") = rompoint::version();

    // rompoint.Error: a model that cannot be loaded, a pool that cannot be
    // made; rompoint.IntegrationError (one of them): an increment that failed.
    static py::exception<rompoint::Error> error =
        py::register_exception<rompoint::Error>(mod, "Error", PyExc_RuntimeError);
    // With Error as base, "except rompoint.Error" catches failed increments too. It has its own
    // translator below because register_exception passes on only what(), while this one also
    // carries a status. Static, so that the translator can use it without a capture.
    static py::exception<IntegrationFailure> failure(mod, "IntegrationError", error.ptr());
    py::register_exception_translator([](std::exception_ptr p) {
        try {
            if (p) std::rethrow_exception(p);
        } catch (const IntegrationFailure& f) {
            // The cast to a plain object makes this a call of the Python class, which returns an
            // instance that can take attributes. The call operator of py::exception itself would
            // set the error with the message alone.
            py::object e = py::reinterpret_borrow<py::object>(failure.ptr())(f.message);
            e.attr("status") = static_cast<int>(f.status);
            e.attr("reason") = rompoint::status_name(f.status);
            // Raises this very instance, attributes included. Any exception type not caught here
            // leaves the translator again, and pybind11 offers it to the next one.
            PyErr_SetObject(failure.ptr(), e.ptr());
        }
    });

    // Plain integers, so that they compare directly with the statuses array of integrate_batch and
    // with e.status.
    mod.attr("CONVERGED") = static_cast<int>(Status::converged);
    mod.attr("NOT_CONVERGED") = static_cast<int>(Status::not_converged);
    mod.attr("SINGULAR") = static_cast<int>(Status::singular);
    mod.attr("LAW_FAILURE") = static_cast<int>(Status::law_failure);
    mod.attr("INVALID_ARGUMENT") = static_cast<int>(Status::invalid_argument);
    // Status has int as its fixed underlying type, so the cast is defined for any number Python
    // passes.
    mod.def("status_name", [](int s) { return rompoint::status_name(static_cast<Status>(s)); }, py::arg("status"),
            "A short English name of a status number.");

    py::class_<ThreadPool>(mod, "ThreadPool", "Threads for integrate_batch (0: one per hardware thread).")
        .def(py::init<int>(), py::arg("threads") = 0)
        .def_property_readonly("threads", &ThreadPool::threads);

    py::class_<Model>(mod, "Model",
                      "A reduced model loaded once from its folder (model files and materials.toml when present).")
        .def(py::init([](const std::string& folder) { return Model::load(folder); }), py::arg("folder"))
        .def_property_readonly("modes", &Model::modes)
        .def_property_readonly("phases", &Model::phases)
        .def_property_readonly("state_size", &Model::state_size)
        .def_property_readonly("components", &Model::component_count,
                               "Strain and stress components of a point: 3 (plane strain: 11, 22, sqrt(2) 12) or 6 "
                               "(3-D: 11, 22, 33, sqrt(2) 23, sqrt(2) 13, sqrt(2) 12).")
        .def("sample_points", &Model::sample_points, py::arg("phase"), "Sample points of phase 1 .. phases.")
        .def_property_readonly("has_trained_range", &Model::has_trained_range)
        .def_property_readonly("accuracy_summary", [](const Model& m) { return std::string(m.accuracy_summary()); },
                               "What accuracy.toml says of the model's accuracy, one line ('' without one).")
        .def_property_readonly("trained_equivalent_strain", &Model::trained_equivalent_strain,
                               "The largest equivalent strain of the training (accuracy.toml; 0 without).")
        .def("outside_training", &outside_training, py::arg("strains"),
             "strains (N, c) -> (flags (N,) of the points beyond the trained equivalent strain, their count); "
             "all False without a trained range.")
        .def(
            "initial_state",
            [](const Model& m) {
                py::array_t<double> s(static_cast<py::ssize_t>(m.state_size()));
                m.initial_state({s.mutable_data(), m.state_size()});
                return s;
            },
            "The state of a point at rest (state_size values).")
        .def(
            "initial_states",
            [](const Model& m, py::ssize_t n) {
                // Checked before the array is made, so a negative n is a ValueError with this
                // text. n = 0 gives an array of shape (0, state_size).
                require(n >= 0, "initial_states: a negative number of points");
                const auto k = static_cast<py::ssize_t>(m.state_size());
                py::array_t<double> s({n, k});
                // The array is contiguous by rows, so state i starts at double i k: with k = 10,
                // state 2 fills doubles 20 to 29.
                for (py::ssize_t i = 0; i < n; ++i)
                    m.initial_state({s.mutable_data() + i * k, static_cast<std::size_t>(k)});
                return s;
            },
            py::arg("n"), "n states at rest, shape (n, state_size).")
        .def("integrate", &integrate, py::arg("strain"), py::arg("state"), py::arg("dt") = 0.0,
             "One increment: strain (c,) at its end (c = components; plane strain 11, 22, sqrt(2) 12), state at "
             "its start -> (stress (c,), tangent (c, c) with [i, j] = d stress_i / d strain_j, state at its end). "
             "dt: the increment's time (s) for phases with a viscosity (0: rate-independent). Raises IntegrationError.")
        .def("integrate_batch", &integrate_batch, py::arg("strains"), py::arg("states"), py::arg("pool") = nullptr,
             py::arg("dt") = 0.0,
             "N points at once on a thread pool (default: all hardware threads), without the interpreter lock: "
             "strains (N, c), states (N, state_size) -> (stresses (N, c), tangents (N, c, c), states (N, "
             "state_size), statuses (N,)). A failed point keeps its state; its status says why. Bit for bit the "
             "results of integrate() point by point; dt: every increment's time, as integrate's.");
}
