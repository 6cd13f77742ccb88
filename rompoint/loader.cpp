#include "rompoint/loader.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include "aux/error.h"
#include "aux/ffread.h"
#include "aux/filhndlngroutns.h"
#include "aux/memory.h"

namespace rom {

namespace {

namespace fs = std::filesystem;

// How a file ends: its line count as countlines has it (a last line without
// its line end counts too), whether that last line lacks the line end (it was
// cut short, perhaps) and whether it holds nothing but blanks (the line count
// then includes it, and the reads come up one line short). Read only when a
// report needs it.
struct FileEnd {
    long long lines = 0;
    bool unterminated = false, blank = false;
};

FileEnd file_end(const fs::path& path) {
    FileEnd r;
    std::ifstream in(path, std::ios::binary);
    std::string chunk(std::size_t(1) << 16, '\0');
    // The line being read: its length and whether it holds only blanks; and
    // whether the line before it did.
    std::size_t length = 0;
    bool blank = true, previous_blank = false;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const std::size_t got = static_cast<std::size_t>(in.gcount());
        for (std::size_t i = 0; i < got; ++i) {
            const char c = chunk[i];
            if (c == '\n') {
                ++r.lines;
                previous_blank = blank;
                blank = true;
                length = 0;
            } else {
                ++length;
                if (c != ' ' && c != '\t' && c != '\r') blank = false;
            }
        }
    }
    r.unterminated = length > 0;
    if (r.unterminated) ++r.lines;
    r.blank = r.lines > 0 && (r.unterminated ? blank : previous_blank);
    return r;
}

std::string lines(long long n) { return std::to_string(n) + (n == 1 ? " line" : " lines"); }

// Reports a read that met the end of the file with what it was reading; the
// report names the line where that read began. `counted` is the line count
// that sized the file's contents (0 if none); `done` of the `counted` records
// were read before it.
[[noreturn]] void ended(const EndOfFileError& e, const fs::path& path, long first, const std::string& what,
                        long counted, long done) {
    const FileEnd end = file_end(path);
    std::string msg = e.file() + ":" + std::to_string(first) + ": the file ends after " + lines(end.lines) +
                      (end.unterminated && !end.blank ? ", the last without a line end," : "") + " while reading " + what;
    if (counted > 0) {
        msg += ": " + std::to_string(done) + " of the " + std::to_string(counted) + " counted lines were read";
        if (end.blank)
            msg += "; the file ends with a blank line, which the line count includes: remove trailing blank lines";
    }
    fail_input(msg);
}

// One read of out.size() values; at the end of the file the report says what
// was being read (`what()`, formed only then).
template <class What>
void read_values(FreeReader& in, std::vector<double>& out, std::size_t need, const fs::path& path, const What& what,
                 long counted, long done) {
    const long first = in.line() + 1;
    try {
        in.append_reals(out, need);
    } catch (const EndOfFileError& x) {
        ended(x, path, first, what(), counted, done);
    }
}

template <class T, class What>
void read_values(FreeReader& in, std::span<T> out, const fs::path& path, const What& what, long counted = 0,
                 long done = 0) {
    const long first = in.line() + 1;
    try {
        if constexpr (std::is_same_v<T, double>)
            in.reals(out);
        else
            in.ints(out);
    } catch (const EndOfFileError& x) {
        ended(x, path, first, what(), counted, done);
    }
}

int checked_extent(long long n, const std::string& file, const std::string& what) {
    if (n > INT32_MAX) fail_input(file + ": " + what + " exceed the 32-bit table extent");
    return static_cast<int>(n);
}

}  // namespace

void read_micro_nodes(const fs::path& file, int numnp, int ndim,
                      const std::function<void(int n, std::span<const double> x)>& node) {
    FreeReader in(file, Values::Finite);
    std::vector<double> v(static_cast<std::size_t>(ndim + 2));
    for (int n = 1; n <= numnp; ++n) {
        read_values(in, std::span(v), file, [&] { return "node " + std::to_string(n) + " of " + std::to_string(numnp); },
                    numnp, n - 1);
        node(n, std::span<const double>(v).subspan(2));
    }
}

void read_micro_elements(const fs::path& file, int numel, int nen,
                         const std::function<void(int e, std::span<const std::int32_t> v, long line)>& element) {
    FreeReader in(file, Values::Finite);
    std::vector<std::int32_t> v(static_cast<std::size_t>(nen + 3));
    for (int e = 1; e <= numel; ++e) {
        read_values(in, std::span(v), file, [&] { return "element " + std::to_string(e) + " of " + std::to_string(numel); },
                    numel, e - 1);
        element(e, v, in.line());
    }
}

void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out, const fs::path& dir,
                      double memory_limit) {
    const double limit = memory_limit > 0 ? memory_limit : memory_available();
    if (m.loaded) fail_input("the micro model is loaded already: the model files are read once per run");
    m.loaded = true;
    m.nenmic = nenmic;
    const int ntens = 3 * ndim - 3;
    const auto at = [&](const std::string& name) { return dir.empty() ? fs::path(name) : dir / name; };

    countlines(pad60("modes_micro.dat"), m.nn, out, dir);
    countlines(pad60("nodes_micro.dat"), m.numnpmic, out, dir);
    countlines(pad60("elements_micro.dat"), m.numelmic, out, dir);

    long nph_line = 0;  // the line of elements_micro.dat that set nph
    m.nph = 1;
    read_micro_elements(at("elements_micro.dat"), m.numelmic, nenmic, [&](int, std::span<const std::int32_t> v, long line) {
        if (v[2] > m.nph) {
            m.nph = v[2];
            nph_line = line;
        }
    });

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
    // Sized by line counts, each line at least a byte: at most some twenty
    // bytes per byte of the files. The modes grow as they are read.
    m.phsvrs.assign(static_cast<std::size_t>(m.nph), Phsvrstpe{});
    m.vf = Table<double>(m.nph);
    m.els = Table<std::int32_t>(nenmic, m.numelmic);
    m.xx = Table<double>(ndim, m.numnpmic);
    const int psi_rows = checked_extent(modelen, "nodes_micro.dat", "the mode values of all nodes");
    m.mat = Table<std::int32_t>(m.numelmic);

    read_micro_nodes(at("nodes_micro.dat"), m.numnpmic, ndim, [&](int n, std::span<const double> x) {
        for (int d = 1; d <= ndim; ++d) m.xx(d, n) = x[static_cast<std::size_t>(d - 1)];
    });
    read_micro_elements(at("elements_micro.dat"), m.numelmic, nenmic, [&](int e, std::span<const std::int32_t> v, long) {
        m.mat(e) = v[2];
        for (int a = 1; a <= nenmic; ++a) m.els(a, e) = v[static_cast<std::size_t>(a + 2)];
    });
    {
        // The modes are held as they are read, so that a line count the file
        // cannot fill allocates nothing.
        FreeReader in(at("modes_micro.dat"), Values::Finite);
        std::vector<double> psi;
        for (int k = 1; k <= m.nn; ++k) {
            read_values(
                in, psi, static_cast<std::size_t>(modelen), at("modes_micro.dat"),
                [&] {
                    return "mode " + std::to_string(k) + " of " + std::to_string(m.nn) + " (" + std::to_string(modelen) +
                           " values)";
                },
                m.nn, k - 1);
        }
        m.psi = Table<double>(psi_rows, m.nn, std::move(psi));
    }
    std::vector<long> M_line(static_cast<std::size_t>(m.nph));  // the line of modeldata.dat with M of phase p
    {
        FreeReader in(at("modeldata.dat"), Values::Finite);
        const auto need = [&](const std::string& what) {
            return "the " + what + " (modeldata.dat needs " + std::to_string(2 * m.nph + 1) + " lines for " +
                   std::to_string(m.nph) + " phases)";
        };
        read_values(in, std::span<double>(), at("modeldata.dat"), [&] { return need("title line"); });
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
        ph.aa.emplace(M, ntens, m.nn);
        ph.WW.emplace(M);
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
}

}  // namespace rom
