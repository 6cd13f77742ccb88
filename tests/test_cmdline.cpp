// Command-line options: values, repeated options, lists, and the reports of
// a bad command line, for a program with commands and for one without.
#include "toolkit/cmdline.h"

#include <gtest/gtest.h>

#include "testutil.h"

namespace {

using rom::Options;

// Builds options for a program called "prog". Tests that don't name a command run as "solve"; an
// empty string stands for a program without commands.
Options parse(const std::vector<std::string>& args, const std::string& command = "solve") {
    // The first list holds the options that take a value, the second the flags that take none, so
    // "--quiet=1" is reported as an unknown option.
    return Options("prog", command, args, 0, {"--steps", "--tol", "--dir", "--points"}, {"--quiet"});
}

TEST(Options, ValuesFlagsAndRepeats) {
    const Options o = parse({"--steps", "12", "--tol=1e-3", "--quiet", "--dir", "1,2,3", "--dir=4,5,-6e1",
                             "--points", "3,0,-2"});
    EXPECT_TRUE(o.has("--quiet"));
    EXPECT_FALSE(o.has("--points2"));
    EXPECT_EQ(o.integer("--steps"), 12);
    EXPECT_EQ(o.real("--tol"), 1e-3);
    // When an option is repeated, text() and reals() use its last value, while all() keeps every
    // value in command-line order.
    EXPECT_EQ(o.text("--dir"), "4,5,-6e1");
    EXPECT_EQ(o.all("--dir"), (std::vector<std::string>{"1,2,3", "4,5,-6e1"}));
    EXPECT_EQ(o.reals("--dir", 3), (std::vector<double>{4, 5, -60}));
    // The text passed in is parsed, not the stored value: the result is 1, 2, 3 although the last
    // --dir is 4,5,-6e1.
    EXPECT_EQ(o.reals_of("--dir", "1,2,3", 3), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(o.integers("--points"), (std::vector<int>{3, 0, -2}));
    // Asking for a name that was never declared is no error: it reads as absent.
    EXPECT_EQ(o.real("--steps2"), std::nullopt);
    EXPECT_TRUE(o.all("--tol2").empty());
}

struct BadCase {
    std::vector<std::string> args;
    // When empty, the message loses its "solve: " prefix and points to "prog --help".
    std::string command;
    std::string message;
};

TEST(Options, BadCommandLines) {
    const std::vector<BadCase> cases = {
        {{"--stepz", "1"}, "solve", "solve: unknown option \"--stepz\"; see \"prog solve --help\""},
        {{"--quiet=1"}, "solve", "solve: unknown option \"--quiet=1\"; see \"prog solve --help\""},
        {{"--steps"}, "solve", "solve: --steps needs a value; see \"prog solve --help\""},
        {{"--steps", "1.5"}, "", "--steps: expected an integer, found \"1.5\"; see \"prog --help\""},
        {{"--tol", "inf"}, "", "--tol: expected a number, found \"inf\"; see \"prog --help\""},
        {{"--tol="}, "", "--tol: expected a number, found \"\"; see \"prog --help\""},
        {{"--dir", "1,2"}, "mesh", "mesh: --dir: expected 3 numbers separated by commas, found \"1,2\"; see \"prog mesh --help\""},
        {{"--dir", "1,,3"}, "mesh", "mesh: --dir: expected a number, found \"\"; see \"prog mesh --help\""},
        {{"--points", "1,x"}, "", "--points: expected integers separated by commas, found \"1,x\"; see \"prog --help\""},
        {{"--steps", "1", "--tol", "2"}, "", "--steps and --tol exclude each other; see \"prog --help\""},
    };
    for (const BadCase& c : cases) {
        // Construction and reads share the lambda, so an error from either is caught. Reading an
        // absent option must not throw: "--points 1,x" has to pass three other reads before
        // integers() fails.
        const rom::Error e = romtest::thrown([&] {
            const Options o = parse(c.args, c.command);
            o.exclusive({"--steps", "--tol"});
            (void)o.integer("--steps");
            (void)o.real("--tol");
            (void)o.reals("--dir", 3);
            (void)o.integers("--points");
        });
        EXPECT_EQ(e.kind(), rom::ErrorKind::Input) << c.message;
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

}  // namespace
