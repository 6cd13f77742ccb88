// romfe2 on the plate with a hole of examples/fe2, meshed finer: one load
// step (into plasticity around the hole) on 1, 2, 4, 8 ... processes.
//
//   bench_fe2 [--points N] [--weak N] [--procs 1,2,4,8] [--threads T] [--rounds R] [--petsc OPTIONS]
//   bench_fe2 --two-scale MODEL_DIR ...
//
// Strong scaling: one mesh of about N integration points (default 100000),
// solved on every process count; the efficiency is t(1) / (p t(p)) against
// the one-process run of the same round. Weak scaling: about --weak points
// per process (default 25000; 0 skips it), the mesh refined with the process
// count; the efficiency is t(1) / t(p). In each of R rounds (default 1)
// every process count runs once, the order reversed every other round; each
// figure is the median over the rounds. Each line gives the integration
// points, the material point integrations per second and process, romfe2's
// total time (process 0's), the wall time of the whole run and the CPU time
// of all its processes, and the shares of the time in the material points,
// the assembly and the linear solver (process 0's, as romfe2 prints them;
// its material point time includes the wait for the slowest process). The
// line after it gives every process's own material point time (PETSc's
// -log_view, the event MaterialPoints, written to a file), the slowest
// against the mean (the imbalance of the partition) and the efficiency of
// the material points alone (as above, with the first count's mean own time
// and the slowest process's). The default solvers are
// those of romfe2: a direct Cholesky on one process, CG with GAMG on several
// (--petsc "-ksp_type cg -pc_type gamg" gives every count the same one; the
// options go to every run).
// Needs gmsh and mpirun on the PATH; runs as root through Open MPI's variables.
// Waiting processes yield their core (Open MPI's mpi_yield_when_idle): on a
// machine busy with other work, processes that spin in the solver's
// reductions otherwise take the cores the others need.
//
// --two-scale: the two-scale reference. A strip of 2 x 1 quadrilaterals
// (8 points), clamped on the left, its right edge moved out and back through
// a cycle, solved with each model folder's reduced model and with its unit
// cell's full-field model at every point (micro = "full-field"): the largest
// difference of the right edge's forces over the steps, relative to their
// largest magnitude, and the speed-up of the reduced model (total times, and
// the material points' times alone).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "bench/timing.h"

namespace fs = std::filesystem;

namespace {

std::string petsc_options;  // after romfe2's case file, to every run

struct Result {
    long points = 0, integrations = 0;
    double total = 0, material = 0, assembly = 0, solve = 0;
    bench::Times run;                // the whole mpirun: wall, and CPU of every process
    std::vector<double> own;         // each process's own material point time
};

// Each rank's time of the event MaterialPoints in PETSc's CSV log
// (Stage Name,Event Name,Rank,Count,Time,...).
std::vector<double> material_per_rank(const fs::path& csv) {
    std::vector<double> t;
    std::ifstream in(csv);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("Main Stage,MaterialPoints,", 0) != 0) continue;
        std::istringstream f(line.substr(26));
        std::string rank, count, time;
        std::getline(f, rank, ',');
        std::getline(f, count, ',');
        std::getline(f, time, ',');
        const std::size_t r = std::stoul(rank);
        if (t.size() <= r) t.resize(r + 1, -1);
        t[r] = std::stod(time);
    }
    return t;
}

std::string capture(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (pclose(p) != 0) out += "\n(failed)";
    }
    return out;
}

// The value after `key` in romfe2's summary.
double after(const std::string& text, const std::string& key) {
    const auto at = text.rfind(key);
    if (at == std::string::npos) return -1;
    std::istringstream in(text.substr(at + key.size()));
    double v = -1;
    in >> v;
    return v;
}

// Meshes the plate with element size h into dir/plate_<h>.msh; the case file beside it.
fs::path make_case(const fs::path& dir, const fs::path& source, double h, const std::string& tag) {
    const fs::path msh = dir / ("plate_" + tag + ".msh"), toml = dir / ("plate_" + tag + ".toml");
    const std::string cmd = "gmsh -2 -setnumber size " + std::to_string(h) + " '" + (source / "examples/fe2/plate.geo").string() +
                            "' -o '" + msh.string() + "' > /dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        std::fprintf(stderr, "bench_fe2: gmsh failed: %s\n", cmd.c_str());
        std::exit(1);
    }
    std::ofstream f(toml);
    f << "mesh = \"" << msh.filename().string() << "\"\n[[region]]\ngroup = \"plate\"\nmodel = \""
      << (source / "models/default").string() << "\"\n"
      << "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n"
      << "[[bc]]\ngroup = \"right\"\nux = 0.05\n[steps]\ncount = 1\n"
      << "[newton]\nrtol = 1e-8\natol = 1e-8\n[output]\nfolder = \"out_" << tag << "\"\nfields_every = 0\nplot = false\n";
    return toml;
}

Result run(const fs::path& toml, int procs, int threads) {
    const fs::path log = toml.parent_path() / ("log_" + std::to_string(procs) + ".csv");
    fs::remove(log);
    const std::string cmd = "cd '" + toml.parent_path().string() +
                            "' && ROM_PROGRESS=none OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 OMPI_MCA_mpi_yield_when_idle=1 "
                            "mpirun --oversubscribe --bind-to none -np " +
                            std::to_string(procs) + " '" + ROM_BIN_DIR "/romfe2' --threads " + std::to_string(threads) + " '" +
                            toml.filename().string() + "' -log_view ':" + log.string() + ":ascii_csv' " + petsc_options + " 2>&1";
    std::string out;
    Result r;
    r.run = bench::timed([&] { out = capture(cmd); }, true);
    r.own = material_per_rank(log);
    r.points = static_cast<long>(after(out, "cut-backs,"));
    r.integrations = static_cast<long>(after(out, "romfe2:"));  // the last romfe2: line counts the integrations
    r.total = after(out, "total");
    r.material = after(out, "material points");
    r.assembly = after(out, "assembly");
    r.solve = after(out, "linear solver");
    if (r.total <= 0 || r.integrations <= 0 || r.own.size() != static_cast<std::size_t>(procs)) {
        std::fprintf(stderr, "bench_fe2: romfe2 on %d processes failed:\n%s\n", procs, out.c_str());
        std::exit(1);
    }
    return r;
}

// The median of each figure over the rounds of one process count.
Result median_of(const std::vector<Result>& rs) {
    Result m = rs.front();
    const auto med = [&](auto get) {
        std::vector<double> v;
        for (const Result& r : rs) v.push_back(get(r));
        return bench::median(v);
    };
    m.total = med([](const Result& r) { return r.total; });
    m.material = med([](const Result& r) { return r.material; });
    m.assembly = med([](const Result& r) { return r.assembly; });
    m.solve = med([](const Result& r) { return r.solve; });
    m.run.wall = med([](const Result& r) { return r.run.wall; });
    m.run.cpu = med([](const Result& r) { return r.run.cpu; });
    for (std::size_t k = 0; k < m.own.size(); ++k) m.own[k] = med([&](const Result& r) { return r.own[k]; });
    return m;
}

void line(const char* kind, int p, const Result& r, double eff, double material_eff) {
    std::printf("%-6s %5d %9ld %11.0f %9.3f %8.3f %9.3f %8.1f %8.1f %8.1f %8.0f%%\n", kind, p, r.points,
                static_cast<double>(r.integrations) / r.total / p, r.total, r.run.wall, r.run.cpu,
                100 * r.material / r.total, 100 * r.assembly / r.total, 100 * r.solve / r.total, 100 * eff);
    double sum = 0, most = 0;
    for (const double t : r.own) sum += t, most = std::max(most, t);
    std::printf("       material points per process (s):");
    for (const double t : r.own) std::printf(" %.3f", t);
    std::printf("  slowest / mean %.3f, efficiency %.0f%%\n", most / (sum / static_cast<double>(r.own.size())),
                100 * material_eff);
    std::fflush(stdout);
}

// Every process count once per round, the order reversed every other round;
// eff(t1, p, r) gives a round's efficiency from its first count's result.
template <class Case, class Eff>
void series(const char* kind, const std::vector<int>& procs, int rounds, int threads, Case toml_for, Eff eff) {
    const std::size_t n = procs.size();
    std::vector<std::vector<Result>> rs(n);
    std::vector<std::vector<double>> effs(n), material_effs(n);
    // The material points alone: the first count's mean own time against the slowest process's.
    const auto material = [](const Result& r, bool slowest) {
        Result m = r;
        double sum = 0;
        m.total = 0;
        for (const double t : r.own) sum += t, m.total = std::max(m.total, t);
        if (!slowest) m.total = sum / static_cast<double>(r.own.size());
        return m;
    };
    std::vector<fs::path> tomls;
    for (const int p : procs) tomls.push_back(toml_for(p));
    for (int round = 0; round < rounds; ++round) {
        std::vector<Result> now(n);
        for (std::size_t j = 0; j < n; ++j) {
            const std::size_t i = round % 2 ? n - 1 - j : j;
            now[i] = run(tomls[i], procs[i], threads);
        }
        for (std::size_t i = 0; i < n; ++i) {
            rs[i].push_back(now[i]);
            effs[i].push_back(eff(now[0], procs[0], now[i], procs[i]));
            material_effs[i].push_back(eff(material(now[0], false), procs[0], material(now[i], true), procs[i]));
        }
    }
    for (std::size_t i = 0; i < n; ++i)
        line(kind, procs[i], median_of(rs[i]), bench::median(effs[i]), bench::median(material_effs[i]));
}

// The two-scale reference on the strip, for the model in `model`.
void two_scale(const fs::path& dir, const fs::path& model) {
    const fs::path geo = dir / "strip.geo";
    {
        std::ofstream g(geo);
        g << "Point(1) = {0, 0, 0}; Point(2) = {2, 0, 0}; Point(3) = {2, 1, 0}; Point(4) = {0, 1, 0};\n"
             "Line(1) = {1, 2}; Line(2) = {2, 3}; Line(3) = {3, 4}; Line(4) = {4, 1};\n"
             "Curve Loop(1) = {1, 2, 3, 4}; Plane Surface(1) = {1};\n"
             "Transfinite Curve{1, 3} = 3; Transfinite Curve{2, 4} = 2; Transfinite Surface{1}; Recombine Surface{1};\n"
             "Physical Surface(\"part\") = {1}; Physical Curve(\"left\") = {4}; Physical Curve(\"right\") = {2};\n"
             "Mesh.MshFileVersion = 4.1;\n";
    }
    if (std::system(("gmsh -2 '" + geo.string() + "' -o '" + (dir / "strip.msh").string() + "' > /dev/null 2>&1").c_str()) != 0) {
        std::fprintf(stderr, "bench_fe2: gmsh failed on %s\n", geo.c_str());
        std::exit(1);
    }
    std::vector<std::vector<double>> forces[2];
    double total[2] = {0, 0}, material[2] = {0, 0};
    const char* kinds[2] = {"reduced", "full-field"};
    for (int k = 0; k < 2; ++k) {
        const fs::path toml = dir / (std::string("strip_") + kinds[k] + ".toml");
        {
            std::ofstream f(toml);
            f << "mesh = \"strip.msh\"\n[[region]]\ngroup = \"part\"\nmodel = \"" << fs::absolute(model).string()
              << "\"\nmicro = \"" << kinds[k] << "\"\n[[amplitude]]\nname = \"a\"\ntable = [[0, 0], [1, 1], [2, -1], [3, 0]]\n"
              << "[[bc]]\ngroup = \"left\"\nux = 0.0\nuy = 0.0\n[[bc]]\ngroup = \"right\"\nux = 0.01\nuy = 0.003\namplitude = \"a\"\n"
              << "[steps]\ncount = 12\nend = 3\n[output]\nfolder = \"out_" << kinds[k] << "\"\nfields_every = 0\nplot = false\n";
        }
        const std::string out = capture("cd '" + dir.string() + "' && ROM_PROGRESS=none '" ROM_BIN_DIR "/romfe2' '" + toml.filename().string() + "' 2>&1");
        total[k] = after(out, "total");
        material[k] = after(out, "material points");
        std::ifstream c(dir / (std::string("out_") + kinds[k]) / "curve.dat");
        for (std::string line; std::getline(c, line);) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream in(line);
            std::vector<double> row;
            for (double v; in >> v;) row.push_back(v);
            if (row.size() >= 8) forces[k].push_back({row[6], row[7]});  // right Fx, Fy
        }
        if (total[k] <= 0 || forces[k].size() != 13) {
            std::fprintf(stderr, "bench_fe2: romfe2 (%s) failed:\n%s\n", kinds[k], out.c_str());
            std::exit(1);
        }
    }
    double largest = 0, diff = 0;
    for (std::size_t i = 0; i < forces[1].size(); ++i)
        for (int j = 0; j < 2; ++j) {
            largest = std::max(largest, std::fabs(forces[1][i][static_cast<std::size_t>(j)]));
            diff = std::max(diff, std::fabs(forces[0][i][static_cast<std::size_t>(j)] - forces[1][i][static_cast<std::size_t>(j)]));
        }
    std::printf("%-40s %10.2f%% %10.3f %10.3f %9.0fx %9.0fx\n", model.string().c_str(), 100 * diff / largest, total[0],
                total[1], total[1] / total[0], material[1] / material[0]);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long points = 100000, weak = 25000;
    int threads = 1, rounds = 1;
    std::vector<int> procs{1, 2, 4, 8};
    std::vector<fs::path> two;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--two-scale") {
            while (i + 1 < argc) two.emplace_back(argv[++i]);
        } else if (a == "--points" && i + 1 < argc) points = std::stol(argv[++i]);
        else if (a == "--weak" && i + 1 < argc) weak = std::stol(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = std::stoi(argv[++i]);
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::stoi(argv[++i]));
        else if (a == "--petsc" && i + 1 < argc) petsc_options = argv[++i];
        else if (a == "--procs" && i + 1 < argc) {
            procs.clear();
            std::istringstream in(argv[++i]);
            for (std::string p; std::getline(in, p, ',');) procs.push_back(std::stoi(p));
        } else {
            std::fprintf(stderr, "usage: bench_fe2 [--points N] [--weak N] [--procs 1,2,4,8] [--threads T] [--rounds R] [--petsc OPTIONS]\n"
                                 "       bench_fe2 --two-scale MODEL_DIR ...\n");
            return 2;
        }
    }
    const fs::path source = fs::path(__FILE__).parent_path().parent_path();
    const fs::path dir = fs::temp_directory_path() / ("bench_fe2." + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!two.empty()) {
        std::printf("two-scale reference: strip of 2 x 1 quadrilaterals (8 points), 12 steps of a cycle\n");
        std::printf("%-40s %11s %10s %10s %10s %10s\n", "model", "max dF", "reduced s", "full s", "speed-up", "mat. only");
        for (const fs::path& m : two) two_scale(dir, m);
        fs::remove_all(dir);
        return 0;
    }
    // The plate holds about 93 / h^2 quadrilaterals of 4 points each.
    const auto size_for = [](double n) { return std::sqrt(4 * 92.9 / n); };
    const int usable = bench::usable_cores();
    std::printf("romfe2, plate with a hole, one load step (right edge to 0.5 %% mean strain), %d of %d hardware "
                "threads usable (affinity mask), median of %d rounds\n",
                usable, bench::hardware_threads(), rounds);
    if (!petsc_options.empty()) std::printf("PETSc options: %s\n", petsc_options.c_str());
    if (procs.back() * threads > usable)
        std::printf("(%d processes x %d threads is more than the %d usable cores: they take turns)\n", procs.back(),
                    threads, usable);
    std::printf("%-6s %5s %9s %11s %9s %8s %9s %8s %8s %8s %9s\n", "kind", "procs", "points", "integ/s/pr", "total s",
                "wall s", "CPU s", "mater%", "assem%", "solve%", "effic");
    if (points > 0) {
        const fs::path toml = make_case(dir, source, size_for(static_cast<double>(points)), "strong");
        series("strong", procs, rounds, threads, [&](int) { return toml; },
               [](const Result& r1, int p1, const Result& r, int p) { return r1.total * p1 / (p * r.total); });
    }
    if (weak > 0)
        series(
            "weak", procs, rounds, threads,
            [&](int p) { return make_case(dir, source, size_for(static_cast<double>(weak * p)), "weak" + std::to_string(p)); },
            [](const Result& r1, int, const Result& r, int) { return r1.total / r.total; });
    fs::remove_all(dir);
    return 0;
}
