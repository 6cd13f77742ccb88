/*
 * Writes the results of a full-field run in three forms: a text line of strain and stress per
 * step, a binary file of fluctuation snapshots, and VTK files of the fields with their index. The
 * snapshot file is a 16-byte head followed by records of equal size, so its reader gets the number
 * of records from the file size alone. The head check takes the magic, the kind and the record
 * size from its caller, so it can serve other files of the same layout.
 */
#include "rvereduce/output.h"

#include <cmath>
#include <cstring>
#include <fstream>

#include "aux/error.h"
#include "aux/vtkio.h"

namespace rom::rve {

SigepsWriter::SigepsWriter(const std::filesystem::path& file) : f_(file) {
    // The unloaded state comes first, so the file has one line more than there are steps.
    f_.put(Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0);
}

void SigepsWriter::step(const StepResult& r) {
    f_.put(Line() << r.eps[0] << r.sig[0] << r.eps[1] << r.sig[1] << r.eps[2] << r.sig[2]);
}

namespace {
constexpr char snapshot_magic[8] = {'R', 'V', 'E', 'S', 'N', 'A', 'P', '1'};

template <class T>
void put_raw(OutFile& f, const T* p, std::size_t n) {
    // Bytes go out as they lie in memory, in the machine's own byte order; the reader takes them
    // back the same way.
    f.write(std::string_view(reinterpret_cast<const char*>(p), n * sizeof(T)));
}
}  // namespace

SnapshotWriter::SnapshotWriter(const std::filesystem::path& file, std::int32_t numnp) : f_(file), numnp_(numnp) {
    // The 2 is the kind that read_snapshots asks for; both must change together.
    const std::int32_t head[2] = {2, numnp};
    f_.write(std::string_view(snapshot_magic, 8));
    put_raw(f_, head, 2);
}

void SnapshotWriter::step(const Vec3& eps, const std::vector<double>& fluctuation) {
    put_raw(f_, eps.data(), 3);
    // The caller's vector must hold at least two values per node; its length is not written.
    put_raw(f_, fluctuation.data(), 2 * static_cast<std::size_t>(numnp_));
}

// Opens `in` and leaves it just behind the head, at the first record, for the caller to read on.
RecordFileHead read_record_head(std::ifstream& in, const std::filesystem::path& file, const char (&magic)[8],
                                std::int32_t kind, const std::string& what,
                                std::size_t (*record_bytes)(std::int32_t count)) {
    in.open(file, std::ios::binary);
    if (!in) fail_input(file.string() + ": cannot open the " + what + " file");
    char m[8];
    std::int32_t head[2];
    in.read(m, 8);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file shorter than the head fails here, before 16 is subtracted from its unsigned size
    // below.
    if (!in || std::memcmp(m, magic, 8) != 0 || head[0] != kind || head[1] < 0)
        fail_input(file.string() + ": not a " + what + " file of rvereduce");
    const auto size = std::filesystem::file_size(file);
    const std::size_t record = record_bytes(head[1]);
    // With 4 nodes a snapshot record has (3 + 8) * 8 = 88 bytes, so a file of 280 bytes holds 264
    // / 88 = 3 records.
    if (record == 0 || (size - 16) % record != 0)
        fail_input(file.string() + ": the " + what + " file ends inside a record");
    return {head[1], (size - 16) / record};
}

Snapshots read_snapshots(const std::filesystem::path& file) {
    std::ifstream in;
    const RecordFileHead h = read_record_head(in, file, snapshot_magic, 2, "snapshot", [](std::int32_t numnp) {
        return (3 + 2 * static_cast<std::size_t>(numnp)) * sizeof(double);
    });
    Snapshots s;
    s.numnp = h.count;
    const std::size_t nu = 2 * static_cast<std::size_t>(s.numnp);
    const std::size_t n = h.records;
    s.eps.resize(n);
    s.u.assign(n, std::vector<double>(nu));
    for (std::size_t k = 0; k < n; ++k) {
        in.read(reinterpret_cast<char*>(s.eps[k].data()), 3 * sizeof(double));
        in.read(reinterpret_cast<char*>(s.u[k].data()), static_cast<std::streamsize>(nu * sizeof(double)));
    }
    // One test is enough: after a failed read the stream stays failed and later reads do nothing.
    if (!in) fail_input(file.string() + ": cannot read the snapshot file");
    return s;
}

std::string vtu_name(int step) { return "full_" + zero_padded(step, 7) + ".vtu"; }

namespace {

/// A displacement at rounding level is written as 0, as the micro field export does.
double shown_disp(double v) { return std::fabs(v) <= 1e-20 ? 0.0 : v; }

}  // namespace

void write_full_vtu(const std::filesystem::path& file, const FullField& ff, const Vec3& eps) {
    const Mesh& m = ff.mesh();
    const Geometry& geo = ff.geometry();
    vtk::VtuWriter f(file, m.numnp, m.numel);
    f.points(m.xx, 2);
    f.begin(vtk::Section::Cells);
    f.connectivity(m.els, 4);
    f.begin_array(vtk::Type::UInt8, "types", 1);
    // 9 is VTK's cell type for a four-node quadrilateral.
    for (int e = 1; e <= m.numel; ++e) f.value(9);
    f.end_array();
    f.end(vtk::Section::Cells);

    // Displacements: the macroscopic part E . x (tensor shear eps3 / sqrt 2) plus the fluctuation.
    const std::vector<double> ut = ff.nodal_fluctuation();
    const double E12 = eps[2] / 1.4142135623730951;
    // With eps = (0, 0, 0.01414) E12 is about 0.01, and the node at (1, 2) moves by about (0.02,
    // 0.01) before its fluctuation is added.
    const double E[2][2] = {{eps[0], E12}, {E12, eps[1]}};
    f.begin(vtk::Section::PointData);
    f.begin_array(vtk::Type::Float64, "disp", 3);
    for (int k = 1; k <= m.numnp; ++k) {
        for (int i = 0; i < 2; ++i) {
            double ex = 0.0;
            for (int j = 0; j < 2; ++j) ex += E[i][j] * m.xx(j + 1, k);
            f.value(shown_disp(ex + ut[2 * static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(i)]));
        }
        f.value(shown_disp(0.0));
    }
    f.end_array();
    f.begin_array(vtk::Type::Float64, "fluct", 3);
    for (int k = 1; k <= m.numnp; ++k) {
        f.value(shown_disp(ut[2 * static_cast<std::size_t>(k - 1)]));
        f.value(shown_disp(ut[2 * static_cast<std::size_t>(k - 1) + 1]));
        f.value(shown_disp(0.0));
    }
    f.end_array();
    f.end(vtk::Section::PointData);

    // Element averages over the Gauss points, weighted by their volumes.
    const auto strain = ff.point_strain();
    const auto stress = ff.point_stress();
    const std::size_t nel = static_cast<std::size_t>(m.numel);
    std::vector<double> e6(6 * nel), s6(6 * nel), alpha(nel);
    for (int e = 1; e <= m.numel; ++e) {
        double ve = 0, ea[3] = {0, 0, 0}, sg[4] = {0, 0, 0, 0}, al = 0;
        for (int g = 1; g <= 4; ++g) {
            // Points count from 1 through all elements, four to each; point_alpha takes q, the
            // arrays i = q - 1. Point 3 of element 2 has q = 7 and its stress at 24 to 27.
            const int q = 4 * (e - 1) + g;
            const std::size_t i = static_cast<std::size_t>(q - 1);
            const double dv = geo.dv[i];
            ve += dv;
            for (int c = 0; c < 3; ++c) ea[c] += strain[3 * i + static_cast<std::size_t>(c)] * dv;
            for (int c = 0; c < 4; ++c) sg[c] += stress[4 * i + static_cast<std::size_t>(c)] * dv;
            al += ff.point_alpha(q) * dv;
        }
        const std::size_t o = 6 * static_cast<std::size_t>(e - 1);
        // Both go into six slots with the shear last. Strain has three components per point and
        // stress four: the third slot is zero for the strain but holds sg[2] for the stress. The
        // shears are written as the model gives them, without the division by sqrt 2 used for the
        // displacements.
        const double ee[6] = {ea[0] / ve, ea[1] / ve, 0.0, 0.0, 0.0, ea[2] / ve};
        const double se[6] = {sg[0] / ve, sg[1] / ve, sg[2] / ve, 0.0, 0.0, sg[3] / ve};
        for (std::size_t c = 0; c < 6; ++c) {
            e6[o + c] = ee[c];
            s6[o + c] = se[c];
        }
        alpha[static_cast<std::size_t>(e - 1)] = al / ve;
    }
    f.begin(vtk::Section::CellData);
    f.array("Eps6", 6, e6);
    f.array("stress", 6, s6);
    f.array("alpha", 1, alpha);
    f.begin_array(vtk::Type::Int32, "phase", 1);
    for (int e = 1; e <= m.numel; ++e) f.value(m.mat(e));
    f.end_array();
    f.end(vtk::Section::CellData);
    f.close();
}

void write_pvd(const std::filesystem::path& file, int nsteps) {
    std::vector<std::string> files;
    // Steps count from 1, and the entries are bare names without a folder.
    for (int k = 1; k <= nsteps; ++k) files.push_back(vtu_name(k));
    vtk::write_pvd(file, files);
}

}  // namespace rom::rve
