// romfe2's output folder as a whole: its series of fields is complete or the
// earlier one is intact, an earlier run's files that the new series does not
// replace go (and nothing else), one run at a time writes into a folder, and
// the probe's folder holds the model's own files and the steps' times.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "processes.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace romtest;

namespace {

const fs::path model_dir = fs::path(ROM_SOURCE_DIR) / "models" / "default";
const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

// The patch pulled along x to `ux` in `steps` steps (or at the load factors
// `steps`), fields every `every` steps, into out/.
std::string patch_case(const std::string& steps, int every, double ux = 0.01, const fs::path& model = model_dir,
                       const std::string& more = "") {
    return "mesh = \"" + patch_mesh.string() + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model.string() +
           "\"\n[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"bottom\"\nuy = 0.0\n[[bc]]\ngroup = \"right\"\nux = " +
           rom::shortest(ux) + "\n[steps]\n" + (steps[0] == '[' ? "factors = " : "count = ") + steps + "\n" + more +
           "[output]\nfolder = \"out\"\nplot = false\nfields_every = " + std::to_string(every) + "\n";
}
std::string patch_case(int steps, int every, double ux = 0.01, const fs::path& model = model_dir,
                       const std::string& more = "") {
    return patch_case(std::to_string(steps), every, ux, model, more);
}

std::map<std::string, std::string> contents(const fs::path& dir) {
    std::map<std::string, std::string> m;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) m[e.path().filename().string()] = read_file(e.path());
    return m;
}

std::set<std::string> series(int last, int every) {
    std::set<std::string> s{"curve.dat", "fe2.pvd"};
    for (int k = 0; k <= last; k += every) s.insert("fe2_" + std::string(4 - std::to_string(k).size(), '0') + std::to_string(k) + ".vtu");
    return s;
}

// The console of the run: enough lines (PETSc's monitors) to block on a pipe nobody reads.
const std::vector<std::string> monitors = {"-snes_monitor", "-ksp_monitor"};

}  // namespace

// A second run into the folder of a live one is refused (status 2); the
// first writes what it writes alone.
TEST(Fe2Files, ASecondRunIntoTheFolderIsRefused) {
    TempDir d, alone, io;
    for (const fs::path& p : {d.path(), alone.path()}) write_file(p / "case.toml", patch_case(40, 1));
    std::vector<std::string> args{"case.toml"};
    args.insert(args.end(), monitors.begin(), monitors.end());
    ASSERT_EQ(run("romfe2", alone.path(), "", "case.toml -snes_monitor -ksp_monitor").status, 0);
    write_file(io / "in", "");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    const pid_t pid = proc::start("romfe2", d.path(), args, io / "in", out, io / "err");
    ::close(out);
    ASSERT_GT(proc::settled_lines(d / "out" / "curve.dat.part"), 0u);
    const auto second = run("romfe2", d.path(), "", "--quiet --output ./out case.toml");
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, "romfe2: ./out: another run is writing into this folder (one run at a time per output folder)\n");
    proc::drain(reader);
    EXPECT_EQ(proc::wait_status(pid), 0) << read_file(io / "err");
    EXPECT_EQ(contents(d / "out"), contents(alone / "out"));
}

// A run killed over an earlier complete one leaves the earlier series as it
// was (its collection lists its own files only); the new one's files are
// .part files, which the next complete run removes.
TEST(Fe2Files, AKilledRunLeavesTheEarlierSeriesIntact) {
    TempDir d, io;
    write_file(d / "case.toml", patch_case(6, 1));
    ASSERT_EQ(run("romfe2", d.path(), "", "--quiet case.toml").status, 0);
    const auto earlier = contents(d / "out");
    write_file(d / "case.toml", patch_case(40, 1, 0.02));
    write_file(io / "in", "");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    std::vector<std::string> args{"case.toml"};
    args.insert(args.end(), monitors.begin(), monitors.end());
    const pid_t pid = proc::start("romfe2", d.path(), args, io / "in", out, io / "err");
    ::close(out);
    ASSERT_GT(proc::settled_lines(d / "out" / "curve.dat.part"), 2u);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(proc::wait_status(pid), 1000 + SIGKILL);
    ::close(reader);
    for (const auto& [name, text] : contents(d / "out")) {
        if (name.ends_with(".part")) continue;
        ASSERT_TRUE(earlier.count(name)) << name;
        EXPECT_EQ(text, earlier.at(name)) << name;
    }
    EXPECT_EQ(files_in(d / "out").count("fe2_0002.vtu.part"), 1u);
    write_file(d / "case.toml", patch_case(2, 1, 0.02));
    ASSERT_EQ(run("romfe2", d.path(), "", "--quiet case.toml").status, 0);
    EXPECT_EQ(files_in(d / "out"), series(2, 1));
}

// What a new run leaves in the folder: its own series, the earlier run's
// files that it does not replace gone, a user's files kept (even one named
// like a step that no collection lists).
struct Rerun {
    std::string name;
    std::string second;  ///< the case of the new run
    int status;
    std::set<std::string> left;  ///< besides the user's files
};
void PrintTo(const Rerun& c, std::ostream* os) { *os << c.name; }

class Fe2Rerun : public testing::TestWithParam<Rerun> {};

TEST_P(Fe2Rerun, LeavesOneSeries) {
    const Rerun& c = GetParam();
    TempDir d;
    write_file(d / "case.toml", patch_case(6, 1));
    ASSERT_EQ(run("romfe2", d.path(), "", "--quiet case.toml").status, 0);
    write_file(d / "out" / "notes.txt", "mine\n");
    write_file(d / "out" / "fe2_0100.vtu", "mine too\n");
    write_file(d / "out" / "fe2_0009.vtu.part", "a killed run's\n");
    write_file(d / "case.toml", c.second);
    const auto r = run("romfe2", d.path(), "", "--quiet case.toml");
    EXPECT_EQ(r.status, c.status) << r.err;
    std::set<std::string> left = c.left;
    left.insert({"notes.txt", "fe2_0100.vtu"});
    EXPECT_EQ(files_in(d / "out"), left);
    EXPECT_EQ(read_file(d / "out" / "fe2_0100.vtu"), "mine too\n");
    if (left.count("fe2.pvd")) {
        // The collection lists exactly the steps of the folder.
        std::set<std::string> listed;
        for (const auto& l : lines_of(read_file(d / "out" / "fe2.pvd"))) {
            const auto at = l.find("file=\"");
            if (at != std::string::npos) listed.insert(l.substr(at + 6, l.find('"', at + 6) - at - 6));
        }
        std::set<std::string> steps = c.left;
        steps.erase("curve.dat");
        steps.erase("fe2.pvd");
        EXPECT_EQ(listed, steps);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Fe2Rerun,
    testing::Values(Rerun{"fewer_steps", patch_case(4, 2), 0, series(4, 2)},
                    Rerun{"no_fields", patch_case(3, 0), 0, {"curve.dat"}},
                    // Two corrections per increment and no cut-back: step 1 stops the run (status 1),
                    // which keeps the state at rest as its series.
                    Rerun{"stopped", patch_case(1, 1, 0.06, model_dir, "[newton]\nmax_iterations = 2\ncutbacks = 0\n"), 1,
                          series(0, 1)}),
    [](const auto& info) { return info.param.name; });

// A write that fails half-way (a full device) is an output error: the earlier
// series stays whole, the new files stay .part files.
TEST(Fe2Files, AnOutputErrorKeepsTheEarlierSeries) {
    TempDir d;
    write_file(d / "case.toml", patch_case(6, 1));
    ASSERT_EQ(run("romfe2", d.path(), "", "--quiet case.toml").status, 0);
    auto earlier = contents(d / "out");
    fs::remove(d / "out" / "fe2_0003.vtu");
    earlier.erase("fe2_0003.vtu");
    fs::create_symlink("/dev/full", d / "out" / "fe2_0003.vtu");
    write_file(d / "case.toml", patch_case(6, 1, 0.02));
    const auto r = run("romfe2", d.path(), "", "--quiet case.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "romfe2: out/fe2_0003.vtu: write failed: No space left on device\n");
    EXPECT_EQ(contents(d / "out").count("fe2_0002.vtu.part"), 1u);
    for (const auto& [name, text] : earlier) EXPECT_EQ(read_file(d / "out" / name), text) << name;
}

// --probe copies the model's own files, not the rest of its folder, and
// writes the steps' times, which microfields --times reads.
TEST(Fe2Files, ProbeHoldsTheModelFilesAndTheTimes) {
    TempDir d;
    const fs::path model = d / "model";
    fs::create_directory(model);
    copy_folder(model_dir, model);
    for (const char* other : {"snapshots_train.bin", "stresses_train.bin", "fe2_0001.vtu", "full_0000001.vtu", "notes.txt",
                              "aa_1_001.dat.orig", "sigeps_full.dat"})
        write_file(model / other, "not the model's\n");
    write_file(d / "case.toml", patch_case("[0.5, 1.0, 1.5]", 0, 0.01, model));
    const auto r = run("romfe2", d.path(), "", "--quiet --probe 0.5,0.5 case.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> expected = files_in(model_dir);
    expected.insert({"xi.dat", "sigeps.dat", "point.txt", "times.dat"});
    const fs::path probe = d / "out" / "probe";
    EXPECT_EQ(files_in(probe), expected);
    const auto times = lines_of(read_file(probe / "times.dat"));
    ASSERT_EQ(times.size(), 4u);
    EXPECT_EQ(times[0], "# romfe2 case.toml: per load step, the step and its load factor (the time of microfields --times)");
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(numbers(times[static_cast<std::size_t>(k)]), (std::vector<double>{double(k), 0.5 * k}));
    const auto m = run("microfields", probe, "", "--times times.dat");
    ASSERT_EQ(m.status, 0) << m.err;
    const std::string pvd = read_file(probe / "fields.pvd");
    for (const char* t : {"timestep=\"0.5\"", "timestep=\"1\"", "timestep=\"1.5\""})
        EXPECT_NE(pvd.find(t), std::string::npos) << pvd;
}

// The load steps' progress on standard error: in a log (a file) a line every
// ROM_PROGRESS=lines:S seconds and a last one; none with --quiet; the
// console the same with or without it.
TEST(Fe2Files, ProgressLinesOfTheLoadSteps) {
    TempDir d;
    write_file(d / "case.toml", patch_case(3, 3));
    const std::string romfe2 = "'" + (bin_dir() / "romfe2").string() + "'";
    const auto r = run("/usr/bin/env", d.path(), "", "ROM_PROGRESS=lines:0.000001 " + romfe2 + " case.toml");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.err);
    ASSERT_GE(lines.size(), 2u) << r.err;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const int k = lines[i].size() > 8 ? lines[i][8] - '0' : -1;
        EXPECT_EQ(lines[i].rfind("romfe2: " + std::to_string(k) + "/3 (" + std::to_string(100 * k / 3) + " %)", 0), 0u)
            << r.err;
    }
    EXPECT_EQ(lines.back().rfind("romfe2: 3/3 in ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
    const auto plain = run("romfe2", d.path(), "", "case.toml");  // ROM_PROGRESS=none
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.err, "");
    const auto steps_of = [](const std::string& out) {
        std::vector<std::string> s;
        for (const std::string& l : lines_of(out))
            if (l.rfind(" step ", 0) == 0) s.push_back(l);
        return s;
    };
    EXPECT_EQ(steps_of(r.out), steps_of(plain.out));
    EXPECT_EQ(steps_of(r.out), (std::vector<std::string>{" step 1 load factor 0.333333 newton 3 increments 1",
                                                         " step 2 load factor 0.666667 newton 3 increments 1",
                                                         " step 3 load factor 1 newton 2 increments 1"}))
        << r.out;
    const auto quiet = run("/usr/bin/env", d.path(), "", "ROM_PROGRESS=lines:0.000001 " + romfe2 + " --quiet case.toml");
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(quiet.err, "");
}

// On a terminal the bar gives its line to every console line: each step line
// starts on a cleared line, and the bar, drawn again under it, ends full.
TEST(Fe2Files, ProgressBarOnATerminal) {
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0) GTEST_SKIP() << "no pseudo-terminal (script)";
    TempDir d;
    write_file(d / "case.toml", patch_case(3, 3));
    const auto r = run("/usr/bin/script", d.path(), "",
                       "-qec \"'" + (bin_dir() / "romfe2").string() + "' case.toml\" /dev/null");
    ASSERT_EQ(r.status, 0) << r.err;
    // Before each step line, the bar of the steps before it, then blanks over it.
    for (int k = 1; k <= 3; ++k) {
        const std::string bar = "romfe2 [" + std::string(40 * (k - 1) / 3, '#') + std::string(40 - 40 * (k - 1) / 3, ' ') +
                                "] " + std::to_string(k - 1) + "/3";
        const std::size_t at = r.out.find(" step " + std::to_string(k) + " load factor");
        ASSERT_NE(at, std::string::npos) << r.out;
        const std::string before = "\r" + bar + "\r" + std::string(bar.size(), ' ') + "\r";
        ASSERT_GE(at, before.size());
        EXPECT_EQ(r.out.substr(at - before.size(), before.size()), before) << k << "\n" << r.out;
    }
    const std::string full = "romfe2 [" + std::string(40, '#') + "] 3/3";
    EXPECT_NE(r.out.find("\r" + full + "\r\n romfe2: 3 steps,"), std::string::npos) << r.out;
}
