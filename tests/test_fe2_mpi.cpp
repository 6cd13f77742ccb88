// romfe2 run by mpirun: the program under several processes, as users run it.
// (No PETSc in this process: an initialised MPI would be inherited by mpirun.)
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "testutil.h"

namespace fs = std::filesystem;
using romtest::TempDir;

namespace {

const fs::path model_dir = fs::path(ROM_SOURCE_DIR) / "models" / "default";
const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

std::string patch_case(const std::string& rest) {
    return "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() +
           "\"\n" + rest;
}

}  // namespace

namespace {

// mpirun as the tests may use it: as root inside CI, more processes than cores.
std::string mpirun(int np) {
    setenv("OMPI_ALLOW_RUN_AS_ROOT", "1", 1);
    setenv("OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1", 1);
    setenv("OMPI_MCA_rmaps_base_oversubscribe", "1", 1);
    return std::string("--oversubscribe -np ") + std::to_string(np) + " '" + (romtest::bin_dir() / "romfe2").string() + "' ";
}

std::vector<std::vector<double>> curve_rows(const fs::path& file) {
    std::vector<std::vector<double>> rows;
    for (const std::string& line : romtest::lines_of(romtest::read_file(file))) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::vector<double> row;
        for (double x; in >> x;) row.push_back(x);
        rows.push_back(row);
    }
    return rows;
}

}  // namespace

// The same case on 1, 2 and 4 processes (direct solve on one, CG with GAMG on
// several): the curve and every field agree to the solver tolerance.
TEST(Fe2Parallel, ResultsDoNotDependOnTheProcessCount) {
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n"
                                                    "[[bc]]\ngroup = \"top\"\nuy = 0.01\n[[bc]]\ngroup = \"right\"\n"
                                                    "traction = [200.0, 100.0]\n[steps]\ncount = 3\n"
                                                    "[newton]\nrtol = 1e-10\natol = 1e-9\n"));
    std::vector<std::vector<std::vector<double>>> curves;
    for (const int np : {1, 2, 4}) {
        const std::string out = "out" + std::to_string(np);
        const auto r = romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(np) + "--quiet --output " + out + " case.toml");
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        curves.push_back(curve_rows(d / out / "curve.dat"));
        ASSERT_EQ(curves.back().size(), 4u);
    }
    double scale = 0;
    for (const double v : curves[0].back()) scale = std::max(scale, std::fabs(v));
    for (std::size_t p = 1; p < curves.size(); ++p)
        for (std::size_t k = 0; k < curves[0].size(); ++k)
            for (std::size_t j = 0; j < curves[0][k].size(); ++j)
                EXPECT_NEAR(curves[p][k][j], curves[0][k][j], 1e-8 * scale) << "processes " << (p == 1 ? 2 : 4) << " row " << k << " column " << j;
    const char* python = ROM_PYTHON;
    for (const char* other : {"out2", "out4"}) {
        const auto r = romtest::run(python, d.path(), "", "'" ROM_SOURCE_DIR "/tests/fe2_fields.py' out1 " + std::string(other) + " 1e-7");
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_NE(r.out.find("cells 114 114"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("partitions 1 ") + (other[3] == '2' ? "2" : "4")), std::string::npos) << r.out;
    }
    EXPECT_TRUE(fs::exists(d / "out4" / "fe2_0003_3.vtu"));
}

// --probe: the nearest point's history in a folder where microfields runs.
TEST(Fe2Program, ProbeWritesAPointHistoryThatMicrofieldsReads) {
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"boundary\"\nstrain = [0.003, 0.0, 0.002]\n"
                                                    "[steps]\ncount = 3\n[output]\nfields_every = 0\n"));
    const auto r = romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(2) + "--probe 0.5,0.5 case.toml");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const fs::path probe = d / "results" / "probe";
    const auto xi = romtest::lines_of(romtest::read_file(probe / "xi.dat"));
    const auto sigeps = romtest::lines_of(romtest::read_file(probe / "sigeps.dat"));
    ASSERT_EQ(xi.size(), 3u);
    ASSERT_EQ(sigeps.size(), 4u);
    // The last step's strain: 11, 22, sqrt2 * 12 in columns 1, 3, 5.
    std::istringstream last(sigeps[3]);
    std::vector<double> v;
    for (double x; last >> x;) v.push_back(x);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_NEAR(v[0], 0.003, 1e-12);
    EXPECT_NEAR(v[2], 0.0, 1e-12);
    EXPECT_NEAR(v[4], 0.002 * std::sqrt(2.0), 1e-12);
    const auto m = romtest::run("microfields", probe);
    EXPECT_EQ(m.status, 0) << m.out << m.err;
    EXPECT_TRUE(fs::exists(probe / "output.pvd"));
    EXPECT_TRUE(fs::exists(d / "results" / "curve.dat"));
}
