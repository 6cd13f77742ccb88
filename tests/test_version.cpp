// The version: every program's --version, the library's queries and the
// Python module's __version__ give the project's one version.
#include <gtest/gtest.h>

#include <string>

#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"
#include "toolkit/version.h"

namespace {

using romtest::TempDir;

TEST(Version, EveryProgramPrintsItAndDoesNothingElse) {
    for (const std::string program : {"rompoint", "cloudreel", "microfields", "rvereduce", "romfe2"}) {
        TempDir dir;
        const auto r = romtest::run(program, dir.path(), "", "--version");
        EXPECT_EQ(r.status, 0) << program << r.err;
        EXPECT_EQ(r.out, program + " " ROM_TEST_VERSION "\n");
        EXPECT_EQ(r.err, "") << program;
        EXPECT_TRUE(romtest::files_in(dir.path()).empty()) << program;
        // Beside other arguments it is not the version request.
        EXPECT_NE(romtest::run(program, dir.path(), "", "--version --help").status, 0) << program;
    }
}

TEST(Version, LibraryQueriesAgree) {
    EXPECT_STREQ(rom::version(), ROM_TEST_VERSION);
    EXPECT_STREQ(rompoint::version(), ROM_TEST_VERSION);
    EXPECT_STREQ(rompoint_version(), ROM_TEST_VERSION);
    EXPECT_EQ(rompoint::version_number(), ROM_TEST_VERSION_NUMBER);
    EXPECT_EQ(rompoint_version_number(), ROM_TEST_VERSION_NUMBER);
    // "major.minor.patch" against the number.
    int major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(ROM_TEST_VERSION, "%d.%d.%d", &major, &minor, &patch), 3);
    EXPECT_EQ(rompoint_version_number(), 10000 * major + 100 * minor + patch);
}

TEST(Version, PythonModuleHasIt) {
    TempDir dir;
    std::string env = "PYTHONPATH='" ROM_PYTHON_DIR "'";
#ifdef ROM_TEST_PRELOAD
    // An instrumented module inside an uninstrumented interpreter.
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    const auto r = romtest::run("/usr/bin/env", dir.path(), "",
                                env + " '" ROM_PYTHON "' -c 'import rompoint; print(rompoint.__version__)'");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, ROM_TEST_VERSION "\n");
}

}  // namespace
