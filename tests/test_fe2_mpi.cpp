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

// An output folder that cannot be made stops every process with the input
// error (status 2), on several processes as on one: none is left waiting.
TEST(Fe2Parallel, AnOutputFolderThatCannotBeMadeStopsEveryProcess) {
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\n"
                                                    "uy = 0.0\n[[bc]]\ngroup = \"right\"\nux = 0.01\n[steps]\ncount = 1\n"));
    romtest::write_file(d / "blocker", "a file, not a folder\n");
    for (const int np : {1, 2}) {
        const auto r = romtest::run("/usr/bin/timeout", d.path(), "",
                                    "120 '" ROM_MPIEXEC "' " + mpirun(np) + "--quiet --output blocker/out case.toml");
        EXPECT_EQ(r.status, 2) << np << " processes\n" << r.out << r.err;
        EXPECT_NE(r.err.find("romfe2: blocker/out: cannot create the output folder: Not a directory\n"), std::string::npos)
            << r.err;
    }
}

// The fields' encodings, on one process and on two: binary by default, zlib
// from the case file, ASCII from the command line over the case file. VTK
// reads every step of the binary ones to the ASCII values bit for bit, and
// the counts and ranks as integers.
class Fe2Output : public ::testing::TestWithParam<int> {};

TEST_P(Fe2Output, BinaryFieldsReadAsTheAsciiOnesBitForBit) {
    const int np = GetParam();
    TempDir d;
    const std::string rest = "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n"
                             "[[bc]]\ngroup = \"right\"\nux = 0.03\n[steps]\ncount = 2\n[output]\nplot = false\n";
    romtest::write_file(d / "case.toml", patch_case(rest));
    romtest::write_file(d / "zlib.toml", patch_case(rest + "encoding = \"zlib\"\n"));
    for (const std::string args : {"--encoding ascii --output ascii zlib.toml", "--output binary case.toml", "--output zlib zlib.toml"}) {
        const auto r = np == 1 ? romtest::run("romfe2", d.path(), "", "--quiet " + args)
                               : romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(np) + "--quiet " + args);
        ASSERT_EQ(r.status, 0) << args << "\n" << r.out << r.err;
    }
    const std::string piece = np == 1 ? "fe2_0002.vtu" : "fe2_0002_1.vtu";
    const auto ascii = romtest::lines_of(romtest::read_file(d / "ascii" / piece));
    const auto binary = romtest::lines_of(romtest::read_file(d / "binary" / piece));
    const auto zlib = romtest::lines_of(romtest::read_file(d / "zlib" / piece));
    EXPECT_EQ(ascii[1], "<VTKFile type=\"UnstructuredGrid\" version=\"0.1\" byte_order=\"LittleEndian\">");
    EXPECT_EQ(binary[1], "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">");
    EXPECT_EQ(zlib[1], "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" "
                       "header_type=\"UInt64\" compressor=\"vtkZLibDataCompressor\">");
    const auto has = [](const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    };
    for (const auto* l : {&binary, &zlib}) {
        EXPECT_TRUE(has(*l, "<DataArray type=\"Int32\" Name=\"partition\" NumberOfComponents=\"1\" format=\"binary\">"));
        EXPECT_TRUE(has(*l, "<DataArray type=\"Int64\" Name=\"connectivity\" NumberOfComponents=\"1\" format=\"binary\">"));
    }
    // ASCII keeps its form: the counts and ranks as Float64, every value's shortest text.
    EXPECT_TRUE(has(ascii, "        <DataArray type=\"Float64\" Name=\"partition\" NumberOfComponents=\"1\" format=\"ascii\">"));
    if (np == 2) {
        const auto heads = [&](const std::string& dir) { return romtest::lines_of(romtest::read_file(d / dir / "fe2_0002.pvtu")); };
        EXPECT_TRUE(has(heads("binary"), "      <PDataArray type=\"Int32\" Name=\"partition\" NumberOfComponents=\"1\"/>"));
        EXPECT_TRUE(has(heads("zlib"), "      <PDataArray type=\"Int32\" Name=\"partition\" NumberOfComponents=\"1\"/>"));
        EXPECT_TRUE(has(heads("ascii"), "      <PDataArray type=\"Float64\" Name=\"partition\" NumberOfComponents=\"1\"/>"));
    }
    // The last step's values: 97 points (106 in the pieces of two), 114 cells.
    const std::string common = "point:displacement:double:3 cell:strain:double:6 cell:stress:double:6 cell:equivalent_plastic_strain:double:1 ";
    for (const std::string other : {"binary", "zlib"}) {
        const auto r = romtest::run(ROM_PYTHON, d.path(), "", "'" ROM_SOURCE_DIR "/tests/fe2_fields.py' --same ascii " + other);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(r.out, "steps 3 3 same names and times True\n"
                         "ascii " + common + "cell:reduced_newton_iterations:double:1 cell:partition:double:1\n" +
                         other + " " + common + "cell:reduced_newton_iterations:int:1 cell:partition:int:1\n"
                         "values " + (np == 1 ? "2908" : "2962") + " in the last step\n"
                         "differences 0\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Processes, Fe2Output, ::testing::Values(1, 2));

namespace {

// romfe2 on np processes: itself for one (no mpirun to start), mpirun for more.
romtest::RunResult romfe2_on(int np, const TempDir& d, const std::string& args) {
    return np == 1 ? romtest::run("romfe2", d.path(), "", args) : romtest::run(ROM_MPIEXEC, d.path(), "", mpirun(np) + args);
}

}  // namespace

// A run restarted from the checkpoint of step 3 of 5 (its later files gone,
// as after a kill) writes every file as the run that went through, to the
// bit, on one process and on two; a checkpoint of another process count or
// case file is an input error saying which.
class Fe2Restart : public ::testing::TestWithParam<int> {};

TEST_P(Fe2Restart, ContinuesAsTheUninterruptedRun) {
    const int np = GetParam();
    TempDir d;
    romtest::write_file(d / "case.toml", patch_case("[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n"
                                                    "[[bc]]\ngroup = \"top\"\nuy = 0.01\n[[bc]]\ngroup = \"right\"\n"
                                                    "traction = [200.0, 100.0]\n[steps]\ncount = 5\n"));
    const auto whole = romfe2_on(np, d, "--probe 0.5,0.5 --output whole case.toml");
    ASSERT_EQ(whole.status, 0) << whole.err;
    EXPECT_FALSE(fs::exists(d / "whole" / "checkpoint.bin"));  // none unless asked for
    const auto first = romfe2_on(np, d, "--quiet --probe 0.5,0.5 --checkpoint-every 3 --output cut case.toml");
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(fs::exists(d / "cut" / "checkpoint.bin"));
    // What a run killed in step 4 leaves: the checkpoint of step 3 and the files up to there.
    fs::remove_all(d / "cut" / "probe");
    for (const auto& e : fs::directory_iterator(d / "cut")) {
        const std::string n = e.path().filename().string();
        if (n == "curve.dat" || n == "curve.png" || n == "curve.gnu" || n == "fe2.pvd" || n.rfind("fe2_0004", 0) == 0 ||
            n.rfind("fe2_0005", 0) == 0)
            fs::remove(e.path());
    }
    const auto again = romfe2_on(np, d, "--restart --probe 0.5,0.5 --output cut case.toml");
    ASSERT_EQ(again.status, 0) << again.err;
    const auto out = romtest::lines_of(again.out);
    ASSERT_FALSE(out.empty());
    // After the case's warnings (a traction where a displacement is prescribed), the restart.
    const auto restart = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.find("restart") != std::string::npos; });
    ASSERT_NE(restart, out.end()) << again.out;
    EXPECT_EQ(*restart, " romfe2: restart from the checkpoint of step 3 load factor 0.6");
    // The summary's counts as the whole run's (its last three lines are times).
    const auto w = romtest::lines_of(whole.out);
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(out[out.size() - 3], w[w.size() - 3]);
    EXPECT_EQ(out[out.size() - 2].substr(0, 40), w[w.size() - 2].substr(0, 40));
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(d / "whole")) {
        if (!e.is_regular_file()) continue;
        const fs::path other = d / "cut" / fs::relative(e.path(), d / "whole");
        ASSERT_TRUE(fs::exists(other)) << other;
        if (e.path().filename() == "curve.png") continue;
        EXPECT_TRUE(romtest::read_file(other) == romtest::read_file(e.path())) << other << " differs";
        ++files;
    }
    EXPECT_GE(files, 9u + 3u);  // the probe's xi.dat, sigeps.dat, point.txt among them
    EXPECT_TRUE(fs::exists(d / "cut" / "probe" / "xi.dat"));

    // Another process count, another case.
    const auto wrong_np = romfe2_on(3 - np, d, "--restart --output cut case.toml");
    EXPECT_EQ(wrong_np.status, 2);
    EXPECT_NE(wrong_np.err.find("romfe2: cut/checkpoint.bin: the checkpoint was written on " + std::to_string(np) +
                                (np == 1 ? " process" : " processes") + "; restart it on as many (not " +
                                std::to_string(3 - np) + ")"),
              std::string::npos)
        << wrong_np.err;
    romtest::write_file(d / "case.toml", romtest::read_file(d / "case.toml") + "# edited\n");
    const auto wrong_case = romfe2_on(np, d, "--restart --output cut case.toml");
    EXPECT_EQ(wrong_case.status, 2);
    EXPECT_NE(wrong_case.err.find("romfe2: cut/checkpoint.bin: the checkpoint is of another case: case.toml differs"),
              std::string::npos)
        << wrong_case.err;
    const auto none = romfe2_on(np, d, "--restart --output whole case.toml");
    EXPECT_EQ(none.status, 2);
    EXPECT_NE(none.err.find("whole/checkpoint.bin: no checkpoint to restart from"), std::string::npos) << none.err;
}

INSTANTIATE_TEST_SUITE_P(Processes, Fe2Restart, ::testing::Values(1, 2));

// A checkpoint of another mesh or another model folder, or checkpoints every 0 steps: an input error saying which.
TEST(Fe2RestartInput, AnotherMeshOrModelIsSaidSo) {
    TempDir d;
    fs::create_directories(d / "model");
    romtest::copy_folder(model_dir, d / "model");
    fs::copy_file(patch_mesh, d / "patch.msh");
    romtest::write_file(d / "copy.toml", "mesh = \"patch.msh\"\n[[region]]\ngroup = \"part\"\nmodel = \"model\"\n"
                                         "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n"
                                         "[[bc]]\ngroup = \"top\"\nuy = 0.01\n[steps]\ncount = 1\n");
    const auto c = romfe2_on(1, d, "--quiet --checkpoint-every 1 --output copy copy.toml");
    ASSERT_EQ(c.status, 0) << c.err;
    romtest::write_file(d / "model" / "notes.dat", "1\n");
    const auto m = romfe2_on(1, d, "--restart --output copy copy.toml");
    EXPECT_EQ(m.status, 2);
    EXPECT_NE(m.err.find("romfe2: copy/checkpoint.bin: the checkpoint is of another model: the files of the model "
                         "folders differ from those it was written with"),
              std::string::npos)
        << m.err;
    fs::remove(d / "model" / "notes.dat");
    romtest::write_file(d / "patch.msh", romtest::read_file(d / "patch.msh") + "\n");
    const auto g = romfe2_on(1, d, "--restart --output copy copy.toml");
    EXPECT_EQ(g.status, 2);
    EXPECT_NE(g.err.find("romfe2: copy/checkpoint.bin: the checkpoint is of another mesh: "), std::string::npos) << g.err;
    const auto zero = romfe2_on(1, d, "--checkpoint-every 0 copy.toml");
    EXPECT_EQ(zero.status, 2);
    EXPECT_NE(zero.err.find("romfe2: --checkpoint-every: expected a positive number of steps"), std::string::npos) << zero.err;
}
