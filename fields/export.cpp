#include "fields/export.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "toolkit/mandel.h"
#include "toolkit/stndrdferoutns.h"
#include "toolkit/table.h"
#include "toolkit/vtkio.h"
#include "laws/laws.h"

namespace rom {

namespace {

using mandel::sqrt2;

// Cell data arrays: names are stored as 25-character texts and written in
// full, trailing blanks included.
struct CellArray {
    std::string_view name;
    int components;
};
constexpr std::array<CellArray, 2> cell_arrays{{{"Eps6                     ", 6}, {"stress                   ", 6}}};


// Column count of a table seen as rows x (everything else).
bool shaped(const Table<double>& t, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return true;  // nothing is read from it
    return t.extent(1) == rows && static_cast<long long>(t.extent(2)) * t.extent(3) >= cols;
}
bool shaped(const Table<std::int32_t>& t, int rows, int cols) {
    if (rows <= 0 || cols <= 0) return true;
    return t.extent(1) == rows && static_cast<long long>(t.extent(2)) * t.extent(3) >= cols;
}

// Everything the routine cannot handle is rejected before the file exists.
void check_arguments(const microstrctrvs& m, std::span<const double> eps, std::span<const double> xi, int fnum,
                     int ndim) {
    if (fnum < 0 || fnum > 9999999)
        fail_input("writeprvw: file number " + std::to_string(fnum) +
                   " is outside 0..9999999 (the name holds seven digits); no file written");
    const std::string file = "output_" + zero_padded(fnum, 7) + ".vtu";
    if (ndim != 2 && ndim != 3)
        fail_input(file + ": writeprvw supports ndim = 2 or 3, not " + std::to_string(ndim) + "; no file written");
    if (m.nenmic == 8 && ndim == 2)
        fail_input(file + ": 8-node elements need ndim = 3, not 2; no file written");
    const int ntens = 3 * ndim - 3;
    if (static_cast<long long>(eps.size()) < ntens)
        fail_input(file + ": writeprvw needs " + std::to_string(ntens) + " strain components, got " +
                   std::to_string(eps.size()));
    if (static_cast<long long>(xi.size()) < m.nn)
        fail_input(file + ": writeprvw needs " + std::to_string(m.nn) + " mode coefficients, got " +
                   std::to_string(xi.size()));
    if (!shaped(m.xx, ndim, m.numnpmic) || !shaped(m.els, m.nenmic, m.numelmic) || !shaped(m.mat, m.numelmic, 1) ||
        !shaped(m.psi, ndim * m.numnpmic, m.nn))
        fail_input(file + ": the micro model's tables do not match its counts for ndim = " + std::to_string(ndim));
    for (int e = 1; e <= m.numelmic; ++e)
        for (int a = 1; a <= m.nenmic; ++a) {
            const int k = m.els(a, e);
            if (k < 1 || k > m.numnpmic)
                fail_input("elements_micro.dat:" + std::to_string(e) + ": element " + std::to_string(e) +
                           " refers to node " + std::to_string(k) + " (its node " + std::to_string(a) +
                           "), outside 1.." + std::to_string(m.numnpmic));
        }
}

// The law an element is shown with: a law that keeps a history by the
// power-law elastic law of its elastic constants (the export carries no
// history), any other by itself.
void shown_law(const PhaseLaw& law, CVec6 strain, double& energy, Vec6 stress, Mat6 tangent, int& corrections) {
    if (law.has_history())
        powerlaw_elastic(law, strain, energy, stress, tangent, corrections);
    else
        elastic_law(law, strain, energy, stress, tangent);
}

}  // namespace

void writeprvw(const microstrctrvs& m, std::span<const double> eps, std::span<const double> xi, int fnum, int ndim,
               const std::filesystem::path& dir, ResultSet* set) {
    check_arguments(m, eps, xi, fnum, ndim);
    const int ntens = 3 * ndim - 3;
    const int np = m.numnpmic, nel = m.numelmic, nen = m.nenmic;

    // The macroscopic strain as a tensor (tensor shear components).
    Table<double> E(ndim, ndim);
    for (int i = 1; i <= ndim; ++i) E(i, i) = eps[i - 1];
    if (ndim == 2) {
        E(1, 2) = eps[2] / sqrt2;
        E(2, 1) = E(1, 2);
    } else {
        E(1, 2) = eps[5] / sqrt2;
        E(1, 3) = eps[4] / sqrt2;
        E(2, 3) = eps[3] / sqrt2;
        E(2, 1) = E(1, 2);
        E(3, 1) = E(1, 3);
        E(3, 2) = E(2, 3);
    }

    // Fluctuation displacements; row 3 stays zero in two dimensions.
    Table<double> u(3, np);
    for (int k = 1; k <= np; ++k) {
        u(3, k) = 0.0;
        for (int i = 1; i <= ndim; ++i) {
            double sum = 0.0;
            for (int mm = 1; mm <= m.nn; ++mm) sum += xi[mm - 1] * m.psi((k - 1) * ndim + i, mm);
            u(i, k) = sum;
        }
    }

    // The head, the points and the cells; an element kind without a VTK cell
    // type stops once its types array is open.
    vtk::VtuWriter out(dir / ("output_" + zero_padded(fnum, 7) + ".vtu"), np, nel, vtk::Encoding::Ascii, set);
    out.points(m.xx, ndim);
    out.begin(vtk::Section::Cells);
    out.connectivity(m.els, nen);
    out.begin_array(vtk::Type::UInt8, "types", 1);
    for (int e = 1; e <= nel; ++e) {
        if (nen == 8)
            out.value(12);
        else if (nen == 4 && ndim == 2)
            out.value(9);
        else
            fail_stop("ERROR: Code for this el. type in writePrvw missing!");
    }
    out.end_array();
    out.end(vtk::Section::Cells);

    // Point data: the fluctuation part only.
    out.begin(vtk::Section::PointData);
    out.begin_array(vtk::Type::Float64, "disp", 3);
    for (int k = 1; k <= np; ++k)
        for (int i = 1; i <= 3; ++i) {
            const double v = u(i, k);
            out.value(v > 1e-20 || v < -1e-20 ? v : 0.0);  // a tiny value, also negative, and NaN as +0
        }
    out.end_array();
    out.end(vtk::Section::PointData);

    // Total displacements: the macroscopic field plus the fluctuation.
    for (int k = 1; k <= np; ++k) {
        u(3, k) = 0.0;
        for (int i = 1; i <= ndim; ++i) {
            double ex = 0.0;
            for (int j = 1; j <= ndim; ++j) ex += E(i, j) * m.xx(j, k);
            double fl = 0.0;
            for (int mm = 1; mm <= m.nn; ++mm) fl += m.psi((k - 1) * ndim + i, mm) * xi[mm - 1];
            u(i, k) = ex + fl;
        }
    }

    // Evaluation point: the centre of the parent element.
    const std::array<double, 3> eta{0.0, 0.0, 0.0};
    if (!(nen == 8 || (nen == 4 && ndim == 2))) fail_stop("ERROR: Code for eta for this el. type in writePrvw missing!");

    // Strain and stress of every element.
    Table<double> celldata(12, nel);
    std::vector<double> Xe(static_cast<std::size_t>(ndim) * nen), ue(Xe.size()), D(Xe.size());
    std::vector<double> G(static_cast<std::size_t>(ndim + 1) * nen);
    std::array<double, 6> strain{}, stress{};
    std::array<double, 36> tangent{};
    double energy = 0.0, det = 0.0;
    int corrections = 0;
    for (int e = 1; e <= nel; ++e) {
        for (int a = 1; a <= nen; ++a) {
            const int k = m.els(a, e);
            for (int i = 1; i <= ndim; ++i) {
                Xe[(a - 1) * ndim + (i - 1)] = m.xx(i, k);
                ue[(a - 1) * ndim + (i - 1)] = u(i, k);
            }
        }
        getshp(Xe, ndim, nen, 1, 1, det, G, eta);
        for (int a = 1; a <= nen; ++a)
            for (int i = 1; i <= ndim; ++i) D[(a - 1) * ndim + (i - 1)] = G[(a - 1) * (ndim + 1) + (i - 1)];
        getbepsmat(std::span<double>(strain.data(), ntens), D, ue, nen, ntens, ndim, 1);
        if (ndim == 2) {  // the plane-strain components to their places in the six
            const double e3[3] = {strain[0], strain[1], strain[2]};
            mandel::to_law<2>(e3, strain.data());
        }
        shown_law(m.law(m.mat(e)), strain, energy, stress, tangent, corrections);
        for (int r = 1; r <= 6; ++r) {
            celldata(r, e) = strain[r - 1];
            celldata(6 + r, e) = stress[r - 1];
        }
    }

    // Cell data and the closing lines.
    out.begin(vtk::Section::CellData);
    int row = 0;
    for (const CellArray& arr : cell_arrays) {
        out.begin_array(vtk::Type::Float64, arr.name, arr.components);
        for (int e = 1; e <= nel; ++e)
            for (int r = 1; r <= arr.components; ++r) out.value(celldata(row + r, e));
        out.end_array();
        row += arr.components;
    }
    out.end(vtk::Section::CellData);
    out.close();
}

}  // namespace rom
