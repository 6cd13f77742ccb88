/*
 * Writes a run's results and reads the binary ones back: a text table of strain and stress,
 * snapshot files, and VTU and PVD files for viewing. A snapshot file is a 16-byte head, records of
 * one fixed size and a trailer; SnapshotWriter writes the head when constructed, then takes one
 * step call per record and a single finish at the end. read_record_head finds the trailer from the
 * end of the file, derives the record count from the size and leaves the stream at the first
 * record for read_snapshots. Numbers are stored as raw memory, so writer and reader must share a
 * byte order.
 */
#include "offline/output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>

#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/mandel.h"
#include "toolkit/vtkio.h"

namespace rom::rve {

// The table opens with a row of zeros, the unloaded state, with as many columns as the rows of
// step: two for each strain component.
SigepsWriter::SigepsWriter(const std::filesystem::path& file, int ncomp, ResultSet* set) : f_(file, set) {
    if (ncomp == 3) {
        f_.put(Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0);
        return;
    }
    Line l;
    for (int c = 0; c < 2 * ncomp; ++c) l << 0.0;
    f_.put(l);
}

void SigepsWriter::step(const StepResult& r) {
    if (r.eps.n == 3) {
        f_.put(Line() << r.eps[0] << r.sig[0] << r.eps[1] << r.sig[1] << r.eps[2] << r.sig[2]);
        return;
    }
    Line l;
    // Strain and stress alternate by component, so column pairs can be plotted against each other
    // directly.
    for (std::size_t c = 0; c < r.eps.size(); ++c) l << r.eps[c] << r.sig[c];
    f_.put(l);
}

namespace {
constexpr std::string_view snapshot_magic = "RVESNAP";
constexpr std::string_view trailer_magic = "RVETRAIL", done_mark = "RVEDONE1";

template <class T>
void put_raw(OutFile& f, const T* p, std::size_t n) {
    f.write(std::string_view(reinterpret_cast<const char*>(p), n * sizeof(T)));
}
// The text is stored as a 4-byte length and its characters, with no terminator: "abc" takes 7
// bytes.
void put_text(std::string& out, std::string_view t) {
    const auto n = static_cast<std::int32_t>(t.size());
    out.append(reinterpret_cast<const char*>(&n), sizeof n);
    out.append(t);
}
void put_int(std::string& out, std::int32_t v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); }
}  // namespace

// Builds the whole trailer in memory and writes it in one go: the opening mark, the paths, the
// options, then the size and the completion mark. The last two have a fixed length of 16 bytes,
// which lets read_trailer start from the end of the file.
void put_trailer(OutFile& f, std::span<const PathMark> paths, const std::string& options) {
    std::string t(trailer_magic);
    put_int(t, static_cast<std::int32_t>(paths.size()));
    for (const PathMark& p : paths) {
        put_int(t, p.records);
        put_int(t, p.complete ? 1 : 0);
        put_text(t, p.name);
    }
    put_text(t, options);
    // Taken before the size and the mark are appended, so it leaves out those 16 bytes. One path
    // named "a" and empty options give 8 + 4 + 13 + 4 = 29, and the trailer takes 45 bytes in the
    // file.
    const auto size = static_cast<std::int64_t>(t.size());
    t.append(reinterpret_cast<const char*>(&size), sizeof size);
    t.append(done_mark);
    f.write(t);
}

SnapshotWriter::SnapshotWriter(const std::filesystem::path& file, const Kinematics& kin, std::int32_t numnp,
                               ResultSet* set)
    : f_(file, set), ncomp_(static_cast<std::size_t>(kin.ncomp)),
      nfluct_(static_cast<std::size_t>(kin.dim) * static_cast<std::size_t>(numnp)) {
    const std::int32_t head[2] = {kin.dim, numnp};
    // The digit after the seven-letter mark is the format; 2 tells the reader to expect a trailer.
    // Mark, digit and the two integers make up the 16 bytes that the reader skips.
    f_.write(std::string(snapshot_magic) + "2");
    put_raw(f_, head, 2);
}

// The lengths come from the constructor and not from the arguments, so eps and fluctuation must
// hold at least ncomp_ and nfluct_ values.
void SnapshotWriter::step(std::span<const double> eps, const std::vector<double>& fluctuation) {
    put_raw(f_, eps.data(), ncomp_);
    put_raw(f_, fluctuation.data(), nfluct_);
}

// Until this has run the file lacks its completion mark, and read_trailer refuses it as
// unfinished.
void SnapshotWriter::finish(std::span<const PathMark> paths, const std::string& options) {
    put_trailer(f_, paths, options);
    f_.close();
}

namespace {

// The trailer of a format-2 file of `size` bytes, read from its end; the
// bytes it takes are returned through `bytes`.
void read_trailer(std::ifstream& in, const std::string& name, const std::string& what, std::uintmax_t size,
                  RecordFileHead& h, std::uintmax_t& bytes) {
    const std::string unfinished = name + ": the " + what +
                                   " file has no completion mark: the run that wrote it did not finish "
                                   "(it was killed or interrupted); run it again";
    // The head and the closing size and mark take 16 bytes each; below that sum the subtractions
    // from size would wrap around.
    if (size < 16 + 16) fail_input(unfinished);
    char tail[16];
    in.seekg(static_cast<std::streamoff>(size - 16));
    in.read(tail, 16);
    if (!in || std::string_view(tail + 8, 8) != done_mark) fail_input(unfinished);
    std::int64_t n = 0;
    std::memcpy(&n, tail, sizeof n);
    const std::string damaged = name + ": the " + what + " file's trailer is damaged";
    // The opening mark and the path count need 12 bytes. Testing the lower bound first also keeps
    // a negative n from turning into a huge unsigned value in the second test.
    if (n < 12 || static_cast<std::uintmax_t>(n) > size - 16 - 16) fail_input(damaged);
    std::string t(static_cast<std::size_t>(n), '\0');
    in.seekg(static_cast<std::streamoff>(size - 16 - static_cast<std::uintmax_t>(n)));
    in.read(t.data(), n);
    if (!in || std::string_view(t).substr(0, 8) != trailer_magic) fail_input(damaged);
    std::size_t at = 8;
    const auto get_int = [&] {
        std::int32_t v = 0;
        // at does not pass t.size(), so the difference cannot wrap, and a cut-off field is caught
        // before it is copied.
        if (t.size() - at < sizeof v) fail_input(damaged);
        std::memcpy(&v, t.data() + at, sizeof v);
        at += sizeof v;
        return v;
    };
    const auto get_text = [&] {
        const std::int32_t len = get_int();
        if (len < 0 || t.size() - at < static_cast<std::size_t>(len)) fail_input(damaged);
        std::string v = t.substr(at, static_cast<std::size_t>(len));
        at += static_cast<std::size_t>(len);
        return v;
    };
    const std::int32_t npaths = get_int();
    // A path takes at least 12 bytes: two integers and the length of its name. With 40 bytes left
    // a count above 3 is refused before the loop starts.
    if (npaths < 0 || static_cast<std::size_t>(npaths) > (t.size() - at) / 12) fail_input(damaged);
    for (std::int32_t i = 0; i < npaths; ++i) {
        PathMark p;
        p.records = get_int();
        const std::int32_t complete = get_int();
        if (p.records < 0 || (complete != 0 && complete != 1)) fail_input(damaged);
        p.complete = complete == 1;
        p.name = get_text();
        h.paths.push_back(std::move(p));
    }
    h.options = get_text();
    // Bytes left over mean that the size and the contents disagree.
    if (at != t.size()) fail_input(damaged);
    bytes = static_cast<std::uintmax_t>(n) + 16;
}

}  // namespace

// Checks the file from the outside in: that it opens, its head, its trailer, and then whether the
// remaining bytes divide into whole records. On return the stream stands at the first record.
RecordFileHead read_record_head(std::ifstream& in, const std::filesystem::path& file, std::string_view magic,
                                std::int32_t kind, const std::string& what,
                                std::size_t (*record_bytes)(std::int32_t count)) {
    const std::string name = file.string();
    // A folder, a FIFO or a device is refused, not read or waited on.
    if (std::error_code ec; std::filesystem::exists(file, ec)) ::close(open_regular(name, name));
    in.open(file, std::ios::binary);
    if (!in) {
        // Saved at once, because the file system query below may change errno.
        const int e = errno;
        // What a training that was interrupted or killed leaves instead.
        const std::string part = name + ".part";
        if (std::error_code ec; std::filesystem::exists(part, ec))
            fail_input(name + ": cannot open the " + what + " file (" + std::strerror(e) + "); " + part +
                       " is there instead, left by a run that did not finish (interrupted or killed): run it again");
        fail_input(name + ": cannot open the " + what + " file");
    }
    char m[8];
    std::int32_t head[2];
    in.read(m, 8);
    in.read(reinterpret_cast<char*>(head), sizeof head);
    if (!in || std::string_view(m, 7) != magic || (m[7] != '1' && m[7] != '2') || head[0] != kind || head[1] < 0)
        fail_input(name + ": not a " + what + " file of rvereduce");
    RecordFileHead h;
    h.count = head[1];
    h.format = m[7] - '0';
    const auto size = std::filesystem::file_size(file);
    std::uintmax_t trailer = 0;
    // Format 1 has no trailer, so there everything after the head counts as records and no paths
    // are listed.
    if (h.format == 2) read_trailer(in, name, what, size, h, trailer);
    const std::size_t record = record_bytes(head[1]);
    // With 100 nodes a snapshot record is (3 + 200) * 8 = 1624 bytes, so three records take 4872
    // bytes between head and trailer. The test for 0 comes first to keep the remainder from
    // dividing by zero.
    if (record == 0 || (size - 16 - trailer) % record != 0)
        fail_input(name + ": the " + what + " file ends inside a record");
    h.records = (size - 16 - trailer) / record;
    if (h.format == 2) {
        std::uintmax_t listed = 0;
        for (const PathMark& p : h.paths) listed += static_cast<std::uintmax_t>(p.records);
        if (listed != h.records)
            fail_input(name + ": the " + what + " file holds " + std::to_string(h.records) +
                       " records, but its trailer lists " + std::to_string(listed));
    }
    in.clear();
    in.seekg(16);
    return h;
}

// Turns the 0-based record index k into 1-based numbers for messages. With paths of 10 and 5
// records, k = 12 is record 13, and step 12 - 10 + 1 = 3 of path 2. Without a matching path the
// record number stands alone.
std::string record_name(std::span<const PathMark> paths, std::size_t k) {
    std::string s = "record " + std::to_string(k + 1);
    std::size_t first = 0;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const auto n = static_cast<std::size_t>(paths[i].records);
        if (k < first + n)
            return s + " (path " + std::to_string(i + 1) + " \"" + paths[i].name + "\", step " +
                   std::to_string(k - first + 1) + ")";
        first += n;
    }
    return s;
}

Snapshots read_snapshots(const std::filesystem::path& file) {
    std::ifstream in;
    Snapshots s;
    // The record size must agree with what SnapshotWriter::step writes for a plane cell: three
    // strains and two fluctuations per node, as doubles.
    s.head = read_record_head(in, file, snapshot_magic, Kinematics::plane_strain_quad4().dim, "snapshot", [](std::int32_t numnp) {
        return (3 + 2 * static_cast<std::size_t>(numnp)) * sizeof(double);
    });
    const RecordFileHead& h = s.head;
    s.numnp = h.count;
    const std::size_t nu = 2 * static_cast<std::size_t>(s.numnp);
    const std::size_t n = h.records;
    s.eps.resize(n);
    s.u.assign(n, std::vector<double>(nu));
    for (std::size_t k = 0; k < n; ++k) {
        in.read(reinterpret_cast<char*>(s.eps[k].data()), 3 * sizeof(double));
        in.read(reinterpret_cast<char*>(s.u[k].data()), static_cast<std::streamsize>(nu * sizeof(double)));
        // A short read leaves the loop here and is reported after it, before the partly filled
        // values are tested.
        if (!in) break;
        // A value that is not a number would leave the modes or the phases'
        // sample points undefined.
        const auto bad = [&](double v, const std::string& where) {
            fail_input(file.string() + ": " + record_name(h.paths, k) + ": " + where + " is " + shortest(v) +
                       ", not a finite number");
        };
        for (std::size_t c = 0; c < 3; ++c)
            if (!std::isfinite(s.eps[k][c])) bad(s.eps[k][c], "strain component " + std::to_string(c + 1));
        // The fluctuations are interleaved by node: i = 5 is component 2 of node 3.
        for (std::size_t i = 0; i < nu; ++i)
            if (!std::isfinite(s.u[k][i]))
                bad(s.u[k][i], "fluctuation " + std::to_string(i % 2 + 1) + " of node " + std::to_string(i / 2 + 1));
    }
    if (!in) fail_input(file.string() + ": cannot read the snapshot file");
    return s;
}

// write_pvd lists files by this name, so the VTU files have to be saved under it for the
// collection to find them.
std::string vtu_name(int step) { return "full_" + zero_padded(step, 7) + ".vtu"; }

namespace {

/// A displacement at rounding level is written as 0, as the micro field export does.
double shown_disp(double v) { return std::fabs(v) <= 1e-20 ? 0.0 : v; }

}  // namespace

void write_full_vtu(const std::filesystem::path& file, const FullField& ff, const Vec3& eps, ResultSet* set) {
    const Mesh& m = ff.mesh();
    const Geometry& geo = ff.geometry();
    vtk::VtuWriter f(file, m.numnp, m.numel, vtk::Encoding::Ascii, set);
    f.points(m.xx, 2);
    f.begin(vtk::Section::Cells);
    f.connectivity(m.els, 4);
    f.begin_array(vtk::Type::UInt8, "types", 1);
    // Cell type 9 is VTK's four-node quadrilateral, matching the four nodes per element given
    // above.
    for (int e = 1; e <= m.numel; ++e) f.value(9);
    f.end_array();
    f.end(vtk::Section::Cells);

    // Displacements: the macroscopic part E . x (tensor shear eps3 / sqrt 2) plus the fluctuation.
    const std::vector<double> ut = ff.nodal_fluctuation();
    // For eps = (0, 0, 0.01 * sqrt 2) this is 0.01, and a node at (1, 2) without fluctuation moves
    // by (0.02, 0.01).
    const double E12 = eps[2] / mandel::sqrt2;
    const double E[2][2] = {{eps[0], E12}, {E12, eps[1]}};
    f.begin(vtk::Section::PointData);
    f.begin_array(vtk::Type::Float64, "disp", 3);
    for (int k = 1; k <= m.numnp; ++k) {
        for (int i = 0; i < 2; ++i) {
            double ex = 0.0;
            for (int j = 0; j < 2; ++j) ex += E[i][j] * m.xx(j + 1, k);
            f.value(shown_disp(ex + ut[2 * static_cast<std::size_t>(k - 1) + static_cast<std::size_t>(i)]));
        }
        // VTK vectors have three components, so a plane displacement gets a zero third one.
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
            // Gauss points are numbered from 1 through the elements, while the arrays start at 0.
            // Element 3, point 2 gives q = 10 and i = 9, so its strain starts at 27 and its stress
            // at 36; point_alpha takes q itself.
            const int q = 4 * (e - 1) + g;
            const std::size_t i = static_cast<std::size_t>(q - 1);
            const double dv = geo.dv[i];
            ve += dv;
            for (int c = 0; c < 3; ++c) ea[c] += strain[3 * i + static_cast<std::size_t>(c)] * dv;
            for (int c = 0; c < 4; ++c) sg[c] += stress[4 * i + static_cast<std::size_t>(c)] * dv;
            al += ff.point_alpha(q) * dv;
        }
        const std::size_t o = 6 * static_cast<std::size_t>(e - 1);
        // Dividing by the summed volumes turns the integrals into averages, so points of a
        // distorted element count by their share of it.
        const double ea_ve[3] = {ea[0] / ve, ea[1] / ve, ea[2] / ve};
        double ee[6];
        mandel::to_law<2>(ea_ve, ee);
        // The points hold four stress components; the fourth goes to the last of the six slots,
        // and slots four and five stay zero.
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

// Lists steps 1 to nsteps by name without looking for the files, so a VTU file is expected for
// each of those steps.
void write_pvd(const std::filesystem::path& file, int nsteps, ResultSet* set) {
    std::vector<std::string> files;
    for (int k = 1; k <= nsteps; ++k) files.push_back(vtu_name(k));
    vtk::write_pvd(file, files, set);
}

}  // namespace rom::rve
