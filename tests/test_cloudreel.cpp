#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "aux/ffwrite.h"
#include "cloudreel/cloudreel.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace rom::cloud;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;
using romtest::write_file;

namespace {

const fs::path kGolden = romtest::data_dir() / "golden" / "cloud";

std::string line_of(std::initializer_list<double> values) {
    rom::Line l;
    for (const double v : values) l << v;
    return l.str();
}

using romtest::lines_of;

std::vector<double> numbers_of(const std::string& line) {
    std::vector<double> v;
    std::istringstream in(line);
    for (std::string tok; in >> tok;) v.push_back(std::stod(tok));
    return v;
}

std::string shortest(double v) {
    char buf[32];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

std::set<std::string> files_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

// A full-size input set with random modal strains, weights beginning
// (4, 1, 9), and an xi.dat of twelve records of eight coefficients whose
// third record starts with six zeros.
void write_small_set(const fs::path& dir) {
    std::mt19937_64 gen(20240611);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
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
        for (int j = 1; j <= 8; ++j) xi += " " + (k == 3 && j <= 6 ? std::string("0") : shortest(1e-3 * u(gen)));
        xi += "\n";
    }
    write_file(dir / "xi.dat", xi);
}

}  // namespace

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
        EXPECT_TRUE(read_file(dir / name) == read_file(e.path())) << name << " differs";
        ++compared;
    }
    EXPECT_EQ(compared, 16);
}

TEST(Cloudreel, MarkerSizesScaleWithTheRootOfTheWeight) {
    std::array<double, 3> W{4.0, 1.0, 9.0};
    marker_sizes(W);
    EXPECT_EQ(W, (std::array<double, 3>{5.0, 2.5, 7.5}));
}

TEST(Cloudreel, DiagonalCovarianceGivesAxesAlongTheCoordinates) {
    Spread s;
    s.m = {1e-3, -2e-3, 5e-4};
    s.C = {1e-6, 0, 0, 0, 4e-6, 0, 0, 0, 9e-6};
    std::ostringstream out;
    principal_axes(s, rom::Console(out));
    EXPECT_EQ(s.sigma, (std::array<double, 3>{0.001, 0.002, 0.003}));
    for (int k = 0; k < 3; ++k)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(std::fabs(s.u[c + 3 * k]), c == k ? 1.0 : 0.0) << "u" << k + 1;
    const std::string one = line_of({1.0}) + "\n";
    EXPECT_EQ(out.str(), one + one);

    // The first record (phi = 0) of ellipse1 and ellipse3 is m + sigma2 u2, of ellipse2 m + sigma1 u1.
    TempDir dir;
    write_ellipses(dir.path(), s);
    const double s2 = s.u[4] * 0.002, s1 = s.u[0] * 0.001;
    const std::string via2 = line_of({1e-3, -2e-3 + s2, 5e-4});
    const std::string via1 = line_of({1e-3 + s1, -2e-3, 5e-4});
    for (const auto& [file, first] : {std::pair{"ellipse1.dat", via2}, {"ellipse2.dat", via1}, {"ellipse3.dat", via2}}) {
        const auto lines = lines_of(read_file(dir / file));
        ASSERT_EQ(lines.size(), 101u) << file;
        EXPECT_EQ(lines[0], first) << file;
    }
}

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
    ASSERT_EQ(expected.size(), 211u);
    EXPECT_EQ(plot_line(10), expected);

    TempDir dir;
    write_gnuscript(dir.path(), 10);
    const auto lines = lines_of(read_file(dir / "gnuscript.gnu"));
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

    for (int k = 1; k <= 10; ++k) {
        const std::string n = rom::zero_padded(k, 7);
        EXPECT_EQ(lines_of(read_file(dir / ("epsfull_" + n + ".dat"))).size(), 10056u) << k;
        EXPECT_EQ(lines_of(read_file(dir / ("epsred_" + n + ".dat"))).size(), 10u) << k;
    }
    EXPECT_FALSE(fs::exists(dir / "epsfull_0000011.dat"));

    // Frame 3 has zero coefficients: zero clouds, the marker sizes unchanged.
    const std::string zeros = line_of({0.0, 0.0, 0.0});
    for (const auto& l : lines_of(read_file(dir / "epsfull_0000003.dat"))) ASSERT_EQ(l, zeros);
    const auto red3 = lines_of(read_file(dir / "epsred_0000003.dat"));
    const auto red1 = lines_of(read_file(dir / "epsred_0000001.dat"));
    const double sizes[3] = {5.0, 2.5, 7.5};
    for (int s = 0; s < 3; ++s) {
        const std::string size = rom::Line().operator<<(sizes[s]).str();
        EXPECT_EQ(red3[s], zeros + size) << s;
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
    ASSERT_EQ(out.size(), 7u) << r.out;
    ASSERT_EQ(out[0].substr(0, 10), " epschkbr=");
    EXPECT_EQ(out[1], " vrnc=");
    const auto mean = numbers_of(out[0].substr(10));
    ASSERT_EQ(mean.size(), 3u);
    double scale = 0;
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

struct BadInput {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    const char* report;  // must appear in the error report
};
void PrintTo(const BadInput& b, std::ostream* os) { *os << b.what; }

class CloudreelInputError : public testing::TestWithParam<BadInput> {};

TEST_P(CloudreelInputError, ReportsTheFileAndWritesNothing) {
    TempDir dir;
    write_small_set(dir.path());
    GetParam().spoil(dir.path());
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
    lines.at(n - 1) = text;
    std::string all;
    for (const auto& l : lines) all += l + "\n";
    write_file(p, all);
}
}  // namespace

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
                     for (int k = 0; k < 9; ++k) t += l[k] + "\n";
                     write_file(d / "xi.dat", t);
                 },
                 "xi.dat: end of file after 9 lines"},
        BadInput{"missing full-field file", [](const fs::path& d) { fs::remove(d / "afull_1_003.dat"); },
                 "afull_1_003.dat: cannot open"},
        BadInput{"short full-field file",
                 [](const fs::path& d) {
                     auto l = lines_of(read_file(d / "afull_1_005.dat"));
                     l.pop_back();
                     std::string t;
                     for (const auto& x : l) t += x + "\n";
                     write_file(d / "afull_1_005.dat", t);
                 },
                 "afull_1_005.dat: end of file after 10055 lines"},
        BadInput{"malformed modal strain", [](const fs::path& d) { replace_line(d / "aa_1_002.dat", 7, "0.1 1.2.3 0.3"); },
                 "aa_1_002.dat:7: expected a real number, found \"1.2.3\""}),
    [](const testing::TestParamInfo<BadInput>& info) {
        std::string n = info.param.what;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(CloudreelGnuplot, LoadsTheScript) {
    std::string gnuplot;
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
    const auto r = run(gnuplot, dir.path(), "", "-e \"set terminal pngcairo; set output '/dev/null'\" gnuscript.gnu");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}
