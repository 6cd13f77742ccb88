// Full-field solve of the unit cell along the driver's 80-step path: time
// per Newton iteration against the number of unknowns, split into the
// residual (laws at every Gauss point), the tangent assembly, the
// factorisation and the solve.
//
//   bench_fullfield [--solver auto|supernodal|ldlt|cholmod|lu] [--first K] [--threads T1,T2,..] [--rounds R] [--dim 3] N1 N2 ...
// (cells of N x N elements, default 56 512; --first K solves only the first
// K steps of the path, for cells too large to run the whole path; --dim 3
// the cubes of N x N x N hexahedra of "rvereduce mesh --dim 3" along the
// driver's direction embedded in six components).
// The laws, the element matrices and the supernodal factorisation and solve
// run on T threads (the other solvers on one core, CHOLMOD too); with several
// thread counts every cell is solved with each in turn, R rounds, and a
// summary gives the mean wall and CPU time of each and the ratio of the
// first's wall time to it. With the supernodal factorisation a second line
// gives the entries of L, the operations of one factorisation and their rate.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "toolkit/clock.h"
#include "toolkit/error.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"

using namespace rom::rve;

namespace {

/// CPU seconds of the process (every thread) so far.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
    std::string solver = "auto";
    int first = 80, rounds = 1, dim = 2;
    std::vector<int> sizes, threads{1};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--solver" && i + 1 < argc) solver = argv[++i];
        else if (a == "--first" && i + 1 < argc) first = std::stoi(argv[++i]);
        else if (a == "--dim" && i + 1 < argc) dim = std::stoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) {
            threads.clear();
            std::stringstream list(argv[++i]);
            for (std::string t; std::getline(list, t, ',');) threads.push_back(std::stoi(t));
        } else if (a == "--rounds" && i + 1 < argc)
            rounds = std::stoi(argv[++i]);
        else sizes.push_back(std::stoi(a));
    }
    if (sizes.empty()) sizes = {56, 512};
    std::printf("solver %s, the first %d steps of the driver's 80-step path, threads", solver.c_str(), first);
    for (const int t : threads) std::printf(" %d", t);
    std::printf(", %d rounds\n", rounds);
    std::printf("%6s %7s %9s %10s %6s %6s %6s %9s %9s %7s %7s %7s %7s %7s\n", "N", "threads", "unknowns", "solver", "resid",
                "iters", "facts", "total s", "ms/iter", "resid%", "tang%", "fact%", "solve%", "other%");
    double prev_n = 0, prev_t = 0;
    for (const int n : sizes) {
        std::vector<double> wall(threads.size(), 0.0), cpu(threads.size(), 0.0);
        for (int round = 0; round < rounds; ++round) {
            for (std::size_t run = 0; run < threads.size(); ++run) {
                try {
                    CellLayout layout = dim == 3 ? default_layout_3d() : CellLayout{};
                    layout.n = n;
                    const double cells = dim == 3 ? 1.0 * n * n * n : 1.0 * n * n;
                    layout.radius = radius_for_count(layout, static_cast<int>(std::lround(622.0 / 3136.0 * cells)), dim == 2);
                    const Mesh mesh = make_unit_cell(layout);
                    SolverOptions opts;
                    opts.solver = solver_kind(solver);
                    opts.threads = threads[run];
                    const double c0 = cpu_seconds();
                    const auto t0 = rom::WallClock::now();
                    FullField ff(mesh, opts);
                    const rom::Console quiet;
                    int k = 0;
                    if (dim == 3) {
                        for (const auto& eps : driver_path6(driver_direction6))
                            if (++k <= first) ff.solve_step(StateVec(std::span<const double>(eps)), k, quiet);
                    } else {
                        for (const Vec3& eps : driver_path())
                            if (++k <= first) ff.solve_step(eps, k, quiet);
                    }
                    const double total = rom::seconds_since(t0);
                    wall[run] += total, cpu[run] += cpu_seconds() - c0;
                    const SolverTimes& t = ff.times();
                    const double iter_time = total / static_cast<double>(t.corrections);
                    const double other = total - t.residual - t.tangent - t.analyse - t.factorise - t.solve;
                    const char* kind = rom::sparse::solver_name(ff.solver());
                    std::printf("%6d %7d %9d %10s %6ld %6ld %6ld %9.3f %9.3f %7.1f %7.1f %7.1f %7.1f %7.1f\n", n, threads[run], ff.nfree(), kind,
                                t.residual_calls, t.corrections, t.factorisations, total, 1e3 * iter_time, 100 * t.residual / total,
                                100 * t.tangent / total, 100 * (t.analyse + t.factorise) / total, 100 * t.solve / total,
                                100 * other / total);
                    std::printf("       %.3f ms per residual, %.3f ms per tangent\n", 1e3 * t.residual / static_cast<double>(t.residual_calls),
                                1e3 * t.tangent / static_cast<double>(t.corrections));
                    if (t.nnz_l > 0)
                        std::printf("       nnz(L) %ld, %.1f MFlop per factorisation, %.2f GFlop/s\n", t.nnz_l, 1e-6 * t.flops,
                                    1e-9 * t.flops * static_cast<double>(t.factorisations) / t.factorise);
                    if (run == 0 && round == 0) {
                        if (prev_n > 0)
                            std::printf("       growth exponent of the time per iteration: %.2f\n",
                                        std::log(iter_time / prev_t) / std::log(ff.nfree() / prev_n));
                        prev_n = ff.nfree(), prev_t = iter_time;
                    }
                } catch (const rom::Error& e) {
                    std::fprintf(stderr, "bench_fullfield: %s\n", e.what());
                    return 1;
                }
            }
        }
        if (threads.size() > 1)
            for (std::size_t run = 0; run < threads.size(); ++run)
                std::printf("       N %d, %d threads: wall %.3f s, CPU %.3f s (means of %d), %d / %d threads = %.2f\n", n,
                            threads[run], wall[run] / rounds, cpu[run] / rounds, rounds, threads[0], threads[run],
                            wall[0] / wall[run]);
    }
    return 0;
}
