// The user-material entry: the argument list of structural finite-element
// codes, plane strain or 3-D (as the model is), over the C++ interface. Models are loaded once per
// process, on first use, whichever thread gets there first.
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "internal.h"
#include "reduced/model.h"
#include "toolkit/mandel.h"
#include "rompoint/rompoint.h"

namespace {

using rom::mandel::sqrt2;
constexpr int max_models = 100;  // props(1) = 1 .. 99, 0 for ROMPOINT_MODEL

struct Entry {
    std::optional<rompoint::Model> model;
    std::string folder, error;  // error: why the model is not there
};

std::array<std::atomic<const Entry*>, max_models> entries{};
std::array<std::unique_ptr<Entry>, max_models> owned;
std::mutex loading;
std::atomic<void (*)(const char*, int, int)> handler{nullptr};

// The model of slot k, loaded on the first call that asks for it; a failure
// is kept too, so later calls fail at once with the same message.
const Entry& model_entry(int k) {
    if (const Entry* e = entries[static_cast<std::size_t>(k)].load(std::memory_order_acquire)) return *e;
    std::lock_guard lock(loading);
    if (const Entry* e = entries[static_cast<std::size_t>(k)].load(std::memory_order_relaxed)) return *e;
    auto e = std::make_unique<Entry>();
    const std::string var = k == 0 ? "ROMPOINT_MODEL" : "ROMPOINT_MODEL_" + std::to_string(k);
    if (const char* dir = std::getenv(var.c_str()); dir && *dir) {
        e->folder = dir;
        try {
            e->model = rompoint::Model::load(dir);
        } catch (const rompoint::Error& x) {
            e->error = "rompoint_umat: the model of " + var + ": " + x.what();  // what() begins with the folder
        }
    } else {
        e->error = "rompoint_umat: no model folder: set the environment variable " + var;
    }
    owned[static_cast<std::size_t>(k)] = std::move(e);
    entries[static_cast<std::size_t>(k)].store(owned[static_cast<std::size_t>(k)].get(), std::memory_order_release);
    return *owned[static_cast<std::size_t>(k)];
}

void setup_error(const std::string& text, int noel, int npt, double* pnewdt) {
    rompoint::detail::set_message(text);
    if (auto* h = handler.load()) h(text.c_str(), noel, npt);
    *pnewdt = -1.0;
}

// The slot props(1) names: 0 without properties.
// What a point's state holds, for the nstatv message: the mode coefficients
// and the history values per sample point of the phases with history (7 for
// isotropic hardening, six more per backstress).
std::string state_contents(const rompoint::Model& model) {
    const rom::microstrctrvs& m = model.micro();
    std::string per_phase;
    bool all_slots = true;
    for (int p = 1; p <= m.nph; ++p) {
        const rom::PhaseLaw& law = m.law(p);
        if (!law.has_history() || m.phase(p).M <= 0) continue;
        const int n = law.history_size();
        all_slots = all_slots && n == rom::history_slots;
        per_phase += (per_phase.empty() ? "" : ", ") + std::to_string(n) + (per_phase.empty() ? " history values per sample point of phase " : " of phase ") + std::to_string(p);
    }
    const std::string modes = std::to_string(model.modes()) + " mode coefficients and ";
    if (all_slots) return modes + "7 history values per sample point of each plastic phase";
    return modes + per_phase;
}

int model_slot(const double* props, int nprops) {
    if (nprops < 1 || !props || props[0] == 0.0) return 0;
    const double k = props[0];
    return k >= 1 && k < max_models && k == std::floor(k) ? static_cast<int>(k) : -1;
}

// The host's six (11, 22, 33, 12, 13, 23; engineering shears gamma = 2 eps)
// at these places of the model's (11, 22, 33, sqrt2 23, sqrt2 13, sqrt2 12).
constexpr int solid_slot[6] = {0, 1, 2, 5, 4, 3};

// The 3-D increment: sqrt2 eps_ij = gamma_ij / sqrt2 in, sigma_ij =
// (sqrt2 sigma_ij) / sqrt2 out; D(i, j) = d stress_i / d strain_j gains
// 1/sqrt2 for each shear index (both: a half).
void solid_point(const rompoint::Model& model, rompoint::Workspace& ws, double* stress, std::span<double> state,
                 double* ddsdde, const double* stran, const double* dstran, double* pnewdt) {
    double eps[6], sig[6], c[36];
    for (int h = 0; h < 6; ++h) {
        const double e = stran[h] + dstran[h];
        eps[solid_slot[h]] = h < 3 ? e : e / sqrt2;
    }
    if (model.integrate(eps, state, state, sig, c, ws) != rompoint::Status::converged) {
        rompoint::detail::set_message(ws.message());
        if (*pnewdt > 0.5) *pnewdt = 0.5;
        return;
    }
    for (int h = 0; h < 6; ++h) stress[h] = h < 3 ? sig[solid_slot[h]] : sig[solid_slot[h]] / sqrt2;
    for (int j = 0; j < 6; ++j)
        for (int i = 0; i < 6; ++i) {
            double d = c[solid_slot[i] + 6 * solid_slot[j]];
            if (i >= 3 && j >= 3)
                d = d * 0.5;
            else if (i >= 3 || j >= 3)
                d = d / sqrt2;
            ddsdde[i + 6 * j] = d;
        }
}

}  // namespace

extern "C" {

void rompoint_umat_(double* stress, double* statev, double* ddsdde, double* /*sse*/, double* /*spd*/,
                    double* /*scd*/, double* /*rpl*/, double* /*ddsddt*/, double* /*drplde*/, double* /*drpldt*/,
                    const double* stran, const double* dstran, const double* /*time*/, const double* dtime,
                    const double* /*temp*/, const double* /*dtemp*/, const double* /*predef*/,
                    const double* /*dpred*/, const char* /*cmname*/, const int* ndi, const int* nshr,
                    const int* ntens, const int* nstatv, const double* props, const int* nprops,
                    const double* /*coords*/, const double* /*drot*/, double* pnewdt, const double* /*celent*/,
                    const double* /*dfgrd0*/, const double* /*dfgrd1*/, const int* noel, const int* npt,
                    const int* /*layer*/, const int* /*kspt*/, const int* /*kstep*/, const int* /*kinc*/,
                    std::size_t /*cmname_length*/) {
    const int element = noel ? *noel : 0, point = npt ? *npt : 0;
    try {
        const bool plane_args = *ntens == 4 && *ndi == 3 && *nshr == 1;
        if (!plane_args && !(*ntens == 6 && *ndi == 3 && *nshr == 3)) {
            setup_error("rompoint_umat: plane strain only (ntens = 4, ndi = 3, nshr = 1); got ntens = " +
                            std::to_string(*ntens) + ", ndi = " + std::to_string(*ndi) +
                            ", nshr = " + std::to_string(*nshr),
                        element, point, pnewdt);
            return;
        }
        const int k = model_slot(props, *nprops);
        if (k < 0) {
            setup_error("rompoint_umat: props(1) must be 0 or a model number 1 .. 99 (ROMPOINT_MODEL_<k>); got " +
                            std::to_string(props[0]),
                        element, point, pnewdt);
            return;
        }
        const Entry& e = model_entry(k);
        if (!e.model) {
            setup_error(e.error, element, point, pnewdt);
            return;
        }
        const rompoint::Model& model = *e.model;
        // The host's arguments state plane strain or 3-D; the model must be of the same.
        const bool solid = model.component_count() == 6;
        if (solid != (*ntens == 6)) {
            setup_error("rompoint_umat: the model " + e.folder + (solid ? " is 3-D (ntens = 6, ndi = 3, nshr = 3)"
                                                                        : " is plane strain (ntens = 4, ndi = 3, nshr = 1)") +
                            "; the material point has ntens = " + std::to_string(*ntens) + ", ndi = " +
                            std::to_string(*ndi) + ", nshr = " + std::to_string(*nshr),
                        element, point, pnewdt);
            return;
        }
        const std::size_t need = model.state_size();
        if (*nstatv < 0 || static_cast<std::size_t>(*nstatv) < need) {
            setup_error("rompoint_umat: the model " + e.folder + " needs nstatv >= " + std::to_string(need) + " (" +
                            state_contents(model) + "); the material has nstatv = " + std::to_string(*nstatv),
                        element, point, pnewdt);
            return;
        }
        rompoint::Workspace& ws = rompoint::detail::thread_workspace(model);
        ws.set_time_step(dtime ? *dtime : 0.0);  // for phases with a viscosity

        if (solid) {
            solid_point(model, ws, stress, {statev, need}, ddsdde, stran, dstran, pnewdt);
            return;
        }
        // (11, 22, gamma12) to (11, 22, sqrt2 eps12): sqrt2 eps12 = gamma12 / sqrt2.
        const double eps[3] = {stran[0] + dstran[0], stran[1] + dstran[1], (stran[3] + dstran[3]) / sqrt2};
        double sig[3], c[9];
        const std::span<double> state(statev, need);
        if (model.integrate(eps, state, state, sig, c, ws) != rompoint::Status::converged) {
            rompoint::detail::set_message(ws.message());
            if (*pnewdt > 0.5) *pnewdt = 0.5;
            return;
        }
        stress[0] = sig[0];
        stress[1] = sig[1];
        stress[2] = 0.0;
        stress[3] = sig[2] / sqrt2;
        // D(i, j) = d stress_i / d strain_j with the factor 1/sqrt2 of each
        // shear index: 12 from sqrt2 12 in the stress, gamma12 in the strain.
        const int row[4] = {0, 1, -1, 2};
        for (int j = 0; j < 4; ++j)
            for (int i = 0; i < 4; ++i) {
                double d = 0.0;
                if (row[i] >= 0 && row[j] >= 0) {
                    d = c[row[i] + 3 * row[j]];
                    if (i == 3 && j == 3)
                        d = d * 0.5;
                    else if (i == 3 || j == 3)
                        d = d / sqrt2;
                }
                ddsdde[i + 4 * j] = d;
            }
    } catch (const std::bad_alloc&) {
        setup_error("rompoint_umat: out of memory", element, point, pnewdt);
    }
}

void rompoint_sdvini_(double* statev, const double* /*coords*/, const int* nstatv, const int* /*ncrds*/,
                      const int* noel, const int* npt, const int* /*layer*/, const int* /*kspt*/) {
    const Entry& e = model_entry(0);
    double ignored = 1.0;
    if (!e.model) {
        setup_error(e.error, noel ? *noel : 0, npt ? *npt : 0, &ignored);
        return;
    }
    const std::size_t need = e.model->state_size();
    if (*nstatv < 0 || static_cast<std::size_t>(*nstatv) < need) {
        setup_error("rompoint_sdvini: the model " + e.folder + " needs nstatv >= " + std::to_string(need),
                    noel ? *noel : 0, npt ? *npt : 0, &ignored);
        return;
    }
    e.model->initial_state({statev, need});
}

int rompoint_umat_nstatv(int k) {
    if (k < 0 || k >= max_models) return -1;
    try {
        const Entry& e = model_entry(k);
        if (!e.model) {
            rompoint::detail::set_message(e.error);
            return -1;
        }
        return static_cast<int>(e.model->state_size());
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void rompoint_set_message_handler(void (*h)(const char* message, int noel, int npt)) { handler.store(h); }

}  // extern "C"
