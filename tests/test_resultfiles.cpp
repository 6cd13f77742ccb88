// Result files of runs that meet in one folder, fail while they write or are
// killed: the results of a run are complete, or the previous ones survive.
// The real programs in temporary folders; each table names the case, what
// the run meets and what it must leave.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "toolkit/ffwrite.h"
#include "processes.h"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace romtest;

namespace {

using Setup = std::function<void(const fs::path&)>;

const fs::path kTiny = data_dir() / "golden" / "tiny3m";

std::string joined(const std::vector<std::string>& words) {
    std::string s;
    for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
    return s;
}

// The rows of a result file (its '#' lines aside).
std::size_t rows(const fs::path& f) {
    std::size_t n = 0;
    for (const auto& l : lines_of(read_file(f)))
        if (!l.empty() && l[0] != '#') ++n;
    return n;
}

void rompoint_folder(const fs::path& d) {
    copy_folder(kTiny / "input", d);
    fs::copy_file(fs::path(ROM_SOURCE_DIR) / "examples" / "uniaxial.toml", d / "uniaxial.toml");
    fs::copy_file(fs::path(ROM_SOURCE_DIR) / "examples" / "biaxial.toml", d / "biaxial.toml");
    // 1500 strain-controlled increments: with --verbose more console than a pipe holds.
    write_file(d / "long.toml", "shear = \"gamma12\"\n[[block]]\nincrements = 1500\neps11 = 0.003\nsig22 = 0.0\nsig12 = 0.0\n");
}

// The tiny model with the results of rompoint, repeated to `steps` steps.
void microfields_folder(const fs::path& d, int steps) {
    copy_folder(kTiny / "input", d);
    const auto xi = lines_of(read_file(kTiny / "expected" / "xi.dat"));
    const auto sigeps = lines_of(read_file(kTiny / "expected" / "sigeps.dat"));
    std::string x, s = sigeps[0] + "\n";
    for (int k = 0; k < steps; ++k) {
        x += xi[static_cast<std::size_t>(k % 80)] + "\n";
        s += sigeps[static_cast<std::size_t>(1 + k % 80)] + "\n";
    }
    write_file(d / "xi.dat", x);
    write_file(d / "sigeps.dat", s);
}

void rvereduce_folder(const fs::path& d) {
    ASSERT_EQ(run("rvereduce", d, "", "mesh --quiet --cells 4").status, 0);
    fs::copy_file(fs::path(ROM_SOURCE_DIR) / "examples" / "uniaxial.toml", d / "uniaxial.toml");
}

// A cell with its training (4 steps a path) and a model of it.
void rvereduce_model_folder(const fs::path& d) {
    rvereduce_folder(d);
    ASSERT_EQ(run("rvereduce", d, "", "train --quiet --steps 4").status, 0);
    ASSERT_EQ(run("rvereduce", d, "", "reduce --quiet --modes 3 --points 4,4").status, 0);
}

// ------------------------------------------------ two runs in one folder

struct TwoRuns {
    std::string name, program;
    Setup setup;
    std::vector<std::string> first;  ///< the run that writes (its console blocks half-way)
    std::string growing;             ///< a file of the first run that shows it is writing
    std::vector<std::string> second; ///< started while the first one writes
    std::string refused;             ///< the second run's standard error
    std::vector<std::string> results;  ///< the first run's files, as a run alone writes them
};
void PrintTo(const TwoRuns& c, std::ostream* os) { *os << c.name; }

std::vector<TwoRuns> two_runs_cases() {
    const std::string refused = ": another run is writing into the current folder (one run at a time per output folder)\n";
    return {
        {"rompoint_load", "rompoint", rompoint_folder, {"--load", "long.toml", "--verbose"}, "long.res.part",
         {"--load", "biaxial.toml"}, "rompoint: biaxial.res" + refused, {"long.res", "xi.dat", "sigeps.dat"}},
        {"rompoint_driver", "rompoint", rompoint_folder, {"--load", "long.toml", "--verbose"}, "xi.dat.part", {},
         "rompoint: xi.dat" + refused, {"long.res", "xi.dat", "sigeps.dat"}},
        {"microfields", "microfields", [](const fs::path& d) { microfields_folder(d, 2000); }, {"--no-fields"},
         "output_0000002.vtu.part", {"--no-fields"}, "microfields: output_0000001.vtu" + refused,
         {"output.pvd", "output_0000001.vtu", "output_0002000.vtu"}},
        {"rvereduce_solve", "rvereduce", rvereduce_folder, {"solve", "--load", "uniaxial.toml", "--verbose"},
         "uniaxial.res.part", {"solve", "--quiet", "--no-snapshots"}, "rvereduce: sigeps_full.dat" + refused,
         {"uniaxial.res", "sigeps_full.dat", "snapshots_full.bin"}},
    };
}

class TwoRunsInOneFolder : public testing::TestWithParam<TwoRuns> {};

// The second run refuses the folder (status 2) and touches nothing; the
// first goes on to write what it writes alone.
TEST_P(TwoRunsInOneFolder, TheSecondIsRefusedAndTheFirstCompletes) {
    const TwoRuns& c = GetParam();
    TempDir d, alone, io;
    c.setup(d.path());
    c.setup(alone.path());
    const auto solo = run(c.program, alone.path(), "\n", joined(c.first));
    ASSERT_EQ(solo.status, 0) << solo.err;
    write_file(io / "in", "\n");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    const pid_t pid = proc::start(c.program, d.path(), c.first, io / "in", out, io / "err");
    ::close(out);
    EXPECT_GT(proc::settled_lines(d / c.growing), 0u);
    const auto second = run(c.program, d.path(), "\n", joined(c.second));
    EXPECT_EQ(second.status, 2);
    EXPECT_EQ(second.err, c.refused);
    proc::drain(reader);
    EXPECT_EQ(proc::wait_status(pid), 0) << read_file(io / "err");
    for (const auto& f : c.results) EXPECT_EQ(read_file(d / f), read_file(alone / f)) << f;
    EXPECT_EQ(files_in(d.path()), files_in(alone.path()));  // nothing else, no lock file
}

INSTANTIATE_TEST_SUITE_P(Cases, TwoRunsInOneFolder, testing::ValuesIn(two_runs_cases()),
                         [](const auto& info) { return info.param.name; });

// A folder another process holds is refused with the same report, whatever
// path names it; once it is free (the holder gone) the run goes ahead.
TEST(OutputFolder, HeldElsewhereIsRefusedAndFreedWithItsHolder) {
    TempDir d, io;
    rompoint_folder(d.path());
    fs::create_directory(d / "sub");
    fs::create_directory_symlink(d.path(), d / "sub" / "back");
    write_file(io / "in", "");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    const pid_t pid = proc::start("rompoint", d.path(), {"--load", "long.toml", "--verbose"}, io / "in", out, io / "err");
    ::close(out);
    ASSERT_GT(proc::settled_lines(d / "long.res.part"), 0u);
    const auto r = run("rompoint", d / "sub" / "back", "", "--load biaxial.toml");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "rompoint: biaxial.res: another run is writing into the current folder (one run at a time per output folder)\n");
    // A killed holder leaves nothing stuck: the kernel drops its lock.
    ::kill(pid, SIGKILL);
    EXPECT_EQ(proc::wait_status(pid), 1000 + SIGKILL);
    ::close(reader);
    const auto after = run("rompoint", d.path(), "", "--load biaxial.toml");
    EXPECT_EQ(after.status, 0) << after.err;
    EXPECT_GT(rows(d / "biaxial.res"), 0u);
    EXPECT_EQ(rows(d / "biaxial.res"), lines_of(read_file(d / "xi.dat")).size());
}

// In one process the claims of a folder are counted: the folder is free
// again when the last is gone, and a claim of another process is refused.
TEST(OutputFolder, ClaimsOfOneProcessAreCounted) {
    TempDir d;
    rompoint_folder(d.path());
    {
        rom::FolderClaim a(d.path(), "a");
        {
            rom::FolderClaim b(d.path(), "b");
        }
        const auto r = run("rompoint", d.path(), "\n");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "rompoint: xi.dat: another run is writing into the current folder (one run at a time per output folder)\n");
        EXPECT_FALSE(fs::exists(d / "xi.dat.part"));
    }
    EXPECT_EQ(run("rompoint", d.path(), "\n").status, 0);
}

// ------------------------------------------ an output error keeps the previous results

struct OutputError {
    std::string name, program;
    Setup setup;
    std::string args, input;
    std::string full;                   ///< the result that lands on a full device
    std::string report;                 ///< standard error
    std::vector<std::string> previous;  ///< results of an earlier run that must stay as they were
    std::vector<std::string> partial;   ///< results left as their .part files
};
void PrintTo(const OutputError& c, std::ostream* os) { *os << c.name; }

std::vector<OutputError> output_error_cases() {
    const std::string full = ": write failed: No space left on device\n";
    const auto mf = [](const fs::path& d) { microfields_folder(d, 80); };
    return {
        {"rompoint_driver", "rompoint", rompoint_folder, "", "\n", "sigeps.dat", "rompoint: sigeps.dat" + full,
         {"xi.dat"}, {"xi.dat"}},
        {"rompoint_load", "rompoint", rompoint_folder, "--load uniaxial.toml", "", "sigeps.dat",
         "rompoint: sigeps.dat" + full, {"xi.dat", "uniaxial.res"}, {"xi.dat", "uniaxial.res"}},
        {"microfields_output", "microfields", mf, "--no-fields", "", "output.pvd", "microfields: output.pvd" + full,
         {"output_0000001.vtu"}, {"output_0000001.vtu", "output_0000080.vtu"}},
        {"microfields_fields", "microfields", mf, "", "", "fields.pvd", "microfields: fields.pvd" + full,
         {"fields_0000001.vtu"}, {"fields_0000001.vtu", "fields_0000080.vtu"}},
        {"rvereduce_solve_load", "rvereduce", rvereduce_folder, "solve --load uniaxial.toml --quiet", "",
         "sigeps_full.dat", "rvereduce: sigeps_full.dat" + full, {"uniaxial.res", "snapshots_full.bin"},
         {"uniaxial.res", "snapshots_full.bin"}},
        {"rvereduce_solve", "rvereduce", rvereduce_folder, "solve --steps 5 --quiet", "", "sigeps_full.dat",
         "rvereduce: sigeps_full.dat" + full, {"snapshots_full.bin"}, {"snapshots_full.bin"}},
        {"rvereduce_solve_vtu", "rvereduce", rvereduce_folder, "solve --steps 3 --vtu --quiet", "", "full.pvd",
         "rvereduce: full.pvd" + full, {"sigeps_full.dat", "snapshots_full.bin", "full_0000001.vtu", "full_0000003.vtu"},
         {"sigeps_full.dat", "snapshots_full.bin", "full_0000001.vtu", "full_0000003.vtu"}},
        {"rvereduce_mesh", "rvereduce", [](const fs::path&) {}, "mesh --quiet --cells 4", "", "elements_micro.dat",
         "rvereduce: ./elements_micro.dat" + full, {"nodes_micro.dat"}, {"nodes_micro.dat"}},
        {"rvereduce_train", "rvereduce", rvereduce_folder, "train --quiet --steps 4", "", "stresses_train.bin",
         "rvereduce: stresses_train.bin" + full, {"snapshots_train.bin"}, {"snapshots_train.bin"}},
        {"rvereduce_train_record", "rvereduce",
         [](const fs::path& d) {
             rvereduce_folder(d);
             fs::copy_file(fs::path(ROM_SOURCE_DIR) / "examples" / "materials.toml", d / "materials.toml");
         },
         "train --quiet --steps 4", "", "materials_train.toml", "rvereduce: materials_train.toml" + full,
         {"snapshots_train.bin", "stresses_train.bin"}, {}},
        {"rvereduce_compare", "rvereduce", rvereduce_model_folder, "compare --quiet --steps 4", "", "compare.gnu",
         "rvereduce: compare.gnu" + full, {"compare.dat"}, {"compare.dat"}},
        {"rvereduce_validate", "rvereduce", rvereduce_model_folder, "validate --quiet --paths 1 --steps 4 --cycles 0", "",
         "accuracy.toml", "rvereduce: ./accuracy.toml" + full, {}, {}},
        {"rvereduce_stiffness", "rvereduce", rvereduce_model_folder, "stiffness --quiet", "", "stiffness.dat",
         "rvereduce: stiffness.dat" + full, {}, {}},
        {"rvereduce_pack", "rvereduce", rvereduce_model_folder, "pack --quiet", "", "model.tar.gz",
         "rvereduce: model.tar.gz" + full, {}, {}},
        {"rvereduce_unpack", "rvereduce",
         [](const fs::path& d) {
             rvereduce_model_folder(d);
             ASSERT_EQ(run("rvereduce", d, "", "pack --quiet --output m.tgz").status, 0);
             fs::remove(d / "modes_micro.dat");
         },
         "unpack --quiet --from m.tgz", "", "modes_micro.dat", "rvereduce: modes_micro.dat" + full,
         {"WW_1.dat", "aa_2_003.dat", "modeldata.dat"}, {"WW_1.dat", "aa_2_003.dat", "modeldata.dat"}},
        {"rvereduce_report", "rvereduce", rvereduce_model_folder, "report --quiet", "", "report.html",
         "rvereduce: report.html" + full, {}, {}},
    };
}

class OutputErrorKeepsThePrevious : public testing::TestWithParam<OutputError> {};

// A write that fails (a full device) is an output error (status 2): the
// results of the earlier run stay whole, the new ones stay .part files.
TEST_P(OutputErrorKeepsThePrevious, ResultsStayPartFiles) {
    const OutputError& c = GetParam();
    TempDir d;
    c.setup(d.path());
    for (const auto& f : c.previous) write_file(d / f, "previous " + f + "\n");
    fs::create_symlink("/dev/full", d / c.full);
    const auto r = run(c.program, d.path(), c.input, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.report);
    for (const auto& f : c.previous) EXPECT_EQ(read_file(d / f), "previous " + f + "\n") << f;
    for (const auto& f : c.partial) EXPECT_TRUE(fs::exists(d / (f + ".part"))) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputErrorKeepsThePrevious, testing::ValuesIn(output_error_cases()),
                         [](const auto& info) { return info.param.name; });

// A disk that fills while train writes (a file size limit: every write
// beyond it fails) wherever it fills, a worker's spool of records or one of
// the two training files: status 2, both previous files whole, both new ones
// .part files.
TEST(OutputErrorKeepsThePrevious, TrainOnAFillingDisk) {
    TempDir d;
    rvereduce_folder(d.path());
    for (const std::string limit : {"8", "20", "40"}) {
        SCOPED_TRACE("ulimit -f " + limit);
        write_file(d / "snapshots_train.bin", "previous snapshots\n");
        write_file(d / "stresses_train.bin", "previous stresses\n");
        const auto r = run("/bin/sh", d.path(), "",
                           "-c \"trap '' XFSZ; ulimit -f " + limit + "; exec '" + (bin_dir() / "rvereduce").string() +
                               "' train --quiet --steps 4\"");
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(r.err.find("write failed") != std::string::npos) << r.err;
        EXPECT_EQ(read_file(d / "snapshots_train.bin"), "previous snapshots\n");
        EXPECT_EQ(read_file(d / "stresses_train.bin"), "previous stresses\n");
        EXPECT_TRUE(fs::exists(d / "snapshots_train.bin.part"));
        EXPECT_TRUE(fs::exists(d / "stresses_train.bin.part"));
    }
}

// reduce beside the .part files of a training that did not finish: with the
// files of the training before it makes the model from those, and says so;
// without them it names both .part files and why they are not read.
TEST(InterruptedTraining, ReduceNamesThePartFiles) {
    TempDir d;
    rvereduce_folder(d.path());
    ASSERT_EQ(run("rvereduce", d.path(), "", "train --quiet --steps 4").status, 0);
    fs::copy_file(d / "snapshots_train.bin", d / "snapshots_train.bin.part");
    fs::copy_file(d / "stresses_train.bin", d / "stresses_train.bin.part");
    const std::string left =
        "snapshots_train.bin.part and stresses_train.bin.part are beside the training files, left by a training that "
        "did not finish (killed, or stopped by an input or output error): a .part file is not complete (its last step "
        "may be cut, its completion mark is missing), so it is not read";
    const auto r = run("rvereduce", d.path(), "", "reduce --modes 3 --points 4,4");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out).at(0), " " + left +
                                         ": the model is made from snapshots_train.bin and stresses_train.bin, those of "
                                         "the training before.");
    fs::remove(d / "stresses_train.bin");
    const auto gone = run("rvereduce", d.path(), "", "reduce --quiet --modes 3 --points 4,4");
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err,
              "rvereduce: stresses_train.bin: cannot open the stress file (No such file or directory); "
              "snapshots_train.bin.part and stresses_train.bin.part are there instead, left by a training that did not "
              "finish (killed, or stopped by an input or output error): a .part file is not complete (its last step may "
              "be cut, its completion mark is missing), so it is not read; run the training again\n");
}

// reduce writes its model into model.part/ of the folder: the folder is
// claimed first, so another run's model.part is never cleared under it.
TEST(OutputFolder, ReduceClaimsItsFolderBeforeModelPart) {
    TempDir d;
    rvereduce_folder(d.path());
    ASSERT_EQ(run("rvereduce", d.path(), "", "train --quiet --steps 4").status, 0);
    fs::create_directory(d / "model.part");
    write_file(d / "model.part" / "modes_micro.dat", "another run's\n");
    {
        rom::FolderClaim other(d.path(), "other");
        const auto r = run("rvereduce", d.path(), "", "reduce --quiet --modes 3 --points 4,4");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "rvereduce: model.part: another run is writing into the current folder (one run at a time per "
                         "output folder)\n");
        EXPECT_EQ(read_file(d / "model.part" / "modes_micro.dat"), "another run's\n");
        EXPECT_FALSE(fs::exists(d / "modeldata.dat"));
    }
    fs::remove_all(d / "model.part");
    EXPECT_EQ(run("rvereduce", d.path(), "", "reduce --quiet --modes 3 --points 4,4").status, 0);
    EXPECT_TRUE(fs::exists(d / "modeldata.dat"));
    EXPECT_FALSE(fs::exists(d / "model.part"));
}

// rompoint | head: the console gone in the middle of the run is an output
// error; the previous results stay, the finished steps are in the .part files.
TEST(OutputErrorKeepsThePrevious, ConsoleGoneHalfWay) {
    TempDir d, io;
    rompoint_folder(d.path());
    write_file(d / "xi.dat", "previous xi\n");
    write_file(d / "sigeps.dat", "previous sigeps\n");
    write_file(io / "in", "");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    const pid_t pid = proc::start("rompoint", d.path(), {"--load", "long.toml", "--verbose"}, io / "in", out, io / "err");
    ::close(out);
    const std::size_t steps = proc::settled_lines(d / "xi.dat.part");
    ::close(reader);
    EXPECT_EQ(proc::wait_status(pid), 2);
    EXPECT_EQ(read_file(io / "err"), "rompoint: standard output: write failed: Broken pipe\n");
    EXPECT_EQ(read_file(d / "xi.dat"), "previous xi\n");
    EXPECT_EQ(read_file(d / "sigeps.dat"), "previous sigeps\n");
    EXPECT_FALSE(fs::exists(d / "long.res"));
    EXPECT_GT(steps, 0u);
    EXPECT_LT(steps, 1500u);
    EXPECT_GE(lines_of(read_file(d / "xi.dat.part")).size(), steps);
}

// -------------------------------------- a killed run's files agree with each other

struct KilledLoad {
    std::string name, program;
    Setup setup;
    std::vector<std::string> args;
    std::string result;              ///< the result file of the load case
    std::vector<std::string> more;   ///< files with a first line of zeros, then a line per increment
    std::vector<std::string> per_increment;  ///< files with a line per increment
};
void PrintTo(const KilledLoad& c, std::ostream* os) { *os << c.name; }

std::vector<KilledLoad> killed_cases() {
    return {
        {"rompoint", "rompoint", rompoint_folder, {"--load", "long.toml", "--verbose"}, "long.res", {"sigeps.dat"},
         {"xi.dat"}},
        {"rvereduce_solve", "rvereduce", rvereduce_folder, {"solve", "--load", "uniaxial.toml", "--verbose", "--no-snapshots"},
         "uniaxial.res", {"sigeps_full.dat"}, {}},
    };
}

class KilledLoadCase : public testing::TestWithParam<KilledLoad> {};

// Every accepted increment is flushed to every file: a killed run leaves
// .part files that end at the same increment.
TEST_P(KilledLoadCase, PartFilesEndAtOneIncrement) {
    const KilledLoad& c = GetParam();
    TempDir d, io;
    c.setup(d.path());
    write_file(io / "in", "");
    int reader = -1;
    const int out = proc::blocking_pipe(reader);
    const pid_t pid = proc::start(c.program, d.path(), c.args, io / "in", out, io / "err");
    ::close(out);
    proc::settled_lines(d / (c.result + ".part"));
    ::kill(pid, SIGKILL);
    EXPECT_EQ(proc::wait_status(pid), 1000 + SIGKILL);
    ::close(reader);
    const std::size_t n = rows(d / (c.result + ".part"));
    EXPECT_GT(n, 0u);
    for (const auto& f : c.more) EXPECT_EQ(lines_of(read_file(d / (f + ".part"))).size(), n + 1) << f;
    for (const auto& f : c.per_increment) EXPECT_EQ(lines_of(read_file(d / (f + ".part"))).size(), n) << f;
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledLoadCase, testing::ValuesIn(killed_cases()),
                         [](const auto& info) { return info.param.name; });

// ----------------------------------------------- microfields: xi.dat and sigeps.dat

struct SeriesInput {
    std::string name;
    Setup spoil;
    std::string report;
};
void PrintTo(const SeriesInput& c, std::ostream* os) { *os << c.name; }

// The lines of `f` before line `n`, then line n without its last `drop` characters and its line end.
Setup cut_at(std::string f, int n, int drop) {
    return [f, n, drop](const fs::path& d) {
        const auto l = lines_of(read_file(d / f));
        std::string t;
        for (int k = 0; k < n - 1; ++k) t += l[static_cast<std::size_t>(k)] + "\n";
        const std::string& last = l[static_cast<std::size_t>(n - 1)];
        write_file(d / f, t + last.substr(0, last.size() - static_cast<std::size_t>(drop)));
    };
}

std::vector<SeriesInput> series_input_cases() {
    const std::string cut = ": the last line has no line end (the file was cut while it was written)\n";
    return {
        {"empty_xi", [](const fs::path& d) { write_file(d / "xi.dat", ""); },
         "microfields: xi.dat:1: the file is empty: no load step to write\n"},
        // Cut inside the last number: three numbers still stand on the line, one of them short.
        {"xi_cut_in_its_last_number", cut_at("xi.dat", 38, 10), "microfields: xi.dat:38" + cut},
        {"xi_cut_in_the_exponent", cut_at("xi.dat", 80, 2), "microfields: xi.dat:80" + cut},
        {"sigeps_cut_in_its_last_number", cut_at("sigeps.dat", 81, 8), "microfields: sigeps.dat:81" + cut},
    };
}

class MicrofieldsSeriesInput : public testing::TestWithParam<SeriesInput> {};

// An input error (status 2) naming the file and the line; nothing is written.
TEST_P(MicrofieldsSeriesInput, IsRefusedBeforeAnyStepFile) {
    const SeriesInput& c = GetParam();
    TempDir d;
    microfields_folder(d.path(), 80);
    c.spoil(d.path());
    const auto before = files_in(d.path());
    const auto r = run("microfields", d.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.report);
    EXPECT_EQ(files_in(d.path()), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MicrofieldsSeriesInput, testing::ValuesIn(series_input_cases()),
                         [](const auto& info) { return info.param.name; });

// ------------------------------------ a command killed in the middle of its run

// Starts rvereduce in `cwd` with its progress lines due every millisecond on
// a standard error that is a full pipe: the first progress line (after the
// first finished step) blocks the run there until the test kills it.
pid_t start_held_at_progress(const fs::path& cwd, const std::vector<std::string>& args, int& held) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    ::fcntl(p[1], F_SETPIPE_SZ, 4096);
    ::fcntl(p[1], F_SETFL, O_NONBLOCK);
    const std::string fill(65536, '-');
    while (::write(p[1], fill.data(), fill.size()) > 0) {
    }
    ::fcntl(p[1], F_SETFL, 0);
    held = p[0];
    const std::string exe = (bin_dir() / "rvereduce").string();
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<std::string> all{exe};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (::chdir(cwd.c_str()) != 0 || devnull < 0) ::_exit(120);
        ::dup2(devnull, 0);
        ::dup2(devnull, 1);
        ::dup2(p[1], 2);
        ::setenv("ROM_PROGRESS", "lines:0.001", 1);
        ::execv(exe.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(p[1]);
    return pid;
}

// Whether `pid` waits in a write to a full pipe (its blocked progress line)
// within 30 s.
bool blocked_in_pipe(pid_t pid) {
    for (int i = 0; i < 3000; ++i) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/wchan");
        std::string where;
        std::getline(f, where);
        if (where.find("pipe_write") != std::string::npos) return true;
        ::usleep(10000);
    }
    return false;
}

struct KilledCommand {
    std::string name;
    Setup setup;
    std::vector<std::string> args;
    std::vector<std::string> previous;  ///< results of an earlier run: still as they were
    std::vector<std::string> partial;   ///< the run's own, left as .part files
    std::vector<std::string> absent;    ///< neither under its name nor as a .part file
};
void PrintTo(const KilledCommand& c, std::ostream* os) { *os << c.name; }

std::vector<KilledCommand> killed_command_cases() {
    return {
        {"solve", rvereduce_folder, {"solve", "--steps", "40"}, {"sigeps_full.dat", "snapshots_full.bin"},
         {"sigeps_full.dat", "snapshots_full.bin"}, {}},
        {"solve_vtu", rvereduce_folder, {"solve", "--steps", "40", "--vtu"},
         {"sigeps_full.dat", "snapshots_full.bin", "full_0000001.vtu", "full.pvd"},
         {"sigeps_full.dat", "snapshots_full.bin", "full_0000001.vtu"}, {}},
        {"train", rvereduce_folder, {"train", "--steps", "40", "--jobs", "1"},
         {"snapshots_train.bin", "stresses_train.bin"}, {"snapshots_train.bin", "stresses_train.bin"}, {}},
        {"validate", rvereduce_model_folder, {"validate", "--paths", "1", "--steps", "40", "--cycles", "0"},
         {"accuracy.toml"}, {}, {}},
        {"compare", rvereduce_model_folder, {"compare", "--steps", "40"}, {"compare.dat", "compare.gnu"}, {},
         {"compare.png"}},
    };
}

class KilledCommandRun : public testing::TestWithParam<KilledCommand> {};

// A command killed while it runs keeps the earlier results as they were; its
// own files are .part files (or not written yet).
TEST_P(KilledCommandRun, KeepsThePreviousResults) {
    const KilledCommand& c = GetParam();
    TempDir d;
    c.setup(d.path());
    for (const auto& f : c.previous) write_file(d / f, "previous " + f + "\n");
    int held = -1;
    const pid_t pid = start_held_at_progress(d.path(), c.args, held);
    ASSERT_GT(pid, 0);
    const bool blocked = blocked_in_pipe(pid);
    ::kill(pid, SIGKILL);
    EXPECT_EQ(proc::wait_status(pid), 1000 + SIGKILL);
    ::close(held);
    ASSERT_TRUE(blocked) << "the run never reached its first progress line";
    for (const auto& f : c.previous) EXPECT_EQ(read_file(d / f), "previous " + f + "\n") << f;
    for (const auto& f : c.partial) EXPECT_TRUE(fs::exists(d / (f + ".part"))) << f;
    for (const auto& f : c.absent) {
        EXPECT_FALSE(fs::exists(d / f)) << f;
        EXPECT_FALSE(fs::exists(d / (f + ".part"))) << f;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KilledCommandRun, testing::ValuesIn(killed_command_cases()),
                         [](const auto& info) { return info.param.name; });

}  // namespace
