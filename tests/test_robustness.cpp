// Long and awkward histories of a macroscopic point: a cyclic load case that
// has shaken down runs on through the cycle at which a sample point's
// trial state reaches the edge of yielding, in the reduced model and in the
// full field.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "testutil.h"

using namespace romtest;

namespace {

// eps11 = +-0.4 % with sig22 = sig12 = 0, ten increments a segment.
std::string cyclic_case(int cycles) {
    return "shear = \"gamma12\"\n[[block]]\ncycles = " + std::to_string(cycles) +
           "\n[[block.segment]]\nincrements = 10\neps11 = 0.004\nsig22 = 0.0\nsig12 = 0.0\n"
           "[[block.segment]]\nincrements = 10\neps11 = -0.004\nsig22 = 0.0\nsig12 = 0.0\n";
}

// The rows of a result file, each one's largest stress-controlled residual within 1e-6 MPa.
std::size_t checked_rows(const std::filesystem::path& file) {
    const auto lines = lines_of(read_file(file));
    std::size_t rows = 0;
    for (const std::string& l : lines) {
        if (l.empty() || l[0] == '#') continue;
        const auto v = numbers(l);
        EXPECT_EQ(v.size(), 10u) << l;
        if (v.size() < 8) continue;
        EXPECT_LE(std::fabs(v[6]), 1e-6) << l;
        EXPECT_LE(std::fabs(v[7]), 1e-6) << l;
        ++rows;
    }
    return rows;
}

}  // namespace

// With the shipped model the reduced Newton iteration stopped in increment
// 6300 (cycle 315), alternating between two iterates at norm2(RR) 1.02e-8
// and 1.09e-8 as one sample point fell on either side of the edge of
// yielding; 400 cycles now run, the stalled increment taking all 20
// corrections' evaluations.
TEST(LongCycles, ReducedModelRunsPastTheEdgeOfYielding) {
    TempDir d;
    copy_folder(ROM_SOURCE_DIR "/models/default", d.path());
    write_file(d / "cycles.toml", cyclic_case(400));
    const auto r = run("rompoint", d.path(), "", "--load cycles.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Load case cycles.toml:        8000 increments."), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cut-back"), std::string::npos) << r.out;
    EXPECT_EQ(checked_rows(d / "cycles.res"), 8000u);
    const auto rows = lines_of(read_file(d / "cycles.res"));
    ASSERT_GT(rows.size(), 11u + 6300u);
    const auto v = numbers(rows[10 + 6300]);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], 6300);
    EXPECT_GE(v[9], 19);  // the inner corrections of the increment's evaluations, the stalled one's 19 among them
}

// The full field of the same folder stopped in increment 4210 (cycle 211),
// the cell's iteration alternating at 1.22e-7 and 1.43e-7 from a first
// residual of 6e-6 (the mixed control's second evaluation).
TEST(LongCycles, FullFieldRunsPastTheEdgeOfYielding) {
    TempDir d;
    copy_folder(ROM_SOURCE_DIR "/models/default", d.path());
    write_file(d / "cycles.toml", cyclic_case(260));
    const auto r = run("rvereduce", d.path(), "", "solve --no-snapshots --load cycles.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" Load case cycles.toml: 5200 increments with"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Cut-back"), std::string::npos) << r.out;
    EXPECT_EQ(checked_rows(d / "cycles.res"), 5200u);
}

namespace {

// Three cycles of three segments, each switching one component between strain
// and stress control; in the second and the third cycle the shear becomes
// stress controlled again just after it was unloaded under strain control.
const char* const switching_case = R"(shear = "gamma12"
[[block]]
cycles = 3
[[block.segment]]
sig11 = 346.7
eps22 = -0.0025
sig12 = -285.4
increments = 5
[[block.segment]]
sig11 = 0.0
eps22 = 0.0019
sig12 = 43.1
increments = 5
[[block.segment]]
sig11 = 0.0
sig22 = 0.0
gamma12 = 0.0014
increments = 5
)";

}  // namespace

// There the plain iteration alternated between two strains (residuals of
// sig12 near -857 and +706 MPa) until it ran out of corrections, and each
// of those increments was cut back; the retry with a line search converges
// without a cut-back, and --verbose says what each printed residual is.
TEST(MixedSwitch, AStallAtASwitchOfControlIsLineSearchedNotCutBack) {
    TempDir d;
    copy_folder(ROM_SOURCE_DIR "/models/default", d.path());
    write_file(d / "switch.toml", switching_case);
    const auto r = run("rompoint", d.path(), "", "--load switch.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("Cut-back"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" Load case switch.toml:          45 increments."), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(read_file(d / "switch.res")).size(), 11u + 45u);

    const auto v = run("rompoint", d.path(), "", "--load switch.toml --verbose --output verbose.res");
    ASSERT_EQ(v.status, 0) << v.err;
    EXPECT_EQ(read_file(d / "verbose.res").substr(read_file(d / "verbose.res").find('\n')),
              read_file(d / "switch.res").substr(read_file(d / "switch.res").find('\n')));
    EXPECT_NE(v.out.find(" --verbose: each norm2(RR)= is the 2-norm of the reduced model's residual of its mode "
                         "equations, one per Newton correction of the point; each mixed-control line gives the "
                         "residual sig - target (MPa) of every stress-controlled component at the strain of that "
                         "correction.\n"),
              std::string::npos)
        << v.out.substr(0, 2000);
    const auto lines = lines_of(v.out);
    const auto has = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has(" mixed control: block 1, increment 1, predictor: sig11 residual ")) << v.out.substr(0, 2000);
    EXPECT_TRUE(has(" mixed control: block 1, increment 16, correction 20: sig11 residual 45.01844428969"));
    EXPECT_TRUE(has(" mixed control: block 1, increment 16, correction 2 times 0.5: sig11 residual "));
    EXPECT_TRUE(has(" norm2(RR)= "));
}
