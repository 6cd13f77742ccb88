// romfe2 on the plate with a hole of examples/fe2, meshed finer: one load
// step (into plasticity around the hole) on 1, 2, 4, 8 ... processes.
//
//   bench_fe2 [--points N] [--weak N] [--procs 1,2,4,8] [--threads T]
//
// Strong scaling: one mesh of about N integration points (default 100000),
// solved on every process count; the efficiency is t(1) / (p t(p)) against
// the one-process run of the same mesh. Weak scaling: about --weak points
// per process (default 25000; 0 skips it), the mesh refined with the process
// count; the efficiency is t(1) / t(p). Each line gives the integration
// points, the material point integrations per second and process, and the
// shares of the time in the material points, the assembly and the linear
// solver (process 0's, as romfe2 prints them). The default solvers are
// those of romfe2: a direct Cholesky on one process, CG with GAMG on several.
// Needs gmsh and mpirun on the PATH; runs as root through Open MPI's variables.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Result {
    long points = 0, integrations = 0;
    double total = 0, material = 0, assembly = 0, solve = 0;
};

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
    const std::string cmd = "cd '" + toml.parent_path().string() +
                            "' && OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1 mpirun --oversubscribe --bind-to none -np " +
                            std::to_string(procs) + " '" + ROM_BIN_DIR "/romfe2' --threads " + std::to_string(threads) + " '" +
                            toml.filename().string() + "' 2>&1";
    const std::string out = capture(cmd);
    Result r;
    r.points = static_cast<long>(after(out, "cut-backs,"));
    r.integrations = static_cast<long>(after(out, "romfe2:"));  // the last romfe2: line counts the integrations
    r.total = after(out, "total");
    r.material = after(out, "material points");
    r.assembly = after(out, "assembly");
    r.solve = after(out, "linear solver");
    if (r.total <= 0 || r.integrations <= 0) {
        std::fprintf(stderr, "bench_fe2: romfe2 on %d processes failed:\n%s\n", procs, out.c_str());
        std::exit(1);
    }
    return r;
}

void line(const char* kind, int p, const Result& r, double eff) {
    std::printf("%-6s %5d %9ld %11.0f %9.3f %8.1f %8.1f %8.1f %8.0f%%\n", kind, p, r.points,
                static_cast<double>(r.integrations) / r.total / p, r.total, 100 * r.material / r.total,
                100 * r.assembly / r.total, 100 * r.solve / r.total, 100 * eff);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    long points = 100000, weak = 25000;
    int threads = 1;
    std::vector<int> procs{1, 2, 4, 8};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--points" && i + 1 < argc) points = std::stol(argv[++i]);
        else if (a == "--weak" && i + 1 < argc) weak = std::stol(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = std::stoi(argv[++i]);
        else if (a == "--procs" && i + 1 < argc) {
            procs.clear();
            std::istringstream in(argv[++i]);
            for (std::string p; std::getline(in, p, ',');) procs.push_back(std::stoi(p));
        } else {
            std::fprintf(stderr, "usage: bench_fe2 [--points N] [--weak N] [--procs 1,2,4,8] [--threads T]\n");
            return 2;
        }
    }
    const fs::path source = fs::path(__FILE__).parent_path().parent_path();
    const fs::path dir = fs::temp_directory_path() / ("bench_fe2." + std::to_string(::getpid()));
    fs::create_directories(dir);
    // The plate holds about 93 / h^2 quadrilaterals of 4 points each.
    const auto size_for = [](double n) { return std::sqrt(4 * 92.9 / n); };
    std::printf("romfe2, plate with a hole, one load step (right edge to 0.5 %% mean strain), %u hardware threads\n",
                std::thread::hardware_concurrency());
    std::printf("%-6s %5s %9s %11s %9s %8s %8s %8s %9s\n", "kind", "procs", "points", "integ/s/pr", "total s",
                "mater%", "assem%", "solve%", "effic");
    if (points > 0) {
        const fs::path toml = make_case(dir, source, size_for(static_cast<double>(points)), "strong");
        double t1 = 0;
        for (const int p : procs) {
            const Result r = run(toml, p, threads);
            if (p == procs.front()) t1 = r.total * p;
            line("strong", p, r, t1 / (p * r.total));
        }
    }
    if (weak > 0) {
        double t1 = 0;
        for (const int p : procs) {
            const fs::path toml = make_case(dir, source, size_for(static_cast<double>(weak * p)), "weak" + std::to_string(p));
            const Result r = run(toml, p, threads);
            if (p == procs.front()) t1 = r.total;
            line("weak", p, r, t1 / r.total);
        }
    }
    fs::remove_all(dir);
    return 0;
}
