#include "fe2/material.h"

#include <algorithm>
#include <array>
#include <new>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/mandel.h"
#include "reduced/model.h"
#include "laws/laws.h"
#include "api/src/project.h"
#include "rompoint/rompoint.hpp"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "fe2/index.h"

namespace rom::fe2 {

namespace {

constexpr int ntens = 3, nhist = history_slots;

// The reduced model: the library's model integrates the points in its batch
// call; its tables give the out-of-plane stress and the plastic strain.
class ReducedModel final : public PointMaterial {
public:
    explicit ReducedModel(const std::filesystem::path& folder)
        : PointMaterial(folder), model_(rompoint::detail::ProjectAccess::load_unwrapped(this->folder().string())) {
        if (model_.component_count() != ntens)
            fail_input(folder.string() + ": a 3-D model (modeldata.dat ndim=3) on a plane-strain part: it needs a plane "
                                         "model, or the part a 3-D mesh (volume elements)");
    }

    std::size_t state_size() const noexcept override { return model_.state_size(); }
    int modes() const noexcept override { return model_.modes(); }
    void initial_state(std::span<double> state) const override { model_.initial_state(state); }
    void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                   std::span<double> tangent, std::span<double> state_new, std::span<IntegrationOutcome> outcome,
                   int threads, std::string* reason) const override;
    double stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                     std::span<const double> state_new) const override;
    double plastic_strain(std::span<const double> state) const override;
    bool has_trained_range() const noexcept override { return model_.has_trained_range(); }
    bool outside_training(std::span<const double, 3> strain) const noexcept override {
        return model_.outside_training(strain);
    }

private:
    rompoint::Model model_;
    mutable std::unique_ptr<rompoint::ThreadPool> pool_;
};

void ReducedModel::integrate(std::span<const double> strain, std::span<const double> state_old,
                             std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                             std::span<IntegrationOutcome> outcome, int threads, std::string* reason) const {
    const std::size_t n = outcome.size();
    const int t = std::max(1, threads);
    if (!pool_ || pool_->threads() != t) pool_ = std::make_unique<rompoint::ThreadPool>(t);
    std::vector<rompoint::Status> st(n);
    std::vector<int> iterations(n, 0);
    model_.integrate_batch(strain, state_old, state_new, stress, tangent, st, iterations, *pool_);
    bool failed = false;
    for (std::size_t q = 0; q < n; ++q) {
        outcome[q] = {st[q] == rompoint::Status::converged, iterations[q]};
        if (!outcome[q].converged && !failed) {
            failed = true;
            if (reason) *reason = std::string("the reduced model: ") + rompoint::status_name(st[q]);
        }
    }
}

double ReducedModel::stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                               std::span<const double> state_new) const {
    const microstrctrvs& m = model_.micro();
    std::array<double, 6> e6{}, s6{};
    std::array<double, 36> c6{};
    double szz = 0.0, energy = 0.0;
    std::size_t offset = idx(m.nn);  // this phase's first history value in a state
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        const PhaseLaw& law = m.law(p);
        const int stride = history_stride(law, nhist);  // backstresses beyond the 7
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) {
            std::array<double, 3> pt{};
            for (int j = 1; j <= ntens; ++j) {
                double a = 0.0;
                for (int k = 1; k <= m.nn; ++k) a += (*ph.aa)(i, j, k) * state_new[idx(k - 1)];
                pt[idx(j - 1)] = a + strain[idx(j - 1)];
            }
            mandel::to_law<2>(pt.data(), e6.data());
            // The law from the increment's start: its history is not to change here.
            std::array<double, history_max> h{};
            if (law.has_history())
                std::copy_n(state_old.data() + offset + idx(i - 1) * idx(stride), stride, h.begin());
            int corrections = 0;
            integrate_law(law, e6, s6, c6, h, energy, corrections);
            s += (*ph.WW)(i) * s6[mandel::c33];
        }
        szz += m.vf(p) * s;
        if (law.has_history()) offset += idx(M) * idx(stride);
    }
    return szz;
}

double ReducedModel::plastic_strain(std::span<const double> state) const {
    const microstrctrvs& m = model_.micro();
    std::size_t offset = idx(m.nn);
    double mean = 0.0;
    for (int p = 1; p <= m.nph; ++p) {
        const Phsvrstpe& ph = m.phase(p);
        if (!m.law(p).has_history()) continue;
        const std::size_t stride = idx(history_stride(m.law(p), nhist));  // backstresses beyond the 7
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) s += (*ph.WW)(i) * state[offset + idx(i - 1) * stride + 6];
        mean += m.vf(p) * s;
        offset += idx(M) * stride;
    }
    return mean;
}

// The unit cell's full-field model; its state ends with the cell's mean zz
// stress and mean accumulated plastic strain of the converged increment.
class FullFieldModel final : public PointMaterial {
public:
    explicit FullFieldModel(const std::filesystem::path& folder);

    std::size_t state_size() const noexcept override { return cell_ + 2; }
    void initial_state(std::span<double> state) const override { std::fill(state.begin(), state.end(), 0.0); }
    void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                   std::span<double> tangent, std::span<double> state_new, std::span<IntegrationOutcome> outcome,
                   int threads, std::string* reason) const override;
    double stress_zz(std::span<const double, 3>, std::span<const double>,
                     std::span<const double> state_new) const override {
        return state_new[cell_];
    }
    double plastic_strain(std::span<const double> state) const override { return state[cell_ + 1]; }

private:
    rve::Mesh mesh_;  // before the solver, which refers to it
    std::unique_ptr<rve::FullField> ff_;
    std::size_t cell_ = 0;  // the cell's own state
    mutable std::vector<double> trial_;
};

FullFieldModel::FullFieldModel(const std::filesystem::path& folder) : PointMaterial(folder) {
    // The laws as the reduced model of the folder has them (its record checked).
    const rompoint::Model model = rompoint::detail::ProjectAccess::load_unwrapped(this->folder().string());
    if (model.component_count() != ntens)
        fail_input(folder.string() + ": a 3-D model (modeldata.dat ndim=3) on a plane-strain part: it needs a plane "
                                     "model, or the part a 3-D mesh (volume elements)");
    const microstrctrvs& m = model.micro();
    mesh_ = rve::read_mesh(this->folder());
    rve::SolverOptions opts;
    opts.nph = m.nph;
    opts.laws = m.laws;
    // The tangent is a difference of stresses: they need more digits than a
    // path does, down to a residual near rounding (forces of the unit cell).
    opts.rtol = 1e-9;
    opts.atol = 1e-7;
    ff_ = std::make_unique<rve::FullField>(mesh_, opts);
    cell_ = ff_->state_size();
    trial_.resize(cell_);
}

void FullFieldModel::integrate(std::span<const double> strain, std::span<const double> state_old,
                               std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                               std::span<IntegrationOutcome> outcome, int /*threads*/, std::string* reason) const {
    rve::FullField& ff = *ff_;
    const std::size_t ns = state_size(), cell = cell_;
    const rve::Geometry& g = ff.geometry();
    const Console quiet;
    constexpr double h = 1e-6;  // strain step of the tangent's differences
    for (std::size_t q = 0; q < outcome.size(); ++q) {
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
                const double dv = g.dv[idx(p - 1)];
                szz += sig[4 * idx(p - 1) + 2] * dv;
                alpha += ff.point_alpha(p) * dv;
            }
            now[cell] = szz / g.volume;  // over the box, as the cell's stresses
            now[cell + 1] = alpha / g.area;
            for (std::size_t i = 0; i < 3; ++i) stress[3 * q + i] = r.sig[i];
            // Central differences from the converged cell (its unknowns, the start's history).
            const std::size_t nfree = idx(ff.nfree());
            const std::span<double> trial(trial_);
            std::ranges::copy(now.first(nfree), trial.begin());
            std::ranges::copy(old.subspan(nfree, cell - nfree), trial.subspan(nfree).begin());
            for (std::size_t j = 0; j < 3; ++j) {
                std::array<rve::Vec3, 2> s{};
                for (std::size_t side = 0; side < 2; ++side) {
                    rve::Vec3 e = eps;
                    e[j] += side == 0 ? h : -h;
                    ff.set_state(trial_);
                    s[side] = ff.solve_step(e, 1, quiet).sig;
                }
                for (std::size_t i = 0; i < 3; ++i) tangent[9 * q + i + 3 * j] = (s[0][i] - s[1][i]) / (2 * h);
            }
            outcome[q] = {true, r.corrections};
        } catch (const Error& e) {
            outcome[q] = {false, 0};
            if (reason && reason->empty()) *reason = std::string("the unit cell's full-field model: ") + e.what();
        }
    }
}

}  // namespace

std::unique_ptr<PointMaterial> reduced_material(const std::filesystem::path& folder) {
    return std::make_unique<ReducedModel>(folder);
}

std::unique_ptr<PointMaterial> full_field_material(const std::filesystem::path& folder) {
    return std::make_unique<FullFieldModel>(folder);
}

}  // namespace rom::fe2
