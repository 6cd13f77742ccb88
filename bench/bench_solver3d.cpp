// The linear solve of a cubic cell's elasticity: the supernodal Cholesky
// factorisation against PETSc's conjugate gradients on GAMG, alternately in
// one process. The matrix is built here: a periodic grid of N^3 8-node
// hexahedra, isotropic elasticity of shear modulus 1 with a central
// spherical inclusion of 4.5 (radius 0.3, Poisson's ratio 0.3 in both),
// node 0 fixed, the right-hand side of a macroscopic strain. Per size: the
// unknowns, each solver's set-up (analysis + factorisation, or the matrix
// and the multigrid hierarchy) and solve times (wall and CPU), the memory it
// holds, GAMG's iterations and the ratio of the two; then, at one size, the
// tolerance's effect on the difference from the direct solution.
//
// Under mpirun (mpirun -np P bench_solver3d ...) GAMG's solves spread over
// the P processes (sparse/gamg.h); the CPU time is that of the first.
//
//   bench_solver3d [--rounds R] [--threads T] [--sizes 12,16,...] [--gamg-only 32,40] [--tol-size N]
//   (defaults: 2 rounds, 1 thread for the factorisation, sizes 12,16,20,24,
//   gamg alone at 32,40, tolerances at 20)
#include <malloc.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/SparseCore>

#include "bench/timing.h"
#include "sparse/gamg.h"
#include "sparse/solver.h"
#include "toolkit/kinematics.h"
#include "toolkit/stndrdferoutns.h"
#include "toolkit/workers.h"

using rom::sparse::Matrix;
using rom::sparse::Solver;

namespace {

struct Cell {
    Matrix lower;  // the lower triangle
    std::vector<double> coords, rhs;
};

/// The cell of N^3 elements (see the head of the file).
Cell hex_cell(int N) {
    constexpr int nen = 8, nd = 24;
    const rom::Kinematics kin = rom::Kinematics::solid_hex8();
    const double h = 1.0 / N;
    std::array<std::array<int, 3>, nen> corner{};
    std::vector<double> X(3 * nen);
    for (int a = 0; a < nen; ++a) {
        const std::array<double, 3> g = rom::gauss_point(kin, a + 1);
        for (int d = 0; d < 3; ++d) corner[a][d] = g[d] > 0 ? 1 : 0, X[3 * a + d] = corner[a][d] * h;
    }
    // The element matrices of lambda = 1, mu = 0 and of lambda = 0, mu = 1.
    std::vector<double> kl(nd * nd, 0.0), km(nd * nd, 0.0), G(4 * nen);
    for (int g = 1; g <= kin.ngauss; ++g) {
        const std::array<double, 3> xi = rom::gauss_point(kin, g);
        double detJ = 0;
        rom::getshp(X, 3, nen, 1, 1, detJ, G, xi);
        for (int a = 0; a < nen; ++a)
            for (int b = 0; b < nen; ++b) {
                const double dot = G[4 * a] * G[4 * b] + G[4 * a + 1] * G[4 * b + 1] + G[4 * a + 2] * G[4 * b + 2];
                for (int i = 0; i < 3; ++i)
                    for (int j = 0; j < 3; ++j) {
                        const int r = 3 * a + i, c = 3 * b + j;
                        kl[r + nd * c] += G[4 * a + i] * G[4 * b + j] * detJ;
                        km[r + nd * c] += ((i == j ? dot : 0.0) + G[4 * a + j] * G[4 * b + i]) * detJ;
                    }
            }
    }
    const int nodes = N * N * N, n = 3 * (nodes - 1);
    const auto node_of = [N](int i, int j, int k) { return ((k % N) * N + (j % N)) * N + (i % N); };
    Cell cell;
    cell.coords.resize(static_cast<std::size_t>(n));
    cell.rhs.assign(static_cast<std::size_t>(n), 0.0);
    for (int m = 1; m < nodes; ++m)
        for (int d = 0, r = m; d < 3; ++d, r /= N) cell.coords[static_cast<std::size_t>(3 * (m - 1) + d)] = (r % N) * h;
    // The pattern: each node's 27 neighbours (periodic), lower triangle by columns.
    std::vector<int> outer(static_cast<std::size_t>(n) + 1, 0), inner;
    for (int m = 1; m < nodes; ++m) {
        const int i = m % N, j = (m / N) % N, k = m / (N * N);
        std::vector<int> nb;
        for (int dk = -1; dk <= 1; ++dk)
            for (int dj = -1; dj <= 1; ++dj)
                for (int di = -1; di <= 1; ++di) {
                    const int q = node_of(i + di + N, j + dj + N, k + dk + N);
                    if (q >= m) nb.push_back(q);
                }
        std::sort(nb.begin(), nb.end());
        nb.erase(std::unique(nb.begin(), nb.end()), nb.end());
        for (int d = 0; d < 3; ++d) {
            const int col = 3 * (m - 1) + d;
            for (const int q : nb)
                for (int e = 0; e < 3; ++e)
                    if (3 * (q - 1) + e >= col) inner.push_back(3 * (q - 1) + e);
            outer[static_cast<std::size_t>(col) + 1] = static_cast<int>(inner.size());
        }
    }
    std::vector<double> values(inner.size(), 0.0);
    const double E[3][3] = {{1e-3, 4e-4, 0}, {4e-4, -2e-4, 3e-4}, {0, 3e-4, 5e-4}};
    std::vector<double> ulin(nd);
    for (int a = 0; a < nen; ++a)
        for (int i = 0; i < 3; ++i)
            ulin[3 * a + i] = E[i][0] * X[3 * a] + E[i][1] * X[3 * a + 1] + E[i][2] * X[3 * a + 2];
    for (int e = 0; e < nodes; ++e) {
        const int ijk[3] = {e % N, (e / N) % N, e / (N * N)};
        double dist2 = 0;
        for (int d = 0; d < 3; ++d) dist2 += ((ijk[d] + 0.5) * h - 0.5) * ((ijk[d] + 0.5) * h - 0.5);
        const double mu = dist2 < 0.09 ? 4.5 : 1.0, lambda = 2 * mu * 0.3 / (1 - 2 * 0.3);
        int dof[nd];
        for (int a = 0; a < nen; ++a) {
            const int m = node_of(ijk[0] + corner[a][0], ijk[1] + corner[a][1], ijk[2] + corner[a][2]);
            for (int d = 0; d < 3; ++d) dof[3 * a + d] = m == 0 ? -1 : 3 * (m - 1) + d;
        }
        for (int c = 0; c < nd; ++c)
            for (int r = 0; r < nd; ++r) {
                const double k = lambda * kl[r + nd * c] + mu * km[r + nd * c];
                if (dof[r] >= 0) cell.rhs[static_cast<std::size_t>(dof[r])] -= k * ulin[c];
                if (dof[r] < 0 || dof[c] < 0 || dof[r] < dof[c]) continue;
                const int* b = inner.data() + outer[static_cast<std::size_t>(dof[c])];
                const int* en = inner.data() + outer[static_cast<std::size_t>(dof[c]) + 1];
                values[static_cast<std::size_t>(std::lower_bound(b, en, dof[r]) - inner.data())] += k;
            }
    }
    cell.lower = Eigen::Map<const Matrix>(n, n, static_cast<Eigen::Index>(inner.size()), outer.data(), inner.data(),
                                          values.data());
    return cell;
}

/// Bytes malloc has handed out and not had back.
double heap_bytes() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd);
}

struct Run {
    bench::Times setup, solve;
    double memory = 0;  // bytes held by the solver after its set-up
    int iterations = 0;
    long factor = 0;  // entries of the factor (the supernodal one)
    std::vector<double> x;
};

/// One solver's set-up and solve of the cell.
Run run(const Cell& cell, rom::sparse::SolverKind kind, double rtol, rom::Workers* workers) {
    Run r;
    malloc_trim(0);
    const double m0 = heap_bytes();
    std::unique_ptr<Solver> s = kind == rom::sparse::SolverKind::Gamg ? rom::sparse::make_gamg_solver({rtol, 10000})
                                                                       : rom::sparse::make_solver(kind);
    s->use_workers(workers);
    s->use_nodes(3, cell.coords);
    r.setup = bench::timed([&] {
        s->analyse(cell.lower);
        if (!s->factorise(cell.lower)) throw std::runtime_error("not positive definite");
    });
    r.memory = heap_bytes() - m0;
    r.x.resize(cell.rhs.size());
    r.solve = bench::timed([&] { s->solve(cell.rhs, r.x); });
    r.iterations = s->iterations();
    r.factor = s->factor_entries();
    return r;
}

double relative_difference(const std::vector<double>& x, const std::vector<double>& ref) {
    double d = 0, m = 0;
    for (std::size_t i = 0; i < x.size(); ++i) d = std::max(d, std::abs(x[i] - ref[i])), m = std::max(m, std::abs(ref[i]));
    return d / m;
}

std::vector<int> list_of(const std::string& s) {
    std::vector<int> v;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) v.push_back(std::stoi(item));
    return v;
}

/// The median over rounds of each figure.
Run median_of(std::vector<Run>& rs) {
    std::vector<bench::Times> setup, solve;
    std::vector<double> mem;
    for (const Run& r : rs) setup.push_back(r.setup), solve.push_back(r.solve), mem.push_back(r.memory);
    Run m = std::move(rs.back());
    m.setup = bench::median(setup), m.solve = bench::median(solve), m.memory = bench::median(mem);
    return m;
}

void print_row(const char* name, int N, long n, const Run& r) {
    std::printf("%-10s %4d^3 %8ld  setup %8.3f s (cpu %8.3f)  solve %8.3f s (cpu %8.3f)  total %8.3f s  %8.1f MB  %4d it\n",
                name, N, n, r.setup.wall, r.setup.cpu, r.solve.wall, r.solve.cpu, r.setup.wall + r.solve.wall,
                r.memory / 1048576.0, r.iterations);
    if (r.factor > 0) std::printf("%-10s %4d^3 %8ld  factor %ld entries (%.1f MB)\n", name, N, n, r.factor, 8.0 * r.factor / 1048576.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rank = rom::sparse::start_gamg_service();
    if (rank > 0) {
        rom::sparse::serve_gamg();
        return 0;
    }
    int processes = 1;
    if (const char* size = std::getenv("OMPI_COMM_WORLD_SIZE")) processes = std::atoi(size);
    int rounds = 2, threads = 1, tol_size = 20;
    std::vector<int> sizes = {12, 16, 20, 24}, gamg_only = {32, 40};
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--rounds") rounds = std::stoi(v);
        else if (a == "--threads") threads = std::stoi(v);
        else if (a == "--sizes") sizes = list_of(v);
        else if (a == "--gamg-only") gamg_only = list_of(v);
        else if (a == "--tol-size") tol_size = std::stoi(v);
        else {
            std::fprintf(stderr, "bench_solver3d: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    using rom::sparse::SolverKind;
    rom::Workers workers(threads);
    rom::sparse::make_gamg_solver();  // PETSc started before anything is measured
    std::printf("bench_solver3d: periodic hexahedral elasticity, shear moduli 1 and 4.5; the supernodal factorisation on %d "
                "thread(s), CG on GAMG (rtol 1e-10, one thread, %d process(es)); %d round(s), medians; memory: the heap "
                "the solver holds (of the first process)\n",
                threads, processes, rounds);
    for (const int N : sizes) {
        const Cell cell = hex_cell(N);
        const long n = cell.lower.rows();
        std::vector<Run> direct, gamg;
        for (int k = 0; k < rounds; ++k) {  // the two sides alternated
            direct.push_back(run(cell, SolverKind::Supernodal, 0, &workers));
            gamg.push_back(run(cell, SolverKind::Gamg, 1e-10, nullptr));
        }
        const Run d = median_of(direct), g = median_of(gamg);
        print_row("supernodal", N, n, d);
        print_row("gamg", N, n, g);
        std::printf("%-10s %4d^3 %8ld  direct/gamg: setup+solve %.2f (cpu %.2f), solve alone %.2f, memory %.2f; "
                    "difference %.1e\n",
                    "ratio", N, n, (d.setup.wall + d.solve.wall) / (g.setup.wall + g.solve.wall),
                    (d.setup.cpu + d.solve.cpu) / (g.setup.cpu + g.solve.cpu), d.solve.wall / g.solve.wall,
                    d.memory / g.memory, relative_difference(g.x, d.x));
        std::fflush(stdout);
    }
    for (const int N : gamg_only) {
        const Cell cell = hex_cell(N);
        std::vector<Run> gamg;
        for (int k = 0; k < rounds; ++k) gamg.push_back(run(cell, SolverKind::Gamg, 1e-10, nullptr));
        print_row("gamg", N, cell.lower.rows(), median_of(gamg));
        std::fflush(stdout);
    }
    if (tol_size > 0) {
        const Cell cell = hex_cell(tol_size);
        const Run d = run(cell, SolverKind::Supernodal, 0, &workers);
        std::printf("tolerance at %d^3 (%ld unknowns): max |x - x_direct| / max |x_direct|\n", tol_size,
                    static_cast<long>(cell.lower.rows()));
        for (const double rtol : {1e-6, 1e-8, 1e-10, 1e-12}) {
            const Run g = run(cell, SolverKind::Gamg, rtol, nullptr);
            std::printf("  rtol %.0e  %4d it  solve %8.3f s (cpu %8.3f)  difference %.2e\n", rtol, g.iterations,
                        g.solve.wall, g.solve.cpu, relative_difference(g.x, d.x));
        }
    }
    rom::sparse::end_gamg_service();
    return 0;
}
