// The supernodal factorisation of the unit cell's tangent with the two-wide
// and the four-wide update kernel, alternately in one run: the time of each,
// their ratio, and whether the factors agree to the bit.
//
//   bench_factor [--rounds R] N   (a cell of N x N elements, default 448)
#include <chrono>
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

using namespace rom::rve;
using Kernel = rom::sparse::SupernodalCholesky::Kernel;

int main(int argc, char** argv) {
    int n = 448, rounds = 2;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--rounds" && i + 1 < argc) rounds = std::stoi(argv[++i]);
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
    rom::sparse::SupernodalCholesky two, four;
    two.use_kernel(Kernel::Two);
    four.use_kernel(Kernel::Four);
    if (four.kernel() != Kernel::Four) std::printf("this processor has no AVX2: both runs use the two-wide kernel\n");
    two.analyse(K);
    four.analyse(K);
    std::printf("cell %d x %d: %ld unknowns, nnz(L) %ld, %.1f MFlop per factorisation\n", n, n, static_cast<long>(K.rows()),
                two.nnz_l(), 1e-6 * two.flops());
    double t2 = 0, t4 = 0;
    for (int r = 0; r < rounds; ++r) {
        auto t0 = rom::WallClock::now();
        two.factorise(values);
        t2 += rom::seconds_since(t0);
        t0 = rom::WallClock::now();
        four.factorise(values);
        t4 += rom::seconds_since(t0);
    }
    t2 /= rounds, t4 /= rounds;
    std::printf("two-wide:  %8.3f s  %6.2f GFlop/s\n", t2, 1e-9 * two.flops() / t2);
    std::printf("four-wide: %8.3f s  %6.2f GFlop/s   two / four = %.2f\n", t4, 1e-9 * four.flops() / t4, t2 / t4);
    const bool same = two.factor().size() == four.factor().size() &&
                      std::memcmp(two.factor().data(), four.factor().data(), sizeof(double) * two.factor().size()) == 0;
    std::printf("factors %s\n", same ? "the same to the bit" : "DIFFER");
    return same ? 0 : 1;
}
