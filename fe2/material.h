#pragma once
// The material of every macroscopic integration point: the reduced model of
// the microstructure. A point's state is a plain array of doubles that the
// solver keeps (state_size() values per point); integrate() never changes the
// state it starts from, so an increment that is not accepted costs nothing to
// undo.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace rom::fe2 {

/// Outcome of one point's integration.
struct PointStatus {
    bool converged = true;
    int iterations = 0;  ///< Newton corrections of the mode coefficients
};

/// One reduced model, loaded once and read-only afterwards (shared by all
/// points of a region and all threads).
class ReducedMaterial {
public:
    /// Loads the model files of `folder`, quietly. Errors are input errors
    /// naming the file and line.
    explicit ReducedMaterial(const std::filesystem::path& folder);
    ~ReducedMaterial();
    ReducedMaterial(const ReducedMaterial&) = delete;
    ReducedMaterial& operator=(const ReducedMaterial&) = delete;

    const std::filesystem::path& folder() const noexcept { return folder_; }
    /// Doubles per point: the mode coefficients, then the history of every
    /// sample point of the plastic phases.
    std::size_t state_size() const noexcept;
    int modes() const noexcept;
    /// The state before the first increment: coefficients 1e-6, no history.
    void initial_state(std::span<double> state) const;

    /// Points 0 .. n-1 at once, on `threads` threads: strain (3 per point,
    /// 11 22 sqrt2*12) at the end of the increment and the state at its start
    /// give the stress (3 per point), the consistent tangent (9 per point,
    /// column-major) and the state at its end. A point that fails keeps its
    /// stress, tangent and new state unspecified and reports it in `status`;
    /// the first failure's reason goes to `reason`.
    void integrate(std::span<const double> strain, std::span<const double> state_old, std::span<double> stress,
                   std::span<double> tangent, std::span<double> state_new, std::span<PointStatus> status,
                   int threads, std::string* reason) const;

    /// The out-of-plane stress of a converged increment (plane strain):
    /// the sample points' zz stresses at the strain of the increment and the
    /// end state's coefficients, from the start state's history, averaged.
    double stress_zz(std::span<const double, 3> strain, std::span<const double> state_old,
                     std::span<const double> state_new) const;

    /// Equivalent plastic strain of a state: its sample points' accumulated
    /// plastic strains averaged with their weights and the volume fractions.
    double plastic_strain(std::span<const double> state) const;

private:
    struct Impl;
    std::filesystem::path folder_;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rom::fe2
