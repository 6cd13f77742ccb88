/*
 * Checks the strain clouds that cloudreel makes from weights (WW_1.dat), modal strains (afull_1_
 * and aa_1_ files) and mode coefficients (xi.dat). Most tests fill a temporary folder with the
 * golden inputs or a random set, run the program there and read its files back; a few call the
 * library functions directly. Expected numbers come from stored files, from values worked out by
 * hand, or from sums redone here in long double. The input set has to be complete before the run,
 * since refused input must leave the folder as it was. The tests that draw are skipped where
 * gnuplot is not installed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "toolkit/ffwrite.h"
#include "clouds/cloudreel.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace rom::cloud;
using namespace romtest;

namespace {

// The folder has two parts: input/ is copied into a temporary folder for a run, and expected/
// holds the console text and the files that the run must reproduce.
const fs::path kGolden = romtest::data_dir() / "golden" / "cloud";

// Formats with the program's own rom::Line, so a comparison of strings compares values after the
// same rounding to the written digits.
std::string line_of(std::initializer_list<double> values) {
    rom::Line l;
    for (const double v : values) l << v;
    return l.str();
}

// std::stod throws on a token that does not start with a number. Callers therefore cut off a label
// such as " epschkbr=" (10 characters) before they pass the rest of the line.
std::vector<double> numbers_of(const std::string& line) {
    std::vector<double> v;
    std::istringstream in(line);
    for (std::string tok; in >> tok;) v.push_back(std::stod(tok));
    return v;
}

using rom::shortest;

// A full-size input set with random modal strains, weights beginning
// (4, 1, 9), and an xi.dat of twelve records of eight coefficients whose
// third record starts with six zeros.
void write_small_set(const fs::path& dir) {
    // The fixed seed repeats the same set in each run. The standard fixes the generator's sequence
    // but not how the distribution turns it into reals, so expectations must not rest on
    // particular values of u.
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    // Ten weights, broken unevenly over seven lines: a run succeeds only if the reader carries on
    // across line ends. The first three have easy roots and give the marker sizes 5, 2.5 and 7.5.
    write_file(dir / "WW_1.dat", "4 1\n9\n16 0.25 2\n3\n5\n7\n8\n");
    for (int j = 1; j <= kModes; ++j) {
        std::string full, red;
        for (int i = 1; i <= kFull; ++i) full += shortest(u(gen)) + " " + shortest(u(gen)) + " " + shortest(u(gen)) + "\n";
        for (int s = 1; s <= kRed; ++s) red += shortest(u(gen)) + " " + shortest(u(gen)) + " " + shortest(u(gen)) + "\n";
        write_file(dir / ("afull_1_00" + std::to_string(j) + ".dat"), full);
        write_file(dir / ("aa_1_00" + std::to_string(j) + ".dat"), red);
    }
    std::string xi;
    for (int k = 1; k <= 12; ++k) {
        // In record 3 the coefficients 7 and 8 stay nonzero. The default run uses six modes, so
        // its third frame is exactly zero only if the surplus columns are left alone.
        for (int j = 1; j <= 8; ++j) xi += " " + (k == 3 && j <= 6 ? std::string("0") : shortest(1e-3 * u(gen)));
        xi += "\n";
    }
    write_file(dir / "xi.dat", xi);
}

}  // namespace

// Loops over the stored files and not over the folder, so it proves that the expected files come
// out right, but would not notice an additional one.
TEST(CloudreelGolden, StdoutAndEveryFileByteForByte) {
    TempDir dir;
    romtest::copy_folder(kGolden / "input", dir.path());
    const auto r = run("cloudreel", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, read_file(kGolden / "expected" / "cloudreel.stdout"));
    int compared = 0;
    for (const auto& e : fs::directory_iterator(kGolden / "expected")) {
        const std::string name = e.path().filename().string();
        if (name == "cloudreel.stdout") continue;
        ASSERT_TRUE(fs::exists(dir / name)) << name;
        // EXPECT_TRUE on the comparison keeps googletest from printing two whole cloud files when
        // they differ.
        EXPECT_TRUE(read_file(dir / name) == read_file(e.path())) << name << " differs";
        ++compared;
    }
    // Guards the loop itself: with an empty or incomplete expected folder it would compare too
    // little and still pass.
    EXPECT_EQ(compared, 16);
}

// The sizes replace the weights in the array, so the weights are gone after the call. The expected
// numbers equal 5 times the root of the weight over the first weight: 5 * sqrt(4/4) = 5, 5 *
// sqrt(1/4) = 2.5 and 5 * sqrt(9/4) = 7.5.
TEST(Cloudreel, MarkerSizesScaleWithTheRootOfTheWeight) {
    std::array<double, 3> W{4.0, 1.0, 9.0};
    marker_sizes(W);
    EXPECT_EQ(W, (std::array<double, 3>{5.0, 2.5, 7.5}));
}

TEST(Cloudreel, DiagonalCovarianceGivesAxesAlongTheCoordinates) {
    Spread s;
    s.m = {1e-3, -2e-3, 5e-4};
    // The variances are the squares of 0.001, 0.002 and 0.003, so the spreads can be compared
    // exactly. They are expected in ascending order, smallest first.
    s.C = {1e-6, 0, 0, 0, 4e-6, 0, 0, 0, 9e-6};
    std::ostringstream out;
    principal_axes(s, rom::Console(out));
    EXPECT_EQ(s.sigma, (std::array<double, 3>{0.001, 0.002, 0.003}));
    // Component c of axis k is stored at u[c + 3 * k]. An eigenvector is determined up to its
    // sign, hence the absolute value.
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::fabs(s.u[c + 3 * k]), c == k ? 1.0 : 0.0) << "u" << k + 1;
    const std::string one = line_of({1.0}) + "\n";
    EXPECT_EQ(out.str(), one + one);

    // The first record (phi = 0) of ellipse1 and ellipse3 is m + sigma2 u2, of ellipse2 m + sigma1 u1.
    TempDir dir;
    write_ellipses(dir.path(), s);
    // u[4] is the second component of the second axis and u[0] the first of the first, each 1 or
    // -1. Taking them from the result lets the expected points follow whichever sign was chosen.
    const double s2 = s.u[4] * 0.002, s1 = s.u[0] * 0.001;
    const std::string via2 = line_of({1e-3, -2e-3 + s2, 5e-4});
    const std::string via1 = line_of({1e-3 + s1, -2e-3, 5e-4});
    for (const auto& [file, first] : {std::pair{"ellipse1.dat", via2}, {"ellipse2.dat", via1}, {"ellipse3.dat", via2}}) {
        const auto lines = lines_of(read_file(dir / file));
        ASSERT_EQ(lines.size(), 101u) << file;
        EXPECT_EQ(lines[0], first) << file;
    }
}

// The covariance of a flat cloud can have an eigenvalue that rounds to just below zero. Its square
// root would be NaN and would spread into the ellipse points built with that axis, so the spread
// has to be cut off at zero.
TEST(Cloudreel, EigenvalueRoundedBelowZeroGivesZeroSpread) {
    Spread s;
    s.m = {0.0, 0.0, 0.0};
    s.C = {-1e-22, 0, 0, 0, 4e-6, 0, 0, 0, 9e-6};
    std::ostringstream out;
    principal_axes(s, rom::Console(out));
    EXPECT_EQ(s.sigma[0], 0.0);
    TempDir dir;
    write_ellipses(dir.path(), s);
    for (const char* file : {"ellipse1.dat", "ellipse2.dat", "ellipse3.dat"})
        EXPECT_EQ(read_file(dir / file).find("NaN"), std::string::npos) << file;
}

TEST(Cloudreel, PlotLineOfFrameTen) {
    const std::string expected =
        "splot 'epsfull_0000010.dat' using 1:2:3 with points pointsize .4 pointtype 7 lc rgb 'red', "
        "'epsred_0000010.dat' using 1:2:3:4 with points pointsize variable pointtype 7 lc rgb 'blue', "
        "'ellipse1.dat' u 1:2:3 w l\\";
    // Checks the literal above, not the program: a slip in retyping the long text shows up here
    // before it is compared with plot_line.
    ASSERT_EQ(expected.size(), 211u);
    EXPECT_EQ(plot_line(10), expected);

    TempDir dir;
    write_gnuscript(dir.path(), 10);
    const auto lines = lines_of(read_file(dir / "gnuscript.gnu"));
    // Four head lines, then three lines per frame: the plot command, its continuation and the
    // pause. Frame 10 therefore begins at index 4 + 9 * 3 = 31. The backslash that ends the first
    // of the three joins it to the second for gnuplot, so nothing may follow it on its line.
    ASSERT_EQ(lines.size(), 4u + 3u * 10u);
    EXPECT_EQ(lines[4 + 27], " " + expected);
    EXPECT_EQ(lines[4 + 28].size(), 131u);
    EXPECT_EQ(lines[4 + 28].substr(0, 7), "  lw 3 ");
    EXPECT_EQ(lines[4 + 29], " pause .5");
}

TEST(Cloudreel, GeneratedSetFramesAndStatistics) {
    TempDir dir;
    write_small_set(dir.path());
    const auto r = run("cloudreel", dir.path());
    ASSERT_EQ(r.status, 0) << r.err;

    // xi.dat has twelve records and the default is ten frames, so the last two records must leave
    // no files behind.
    for (int k = 1; k <= 10; ++k) {
        const std::string n = rom::zero_padded(k, 7);
        EXPECT_EQ(lines_of(read_file(dir / ("epsfull_" + n + ".dat"))).size(), 10056u) << k;
        EXPECT_EQ(lines_of(read_file(dir / ("epsred_" + n + ".dat"))).size(), 10u) << k;
    }
    EXPECT_FALSE(fs::exists(dir / "epsfull_0000011.dat"));

    // Frame 3 has zero coefficients: zero clouds, the marker sizes unchanged.
    const std::string zeros = line_of({0.0, 0.0, 0.0});
    // ASSERT_EQ stops at the first wrong line; EXPECT_EQ could report 10056 failures.
    for (const auto& l : lines_of(read_file(dir / "epsfull_0000003.dat"))) ASSERT_EQ(l, zeros);
    const auto red3 = lines_of(read_file(dir / "epsred_0000003.dat"));
    const auto red1 = lines_of(read_file(dir / "epsred_0000001.dat"));
    const double sizes[3] = {5.0, 2.5, 7.5};
    for (int s = 0; s < 3; ++s) {
        const std::string size = rom::Line().operator<<(sizes[s]).str();
        EXPECT_EQ(red3[s], zeros + size) << s;
        // The three strains take up the first 78 characters of a line, and the marker size
        // follows. Frame 1 carries the same sizes as the zero frame 3, so they depend on the
        // weights and not on the strains.
        EXPECT_EQ(red1[s].substr(78), size) << s;
    }

    // Statistics against the mean and population covariance of the last cloud.
    long double m[3] = {0, 0, 0}, S[3][3] = {};
    int n = 0;
    for (const auto& l : lines_of(read_file(dir / "epsfull_0000010.dat"))) {
        const auto e = numbers_of(l);
        ASSERT_EQ(e.size(), 3u);
        for (int a = 0; a < 3; ++a) {
            m[a] += e[a];
            for (int b = 0; b < 3; ++b) S[a][b] += static_cast<long double>(e[a]) * e[b];
        }
        ++n;
    }
    const auto out = lines_of(r.out);
    // Seven lines: the mean behind its label, the heading of the covariance, its three rows, and
    // two check numbers that must come out as 1.
    ASSERT_EQ(out.size(), 7u) << r.out;
    ASSERT_EQ(out[0].substr(0, 10), " epschkbr=");
    EXPECT_EQ(out[1], " vrnc=");
    const auto mean = numbers_of(out[0].substr(10));
    ASSERT_EQ(mean.size(), 3u);
    double scale = 0;
    // The tolerances follow the size of the data. For strains of about 1e-3 the scale is about
    // 1e-6, which allows an error of 1e-15 in the mean and 1e-16 in the covariance.
    for (int a = 0; a < 3; ++a) scale = std::max(scale, static_cast<double>(S[a][a] / n));
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(mean[a], static_cast<double>(m[a] / n), 1e-12 * std::sqrt(scale)) << a;
        const auto row = numbers_of(out[2 + a]);
        ASSERT_EQ(row.size(), 3u);
        for (int b = 0; b < 3; ++b)
            EXPECT_NEAR(row[b], static_cast<double>(S[a][b] / n - (m[a] / n) * (m[b] / n)), 1e-10 * scale) << a << b;
    }
    for (int l = 5; l < 7; ++l) EXPECT_NEAR(numbers_of(out[l]).at(0), 1.0, 1e-14);
}

// One way to spoil a good input set: `what` names the case, `spoil` damages the folder it is
// given, and `report` is the text the user must then see.
struct BadInput {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* report;  // must appear in the error report
};
// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// BadInput. Without it a failing case would be shown as the raw bytes of the struct.
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }

class CloudreelInputError : public testing::TestWithParam<BadInput> {};

TEST_P(CloudreelInputError, ReportsTheFileAndWritesNothing) {
    TempDir dir;
    write_small_set(dir.path());
    GetParam().spoil(dir.path());
    // Listed after the damage, as one case removes a file. The same list after the run, together
    // with the empty stdout, shows that no output is begun before the bad input is found.
    const auto inputs = files_in(dir.path());
    const auto r = run("cloudreel", dir.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find(GetParam().report), std::string::npos) << r.err;
    EXPECT_EQ(files_in(dir.path()), inputs);
}

namespace {
// Replaces line `n` (1-based) of a file.
void replace_line(const fs::path& p, int n, const std::string& text) {
    auto lines = lines_of(read_file(p));
    // n counts from 1, as the line numbers in the error reports do; at() throws if the file is
    // shorter than that.
    lines.at(n - 1) = text;
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    write_file(p, all);
}
}  // namespace

// Each case damages one file of an otherwise good set, so the report can be traced to one cause.
// The cases with a zero or negative weight still list ten numbers; otherwise the count could be
// what is refused. Weight 8 in the report is the -0.5 in eighth place, counted from 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudreelInputError,
    testing::Values(
        BadInput{"zero first weight", [](const fs::path& d) { write_file(d / "WW_1.dat", "0 1 9 1 1 1 1 1 1 1\n"); },
                 "cloudreel: WW_1.dat: the first weight must be positive, found 0"},
        BadInput{"negative first weight", [](const fs::path& d) { write_file(d / "WW_1.dat", "-4 1 9 1 1 1 1 1 1 1\n"); },
                 "WW_1.dat: the first weight must be positive, found -4"},
        BadInput{"negative weight", [](const fs::path& d) { write_file(d / "WW_1.dat", "4 1 9 1 1 1 1 -0.5 1 1\n"); },
                 "WW_1.dat: weight 8 is negative: -0.5"},
        BadInput{"too few weights", [](const fs::path& d) { write_file(d / "WW_1.dat", "4 1 9\n"); }, "WW_1.dat: end of file"},
        BadInput{"short xi record", [](const fs::path& d) { replace_line(d / "xi.dat", 4, " 1e-4 2e-4 3e-4 4e-4 5e-4"); },
                 "xi.dat:4: expected 6 values on this line, found 5"},
        BadInput{"nine xi records",
                 [](const fs::path& d) {
                     auto l = lines_of(read_file(d / "xi.dat"));
                     std::string t;
                     // Nine of the twelve records stay: one fewer than the ten default frames
                     // need.
                     for (int k = 0; k < 9; ++k) t += l[k] + "\n";
                     write_file(d / "xi.dat", t);
                 },
                 "xi.dat: end of file after 9 lines"},
        BadInput{"missing full-field file", [](const fs::path& d) { fs::remove(d / "afull_1_003.dat"); },
                 "afull_1_003.dat: cannot open"},
        BadInput{"short full-field file",
                 [](const fs::path& d) {
                     auto l = lines_of(read_file(d / "afull_1_005.dat"));
                     // Leaves 10055 of the 10056 lines, the smallest shortage there is.
                     l.pop_back();
                     std::string t;
                     for (const auto& x : l) t += x + "\n";
                     write_file(d / "afull_1_005.dat", t);
                 },
                 "afull_1_005.dat: end of file after 10055 lines"},
        BadInput{"malformed modal strain", [](const fs::path& d) { replace_line(d / "aa_1_002.dat", 7, "0.1 1.2.3 0.3"); },
                 "aa_1_002.dat:7: expected a real number, found \"1.2.3\""}),
    [](const testing::TestParamInfo<BadInput>& info) { return case_name(info.param.what); });

TEST(CloudreelGnuplot, LoadsTheScript) {
    std::string gnuplot;
    // popen gives the path that the shell finds, with a newline at its end that must go before the
    // path can serve as a command. No output leaves the string empty, and the test is skipped.
    if (FILE* p = popen("command -v gnuplot 2>/dev/null", "r")) {
        char buf[512];
        if (fgets(buf, sizeof buf, p)) gnuplot = buf;
        pclose(p);
    }
    while (!gnuplot.empty() && (gnuplot.back() == '\n' || gnuplot.back() == ' ')) gnuplot.pop_back();
    if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed";

    TempDir dir;
    romtest::copy_folder(kGolden / "input", dir.path());
    ASSERT_EQ(run("cloudreel", dir.path()).status, 0);
    // The script is loaded inside the folder because it names its data files without a path.
    // Drawing to a file format needs no display. The pauses of half a second stay in, so ten
    // frames take about five seconds.
    const auto r = run(gnuplot, dir.path(), "", "-e \"set terminal pngcairo; set output '/dev/null'\" gnuscript.gnu");
    EXPECT_EQ(r.status, 0) << r.err;
    // gnuplot can print warnings and still end with status 0, so an empty stderr is asked for as
    // well.
    EXPECT_EQ(r.err, "");
}

// ------------------------------------------------------------ other counts

namespace {

// An input set of `modes` modes, `points` sample points, `full` full-field
// points and `records` records of xi.dat of `width` coefficients, with
// random modal strains and coefficients.
void write_set(const fs::path& dir, int modes, int points, int full, int records, int width) {
    // Calls with the same counts write the same bytes, which lets two folders be compared after
    // different command lines. records and width are not part of the seed: they affect xi.dat
    // alone, which is drawn last.
    std::mt19937_64 gen(77 + modes + points + full);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::string w;
    // The draws lie between -1 and 1, so the weights lie between 0 and 2 and none is negative,
    // which cloudreel would refuse.
    for (int s = 1; s <= points; ++s) w += shortest(1.0 + u(gen)) + "\n";
    write_file(dir / "WW_1.dat", w);
    for (int j = 1; j <= modes; ++j) {
        std::string a, r;
        for (int i = 1; i <= full; ++i) a += shortest(u(gen)) + " " + shortest(u(gen)) + " " + shortest(u(gen)) + "\n";
        for (int s = 1; s <= points; ++s) r += shortest(u(gen)) + " " + shortest(u(gen)) + " " + shortest(u(gen)) + "\n";
        write_file(dir / ("afull_1_" + rom::zero_padded(j, 3) + ".dat"), a);
        write_file(dir / ("aa_1_" + rom::zero_padded(j, 3) + ".dat"), r);
    }
    std::string xi;
    for (int k = 1; k <= records; ++k) {
        for (int j = 1; j <= width; ++j) xi += " " + shortest(1e-3 * u(gen));
        xi += "\n";
    }
    write_file(dir / "xi.dat", xi);
}

// Mean and population covariance of a cloud file, in long double.
struct Moments {
    // The sums start from these zeros, so the initialisers are needed.
    long double m[3] = {}, C[3][3] = {};
    int n = 0;
};
Moments moments_of(const fs::path& file) {
    Moments r;
    long double S[3][3] = {};
    for (const auto& l : lines_of(read_file(file))) {
        const auto e = numbers_of(l);
        for (int a = 0; a < 3; ++a) {
            r.m[a] += e.at(a);
            for (int b = 0; b < 3; ++b) S[a][b] += static_cast<long double>(e[a]) * e[b];
        }
        ++r.n;
    }
    // The means must be divided by n before the next loop, which uses them for the covariance. An
    // empty file has n = 0 and gives NaN.
    for (int a = 0; a < 3; ++a) r.m[a] /= r.n;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) r.C[a][b] = S[a][b] / r.n - r.m[a] * r.m[b];
    return r;
}

// (p - m)^T C^-1 (p - m), by the cofactors of C.
long double mahalanobis2(const Moments& mo, const std::vector<double>& p) {
    // co is the transposed matrix of cofactors, so co / det is the inverse of C. det must not be
    // zero, which rules out a flat cloud. A point one standard deviation from the mean along an
    // axis gives 1: with C = diag(1e-6, 4e-6, 9e-6) and p - m = (0, 0.002, 0), q is 4e-6 / 4e-6.
    const auto& C = mo.C;
    const long double co[3][3] = {{C[1][1] * C[2][2] - C[1][2] * C[2][1], C[0][2] * C[2][1] - C[0][1] * C[2][2],
                                   C[0][1] * C[1][2] - C[0][2] * C[1][1]},
                                  {C[1][2] * C[2][0] - C[1][0] * C[2][2], C[0][0] * C[2][2] - C[0][2] * C[2][0],
                                   C[0][2] * C[1][0] - C[0][0] * C[1][2]},
                                  {C[1][0] * C[2][1] - C[1][1] * C[2][0], C[0][1] * C[2][0] - C[0][0] * C[2][1],
                                   C[0][0] * C[1][1] - C[0][1] * C[1][0]}};
    const long double det = C[0][0] * co[0][0] + C[0][1] * co[1][0] + C[0][2] * co[2][0];
    long double d[3], q = 0;
    for (int a = 0; a < 3; ++a) d[a] = p.at(a) - mo.m[a];
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) q += d[a] * (co[a][b] / det) * d[b];
    return q;
}

std::vector<std::string> blocks_of(const std::string& text) {
    std::vector<std::string> v;
    std::size_t start = 0;
    for (;;) {
        // Two blank lines separate the data sets that gnuplot addresses by index; with the end of
        // the line before them they make three newlines. The first stays with its block and the
        // search goes on behind the third: "a\n\n\nb\n" splits into "a\n" and "b\n". Text without
        // a gap is returned as one block.
        const auto gap = text.find("\n\n\n", start);
        v.push_back(text.substr(start, gap == std::string::npos ? std::string::npos : gap + 1 - start));
        if (gap == std::string::npos) return v;
        start = gap + 3;
    }
}

}  // namespace

TEST(CloudreelCounts, DefaultsGivenExplicitlyChangeNothing) {
    TempDir plain, given;
    romtest::copy_folder(kGolden / "input", plain.path());
    romtest::copy_folder(kGolden / "input", given.path());
    const auto a = run("cloudreel", plain.path());
    const auto b = run("cloudreel", given.path(), "", "--modes 6 --points 10 --full-points 10056 --frames 10");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(b.out, a.out);
    EXPECT_EQ(b.err, "");
    EXPECT_EQ(files_in(given.path()), files_in(plain.path()));
    for (const auto& name : files_in(plain.path()))
        EXPECT_TRUE(read_file(given / name) == read_file(plain / name)) << name;
}

TEST(CloudreelCounts, AModelWithMoreGetsANoteAndItsCountsOnRequest) {
    TempDir dir;
    write_set(dir.path(), 8, 12, 300, 14, 8);
    // A single count on the command line silences the note, although modes, points and frames
    // still have their defaults and the model has more of each.
    auto r = run("cloudreel", dir.path(), "", "--full-points 300");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");  // a count given: the user chose
    r = run("cloudreel", dir.path());
    EXPECT_EQ(r.status, 2);  // 10056 full-field points are not there
    EXPECT_EQ(r.err,
              "cloudreel: afull_1_001.dat: end of file after 300 lines: the read from line 301 needs 3 values, found 0; 6 modes "
              "and 10056 full-field points need afull_1_001.dat to _006.dat with 10056 lines each (--modes and "
              "--full-points set the numbers); the folder holds 8 modes, 12 sample points, 300 full-field points and 14 "
              "records of xi.dat\n");

    // The default full-field count, so that only the modes and points differ.
    TempDir big;
    // With the full-field count at its default the run succeeds, so the hint about unused modes
    // and points arrives as a note on stderr with status 0.
    write_set(big.path(), 8, 12, kFull, 14, 8);
    r = run("cloudreel", big.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "cloudreel: note: the model here has 8 modes and 12 sample points in phase 1; used 6 modes and 10 sample "
              "points (cloudreel --modes 8 --points 12 uses the model's)\n");
    EXPECT_EQ(lines_of(read_file(big / "epsred_0000010.dat")).size(), 10u);
    EXPECT_FALSE(fs::exists(big / "epsfull_0000011.dat"));

    r = run("cloudreel", big.path(), "", "--modes 8 --points 12 --frames 14");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(lines_of(read_file(big / "epsred_0000014.dat")).size(), 12u);
    EXPECT_FALSE(fs::exists(big / "epsfull_0000015.dat"));
    // 4 + 3 * 14 = 46 lines: the script grows with the number of frames.
    EXPECT_EQ(lines_of(read_file(big / "gnuscript.gnu")).size(), 4u + 3u * 14u);

    // Frame 14 from all eight modes: the strain of point i is sum_j xi_j a_j(i).
    const auto xi = numbers_of(lines_of(read_file(big / "xi.dat")).at(13));
    std::vector<std::vector<std::string>> a;
    for (int j = 1; j <= 8; ++j) a.push_back(lines_of(read_file(big / ("aa_1_" + rom::zero_padded(j, 3) + ".dat"))));
    const auto red = lines_of(read_file(big / "epsred_0000014.dat"));
    for (int s = 0; s < 12; ++s) {
        const auto got = numbers_of(red[s]);
        for (int c = 0; c < 3; ++c) {
            long double e = 0;
            for (int j = 0; j < 8; ++j) e += static_cast<long double>(xi.at(j)) * numbers_of(a[j][s]).at(c);
            EXPECT_NEAR(got.at(c), static_cast<double>(e), 1e-17) << s << c;
        }
    }
    // The statistics are those of frame 14.
    const Moments mo = moments_of(big / "epsfull_0000014.dat");
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 7u);
    const auto mean = numbers_of(out[0].substr(10));
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(mean.at(c), static_cast<double>(mo.m[c]), 1e-18) << c;
}

TEST(CloudreelCounts, AModelWithFewerModesNamesWhatTheCountsNeed) {
    TempDir dir;
    // Three runs in one folder, each naming the count that the one before stumbled over: first the
    // missing fifth mode, then the three records where ten frames are wanted, and finally success
    // with --frames 3.
    write_set(dir.path(), 4, 10, 200, 3, 4);
    auto r = run("cloudreel", dir.path(), "", "--full-points 200");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err,
              "cloudreel: afull_1_005.dat: cannot open for reading: No such file or directory; 6 modes and 200 "
              "full-field points need afull_1_001.dat to _006.dat with 200 lines each (--modes and --full-points set "
              "the numbers); the folder holds 4 modes, 10 sample points, 200 full-field points and 3 records of xi.dat\n");
    EXPECT_EQ(r.out, "");
    r = run("cloudreel", dir.path(), "", "--full-points 200 --modes 4");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("xi.dat: end of file after 3 lines"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("; 10 frames of 4 modes need 10 lines of at least 4 coefficients (--frames and --modes set the "
                         "numbers)"),
              std::string::npos)
        << r.err;
    r = run("cloudreel", dir.path(), "", "--full-points 200 --modes 4 --frames 3");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(dir / "epsfull_0000003.dat"));
    EXPECT_FALSE(fs::exists(dir / "epsfull_0000004.dat"));
}

// --model-counts: the folder's own counts, the same bytes as naming them;
// a count given beside it wins.
TEST(CloudreelCounts, ModelCountsTakeTheFolders) {
    TempDir fewer, named;
    // Equal arguments give equal inputs in both folders, so a difference after the runs can come
    // only from the command lines.
    write_set(fewer.path(), 4, 10, 200, 3, 4);
    write_set(named.path(), 4, 10, 200, 3, 4);
    const auto r = run("cloudreel", fewer.path(), "", "--model-counts");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto n = run("cloudreel", named.path(), "", "--modes 4 --points 10 --full-points 200 --frames 3");
    ASSERT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(r.out, n.out);
    EXPECT_EQ(files_in(fewer.path()), files_in(named.path()));
    for (const auto& name : files_in(named.path()))
        EXPECT_TRUE(read_file(fewer / name) == read_file(named / name)) << name;

    // More records than the default ten frames: still ten, by the default rule.
    TempDir more;
    write_set(more.path(), 8, 12, 300, 14, 8);
    ASSERT_EQ(run("cloudreel", more.path(), "", "--model-counts").status, 0);
    EXPECT_TRUE(fs::exists(more / "epsfull_0000010.dat"));
    EXPECT_FALSE(fs::exists(more / "epsfull_0000011.dat"));
    EXPECT_EQ(lines_of(read_file(more / "epsred_0000010.dat")).size(), 12u);
    EXPECT_EQ(lines_of(read_file(more / "epsfull_0000010.dat")).size(), 300u);
    // The two counts named replace those of the folder, while modes and full-field points still
    // come from it. This run writes into the folder of the one before, so the checks look at frame
    // 14, which that run did not make.
    ASSERT_EQ(run("cloudreel", more.path(), "", "--model-counts --frames 14 --points 5").status, 0);
    EXPECT_TRUE(fs::exists(more / "epsfull_0000014.dat"));
    EXPECT_EQ(lines_of(read_file(more / "epsred_0000014.dat")).size(), 5u);
}

TEST(CloudreelCounts, CountsOutsideTheirRangeAreCommandLineErrors) {
    // The folder is empty, so a program that looked for its inputs first would report a missing
    // file instead of the bad count. 10000001 is one above the limit for points.
    TempDir dir;
    for (const auto& [args, report] :
         {std::pair{"--modes 0", "--modes: expected a count from 1 to 999"},
          {"--frames -1", "--frames: expected a count from 1 to 9999999"},
          {"--points 10000001", "--points: expected a count from 1 to 10000000"},
          {"--full-points x", "--full-points: expected an integer, found \"x\""}}) {
        const auto r = run("cloudreel", dir.path(), "", args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_EQ(r.err, std::string("cloudreel: ") + report + "; see \"cloudreel --help\"\n") << args;
        EXPECT_TRUE(files_in(dir.path()).empty());
    }
}

// ------------------------------------------------------- the labelled frames

TEST(CloudreelFrames, EveryFrameHasItsOwnEllipsesOfItsCloud) {
    TempDir dir;
    romtest::copy_folder(kGolden / "input", dir.path());
    ASSERT_EQ(run("cloudreel", dir.path()).status, 0);
    // The last frame's are the ellipses of old.
    EXPECT_TRUE(read_file(dir / "ellipses_0000010.dat") == read_file(dir / "ellipse1.dat") + "\n\n" +
                                                                read_file(dir / "ellipse2.dat") + "\n\n" +
                                                                read_file(dir / "ellipse3.dat"));
    // Every frame's: three blocks of 101 points, each one standard deviation
    // from the mean of that frame's cloud (C^-1 distance 1), the mean inside.
    for (int k = 1; k <= 10; ++k) {
        const std::string n = rom::zero_padded(k, 7);
        // The moments are taken from the cloud file of the same frame, so ellipses drawn from
        // another frame's statistics would miss the distance of 1.
        const Moments mo = moments_of(dir / ("epsfull_" + n + ".dat"));
        const auto blocks = blocks_of(read_file(dir / ("ellipses_" + n + ".dat")));
        ASSERT_EQ(blocks.size(), 3u) << k;
        for (const auto& b : blocks) {
            const auto lines = lines_of(b);
            ASSERT_EQ(lines.size(), 101u) << k;
            for (const auto& l : lines) EXPECT_NEAR(static_cast<double>(mahalanobis2(mo, numbers_of(l))), 1.0, 1e-9) << k;
        }
    }
}

TEST(CloudreelFrames, ScriptLabelsEveryFrameAndItsViewHoldsTheClouds) {
    TempDir dir;
    romtest::copy_folder(kGolden / "input", dir.path());
    ASSERT_EQ(run("cloudreel", dir.path()).status, 0);
    const std::string script = read_file(dir / "clouds.gnu");
    for (const char* part : {"set xlabel 'ε_{11} (10^{-3})'", "set ylabel 'ε_{22} (10^{-3})'",
                             "set zlabel '√2 ε_{12} (10^{-3})'", "title 'full field'",
                             "title 'sample points (size = weight)'", "title 'ellipses (1 standard deviation)'"})
        EXPECT_NE(script.find(part), std::string::npos) << part;
    EXPECT_EQ(script.find("pause .5"), std::string::npos);
    const auto lines = lines_of(script);
    int frame = 0;
    // The view last set for x, y and z while the script is read from top to bottom. It starts as
    // an empty range, so a plot that comes before its ranges fails the checks on the clouds.
    std::array<std::pair<double, double>, 3> box{};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& l = lines[i];
        if (l.rfind("set title", 0) == 0) {
            // Titles do the counting, so each plot must follow its own title; the file names of
            // the plot are then checked against this number.
            ++frame;
            EXPECT_EQ(l, "set title \"Strain clouds of phase 1\\nload step " + std::to_string(frame) + " (frame " +
                             std::to_string(frame) + " of 10)\"");
        }
        for (int c = 0; c < 3; ++c)
            if (l.rfind(std::string("set ") + "xyz"[c] + "range [", 0) == 0) {
                // "set xrange [" is 12 characters long, so the lower limit starts at 12. The upper
                // one follows the colon, and stod stops at the closing bracket.
                const auto colon = l.find(':');
                box[c] = {std::stod(l.substr(12, colon - 12)), std::stod(l.substr(colon + 1))};
            }
        if (l.rfind("splot ", 0) == 0) {
            const std::string n = rom::zero_padded(frame, 7);
            EXPECT_NE(l.find("'epsfull_" + n + ".dat'"), std::string::npos);
            // The plot command runs over several lines; its third one draws the first block of the
            // ellipse file, which gnuplot calls index 0.
            EXPECT_NE(lines.at(i + 2).find("'ellipses_" + n + ".dat' index 0"), std::string::npos);
            for (const char* file : {"epsfull_", "epsred_"}) {
                std::array<double, 3> lo{1e9, 1e9, 1e9}, hi{-1e9, -1e9, -1e9};
                for (const auto& p : lines_of(read_file(dir / (file + n + ".dat")))) {
                    const auto e = numbers_of(p);
                    // The files hold plain strains and the axes are in units of 1e-3, hence the
                    // factor 1e3 before comparing with the view.
                    for (int c = 0; c < 3; ++c) lo[c] = std::min(lo[c], 1e3 * e.at(c)), hi[c] = std::max(hi[c], 1e3 * e[c]);
                }
                // Inside the view, and not lost in it: the cloud spans at least half of it.
                for (int c = 0; c < 3; ++c) {
                    EXPECT_GT(lo[c], box[c].first) << frame << file << c;
                    EXPECT_LT(hi[c], box[c].second) << frame << file << c;
                    // Only the full cloud has to fill half of the view; the few sample points may
                    // lie closer together.
                    if (std::string(file) == "epsfull_") {
                        EXPECT_GT(hi[c] - lo[c], 0.5 * (box[c].second - box[c].first)) << frame << c;
                    }
                }
            }
        }
    }
    EXPECT_EQ(frame, 10);
}

TEST(CloudreelFrames, GnuplotDrawsTheLabelledFrames) {
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) GTEST_SKIP() << "gnuplot is not installed";
    TempDir dir;
    romtest::copy_folder(kGolden / "input", dir.path());
    ASSERT_EQ(run("cloudreel", dir.path()).status, 0);
    // The variable png is set before the script is loaded, and the pictures are then expected
    // under its value with the frame number appended.
    const auto r = run("/usr/bin/env", dir.path(), "",
                       "gnuplot -e \"set terminal pngcairo size 400,300; png = 'cloud'\" clouds.gnu");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (int k = 1; k <= 10; ++k) {
        const fs::path png = dir / ("cloud_" + rom::zero_padded(k, 7) + ".png");
        ASSERT_TRUE(fs::exists(png)) << png;
        // A PNG file begins with one byte that is not text, followed by these three letters; an
        // empty file or an error text would fail here.
        EXPECT_EQ(read_file(png).substr(1, 3), "PNG");
    }
}
