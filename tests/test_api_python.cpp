// The Python module from python3 as a host script uses it: the driver's path
// point by point and a batch of points at various stages, every number equal
// to what the C++ interface computes here; the errors as exceptions.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <sstream>
#include <vector>

#include "reduced/driver.h"
#include "toolkit/ffwrite.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

using rompoint::Model;
using rompoint::Status;
using rompoint::Workspace;

namespace {

namespace fs = std::filesystem;

fs::path golden(const char* name) { return romtest::data_dir() / "golden" / name; }

using rom::shortest;

// The numbers of one printed line after its first `skip` words, exactly.
std::vector<double> numbers(const std::string& line, std::size_t skip) {
    std::istringstream in(line);
    std::string word;
    std::vector<double> v;
    for (std::size_t i = 0; in >> word; ++i) {
        // The index counts the skipped words too, so skip = 1 drops the word that names the line
        // and skip = 2 drops a point's status as well. With no words beyond those the result is
        // empty and the comparison with the expected numbers fails.
        if (i < skip) continue;
        double x = 0;
        // from_chars reads a decimal to the nearest double whatever the locale, which the exact
        // comparisons need. It leaves x at 0 for a word that is no number.
        const auto r = std::from_chars(word.data(), word.data() + word.size(), x);
        // Both conditions are needed: a word such as 1.5x parses without an error but stops before
        // its end. EXPECT lets the function go on and return its vector, since gtest's ASSERT
        // works only in functions returning void.
        EXPECT_TRUE(r.ec == std::errc() && r.ptr == word.data() + word.size()) << word;
        v.push_back(x);
    }
    return v;
}

// Lays out expected results in the order the script prints them: the stress, the nine tangent
// entries, the state. The C++ tangent is column-major, entry (i, j) at t[i + 3 * j], so the first
// printed row is t[0], t[3], t[6].
std::vector<double> concat(std::span<const double> a, const double (&t)[9], std::span<const double> s) {
    std::vector<double> v(a.begin(), a.end());
    // The module's tangent is [i, j] = d stress_i / d strain_j, printed row by row.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) v.push_back(t[i + 3 * j]);
    v.insert(v.end(), s.begin(), s.end());
    return v;
}

}  // namespace

TEST(ApiPython, ModuleFromPython3EqualsTheCppInterface) {
    const fs::path model_dir = golden("g5") / "input";
    const Model model = Model::load(model_dir.string());
    const std::size_t k = model.state_size();
    Workspace ws(model);
    const auto path = rom::driver_strain_path();

    // The points of the batch: the path's increments from the states along
    // it, scaled, and one NaN strain that cannot converge.
    std::string input;
    // The text has to give the script the same doubles as this test uses, since the results are
    // compared for equality; a fixed number of decimals would round the strains and change the
    // last digits.
    for (const auto& e : path) input += "path " + shortest(e[0]) + " " + shortest(e[1]) + " " + shortest(e[2]) + "\n";
    std::vector<double> state(k), sig(3);
    double ctan[9];
    model.initial_state(state);
    struct Point {
        double eps[3];
        std::vector<double> state;
    };
    std::vector<Point> points;
    // Each increment adds three points that share the state at its start; state moves on only
    // after they are stored. The points of scale 1.0 thus repeat the path itself, and 80
    // increments give 240 points.
    for (int s = 0; s < 80; ++s) {
        for (double scale : {0.5, 1.0, 1.5}) {
            Point p{{scale * path[s][0], scale * path[s][1], scale * path[s][2]}, state};
            // The NaN replaces one component of the stored point alone, so the path goes on
            // undisturbed. Increment 40 at the middle scale is point 3 * 40 + 1 = 121, the index
            // the comparison below looks for.
            if (s == 40 && scale == 1.0) p.eps[1] = NAN;
            points.push_back(p);
        }
        // Input and output state are the same vector, so the path advances in place. A failed step
        // ends the test here, as the later points would start from a wrong state.
        ASSERT_EQ(model.integrate(path[s], state, state, sig, ctan, ws), Status::converged);
    }
    for (const Point& p : points) {
        input += "point";
        for (double v : p.eps) input += " " + shortest(v);
        for (double v : p.state) input += " " + shortest(v);
        input += "\n";
    }

    romtest::TempDir work;
    // The script runs with this folder as its working directory, which is why it gets points.txt
    // by its bare name but the model folders as full paths.
    romtest::write_file(work / "points.txt", input);
    // The model of the failure cases: tiny3m with a negative volume fraction,
    // whose 21st increment of the path does not converge.
    const fs::path unstable = work / "unstable";
    fs::create_directory(unstable);
    romtest::copy_folder(golden("tiny3m") / "input", unstable);
    romtest::write_file(unstable / "modeldata.dat", "unstable\n4\n0.8888888888888888\n2\n-0.7\n");

    std::string env = "PYTHONPATH='" + std::string(ROM_PYTHON_DIR) + "'";
#ifdef ROM_TEST_PRELOAD
    // An instrumented module inside an uninstrumented interpreter.
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    const std::string script = (fs::path(ROM_SOURCE_DIR) / "tests" / "python" / "check_rompoint.py").string();
    const auto r = romtest::run("/usr/bin/env", work.path(), "",
                                env + " '" ROM_PYTHON "' '" + script + "' '" + model_dir.string() + "' points.txt '" +
                                    unstable.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = romtest::lines_of(r.out);
    // One header, 80 path lines, 240 point lines and six error lines, 327 in all. The fixed
    // offsets below depend on this count, so a wrong one stops the test before any line is
    // indexed.
    ASSERT_EQ(lines.size(), 1 + 80 + points.size() + 6) << r.out << r.err;

    EXPECT_EQ(lines[0], "model 5 2 " + std::to_string(k) + " " + std::to_string(model.sample_points(1)));
    // The loop that built the batch left state at the end of the path; the comparison has to start
    // from the initial state again.
    model.initial_state(state);
    for (int s = 0; s < 80; ++s) {
        ASSERT_EQ(model.integrate(path[s], state, state, sig, ctan, ws), Status::converged);
        EXPECT_EQ(numbers(lines[1 + s], 1), concat(sig, ctan, state)) << "step " << s + 1;
    }
    std::vector<double> out(k);
    for (std::size_t i = 0; i < points.size(); ++i) {
        const Point& p = points[i];
        // The result goes to out and not back into the point, since each point brings its own
        // start state and the points are independent of one another.
        const Status s = model.integrate(p.eps, p.state, out, sig, ctan, ws);
        const std::string& line = lines[81 + i];
        // A converged line has two words before its numbers. A failed one has the status as an
        // integer and its name but no numbers, so it is compared as text.
        if (s == Status::converged) {
            EXPECT_EQ(numbers(line, 2), concat(sig, ctan, out)) << "point " << i;
        } else {
            EXPECT_EQ(line, "point " + std::to_string(static_cast<int>(s)) + " " + rompoint::status_name(s));
        }
        if (i == 121) {  // the NaN strain
            EXPECT_EQ(s, Status::invalid_argument);
        }
    }

    const std::vector<std::string> errors(lines.end() - 6, lines.end());
    EXPECT_EQ(errors[0], "load error: " + (unstable / "missing").string() +
                             ": modes_micro.dat: cannot open for reading: No such file or directory");
    EXPECT_EQ(errors[1], "value error: integrate: strain must have shape (3,), not (2,)");
    EXPECT_EQ(errors[2], "value error: integrate: state must have shape (" + std::to_string(k) + ",), not (" +
                             std::to_string(k + 1) + ",)");
    EXPECT_EQ(errors[3], "value error: integrate_batch: states must have shape (4, " + std::to_string(k) +
                             "), not (3, " + std::to_string(k) + ")");
    EXPECT_EQ(errors[4], "integration error: 1 not converged Stop: Newton not converging. True");
    // The statuses are per point: the 1 of the first point does not keep the second from reaching
    // 0, the converged status.
    EXPECT_EQ(errors[5], "batch statuses [1, 0] True");
}

// The module's outside_training: a copy of g5 given a trained range of
// equivalent strain 0.01 flags the points beyond it and counts them; the
// model without accuracy.toml flags none.
TEST(ApiPython, OutsideTrainingFlagsAndCounts) {
    romtest::TempDir work;
    const fs::path dir = work / "ranged";
    fs::create_directory(dir);
    romtest::copy_folder(golden("g5") / "input", dir);
    romtest::write_file(dir / "accuracy.toml", "[training]\nmax_equivalent_strain = 0.01\n");
    std::string env = "PYTHONPATH='" + std::string(ROM_PYTHON_DIR) + "'";
#ifdef ROM_TEST_PRELOAD
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    // Against the range 0.01: a strain of 0.003 in 11 has the equivalent 0.002 and stays inside,
    // 0.02 gives 0.0133 and a shear of -0.02 gives 0.0163 by its magnitude, both outside. Hence
    // two flags and the count 2 for the first folder.
    romtest::write_file(work / "flags.py",
                        "import sys, numpy, rompoint\n"
                        "for d in sys.argv[1:]:\n"
                        "    m = rompoint.Model(d)\n"
                        "    f, n = m.outside_training(numpy.array([[0.003, 0, 0], [0.02, 0, 0], [0, 0, -0.02]]))\n"
                        "    print(m.has_trained_range, m.trained_equivalent_strain, list(map(bool, f)), n)\n");
    const auto r = romtest::run("/usr/bin/env", work.path(), "",
                                env + " '" ROM_PYTHON "' flags.py '" + dir.string() + "' '" +
                                    (golden("g5") / "input").string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // 11 alone: eps_eq = 2/3 e1; 12 shear: sqrt(2/3) e3.
    EXPECT_EQ(r.out, "True 0.01 [False, True, True] 2\nFalse 0.0 [False, False, False] 0\n");
}

// A 3-D model from Python: components 6, arrays (6,) and (6, 6), the path
// point by point and the same increments as one batch, every number the C++
// interface's; a strain of three components refused by its shape.
TEST(ApiPython, ThreeDimensionalModelEqualsTheCppInterface) {
    romtest::TempDir work;
    const fs::path dir = work / "solid";
    fs::create_directory(dir);
    romtest::write_model3d(dir, false);
    const Model model = Model::load(dir.string());
    ASSERT_EQ(model.component_count(), 6);
    const std::size_t k = model.state_size();
    Workspace ws(model);
    std::vector<double> state(k), start(k);
    model.initial_state(state);
    std::string input;
    std::vector<double> expect;  // per step: stress, tangent row by row, state
    // t reaches 1 at the twentieth step, where 1.571 * t is about pi / 2: the factor B grows from
    // 0.078 to 1 and the strain is not taken back within the loop.
    double t = 0.05;
    for (int s = 1; s <= 20; ++s, t += 0.05) {
        const double B = std::sin(1.571 * t);
        const double eps[6] = {0.004 * B, -0.001 * B, 0.0015 * B, 0.002 * B, -0.0025 * B, 0.003 * B};
        // The line is written before integrate overwrites state, so it holds the state at the
        // start of the step, which the script needs as its input.
        input += "step";
        for (double v : eps) input += " " + shortest(v);
        for (double v : state) input += " " + shortest(v);
        input += "\n";
        double sig[6], ctan[36];
        ASSERT_EQ(model.integrate(eps, state, state, sig, ctan, ws), Status::converged);
        expect.insert(expect.end(), sig, sig + 6);
        for (int i = 0; i < 6; ++i)
            for (int j = 0; j < 6; ++j) expect.push_back(ctan[i + 6 * j]);
        expect.insert(expect.end(), state.begin(), state.end());
    }
    romtest::write_file(work / "steps.txt", input);
    // The script starts each single call from the state in the file and not from the x1 it just
    // computed, so the single points and the batch work on the same inputs. reshape(-1) runs
    // through the tangent row by row, and repr writes each number so that it reads back unchanged.
    romtest::write_file(work / "solid.py",
                        "import sys, numpy, rompoint\n"
                        "m = rompoint.Model(sys.argv[1])\n"
                        "rows = [list(map(float, l.split()[1:])) for l in open('steps.txt')]\n"
                        "eps = numpy.array([r[:6] for r in rows]); states = numpy.array([r[6:] for r in rows])\n"
                        "print('components', m.components)\n"
                        "def show(head, s, c, x):\n"
                        "    print(head, ' '.join(repr(float(v)) for v in list(s) + list(c.reshape(-1)) + list(x)))\n"
                        "for e, x in zip(eps, states):\n"
                        "    s, c, x1 = m.integrate(e, x)\n"
                        "    assert s.shape == (6,) and c.shape == (6, 6)\n"
                        "    show('step', s, c, x1)\n"
                        "S, C, X, st = m.integrate_batch(eps, states, rompoint.ThreadPool(2))\n"
                        "assert S.shape == (len(rows), 6) and C.shape == (len(rows), 6, 6)\n"
                        "for i in range(len(rows)):\n"
                        "    show('batch', S[i], C[i], X[i])\n"
                        "try:\n"
                        "    m.integrate(numpy.zeros(3), states[0])\n"
                        "except ValueError as e:\n"
                        "    print('value error:', e)\n");
    std::string env = "PYTHONPATH='" + std::string(ROM_PYTHON_DIR) + "'";
#ifdef ROM_TEST_PRELOAD
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    const auto r = romtest::run("/usr/bin/env", work.path(), "", env + " '" ROM_PYTHON "' solid.py '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto lines = romtest::lines_of(r.out);
    ASSERT_EQ(lines.size(), 1u + 20u + 20u + 1u) << r.out;
    EXPECT_EQ(lines[0], "components 6");
    const std::size_t per = 6 + 36 + k;
    for (std::size_t s = 0; s < 20; ++s) {
        const std::vector<double> want(expect.begin() + static_cast<std::ptrdiff_t>(per * s),
                                       expect.begin() + static_cast<std::ptrdiff_t>(per * (s + 1)));
        EXPECT_EQ(numbers(lines[1 + s], 1), want) << "step " << s + 1;
        EXPECT_EQ(numbers(lines[21 + s], 1), want) << "batch point " << s + 1;
    }
    EXPECT_EQ(lines[41], "value error: integrate: strain must have shape (6,), not (3,)");
}

// integrate and integrate_batch take the increment's time (dt, 0 by
// default): on a copy of the default model with an overstress matrix the
// stress is the C++ interface's at that time step, and without dt the
// rate-independent one.
TEST(ApiPython, TimeStepReachesTheOverstressLaw) {
    romtest::TempDir work;
    const fs::path dir = work / "viscous";
    fs::create_directory(dir);
    romtest::copy_folder(fs::path(ROM_SOURCE_DIR) / "models" / "default", dir);
    const std::string laws = "[phase.1]\nlaw = \"vonmises\"\nE = 150000.0\nnu = 0.3\nhardening = \"linear\"\n"
                             "yield_stress = 180.0\nmodulus = 9000.0\nviscosity = 300.0\nrate_exponent = 2.0\n"
                             "[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";
    romtest::write_file(dir / "materials.toml", laws);
    romtest::write_file(dir / "materials_model.toml", laws);
    const Model model = Model::load(dir.string());
    Workspace ws(model);
    std::vector<double> state(model.state_size()), next(model.state_size());
    std::string expected;
    std::vector<double> sig11;
    // The order of the time steps is that of the tuple in the script, whose None stands against
    // the 0.0 here.
    for (const double dt : {0.0, 0.01, 1000.0}) {
        model.initial_state(state);
        // The C++ interface takes the time through the workspace, so it has to be set before
        // integrate; Python takes it as the argument dt.
        ws.set_time_step(dt);
        const double eps[3] = {0.004, -0.001, 0.002};
        double sig[3], c[9];
        ASSERT_EQ(model.integrate(eps, state, next, sig, c, ws), Status::converged);
        // Twice the same number, as the script prints the single call's stress and the batch's on
        // one line.
        expected += shortest(sig[0]) + " " + shortest(sig[0]) + "\n";
        sig11.push_back(sig[0]);
    }
    EXPECT_GT(sig11[1], sig11[2] + 5.0);  // the faster load the higher stress
    EXPECT_GT(sig11[2], sig11[0]);
    std::string env = "PYTHONPATH='" + std::string(ROM_PYTHON_DIR) + "'";
#ifdef ROM_TEST_PRELOAD
    env += " LD_PRELOAD='" ROM_TEST_PRELOAD "' ASAN_OPTIONS=detect_leaks=0";
#endif
    romtest::write_file(work / "times.py",
                        "import sys, numpy, rompoint\n"
                        "m = rompoint.Model(sys.argv[1])\n"
                        "e = numpy.array([0.004, -0.001, 0.002])\n"
                        "for dt in (None, 0.01, 1000.0):\n"
                        "    one = m.integrate(e, m.initial_state()) if dt is None else m.integrate(e, m.initial_state(), dt=dt)\n"
                        "    many = m.integrate_batch(numpy.array([e]), m.initial_states(1)) if dt is None else "
                        "m.integrate_batch(numpy.array([e]), m.initial_states(1), dt=dt)\n"
                        "    print(repr(float(one[0][0])), repr(float(many[0][0][0])))\n");
    const auto r = romtest::run("/usr/bin/env", work.path(), "", env + " '" ROM_PYTHON "' times.py '" + dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // This compares text, so shortest has to write these stresses in the same form as Python's
    // repr.
    EXPECT_EQ(r.out, expected);
}
