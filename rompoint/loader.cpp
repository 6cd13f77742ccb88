#include "rompoint/loader.h"

#include <cstdio>
#include <fstream>
#include <new>
#include <string>
#include <unistd.h>
#include <vector>

#include "aux/error.h"
#include "aux/ffread.h"
#include "aux/filhndlngroutns.h"

namespace rom {

namespace {

namespace fs = std::filesystem;

// True when the last line of the file holds nothing but blanks: the line
// count then includes it, and the reads come up one line short.
bool ends_with_blank_line(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return false;
    const std::streamoff size = in.tellg();
    if (size <= 0) return false;
    const std::streamoff tail = size < 4096 ? size : 4096;
    std::string s(static_cast<std::size_t>(tail), '\0');
    in.seekg(size - tail);
    in.read(s.data(), tail);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    const std::size_t nl = s.find_last_of('\n');
    const std::string last = nl == std::string::npos ? (tail == size ? s : std::string("x")) : s.substr(nl + 1);
    return last.find_first_not_of(" \t\r") == std::string::npos;
}

// Reports a read that met the end of the file with what it was reading.
// `counted` is the line count that sized the file's contents (0 if none).
// `done` of the `counted` records were read before it.
[[noreturn]] void ended(const EndOfFileError& e, const fs::path& path, const std::string& what, long counted,
                        long done = 0) {
    std::string msg = e.file() + ": the file ends after " + std::to_string(e.lines_read()) + " lines while reading " + what;
    if (counted > 0) {
        msg += ": " + std::to_string(done) + " of the " + std::to_string(counted) + " counted lines were read";
        if (ends_with_blank_line(path))
            msg += "; the file ends with a blank line, which the line count includes: remove trailing blank lines";
    }
    fail_input(msg);
}

// Refuses tables that would need more memory than the machine has, naming the
// file whose counts asked for them, before anything is allocated.
double physical_memory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e18;
}

void check_memory(double physical, double bytes, const std::string& file, const std::string& what) {
    if (bytes > physical) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.3g GB", bytes / 1e9);
        fail_input(file + ": " + what + " need " + buf + ", more memory than can be had (" +
                   std::to_string(static_cast<long long>(physical / 1e9)) + " GB)");
    }
}

int checked_extent(long long n, const std::string& file, const std::string& what) {
    if (n > INT32_MAX) fail_input(file + ": " + what + " exceed the 32-bit table extent");
    return static_cast<int>(n);
}

}  // namespace

void setmicrostrctrvs(microstrctrvs& m, int ndim, int nenmic, const Console& out, const fs::path& dir,
                      double memory_limit) {
    const double limit = memory_limit > 0 ? memory_limit : physical_memory();
    if (m.loaded) fail_input("the micro model is loaded already: the model files are read once per run");
    m.loaded = true;
    m.nenmic = nenmic;
    const int ntens = 3 * ndim - 3;
    const auto at = [&](const std::string& name) { return dir.empty() ? fs::path(name) : dir / name; };

    countlines(pad60("modes_micro.dat"), m.nn, out, dir);
    countlines(pad60("nodes_micro.dat"), m.numnpmic, out, dir);
    countlines(pad60("elements_micro.dat"), m.numelmic, out, dir);

    std::vector<std::int32_t> el(static_cast<std::size_t>(nenmic + 3));
    {
        FreeReader in(at("elements_micro.dat"));
        m.nph = 1;
        for (int e = 1; e <= m.numelmic; ++e) {
            try {
                in.ints(el);
            } catch (const EndOfFileError& x) {
                ended(x, at("elements_micro.dat"),
                      "element " + std::to_string(e) + " of " + std::to_string(m.numelmic), m.numelmic, e - 1);
            }
            if (el[2] > m.nph) m.nph = el[2];
        }
    }

    out.put(Line() << "Found " << m.nn << "modes, " << m.numnpmic << " nodes, " << m.numelmic << " elements and "
                   << m.nph << " phases.");

    const long long modelen = static_cast<long long>(ndim) * m.numnpmic;
    check_memory(limit, 8.0 * static_cast<double>(modelen) * m.nn + 8.0 * modelen + 4.0 * (nenmic + 1.0) * m.numelmic,
                 "modes_micro.dat", std::to_string(m.nn) + " modes of " + std::to_string(modelen) + " values");
    m.phsvrs.assign(static_cast<std::size_t>(m.nph), Phsvrstpe{});
    m.vf = Table<double>(m.nph);
    m.els = Table<std::int32_t>(nenmic, m.numelmic);
    m.xx = Table<double>(ndim, m.numnpmic);
    m.psi = Table<double>(checked_extent(modelen, "nodes_micro.dat", "the mode values of all nodes"), m.nn);
    m.mat = Table<std::int32_t>(m.numelmic);

    {
        FreeReader in(at("nodes_micro.dat"));
        std::vector<double> node(static_cast<std::size_t>(ndim + 2));
        for (int n = 1; n <= m.numnpmic; ++n) {
            try {
                in.reals(node);
            } catch (const EndOfFileError& x) {
                ended(x, at("nodes_micro.dat"), "node " + std::to_string(n) + " of " + std::to_string(m.numnpmic),
                      m.numnpmic, n - 1);
            }
            for (int d = 1; d <= ndim; ++d) m.xx(d, n) = node[static_cast<std::size_t>(d + 1)];
        }
    }
    {
        FreeReader in(at("elements_micro.dat"));
        for (int e = 1; e <= m.numelmic; ++e) {
            try {
                in.ints(el);
            } catch (const EndOfFileError& x) {
                ended(x, at("elements_micro.dat"),
                      "element " + std::to_string(e) + " of " + std::to_string(m.numelmic), m.numelmic, e - 1);
            }
            m.mat(e) = el[2];
            for (int a = 1; a <= nenmic; ++a) m.els(a, e) = el[static_cast<std::size_t>(a + 2)];
        }
    }
    {
        FreeReader in(at("modes_micro.dat"));
        for (int k = 1; k <= m.nn; ++k) {
            try {
                in.reals(m.psi.column(k));
            } catch (const EndOfFileError& x) {
                ended(x, at("modes_micro.dat"),
                      "mode " + std::to_string(k) + " of " + std::to_string(m.nn) + " (" + std::to_string(modelen) +
                          " values)",
                      m.nn, k - 1);
            }
        }
    }
    {
        FreeReader in(at("modeldata.dat"));
        const auto need = [&](const std::string& what) {
            return "the " + what + " (modeldata.dat needs " + std::to_string(2 * m.nph + 1) + " lines for " +
                   std::to_string(m.nph) + " phases)";
        };
        try {
            in.reals({});  // the title line
        } catch (const EndOfFileError& x) {
            ended(x, at("modeldata.dat"), need("title line"), 0);
        }
        for (int p = 1; p <= m.nph; ++p) {
            std::int32_t M = 0;
            double vf = 0.0;
            try {
                in.ints(std::span(&M, 1));
            } catch (const EndOfFileError& x) {
                ended(x, at("modeldata.dat"), need("sample-point count of phase " + std::to_string(p)), 0);
            }
            try {
                in.reals(std::span(&vf, 1));
            } catch (const EndOfFileError& x) {
                ended(x, at("modeldata.dat"), need("volume fraction of phase " + std::to_string(p)), 0);
            }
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
        if (p > 9)
            fail_input("phase " + std::to_string(p) +
                       ": no file name can be formed for it (WW_<p>.dat and aa_<p>_<kkk>.dat take one digit, so phases 1 to 9)");
        Phsvrstpe& ph = m.phase(p);
        const std::string name = "WW_" + std::to_string(p) + ".dat";
        const int M = ph.M > 0 ? ph.M : 0;
        check_memory(limit, 8.0 * M * ntens * m.nn + 8.0 * M, "modeldata.dat",
                     "the " + std::to_string(M) + " sample points of phase " + std::to_string(p));
        ph.aa.emplace(M, ntens, m.nn);
        ph.WW.emplace(M);
        FreeReader in(at(name));
        try {
            in.reals(ph.WW->span());
        } catch (const EndOfFileError& x) {
            ended(x, at(name), "the " + std::to_string(M) + " weights of phase " + std::to_string(p), 0);
        }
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
                fail_input("mode " + std::to_string(k) +
                           ": no file name can be formed for it (aa_<p>_<kkk>.dat takes three digits, so modes 1 to 999)");
            const std::string name = "aa_" + std::to_string(p) + "_" + zero_padded(k, 3) + ".dat";
            FreeReader in(at(name));
            for (int i = 1; i <= M; ++i) {
                try {
                    in.reals(row);
                } catch (const EndOfFileError& x) {
                    ended(x, at(name), "sample point " + std::to_string(i) + " of " + std::to_string(M), 0);
                }
                for (int j = 1; j <= ntens; ++j) aa(i, j, k) = row[static_cast<std::size_t>(j - 1)];
            }
        }
    }
}

}  // namespace rom
