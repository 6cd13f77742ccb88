// Random mutations of an 8 x 8 cell's coordinates and node numbers: every
// case is either refused as an input error or solved, in bounded time (a
// chain of periodic partners that never ends used to hang the solve).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <random>
#include <string>

#include "toolkit/error.h"
#include "toolkit/ffwrite.h"
#include "cell/fullfield.h"
#include "mixed/paths.h"
#include "cell/mesh.h"
#include "testutil.h"

using namespace rom::rve;
using romtest::TempDir;

namespace {

TEST(MeshMutation, EveryCaseEndsInBoundedTime) {
    CellLayout layout;
    layout.n = 8;
    layout.radius = 0.3;
    const Mesh cell = make_unit_cell(layout);
    std::mt19937 gen(20);
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(gen); };
    // Coordinates from harmless to far beyond the cell.
    const double scales[] = {1e-12, 1e-3, 0.5, 1.0, 3.0, 1e4, 1e8, 1e9, 1e15, 1e300};
    int refused = 0, solved = 0, stopped = 0;
    for (int c = 0; c < 300; ++c) {
        Mesh m = cell;
        std::string what;
        for (int k = pick(1, 3); k > 0; --k) {
            switch (pick(0, 3)) {
                case 0: {  // a coordinate far away or nearby
                    const int node = pick(1, m.numnp), d = pick(1, 2);
                    m.xx(d, node) += (pick(0, 1) ? 1 : -1) * scales[pick(0, 9)];
                    what += " x" + std::to_string(d) + "(" + std::to_string(node) + ")";
                    break;
                }
                case 1: {  // a node on top of another
                    const int a = pick(1, m.numnp), b = pick(1, m.numnp);
                    m.xx(1, a) = m.xx(1, b), m.xx(2, a) = m.xx(2, b);
                    what += " node " + std::to_string(a) + " at " + std::to_string(b);
                    break;
                }
                case 2: {  // another node number in an element, possibly outside the file
                    const int e = pick(1, m.numel), a = pick(1, 4);
                    m.els(a, e) = pick(-1, m.numnp + 2);
                    what += " els(" + std::to_string(a) + "," + std::to_string(e) + ")";
                    break;
                }
                default: {  // an edge node moved onto the opposite edge
                    const int node = pick(1, m.numnp), d = pick(1, 2);
                    m.xx(d, node) = pick(0, 1);
                    what += " edge " + std::to_string(node);
                    break;
                }
            }
        }
        TempDir dir;
        const auto start = std::chrono::steady_clock::now();
        try {
            // Through the files, so that the reader's checks take part.
            write_mesh(m, dir.path());
            const Mesh read = read_mesh(dir.path());
            FullField ff(read, SolverOptions{});
            ff.solve_step(driver_path(rom::driver_direction, 1.0, 2)[0], 1, rom::Console());
            ++solved;
        } catch (const rom::Error& e) {
            ASSERT_TRUE(e.kind() == rom::ErrorKind::Input || e.kind() == rom::ErrorKind::Stop)
                << "case " << c << what << ": " << e.what();
            ++(e.kind() == rom::ErrorKind::Input ? refused : stopped);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(seconds, 5.0) << "case " << c << what;
    }
    // Most mutations break the periodic pairing or the node numbering.
    EXPECT_GT(refused, 150);
    EXPECT_GT(solved + stopped, 0);
}

}  // namespace
