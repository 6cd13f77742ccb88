#pragma once
// The micro fields as the reduced model itself sees them: at every Gauss
// point of every element the strain of the macroscopic strain and the modes,
// and the stress of the phase's own law integrated along the load steps so
// far (the plastic phases carry their history from step to step).
#include <array>
#include <filesystem>
#include <span>
#include <vector>

#include "toolkit/vtkio.h"
#include "reduced/model.h"

namespace rom {

/// The Gauss points of a loaded model (of its kinematics: in plane strain
/// four-node elements, 2 x 2 points per element, point q = 4 (e - 1) + g;
/// in 3-D eight-node hexahedra, 2 x 2 x 2, q = 8 (e - 1) + g) and their
/// state. Strains, stresses and plastic strains are in the laws' order 11,
/// 22, 33, 23, 13, 12 with sqrt(2) times the shear components. The replay is
/// a template on the dimension, chosen once from the model's kinematics; a
/// model of other elements (tetrahedra) is an input error so far.
class FieldReplay {
public:
    /// Gauss points per element of the plane-strain models.
    static constexpr int per_element = Kinematics::plane_strain_quad4().ngauss;

    /// Forms every point's modal strains, position and weight (det J).
    /// `m` must outlive the replay.
    explicit FieldReplay(const microstrctrvs& m);

    /// Load step with the macroscopic strain `eps` (the model's components:
    /// 11, 22, sqrt(2) 12 in plane strain, the laws' six in 3-D) and the mode
    /// coefficients `xi`: every point's strain is eps plus the sum of xi_k
    /// times mode k's strain there; its phase's law (m.law) gives the stress
    /// from the history of the previous step, which the new one replaces.
    /// `dt`: the step's time for laws with a viscosity (0: rate-independent).
    void step(std::span<const double> eps, std::span<const double> xi, double dt = 0.0);
    /// Gauss points per element of the model's kinematics.
    int points_per_element() const noexcept { return m_.kin.ngauss; }

    int points() const noexcept { return static_cast<int>(weight_.size()); }
    std::span<const double> strain() const noexcept { return strain_; }          ///< 6 per point
    std::span<const double> stress() const noexcept { return stress_; }          ///< 6 per point
    std::span<const double> plastic_strain() const noexcept { return epsp_; }    ///< 6 per point
    std::span<const double> equivalent_plastic_strain() const noexcept { return alpha_; }  ///< 1 per point
    std::span<const double> weight() const noexcept { return weight_; }          ///< det J (Gauss weight 1)
    std::span<const double> position() const noexcept { return position_; }      ///< x, y (and z in 3-D) per point
    /// Modal strain component c (1..ncomp) of mode k at point q (1-based).
    double modal_strain(int q, int k, int c) const noexcept {
        return modal_[(static_cast<std::size_t>(q - 1) * nn_ + static_cast<std::size_t>(k - 1)) * ncomp_ +
                      static_cast<std::size_t>(c - 1)];
    }

private:
    template <int Dim>
    void form();
    template <int Dim>
    void step_of(const double* eps, std::span<const double> xi, double dt);

    const microstrctrvs& m_;
    std::size_t nn_, ncomp_;
    std::vector<double> modal_;  // ncomp per mode per point, point-major
    std::vector<double> weight_, position_;
    std::vector<double> strain_, stress_, epsp_, alpha_;
    std::size_t nback_ = 0;     // backstress values per point: the most a phase's law keeps
    std::vector<double> back_;  // nback_ per point
};

/// What microfields writes besides the output series.
struct FieldsOptions {
    bool write = true;                              ///< the fields series at all
    vtk::Encoding encoding = vtk::Encoding::Binary;  ///< of the data arrays
    bool gauss_points = false;                      ///< also fields_gauss_<k>.vtu
    std::filesystem::path times;                    ///< a result file of rompoint --load; empty: the driver's times
    /// The steps written: first, first + every, ... up to last (0: the last
    /// step of xi.dat); every step is still replayed.
    int first = 1, last = 0, every = 1;
    bool every_step() const noexcept { return first == 1 && last == 0 && every == 1; }
};

/// The times of load steps 1..steps: column 2 of the first `steps` rows of a
/// result file of rompoint --load (`file`; lines starting with '#' and blank
/// lines are skipped). A missing or short file or a time that is not a
/// finite real is an input error naming the file and the line.
std::vector<double> load_step_times(const std::filesystem::path& file, int steps);

/// The driver's times of load steps 1..steps: 0.05, 0.05 + 0.05, ... by repeated addition.
std::vector<double> driver_times(int steps);

/// The macroscopic displacement gradient's tensor of a strain (11, 22, sqrt(2) 12).
std::array<double, 4> strain_tensor(std::span<const double, 3> eps);

/// Writes `file`: the mesh with the point data displacement (the
/// macroscopic strain times the position plus the fluctuation) and
/// fluctuation, and the cell data stress, strain, plastic_strain (element
/// averages weighted by det J; six components XX YY ZZ XY YZ XZ, tensor
/// shears), equivalent_plastic_strain and phase. `eps` holds the model's
/// components; a 3-D model's cells are hexahedra (VTK type 12).
void write_fields(const std::filesystem::path& file, const microstrctrvs& m, const FieldReplay& r,
                  std::span<const double> eps, std::span<const double> xi, vtk::Encoding encoding,
                  ResultSet* set = nullptr);

/// Writes `file`: every Gauss point as a vertex at its position with the
/// point data stress, strain, plastic_strain, equivalent_plastic_strain and
/// phase of that point.
void write_gauss_fields(const std::filesystem::path& file, const microstrctrvs& m, const FieldReplay& r,
                        vtk::Encoding encoding, ResultSet* set = nullptr);

}  // namespace rom
