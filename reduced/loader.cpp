#include "reduced/loader.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <system_error>
#include <thread>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "toolkit/cores.h"
#include "toolkit/error.h"
#include "toolkit/ffread.h"
#include "toolkit/filhndlngroutns.h"
#include "toolkit/memory.h"
#include "toolkit/tableread.h"
#include "reduced/macroumat.h"

namespace rom {

namespace {

namespace fs = std::filesystem;

int checked_extent(long long n, const std::string& file, const std::string& what) {
    if (n > INT32_MAX) fail_input(file + ": " + what + " exceed the 32-bit table extent");
    return static_cast<int>(n);
}

std::string mode_what(int k, int nn, long long modelen) {
    return "mode " + std::to_string(k) + " of " + std::to_string(nn) + " (" + std::to_string(modelen) + " values)";
}

// The modes one read after the other, as the reading rule has it, into psi
// (sized already) or, where psi is not, into a table that grows as the values
// arrive: a line count the file cannot fill allocates nothing.
void read_modes_in_turn(microstrctrvs& m, std::string_view text, const fs::path& path, int rows, bool sized) {
    FreeReader in(path.string(), text, Values::Finite);
    if (sized) {
        for (int k = 1; k <= m.nn; ++k)
            read_values(in, m.psi.column(k), path, [&] { return mode_what(k, m.nn, rows); }, m.nn, k - 1);
        return;
    }
    std::vector<double> psi;
    for (int k = 1; k <= m.nn; ++k)
        read_values(in, psi, static_cast<std::size_t>(rows), path, [&] { return mode_what(k, m.nn, rows); }, m.nn,
                    k - 1);
    m.psi = Table<double>(rows, m.nn, std::move(psi));
}

// Where every line holds a whole mode, read k takes line k and nothing else:
// the lines are then parsed side by side, each value landing where the reads
// in turn put it. Any line that is not a whole mode on its own (a mode
// continued on the next line, a blank line, an error) sends the whole file
// back to the reads in turn, which give the values or the report of the
// one-after-the-other rule. False if that is needed.
bool read_modes_side_by_side(microstrctrvs& m, const FileText& file, const std::vector<std::size_t>& starts,
                             const fs::path& path, int threads) {
    const std::string_view text = file.text();
    if (starts.size() != static_cast<std::size_t>(m.nn)) return false;
    const std::string name = path.string();
    std::atomic<bool> whole{true};
    const auto lines = [&](int first, int last) {  // modes first .. last-1, 0-based
        try {
            for (int k = first; k < last && whole.load(std::memory_order_relaxed); ++k) {
                const std::size_t from = starts[static_cast<std::size_t>(k)];
                const std::size_t to = k + 1 < m.nn ? starts[static_cast<std::size_t>(k) + 1] : text.size();
                FreeReader in(name, text.substr(from, to - from), Values::Finite, k);
                in.reals(m.psi.column(k + 1), true);
                file.done_with(from, to);
            }
        } catch (...) {
            whole = false;
        }
    };
    std::vector<std::thread> workers;
    try {
        for (int t = 1; t < threads; ++t)
            workers.emplace_back(lines, static_cast<int>(static_cast<long long>(m.nn) * t / threads),
                                 static_cast<int>(static_cast<long long>(m.nn) * (t + 1) / threads));
    } catch (const std::system_error&) {
        whole = false;  // no thread to be had: the reads in turn do it all
    }
    lines(0, static_cast<int>(static_cast<long long>(m.nn) / threads));
    for (std::thread& w : workers) w.join();
    return whole;
}

void read_modes(microstrctrvs& m, const FileText& file, const std::vector<std::size_t>& starts, const fs::path& path,
                int rows, int threads) {
    const std::string_view text = file.text();
    // No more than 8 bytes of table per byte of text is sized at once.
    const bool sized = static_cast<double>(rows) * m.nn <= static_cast<double>(text.size());
    if (!sized) return read_modes_in_turn(m, text, path, rows, false);
    m.psi = Table<double>(Unfilled{}, rows, m.nn);
    if (threads <= 0) {
        // Threads pay off on a big file only.
        constexpr std::size_t kWorthIt = std::size_t(1) << 22;
        threads = text.size() < kWorthIt ? 1 : std::clamp(usable_cores(), 1, 8);
    }
    // One thread reads line by line too: the pages are let go behind it.
    threads = std::max(1, std::min(threads, m.nn));  // a model of no modes still reads on one
    if (rows > 0 && read_modes_side_by_side(m, file, starts, path, threads)) return;
    read_modes_in_turn(m, text, path, rows, true);
}

// The marker line of modeldata.dat (its second), or nothing where the file
// cannot be read or the line is not one ("ndim=" starts it).
std::optional<std::string> kinematics_marker(const fs::path& file) {
    std::ifstream in(file);
    std::string title, line;
    if (!in || !std::getline(in, title) || !std::getline(in, line)) return std::nullopt;
    const std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line.compare(first, 5, "ndim=") != 0) return std::nullopt;
    const std::size_t last = line.find_last_not_of(" \t\r");
    return line.substr(first, last - first + 1);
}

Kinematics marked_kinematics(const fs::path& file, const std::string& marker) {
    int dim = 0, nen = 0;
    char rest = 0;
    if (std::sscanf(marker.c_str(), "ndim=%d nen=%d %c", &dim, &nen, &rest) != 2)
        fail_input(file.string() + ":2: \"" + marker + "\": expected \"ndim=D nen=N\" (e.g. \"ndim=3 nen=8\")");
    try {
        return Kinematics::of(dim, nen);
    } catch (const Error& e) {
        fail_input(file.string() + ":2: \"" + marker + "\": " + e.what());
    }
}

}  // namespace

Kinematics model_kinematics(const fs::path& dir) {
    const fs::path file = dir.empty() ? fs::path("modeldata.dat") : dir / "modeldata.dat";
    const std::optional<std::string> marker = kinematics_marker(file);
    return marker ? marked_kinematics(file, *marker) : Kinematics::plane_strain_quad4();
}

void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out, const fs::path& dir,
                      double memory_limit, int threads) {
    setmicrostrctrvs(m, Kinematics::of(ndim, nenmic), out, dir, memory_limit, threads);
}

void setmicrostrctrvs(microstrctrvs& m, const Kinematics& kin, const Console& out, const fs::path& dir,
                      double memory_limit, int threads) {
    const double limit = memory_limit > 0 ? memory_limit : memory_available();
    if (m.loaded) fail_input("the micro model is loaded already: the model files are read once per run");
    m.loaded = true;
    m.kin = kin;
    m.nenmic = kin.nen;
    const int ndim = kin.dim, nenmic = kin.nen, ntens = kin.ncomp;
    const auto at = [&](const std::string& name) { return dir.empty() ? fs::path(name) : dir / name; };

    // A model of other kinematics is refused before its files are read as
    // these (a plane-strain model has no marker line).
    const std::optional<std::string> marker = kinematics_marker(at("modeldata.dat"));
    const Kinematics stated = marker ? marked_kinematics(at("modeldata.dat"), *marker) : Kinematics::plane_strain_quad4();
    if (stated != kin) {
        const std::string reads = kin == Kinematics::plane_strain_quad4() ? std::string("plane-strain models")
                                                                          : "models of " + kin.name();
        if (marker)
            fail_input(at("modeldata.dat").string() + ":2: \"" + *marker + "\" marks a model of " + stated.name() +
                       "; this program reads " + reads);
        fail_input(at("modeldata.dat").string() +
                   ":2: no \"ndim=... nen=...\" line: a model of plane-strain cells of 4-node quadrilaterals; this "
                   "program reads " + reads);
    }

    // The three line-counted files are counted and parsed from one mapping each.
    std::vector<std::size_t> mode_lines;
    const FileText modes_text = counted_text(pad60("modes_micro.dat"), m.nn, out, dir, &mode_lines);
    const FileText nodes_text = counted_text(pad60("nodes_micro.dat"), m.numnpmic, out, dir);
    const FileText elements_text = counted_text(pad60("elements_micro.dat"), m.numelmic, out, dir);
    const fs::path modes_path = at("modes_micro.dat");

    // Sized by line counts, each line at least a byte: at most some twenty
    // bytes per byte of the files. Every value is read before it is used.
    m.els = Table<std::int32_t>(Unfilled{}, nenmic, m.numelmic);
    m.mat = Table<std::int32_t>(Unfilled{}, m.numelmic);
    long nph_line = 0;  // the line of elements_micro.dat that set nph
    m.nph = 1;
    read_micro_elements(
        at("elements_micro.dat"), m.numelmic, nenmic,
        [&](int e, std::span<const std::int32_t> v, long line) {
            if (v[2] > m.nph) {
                m.nph = v[2];
                nph_line = line;
            }
            m.mat(e) = v[2];
            for (int a = 1; a <= nenmic; ++a) m.els(a, e) = v[static_cast<std::size_t>(a + 2)];
        },
        &elements_text);

    out.put(Line() << "Found " << m.nn << "modes, " << m.numnpmic << " nodes, " << m.numelmic << " elements and "
                   << m.nph << " phases.");

    // Phases above 9 have no weight file name; refused before anything is
    // sized by the phase count, which a stray large number would make huge.
    if (m.nph > 9)
        fail_input("elements_micro.dat:" + std::to_string(nph_line) +
                   ": phase 10: no file name can be formed for it (WW_<p>.dat and aa_<p>_<kkk>.dat take one digit, so "
                   "phases 1 to 9); this line has the largest phase number, " +
                   std::to_string(m.nph));

    const long long modelen = static_cast<long long>(ndim) * m.numnpmic;
    m.phsvrs.assign(static_cast<std::size_t>(m.nph), Phsvrstpe{});
    m.vf = Table<double>(m.nph);
    m.xx = Table<double>(Unfilled{}, ndim, m.numnpmic);
    const int psi_rows = checked_extent(modelen, "nodes_micro.dat", "the mode values of all nodes");

    read_micro_nodes(
        at("nodes_micro.dat"), m.numnpmic, ndim,
        [&](int n, std::span<const double> x) {
            for (int d = 1; d <= ndim; ++d) m.xx(d, n) = x[static_cast<std::size_t>(d - 1)];
        },
        &nodes_text);
    read_modes(m, modes_text, mode_lines, modes_path, psi_rows, threads);
    std::vector<long> M_line(static_cast<std::size_t>(m.nph));  // the line of modeldata.dat with M of phase p
    {
        FreeReader in(at("modeldata.dat"), Values::Finite);
        const auto need = [&](const std::string& what) {
            return "the " + what + " (modeldata.dat needs " + std::to_string(2 * m.nph + (marker ? 2 : 1)) + " lines for " +
                   std::to_string(m.nph) + " phases)";
        };
        read_values(in, std::span<double>(), at("modeldata.dat"), [&] { return need("title line"); });
        if (marker) read_values(in, std::span<double>(), at("modeldata.dat"), [&] { return need("kinematics line"); });
        for (int p = 1; p <= m.nph; ++p) {
            std::int32_t M = 0;
            double vf = 0.0;
            read_values(in, std::span(&M, 1), at("modeldata.dat"),
                        [&] { return need("sample-point count of phase " + std::to_string(p)); });
            M_line[static_cast<std::size_t>(p - 1)] = in.line();
            read_values(in, std::span(&vf, 1), at("modeldata.dat"),
                        [&] { return need("volume fraction of phase " + std::to_string(p)); });
            m.phase(p).M = M;
            m.vf(p) = vf;
            out.put(Line() << "For phase " << p << ":");
            out.put(Line() << "M=" << M);
            out.put(Line() << "vf=" << m.vf(p));
        }
    }
    double sumvf = 0.0;
    for (int p = 1; p <= m.nph; ++p) sumvf += m.vf(p);
    out.put(Line() << "sum(vf)=" << sumvf);

    for (int p = 1; p <= m.nph; ++p) {
        Phsvrstpe& ph = m.phase(p);
        const std::string name = "WW_" + std::to_string(p) + ".dat";
        const int M = ph.M > 0 ? ph.M : 0;
        check_memory(8.0 * M * ntens * m.nn + 8.0 * M,
                     "modeldata.dat:" + std::to_string(M_line[static_cast<std::size_t>(p - 1)]),
                     "the " + std::to_string(M) + " sample points of phase " + std::to_string(p), limit);
        ph.aa.emplace(Unfilled{}, M, ntens, m.nn);
        ph.WW.emplace(Unfilled{}, M);
        FreeReader in(at(name), Values::Finite);
        read_values(in, ph.WW->span(), at(name),
                    [&] { return "the " + std::to_string(M) + " weights of phase " + std::to_string(p); });
        double sumw = 0.0;
        for (int i = 1; i <= M; ++i) sumw += (*ph.WW)(i);
        out.put(Line() << "sumW=" << sumw);
    }

    std::vector<double> row(static_cast<std::size_t>(ntens));
    for (int p = 1; p <= m.nph; ++p) {
        Phsvrstpe& ph = m.phase(p);
        Table<double>& aa = *ph.aa;
        const int M = aa.extent(1);
        for (int k = 1; k <= m.nn; ++k) {
            if (k > 999)
                fail_input("modes_micro.dat:" + std::to_string(k) + ": mode " + std::to_string(k) +
                           ": no file name can be formed for it (aa_<p>_<kkk>.dat takes three digits, so modes 1 to 999)");
            const std::string name = "aa_" + std::to_string(p) + "_" + zero_padded(k, 3) + ".dat";
            FreeReader in(at(name), Values::Finite);
            for (int i = 1; i <= M; ++i) {
                read_values(in, std::span(row), at(name),
                            [&] { return "sample point " + std::to_string(i) + " of " + std::to_string(M); });
                for (int j = 1; j <= ntens; ++j) aa(i, j, k) = row[static_cast<std::size_t>(j - 1)];
            }
        }
    }
    // Modal strains of a further mode beside a modes file: a file cut at a
    // line end, or left from another model, would load as a smaller model.
    for (int p = 1; p <= m.nph && m.nn < 999; ++p) {
        const auto aa_name = [&](int k) { return "aa_" + std::to_string(p) + "_" + zero_padded(k, 3) + ".dat"; };
        if (!fs::exists(at(aa_name(m.nn + 1)))) continue;
        int more = m.nn + 1;
        while (more < 999 && fs::exists(at(aa_name(more + 1)))) ++more;
        fail_input("modes_micro.dat: " + std::to_string(m.nn) + " modes (its line count), but " + aa_name(m.nn + 1) +
                   " is beside it: the modal strains of phase " + std::to_string(p) + " are there for " +
                   std::to_string(more) + " modes (aa_" + std::to_string(p) + "_001.dat to " + aa_name(more) +
                   "); the model's files do not belong together");
    }
    // The strains point by point as well, the layout the reduced step reads.
    for (int p = 1; p <= m.nph; ++p) build_point_strains(m.phase(p), ntens, m.nn);
}

void use_folder_materials(microstrctrvs& m, const std::filesystem::path& dir, const Console* table) {
    FolderMaterials fm = folder_materials(dir, m.nph, model_materials_file);
    if (!fm.read) return;
    if (table) print_materials(*table, fm.file.string(), fm.laws);
    m.laws = std::move(fm.laws);
}

}  // namespace rom
