/*
 * Integrates the material at a batch of Gauss points by one of three models: tabulated modes, a
 * finite-element unit cell, or a mix that switches per point. The caller holds each point's state
 * in flat arrays, with 3 strains, 3 stresses and 9 tangent values per point; the models read the
 * old state and write the new one. The adaptive model owns one of each other kind and sorts the
 * points by a flag stored last in their state. That flag is raised in hand_over, which builds the
 * cell's state from the reduced one or by replaying the strain path. The out-of-plane stress and
 * plastic strain are read after integrate, from the states it wrote.
 */
#include "fe2/material.h"

#include <algorithm>
#include <array>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/mandel.h"
#include "toolkit/stndrdferoutns.h"
#include "reduced/model.h"
#include "laws/laws.h"
#include "api/src/project.h"
#include "rompoint/rompoint.hpp"
#include "cell/fullfield.h"
#include "cell/mesh.h"
#include "fe2/index.h"

namespace rom::fe2 {

namespace {

// nhist is the base slot count given to history_stride, which returns how many values one sample
// point of a law really stores; offsets into a state must use that stride, not nhist.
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
    // AdaptiveModel reads the mode and sample-point tables through model_ when it is built.
    friend class AdaptiveModel;
    rompoint::Model model_;
    // Created on the first integrate and kept between calls; mutable because integrate is const.
    mutable std::unique_ptr<rompoint::ThreadPool> pool_;
};

// Hands the whole batch to the library and then translates its per-point status. A failed point
// does not stop the others: each outcome is filled in, with its iteration count.
void ReducedModel::integrate(std::span<const double> strain, std::span<const double> state_old,
                             std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                             std::span<IntegrationOutcome> outcome, int threads, std::string* reason) const {
    const std::size_t n = outcome.size();
    // A thread count of zero or below runs as one thread.
    const int t = std::max(1, threads);
    // The pool is rebuilt only when the thread count changes, so repeated calls do not start new
    // threads.
    if (!pool_ || pool_->threads() != t) pool_ = std::make_unique<rompoint::ThreadPool>(t);
    std::vector<rompoint::Status> st(n);
    std::vector<int> iterations(n, 0);
    // The library takes state_new before stress and tangent, unlike this method's own order; all
    // are spans of double, so a swap would still compile.
    model_.integrate_batch(strain, state_old, state_new, stress, tangent, st, iterations, *pool_, time_step());
    bool failed = false;
    for (std::size_t q = 0; q < n; ++q) {
        outcome[q] = {st[q] == rompoint::Status::converged, iterations[q]};
        // The reason names the first failed point's status only; later failures show in outcome
        // alone.
        if (!outcome[q].converged && !failed) {
            failed = true;
            if (reason) *reason = std::string("the reduced model: ") + rompoint::status_name(st[q]);
        }
    }
}

// The batch call gives in-plane stresses only, so the laws are run again at each sample point,
// from the old history and with the new mode coefficients. The zz stresses are summed with the
// weights WW within a phase and the fractions vf over the phases. It therefore needs both states
// of the same increment.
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
        // A negative M counts as no sample points, so the loop and the offset below stay valid.
        const int M = ph.M > 0 ? ph.M : 0;
        double s = 0.0;
        for (int i = 1; i <= M; ++i) {
            std::array<double, 3> pt{};
            for (int j = 1; j <= ntens; ++j) {
                double a = 0.0;
                // The strain at a sample point is the modes' strains times their coefficients, the
                // first nn values of the state, plus the macroscopic strain added below.
                for (int k = 1; k <= m.nn; ++k) a += (*ph.aa)(i, j, k) * state_new[idx(k - 1)];
                pt[idx(j - 1)] = a + strain[idx(j - 1)];
            }
            mandel::to_law<2>(pt.data(), e6.data());
            // The law from the increment's start: its history is not to change here.
            std::array<double, history_max> h{};
            // Laws without history have no values in the state, so h stays zero for them and
            // nothing is read.
            if (law.has_history())
                std::copy_n(state_old.data() + offset + idx(i - 1) * idx(stride), stride, h.begin());
            int corrections = 0;
            // Uses the same time step as the batch call, so that the law repeats the same
            // increment. The energy, tangent and correction count are required outputs that are
            // not used here.
            integrate_law(law, e6, s6, c6, h, energy, corrections, time_step());
            s += (*ph.WW)(i) * s6[mandel::c33];
        }
        szz += m.vf(p) * s;
        // Only phases with history take room in the state. With nn = 4, a first phase without
        // history and a second with M = 3 and stride 7, the second starts at 4 and its point i = 2
        // at 4 + 7 = 11.
        if (law.has_history()) offset += idx(M) * idx(stride);
    }
    return szz;
}

// Walks the state with the same offsets as stress_zz, but needs no law: the accumulated value is
// already stored. Phases without history add zero and are not left out of the mean, since the
// fractions vf are not rescaled.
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
        // The accumulated plastic strain is the seventh history value. With offset 4, stride 7 and
        // i = 2 it is read at 4 + 7 + 6 = 17.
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

    // The two extra places hold the means, at cell_ and cell_ + 1; the solver itself is given only
    // the first cell_ values.
    std::size_t state_size() const noexcept override { return cell_ + 2; }
    void initial_state(std::span<double> state) const override { std::fill(state.begin(), state.end(), 0.0); }
    void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                   std::span<double> tangent, std::span<double> state_new, std::span<IntegrationOutcome> outcome,
                   int threads, std::string* reason) const override;
    // Nothing is recomputed here: integrate or hand_over has stored the mean, so the strain and
    // old state are not needed.
    double stress_zz(std::span<const double, 3>, std::span<const double>,
                     std::span<const double> state_new) const override {
        return state_new[cell_];
    }
    double plastic_strain(std::span<const double> state) const override { return state[cell_ + 1]; }

private:
    friend class AdaptiveModel;
    // The means of the cell's converged state: its zz stress and accumulated plastic strain.
    void cell_means(std::span<double> now) const {
        // Reads the solver's current point values, not the span, so it must run straight after the
        // solve it describes and before any other solve.
        const rve::FullField& ff = *ff_;
        const rve::Geometry& g = ff.geometry();
        double szz = 0.0, alpha = 0.0;
        const std::span<const double> sig = ff.point_stress();
        for (int p = 1; p <= g.ngp; ++p) {
            const double dv = g.dv[idx(p - 1)];
            // The solver keeps four stresses per Gauss point, zz being the third: point p = 2 is
            // read at 4 * 1 + 2 = 6.
            szz += sig[4 * idx(p - 1) + 2] * dv;
            alpha += ff.point_alpha(p) * dv;
        }
        now[cell_] = szz / g.volume;  // over the box, as the cell's stresses
        // The plastic strain is averaged over g.area, not over the g.volume that divides the
        // stress.
        now[cell_ + 1] = alpha / g.area;
    }

    rve::Mesh mesh_;  // before the solver, which refers to it
    std::unique_ptr<rve::FullField> ff_;
    std::size_t cell_ = 0;  // the cell's own state
    // Start state of the tangent's solves, kept to avoid an allocation per call. Like the solver,
    // it is shared by the points, which therefore run one after the other.
    mutable std::vector<double> trial_;
};

// Loads the folder's reduced model only to take its phase count and laws, then reads the mesh and
// builds the solver on it. The mesh has to be read before the solver is made.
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

// Solves the cell seven times per point: once at the given strain for the stress and new state,
// then twice per strain component for the tangent. The thread count is ignored.
void FullFieldModel::integrate(std::span<const double> strain, std::span<const double> state_old,
                               std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                               std::span<IntegrationOutcome> outcome, int /*threads*/, std::string* reason) const {
    rve::FullField& ff = *ff_;
    const std::size_t ns = state_size(), cell = cell_;
    const Console quiet;
    constexpr double h = 1e-6;  // strain step of the tangent's differences
    ff.set_time_step(time_step());
    for (std::size_t q = 0; q < outcome.size(); ++q) {
        const auto old = state_old.subspan(q * ns, ns);
        const auto now = state_new.subspan(q * ns, ns);
        const rve::Vec3 eps{strain[3 * q], strain[3 * q + 1], strain[3 * q + 2]};
        // An error in any of the seven solves marks this point as failed and the loop goes on with
        // the next. Its stress and new state may already be written then, so outcome has to be
        // checked before they are used.
        try {
            // One solver serves all points, so each must first load its own old state or it would
            // continue from the previous point's.
            ff.set_state(old.first(cell));
            const rve::StepResult r = ff.solve_step(eps, 1, quiet);
            ff.get_state(now.first(cell));
            // Taken before the tangent's solves, which replace the solver's stresses with those of
            // shifted strains.
            cell_means(now);
            for (std::size_t i = 0; i < 3; ++i) stress[3 * q + i] = r.sig[i];
            // Central differences from the converged cell (its unknowns, the start's history).
            const std::size_t nfree = idx(ff.nfree());
            const std::span<double> trial(trial_);
            // The new unknowns are a close first guess for the shifted strains, while the history
            // must be the old one: starting from the new history would apply the increment's
            // plastic flow twice.
            std::ranges::copy(now.first(nfree), trial.begin());
            std::ranges::copy(old.subspan(nfree, cell - nfree), trial.subspan(nfree).begin());
            for (std::size_t j = 0; j < 3; ++j) {
                std::array<rve::Vec3, 2> s{};
                for (std::size_t side = 0; side < 2; ++side) {
                    rve::Vec3 e = eps;
                    e[j] += side == 0 ? h : -h;
                    // Reloaded before each solve, because the previous one has moved the solver to
                    // another strain.
                    ff.set_state(trial_);
                    s[side] = ff.solve_step(e, 1, quiet).sig;
                }
                // Column j holds the change of the three stresses with strain j. For i = 1 and j =
                // 2 the entry is 9q + 1 + 6 = 9q + 7.
                for (std::size_t i = 0; i < 3; ++i) tangent[9 * q + i + 3 * j] = (s[0][i] - s[1][i]) / (2 * h);
            }
            outcome[q] = {true, r.corrections};
        } catch (const Error& e) {
            outcome[q] = {false, 0};
            // Kept only if no message is there yet, so the first failure is the one reported,
            // including one from the reduced points of the same adaptive call.
            if (reason && reason->empty()) *reason = std::string("the unit cell's full-field model: ") + e.what();
        }
    }
}


// The reduced model within the trained range, the full field beyond it.
class AdaptiveModel final : public PointMaterial {
public:
    explicit AdaptiveModel(const std::filesystem::path& folder);

    // The state is the reduced part, then the full-field part with its two means, then the flag.
    // Both parts are reserved in each point from the start, so a handover needs no resizing.
    std::size_t state_size() const noexcept override { return flag_ + 1; }
    int modes() const noexcept override { return reduced_.modes(); }
    // The flag starts at zero, so a new point runs the reduced model.
    void initial_state(std::span<double> state) const override {
        reduced_.initial_state(state.first(rs_));
        full_.initial_state(state.subspan(rs_, fs_));
        state[flag_] = 0.0;
    }
    void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                   std::span<double> tangent, std::span<double> state_new, std::span<IntegrationOutcome> outcome,
                   int threads, std::string* reason) const override;
    double stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                     std::span<const double> state_new) const override {
        // The new state's flag chooses the model, and each model sees only its own slice, because
        // it counts its offsets from zero.
        return runs_full_field(state_new) ? full_.stress_zz(strain, state_old.subspan(rs_, fs_), state_new.subspan(rs_, fs_))
                                          : reduced_.stress_zz(strain, state_old.first(rs_), state_new.first(rs_));
    }
    double plastic_strain(std::span<const double> state) const override {
        return runs_full_field(state) ? full_.plastic_strain(state.subspan(rs_, fs_)) : reduced_.plastic_strain(state.first(rs_));
    }
    bool has_trained_range() const noexcept override { return reduced_.has_trained_range(); }
    bool outside_training(std::span<const double, 3> strain) const noexcept override {
        return reduced_.outside_training(strain);
    }
    bool adaptive() const noexcept override { return true; }
    bool runs_full_field(std::span<const double> state) const noexcept override { return state[flag_] != 0.0; }
    bool hand_over(std::span<const double, 3> strain, std::span<double> state,
                   std::optional<std::span<const double>> path) const override;

private:
    // The points of one kind gathered into contiguous arrays, integrated by
    // that kind's model and scattered back.
    void integrate_group(const PointMaterial& model, std::size_t offset, std::size_t size,
                         const std::vector<std::size_t>& points, std::span<const double> strain,
                         std::span<const double> state_old, std::span<double> stress, std::span<double> tangent,
                         std::span<double> state_new, std::span<IntegrationOutcome> outcome, int threads,
                         std::string* reason) const;

    ReducedModel reduced_;
    FullFieldModel full_;
    std::size_t rs_ = 0, fs_ = 0, flag_ = 0;  // the reduced state, the full one, the flag's place
    std::size_t nfree_ = 0, nn_ = 0;
    std::vector<double> modes_;               // the modes as the cell's unknowns, nfree x nn column-major
    std::vector<std::ptrdiff_t> source_;      // per Gauss point: its sample point's history in the reduced state, -1: none
    std::vector<std::size_t> stride_;         // per Gauss point: the values of that history
    // Buffers of integrate_group, resized to the group at hand and reused for both kinds of
    // points.
    mutable std::vector<double> e_, so_, sn_, s_, t_;
    mutable std::vector<IntegrationOutcome> o_;
    mutable std::vector<std::size_t> reduced_points_, full_points_;
};

// Besides building both models, prepares two maps for hand_over: the modes at the cell's unknowns,
// and for each Gauss point the sample point whose history it takes.
AdaptiveModel::AdaptiveModel(const std::filesystem::path& folder)
    : PointMaterial(folder), reduced_(this->folder()), full_(this->folder()) {
    rs_ = reduced_.state_size();
    fs_ = full_.state_size();
    flag_ = rs_ + fs_;
    const microstrctrvs& m = reduced_.model_.micro();
    const rve::FullField& ff = *full_.ff_;
    const rve::Mesh& mesh = full_.mesh_;
    const rve::Periodicity& per = ff.periodicity();
    const rve::Geometry& g = ff.geometry();
    nfree_ = idx(ff.nfree());
    nn_ = idx(m.nn);
    // The loops below index psi by the mesh's nodes with two components each, so both sizes must
    // agree.
    if (m.numnpmic != mesh.numnp || m.kin.dim != 2)
        fail_input(this->folder().string() + ": the modes do not fit the cell's mesh (micro = \"adaptive\")");
    // The modes at the unknowns: a node's components where it has one (its
    // periodic copies hold the same values).
    modes_.assign(nfree_ * nn_, 0.0);
    for (std::size_t n = 0; n < idx(mesh.numnp); ++n)
        for (std::size_t d = 0; d < 2; ++d) {
            // A negative number means the component has no unknown of its own, so there is nothing
            // to fill in.
            const int u = per.dof[2 * n + d];
            if (u < 0) continue;
            for (std::size_t k = 0; k < nn_; ++k)
                modes_[idx(u) + nfree_ * k] = m.psi(static_cast<int>(2 * n + d + 1), static_cast<int>(k + 1));
        }
    // Every Gauss point of a phase with history: the sample point of its
    // phase whose modal strains lie nearest to its own.
    std::vector<std::size_t> offset(idx(m.nph) + 1, idx(m.nn));
    for (int p = 1; p <= m.nph; ++p) {
        const PhaseLaw& law = m.law(p);
        const std::size_t M = idx(std::max(0, m.phase(p).M));
        // offset[p - 1] is where phase p's history starts, in the layout ReducedModel reads. With
        // nn = 4 and a first phase of M = 3 and stride 7, offset[0] is 4 and offset[1] is 25.
        offset[idx(p)] = offset[idx(p - 1)] + (law.has_history() ? M * idx(history_stride(law, nhist)) : 0);
    }
    const std::size_t ngp = idx(g.ngp), nen = idx(mesh.kin.nen);
    source_.assign(ngp, -1);
    stride_.assign(ngp, 0);
    std::vector<double> own(3 * nn_), ue(2 * nen), e3(3);
    for (std::size_t q = 0; q < ngp; ++q) {
        // Gauss points are numbered element by element. With 4 per element, q = 9 gives 9 / 4 + 1
        // = element 3.
        const int e = static_cast<int>(q / idx(mesh.kin.ngauss)) + 1;
        const int p = mesh.mat(e);
        // These points keep source_ at -1, and their history stays zero at a handover.
        if (p < 1 || p > m.nph || !m.law(p).has_history() || m.phase(p).M <= 0) continue;
        const std::span<const double> D(&g.D[2 * nen * q], 2 * nen);
        for (std::size_t k = 0; k < nn_; ++k) {
            for (std::size_t a = 0; a < nen; ++a) {
                const std::size_t node = idx(mesh.els(static_cast<int>(a + 1), e) - 1);
                for (std::size_t d = 0; d < 2; ++d)
                    ue[2 * a + d] = m.psi(static_cast<int>(2 * node + d + 1), static_cast<int>(k + 1));
            }
            // Turns the nodal values of mode k into its strains at this Gauss point, comparable
            // with the aa table of the sample points.
            getbepsmat(e3, D, ue, static_cast<int>(nen), 3, 2, 1);
            for (std::size_t j = 0; j < 3; ++j) own[3 * k + j] = e3[j];
        }
        const Phsvrstpe& ph = m.phase(p);
        double best = std::numeric_limits<double>::infinity();
        int at = 1;
        for (int i = 1; i <= ph.M; ++i) {
            double d2 = 0.0;
            for (std::size_t k = 0; k < nn_; ++k)
                for (std::size_t j = 0; j < 3; ++j) {
                    const double diff = own[3 * k + j] - (*ph.aa)(i, static_cast<int>(j + 1), static_cast<int>(k + 1));
                    d2 += diff * diff;
                }
            // The strict comparison keeps the lowest-numbered sample point when two are equally
            // near.
            if (d2 < best) {
                best = d2;
                at = i;
            }
        }
        stride_[q] = idx(history_stride(m.law(p), nhist));
        // The place is counted from the front of the reduced state. With offset 4, at = 3 and
        // stride 7 it is 4 + 14 = 18.
        source_[q] = static_cast<std::ptrdiff_t>(offset[idx(p - 1)] + idx(at - 1) * stride_[q]);
    }
}

// The models expect their points' states packed without gaps, while here each state also holds the
// other model's part and the flag. So offset and size cut out the model's slice on the way in and
// put it back in the same place on the way out.
void AdaptiveModel::integrate_group(const PointMaterial& model, std::size_t offset, std::size_t size,
                                    const std::vector<std::size_t>& points, std::span<const double> strain,
                                    std::span<const double> state_old, std::span<double> stress,
                                    std::span<double> tangent, std::span<double> state_new,
                                    std::span<IntegrationOutcome> outcome, int threads, std::string* reason) const {
    const std::size_t n = points.size(), ns = state_size();
    if (n == 0) return;
    e_.resize(3 * n);
    so_.resize(size * n);
    sn_.resize(size * n);
    s_.resize(3 * n);
    t_.resize(9 * n);
    // Assigned afresh, not resized, so no outcome of the previous group survives.
    o_.assign(n, {});
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t q = points[i];
        std::copy_n(strain.data() + 3 * q, 3, e_.data() + 3 * i);
        std::copy_n(state_old.data() + ns * q + offset, size, so_.data() + size * i);
    }
    model.integrate(e_, so_, s_, t_, sn_, o_, threads, reason);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t q = points[i];
        std::copy_n(s_.data() + 3 * i, 3, stress.data() + 3 * q);
        std::copy_n(t_.data() + 9 * i, 9, tangent.data() + 9 * q);
        std::copy_n(sn_.data() + size * i, size, state_new.data() + ns * q + offset);
        // The model does not know the flag, so it is carried over here; without this the new state
        // would not say which model wrote it.
        state_new[ns * q + flag_] = state_old[ns * q + flag_];
        outcome[q] = o_[i];
    }
}

// Sorts the points by the old state's flag, so a point keeps its model throughout an increment and
// changes it only through hand_over. The two groups touch different points, so their results do
// not overlap.
void AdaptiveModel::integrate(std::span<const double> strain, std::span<const double> state_old,
                              std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                              std::span<IntegrationOutcome> outcome, int threads, std::string* reason) const {
    const std::size_t ns = state_size();
    reduced_points_.clear();
    full_points_.clear();
    for (std::size_t q = 0; q < outcome.size(); ++q)
        (runs_full_field(state_old.subspan(ns * q, ns)) ? full_points_ : reduced_points_).push_back(q);
    // The reduced points' part of the state only: the full field's part
    // takes its values at the handover.
    integrate_group(reduced_, 0, rs_, reduced_points_, strain, state_old, stress, tangent, state_new, outcome, threads,
                    reason);
    integrate_group(full_, rs_, fs_, full_points_, strain, state_old, stress, tangent, state_new, outcome, threads,
                    reason);
}

// Moves a point from the reduced model to the cell, rewriting its state in place, and returns
// whether it did. A point already handed over, or still within the trained range, is left
// untouched. The flag is set last, so if a solve throws, the point still counts as reduced.
bool AdaptiveModel::hand_over(std::span<const double, 3> strain, std::span<double> state,
                              std::optional<std::span<const double>> replay) const {
    if (runs_full_field(state) || !outside_training(strain)) return false;
    rve::FullField& ff = *full_.ff_;
    const std::span<double> cell = state.subspan(rs_, full_.cell_);
    // Zero is the rest state for the replay, and the base to which the modes are added otherwise.
    std::fill(cell.begin(), cell.end(), 0.0);
    const Console quiet;
    if (replay) {
        // The cell from rest along the point's converged strains, the last one the increment's own.
        const std::span<const double> path = *replay;
        ff.set_state(cell);
        // The path holds three strains per increment. Six values give steps 1 and 2, and the
        // current strain follows as step 3; an empty path leaves just the current strain, as step
        // 1.
        for (std::size_t k = 0; k < path.size() / 3; ++k)
            ff.solve_step(rve::Vec3{path[3 * k], path[3 * k + 1], path[3 * k + 2]}, static_cast<int>(k + 1), quiet);
        ff.solve_step(rve::Vec3{strain[0], strain[1], strain[2]}, static_cast<int>(path.size() / 3 + 1), quiet);
        ff.get_state(cell);
        full_.cell_means(state.subspan(rs_, fs_));
        state[flag_] = 1.0;
        return true;
    }
    // The fluctuation of the mode coefficients.
    for (std::size_t k = 0; k < nn_; ++k) {
        const double xi = state[k];
        // The coefficients times the modes give the cell's unknowns, with the macroscopic strain
        // left out; that is given to solve_step separately.
        for (std::size_t u = 0; u < nfree_; ++u) cell[u] += modes_[u + nfree_ * k] * xi;
    }
    // The Gauss points' history from their sample points.
    const std::size_t slots = (full_.cell_ - nfree_) / source_.size();
    for (std::size_t q = 0; q < source_.size(); ++q)
        if (source_[q] >= 0)
            std::copy_n(state.data() + source_[q], stride_[q], cell.data() + nfree_ + slots * q);
    ff.set_state(cell);
    // The mapped state is only an estimate, with each history taken from a nearby sample point, so
    // the cell is solved once at the same strain to bring it to equilibrium before it is stored.
    ff.solve_step(rve::Vec3{strain[0], strain[1], strain[2]}, 1, quiet);
    ff.get_state(cell);
    full_.cell_means(state.subspan(rs_, fs_));
    state[flag_] = 1.0;
    return true;
}

}  // namespace

std::unique_ptr<PointMaterial> reduced_material(const std::filesystem::path& folder) {
    return std::make_unique<ReducedModel>(folder);
}

std::unique_ptr<PointMaterial> full_field_material(const std::filesystem::path& folder) {
    return std::make_unique<FullFieldModel>(folder);
}

// The folder has to satisfy both models and the check that the modes fit the mesh, so it can be
// refused here although the reduced model alone accepts it.
std::unique_ptr<PointMaterial> adaptive_material(const std::filesystem::path& folder) {
    return std::make_unique<AdaptiveModel>(folder);
}

}  // namespace rom::fe2
