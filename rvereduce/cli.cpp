#include "rvereduce/cli.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <set>

#include "aux/error.h"
#include "rompoint/driver.h"
#include "rompoint/loader.h"
#include "rvereduce/compare.h"
#include "rvereduce/fullfield.h"
#include "rvereduce/mesh.h"
#include "rvereduce/output.h"
#include "rvereduce/progress.h"

namespace rom::rve {

namespace {

const char* const main_help =
    "Usage: rvereduce COMMAND [OPTIONS]\n"
    "\n"
    "Offline stage of the reduced-order material point: builds and solves the\n"
    "full-field finite-element model of a periodic unit cell.\n"
    "\n"
    "Commands:\n"
    "  mesh    write nodes_micro.dat and elements_micro.dat of a unit cell with\n"
    "          a circular inclusion\n"
    "  solve   solve the full-field model of the mesh in the current folder\n"
    "          along a macroscopic strain path\n"
    "  compare run a reduced model and the full-field model of its mesh along\n"
    "          one strain path: stress errors, time per step, compare.dat and a\n"
    "          plot\n"
    "\n"
    "Run \"rvereduce COMMAND --help\" for the options of a command.\n"
    "\n"
    "Exit status: 0 done; 1 a computation stopped (a Newton iteration that did\n"
    "not converge, a singular tangent); 2 a bad command line, or an input or\n"
    "output error (the message names the file).\n";

const char* const mesh_help =
    "Usage: rvereduce mesh [OPTIONS]\n"
    "\n"
    "Writes nodes_micro.dat (\"n 0 x y\") and elements_micro.dat (\"e 1 phase n1 n2\n"
    "n3 n4\", counter-clockwise) into the current folder: the unit square cut\n"
    "into N x N four-node squares, phase 1 the matrix, phase 2 (the last, elastic\n"
    "phase) the elements whose centre lies inside a circle (distances taken\n"
    "across the periodic boundary). The default cell has 56 x 56 elements and\n"
    "622 of them in the inclusion, so the matrix holds 2514 elements, 10056\n"
    "Gauss points.\n"
    "\n"
    "Options:\n"
    "  --cells N               elements per edge (default 56)\n"
    "  --inclusion-elements K  the circle holds exactly K element centres\n"
    "  --fraction F            the inclusion holds round(F N^2) elements, or the\n"
    "                          nearest count a circle can hold (default 622/3136:\n"
    "                          622 elements for N = 56)\n"
    "  --radius R              the circle's radius instead (cell size 1)\n"
    "  --centre X,Y            the circle's centre (default 0.501508,0.501478: just\n"
    "                          off the cell's middle and its diagonal, where the\n"
    "                          grid's symmetry makes centres tie, so that a circle\n"
    "                          can hold any count of the default cell)\n"
    "  --quiet                 no summary on standard output\n"
    "  --help                  this text\n";

const char* const solve_help =
    "Usage: rvereduce solve [OPTIONS]\n"
    "\n"
    "Reads nodes_micro.dat and elements_micro.dat of the current folder (any\n"
    "periodic mesh of counter-clockwise four-node quadrilaterals), pairs the\n"
    "nodes of opposite edges by their coordinates and solves small-strain\n"
    "plane-strain equilibrium with u = E.x + u~, u~ periodic, one node fixed,\n"
    "2 x 2 Gauss points, along a macroscopic strain path. Every phase but the\n"
    "last follows the von Mises plasticity law, the last phase is elastic, as in\n"
    "the reduced model. Strains are (11, 22, sqrt(2) 12).\n"
    "\n"
    "Writes sigeps_full.dat (the format of sigeps.dat: a line of zeros, then per\n"
    "step eps1 sig1 eps2 sig2 eps3 sig3 with the volume-averaged stress) and the\n"
    "fluctuation snapshots of every step (binary, see --snapshots).\n"
    "\n"
    "Strain path (default: the one of rompoint, 80 steps, t += 0.05,\n"
    "B = sin(1.571 t), eps = direction B):\n"
    "  --direction E1,E2,E3    strain direction (default 0.001,0.0,-0.014142135623730952)\n"
    "  --amplitude A           multiplies the direction (default 1)\n"
    "  --steps K               K steps over the same cycle, t += 4/K (default 80)\n"
    "  --path FILE             one strain triple per line instead\n"
    "\n"
    "Model and solver:\n"
    "  --nph P                 the last (elastic) phase is P (default: the largest\n"
    "                          phase number of the mesh); --nph 2 on a mesh of\n"
    "                          phase 1 only makes the whole cell plastic\n"
    "  --rtol X                relative residual tolerance (default 1e-6, relative\n"
    "                          to the step's first residual)\n"
    "  --atol X                absolute residual floor (default 1e-9)\n"
    "  --max-iter N            Newton corrections per step (default 25)\n"
    "  --solver NAME           auto (default: ldlt up to 20000 nodes, cholmod beyond\n"
    "                          where built with it), ldlt, cholmod or lu\n"
    "\n"
    "Output:\n"
    "  --vtu                   full_<step>.vtu per step and full.pvd\n"
    "  --snapshots FILE        snapshot file (default snapshots_full.bin): \"RVESNAP1\",\n"
    "                          int32 2, int32 nodes, then per step 3 doubles of strain\n"
    "                          and 2 x nodes doubles of fluctuation, node-major\n"
    "  --no-snapshots          no snapshot file\n"
    "  --verbose               print norm2(RR)= of every Newton iteration\n"
    "  --quiet                 no progress bar and no summary\n"
    "  --help                  this text\n";

const char* const compare_help =
    "Usage: rvereduce compare [OPTIONS]\n"
    "\n"
    "Reads a reduced model (nodes_micro.dat, elements_micro.dat, modes_micro.dat,\n"
    "modeldata.dat, WW_<p>.dat, aa_<p>_<kkk>.dat) from the current folder or\n"
    "--model DIR, and drives both the reduced model, stepped as rompoint's\n"
    "driver steps it, and the full-field model of its mesh (as \"rvereduce\n"
    "solve\" solves it, the last phase of the model elastic) along one strain\n"
    "path. Prints, per stress component (sig3 = sqrt(2) sig12), the largest and\n"
    "the root-mean-square difference of the reduced stress from the full-field\n"
    "stress relative to the largest full-field stress norm along the path, and\n"
    "the wall-clock time per load step of each model (the reduced path is run\n"
    "again until 0.2 s have passed) with their ratio.\n"
    "\n"
    "Writes into the current folder compare.dat (per step: step eps1 eps2 eps3,\n"
    "the reduced sig1 sig2 sig3, the full-field sig1 sig2 sig3), the gnuplot\n"
    "script compare.gnu and, drawn by gnuplot, compare.png. Without gnuplot on\n"
    "the PATH it says so and draws nothing; the exit status stays 0.\n"
    "\n"
    "Strain path (default: the one of rompoint, 80 steps, t += 0.05,\n"
    "B = sin(1.571 t), eps = direction B):\n"
    "  --direction E1,E2,E3    strain direction (default 0.001,0.0,-0.014142135623730952)\n"
    "  --amplitude A           multiplies the direction (default 1)\n"
    "  --steps K               K steps over the same cycle, t += 4/K (default 80)\n"
    "  --path FILE             one strain triple per line instead\n"
    "\n"
    "Full-field solver (as for solve):\n"
    "  --rtol X, --atol X, --max-iter N, --solver NAME\n"
    "\n"
    "Other options:\n"
    "  --model DIR             the folder of the model (default: the current one)\n"
    "  --no-plot               neither compare.gnu nor compare.png\n"
    "  --quiet                 no progress bar and nothing on standard output\n"
    "  --help                  this text\n";

/// Options of one command: `--name value`, `--name=value` or a flag.
class Options {
public:
    Options(std::string command, const std::vector<std::string>& args, std::size_t first,
            const std::set<std::string>& with_value, const std::set<std::string>& flags)
        : command_(std::move(command)) {
        for (std::size_t i = first; i < args.size(); ++i) {
            std::string a = args[i], value;
            bool has_value = false;
            if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
                value = a.substr(eq + 1), a = a.substr(0, eq), has_value = true;
            }
            if (with_value.count(a)) {
                if (!has_value) {
                    if (i + 1 >= args.size()) bad(a + " needs a value");
                    value = args[++i];
                }
                values_[a] = value;
            } else if (flags.count(a) && !has_value) {
                values_[a] = "";
            } else {
                bad("unknown option \"" + args[i] + "\"");
            }
        }
    }

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::optional<std::string> text(const std::string& name) const {
        const auto it = values_.find(name);
        if (it == values_.end()) return std::nullopt;
        return it->second;
    }
    std::optional<double> real(const std::string& name) const {
        const auto t = text(name);
        if (!t) return std::nullopt;
        return parse_real(name, *t);
    }
    std::optional<int> integer(const std::string& name) const {
        const auto t = text(name);
        if (!t) return std::nullopt;
        int v = 0;
        const auto [p, ec] = std::from_chars(t->data(), t->data() + t->size(), v);
        if (ec != std::errc() || p != t->data() + t->size()) bad(name + ": expected an integer, found \"" + *t + "\"");
        return v;
    }
    /// A list of `n` reals separated by commas.
    std::optional<std::vector<double>> reals(const std::string& name, std::size_t n) const {
        const auto t = text(name);
        if (!t) return std::nullopt;
        std::vector<double> v;
        std::size_t start = 0;
        for (;;) {
            const auto comma = t->find(',', start);
            v.push_back(parse_real(name, t->substr(start, comma - start)));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        if (v.size() != n) bad(name + ": expected " + std::to_string(n) + " numbers separated by commas, found \"" + *t + "\"");
        return v;
    }
    void exclusive(std::initializer_list<const char*> names) const {
        std::string seen;
        for (const char* n : names)
            if (has(n)) {
                if (!seen.empty()) bad(seen + " and " + n + " exclude each other");
                seen = n;
            }
    }
    [[noreturn]] void bad(const std::string& what) const {
        fail_input(command_ + ": " + what + "; see \"rvereduce " + command_ + " --help\"");
    }

private:
    double parse_real(const std::string& name, const std::string& t) const {
        double v = 0;
        const auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        if (ec != std::errc() || p != t.data() + t.size() || t.empty() || !std::isfinite(v))
            bad(name + ": expected a number, found \"" + t + "\"");
        return v;
    }

    std::string command_;
    std::map<std::string, std::string> values_;
};

void run_mesh(const Options& o, const Streams& io) {
    o.exclusive({"--radius", "--fraction", "--inclusion-elements"});
    CellSpec spec;
    spec.n = o.integer("--cells").value_or(56);
    if (spec.n < 1) o.bad("--cells: expected a positive number of elements per edge");
    if (const auto c = o.reals("--centre", 2)) spec.cx = (*c)[0], spec.cy = (*c)[1];
    const double total = static_cast<double>(spec.n) * spec.n;
    if (const auto r = o.real("--radius")) {
        if (*r < 0) o.bad("--radius: expected a radius of at least 0");
        spec.radius = *r;
    } else {
        if (const auto k = o.integer("--inclusion-elements")) {
            spec.radius = radius_for_count(spec, *k, true);
        } else {
            const double f = o.real("--fraction").value_or(622.0 / 3136.0);
            if (!(f >= 0 && f <= 1)) o.bad("--fraction: expected a fraction between 0 and 1");
            spec.radius = radius_for_count(spec, static_cast<int>(std::lround(f * total)), false);
        }
    }
    const Mesh mesh = make_unit_cell(spec);
    write_mesh(mesh, ".");
    if (o.has("--quiet")) return;
    const int n1 = count_phase(mesh, 1), n2 = count_phase(mesh, 2);
    io.console.put(Line() << "Wrote nodes_micro.dat with" << mesh.numnp << "nodes and elements_micro.dat with"
                          << mesh.numel << "elements.");
    io.console.put(Line() << "Phase 1 (matrix):" << n1 << "elements," << 4 * n1 << "Gauss points.");
    io.console.put(Line() << "Phase 2 (inclusion):" << n2 << "elements, radius=" << spec.radius
                          << ", volume fraction=" << n2 / total);
}

/// The strain path of --path, or of --direction, --amplitude and --steps.
StrainPath strain_path(const Options& o) {
    o.exclusive({"--path", "--direction"});
    o.exclusive({"--path", "--amplitude"});
    o.exclusive({"--path", "--steps"});
    if (const auto file = o.text("--path")) return read_path(*file);
    Vec3 dir{0.001, 0.0, -0.014142135623730952};
    if (const auto d = o.reals("--direction", 3)) dir = {(*d)[0], (*d)[1], (*d)[2]};
    return driver_path(dir, o.real("--amplitude").value_or(1.0), o.integer("--steps").value_or(80));
}

/// The full-field solver's options --rtol, --atol, --max-iter and --solver.
SolverOptions solver_options(const Options& o) {
    SolverOptions opts;
    opts.rtol = o.real("--rtol").value_or(opts.rtol);
    opts.atol = o.real("--atol").value_or(opts.atol);
    opts.max_iter = o.integer("--max-iter").value_or(opts.max_iter);
    opts.solver = solver_kind(o.text("--solver").value_or("auto"));
    if (!(opts.rtol >= 0) || !(opts.atol >= 0)) o.bad("--rtol and --atol must not be negative");
    if (opts.max_iter < 0) o.bad("--max-iter: expected at least 0 corrections");
    return opts;
}

void run_solve(const Options& o, const Streams& io) {
    o.exclusive({"--snapshots", "--no-snapshots"});
    SolverOptions opts = solver_options(o);
    opts.nph = o.integer("--nph").value_or(0);
    opts.verbose = o.has("--verbose");
    if (o.has("--nph") && opts.nph < 1) o.bad("--nph: expected a phase number of at least 1");

    const StrainPath path = strain_path(o);

    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;
    const Mesh mesh = read_mesh(".");
    FullField ff(mesh, opts);
    summary.put(Line() << "Found" << mesh.numnp << "nodes," << mesh.numel << "elements and" << ff.nph()
                       << "phases;" << ff.periodicity().pairs << "periodic nodes," << ff.nfree() << "unknowns.");

    SigepsWriter sigeps("sigeps_full.dat");
    std::optional<SnapshotWriter> snaps;
    const std::string snapfile = o.text("--snapshots").value_or("snapshots_full.bin");
    if (!o.has("--no-snapshots")) snaps.emplace(snapfile, mesh.numnp);
    const bool vtu = o.has("--vtu");
    const int nsteps = static_cast<int>(path.size());
    long corrections = 0;
    {
        ProgressBar bar(quiet || opts.verbose ? nullptr : io.progress, "solve", nsteps);
        for (int k = 1; k <= nsteps; ++k) {
            const StepResult r = ff.solve_step(path[static_cast<std::size_t>(k - 1)], k, io.console);
            corrections += r.corrections;
            sigeps.step(r);
            if (snaps) snaps->step(r.eps, ff.nodal_fluctuation());
            if (vtu) write_full_vtu(vtu_name(k), ff, r.eps);
            bar.show(k);
        }
    }
    sigeps.close();
    if (snaps) snaps->close();
    if (vtu) write_pvd("full.pvd", nsteps);
    summary.put(Line() << "Solved" << nsteps << "steps with" << static_cast<std::int32_t>(corrections)
                       << "Newton corrections.");
    Line wrote;
    wrote << "Wrote sigeps_full.dat";
    if (snaps) wrote << ", " << snapfile;
    if (vtu) wrote << ", full_*.vtu, full.pvd";
    summary.put(wrote << ".");
}

void run_compare(const Options& o, const Streams& io) {
    const SolverOptions base = solver_options(o);
    const StrainPath path = strain_path(o);
    const std::filesystem::path dir = o.text("--model").value_or("");
    if (!dir.empty() && !std::filesystem::is_directory(dir)) o.bad("--model: no folder \"" + dir.string() + "\"");
    const bool quiet = o.has("--quiet");
    const Console summary = quiet ? Console() : io.console;

    // The reduced model first: its files are the ones most likely missing.
    microstrctrvs m;
    setmicrostrctrvs(m, MaterialPoint::ndim, 4, Console(), dir);
    const Mesh mesh = read_mesh(dir.empty() ? std::filesystem::path(".") : dir);
    SolverOptions opts = base;
    opts.nph = m.nph;  // the loader's phase count, from the same elements_micro.dat: the same phase roles
    FullField ff(mesh, opts);
    std::int32_t points = 0;
    for (int p = 1; p <= m.nph; ++p) points += std::max(0, m.phase(p).M);
    summary.put(Line() << "Reduced model:" << m.nn << "modes," << points << "sample points; full-field model:"
                       << mesh.numel << "elements," << ff.nfree() << "unknowns;" << static_cast<std::int32_t>(path.size())
                       << "load steps.");

    Comparison c;
    {
        ProgressBar bar(quiet ? nullptr : io.progress, "compare", static_cast<int>(path.size()));
        c = compare_models(m, ff, path, &bar);
    }
    write_compare_dat("compare.dat", c);
    bool drawn = false;
    const bool plot = !o.has("--no-plot");
    if (plot) {
        OutFile script("compare.gnu");
        script.write(plot_script(c, "compare.dat", "compare.png",
                                 "Reduced model (" + std::to_string(m.nn) + " modes, " + std::to_string(points) +
                                     " sample points) and full-field model (" + std::to_string(mesh.numel) +
                                     " elements)"));
        script.close();
        drawn = run_gnuplot(".", "compare.gnu", "compare.png");
    }

    const char* const names[3] = {"sig1", "sig2", "sig3"};
    if (c.reference > 0) {
        summary.put(Line() << "Largest full-field stress norm along the path:" << c.reference);
        for (std::size_t j = 0; j < 3; ++j)
            summary.put(Line() << std::string(names[j]) + " error relative to it: largest=" << c.largest[j] << "rms=" << c.rms[j]);
    } else {
        summary.put(Line() << "The full-field stress is zero along the path; the errors are absolute.");
        for (std::size_t j = 0; j < 3; ++j)
            summary.put(Line() << std::string(names[j]) + " error: largest=" << c.largest[j] << "rms=" << c.rms[j]);
    }
    summary.put(Line() << "Time per step (s): reduced=" << c.reduced_seconds << "full=" << c.full_seconds
                       << "full/reduced=" << c.full_seconds / c.reduced_seconds);
    if (!plot) {
        summary.put(Line() << "Wrote compare.dat.");
    } else if (drawn) {
        summary.put(Line() << "Wrote compare.dat, compare.gnu, compare.png.");
    } else {
        summary.put(Line() << "Wrote compare.dat, compare.gnu.");
        // Said even when quiet: the picture asked for is missing.
        if (io.note) *io.note << "rvereduce: compare: gnuplot was not found on the PATH; compare.png is not drawn\n";
    }
}

}  // namespace

void rvereduce(const std::vector<std::string>& args, const Streams& io) {
    auto help = [&](const char* text) {
        if (io.help) *io.help << text;
    };
    if (args.empty()) fail_input("a command is needed (mesh, solve or compare); see \"rvereduce --help\"");
    const std::string& cmd = args[0];
    if (cmd == "--help" || cmd == "-h" || cmd == "help") return help(main_help);
    const bool want_help = std::find(args.begin() + 1, args.end(), std::string("--help")) != args.end();
    if (cmd == "mesh") {
        if (want_help) return help(mesh_help);
        run_mesh(Options("mesh", args, 1, {"--cells", "--inclusion-elements", "--fraction", "--radius", "--centre"},
                         {"--quiet"}),
                 io);
    } else if (cmd == "solve") {
        if (want_help) return help(solve_help);
        run_solve(Options("solve", args, 1,
                          {"--direction", "--amplitude", "--steps", "--path", "--nph", "--rtol", "--atol",
                           "--max-iter", "--solver", "--snapshots"},
                          {"--vtu", "--no-snapshots", "--verbose", "--quiet"}),
                  io);
    } else if (cmd == "compare") {
        if (want_help) return help(compare_help);
        run_compare(Options("compare", args, 1,
                            {"--model", "--direction", "--amplitude", "--steps", "--path", "--rtol", "--atol",
                             "--max-iter", "--solver"},
                            {"--no-plot", "--quiet"}),
                    io);
    } else {
        fail_input("unknown command \"" + cmd + "\"; see \"rvereduce --help\"");
    }
}

}  // namespace rom::rve
