// The micro field export tool, run as a program on the golden models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "aux/ffwrite.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

using romtest::lines_of;

fs::path golden(const std::string& name) { return romtest::data_dir() / "golden" / name; }

// A folder with the model and rompoint's results.
void lay_out(const fs::path& to, const std::string& name) {
    romtest::copy_folder(golden(name) / "input", to);
    fs::copy_file(golden(name) / "expected" / "xi.dat", to / "xi.dat");
    fs::copy_file(golden(name) / "expected" / "sigeps.dat", to / "sigeps.dat");
}

// The loader's lines of rompoint's console: after the banner, before the first step.
std::string loader_lines(const std::string& name) {
    std::string r;
    const auto lines = lines_of(read_file(golden(name) / "expected" / "rompoint.stdout"));
    for (std::size_t i = 8; i < lines.size() && lines[i].rfind(" istp=", 0) != 0; ++i) r += lines[i] + "\n";
    return r;
}

std::string expected_console(const std::string& name, int steps) {
    std::string r = loader_lines(name);
    for (int k = 1; k <= steps; ++k)
        r += " Wrote output_" + rom::zero_padded(k, 7) + ".vtu for load step " +
             std::string(11 - std::to_string(k).size(), ' ') + std::to_string(k) + "\n";
    return r + " Wrote output.pvd listing " + std::string(11 - std::to_string(steps).size(), ' ') +
           std::to_string(steps) + " files.\n";
}

std::string expected_pvd(int steps) {
    std::string r = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n";
    for (int k = 1; k <= steps; ++k)
        r += "<DataSet timestep=\"" + std::to_string(k) + "\" part=\"0\" file=\"output_" + rom::zero_padded(k, 7) +
             ".vtu\"/>\n";
    return r + "</Collection>\n</VTKFile>\n";
}

class GoldenFields : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenFields, StepFilesMatchByteForByte) {
    TempDir d;
    lay_out(d.path(), GetParam());
    const auto r = run("microfields", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_console(GetParam(), 80));
    for (const char* k : {"0000001", "0000002", "0000003", "0000080"}) {
        const std::string file = std::string("output_") + k + ".vtu";
        EXPECT_EQ(read_file(d / file), read_file(golden(GetParam()) / "expected" / "vtu" / file)) << file;
    }
    for (int k = 1; k <= 80; ++k) EXPECT_TRUE(fs::exists(d / ("output_" + rom::zero_padded(k, 7) + ".vtu"))) << k;
    EXPECT_FALSE(fs::exists(d / "output_0000081.vtu"));
    EXPECT_EQ(read_file(d / "output.pvd"), expected_pvd(80));
}

INSTANTIATE_TEST_SUITE_P(Models, GoldenFields, ::testing::Values("tiny3m", "g5"));

// The steps are those of xi.dat; sigeps.dat may hold more lines.
TEST(Microfields, StepsFollowXiDat) {
    TempDir d;
    lay_out(d.path(), "tiny3m");
    const auto xi = lines_of(read_file(d / "xi.dat"));
    write_file(d / "xi.dat", xi[0] + "\n" + xi[1] + "\n");
    const auto r = run("microfields", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected_console("tiny3m", 2));
    EXPECT_EQ(read_file(d / "output_0000002.vtu"), read_file(golden("tiny3m") / "expected" / "vtu" / "output_0000002.vtu"));
    EXPECT_FALSE(fs::exists(d / "output_0000003.vtu"));
    EXPECT_EQ(read_file(d / "output.pvd"), expected_pvd(2));
}

TEST(Microfields, InputErrorsNameFileAndLine) {
    struct Case {
        const char* file;
        std::string text;  // replaces the file; empty: remove it
        std::string report;
    };
    const auto sig = lines_of(read_file(golden("tiny3m") / "expected" / "sigeps.dat"));
    const auto xi = lines_of(read_file(golden("tiny3m") / "expected" / "xi.dat"));
    std::string sig3;
    for (int i = 0; i < 3; ++i) sig3 += sig[i] + "\n";
    const Case cases[] = {
        {"sigeps.dat", sig3,
         "microfields: sigeps.dat:4: the file ends before line 4 has its 6 values, but it needs 81 lines (a first line, "
         "then the strain and stress of each of the 80 load steps of xi.dat)\n"},
        {"xi.dat", xi[0] + "\n" + "1.0 2.0 x3\n", "microfields: xi.dat:2: expected a real number, found \"x3\"\n"},
        {"xi.dat", xi[0] + "\n\n",
         "microfields: xi.dat:2: the file ends while reading the 3 mode coefficients of load step 2 of 2 counted "
         "lines\n"},
        {"xi.dat", "", "microfields: xi.dat: cannot open for reading: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        TempDir d;
        lay_out(d.path(), "tiny3m");
        if (c.text.empty())
            fs::remove(d / c.file);
        else
            write_file(d / c.file, c.text);
        const auto r = run("microfields", d.path());
        EXPECT_EQ(r.status, 2) << c.report;
        EXPECT_EQ(r.err, c.report);
        EXPECT_EQ(r.out, loader_lines("tiny3m"));
        EXPECT_FALSE(fs::exists(d / "output_0000001.vtu")) << c.report;
        EXPECT_FALSE(fs::exists(d / "output.pvd")) << c.report;
    }
}

}  // namespace

// VTK's own readers open what we write: what ParaView users get.
TEST(MicrofieldsVtk, VtkReadersOpenTheFilesAndSeeTheMesh) {
    const char* python = "/usr/bin/python3";
    if (std::system((std::string(python) + " -c 'import vtk' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    TempDir d;
    lay_out(d.path(), "tiny3m");
    ASSERT_EQ(run("microfields", d.path()).status, 0);
    const auto r = run(python, d.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_check.py' .");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "pvd VTKFile Collection\n"
              "datasets 80 first 1 output_0000001.vtu last 80 output_0000080.vtu\n"
              "unreadable 0\n"
              "points 16 cells 9\n"
              "celltypes [9]\n"
              "pointdata [('disp', 3)]\n"
              "celldata [('Eps6', 6), ('stress', 6)]\n"
              // node 2 at (1/3, 0), element 1 on nodes 1 2 6 5, the first values of the arrays
              "point2 3.33330e-01 0.00000e+00 0.00000e+00\n"
              "cell1 0 1 5 4\n"
              "eps1 -1.62500e-05 1.01970e-04 0.00000e+00 0.00000e+00 0.00000e+00 -1.21820e-03\n"
              "disp2 -1.71690e-05 -2.36530e-05 0.00000e+00\n");
}
