// Inputs, limits and messages found by a hostile run: each case the real
// program (or the library) given what a careless or broken host gives it, and
// the exact report it must make.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "testutil.h"

namespace fs = std::filesystem;
using namespace romtest;

namespace {

const fs::path model_dir = fs::path(ROM_SOURCE_DIR) / "models" / "default";
const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }

std::string patch_case(const std::string& mesh, const std::string& rest = "") {
    return "mesh = \"" + mesh + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() +
           "\"\n[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n[steps]\ncount = 1\n" + rest;
}

// A program run on prepared files: status 2 and exactly this one-line report.
struct ProgramCase {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string program, args;
    int status;
    std::string report;  ///< the whole of standard error
};
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<ProgramCase> {};

TEST_P(Refused, WithItsReport) {
    const ProgramCase& c = GetParam();
    TempDir d;
    c.prepare(d.path());
    const auto r = run(c.program, d.path(), "", c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err, c.report);
}

std::vector<ProgramCase> unopenable_inputs() {
    const auto none = [](const fs::path&) {};
    const auto fifo = [](std::string f) { return [f](const fs::path& d) { make_fifo(d / f); }; };
    const auto folder = [](std::string f) { return [f](const fs::path& d) { fs::create_directory(d / f); }; };
    const auto with_case = [](std::function<void(const fs::path&)> mesh) {
        return [mesh](const fs::path& d) {
            mesh(d);
            write_file(d / "case.toml", patch_case("m.msh"));
        };
    };
    const std::string fifo_why = "cannot open for reading: it is a FIFO, not a regular file\n";
    return {
        {"mesh from a FIFO", fifo("f.msh"), "rvereduce", "mesh --from f.msh", 2, "rvereduce: f.msh: " + fifo_why},
        {"mesh from a folder", folder("f.msh"), "rvereduce", "mesh --from f.msh", 2,
         "rvereduce: f.msh: cannot open for reading: Is a directory\n"},
        {"mesh from nothing", none, "rvereduce", "mesh --from f.msh", 2,
         "rvereduce: f.msh: cannot open for reading: No such file or directory\n"},
        {"case file a FIFO", fifo("case.toml"), "romfe2", "case.toml", 2, "romfe2: case.toml: " + fifo_why},
        {"case file a folder", folder("case.toml"), "romfe2", "case.toml", 2,
         "romfe2: case.toml: cannot open for reading: Is a directory\n"},
        {"case file missing", none, "romfe2", "case.toml", 2,
         "romfe2: case.toml: cannot open for reading: No such file or directory\n"},
        {"case mesh a FIFO", with_case(fifo("m.msh")), "romfe2", "case.toml", 2, "romfe2: m.msh: " + fifo_why},
        {"case mesh missing", with_case(none), "romfe2", "case.toml", 2,
         "romfe2: m.msh: cannot open for reading: No such file or directory\n"},
        {"materials a FIFO", [](const fs::path& d) {
             ASSERT_EQ(run("rvereduce", d, "", "mesh --quiet --cells 4").status, 0);
             make_fifo(d / "materials.toml");
         },
         "rvereduce", "solve --quiet --steps 2", 2, "rvereduce: materials.toml: " + fifo_why},
    };
}
INSTANTIATE_TEST_SUITE_P(Unopenable, Refused, testing::ValuesIn(unopenable_inputs()),
                         [](const testing::TestParamInfo<ProgramCase>& i) { return case_name(i.param.name); });

}  // namespace
