// How a program ends on each kind of fatal condition: stream, text, status.
#include <gtest/gtest.h>

#include <sstream>

#include "toolkit/error.h"
#include "testutil.h"

namespace {

// The argument given to the program and what must come back: exit status, standard output and
// standard error, each compared whole.
struct Case {
    const char* kind;
    int status;
    const char* out;
    const char* err;
};

// The first line of output appears in every case, so text printed before the failure must not be
// lost. Only the message kind reports on standard output; a stop goes to standard error with
// status 1, and the remaining failures go there with status 2 and the program's name in front.
TEST(Fatal, EachKindEndsTheProgramItsWay) {
    const Case cases[] = {
        {"", 0, " before           1\n after\n", ""},
        {"message", 1, " before           1\n ERROR: Problems in computing inverse. STOP1!\n", ""},
        {"stop", 1, " before           1\n", "STOP Too many iterations\n"},
        {"input", 2, " before           1\n", "fatal_demo: x.dat:2: expected a real number, found \"1e5x\"\n"},
        {"missing", 2, " before           1\n",
         "fatal_demo: nodes_micro.dat: cannot open for reading: No such file or directory\n"},
        {"memory", 2, " before           1\n", "fatal_demo: out of memory\n"},
    };
    for (const auto& c : cases) {
        romtest::TempDir dir;
        romtest::write_file(dir / "x.dat", "1\n1e5x\n");
        const auto r = romtest::run("fatal_demo", dir.path(), "", c.kind);
        EXPECT_EQ(r.status, c.status) << c.kind;
        EXPECT_EQ(r.out, c.out) << c.kind;
        EXPECT_EQ(r.err, c.err) << c.kind;
    }
}

TEST(Fatal, ReportInProcess) {
    // All three reports share these streams, so the texts compared below are the sum of the calls.
    // report() returns the exit status instead of ending the process.
    std::ostringstream out, err;
    EXPECT_EQ(rom::report(rom::Error(rom::ErrorKind::Message, "Smthn wrong in eigenval. comp."), out, err, "p"), 1);
    EXPECT_EQ(rom::report(rom::Error(rom::ErrorKind::Stop, "halt"), out, err, "p"), 1);
    EXPECT_EQ(rom::report(rom::EndOfFileError("f.dat: end of file", "f.dat", 3), out, err, "p"), 2);
    EXPECT_EQ(out.str(), " Smthn wrong in eigenval. comp.\n");
    EXPECT_EQ(err.str(), "STOP halt\np: f.dat: end of file\n");
}

}  // namespace
