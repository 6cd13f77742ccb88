// The micro field export tool, run as a program on the golden models.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <array>
#include <cmath>

#include "toolkit/ffwrite.h"
#include "fields/fields.h"
#include "reduced/loader.h"
#include "reduced/model.h"
#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using romtest::files_in;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

using romtest::lines_of;

// A golden model's folder has two sides: the tests copy input/ as the folder a tool runs in, and
// take rompoint's results, its console and the vtu/ files in expected/ as the reference.
fs::path golden(const std::string& name) { return romtest::data_dir() / "golden" / name; }

// A folder with the model and rompoint's results.
void lay_out(const fs::path& to, const std::string& name) {
    // xi.dat and sigeps.dat come from expected/ because rompoint writes them; microfields reads
    // them as input. fs::copy_file without options throws if the target exists, so a model's
    // input/ must hold neither of the two.
    romtest::copy_folder(golden(name) / "input", to);
    fs::copy_file(golden(name) / "expected" / "xi.dat", to / "xi.dat");
    fs::copy_file(golden(name) / "expected" / "sigeps.dat", to / "sigeps.dat");
}

// The loader's lines of rompoint's console: after the banner, before the first step.
std::string loader_lines(const std::string& name) {
    // Taken from rompoint's reference console rather than spelled out here, because both tools
    // print the same lines while loading a model.
    std::string r;
    const auto lines = lines_of(read_file(golden(name) / "expected" / "rompoint.stdout"));
    // The first eight lines are the banner. rfind with position 0 matches just at the start of a
    // line, so the loop ends at the first line that begins with " istp=". With eight lines or
    // fewer the result is empty.
    for (std::size_t i = 8; i < lines.size() && lines[i].rfind(" istp=", 0) != 0; ++i) r += lines[i] + "\n";
    return r;
}

// Builds the whole standard output of a successful run: the loader's lines, one line per step,
// then the line of the collection. The fields series must not show up in it, which lets the tests
// use the same text with and without --no-fields.
std::string expected_console(const std::string& name, int steps) {
    std::string r = loader_lines(name);
    // The step number is right-aligned in 11 characters: 7 gets ten spaces before it, 80 gets
    // nine. A positive int has at most ten digits, so the count of spaces stays above zero.
    for (int k = 1; k <= steps; ++k)
        r += " Wrote output_" + rom::zero_padded(k, 7) + ".vtu for load step " +
             std::string(11 - std::to_string(k).size(), ' ') + std::to_string(k) + "\n";
    return r + " Wrote output.pvd listing " + std::string(11 - std::to_string(steps).size(), ' ') +
           std::to_string(steps) + " files.\n";
}

// Three head lines, one DataSet line per step and two closing lines, so steps + 5 lines in all.
// Step k of a full series is therefore at index k + 2 of lines_of, which the tests below use to
// pick lines.
std::string expected_pvd(int steps) {
    std::string r = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n";
    for (int k = 1; k <= steps; ++k)
        r += "<DataSet timestep=\"" + std::to_string(k) + "\" part=\"0\" file=\"output_" + rom::zero_padded(k, 7) +
             ".vtu\"/>\n";
    return r + "</Collection>\n</VTKFile>\n";
}

// The parameter is the name of a golden model's folder; the suite's tests run once for each name
// in the instantiation below.
class GoldenFields : public ::testing::TestWithParam<const char*> {};

TEST_P(GoldenFields, StepFilesMatchByteForByte) {
    TempDir d;
    lay_out(d.path(), GetParam());
    const auto r = run("microfields", d.path());
    // ASSERT rather than EXPECT: after a failed run the comparisons below would merely report
    // missing files, and the tool's own message says more.
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected_console(GetParam(), 80));
    // Four steps are compared byte for byte: the first three, where an error in starting the
    // replay shows, and the last, which depends on the history of the steps before it.
    for (const char* k : {"0000001", "0000002", "0000003", "0000080"}) {
        const std::string file = std::string("output_") + k + ".vtu";
        EXPECT_EQ(read_file(d / file), read_file(golden(GetParam()) / "expected" / "vtu" / file)) << file;
    }
    // The other steps are checked for existence alone; file 81 must be absent, so the count of
    // steps is exactly 80.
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
    // Two lines remain in xi.dat while sigeps.dat keeps all of its lines, so the tool must stop
    // after step 2 and write the same step 2 as the full golden run.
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
        // A row of the table damages one file of an otherwise good folder. Because an empty text
        // means removal, a file that exists but is empty cannot be expressed here.
        const char* file;
        std::string text;  // replaces the file; empty: remove it
        std::string report;
    };
    const auto sig = lines_of(read_file(golden("tiny3m") / "expected" / "sigeps.dat"));
    const auto xi = lines_of(read_file(golden("tiny3m") / "expected" / "xi.dat"));
    std::string sig3;
    for (int i = 0; i < 3; ++i) sig3 += sig[i] + "\n";
    // In the third case the blank second line still counts as a load step, hence "step 2 of 2
    // counted lines", but it has none of the 3 coefficients. The last case has the empty text that
    // removes xi.dat.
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
        // A fresh folder for each case, so that neither the damage nor any output of one case
        // reaches the next.
        TempDir d;
        lay_out(d.path(), "tiny3m");
        if (c.text.empty())
            fs::remove(d / c.file);
        else
            write_file(d / c.file, c.text);
        const auto r = run("microfields", d.path());
        // Status 2 is the code for an input error. The loader's lines are still on standard output
        // because the model is read before the results, but no step file and no collection may be
        // left behind.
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
    // This test stands outside the unnamed namespaces and before the python constant and
    // have_vtk() are declared, so it makes the same check for itself.
    const char* python = ROM_PYTHON;
    // The shell returns nonzero both when the interpreter is missing and when the import fails;
    // either way the test is skipped instead of failing on a machine without VTK.
    if (std::system((std::string(python) + " -c 'import vtk' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    TempDir d;
    lay_out(d.path(), "tiny3m");
    ASSERT_EQ(run("microfields", d.path()).status, 0);
    // The single quotes keep a source path with spaces in one argument; the script gets "." and so
    // looks at the folder the tool has just filled.
    const auto r = run(python, d.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_check.py' .");
    ASSERT_EQ(r.status, 0) << r.err;
    // VTK counts points from 0, so element 1 on nodes 1 2 6 5 reads back as 0 1 5 4. Cell type 9
    // is VTK's quadrilateral, and 16 points with 9 cells are a 3 x 3 grid.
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

namespace {

const char* const python = ROM_PYTHON;
// Starts a Python process on each call. Tests that need VTK for a part of their checks call it
// late, so that the checks before it run everywhere.
bool have_vtk() { return std::system((std::string(python) + " -c 'import vtk' >/dev/null 2>&1").c_str()) == 0; }

// The rows of a file of reals, one vector per line.
std::vector<std::vector<double>> rows_of(const fs::path& file) {
    // Reading stops at the first token that is not a number, but the row is kept even when it is
    // empty. The index is thus the line number less one: step k is row k of sigeps.dat, which has
    // a first line, and row k - 1 of xi.dat, which has none.
    std::vector<std::vector<double>> r;
    for (const auto& line : lines_of(read_file(file))) {
        std::istringstream in(line);
        std::vector<double> row;
        for (double v; in >> v;) row.push_back(v);
        r.push_back(row);
    }
    return r;
}

// The fields series beside the output series: its collection has the load
// steps' times, each encoding holds the same values (VTK reads them), the
// options add the Gauss points or skip the series, and the console says what
// it said before.
TEST(MicrofieldsFields, SeriesBesideTheOutputFilesInEveryEncoding) {
    // Four copies of one model: the default encoding, zlib with Gauss points, ascii, and no fields
    // series. The options are given once as "--encoding zlib" and once as "--encoding=ascii", so
    // both spellings are covered.
    TempDir bin, zl, as, no;
    for (const auto* d : {&bin, &zl, &as, &no}) lay_out(d->path(), "g5");
    ASSERT_EQ(run("microfields", bin.path()).status, 0);
    const auto z = run("microfields", zl.path(), "", "--encoding zlib --gauss-points");
    ASSERT_EQ(z.status, 0) << z.err;
    EXPECT_EQ(z.out, expected_console("g5", 80));
    ASSERT_EQ(run("microfields", as.path(), "", "--encoding=ascii").status, 0);
    const auto n = run("microfields", no.path(), "", "--no-fields");
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out, expected_console("g5", 80));
    // No file name may begin with "fields", which rules out the step files, the Gauss point files
    // and their collections at once.
    for (const auto& f : files_in(no.path())) EXPECT_EQ(f.rfind("fields", 0), std::string::npos) << f;
    EXPECT_FALSE(fs::exists(bin / "fields_gauss.pvd"));

    std::string pvd = "<?xml version=\"1.0\"?>\n<VTKFile type=\"Collection\" version=\"0.1\">\n<Collection>\n";
    // The time is summed step by step, as the expected text must agree to the last digit. Rounding
    // shows from the third step on: 0.05 + 0.05 + 0.05 gives 0.15000000000000002, not 0.15.
    double t = 0.0;
    for (int k = 1; k <= 80; ++k) {
        t = t + 0.05;
        pvd += "<DataSet timestep=\"" + rom::shortest(t) + "\" part=\"0\" file=\"fields_" + rom::zero_padded(k, 7) +
               ".vtu\"/>\n";
    }
    pvd += "</Collection>\n</VTKFile>\n";
    EXPECT_EQ(read_file(bin / "fields.pvd"), pvd);
    // Makes sure that the expected text itself has the summed value with its rounding; a formatter
    // that shortened it to 0.15 would otherwise agree with itself on both sides.
    EXPECT_NE(pvd.find("timestep=\"0.15000000000000002\""), std::string::npos);
    // Index 3 is the first DataSet line, after the three head lines.
    EXPECT_EQ(lines_of(read_file(zl / "fields_gauss.pvd"))[3],
              "<DataSet timestep=\"0.05\" part=\"0\" file=\"fields_gauss_0000001.vtu\"/>");
    // Index 1 is the VTKFile element. The compressor attribute must appear in the zlib file and
    // not in the default one, since a reader decides from it whether to decompress the data.
    EXPECT_EQ(lines_of(read_file(bin / "fields_0000001.vtu"))[1],
              "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\">");
    EXPECT_EQ(lines_of(read_file(zl / "fields_0000001.vtu"))[1],
              "<VTKFile type=\"UnstructuredGrid\" version=\"1.0\" byte_order=\"LittleEndian\" header_type=\"UInt64\" "
              "compressor=\"vtkZLibDataCompressor\">");

    // The checks above need no VTK and have already run; a failure recorded there still counts
    // although the rest is skipped.
    if (!have_vtk()) GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    // The file name is relative, so the same arguments serve for each of the folders.
    const std::string dump = "'" ROM_SOURCE_DIR "/tests/vtk_dump.py' fields_0000040.vtu";
    const auto b = run(python, bin.path(), "", dump);
    ASSERT_EQ(b.status, 0) << b.err;
    const auto zz = run(python, zl.path(), "", dump);
    EXPECT_EQ(zz.out, b.out);  // every bit the same
    const auto l = lines_of(b.out);
    ASSERT_EQ(l.size(), 10u) << b.out;
    EXPECT_EQ(l[0], "file fields_0000040.vtu error 0 points 25 cells 16");
    EXPECT_EQ(l[2], "cell0 [0, 1, 6, 5] types [9]");
    const std::string arrays[] = {"point 'displacement' double 3: ", "point 'fluctuation' double 3: ",
                                  "cell 'stress' double 6: ",        "cell 'strain' double 6: ",
                                  "cell 'plastic_strain' double 6: ", "cell 'equivalent_plastic_strain' double 1: ",
                                  "cell 'phase' int 1: "};
    for (std::size_t i = 0; i < std::size(arrays); ++i) EXPECT_EQ(l[3 + i].rfind(arrays[i], 0), 0u) << l[3 + i];
    // displacement - fluctuation is the macroscopic strain times the position:
    // over all nodes, sum (E11 x + E12 y) + (E12 x + E22 y), E12 = sqrt(2) 12 / sqrt(2).
    const auto sum_of = [](const std::string& line) { return std::stod(line.substr(line.find("sum=") + 4)); };
    // Row 40 is load step 40, the step of the dumped file. Strains stand in columns 0, 2 and 4
    // with the stresses between them, and column 4 holds sqrt(2) times the shear strain, which is
    // why it is divided.
    const auto e = rows_of(bin / "sigeps.dat")[40];
    const double E12 = e[4] / std::sqrt(2.0);
    double macro = 0.0;
    // Columns 2 and 3 of nodes_micro.dat are the node's x and y. Both displacement components go
    // into one sum because the dump's "sum=" adds up all components of an array.
    for (const auto& node : rows_of(bin / "nodes_micro.dat"))
        macro += (e[0] * node[2] + E12 * node[3]) + (E12 * node[2] + e[2] * node[3]);
    EXPECT_NEAR(sum_of(l[3]) - sum_of(l[4]), macro, 1e-12);
    // With a macroscopic part of zero the check above would also pass if the two arrays were the
    // same.
    EXPECT_NE(macro, 0.0);
    const auto g = run(python, zl.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_dump.py' fields_gauss_0000040.vtu");
    ASSERT_EQ(g.status, 0) << g.err;
    // Four Gauss points in each of the 16 elements give 64 points, each with a cell of its own.
    EXPECT_EQ(lines_of(g.out)[0], "file fields_gauss_0000040.vtu error 0 points 64 cells 64");
    const auto a = lines_of(run(python, as.path(), "", dump).out);
    ASSERT_EQ(a.size(), l.size());
    for (std::size_t i = 0; i < std::size(arrays); ++i) EXPECT_EQ(a[3 + i].rfind(arrays[i], 0), 0u) << a[3 + i];
}

// Bad options are found before the model is read: standard output stays empty, whereas the input
// errors tested further up come after the loader's lines. The status is 2 in both cases.
TEST(MicrofieldsFields, BadOptionsAreCommandLineErrors) {
    const std::pair<const char*, const char*> cases[] = {
        {"--encoding base64", "microfields: --encoding: \"base64\" is not binary, zlib or ascii; see \"microfields --help\"\n"},
        {"--no-fields --gauss-points",
         "microfields: --no-fields writes no fields series; --gauss-points, --encoding and --times describe it; see "
         "\"microfields --help\"\n"},
    };
    for (const auto& [args, err] : cases) {
        TempDir d;
        lay_out(d.path(), "g5");
        const auto r = run("microfields", d.path(), "", args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(r.out, "");
        EXPECT_FALSE(fs::exists(d / "output_0000001.vtu")) << args;
    }
}

// --steps and --every: only the files of those steps, each the same bytes as
// in a run of every step (the replay still goes through all of them), the
// collections listing them with their own step and time.
TEST(MicrofieldsFields, StepsAndEveryWriteTheStepsAskedFor) {
    // A full run beside the selective one supplies the reference, both for the bytes of the step
    // files and for the times in the collection.
    TempDir all, some;
    lay_out(all.path(), "g5");
    lay_out(some.path(), "g5");
    ASSERT_EQ(run("microfields", all.path()).status, 0);
    // The range 10:21 in strides of 5 gives 10, 15 and 20; the next would be 25, so the upper end
    // 21 is not written itself.
    const auto r = run("microfields", some.path(), "", "--steps 10:21 --every 5 --gauss-points");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> written;
    for (const auto& f : files_in(some.path()))
        if (f.find(".vtu") != std::string::npos) written.insert(f);
    std::set<std::string> expected;
    // Three steps in three series make nine files. Comparing whole sets also catches a file that
    // should not be there.
    for (const char* k : {"0000010", "0000015", "0000020"})
        for (const char* series : {"output_", "fields_", "fields_gauss_"}) expected.insert(series + std::string(k) + ".vtu");
    EXPECT_EQ(written, expected);
    // Comparing inside EXPECT_TRUE keeps the contents of two binary files out of a failure
    // message; the file's name is enough.
    for (const char* f : {"output_0000015.vtu", "fields_0000020.vtu"})
        EXPECT_TRUE(read_file(some / f) == read_file(all / f)) << f;
    // Step 15 is the second entry here, index 4, but index 17 in the full run. The text before the
    // time, up to and including the opening quote, is 19 characters long, so substr(19) starts at
    // the number.
    EXPECT_EQ(lines_of(read_file(some / "fields.pvd"))[4],
              "<DataSet timestep=\"" + rom::shortest(romtest::numbers(lines_of(read_file(all / "fields.pvd"))[17].substr(19))[0]) +
                  "\" part=\"0\" file=\"fields_0000015.vtu\"/>");
    // Unlike the fields series, the output series uses the step number as its time value: the
    // third entry has 20.
    EXPECT_EQ(lines_of(read_file(some / "output.pvd"))[5], "<DataSet timestep=\"20\" part=\"0\" file=\"output_0000020.vtu\"/>");
    EXPECT_EQ(lines_of(read_file(some / "output.pvd")).size(), 3u + 5u);
    EXPECT_NE(r.out.find("Wrote output.pvd listing"), std::string::npos);

    // One step alone; steps beyond xi.dat are an input error before anything is written.
    TempDir one;
    lay_out(one.path(), "g5");
    // A single number selects that one step, so step 79 must be absent even though the replay
    // passes through it.
    ASSERT_EQ(run("microfields", one.path(), "", "--steps 80 --no-fields").status, 0);
    EXPECT_TRUE(fs::exists(one / "output_0000080.vtu"));
    EXPECT_FALSE(fs::exists(one / "output_0000079.vtu"));
    TempDir beyond;
    lay_out(beyond.path(), "g5");
    const auto b = run("microfields", beyond.path(), "", "--steps 70:90");
    // The end of the range can be judged only once xi.dat has been counted. Step 70 exists, yet it
    // must not be written, as the range is refused as a whole.
    EXPECT_EQ(b.status, 2);
    EXPECT_EQ(b.err, "microfields: --steps 70:90: xi.dat holds 80 load steps\n");
    EXPECT_FALSE(fs::exists(beyond / "output_0000070.vtu"));
    // These are wrong whatever the folder holds, so their messages point to --help, while the
    // range beyond xi.dat names the file's count of steps instead.
    const std::pair<const char*, const char*> bad[] = {
        {"--steps 9:3", "microfields: --steps: 9:3 runs backwards; see \"microfields --help\"\n"},
        {"--steps x", "microfields: --steps: expected A:B or A, load steps from 1, found \"x\"; see \"microfields --help\"\n"},
        {"--steps 0:4", "microfields: --steps: expected A:B or A, load steps from 1, found \"0:4\"; see \"microfields --help\"\n"},
        {"--every 0", "microfields: --every: expected a count from 1, found 0; see \"microfields --help\"\n"}};
    for (const auto& [args, err] : bad) {
        const auto e = run("microfields", beyond.path(), "", args);
        EXPECT_EQ(e.status, 2) << args;
        EXPECT_EQ(e.err, err);
    }
}

// The times of a load case's result file become the collection's time
// values; a file with fewer rows than steps is refused before any file is written.
TEST(MicrofieldsFields, TimesOfALoadCase) {
    TempDir d;
    // Just the model is copied, not the golden results: rompoint writes xi.dat and sigeps.dat for
    // this load case in the next step.
    romtest::copy_folder(golden("g5") / "input", d.path());
    const auto rp = run("rompoint", d.path(), "\n", "--load '" ROM_SOURCE_DIR "/examples/uniaxial.toml'");
    ASSERT_EQ(rp.status, 0) << rp.err;
    std::vector<std::string> times;
    for (const auto& line : lines_of(read_file(d / "uniaxial.res")))
        if (line[0] != '#') {
            // Column 1 is skipped and column 2 is the time. Passing it through stod and
            // rom::shortest gives it the form of the collection, whatever digits the result file
            // has.
            std::istringstream in(line);
            std::string a, b;
            in >> a >> b;
            times.push_back(rom::shortest(std::stod(b)));
        }
    // One time per load step is what --times asks for; the loop over the collection below relies
    // on it too.
    ASSERT_EQ(times.size(), lines_of(read_file(d / "xi.dat")).size());
    const auto r = run("microfields", d.path(), "", "--times uniaxial.res");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto pvd = lines_of(read_file(d / "fields.pvd"));
    ASSERT_EQ(pvd.size(), times.size() + 5);
    for (std::size_t k = 0; k < times.size(); ++k)
        EXPECT_EQ(pvd[3 + k], "<DataSet timestep=\"" + times[k] + "\" part=\"0\" file=\"fields_" +
                                  rom::zero_padded(static_cast<int>(k) + 1, 7) + ".vtu\"/>");

    const auto res = lines_of(read_file(d / "uniaxial.res"));
    std::string shorter;
    // Leaves out the last row. The newline added when the file is written puts a blank line in its
    // place, so the file still has res.size() lines; the blank one is no row, and the error is
    // reported there.
    for (std::size_t i = 0; i + 1 < res.size(); ++i) shorter += res[i] + "\n";
    romtest::write_file(d / "short.res", shorter + "\n");
    romtest::write_file(d / "bad.res", "# a head\n 1 0.5\n 2 x\n");
    const std::pair<const char*, std::string> cases[] = {
        {"short.res", "microfields: short.res:" + std::to_string(res.size()) + ": the file ends after " +
                          std::to_string(times.size() - 1) + " rows, but the " + std::to_string(times.size()) +
                          " load steps of xi.dat need a time each\n"},
        {"bad.res", "microfields: bad.res:3: expected the time in column 2, found \"x\"\n"},
        {"none.res", "microfields: none.res: cannot open the result file for reading\n"},
    };
    for (const auto& [file, err] : cases) {
        TempDir e;
        romtest::copy_folder(d.path(), e.path());
        // The successful run above left its step files in the copied folder. They are removed so
        // that the check for an absent output_0000001.vtu sees what this run did.
        for (const auto& f : files_in(e.path()))
            if (f.find(".vtu") != std::string::npos || f.find(".pvd") != std::string::npos) fs::remove(e / f);
        const auto b = run("microfields", e.path(), "", std::string("--times ") + file);
        EXPECT_EQ(b.status, 2) << file;
        EXPECT_EQ(b.err, err);
        EXPECT_FALSE(fs::exists(e / "output_0000001.vtu")) << file;
    }
}

// The laws of the folder's materials file: with both phases linear elastic
// (E = 1000, nu = 0.25: lambda = mu = 400) every element's stress is
// lambda tr(strain) + 2 mu strain of its strain, and nothing is plastic.
TEST(MicrofieldsFields, TheMaterialsFileGivesThePhasesTheirLaws) {
    // All values are read through the VTK dump, so without VTK nothing of this test could be
    // checked.
    if (!have_vtk()) GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    TempDir d;
    lay_out(d.path(), "g5");
    // The file and the record of the laws the model was made with (as reduce writes it).
    const std::string laws = "[phase.1]\nlaw = \"elastic\"\nE = 1000.0\nnu = 0.25\n"
                             "[phase.2]\nlaw = \"elastic\"\nE = 1000.0\nnu = 0.25\n";
    romtest::write_file(d / "materials.toml", laws);
    romtest::write_file(d / "materials_model.toml", laws);
    const auto r = run("microfields", d.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto dump = run(python, d.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_dump.py' fields_0000040.vtu");
    ASSERT_EQ(dump.status, 0) << dump.err;
    // "cell 'stress' double 6: n=96 first=(...) ..." : the first element's tuple.
    const auto tuple = [&](const std::string& name) {
        const std::string key = "cell '" + name + "' double 6: n=96 first=(";
        const auto at = dump.out.find(key);
        EXPECT_NE(at, std::string::npos) << name << "\n" << dump.out;
        std::istringstream in(dump.out.substr(at + key.size()));
        std::vector<double> v(6);
        char comma;
        for (auto& x : v) in >> x >> comma;
        return v;
    };
    const auto e = tuple("strain"), s = tuple("stress");
    // The trace term acts on the three normal components alone. With lambda = 400 and 2 mu = 800 a
    // strain of (0.001, 0, 0) would give normal stresses of 1.2, 0.4 and 0.4.
    const double tr = e[0] + e[1] + e[2];
    for (int c = 0; c < 6; ++c)
        EXPECT_NEAR(s[c], (c < 3 ? 400.0 * tr : 0.0) + 800.0 * e[c], 1e-12 * std::abs(s[0])) << c;
    // If the shear stress were zero, the comparison of that component would hold as 0 = 0 and say
    // nothing about the law.
    EXPECT_NE(s[3], 0.0);
    // First, last and sum are all zero over the 16 elements; the equivalent plastic strain does
    // not go negative, so a zero sum means zero in each of them.
    EXPECT_NE(dump.out.find("cell 'equivalent_plastic_strain' double 1: n=16 first=0.0 last=0.0 sum=0.0"),
              std::string::npos)
        << dump.out;
}

// On the default cell, with a reduced model trained briefly: the replay at
// the sample points is the reduced model itself (its weighted stresses sum
// to the macroscopic stress of sigeps.dat); over all Gauss points it is the
// field the model describes, which VTK reads and which agrees with the
// full-field model's field along the same strain path.
TEST(MicrofieldsFields, ReplayAgreesWithTheReducedAndTheFullFieldModel) {
    TempDir d;
    // The order matters: the mesh is needed for training, the training for the reduction, and the
    // reduced model for rompoint, whose xi.dat and sigeps.dat are replayed below.
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "train --quiet --steps 4").status, 0);
    ASSERT_EQ(run("rvereduce", d.path(), "", "reduce --quiet --modes 6 --points 10,10").status, 0);
    ASSERT_EQ(run("rompoint", d.path(), "\n").status, 0);
    constexpr int steps = 20;
    const auto xi_lines = lines_of(read_file(d / "xi.dat"));
    std::string xi20, path;
    // Step k is line k - 1 of xi.dat. Cutting that file to 20 lines is enough to shorten the
    // replay, because the steps follow xi.dat and sigeps.dat may be longer.
    for (int k = 1; k <= steps; ++k) xi20 += xi_lines[k - 1] + "\n";
    romtest::write_file(d / "xi.dat", xi20);
    const auto sig = rows_of(d / "sigeps.dat");
    // The strains of steps 1 to 20, one step per line, from the even columns of sigeps.dat. The
    // full-field solve at the end follows this path, so both models see the same strains.
    for (int k = 1; k <= steps; ++k)
        path += rom::shortest(sig[k][0]) + " " + rom::shortest(sig[k][2]) + " " + rom::shortest(sig[k][4]) + "\n";
    romtest::write_file(d / "path.txt", path);
    const auto mf = run("microfields", d.path(), "", "--encoding zlib");
    ASSERT_EQ(mf.status, 0) << mf.err;

    rom::microstrctrvs m;
    // The loader prints to this stream, which keeps its lines out of the test's own output.
    std::ostringstream log;
    rom::setmicrostrctrvs(m, 2, 4, rom::Console(log), d.path());
    rom::FieldReplay replay(m);
    // Every sample point is the Gauss point with its modal strains.
    std::vector<std::vector<int>> at(static_cast<std::size_t>(m.nph));
    for (int p = 1; p <= m.nph; ++p) {
        // For each sample point the search goes through the Gauss points of the same phase and
        // compares the strains of all modes. The result, kept in at, is a Gauss point number
        // counted from 1, which leaves 0 free for "not found".
        const auto& aa = *m.phase(p).aa;
        for (int i = 1; i <= m.phase(p).M; ++i) {
            int found = 0;
            for (int q = 1; q <= replay.points() && found == 0; ++q) {
                // Four Gauss points per element: q = 4 belongs to element 1 and q = 5 to element
                // 2.
                bool same = m.mat((q - 1) / 4 + 1) == p;
                for (int k = 1; k <= m.nn && same; ++k)
                    for (int c = 1; c <= 3 && same; ++c)
                        same = std::abs(replay.modal_strain(q, k, c) - aa(i, c, k)) <= 1e-12 * (1 + std::abs(aa(i, c, k)));
                if (same) found = q;
            }
            ASSERT_NE(found, 0) << "sample point " << i << " of phase " << p;
            at[static_cast<std::size_t>(p - 1)].push_back(found);
        }
    }
    const auto xi = rows_of(d / "xi.dat");
    const int comp[3] = {0, 1, 5};  // 11, 22, sqrt(2) 12 of the laws' six
    for (int k = 1; k <= steps; ++k) {
        const std::array<double, 3> eps{sig[k][0], sig[k][2], sig[k][4]};
        // Steps must be given in order and without gaps, since a plastic phase's stress depends on
        // the steps before. The strain is row k and the mode coefficients row k - 1, for the
        // offset between the two files.
        replay.step(eps, xi[k - 1]);
        double area = 0.0, all[3] = {0, 0, 0};
        for (int q = 0; q < replay.points(); ++q) {
            // Sums over all Gauss points; divided by the summed weights they give the area average
            // of the stress. q counts from 0 here, unlike the numbers in at.
            area += replay.weight()[q];
            for (int c = 0; c < 3; ++c) all[c] += replay.weight()[q] * replay.stress()[6 * q + comp[c]];
        }
        double diff = 0.0, cub = 0.0, norm = 0.0;
        for (int c = 0; c < 3; ++c) {
            double s = 0.0;
            // The same average from the sample points alone: their stresses weighted with WW
            // inside a phase, then the phases with vf. The - 1 turns the point number in at into
            // an index.
            for (int p = 1; p <= m.nph; ++p) {
                double sp = 0.0;
                for (int i = 1; i <= m.phase(p).M; ++i)
                    sp += (*m.phase(p).WW)(i) * replay.stress()[6 * (at[p - 1][i - 1] - 1) + comp[c]];
                s += m.vf(p) * sp;
            }
            // The stresses are in the odd columns of sigeps.dat: components 0, 1 and 2 in columns
            // 1, 3 and 5. The absolute part of the tolerance is for a component whose stress is
            // close to zero.
            const double reduced = sig[k][2 * c + 1];
            EXPECT_NEAR(s, reduced, 1e-9 * std::abs(reduced) + 1e-9) << "step " << k << " component " << c;
            // diff measures the sample point average against that over all points, cub the latter
            // against the reduced model. Both are divided by the size of the stress, taken over
            // the three components together.
            diff += (s - all[c] / area) * (s - all[c] / area);
            cub += (all[c] / area - reduced) * (all[c] / area - reduced);
            norm += reduced * reduced;
        }
        // The cubature of ten points per phase integrates the field within 2 %.
        EXPECT_LT(std::sqrt(cub / norm), 0.02) << "step " << k;
        // A lower bound: were the two averages equal to rounding, the check against all Gauss
        // points would add nothing to the one at the sample points.
        EXPECT_GT(std::sqrt(diff / norm), 1e-4) << "the average over all points is not the cubature's";
    }

    // The comparison with the reduced model is done by now; only the full-field part below depends
    // on VTK.
    if (!have_vtk()) GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    const auto sv = run("rvereduce", d.path(), "", "solve --quiet --no-snapshots --vtu --path path.txt");
    ASSERT_EQ(sv.status, 0) << sv.err;
    // Steps 5, 10 and 20 are compared, which gives the three lines expected below.
    const auto r = run(python, d.path(), "", "'" ROM_SOURCE_DIR "/tests/vtk_fields_check.py' . 5 10 20");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto l = lines_of(r.out);
    ASSERT_EQ(l.size(), 3u) << r.out;
    for (const auto& line : l) {
        // Three words, then a number, then three times a word and a number. The last slot of w
        // takes two of the words, as their text is not used; a missing number makes the stream
        // fail.
        std::istringstream in(line);
        std::string w[5];
        double matrix, inclusion, average, alpha;
        in >> w[0] >> w[1] >> w[2] >> matrix >> w[3] >> inclusion >> w[4] >> average >> w[4] >> alpha;
        ASSERT_FALSE(in.fail()) << line;
        // This briefly trained model: 15 % in the matrix, 9 % in the inclusion,
        // 8 % in the equivalent plastic strain (the demo's model: 6 %, 4 %, 2 %).
        EXPECT_LT(matrix, 0.18) << line;
        EXPECT_LT(inclusion, 0.10) << line;
        EXPECT_LT(average, 0.02) << line;
        EXPECT_LT(alpha, 0.10) << line;
    }
}

}  // namespace

namespace {

// The command goes through the shell, so "command -v" works here to ask whether a program is
// installed.
bool have(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

// Width and height of a PNG file, from its IHDR chunk; zeros for a file that is not one.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
    const std::string b = read_file(file);
    // 24 bytes reach to the end of the height: 8 of signature, 4 of chunk length, 4 of chunk type,
    // then width at 16 and height at 20. The size test comes first, so the reads below stay inside
    // the string.
    if (b.size() < 24 || b.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || b.compare(12, 4, "IHDR") != 0) return {0, 0};
    // PNG numbers have the highest byte first: 900 is 00 00 03 84, read as 0, 0, 3, 3 * 256 + 132.
    // Without the cast a signed char would turn 84 into a negative number and fill the upper bits
    // with ones.
    const auto be = [&](std::size_t i) {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(b[i + k]);
        return v;
    };
    return {be(16), be(20)};
}

// scripts/render-fields with each renderer it offers: both pictures of the
// step asked for, and a step the series does not have refused (status 2).
TEST(RenderFields, DrawsBothPicturesWithEachRenderer) {
    if (!have_vtk()) GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    // Drawing needs an X display; xvfb-run can supply a virtual one. With neither, no renderer
    // could run.
    if (std::getenv("DISPLAY") == nullptr && !have("command -v xvfb-run")) GTEST_SKIP() << "no display and no xvfb-run";
    TempDir d;
    lay_out(d.path(), "g5");
    ASSERT_EQ(run("microfields", d.path()).status, 0);
    const std::string script = "'" ROM_SOURCE_DIR "/scripts/render-fields'";
    std::vector<std::string> renderers{"vtk"};
    // ParaView is tried only where both its batch program and its Python module are found; the VTK
    // renderer is always tested.
    if (have("command -v pvbatch") && have(std::string(python) + " -c 'import paraview.simple'")) renderers.push_back("paraview");
    for (const auto& with : renderers) {
        // Removes the pictures of the renderer before, which would otherwise pass for this one's.
        // fs::remove does not mind a file that is missing, as in the first round.
        for (const char* png : {"fields_von_mises.png", "fields_equivalent_plastic_strain.png"}) fs::remove(d / png);
        // env sets the two variables for this one command, so the choice of renderer does not leak
        // into later runs.
        const auto r = run("/usr/bin/env", d.path(), "", "ROM_PYTHON='" + std::string(python) + "' ROM_RENDER_WITH=" + with + " " + script + " . 40");
        ASSERT_EQ(r.status, 0) << with << ": " << r.err;
        for (const char* png : {"fields_von_mises.png", "fields_equivalent_plastic_strain.png"})
            EXPECT_EQ(png_size(d / png), (std::pair<unsigned, unsigned>{900, 800})) << with << " " << png;
        const auto bad = run("/usr/bin/env", d.path(), "", "ROM_PYTHON='" + std::string(python) + "' ROM_RENDER_WITH=" + with + " " + script + " . 81");
        EXPECT_EQ(bad.status, 2) << with;
        EXPECT_NE(bad.err.find("step 81 is not one of the 80 load steps of fields.pvd"), std::string::npos) << bad.err;
    }
    // No series in the named folder: the message gives the missing file and tells the user which
    // tool writes it.
    const auto none = run("/usr/bin/env", d.path(), "", script + " missing");
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err, "render-fields: missing/fields.pvd is missing; run microfields in that folder first\n");
}

// Several steps: each picture named by its step, none overwriting another;
// ranges outside the series or backwards refused.
TEST(RenderFields, StepRangesNameEachPictureByItsStep) {
    if (!have_vtk()) GTEST_SKIP() << "VTK for Python (python3-vtk9) is not installed";
    if (std::getenv("DISPLAY") == nullptr && !have("command -v xvfb-run")) GTEST_SKIP() << "no display and no xvfb-run";
    TempDir d;
    lay_out(d.path(), "g5");
    ASSERT_EQ(run("microfields", d.path()).status, 0);
    // Ends in a blank so that a step range can be appended; "." is the folder with the series.
    const std::string render = "ROM_PYTHON='" + std::string(python) + "' ROM_RENDER_WITH=vtk '" ROM_SOURCE_DIR
                               "/scripts/render-fields' . ";
    // The listing before the run lets the test see just what the script adds.
    const auto before = romtest::files_in(d.path());
    const auto r = run("/usr/bin/env", d.path(), "", render + "76:80:2");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> added;
    for (const auto& f : romtest::files_in(d.path()))
        if (!before.count(f)) added.insert(f);
    // 76:80:2 means steps 76, 78 and 80, two pictures each. Equality of the sets also excludes
    // pictures without a step number in their names.
    EXPECT_EQ(added, (std::set<std::string>{"fields_von_mises_0076.png", "fields_von_mises_0078.png",
                                            "fields_von_mises_0080.png", "fields_equivalent_plastic_strain_0076.png",
                                            "fields_equivalent_plastic_strain_0078.png",
                                            "fields_equivalent_plastic_strain_0080.png"}));
    EXPECT_EQ(png_size(d / "fields_von_mises_0078.png"), (std::pair<unsigned, unsigned>{900, 800}));
    // Different steps give different pictures.
    EXPECT_NE(romtest::read_file(d / "fields_von_mises_0076.png"), romtest::read_file(d / "fields_von_mises_0080.png"));
    // says is a part of the message, not all of it. 79:81 is refused although 79 and 80 exist,
    // 1:2:3:4 has one part too many, and 0:3 starts below the first step.
    const struct {
        const char* steps;
        const char* says;
    } bad[] = {{"79:81", "step 81 is not one of the 80 load steps of fields.pvd"},
               {"9:3", "the steps \"9:3\" run backwards"},
               {"1:2:3:4", "is not a load step number (1, 2, ...), a:b, a:b:every or all"},
               {"0:3", "is not a load step number"}};
    for (const auto& b : bad) {
        const auto e = run("/usr/bin/env", d.path(), "", render + b.steps);
        EXPECT_EQ(e.status, 2) << b.steps;
        EXPECT_NE(e.err.find(b.says), std::string::npos) << b.steps << ": " << e.err;
    }
}

}  // namespace

// --times: the steps of a load case's result file last the differences of
// its times, and an overstress phase's replayed stresses follow them; a
// model without a viscosity replays the same fields with or without them.
TEST(MicrofieldsFields, TimesReachTheOverstressLaw) {
    // Runs rompoint on a load case and replays it, then returns the text of step 10, the last of
    // the ten increments. Empty laws leave the golden model's own materials in place; with_times
    // is the one difference between two runs of the same laws.
    const auto fields_of = [&](const std::string& laws, bool with_times) {
        TempDir d;
        romtest::copy_folder(golden("g5") / "input", d.path());
        if (!laws.empty()) {
            romtest::write_file(d / "materials.toml", laws);
            romtest::write_file(d / "materials_model.toml", laws);
        }
        romtest::write_file(d / "lc.toml", "shear = \"gamma12\"\n[[block]]\nincrements = 10\ntime = 0.05\neps11 = 0.004\n"
                                           "sig22 = 0.0\nsig12 = 0.0\n");
        const auto rp = run("rompoint", d.path(), "", "--load lc.toml");
        // EXPECT, because gtest's ASSERT returns without a value and so cannot stand in a lambda
        // that returns a string.
        EXPECT_EQ(rp.status, 0) << rp.err;
        const auto r = run("microfields", d.path(), "", with_times ? "--encoding ascii --times lc.res" : "--encoding ascii");
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(d / "fields_0000010.vtu");
    };
    // Phase 1 has a viscosity, so its stress depends on how long a step lasts; phase 2 is elastic
    // and has no such dependence.
    const std::string viscous = "[phase.1]\nlaw = \"vonmises\"\nE = 150000.0\nnu = 0.3\nhardening = \"linear\"\n"
                                "yield_stress = 180.0\nmodulus = 9000.0\nkinematic = [[20000.0, 100.0]]\n"
                                "viscosity = 300.0\nrate_exponent = 2.0\n[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";
    // The two checks belong together: the first shows that the times reach the law, the second
    // that they change nothing where no phase depends on the rate.
    EXPECT_NE(fields_of(viscous, true), fields_of(viscous, false));
    EXPECT_EQ(fields_of("", true), fields_of("", false));
}
