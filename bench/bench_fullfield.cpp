// Full-field solve of the unit cell along the driver's 80-step path: time
// per Newton iteration against the number of unknowns, split into the
// residual (laws at every Gauss point), the tangent assembly, the
// factorisation and the solve.
//
//   bench_fullfield [--solver auto|supernodal|ldlt|cholmod|lu] [--first K] [--threads T] N1 N2 ...
// (cells of N x N elements, default 56 512; --first K solves only the first
// K steps of the path, for cells too large to run the whole path).
// Every solver runs on one core (CHOLMOD too). With the supernodal
// factorisation a second line gives the entries of L, the operations of one
// factorisation and their rate.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/error.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"

using namespace rom::rve;

int main(int argc, char** argv) {
    std::string solver = "auto";
    int first = 80, threads = 1;
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--solver" && i + 1 < argc) solver = argv[++i];
        else if (a == "--first" && i + 1 < argc) first = std::stoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = std::stoi(argv[++i]);
        else sizes.push_back(std::stoi(a));
    }
    if (sizes.empty()) sizes = {56, 512};
    std::printf("solver %s, the first %d steps of the driver's 80-step path, %d threads for the laws and element matrices\n",
                solver.c_str(), first, threads);
    std::printf("%6s %9s %10s %6s %6s %6s %9s %9s %7s %7s %7s %7s %7s\n", "N", "unknowns", "solver", "resid", "iters",
                "facts", "total s", "ms/iter", "resid%", "tang%", "fact%", "solve%", "other%");
    double prev_n = 0, prev_t = 0;
    for (const int n : sizes) {
        try {
            CellLayout layout;
            layout.n = n;
            layout.radius = radius_for_count(layout, static_cast<int>(std::lround(622.0 / 3136.0 * n * n)));
            const Mesh mesh = make_unit_cell(layout);
            SolverOptions opts;
            opts.solver = solver_kind(solver);
            opts.threads = threads;
            const auto t0 = rom::WallClock::now();
            FullField ff(mesh, opts);
            const rom::Console quiet;
            int k = 0;
            for (const Vec3& eps : driver_path())
                if (++k <= first) ff.solve_step(eps, k, quiet);
            const double total = rom::seconds_since(t0);
            const SolverTimes& t = ff.times();
            const double iter_time = total / static_cast<double>(t.corrections);
            const double other = total - t.residual - t.tangent - t.analyse - t.factorise - t.solve;
            const char* kind = rom::sparse::solver_name(ff.solver());
            std::printf("%6d %9d %10s %6ld %6ld %6ld %9.3f %9.3f %7.1f %7.1f %7.1f %7.1f %7.1f\n", n, ff.nfree(), kind,
                        t.residual_calls, t.corrections, t.factorisations, total, 1e3 * iter_time, 100 * t.residual / total,
                        100 * t.tangent / total, 100 * (t.analyse + t.factorise) / total, 100 * t.solve / total,
                        100 * other / total);
            std::printf("       %.3f ms per residual, %.3f ms per tangent\n", 1e3 * t.residual / static_cast<double>(t.residual_calls),
                        1e3 * t.tangent / static_cast<double>(t.corrections));
            if (t.nnz_l > 0)
                std::printf("       nnz(L) %ld, %.1f MFlop per factorisation, %.2f GFlop/s\n", t.nnz_l, 1e-6 * t.flops,
                            1e-9 * t.flops * static_cast<double>(t.factorisations) / t.factorise);
            if (prev_n > 0)
                std::printf("       growth exponent of the time per iteration: %.2f\n",
                            std::log(iter_time / prev_t) / std::log(ff.nfree() / prev_n));
            prev_n = ff.nfree(), prev_t = iter_time;
        } catch (const rom::Error& e) {
            std::fprintf(stderr, "bench_fullfield: %s\n", e.what());
            return 1;
        }
    }
    return 0;
}
