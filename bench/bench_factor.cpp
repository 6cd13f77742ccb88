// The supernodal factorisation of the unit cell's tangent with the two-wide
// and the four-wide update kernel, alternately in one run: the time of each
// (wall and CPU), their ratio, and whether the factors agree to the bit;
// then the default kernel on one thread and on T, alternately likewise, and
// the room each holds for the update matrices.
//
//   bench_factor [--rounds R] [--threads T] N   (a cell of N x N elements, default 448; T default 4)
#include <chrono>
#include <ctime>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "toolkit/clock.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "sparse/supernodal.h"
#include "toolkit/workers.h"

using namespace rom::rve;
using Kernel = rom::sparse::SupernodalCholesky::Kernel;
using rom::sparse::SupernodalCholesky;

namespace {

/// CPU seconds of the process (every thread) so far.
double cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

struct Times {
    double wall = 0, cpu = 0;
};

/// Adds the wall and CPU time of one factorisation to `t`.
void timed(SupernodalCholesky& chol, std::span<const double> values, Times& t) {
    const double c0 = cpu_seconds();
    const auto t0 = rom::WallClock::now();
    chol.factorise(values);
    t.wall += rom::seconds_since(t0);
    t.cpu += cpu_seconds() - c0;
}

bool same_factor(const SupernodalCholesky& a, const SupernodalCholesky& b) {
    return a.factor().size() == b.factor().size() &&
           std::memcmp(a.factor().data(), b.factor().data(), sizeof(double) * a.factor().size()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    int n = 448, rounds = 2, threads = 4;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc) threads = std::stoi(argv[++i]);
        else n = std::stoi(a);
    }
    CellLayout layout;
    layout.n = n;
    layout.radius = radius_for_count(layout, static_cast<int>(std::lround(622.0 / 3136.0 * n * n)));
    const Mesh mesh = make_unit_cell(layout);
    SolverOptions opts;
    opts.max_iter = 1;
    FullField ff(mesh, opts);
    try {
        ff.solve_step(driver_path()[0], 1, rom::Console());
    } catch (const rom::Error&) {
        // one correction is all the tangent needs
    }
    const auto& K = ff.tangent_matrix();
    const std::span<const double> values(K.valuePtr(), static_cast<std::size_t>(K.nonZeros()));
    SupernodalCholesky two, four;
    two.use_kernel(Kernel::Two);
    four.use_kernel(Kernel::Four);
    if (four.kernel() != Kernel::Four) std::printf("this processor has no AVX2: both runs use the two-wide kernel\n");
    two.analyse(K);
    four.analyse(K);
    std::printf("cell %d x %d: %ld unknowns, nnz(L) %ld, %.1f MFlop per factorisation, %d rounds\n", n, n,
                static_cast<long>(K.rows()), two.nnz_l(), 1e-6 * two.flops(), rounds);
    Times t2, t4;
    for (int r = 0; r < rounds; ++r) timed(two, values, t2), timed(four, values, t4);
    std::printf("two-wide:  %8.4f s (CPU %8.4f s)  %6.2f GFlop/s\n", t2.wall / rounds, t2.cpu / rounds,
                1e-9 * two.flops() * rounds / t2.wall);
    std::printf("four-wide: %8.4f s (CPU %8.4f s)  %6.2f GFlop/s   two / four = %.2f\n", t4.wall / rounds, t4.cpu / rounds,
                1e-9 * four.flops() * rounds / t4.wall, t2.wall / t4.wall);
    bool same = same_factor(two, four);
    std::printf("factors %s\n", same ? "the same to the bit" : "DIFFER");

    rom::Workers pool(threads);
    SupernodalCholesky one, many;  // the default kernel
    many.use_workers(&pool);
    one.analyse(K);
    many.analyse(K);
    Times t1, tn;
    for (int r = 0; r < rounds; ++r) timed(one, values, t1), timed(many, values, tn);
    std::printf("1 thread:  %8.4f s (CPU %8.4f s)\n", t1.wall / rounds, t1.cpu / rounds);
    std::printf("%d threads: %8.4f s (CPU %8.4f s)   1 / %d = %.2f (%d subtrees apart)\n", pool.threads(), tn.wall / rounds,
                tn.cpu / rounds, pool.threads(), t1.wall / tn.wall, many.subtrees());
    std::printf("update matrices held: 1 thread %.1f MB, %d threads %.1f MB (factor %.1f MB)\n", 8e-6 * one.work_entries(),
                pool.threads(), 8e-6 * many.work_entries(), 8e-6 * static_cast<double>(one.factor().size()));
    // The solve likewise, on the factors of the two.
    std::vector<double> b(static_cast<std::size_t>(K.rows())), x1(b.size()), xn(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = std::sin(static_cast<double>(i));
    Times s1, sn;
    for (int r = 0; r < 5 * rounds; ++r) {
        double c0 = cpu_seconds();
        auto w0 = rom::WallClock::now();
        one.solve(b, x1);
        s1.wall += rom::seconds_since(w0), s1.cpu += cpu_seconds() - c0;
        c0 = cpu_seconds(), w0 = rom::WallClock::now();
        many.solve(b, xn);
        sn.wall += rom::seconds_since(w0), sn.cpu += cpu_seconds() - c0;
    }
    std::printf("solve, 1 thread:  %8.5f s (CPU %8.5f s)\n", s1.wall / (5 * rounds), s1.cpu / (5 * rounds));
    std::printf("solve, %d threads: %8.5f s (CPU %8.5f s)   1 / %d = %.2f, solutions %s\n", pool.threads(),
                sn.wall / (5 * rounds), sn.cpu / (5 * rounds), pool.threads(), s1.wall / sn.wall,
                std::memcmp(x1.data(), xn.data(), sizeof(double) * x1.size()) == 0 ? "the same to the bit" : "DIFFER");
    const bool same_threads = std::memcmp(x1.data(), xn.data(), sizeof(double) * x1.size()) == 0 &&
                              same_factor(one, many) && same_factor(one, four.kernel() == one.kernel() ? four : two);
    std::printf("factors %s\n", same_threads ? "the same to the bit" : "DIFFER");
    return same && same_threads ? 0 : 1;
}
