// The digits the README promises: every byte a small solve and a small
// training and reduction write (files and standard output) against SHA-256
// digests stored with the tests, the same for one training worker and for
// several, and for a solve on one thread and on several. The digests are
// sha256sum's, run here too. After a deliberate change of the digits, run the steps below in an empty folder (the standard
// output of each to <command>.out) and write `sha256sum *` (C locale) to
// tests/data/digests/cell16.sha256.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testutil.h"

using namespace romtest;

namespace {

/// sha256sum's lines for every file of the folder, by name (byte order).
std::vector<std::string> digests(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string args;
    for (const std::string& n : names) args += " '" + n + "'";
    const auto r = run("/usr/bin/sha256sum", dir, "", "--" + args);
    EXPECT_EQ(r.status, 0) << r.err;
    return lines_of(r.out);
}

}  // namespace

TEST(Digests, SolveTrainAndReduceOfASmallCellWriteTheStoredBytes) {
    const std::vector<std::string> expected = lines_of(read_file(data_dir() / "digests" / "cell16.sha256"));
    ASSERT_EQ(expected.size(), 49u);
    for (const int jobs : {1, 3}) {
        SCOPED_TRACE("--jobs and --threads " + std::to_string(jobs));
        TempDir dir;
        const std::pair<std::string, std::string> steps[] = {
            {"mesh", "--cells 16"},
            {"solve", "--steps 10 --vtu --threads " + std::to_string(jobs)},
            {"train", "--steps 10 --jobs " + std::to_string(jobs)},
            {"reduce", "--modes 6 --points 12,8"},
        };
        for (const auto& [command, args] : steps) {
            const auto r = run("rvereduce", dir.path(), "", command + " " + args);
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            EXPECT_EQ(r.err, "") << command;
            write_file(dir / (command + ".out"), r.out);
        }
        EXPECT_EQ(digests(dir.path()), expected);
    }
}

// The 3-D cell of 4 x 4 x 4 hexahedra: mesh, a plastic solve and the
// stiffness, on one thread and on three. The digests were made by the solver
// before it took tetrahedra (tests/data/digests/cube4.sha256, the steps
// below with --threads 1).
TEST(Digests, SolveOfASmallSolidCellWritesTheStoredBytes) {
    const std::vector<std::string> expected = lines_of(read_file(data_dir() / "digests" / "cube4.sha256"));
    ASSERT_EQ(expected.size(), 8u);
    for (const int threads : {1, 3}) {
        SCOPED_TRACE("--threads " + std::to_string(threads));
        TempDir dir;
        const std::pair<std::string, std::string> steps[] = {
            {"mesh", "--dim 3 --cells 4"},
            {"solve", "--steps 6 --amplitude 3 --threads " + std::to_string(threads)},
            {"stiffness", "--threads " + std::to_string(threads)},
        };
        for (const auto& [command, args] : steps) {
            const auto r = run("rvereduce", dir.path(), "", command + " " + args);
            ASSERT_EQ(r.status, 0) << command << ": " << r.err;
            EXPECT_EQ(r.err, "") << command;
            write_file(dir / (command + ".out"), r.out);
        }
        EXPECT_EQ(digests(dir.path()), expected);
    }
}
