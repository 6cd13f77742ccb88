// rvereduce run by mpirun with --solver gamg: one cell's solves spread over
// the processes (PETSc's distributed matrix, each process its own rows), the
// results those of one process to the tolerance for every count.
// (No PETSc in this process: an initialised MPI would be inherited by mpirun.)
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "testutil.h"

namespace {

// mpirun as the tests may use it: as root inside CI, more processes than cores.
std::string mpirun(int np) {
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    setenv("OMPI_MCA_rmaps_base_oversubscribe", "1", 1);
    return std::string("--oversubscribe -np ") + std::to_string(np) + " '" + (romtest::bin_dir() / "rvereduce").string() + "' ";
}

std::vector<double> numbers(const std::string& text) {
    std::istringstream in(text);
    std::vector<double> v;
    for (double x = 0; in >> x;) v.push_back(x);
    return v;
}

}  // namespace

TEST(GamgMpi, OneCellOverOneToThreeProcessesAsTheFactorisation) {
    romtest::TempDir dir;
    ASSERT_EQ(romtest::run("rvereduce", dir.path(), "", "mesh --quiet --cells 16 --radius 0.3").status, 0);
    const auto ref = romtest::run("rvereduce", dir.path(), "", "solve --steps 6");
    ASSERT_EQ(ref.status, 0) << ref.err;
    const std::vector<double> expected = numbers(romtest::read_file(dir.path() / "sigeps_full.dat"));
    ASSERT_EQ(expected.size(), 7u * 6u);
    for (const int np : {1, 2, 3}) {
        SCOPED_TRACE("np " + std::to_string(np));
        const auto r = romtest::run(ROM_MPIEXEC, dir.path(), "", mpirun(np) + "solve --steps 6 --solver gamg");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, ref.out);
        EXPECT_EQ(r.err, "");
        const std::vector<double> got = numbers(romtest::read_file(dir.path() / "sigeps_full.dat"));
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-9 * (std::abs(expected[i]) + 1e-3)) << i;
    }
}

// A stop on the first process ends every process, with its message and status.
TEST(GamgMpi, AnInputErrorEndsEveryProcess) {
    romtest::TempDir dir;
    const auto r = romtest::run(ROM_MPIEXEC, dir.path(), "", mpirun(2) + "solve --solver gamg");
    EXPECT_EQ(r.status, 2);
    const std::string message = "rvereduce: nodes_micro.dat: cannot open for reading: No such file or directory\n";
    EXPECT_EQ(r.err.substr(0, message.size()), message);
    EXPECT_EQ(r.out, "");
}
