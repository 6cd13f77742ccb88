#pragma once
// The material of every macroscopic integration point: the microstructure,
// as its reduced model or, for reference solutions, as the full-field model
// of its unit cell. A point's state is a plain array of doubles that the
// solver keeps (state_size() values per point); integrate() never changes the
// state it starts from, so an increment that is not accepted costs nothing to
// undo.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "reduced/modelfiles.h"

namespace rom::fe2 {

/// How one point's integration ended.
struct IntegrationOutcome {
    bool converged = true;
    int iterations = 0;  ///< Newton corrections of the point's own iteration
};

/// A microstructure model, loaded once and read-only afterwards (shared by
/// all points of a region).
class PointMaterial {
public:
    /// `path`: a model folder or a packed model (unpacked for the material's life).
    explicit PointMaterial(const std::filesystem::path& path) : source_(std::make_shared<ModelSource>(path)) {}
    virtual ~PointMaterial() = default;
    PointMaterial(const PointMaterial&) = delete;
    PointMaterial& operator=(const PointMaterial&) = delete;

    /// The model folder (a packed model's unpacked files).
    const std::filesystem::path& folder() const noexcept { return source_->folder(); }
    /// Doubles per point.
    virtual std::size_t state_size() const noexcept = 0;
    /// The state before the first increment.
    virtual void initial_state(std::span<double> state) const = 0;
    /// The time (s) of the increments integrate() and stress_zz() take next,
    /// for laws with a viscosity (0, the start: rate-independent).
    void set_time_step(double dt) noexcept { dt_ = dt; }
    double time_step() const noexcept { return dt_; }
    /// Mode coefficients at the start of a state (0: the model has none).
    virtual int modes() const noexcept { return 0; }

    /// Points 0 .. n-1 at once, on `threads` threads: strain (3 per point,
    /// 11 22 sqrt2*12) at the end of the increment and the state at its start
    /// give the stress (3 per point), the consistent tangent (9 per point,
    /// column-major) and the state at its end. A point that fails keeps its
    /// stress, tangent and new state unspecified and reports it in `outcome`;
    /// the first failure's reason goes to `reason`.
    virtual void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                           std::span<double> tangent, std::span<double> state_new,
                           std::span<IntegrationOutcome> outcome, int threads, std::string* reason) const = 0;

    /// The out-of-plane stress (plane strain) of a converged increment from
    /// `strain` and the states at its start and end.
    virtual double stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                             std::span<const double> state_new) const = 0;

    /// Whether the model records the range it was trained on (the reduced
    /// model's accuracy.toml), and whether a strain lies beyond it.
    virtual bool has_trained_range() const noexcept { return false; }
    virtual bool outside_training(std::span<const double, 3>) const noexcept { return false; }

    /// Equivalent plastic strain of a state: the accumulated plastic strains
    /// of the microstructure averaged with the volume fractions.
    virtual double plastic_strain(std::span<const double> state) const = 0;

    /// Whether points switch from the reduced model to the full field
    /// (adaptive_material), and whether the point of a state runs the full field.
    virtual bool adaptive() const noexcept { return false; }
    virtual bool runs_full_field(std::span<const double>) const noexcept { return false; }
    /// A reduced point whose converged `strain` lies beyond the trained range
    /// takes the full field from `state` on (the state changed in place):
    /// whether it switched. `path`: the point's converged strains before
    /// this one (3 per increment, none before the first), which the cell is
    /// driven along from rest; without it the cell starts from the reduced
    /// state. Throws where the cell cannot take over.
    virtual bool hand_over(std::span<const double, 3>, std::span<double>,
                           std::optional<std::span<const double>> = std::nullopt) const {
        return false;
    }

private:
    std::shared_ptr<const ModelSource> source_;
    double dt_ = 0.0;
};

/// The reduced model of `folder` (its model files and its materials.toml),
/// loaded quietly by the public library, which integrates the points in its
/// batch call. State: the mode coefficients (1e-6 at first), then the history
/// of every sample point of the phases with history (none at first). The
/// out-of-plane stress: the sample points' zz stresses at the strain of the
/// increment and the end state's coefficients, from the start state's
/// history, averaged; the plastic strain: the sample points' accumulated
/// plastic strains averaged with their weights and the volume fractions.
/// Errors are input errors naming the file and line.
std::unique_ptr<PointMaterial> reduced_material(const std::filesystem::path& folder);

/// The full-field model of the unit cell of a model folder (its mesh, and its
/// laws as the folder's reduced model has them), solved at every point:
/// nested finite elements, the reference the reduced model is measured
/// against. The tangent is the central difference of the cell's stress.
/// State: the cell's unknowns and history, then the cell's mean zz stress and
/// mean accumulated plastic strain. One thread.
std::unique_ptr<PointMaterial> full_field_material(const std::filesystem::path& folder);

/// The reduced model of `folder` while a point's strain stays within the
/// model's trained range, the cell's full field from the first converged
/// increment beyond it to the end of the run (hand_over). Given the point's
/// converged strains, the handover replays them: the cell is driven from
/// rest along them and then to the increment's strain, so that its
/// fluctuation and history are those of the full field along the point's
/// path. Without them it starts the cell from the reduced state: the
/// fluctuation is the mode coefficients times the nodal modes
/// (modes_micro.dat); every Gauss point of a phase with history takes the
/// history of the sample point of its phase whose modal strains (all modes)
/// lie nearest to its own (a sample point its own, exactly; the others an
/// approximation), and the cell is brought into equilibrium at the
/// increment's strain from there. State: the reduced model's, the full
/// field's, then 1 where the point runs the full field (0 before).
std::unique_ptr<PointMaterial> adaptive_material(const std::filesystem::path& folder);

}  // namespace rom::fe2
