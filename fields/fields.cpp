/*
 * Rebuilds the micro fields of a reduced model from the macroscopic strain and mode coefficients
 * of its load steps, and writes them as VTK files. Constructing a FieldReplay tabulates the mode
 * strains, weights and positions of the integration points once; step combines them with the
 * coefficients and runs the phase laws. The plastic history is carried from one step to the next
 * inside the object, so the steps must be replayed in load order, each once. The writers read the
 * state left by the latest step, either averaged per element or point by point. The two functions
 * at the end supply a time for each load step.
 */
#include "fields/fields.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/mandel.h"
#include "toolkit/stndrdferoutns.h"
#include "reduced/driver.h"
#include "laws/laws.h"

namespace rom {

namespace {

using mandel::sqrt2;

// The stress of phase p's own law (the materials file's where there is one)
// at the strain e6; a law with history reads the plastic strain and the
// accumulated plastic strain of the previous step and leaves the new ones in
// their place.
void phase_stress(const microstrctrvs& m, int p, std::span<const double, 6> e6, std::span<double, 6> s6,
                  std::span<double, 6> epsp, double& alpha, double* backstresses, double dt) {
    // The tangent, the energy and the correction count are outputs the law insists on; the fields
    // need only the stress and the history.
    std::array<double, 36> c6{};
    double energy = 0.0;
    int corrections = 0;
    const PhaseLaw& law = m.law(p);
    // Without backstresses the history is the plastic strain and alpha alone, so the law updates
    // the caller's values directly and the backstress pointer is not used.
    if (law.kinematic.empty()) {
        integrate_law(law, e6, s6, c6, epsp, alpha, energy, corrections, dt);
        return;
    }
    // A law with backstresses: its history in the laws' layout, and back.
    const int extra = law.history_size() - history_slots;
    std::array<double, history_max> h{};
    std::copy_n(epsp.data(), 6, h.data() + history_epsp);
    h[history_alpha] = alpha;
    // Only this law's own count is copied. It can be smaller than the stride nback_ of the table,
    // and the point's remaining slots then stay zero.
    std::copy_n(backstresses, extra, h.data() + history_backstress);
    integrate_law(law, e6, s6, c6, h, energy, corrections, dt);
    std::copy_n(h.data() + history_epsp, 6, epsp.data());
    alpha = h[history_alpha];
    std::copy_n(h.data() + history_backstress, extra, backstresses);
}

// The laws' six components (11 22 33 23 13 12, sqrt(2) shears) in ParaView's
// order XX YY ZZ XY YZ XZ with tensor shears.
std::array<double, 6> tensor_order(const double* v) {
    using namespace mandel;
    // A stored shear of 0.0141421 becomes the tensor component 0.01. The shears also change
    // places, since 12 comes first here and last in the laws' order.
    return {v[c11], v[c22], v[c33], v[c12] / sqrt2, v[c23] / sqrt2, v[c13] / sqrt2};
}

}  // namespace

// A negative mode count is taken as no modes. The element kind and the coordinate count are
// checked before form, whose array sizes are fixed at compile time and would not fit other
// elements.
FieldReplay::FieldReplay(const microstrctrvs& m)
    : m_(m), nn_(static_cast<std::size_t>(m.nn > 0 ? m.nn : 0)), ncomp_(static_cast<std::size_t>(m.kin.ncomp)) {
    if (m.kin.dim == 3) {
        if (!(m.kin == Kinematics::solid_hex8()))
            fail_input("fields: the replay supports 3-D cells of 8-node hexahedra, not " + m.kin.name());
        if (m.nenmic != 8 || m.xx.extent(1) != 3)
            fail_input("fields: the replay of a 3-D model needs three-dimensional eight-node elements, not " +
                       std::to_string(m.nenmic) + "-node ones of " + std::to_string(m.xx.extent(1)) + " coordinates");
        form<3>();
        return;
    }
    if (m.kin.dim != 2) fail_unsupported(m.kin, "fields: the replay");
    if (m.nenmic != 4 || m.xx.extent(1) != 2)
        fail_input("fields: the replay supports two-dimensional four-node elements, not " + std::to_string(m.nenmic) +
                   "-node ones");
    form<2>();
}

// Fills the tables that stay the same over all steps and sets the history to zero, the state
// before the first step.
template <int Dim>
void FieldReplay::form() {
    constexpr Kinematics kin = kinematics_for<Dim>;
    constexpr int nen = kin.nen, nd = kin.element_dofs(), nc = kin.ncomp, ng = kin.ngauss;
    const microstrctrvs& m = m_;
    const std::size_t np = static_cast<std::size_t>(ng) * static_cast<std::size_t>(m.numelmic);
    // Ordered by point, then mode, then component, all from zero. With 10 modes and 3 components,
    // component 1 of mode 4 at point 2 is at 2 * 30 + 4 * 3 + 1 = 73.
    modal_.assign(np * nn_ * nc, 0.0);
    weight_.assign(np, 0.0);
    position_.assign(Dim * np, 0.0);
    strain_.assign(6 * np, 0.0);
    stress_.assign(6 * np, 0.0);
    epsp_.assign(6 * np, 0.0);
    alpha_.assign(np, 0.0);
    // The largest backstress need of any phase becomes the stride for all points, so a point's
    // slots are found without knowing its phase.
    for (int p = 1; p <= m.nph; ++p)
        if (m.law(p).has_history())
            nback_ = std::max(nback_, static_cast<std::size_t>(m.law(p).history_size() - history_slots));
    back_.assign(nback_ * np, 0.0);

    std::array<double, nd> X{}, D{};
    std::array<double, (Dim + 1) * nen> G{};
    std::vector<double> U(nd * nn_), E(nc * nn_);
    for (int e = 1; e <= m.numelmic; ++e) {
        for (int a = 1; a <= nen; ++a) {
            const int n = m.els(a, e);
            for (int d = 1; d <= Dim; ++d) {
                X[static_cast<std::size_t>(Dim * (a - 1) + d - 1)] = m.xx(d, n);
                // U holds the element's nodal values mode after mode. The rows of psi run node by
                // node from 1: in 2-D, direction 2 of node 5 is row 10.
                for (std::size_t k = 1; k <= nn_; ++k)
                    U[(k - 1) * nd + static_cast<std::size_t>(Dim * (a - 1) + d - 1)] =
                        m.psi((n - 1) * Dim + d, static_cast<int>(k));
            }
        }
        for (int g = 1; g <= ng; ++g) {
            const std::array<double, 3> xi = gauss_point(kin, g);
            double detJ = 0.0;
            getshp(X, Dim, nen, 1, 1, detJ, G, xi);
            // Points are numbered from zero, element by element: with 4 points per element, point
            // 2 of element 3 is q = 4 * 2 + 1 = 9. step_of, the averages and the phase lookup rely
            // on this order.
            const std::size_t q = static_cast<std::size_t>(ng) * static_cast<std::size_t>(e - 1) +
                                  static_cast<std::size_t>(g - 1);
            // The Jacobian determinant alone serves as the weight of a point in the averages.
            weight_[q] = detJ;
            for (int a = 0; a < nen; ++a) {
                // For each node G holds the Dim derivatives of its shape function, followed by the
                // function's value. The strain needs the derivatives, the position needs the
                // value.
                for (int d = 0; d < Dim; ++d)
                    D[static_cast<std::size_t>(Dim * a + d)] = G[static_cast<std::size_t>((Dim + 1) * a + d)];
                const double N = G[static_cast<std::size_t>((Dim + 1) * a + Dim)];
                for (int d = 0; d < Dim; ++d)
                    position_[Dim * q + static_cast<std::size_t>(d)] += N * X[static_cast<std::size_t>(Dim * a + d)];
            }
            // One call forms the strains of all modes. Without modes E is empty, and step_of then
            // works with the macroscopic strain alone.
            if (nn_ > 0) getbepsmat(E, D, U, nen, nc, Dim, static_cast<int>(nn_));
            for (std::size_t i = 0; i < nc * nn_; ++i) modal_[q * nn_ * nc + i] = E[i];
        }
    }
}

// Advances the history by one step of length dt. Surplus entries in either span are ignored,
// missing ones are input errors, found before any state changes.
void FieldReplay::step(std::span<const double> eps, std::span<const double> xi, double dt) {
    if (xi.size() < nn_)
        fail_input("fields: " + std::to_string(nn_) + " mode coefficients needed, got " + std::to_string(xi.size()));
    if (eps.size() < ncomp_)
        fail_input("fields: " + std::to_string(ncomp_) + " strain components needed, got " + std::to_string(eps.size()));
    if (m_.kin.dim == 2) return step_of<2>(eps.data(), xi, dt);
    if (m_.kin.dim == 3) return step_of<3>(eps.data(), xi, dt);
    fail_unsupported(m_.kin, "fields: the replay");
}

// Strain and stress are overwritten at each call, while plastic strain, alpha and backstresses are
// read as the previous state and replaced by the new one. Repeating a call would therefore apply
// the step a second time.
template <int Dim>
void FieldReplay::step_of(const double* eps, std::span<const double> xi, double dt) {
    constexpr Kinematics kin = kinematics_for<Dim>;
    constexpr int nc = kin.ncomp, ng = kin.ngauss;
    const std::size_t np = weight_.size();
    for (std::size_t q = 0; q < np; ++q) {
        const double* a = &modal_[q * nn_ * nc];
        // The sample points' order: the modes' sum first, then the macroscopic strain.
        double s[nc] = {};
        for (std::size_t k = 0; k < nn_; ++k)
            for (int c = 0; c < nc; ++c) s[c] += a[nc * k + static_cast<std::size_t>(c)] * xi[k];
        double total[nc];
        for (int c = 0; c < nc; ++c) total[c] = s[c] + eps[c];
        double* e6 = &strain_[6 * q];
        // The laws take six components in both dimensions, so a plane strain is spread to its
        // places among the six here.
        mandel::to_law<Dim>(total, e6);
        // Turns the point number back into an element number from 1: q = 9 with 4 points per
        // element gives 9 / 4 + 1 = 3.
        const int p = m_.mat(static_cast<int>(q) / ng + 1);
        phase_stress(m_, p, std::span<const double, 6>(e6, 6), std::span<double, 6>(&stress_[6 * q], 6),
                     std::span<double, 6>(&epsp_[6 * q], 6), alpha_[q], back_.data() + nback_ * q, dt);
    }
}

// The third component is sqrt(2) times the tensor shear: {0.01, 0, 0.0141421} gives {0.01, 0.01,
// 0.01, 0}.
std::array<double, 4> strain_tensor(std::span<const double, 3> eps) {
    const double e12 = eps[2] / sqrt2;
    return {eps[0], e12, e12, eps[1]};  // column-major 2 x 2
}

namespace {

// The fluctuation of every node, node-major (x, y, and z in 3-D).
std::vector<double> fluctuation(const microstrctrvs& m, std::span<const double> xi) {
    const int nd = m.kin.dim;
    const std::size_t snd = static_cast<std::size_t>(nd);
    std::vector<double> u(snd * static_cast<std::size_t>(m.numnpmic), 0.0);
    for (int k = 1; k <= m.numnpmic; ++k)
        for (int d = 1; d <= nd; ++d) {
            double sum = 0.0;
            // Reads the first nn coefficients without a check of its own, so xi must hold at least
            // that many.
            for (int mm = 1; mm <= m.nn; ++mm) sum += xi[static_cast<std::size_t>(mm - 1)] * m.psi((k - 1) * nd + d, mm);
            u[snd * static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(d - 1)] = sum;
        }
    return u;
}

// Per element, the det J weighted average of `per` values per point.
std::vector<double> element_average(const FieldReplay& r, std::span<const double> v, int per) {
    const int ng = r.points_per_element();
    const std::size_t sng = static_cast<std::size_t>(ng);
    const std::size_t cells = static_cast<std::size_t>(r.points() / ng);
    const std::size_t n = static_cast<std::size_t>(per);
    std::vector<double> avg(cells * n, 0.0);
    const auto w = r.weight();
    for (std::size_t e = 0; e < cells; ++e) {
        double area = 0.0;
        for (int g = 0; g < ng; ++g) {
            const std::size_t q = e * sng + static_cast<std::size_t>(g);
            area += w[q];
            for (std::size_t c = 0; c < n; ++c) avg[e * n + c] += w[q] * v[q * n + c];
        }
        // Weights 1, 1, 1, 3 with values 2, 2, 2, 4 give 18 / 6 = 3. The weights of an element
        // must not add up to zero.
        for (std::size_t c = 0; c < n; ++c) avg[e * n + c] /= area;
    }
    return avg;
}

// Six-component arrays of the laws' order in ParaView's.
std::vector<double> tensors(std::span<const double> v) {
    // Expects a multiple of six values; an incomplete group at the end would stay zero.
    std::vector<double> t(v.size());
    for (std::size_t i = 0; i + 6 <= v.size(); i += 6) {
        const auto p = tensor_order(&v[i]);
        for (std::size_t c = 0; c < 6; ++c) t[i + c] = p[c];
    }
    return t;
}

// Shared by the element and the point output, so both carry the same array names and component
// order. The section that receives the arrays must already be open.
void state_arrays(vtk::VtuWriter& w, std::span<const double> stress, std::span<const double> strain,
                  std::span<const double> epsp, std::span<const double> alpha) {
    w.array("stress", 6, tensors(stress));
    w.array("strain", 6, tensors(strain));
    w.array("plastic_strain", 6, tensors(epsp));
    w.array("equivalent_plastic_strain", 1, alpha);
}

// write_fields of a 3-D model: hexahedra, the fluctuation's three components.
void write_fields3(const std::filesystem::path& file, const microstrctrvs& m, const FieldReplay& r,
                   std::span<const double> eps, std::span<const double> xi, vtk::Encoding encoding, ResultSet* set) {
    using namespace mandel;
    if (eps.size() < 6) fail_input("fields: 6 strain components needed, got " + std::to_string(eps.size()));
    // The macroscopic strain tensor, row-major 3 x 3 (tensor shears).
    const double e12 = eps[c12] / sqrt2, e13 = eps[c13] / sqrt2, e23 = eps[c23] / sqrt2;
    const double E[9] = {eps[c11], e12, e13, e12, eps[c22], e23, e13, e23, eps[c33]};
    const std::vector<double> u = fluctuation(m, xi);
    std::vector<double> total(3 * static_cast<std::size_t>(m.numnpmic));
    for (int k = 1; k <= m.numnpmic; ++k) {
        const std::size_t n = static_cast<std::size_t>(k - 1);
        const double x[3] = {m.xx(1, k), m.xx(2, k), m.xx(3, k)};
        // The displacement is the macroscopic strain applied to the node's position, plus the
        // fluctuation.
        for (std::size_t i = 0; i < 3; ++i)
            total[3 * n + i] = ((E[3 * i] * x[0] + E[3 * i + 1] * x[1]) + E[3 * i + 2] * x[2]) + u[3 * n + i];
    }
    vtk::VtuWriter w(file, m.numnpmic, m.numelmic, encoding, set);
    w.points(m.xx, 3);
    w.begin(vtk::Section::Cells);
    w.connectivity(m.els, 8);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    for (int e = 1; e <= m.numelmic; ++e) w.value(std::int64_t{12});  // VTK_HEXAHEDRON
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    w.array("displacement", 3, total);
    w.array("fluctuation", 3, u);
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    // Cell data holds one entry per element, so the point values are averaged first. The change to
    // tensor shears comes afterwards and is linear, so the order does not affect the result beyond
    // rounding.
    state_arrays(w, element_average(r, r.stress(), 6), element_average(r, r.strain(), 6),
                 element_average(r, r.plastic_strain(), 6), element_average(r, r.equivalent_plastic_strain(), 1));
    w.begin_array(vtk::Type::Int32, "phase", 1);
    for (int e = 1; e <= m.numelmic; ++e) w.value(m.mat(e));
    w.end_array();
    w.end(vtk::Section::CellData);
    w.close();
}

}  // namespace

// The displacements come from eps and xi, the stresses and strains from the state in r. Both
// describe the same load step only if r was last stepped with these same values.
void write_fields(const std::filesystem::path& file, const microstrctrvs& m, const FieldReplay& r,
                  std::span<const double> eps, std::span<const double> xi, vtk::Encoding encoding,
                  ResultSet* set) {
    if (m.kin.dim == 3) return write_fields3(file, m, r, eps, xi, encoding, set);
    if (eps.size() < 3) fail_input("fields: 3 strain components needed, got " + std::to_string(eps.size()));
    const auto E = strain_tensor(std::span<const double, 3>(eps.data(), 3));
    const std::vector<double> u = fluctuation(m, xi);
    // Vectors are written with three components; in the plane case the third keeps its initial
    // zero.
    std::vector<double> total(3 * static_cast<std::size_t>(m.numnpmic)), fluct(total.size());
    for (int k = 1; k <= m.numnpmic; ++k) {
        const std::size_t n = static_cast<std::size_t>(k - 1);
        const double x = m.xx(1, k), y = m.xx(2, k);
        fluct[3 * n] = u[2 * n];
        fluct[3 * n + 1] = u[2 * n + 1];
        // E is stored by columns, so the first row is E[0], E[2]. With E = {0.01, 0.005, 0.005, 0}
        // and a node at (2, 1), the macroscopic part is 0.025 in x and 0.01 in y.
        total[3 * n] = (E[0] * x + E[2] * y) + u[2 * n];
        total[3 * n + 1] = (E[1] * x + E[3] * y) + u[2 * n + 1];
    }

    vtk::VtuWriter w(file, m.numnpmic, m.numelmic, encoding, set);
    w.points(m.xx, 2);
    w.begin(vtk::Section::Cells);
    w.connectivity(m.els, 4);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    for (int e = 1; e <= m.numelmic; ++e) w.value(std::int64_t{9});  // VTK_QUAD
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    w.array("displacement", 3, total);
    w.array("fluctuation", 3, fluct);
    w.end(vtk::Section::PointData);
    w.begin(vtk::Section::CellData);
    state_arrays(w, element_average(r, r.stress(), 6), element_average(r, r.strain(), 6),
                 element_average(r, r.plastic_strain(), 6), element_average(r, r.equivalent_plastic_strain(), 1));
    w.begin_array(vtk::Type::Int32, "phase", 1);
    for (int e = 1; e <= m.numelmic; ++e) w.value(m.mat(e));
    w.end_array();
    w.end(vtk::Section::CellData);
    w.close();
}

// Writes each integration point as a mesh point with a vertex cell of its own, so the values
// appear unaveraged as point data.
void write_gauss_fields(const std::filesystem::path& file, const microstrctrvs& m, const FieldReplay& r,
                        vtk::Encoding encoding, ResultSet* set) {
    const int np = r.points(), nd = m.kin.dim;
    Table<double> xx(nd, np);
    for (int q = 1; q <= np; ++q)
        for (int d = 1; d <= nd; ++d)
            xx(d, q) = r.position()[static_cast<std::size_t>(nd) * static_cast<std::size_t>(q - 1) + static_cast<std::size_t>(d - 1)];
    // Numbered from 1 like the element table, since the same connectivity writer takes both.
    Table<std::int32_t> vertex(1, np);
    for (int q = 1; q <= np; ++q) vertex(1, q) = q;

    vtk::VtuWriter w(file, np, np, encoding, set);
    w.points(xx, nd);
    w.begin(vtk::Section::Cells);
    w.connectivity(vertex, 1);
    w.begin_array(vtk::Type::UInt8, "types", 1);
    for (int q = 1; q <= np; ++q) w.value(std::int64_t{1});  // VTK_VERTEX
    w.end_array();
    w.end(vtk::Section::Cells);
    w.begin(vtk::Section::PointData);
    state_arrays(w, r.stress(), r.strain(), r.plastic_strain(), r.equivalent_plastic_strain());
    w.begin_array(vtk::Type::Int32, "phase", 1);
    // Here q counts from 1: with 4 points per element, point 4 is still in element 1 and point 5
    // is the first of element 2.
    for (int q = 1; q <= np; ++q) w.value(m.mat((q - 1) / r.points_per_element() + 1));
    w.end_array();
    w.end(vtk::Section::PointData);
    w.close();
}

// Takes the second column of the first data rows, one row per load step.
std::vector<double> load_step_times(const std::filesystem::path& file, int steps) {
    // A folder, a FIFO or a device is refused, not read or waited on.
    if (std::error_code ec; std::filesystem::exists(file, ec)) ::close(open_regular(file.string(), file.string()));
    std::ifstream in(file);
    // A missing file skips the check above and is reported here.
    if (!in) fail_input(file.string() + ": cannot open the result file for reading");
    std::vector<double> t;
    std::string line;
    long number = 0;
    // Reading ends once there are enough times, so later rows are neither read nor checked.
    while (static_cast<int>(t.size()) < steps && std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string first, second;
        // Blank lines and comments give no time but are counted, so the line number in a message
        // matches the file.
        if (!(words >> first) || first[0] == '#') continue;
        words >> second;
        double v = 0.0;
        const auto r = std::from_chars(second.data(), second.data() + second.size(), v);
        // The whole word must be a number: 1e-3 passes, 0.5s does not. The words inf and nan do
        // parse, hence the separate test for a finite value.
        if (second.empty() || r.ec != std::errc() || r.ptr != second.data() + second.size() || !std::isfinite(v))
            fail_input(file.string() + ":" + std::to_string(number) + ": expected the time in column 2, found \"" +
                       second + "\"");
        t.push_back(v);
    }
    if (static_cast<int>(t.size()) < steps)
        fail_input(file.string() + ":" + std::to_string(number) + ": the file ends after " + std::to_string(t.size()) +
                   " rows, but the " + std::to_string(steps) + " load steps of xi.dat need a time each");
    return t;
}

// Gives the times of equal steps of MaterialPoint::dt. The first step ends at dt, not at zero, and
// zero steps give an empty list.
std::vector<double> driver_times(int steps) {
    std::vector<double> t;
    double time = 0.0;
    for (int k = 1; k <= steps; ++k) {
        // Added up step by step, which can differ from k * dt in the last digits.
        time = time + MaterialPoint::dt;
        t.push_back(time);
    }
    return t;
}

}  // namespace rom
