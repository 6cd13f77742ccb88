// The adaptive points against the all-full-field reference on the shipped
// plate with a hole (examples/fe2/plate.msh and the amplitude of its case):
//
//   bench_fe2_adaptive MODEL_DIR [--steps N] [--rounds R]
//
// MODEL_DIR: a reduced model with its trained range (accuracy.toml; rvereduce
// reduce --validate). Runs romfe2 with micro = "full-field", "adaptive" and
// "reduced", the three in turn in every round (R rounds, default 1), N load
// steps of the plate's cycles (default 40, the case's own), and prints the
// median wall and CPU time of each, the ratios to the full field's, the
// largest difference of the right edge's force Fx from the full field's
// (relative to its largest value) and the points that ran the full field.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "timing.h"

namespace fs = std::filesystem;

namespace {

std::string capture(const std::string& cmd) {
    std::string out;
    if (std::FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
        if (pclose(p) != 0) out += "\n(failed)";
    }
    return out;
}

// The right edge's Fx of every step (curve.dat's column of the group "right": the third group).
std::vector<double> forces(const fs::path& curve) {
    std::vector<double> f;
    std::ifstream c(curve);
    for (std::string line; std::getline(c, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<double> row;
        for (double v; in >> v;) row.push_back(v);
        if (row.size() >= 14) f.push_back(row[10]);
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_fe2_adaptive MODEL_DIR [--steps N] [--rounds R]\n");
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    int steps = 40, rounds = 1;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string a = argv[i];
        if (a == "--steps") steps = std::atoi(argv[i + 1]);
        else if (a == "--rounds") rounds = std::atoi(argv[i + 1]);
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_fe2_adaptive_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    fs::copy_file(fs::path(ROM_SOURCE_DIR) / "examples/fe2/plate.msh", dir / "plate.msh", fs::copy_options::overwrite_existing);
    const char* kinds[3] = {"full-field", "adaptive", "reduced"};
    for (const char* k : kinds) {
        std::ofstream f(dir / (std::string(k) + ".toml"));
        f << "mesh = \"plate.msh\"\n[[region]]\ngroup = \"plate\"\nmodel = \"" << model.string() << "\"\nmicro = \"" << k
          << "\"\n[[amplitude]]\nname = \"cycles\"\ntable = [[0, 0], [1, 1], [2, 0], [3, 1.5], [4, 0]]\n"
          << "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n"
          << "[[bc]]\ngroup = \"right\"\nux = 0.1\namplitude = \"cycles\"\n[steps]\ncount = " << steps << "\nend = 4.0\n"
          << "[newton]\nrtol = 1e-8\natol = 1e-8\nmax_iterations = 15\ncutbacks = 6\n"
          << "[output]\nfolder = \"out_" << k << "\"\nfields_every = 0\nplot = false\n";
    }
    std::vector<bench::Times> times[3];
    std::string summary;
    for (int r = 0; r < rounds; ++r)
        for (int k = 0; k < 3; ++k) {
            std::string out;
            times[k].push_back(bench::timed(
                [&] { out = capture("cd '" + dir.string() + "' && '" ROM_BIN_DIR "/romfe2' " + kinds[k] + ".toml 2>&1"); }, true));
            if (out.find("(failed)") != std::string::npos) {
                std::fprintf(stderr, "bench_fe2_adaptive: romfe2 (%s) failed:\n%s\n", kinds[k], out.c_str());
                return 1;
            }
            if (k == 1) {
                const auto at = out.find("adaptive integration points ran");
                summary = out.substr(out.rfind('\n', at) + 1, out.find('\n', at) - out.rfind('\n', at) - 1);
            }
        }
    const std::vector<double> ref = forces(dir / "out_full-field" / "curve.dat");
    double peak = 0;
    for (const double f : ref) peak = std::max(peak, std::fabs(f));
    const bench::Times full = bench::median(times[0]);
    std::printf("plate with a hole, %d steps, %d round(s), model %s\n", steps, rounds, model.c_str());
    std::printf("%-11s %10s %10s %9s %9s %10s\n", "micro", "wall s", "CPU s", "wall x", "CPU x", "Fx error");
    for (int k = 0; k < 3; ++k) {
        const bench::Times t = bench::median(times[k]);
        const std::vector<double> f = forces(dir / (std::string("out_") + kinds[k]) / "curve.dat");
        double err = 0;
        for (std::size_t i = 0; i < f.size() && i < ref.size(); ++i) err = std::max(err, std::fabs(f[i] - ref[i]));
        std::printf("%-11s %10.2f %10.2f %9.2f %9.2f %9.3f%%\n", kinds[k], t.wall, t.cpu, full.wall / t.wall, full.cpu / t.cpu,
                    f.size() == ref.size() ? 100 * err / peak : 100.0);
    }
    std::printf("%s\n", summary.c_str());
    fs::remove_all(dir);
    return 0;
}
