#include "fe2/material.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "toolkit/error.h"
#include "laws/laws.h"
#include "reduced/loader.h"
#include "reduced/macroumat.h"
#include "laws/materials.h"
#include "reduced/model.h"
#include "rompoint/rompoint.hpp"
#include "cell/fullfield.h"
#include "cell/mesh.h"

namespace rom::fe2 {

namespace {

constexpr int ndim = 2, ntens = 3, nhist = 7;

}  // namespace

struct ReducedMaterial::Impl {
    explicit Impl(const std::filesystem::path& folder) : model(load(folder)) {}
    static rompoint::Model load(const std::filesystem::path& folder) {
        try {
            return rompoint::Model::load(folder.string());
        } catch (const rompoint::Error& e) {
            fail_input(e.what());
        }
    }
    microstrctrvs m;        // the model's tables, for the out-of-plane stress and the plastic strain
    rompoint::Model model;  // the library's model: the points are integrated by its batch call
    mutable std::unique_ptr<rompoint::ThreadPool> pool;
};

ReducedMaterial::ReducedMaterial(const std::filesystem::path& folder) : folder_(folder) {
    // The project's loader first: its errors name the file and the line.
    microstrctrvs m;
    setmicrostrctrvs(m, ndim, 4, Console(), folder);
    // The laws of the folder's materials.toml where it has one (checked
    // against the record of the laws the model was made with).
    use_folder_materials(m, folder, nullptr);
    impl_ = std::make_unique<Impl>(folder);
    impl_->m = std::move(m);
    if (impl_->model.state_size() != static_cast<std::size_t>(impl_->m.nn) + history_half(impl_->m, nhist))
        fail_input(folder.string() + ": the library reads another model from this folder than the loader does");
}

ReducedMaterial::~ReducedMaterial() = default;

std::size_t ReducedMaterial::state_size() const noexcept { return impl_->model.state_size(); }

int ReducedMaterial::modes() const noexcept { return impl_->model.modes(); }

void ReducedMaterial::initial_state(std::span<double> state) const { impl_->model.initial_state(state); }

void ReducedMaterial::integrate(std::span<const double> strain, std::span<const double> state_old,
                                std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                                std::span<PointStatus> status, int threads, std::string* reason) const {
    const std::size_t n = status.size();
    const int t = std::max(1, threads);
    if (!impl_->pool || impl_->pool->threads() != t) impl_->pool = std::make_unique<rompoint::ThreadPool>(t);
    std::vector<rompoint::Status> st(n);
    std::vector<int> iterations(n, 0);
    impl_->model.integrate_batch(strain, state_old, state_new, stress, tangent, st, iterations, *impl_->pool);
    bool failed = false;
    for (std::size_t q = 0; q < n; ++q) {
        status[q] = {st[q] == rompoint::Status::converged, iterations[q]};
        if (!status[q].converged && !failed) {
            failed = true;
            if (reason) *reason = std::string("the reduced model: ") + rompoint::status_name(st[q]);
        }
    }
}

double ReducedMaterial::stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                                  std::span<const double> state_new) const {
    const microstrctrvs& m = impl_->m;
    const auto nn = static_cast<std::size_t>(m.nn);
    std::array<double, 6> e6{}, s6{}, epsp{};
    std::array<double, 36> c6{};
    double szz = 0.0, energy = 0.0;
    std::size_t offset = nn;  // this phase's first history value in a state
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        const PhaseLaw& law = m.law(p);
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) {
            std::array<double, 3> pt{};
            for (int j = 1; j <= ntens; ++j) {
                double a = 0.0;
                for (int k = 1; k <= m.nn; ++k) a += (*ph.aa)(i, j, k) * state_new[static_cast<std::size_t>(k - 1)];
                pt[static_cast<std::size_t>(j - 1)] = a + strain[static_cast<std::size_t>(j - 1)];
            }
            e6 = {pt[0], pt[1], 0.0, 0.0, 0.0, pt[2]};
            if (law.has_history()) {
                const double* slot = state_old.data() + offset + static_cast<std::size_t>(i - 1) * nhist;
                std::copy(slot, slot + 6, epsp.begin());
                double alpha = slot[6];
                int corrections = 0;
                vonmises_law(law, e6, s6, c6, epsp, alpha, corrections);
            } else {
                elastic_law(law, e6, energy, s6, c6);
            }
            s += (*ph.WW)(i) * s6[2];
        }
        szz += m.vf(p) * s;
        if (law.has_history()) offset += static_cast<std::size_t>(M) * nhist;
    }
    return szz;
}

double ReducedMaterial::plastic_strain(std::span<const double> state) const {
    const microstrctrvs& m = impl_->m;
    std::size_t offset = static_cast<std::size_t>(m.nn);
    double mean = 0.0;
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        if (!m.law(p).has_history()) continue;
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) s += (*ph.WW)(i) * state[offset + static_cast<std::size_t>(i - 1) * nhist + 6];
        mean += m.vf(p) * s;
        offset += static_cast<std::size_t>(M) * nhist;
    }
    return mean;
}

}  // namespace rom::fe2

namespace rom::fe2 {

struct FullFieldMaterial::Impl {
    rve::Mesh mesh;  // before the solver, which refers to it
    std::unique_ptr<rve::FullField> ff;
    std::size_t cell = 0;  // the cell's own state
    std::vector<double> trial;
};

FullFieldMaterial::FullFieldMaterial(const std::filesystem::path& folder) : folder_(folder), impl_(std::make_unique<Impl>()) {
    // The laws as the reduced model of the folder has them (its record checked).
    microstrctrvs m;
    setmicrostrctrvs(m, ndim, 4, Console(), folder);
    use_folder_materials(m, folder, nullptr);
    impl_->mesh = rve::read_mesh(folder);
    rve::SolverOptions opts;
    opts.nph = m.nph;
    opts.laws = m.laws;
    // The tangent is a difference of stresses: they need more digits than a
    // path does, down to a residual near rounding (forces of the unit cell).
    opts.rtol = 1e-9;
    opts.atol = 1e-7;
    impl_->ff = std::make_unique<rve::FullField>(impl_->mesh, opts);
    impl_->cell = impl_->ff->state_size();
    impl_->trial.resize(impl_->cell);
}

FullFieldMaterial::~FullFieldMaterial() = default;

std::size_t FullFieldMaterial::state_size() const noexcept { return impl_->cell + 2; }

void FullFieldMaterial::initial_state(std::span<double> state) const { std::fill(state.begin(), state.end(), 0.0); }

void FullFieldMaterial::integrate(std::span<const double> strain, std::span<const double> state_old,
                                  std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                                  std::span<PointStatus> status, int /*threads*/, std::string* reason) const {
    rve::FullField& ff = *impl_->ff;
    const std::size_t ns = state_size(), cell = impl_->cell;
    const rve::Geometry& g = ff.geometry();
    const Console quiet;
    constexpr double h = 1e-6;  // strain step of the tangent's differences
    for (std::size_t q = 0; q < status.size(); ++q) {
        const auto old = state_old.subspan(q * ns, ns);
        const auto now = state_new.subspan(q * ns, ns);
        const rve::Vec3 eps{strain[3 * q], strain[3 * q + 1], strain[3 * q + 2]};
        try {
            ff.set_state(old.first(cell));
            const rve::StepResult r = ff.solve_step(eps, 1, quiet);
            ff.get_state(now.first(cell));
            double szz = 0.0, alpha = 0.0;
            const std::span<const double> sig = ff.point_stress();
            for (int p = 1; p <= g.ngp; ++p) {
                const double dv = g.dv[static_cast<std::size_t>(p - 1)];
                szz += sig[4 * static_cast<std::size_t>(p - 1) + 2] * dv;
                alpha += ff.point_alpha(p) * dv;
            }
            now[cell] = szz / g.area;
            now[cell + 1] = alpha / g.area;
            for (int i = 0; i < 3; ++i) stress[3 * q + static_cast<std::size_t>(i)] = r.sig[static_cast<std::size_t>(i)];
            // Central differences from the converged cell (its unknowns, the start's history).
            const auto nfree = static_cast<std::ptrdiff_t>(ff.nfree());
            std::copy(now.begin(), now.begin() + nfree, impl_->trial.begin());
            std::copy(old.begin() + nfree, old.begin() + static_cast<std::ptrdiff_t>(cell), impl_->trial.begin() + nfree);
            for (int j = 0; j < 3; ++j) {
                std::array<rve::Vec3, 2> s{};
                for (int side = 0; side < 2; ++side) {
                    rve::Vec3 e = eps;
                    e[static_cast<std::size_t>(j)] += side == 0 ? h : -h;
                    ff.set_state(impl_->trial);
                    s[static_cast<std::size_t>(side)] = ff.solve_step(e, 1, quiet).sig;
                }
                for (int i = 0; i < 3; ++i)
                    tangent[9 * q + static_cast<std::size_t>(i + 3 * j)] =
                        (s[0][static_cast<std::size_t>(i)] - s[1][static_cast<std::size_t>(i)]) / (2 * h);
            }
            status[q] = {true, r.corrections};
        } catch (const Error& e) {
            status[q] = {false, 0};
            if (reason && reason->empty()) *reason = std::string("the unit cell's full-field model: ") + e.what();
        }
    }
}

double FullFieldMaterial::stress_zz(std::span<const double, 3>, std::span<const double>,
                                    std::span<const double> state_new) const {
    return state_new[impl_->cell];
}

double FullFieldMaterial::plastic_strain(std::span<const double> state) const { return state[impl_->cell + 1]; }

}  // namespace rom::fe2
