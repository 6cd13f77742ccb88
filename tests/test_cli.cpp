// The command lines of rompoint, cloudreel and microfields: --help, and
// every argument they do not know is a command-line error (status 2).
#include <gtest/gtest.h>

#include "cloudreel/cli.h"
#include "microfields/cli.h"
#include "rompoint/cli.h"
#include "testutil.h"

namespace {

using romtest::files_in;
using romtest::run;
using romtest::TempDir;

// The name is the executable to run; the help is the constant compiled into this test from the
// program's own header, so the printed text is held against its source.
struct Program {
    const char* name;
    const char* help;
};

class ProgramCommandLine : public testing::TestWithParam<Program> {};

TEST_P(ProgramCommandLine, HelpIsPrintedAndNothingElseHappens) {
    const Program& p = GetParam();
    TempDir dir;
    romtest::write_file(dir / "xi.dat", "1 2 3\n");  // a folder with something in it stays as it is
    const auto before = files_in(dir.path());
    const auto r = run(p.name, dir.path(), "", "--help");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, p.help);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(files_in(dir.path()), before);
    // The list of names alone would miss a rewritten xi.dat, so its text is compared too.
    EXPECT_EQ(romtest::read_file(dir / "xi.dat"), "1 2 3\n");
}

TEST_P(ProgramCommandLine, UnknownArgumentsAreRefusedAndPointAtTheHelp) {
    const Program& p = GetParam();
    const std::string name = p.name;
    // Near misses of --help: a misspelling, a bare word, the short form and a form with a value. A
    // fresh folder for each one shows that this very run wrote nothing.
    for (const std::string arg : {"--hlep", "results", "-h", "--help=yes"}) {
        TempDir dir;
        const auto r = run(p.name, dir.path(), "\n", arg);
        EXPECT_EQ(r.status, 2) << arg;
        EXPECT_EQ(r.out, "") << arg;
        EXPECT_EQ(r.err, name + ": unknown option \"" + arg + "\"; see \"" + name + " --help\"\n") << arg;
        EXPECT_TRUE(files_in(dir.path()).empty()) << arg;
    }
}

TEST_P(ProgramCommandLine, HelpSaysWhatItReadsWritesAndItsExitStatuses) {
    const std::string help = GetParam().help;
    for (const char* part : {"Usage: ", "Reads ", "Writes ", "--help", "Exit status: 0", "1 the computation stopped",
                             "2 a bad command line"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    // size() counts bytes, so a non-ASCII letter would take more than one of the 80.
    for (const auto& line : romtest::lines_of(help)) EXPECT_LE(line.size(), 80u) << line;
}

// googletest wants unique test names without spaces or dashes; the program names serve as they
// are.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramCommandLine,
                         testing::Values(Program{"rompoint", rom::rompoint_help},
                                         Program{"cloudreel", rom::cloud::cloudreel_help},
                                         Program{"microfields", rom::microfields_help}),
                         [](const testing::TestParamInfo<Program>& info) { return std::string(info.param.name); });

}  // namespace
