// The Python module romchain: the example script runs the whole chain, and
// what romchain computes equals what rvereduce and rompoint write, byte for
// byte where it writes files and number for number where it returns arrays.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "testutil.h"

namespace {

namespace fs = std::filesystem;
using romtest::read_file;
using romtest::run;
using romtest::TempDir;

// python3 with the built modules on its path, running `args` in `cwd`.
romtest::RunResult python(const fs::path& cwd, const std::string& args) {
    // env sets the variables for the python process alone, so the environment of the test program
    // stays as it was. The single quotes keep a folder name with spaces in one piece.
    std::string env = "PYTHONPATH='" + std::string(ROM_PYTHON_DIR) + "'";
#ifdef ROM_TEST_PRELOAD
    // A preloaded sanitizer runtime has to be in place before the extension modules load, as the
    // interpreter does not bring it along. Leak detection is off because an interpreter still
    // holds memory when it exits, and the reports would spoil the exit status.
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    return run("/usr/bin/env", cwd, "", env + " '" ROM_PYTHON "' " + args);
}

// ASSERT_EQ returns from this helper, not from the test that calls it: a failing step marks the
// test as failed, and the caller goes on to its next line. `what` tells which step it was.
void ok(const romtest::RunResult& r, const std::string& what) {
    ASSERT_EQ(r.status, 0) << what << "\n" << r.out << r.err;
}

}  // namespace

TEST(ChainPython, ExampleScriptRunsTheWholeChain) {
    TempDir work;
    const std::string script = (fs::path(ROM_SOURCE_DIR) / "examples" / "python" / "chain.py").string();
    const auto r = python(work.path(), "'" + script + "' model");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // 121 nodes and 100 elements fit a square grid of 10 by 10 elements with 11 by 11 nodes.
    for (const char* line : {"<romchain.Mesh dim=2 numnp=121 numel=100 nph=2> inclusion elements: 20\n",
                             "nodes (121, 2) elements (100, 4) (1-based node numbers)\n",
                             "trained 72 snapshots on 6 paths\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("\nload case: 10 increments"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nvalidation: largest error "), std::string::npos) << r.out;
    // What the chain leaves in its folder: the programs' files.
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat", "snapshots_train.bin", "stresses_train.bin",
                          "modes_micro.dat", "modeldata.dat", "WW_1.dat", "WW_2.dat", "aa_2_006.dat", "accuracy.toml"})
        EXPECT_TRUE(fs::exists(work / "model" / f)) << f;
}

TEST(ChainPython, SameFilesAndNumbersAsThePrograms) {
    TempDir work;
    const fs::path prog = work / "prog";
    // create_directories makes prog as well. The subfolder is the working folder of the run with
    // --model .., which finds the model one level up.
    fs::create_directories(prog / "stiffness");
    ok(run("rvereduce", prog, "", "mesh --cells 8 --quiet"), "mesh");
    ok(run("rvereduce", prog, "", "train --steps 6 --jobs 1 --quiet"), "train");
    // romchain.reduce works on the program's own training files.
    fs::create_directories(work / "reduce");
    // The copy is taken before the reduction and holds just the four files it starts from, so
    // whatever else lies in the folder at the end was added by the script.
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat", "snapshots_train.bin", "stresses_train.bin"})
        fs::copy_file(prog / f, work / "reduce" / f);
    ok(run("rvereduce", prog, "", "reduce --modes 4 --points 8,8 --quiet"), "reduce");
    ok(run("rvereduce", prog, "", "validate --paths 1 --steps 8 --cycles 1 --threads 1 --quiet"), "validate");
    // Five steps of three strains give the 15 values that the script has to report for solve and
    // for both sides of compare.
    romtest::write_file(prog / "path.txt", "0.001 0 0\n0.002 0.0005 0.001\n0.003 0.001 -0.002\n0.0015 0 0\n0 0 0\n");
    ok(run("rvereduce", prog, "", "solve --path path.txt --no-snapshots --quiet"), "solve");
    ok(run("rvereduce", prog, "", "stiffness --quiet"), "stiffness");
    ok(run("rvereduce", prog / "stiffness", "", "stiffness --model .. --quiet"), "stiffness --model");
    ok(run("rvereduce", prog, "", "compare --path path.txt --no-plot --quiet"), "compare");
    // 4 + 3 increments of three components make the 21 strains and 21 stresses expected below.
    romtest::write_file(prog / "case.toml",
                        "shear = \"gamma12\"\n[[block]]\nincrements = 4\neps11 = 0.003\nsig22 = 0.0\nsig12 = 0.0\n"
                        "[[block]]\nincrements = 3\neps11 = -0.001\nsig22 = 10.0\ngamma12 = 0.002\n");
    ok(run("rompoint", prog, "\n", "--load case.toml"), "rompoint --load");

    const std::string script = (fs::path(ROM_SOURCE_DIR) / "tests" / "python" / "check_romchain.py").string();
    const auto r = python(work.path(), "'" + script + "' '" + prog.string() + "' '" + work.path().string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // The counts in these lines matter: a script that compared nothing would lack them even if it
    // ended with status 0.
    for (const char* line :
         {"solve stresses: 15 values equal\n", "cell stiffness: 9 values equal\n", "model stiffness: 9 values equal\n",
          "model stiffness of a rompoint.Model: 9 values equal\n", "compare reduced stresses: 15 values equal\n",
          "compare full-field stresses: 15 values equal\n", "load case strains: 21 values equal\n",
          "load case stresses: 21 values equal\n", "this thread ran during the solve: yes\n", "validation path errors: 9 values equal\n",
          "InputError: points: expected 2 counts (one per phase of elements_micro.dat), found 1\n",
          "TypeError: stiffness: expected a romchain.Mesh, a model folder or a rompoint.Model\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_NE(r.out.find("ComputationStopped: the full-field Newton iteration did not converge in step 1"),
              std::string::npos)
        << r.out;

    // The files romchain writes: those of the programs, byte for byte.
    for (const char* f : {"nodes_micro.dat", "elements_micro.dat"}) {
        EXPECT_EQ(read_file(work / "mesh" / f), read_file(prog / f)) << f;
        EXPECT_EQ(read_file(work / "arrays" / f), read_file(prog / f)) << f;
    }
    for (const char* f : {"snapshots_train.bin", "stresses_train.bin"})
        EXPECT_EQ(read_file(work / "train" / f), read_file(prog / f)) << f;
    std::set<std::string> expected{"nodes_micro.dat", "elements_micro.dat", "snapshots_train.bin", "stresses_train.bin"};
    int model_files = 0;
    // prog also holds the results of the other commands and the stiffness folder, so the names
    // pick out the model's files. `expected` grows with them and is held against the whole reduce
    // folder at the end.
    for (const auto& e : fs::directory_iterator(prog)) {
        const std::string f = e.path().filename().string();
        if (f == "modes_micro.dat" || f == "modeldata.dat" || f.starts_with("WW_") || f.starts_with("aa_") ||
            f.starts_with("afull_")) {
            ++model_files;
            expected.insert(f);
            ASSERT_TRUE(fs::exists(work / "reduce" / f)) << f;
            EXPECT_EQ(read_file(work / "reduce" / f), read_file(e.path())) << f;
        }
    }
    // modes_micro.dat and modeldata.dat, one WW_ file for each of 2 phases, and an aa_ and an
    // afull_ file for each of 2 phases times 4 modes: 20. Without the count, a model file absent
    // from prog would go unnoticed, since the loop visits what is there.
    EXPECT_EQ(model_files, 2 + 2 + 2 * 4 * 2);
    EXPECT_EQ(read_file(work / "reduce" / "accuracy.toml"), read_file(prog / "accuracy.toml"));
    expected.insert("accuracy.toml");
    // Nothing else: no stray file beside the model.
    EXPECT_EQ(romtest::files_in(work / "reduce"), expected);
}
