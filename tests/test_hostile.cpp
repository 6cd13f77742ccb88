// Inputs at and beyond the limits: each case the real program (or the
// library) given what a careless or broken host gives it, and the exact
// report it must make.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <cstring>
#include <filesystem>
#include <limits>
#include <functional>
#include <string>
#include <vector>

#include "reduced/driver.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

namespace fs = std::filesystem;
using namespace romtest;

namespace {

// Both paths come from build-time macros, not from the working directory, because the programs run
// inside a temporary folder from which a path relative to the source tree would not be found.
const fs::path model_dir = fs::path(ROM_SOURCE_DIR) / "models" / "default";
const fs::path patch_mesh = fs::path(ROM_TEST_DATA) / "fe2" / "patch.msh";

// Opening a FIFO to read normally blocks until a writer comes, so a program that merely opened it
// would hang here. Mode 0600 lets the owner read it, which leaves the file's type as the reason
// for a refusal. A failed ASSERT returns from this helper, not from the test that called it.
void make_fifo(const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0) << p; }

// `rest` is appended straight after `count = 1`, so keys without a table header of their own would
// land in `[steps]`.
std::string patch_case(const std::string& mesh, const std::string& rest = "") {
    return "mesh = \"" + mesh + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() +
           "\"\n[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n[steps]\ncount = 1\n" + rest;
}

// A program run on prepared files: status 2 and exactly this one-line report.
struct ProgramCase {
    std::string name;
    // Fills the temporary folder before the program starts. It is a function because the table of
    // cases is built while the tests are registered, when no folder exists yet.
    std::function<void(const fs::path&)> prepare;
    std::string program, args;
    // In these tables 2 goes with input that is refused and 1 with a computation that began and
    // had to give up, whose report starts with STOP.
    int status;
    std::string report;  ///< the whole of standard error
};
// gtest finds this function by argument-dependent lookup and prints the case's name in a failure;
// without it the parameter would appear as a dump of raw bytes.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class Refused : public testing::TestWithParam<ProgramCase> {};

// One body serves the three tables instantiated below. A fatal assertion inside `prepare` leaves
// `prepare` alone, so the program still runs, but the test is already marked as failed.
TEST_P(Refused, WithItsReport) {
    const ProgramCase& c = GetParam();
    TempDir d;
    c.prepare(d.path());
    const auto r = run(c.program, d.path(), "", c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // The comparison covers all of standard error, so a second line, a stray warning or a missing
    // newline fails the case as surely as different wording.
    EXPECT_EQ(r.err, c.report);
}

std::vector<ProgramCase> unopenable_inputs() {
    const auto none = [](const fs::path&) {};
    // The factories capture the file name by value: the closures they return are called long after
    // the factory's own argument is gone.
    const auto fifo = [](std::string f) { return [f](const fs::path& d) { make_fifo(d / f); }; };
    const auto folder = [](std::string f) { return [f](const fs::path& d) { fs::create_directory(d / f); }; };
    // Puts a valid case.toml next to whatever `mesh` prepares, so that the program gets past the
    // case file and the mesh it names is the thing that fails. With `none` the case file is fine
    // and m.msh is simply absent.
    const auto with_case = [](std::function<void(const fs::path&)> mesh) {
        return [mesh](const fs::path& d) {
            mesh(d);
            write_file(d / "case.toml", patch_case("m.msh"));
        };
    };
    const std::string fifo_why = "cannot open for reading: it is a FIFO, not a regular file\n";
    // Three obstacles recur: a FIFO, which gets the programs' own wording, and a folder or a
    // missing file, which get the system's text for the error. The name in the report is the one
    // the user gave, relative to the folder of the run.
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
        {"reference result a FIFO",
         [](const fs::path& d) {
             // The model and the load case are complete and valid, which leaves the reference file
             // as the one input that can be refused. The redirection in the arguments relies on
             // `run` passing them through a shell.
             copy_folder(data_dir() / "golden" / "tiny3m" / "input", d);
             write_file(d / "lc.toml", "shear = \"eps12\"\n[[block]]\nincrements = 2\neps11 = 0.001\nsig22 = 0\nsig12 = 0\n");
             make_fifo(d / "ref.dat");
         },
         "rompoint", "--load lc.toml --reference ref.dat >/dev/null", 2, "rompoint: ref.dat: " + fifo_why},
        {"step times a FIFO",
         [](const fs::path& d) {
             // The model and both result files come from a finished reference run, so the list of
             // step times is the one unreadable input.
             const fs::path g = data_dir() / "golden" / "tiny3m";
             copy_folder(g / "input", d);
             fs::copy_file(g / "expected" / "xi.dat", d / "xi.dat");
             fs::copy_file(g / "expected" / "sigeps.dat", d / "sigeps.dat");
             make_fifo(d / "t.res");
         },
         "microfields", "--times t.res", 2, "microfields: t.res: " + fifo_why},
        {"materials a FIFO", [](const fs::path& d) {
             // The mesh is made without `--materials`: a materials.toml already in the folder
             // would make mkfifo fail, since it does not replace an existing file.
             ASSERT_EQ(run("rvereduce", d, "", "mesh --quiet --cells 4").status, 0);
             make_fifo(d / "materials.toml");
         },
         "rvereduce", "solve --quiet --steps 2", 2, "rvereduce: materials.toml: " + fifo_why},
    };
}
// gtest accepts only letters, digits and underscores in a parameter's name and wants the names
// unique, so the free text of each row goes through `case_name` and two rows must not share a
// name.
INSTANTIATE_TEST_SUITE_P(Unopenable, Refused, testing::ValuesIn(unopenable_inputs()),
                         [](const testing::TestParamInfo<ProgramCase>& i) { return case_name(i.param.name); });

// A folder with the mesh of --cells 4 --radius 0.3 and its materials.toml.
void cell(const fs::path& d) {
    ASSERT_EQ(run("rvereduce", d, "", "mesh --quiet --cells 4 --radius 0.3 --materials").status, 0);
}
// The same with `from` replaced by `to` in the file `f`.
std::function<void(const fs::path&)> cell_with(std::string f, std::string from, std::string to) {
    // Captures copies, because the strings passed to `cell_with` are gone by the time the case
    // runs. Only the first occurrence of `from` is replaced.
    return [=](const fs::path& d) {
        cell(d);
        std::string t = read_file(d / f);
        const auto at = t.find(from);
        // If the generated file changed its layout, the replacement would find nothing; stopping
        // here shows that the test's own text is stale, rather than the program failing to refuse
        // the input.
        ASSERT_NE(at, std::string::npos) << from;
        write_file(d / f, t.replace(at, from.size(), to));
    };
}
// The whole first line of elements_micro.dat, column padding and newline included, since it is
// searched for as text. Its last four numbers are the corners 1, 2, 7, 6, counter-clockwise on a
// grid with five nodes to a row.
const std::string kElement1 = "           1           1           1           1           2           7           6\n";

// Each row breaks one thing in input that is otherwise usable, and the expected report names the
// file, the line where there is one, and the value at fault. The control bytes written to the mesh
// must come back as the visible text \x01\x1b.
std::vector<ProgramCase> limits_and_messages() {
    const std::string solve = "solve --quiet --steps 2 --no-snapshots";
    // The numbers in the first row follow from a cell of area 1: size 1e-5 gives about 1 /
    // (1e-5)^2 = 1e10 elements, and the smallest size that stays within 2147483647 is 1 /
    // sqrt(2147483647) = 2.16e-5, reported rounded up as 2.2e-05. In the overlap row, element 1
    // gets corners 1, 3, 8, 6 and doubles its width, which adds 0.25 * 0.25 = 0.0625 to the total
    // area of 1.
    return {
        {"inclusions of element size 1e-5", [](const fs::path&) {}, "rvereduce",
         "mesh --inclusions 4 --fraction 0.3 --size 1e-5", 2,
         "rvereduce: --size 1e-05: about 1e+10 elements, more than the 2147483647 a mesh file can count (at least "
         "--size 2.2e-05)\n"},
        {"misspelt materials key", cell_with("materials.toml", "yield_stress = 125", "yield_stres = 125"), "rvereduce", solve, 2,
         "rvereduce: materials.toml:15: unknown key \"phase.1.yield_stres\" (did you mean \"yield_stress\"?)\n"},
        {"control bytes in a mesh", [](const fs::path& d) { write_file(d / "m.msh", "$MeshFormat\n4.\x01\x1b 0 8\n"); },
         "rvereduce", "mesh --from m.msh", 2,
         "rvereduce: m.msh:2: gmsh format version 4.\\x01\\x1b cannot be read; save it from gmsh as version 4.1 "
         "(Mesh.MshFileVersion = 4.1, or gmsh -format msh41)\n"},
        {"element over its neighbour",
         cell_with("elements_micro.dat", kElement1,
                   "           1           1           1           1           3           8           6\n"),
         "rvereduce", solve, 2,
         "rvereduce: elements_micro.dat: the elements' areas sum to 1.0625, more than the cell's 1: elements overlap\n"},
        {"element not convex",
         [](const fs::path& d) {
             cell(d);
             // Node 7, inside, pulled towards node 1 past the diagonal of element 1.
             std::string t = read_file(d / "nodes_micro.dat");
             // The leading newline and the padding tie the match to a node number at the start of
             // a line; a bare 7 would also be found inside 17 or a coordinate.
             const auto at = t.find("\n           7 ");
             const auto end = t.find('\n', at + 1);
             // On the regular grid node 7 is at (0.25, 0.25). The diagonal from node 2 to node 6
             // is x + y = 0.25, and 0.1 + 0.1 = 0.2 lies on the side of node 1, so the corner at
             // node 7 turns clockwise. The length `end - at - 1` leaves the line's newline in
             // place.
             write_file(d / "nodes_micro.dat", t.replace(at + 1, end - at - 1, "7 0 0.1 0.1"));
         },
         "rvereduce", solve, 2,
         "rvereduce: elements_micro.dat:1: element 1 is not convex at node 7 (its corner there does not turn "
         "counter-clockwise)\n"},
        {"load-case tolerance below a double's resolution",
         [](const fs::path& d) {
             copy_folder(data_dir() / "golden" / "tiny3m" / "input", d);
             // The tolerance stands on the second line of the file, which is the line the report
             // has to name.
             write_file(d / "lc.toml", "shear = \"eps12\"\ntolerance = 1e-300\n[[block]]\nincrements = 2\neps11 = 0.001\n"
                                       "sig22 = 0\nsig12 = 0\n");
         },
         "rompoint", "--load lc.toml", 2,
         "rompoint: lc.toml:2: tolerance: the tolerance 1e-300 MPa is below what a double resolves of a stress (at "
         "least 1e-12 MPa)\n"},
        // The return mapping cannot resolve its residual at a shear strain of
        // 1e5 (step 3: passed by cutting the step back) nor at 1e6 (step 4).
        {"law failing in the full-field iteration",
         [](const fs::path& d) {
             cell(d);
             // Each line is one step, so the fourth line is the step 4 of the report. The status
             // is 1, not 2, because the input is accepted and the solver fails on the way.
             write_file(d / "p.dat", "0 0 1\n0 0 1e3\n0 0 1e5\n0 0 1e6\n");
         },
         "rvereduce", "solve --quiet --no-snapshots --path p.dat", 1,
         "STOP a law failed in the full-field Newton iteration of step 4 (ERROR: Too many it. in umatVMisesIsotrHard.) "
         "on path p.dat; norm2(RR) of its iterations: nan; with a line search and the step halved 8 times it stopped "
         "at 0 of the step, norm2(RR): nan\n"},
        // Ideal plasticity of the connected matrix under shear: a mechanism.
        {"singular tangent names the path",
         [](const fs::path& d) {
             // The replacement takes the law's whole group of keys, because the linear law has a
             // modulus where the power law has a factor, an exponent and more. With modulus 0 the
             // stress stays at 125 after yielding, so the tangent loses its stiffness.
             cell_with("materials.toml",
                       "hardening = \"power\"\nyield_stress = 125.0\nfactor = 125.0\nreference_strain = 0.001\n"
                       "exponent = 0.4\noffset = 0.1981116490576391",
                       "hardening = \"linear\"\nyield_stress = 125.0\nmodulus = 0")(d);
         },
         "rvereduce", "solve --quiet --steps 4 --no-snapshots --direction 0,0,1 --amplitude 0.05", 1,
         "STOP the full-field tangent is singular or not positive definite in step 2 on path direction 0,0,1\n"},
        {"training interrupted", [](const fs::path& d) {
             // Only the .part files are there, without the finished files. The report must
             // therefore explain both what is missing and why the leftovers are not used in its
             // place.
             cell(d);
             write_file(d / "snapshots_train.bin.part", "RVESNAP2");
             write_file(d / "stresses_train.bin.part", "RVESIGS2");
         },
         "rvereduce", "reduce --quiet --modes 2 --points 4,4", 2,
         "rvereduce: snapshots_train.bin: cannot open the snapshot file (No such file or directory); "
         "snapshots_train.bin.part and stresses_train.bin.part are there instead, left by a training that did not "
         "finish (killed, or stopped by an input or output error): a .part file is not complete (its last step may be "
         "cut, its completion mark is missing), so it is not read; run the training again\n"},
    };
}
INSTANTIATE_TEST_SUITE_P(Limits, Refused, testing::ValuesIn(limits_and_messages()),
                         [](const testing::TestParamInfo<ProgramCase>& i) { return case_name(i.param.name); });

// ------------------------------------------------------------------ romfe2

const std::string kTail = "[steps]\ncount = 1\n[output]\nfolder = \"out\"\nfields_every = 0\n";
std::string part_case(const std::string& mesh, const std::string& bcs, const std::string& tail = kTail) {
    return "mesh = \"" + mesh + "\"\n[[region]]\ngroup = \"part\"\nmodel = \"" + model_dir.string() + "\"\n" + bcs + tail;
}
std::function<void(const fs::path&)> case_file(std::string text) {
    return [text](const fs::path& d) { write_file(d / "case.toml", text); };
}
// The least that holds the part: ux along the left edge stops it moving in x and, being prescribed
// at several heights, turning; uy at the origin stops it moving in y.
const std::string kHeld = "[[bc]]\ngroup = \"left\"\nux = 0.0\n[[bc]]\ngroup = \"origin\"\nuy = 0.0\n";

// The first two rows each leave one rigid motion free. The last allows two Newton iterations and
// no cut-back, so the first failure is final; `kTail.substr(18)` drops the 18 characters of
// `[steps]` and `count = 1` with their newlines, because the row writes a `[steps]` table of its
// own.
std::vector<ProgramCase> fe2_cases() {
    return {
        {"part free along y", case_file(part_case(patch_mesh.string(), "[[bc]]\ngroup = \"left\"\nux = 0.0\n")),
         "romfe2", "case.toml", 2,
         "romfe2: case.toml: the boundary conditions do not hold the part against rigid motion: no uy is prescribed "
         "(it may move along y); its tangent would be singular\n"},
        {"part free to turn", case_file(part_case(patch_mesh.string(), "[[bc]]\ngroup = \"origin\"\nux = 0.0\nuy = 0.0\n")),
         "romfe2", "case.toml", 2,
         "romfe2: case.toml: the boundary conditions do not hold the part against rigid motion: it may turn about a "
         "point (prescribe ux at two heights or uy at two abscissae); its tangent would be singular\n"},
        {"ux nan", case_file(part_case(patch_mesh.string(), "[[bc]]\ngroup = \"left\"\nux = nan\n")), "romfe2",
         "case.toml", 2, "romfe2: case.toml:7: ux must be a finite number, found nan\n"},
        {"NaN coordinate",
         [](const fs::path& d) {
             auto l = lines_of(read_file(patch_mesh));
             ASSERT_EQ(l.at(35), "0 0 0");
             l[35] = "nan 0 0";
             std::string t;
             for (const auto& s : l) t += s + "\n";
             write_file(d / "n.msh", t);
             // The altered copy is named relative to the temporary folder; the mesh in the test
             // data is shared by other cases and stays as it is.
             write_file(d / "case.toml", part_case("n.msh", kHeld));
         },
         "romfe2", "case.toml", 2, "romfe2: n.msh:36: a node coordinate is nan, not a finite number\n"},
        {"stop with PETSc's reason",
         case_file(part_case(patch_mesh.string(), kHeld + "[[bc]]\ngroup = \"right\"\nux = 0.06\n",
                             "[steps]\ncount = 1\n[newton]\nmax_iterations = 2\ncutbacks = 0\n" + kTail.substr(18))),
         "romfe2", "--quiet case.toml", 1,
         "STOP romfe2: step 1 (load factor 1) did not converge after 0 cut-backs, at load factor 1 (PETSc: "
         "DIVERGED_MAX_IT after 2 iterations, the last linear solve CONVERGED_ITS)\n"},
    };
}
INSTANTIATE_TEST_SUITE_P(Fe2, Refused, testing::ValuesIn(fe2_cases()),
                         [](const testing::TestParamInfo<ProgramCase>& i) { return case_name(i.param.name); });

// Runs that go on, with a warning on the console.
TEST(Fe2Warnings, UnusedOptionAndTractionOnAPrescribedDisplacement) {
    struct Row {
        std::string bcs, args, warning;
    };
    const std::vector<Row> rows{
        {kHeld + "[[bc]]\ngroup = \"right\"\nux = 0.001\n", "case.toml -snes_monitr",
         " romfe2: warning: the PETSc option -snes_monitr was never used\n"},
        {kHeld + "[[bc]]\ngroup = \"right\"\nux = 0.001\n[[bc]]\ngroup = \"right\"\ntraction = [10.0, 0.0]\n", "case.toml",
         " romfe2: warning: case.toml:14: the traction on 'right' acts on the ux of node 3, which 'right' at "
         "case.toml:11 prescribes: the reaction takes it there\n"},
    };
    for (const Row& row : rows) {
        TempDir d;
        write_file(d / "case.toml", part_case(patch_mesh.string(), row.bcs));
        const auto r = run("romfe2", d.path(), "", row.args);
        EXPECT_EQ(r.status, 0) << r.err;
        // The warning is searched for in standard output, since the console also carries the
        // normal progress of the run and an exact comparison would tie the test to that.
        EXPECT_NE(r.out.find(row.warning), std::string::npos) << r.out;
        // Without the fault, no warning.
        EXPECT_EQ(run("romfe2", d.path(), "", "case.toml").out.find("warning: the PETSc"), std::string::npos);
    }
}

// A training whose files may not grow beyond 20 kB (a full disk): the
// temporary file of its records is named with the cause, whether the write
// itself or the flush of its buffer met the limit (the buffer's size is the
// file system's).
TEST(FullDisk, TrainingNamesTheTemporaryFileAndTheCause) {
    TempDir d;
    cell(d.path());
    // `ulimit -f` counts blocks of 512 bytes, so 40 blocks are 20480 bytes. A write past the limit
    // raises SIGXFSZ, which would kill the program; the empty trap ignores it, and an ignored
    // signal stays ignored across `exec`, so the program sees a failed write instead.
    const auto r = run("/bin/sh", d.path(), "",
                       "-c \"trap '' XFSZ; ulimit -f 40; exec '" + (bin_dir() / "rvereduce").string() +
                           "' train --quiet --steps 40 --jobs 1\"");
    EXPECT_EQ(r.status, 2);
    const std::string head = "rvereduce: the temporary file of the training records (unnamed, in .): write failed: ";
    // `rfind` with position 0 can match at the very start and nowhere else, which makes it a test
    // for a prefix.
    EXPECT_EQ(r.err.rfind(head, 0), 0u) << r.err;
    // The `min` matters when the report is shorter than the expected head: `substr` throws for a
    // start beyond the end, which would hide the failure already recorded above.
    const std::string why = r.err.substr(std::min(head.size(), r.err.size()));
    // Either a write fails outright with the system's text, or it stops short at the limit and the
    // report gives 20480 of the bytes it had to write.
    EXPECT_TRUE(why == "File too large\n" ||
                (why.find(" bytes written reached it (is the disk full?)\n") != std::string::npos && why.rfind("20480 of the ", 0) == 0))
        << r.err;
}

// The estimate refuses what memory cannot hold before gmsh starts.
TEST(InclusionMesh, SizedBeforeMeshing) {
    TempDir d;
    // Size 1e-4 means about 1 / (1e-4)^2 = 1e8 elements, under the 2147483647 a mesh file can
    // count, so the memory estimate is what refuses it. The test presumes a machine that cannot
    // provide the 102 GB.
    const auto r = run("rvereduce", d.path(), "", "mesh --inclusions 4 --fraction 0.3 --size 1e-4");
    EXPECT_EQ(r.status, 2);
    // Only the beginning is compared, because the report goes on with what memory the machine can
    // give.
    EXPECT_EQ(r.err.rfind("rvereduce: --size 1e-04: gmsh's mesh of about 1e+08 elements need 102 GB, more memory than "
                          "can be had (",
                          0),
              0u)
        << r.err;
    // An empty folder shows that the refusal came before anything was written.
    EXPECT_TRUE(files_in(d.path()).empty());
}

// ------------------------------------------------ a corrupt state or strain

// The state after 30 steps of the driver's path on g5 (its matrix plastic),
// spoilt, or the strain of step 31 spoilt: refused as an invalid argument,
// the state kept and the stress untouched, never "converged".
struct StateCase {
    std::string name;
    // Receives both the state and the strain so that one signature serves every case; a case
    // alters one of them and ignores the other.
    std::function<void(std::vector<double>& state, double* eps)> spoil;
    std::string message;
};
void PrintTo(const StateCase& c, std::ostream* os) { *os << c.name; }

class CorruptPoint : public testing::TestWithParam<StateCase> {};

TEST_P(CorruptPoint, IsAnInvalidArgument) {
    const rompoint::Model model = rompoint::Model::load((data_dir() / "golden" / "g5" / "input").string());
    rompoint::Workspace ws(model);
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    const auto path = rom::driver_strain_path();
    double sig[3], ctan[9];
    // The same vector is passed as the old and the new state, so each step updates it in place.
    // Indices 0 to 29 are the 30 steps, which makes path[30] the strain of step 31.
    for (int s = 0; s < 30; ++s) ASSERT_EQ(model.integrate(path[s], state, state, sig, ctan, ws), rompoint::Status::converged);
    double eps[3] = {path[30][0], path[30][1], path[30][2]};
    GetParam().spoil(state, eps);
    // The -7 marks memory that `integrate` has not written. Afterwards `out` must hold a copy of
    // the spoilt input state, while the stress must still show the mark.
    std::vector<double> out(state.size(), -7.0);
    double sig2[3] = {-7, -7, -7}, ctan2[9] = {};
    EXPECT_EQ(model.integrate(eps, state, out, sig2, ctan2, ws), rompoint::Status::invalid_argument);
    EXPECT_EQ(std::string(ws.message()), GetParam().message);
    // Compares bytes, because a state holding a NaN is not equal to itself under ==.
    EXPECT_EQ(std::memcmp(out.data(), state.data(), 8 * state.size()), 0);
    EXPECT_EQ(sig2[0], -7.0);
    // The batch says the same.
    rompoint::ThreadPool pool(1);
    std::vector<rompoint::Status> st(1);
    // For a batch of one spoilt point the call returns 1 and the reason is in the point's own
    // entry of `st`.
    EXPECT_EQ(model.integrate_batch(eps, state, out, sig2, ctan2, st, pool), 1u);
    EXPECT_EQ(st[0], rompoint::Status::invalid_argument);
}

std::vector<StateCase> state_cases() {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Indices here start at 0 and those in the messages at 1. The state has five mode
    // coefficients, then seven history values for each sample point: 5 + 7 + 2 = 14 is value 15,
    // the third of point 2, and 5 + 4 * 7 + 6 = 39 is value 40, the seventh of point 5.
    const auto at = [](std::size_t i, double v) { return [=](std::vector<double>& s, double*) { s.at(i) = v; }; };
    const auto strain = [](int j, double v) { return [=](std::vector<double>&, double* e) { e[j] = v; }; };
    return {
        {"NaN strain", strain(1, nan), "integrate: strain component 2 is nan, not a finite number"},
        {"infinite strain", strain(0, -inf), "integrate: strain component 1 is -inf, not a finite number"},
        {"NaN mode coefficient", at(3, nan), "integrate: state value 4 (mode coefficient 4) is nan, not a finite number"},
        {"NaN plastic strain", at(5 + 7 + 2, nan),
         "integrate: state value 15 (history value 3 of sample point 2 of phase 1, the plastic strain) is nan, not a "
         "finite number"},
        {"negative accumulated plastic strain", at(5 + 6, -1e-3),
         "integrate: state value 12 (history value 7 of sample point 1 of phase 1, the accumulated plastic strain) is "
         "-0.001, below zero"},
        {"infinite accumulated plastic strain", at(5 + 4 * 7 + 6, inf),
         "integrate: state value 40 (history value 7 of sample point 5 of phase 1, the accumulated plastic strain) is "
         "inf, not a finite number"},
    };
}
INSTANTIATE_TEST_SUITE_P(Cases, CorruptPoint, testing::ValuesIn(state_cases()),
                         [](const testing::TestParamInfo<StateCase>& i) { return case_name(i.param.name); });

// g5's five modes with the modes file cut to four lines: refused, naming both counts.
TEST(ModelFiles, ModesFileShorterThanTheModalStrains) {
    TempDir d;
    copy_folder(data_dir() / "golden" / "g5" / "input", d.path());
    const auto modes = lines_of(read_file(d / "modes_micro.dat"));
    std::string four;
    // The line count of this file is taken as the number of modes, so dropping the fifth line
    // makes a four-mode model that contradicts the untouched aa_1_005.dat.
    for (int k = 0; k < 4; ++k) four += modes[static_cast<std::size_t>(k)] + "\n";
    write_file(d / "modes_micro.dat", four);
    try {
        rompoint::Model::load(d.path().string());
        // Reached only when the load succeeds; an exception of another type escapes the handler
        // and gtest reports that as a failure as well.
        ADD_FAILURE() << "loaded";
    } catch (const rompoint::Error& e) {
        EXPECT_EQ(std::string(e.what()), d.path().string() +
                                             ": modes_micro.dat: 4 modes (its line count), but aa_1_005.dat is beside it: "
                                             "the modal strains of phase 1 are there for 5 modes (aa_1_001.dat to "
                                             "aa_1_005.dat); the model's files do not belong together");
    }
}

// ------------------------------------------------------ threads not to be had

// Runs f in a child process that can start no thread: an unprivileged user
// (root's threads are not counted against a limit) whose process limit is 1,
// the child itself. The limit holds in the child only; an alarm ends a hang.
// Returns the child's exit status, -1 when a signal ended it.
int without_threads(const std::function<int()>& f) {
    // The limit cannot be undone by a process without privileges once the hard value is lowered,
    // so it is set in a child and the test process keeps its own.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::alarm(30);
        // The group is changed first: after `setuid` the process no longer has the right to change
        // it. Statuses 90 and 91 mark a failed setup, apart from whatever `f` returns.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(90);
        const rlimit one{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &one) != 0) ::_exit(91);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Threads, APoolTheSystemWillNotStartIsAnError) {
    TempDir d;
    // When the tests run as root the child becomes another user, who still has to create files in
    // this folder.
    fs::permissions(d.path(), fs::perms::all);
    const fs::path said = d / "said";
    // A failed gtest assertion in the child would not reach the parent, so the result travels as
    // an exit status, with 3 for a pool that did start, and the message travels through a file.
    EXPECT_EQ(without_threads([&] {
                  try {
                      rompoint::ThreadPool pool(3);
                      return 3;
                  } catch (const rompoint::Error& e) {
                      // The temporary stream is closed at the end of this statement, which writes
                      // its buffer out; the `_exit` that follows would not do so.
                      std::ofstream(said) << e.what();
                      return 0;
                  }
              }),
              0);
    EXPECT_EQ(read_file(said),
              "thread pool: 3 threads asked, but the system starts no more: Resource temporarily unavailable");
}

TEST(Threads, APoolHasAtMostFourThreadsPerCore) {
    // By the rule in the message, 8 usable cores give 64, since 4 * 8 = 32 is below the floor, and
    // 32 cores give 128.
    const int most = rompoint::ThreadPool::max_threads();
    EXPECT_GE(most, 64);
    try {
        rompoint::ThreadPool pool(100000);
        ADD_FAILURE() << "a pool of 100000 threads";
    } catch (const rompoint::Error& e) {
        EXPECT_EQ(std::string(e.what()), "thread pool: 100000 threads asked, more than the " + std::to_string(most) +
                                             " a pool may have (4 per usable core, at least 64)");
    }
    rompoint::ThreadPool one(1);
    EXPECT_EQ(one.threads(), 1);
}

TEST(Threads, TrainingWithoutAThreadIsAnInputError) {
    TempDir d;
    fs::permissions(d.path(), fs::perms::all);
    // The mesh is made by the parent, under its normal limits, so that the training is the one
    // step that runs without threads.
    ASSERT_EQ(run("rvereduce", d.path(), "", "mesh --quiet --cells 4").status, 0);
    const std::string exe = (bin_dir() / "rvereduce").string(), out = (d / "out").string(), err = (d / "err").string();
    // The process limit and the alarm both survive `execl`, so the real program runs under them.
    // Descriptors 1 and 2 are pointed at files first, because this child does not go through
    // `run`.
    const int status = without_threads([&] {
        if (::chdir(d.path().c_str()) != 0) return 92;
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) return 93;
        ::execl(exe.c_str(), exe.c_str(), "train", "--quiet", "--steps", "2", "--jobs", "2", static_cast<char*>(nullptr));
        // Reached only if `execl` fails. Like 92 and 93 it differs from the 2 expected of the
        // program, so a broken setup cannot pass for a refusal.
        return 94;
    });
    EXPECT_EQ(status, 2);
    EXPECT_EQ(read_file(d / "err"),
              "rvereduce: --jobs 2: the system starts no thread to solve the paths on (Resource temporarily unavailable)\n");
}

}  // namespace
