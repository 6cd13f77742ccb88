/*
 * Gives the tests scratch folders, whole-file reads and writes, shell runs of the built programs,
 * and small material laws and models to feed them. run() is where the helpers meet: it makes a
 * TempDir, puts the input there with write_file(), lets the shell send both outputs to files
 * beside it and takes them back with read_file() before the folder goes. read_file() throws on a
 * file it cannot open, so a missing file is not taken for an empty one. write_model3d() derives
 * its numbers from index arithmetic, so equal calls write equal models.
 */
#include "testutil.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>

namespace romtest {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::random_device rd;
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path p = fs::temp_directory_path() / ("romtest-" + std::to_string(rd()));
        // create_directory() returns false where the name is already there, so a folder is kept
        // only if this call made it; otherwise another number is drawn, up to 100 times.
        if (fs::create_directory(p)) {
            path_ = p;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The owner's rights come back first, in case a test took them away, since entries of a
    // read-only folder cannot be deleted. Both calls report through ec, as an error must not leave
    // a destructor.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> v;
    std::istringstream in(text);
    // A final line end starts no further line: "a\nb\n" gives two lines, "a\n\nb" gives three, the
    // middle one empty.
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

std::vector<double> numbers(const std::string& line) {
    std::istringstream in(line);
    std::vector<double> v;
    for (double x; in >> x;) v.push_back(x);
    return v;
}

std::string strain_lines(std::span<const std::array<double, 3>> path) {
    std::string text;
    for (const auto& e : path) {
        char line[128];
        // 17 significant digits bring a double back exactly when it is read. The longest number
        // takes 24 characters, so a line needs at most 75 and fits.
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g\n", e[0], e[1], e[2]);
        text += line;
    }
    return text;
}

// Different texts can give the same name: "a-b" and "a.b" both become "a_b".
std::string case_name(std::string text) {
    for (char& c : text)
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    return text;
}

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// `to` must exist already. Subfolders are passed over, files of the same name are replaced and
// others in `to` stay.
void copy_folder(const fs::path& from, const fs::path& to) {
    for (const auto& e : fs::directory_iterator(from))
        if (e.is_regular_file()) fs::copy_file(e.path(), to / e.path().filename(), fs::copy_options::overwrite_existing);
}

fs::path data_dir() { return ROM_TEST_DATA; }
fs::path bin_dir() { return ROM_BIN_DIR; }

RunResult run(const std::string& program, const fs::path& cwd, const std::string& input, const std::string& args) {
    const fs::path exe = fs::path(program).is_absolute() ? fs::path(program) : bin_dir() / program;
    TempDir io;
    write_file(io / "stdin", input);
    // No progress lines in a test's captured standard error unless it asks for them.
    const std::string cmd = "cd '" + cwd.string() + "' && ROM_PROGRESS=\"${ROM_PROGRESS-none}\" '" + exe.string() + "' " + args + " <'" +
                            (io / "stdin").string() + "' >'" + (io / "stdout").string() + "' 2>'" +
                            (io / "stderr").string() + "'";
    // The paths are quoted, so one with spaces stays whole, while `args` is left for the shell to
    // split. If cd fails, the program is not started and its output files are not made, so
    // read_file() below throws.
    const int rc = std::system(cmd.c_str());
    RunResult r;
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = read_file(io / "stdout");
    r.err = read_file(io / "stderr");
    return r;
}

rom::PhaseLaw linear_hardening(double E, double nu, double sy0, double H) {
    rom::PhaseLaw law;
    law.kind = rom::PhaseLaw::Kind::VonMises;
    // The Lamé constants: E = 200 and nu = 0.25 give mu = 200 / 2.5 = 80 and lambda = 50 / (1.25 *
    // 0.5) = 80. nu = 0.5 would divide by zero in lambda.
    law.mu = E / (2.0 * (1.0 + nu));
    law.lambda = E * nu / ((1.0 + nu) * (1.0 - 2.0 * nu));
    law.hardening.kind = rom::Hardening::Kind::Linear;
    law.hardening.yield = sy0;
    law.hardening.modulus = H;
    return law;
}

void write_model3d(const fs::path& dir, bool homogeneous) {
    const int nph = homogeneous ? 1 : 2, nn = homogeneous ? 0 : 2;
    const int M[2] = {homogeneous ? 1 : 2, 1};
    std::ostringstream nodes, elements, modes, data;
    // The three low bits of n are the corner's x, y and z: n = 5 (binary 101) writes node 6 at 1.0
    // 0.0 1.0.
    for (int n = 0; n < 8; ++n)
        nodes << n + 1 << " 0 " << (n & 1) << ".0 " << ((n >> 1) & 1) << ".0 " << ((n >> 2) & 1) << ".0\n";
    // Nodes 3 and 4, and likewise 7 and 8, are swapped against the counting order, so that the
    // list walks around each face instead of crossing it. Both phases' elements use the same eight
    // nodes.
    for (int p = 1; p <= nph; ++p) elements << p << " 1 " << p << " 1 2 4 3 5 6 8 7\n";
    for (int k = 1; k <= nn; ++k) {
        // The remainder runs from 0 to 10, so the entries lie between -0.05 and 0.05; the first
        // one of mode 1 is 0.01 * (3 - 5) = -0.02.
        for (int v = 0; v < 24; ++v) modes << (v ? " " : "") << 0.01 * ((v * 7 + k * 3) % 11 - 5);
        modes << "\n";
    }
    data << "a 3-D test model\nndim=3 nen=8\n";
    for (int p = 1; p <= nph; ++p) data << M[p - 1] << "\n" << (homogeneous ? "1.0" : p == 1 ? "0.6" : "0.4") << "\n";
    write_file(dir / "nodes_micro.dat", nodes.str());
    write_file(dir / "elements_micro.dat", elements.str());
    write_file(dir / "modes_micro.dat", modes.str());
    write_file(dir / "modeldata.dat", data.str());
    for (int p = 1; p <= nph; ++p) {
        // One weight per point, adding up to 1 within the phase; the line count must agree with M
        // in modeldata.dat.
        write_file(dir / ("WW_" + std::to_string(p) + ".dat"), M[p - 1] == 2 ? "0.5\n0.5\n" : "1.0\n");
        for (int k = 1; k <= nn; ++k) {
            std::ostringstream aa;
            for (int i = 1; i <= M[p - 1]; ++i) {
                for (int j = 1; j <= 6; ++j) {
                    // Distinct per point, component and mode; the modes far from parallel.
                    const int c = (p * 5 + i * 3 + j * (k == 1 ? 1 : 4) + k * 2) % 9;
                    // c lies between 0 and 8, so the first term stays within -0.4 and 0.4, and
                    // mode k gets 0.5 more in component k. With p, i, j and k all 1, c is 11 % 9 =
                    // 2 and the entry is -0.2 + 0.5 = 0.3.
                    aa << (j > 1 ? " " : "") << 0.1 * (c - 4) + (k == j ? 0.5 : 0.0);
                }
                aa << "\n";
            }
            write_file(dir / ("aa_" + std::to_string(p) + "_00" + std::to_string(k) + ".dat"), aa.str());
        }
    }
}

}  // namespace romtest
