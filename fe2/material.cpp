#include "fe2/material.h"

#include <algorithm>
#include <array>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "aux/error.h"
#include "rompoint/laws.h"
#include "rompoint/loader.h"
#include "rompoint/macroumat.h"
#include "rompoint/materials.h"
#include "rompoint/model.h"

namespace rom::fe2 {

namespace {

constexpr int ndim = 2, ntens = 3, nhist = 7;

}  // namespace

struct ReducedMaterial::Impl {
    microstrctrvs m;
    std::size_t half = 0;
};

ReducedMaterial::ReducedMaterial(const std::filesystem::path& folder) : folder_(folder), impl_(std::make_unique<Impl>()) {
    setmicrostrctrvs(impl_->m, ndim, 4, Console(), folder);
    // The laws of the folder's materials.toml where it has one (checked
    // against the record of the laws the model was made with).
    use_folder_materials(impl_->m, folder, nullptr);
    impl_->half = history_half(impl_->m, nhist);
}

ReducedMaterial::~ReducedMaterial() = default;

std::size_t ReducedMaterial::state_size() const noexcept {
    return static_cast<std::size_t>(impl_->m.nn) + impl_->half;
}

int ReducedMaterial::modes() const noexcept { return impl_->m.nn; }

void ReducedMaterial::initial_state(std::span<double> state) const {
    const auto nn = static_cast<std::size_t>(impl_->m.nn);
    std::fill(state.begin(), state.begin() + static_cast<std::ptrdiff_t>(nn), 1e-6);
    std::fill(state.begin() + static_cast<std::ptrdiff_t>(nn), state.end(), 0.0);
}

void ReducedMaterial::integrate(std::span<const double> strain, std::span<const double> state_old,
                                std::span<double> stress, std::span<double> tangent, std::span<double> state_new,
                                std::span<PointStatus> status, int threads, std::string* reason) const {
    const std::size_t n = status.size(), ns = state_size(), nn = static_cast<std::size_t>(impl_->m.nn);
    const std::size_t half = impl_->half;
    std::mutex first_failure;
    bool failed = false;
    const auto work = [&](std::size_t begin, std::size_t end) {
        const Console quiet;
        std::vector<double> hist(2 * half);
        for (std::size_t q = begin; q < end; ++q) {
            const auto old = state_old.subspan(q * ns, ns);
            const auto now = state_new.subspan(q * ns, ns);
            std::copy(old.begin(), old.end(), now.begin());
            std::copy(old.begin() + static_cast<std::ptrdiff_t>(nn), old.end(), hist.begin());
            int iterations = 0;
            try {
                detail::macroumat(impl_->m, strain.subspan(3 * q, 3), 0.05, ntens, ndim, now.first(nn),
                                  stress.subspan(3 * q, 3), tangent.subspan(9 * q, 9), hist, nhist, quiet, iterations);
                std::copy(hist.begin() + static_cast<std::ptrdiff_t>(half), hist.end(),
                          now.begin() + static_cast<std::ptrdiff_t>(nn));
                status[q] = {true, iterations};
            } catch (const Error& e) {
                status[q] = {false, iterations};
                const std::lock_guard lock(first_failure);
                if (!failed && reason) *reason = e.what();
                failed = true;
            }
        }
    };
    const std::size_t t = static_cast<std::size_t>(std::max(1, threads));
    if (t == 1 || n < 2 * t) {
        work(0, n);
        return;
    }
    std::vector<std::jthread> pool;
    for (std::size_t i = 0; i < t; ++i) pool.emplace_back(work, n * i / t, n * (i + 1) / t);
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
