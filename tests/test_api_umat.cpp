// The user-material entry as a Fortran host calls it (tests/fortran/umat_path.f90)
// along rompoint's path: the stresses of rompoint to the rounding of the
// component conversion, the mode coefficients in the state variables to the
// last digit of the same strains through the C++ interface; the setup errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "reduced/driver.h"
#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

using romtest::lines_of;
using romtest::read_file;

namespace {

// Checks that an output line starts with the expected head and returns the numbers after it. The
// blank after head belongs to the check, so a longer word with the same beginning does not pass.
std::vector<double> numbers(const std::string& line, const std::string& head) {
    EXPECT_EQ(line.rfind(head + " ", 0), 0u) << line;
    return romtest::numbers(line.substr(head.size()));
}

// Flattens the chosen columns row by row: with n columns, choice c of row r is at n * r + c, which
// the offsets in the path test rely on. A row too short for a column throws through at.
std::vector<double> columns(const std::string& text, std::initializer_list<int> cols) {
    std::vector<double> v;
    for (const auto& l : lines_of(text)) {
        const std::vector<double> row = romtest::numbers(l);
        for (int c : cols) v.push_back(row.at(static_cast<std::size_t>(c)));
    }
    return v;
}

}  // namespace

// Three runs of one path are compared: the Fortran host's printed lines, the C++ interface fed
// with strains formed as the entry forms them, and the stored golden results. The first two must
// agree exactly, the third within tolerances.
TEST(ApiUmat, FortranHostFollowsRompointsPath) {
    const auto golden = romtest::data_dir() / "golden" / "g5";
    const std::string model_dir = (golden / "input").string();
    romtest::TempDir d;
    const auto path = rom::driver_strain_path();
    const std::string text = romtest::strain_lines(path);
    romtest::write_file(d / "path.dat", text);
    ::setenv("ROMPOINT_MODEL", model_dir.c_str(), 1);
    // The host is a process of its own: it inherits ROMPOINT_MODEL, set just before, and finds
    // path.dat in its working directory.
    const auto r = romtest::run("umat_path", d.path(), "5\n");
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto out = lines_of(r.out);
    // Three opening lines, then stress, xi and ddsdde for each of the 80 steps, 243 in all; step k
    // starts at out[3 * k].
    ASSERT_EQ(out.size(), 3u + 3u * 80u) << r.out;

    const rompoint::Model model = rompoint::Model::load(model_dir);
    EXPECT_EQ(out[0], "nstatv " + std::to_string(model.state_size()));
    EXPECT_EQ(out[1], "message (element 7, point 3): rompoint_umat: the model " + model_dir + " needs nstatv >= " +
                          std::to_string(model.state_size()) + " (5 mode coefficients and 7 history values per " +
                          "sample point of each plastic phase); the material has nstatv = " +
                          std::to_string(model.state_size() - 1));
    EXPECT_EQ(out[2], "pnewdt  -1.0 messages 1");

    // The same strains as the entry forms them, through the C++ interface.
    const double sqrt2 = 1.4142135623730951;
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    rompoint::Workspace ws(model);
    double stran[2] = {0, 0}, gamma = 0;
    // sigeps.dat: a line of zeros, then one per step.
    const std::vector<double> sigeps = columns(read_file(golden / "expected" / "sigeps.dat"), {1, 3, 5});
    // xi.dat is read without a leading row of zeros, so step k sits at 5 * (k - 1) here but at 3 *
    // k in sigeps.
    const std::vector<double> xi_golden = columns(read_file(golden / "expected" / "xi.dat"), {0, 1, 2, 3, 4});
    int xi_same_as_rompoint = 0;
    for (int k = 1; k <= 80; ++k) {
        const auto& e = path[k - 1];
        // The model's third strain is sqrt2 times the tensor shear and the host's gamma is twice
        // the tensor shear, so gamma is sqrt2 times the model's value: 0.001 becomes 0.0014142.
        const double target[3] = {e[0], e[1], e[2] * sqrt2};
        const double d0 = target[0] - stran[0], d1 = target[1] - stran[1], d3 = target[2] - gamma;
        // Adding the difference back looks idle but is not: in floating point stran + (target -
        // stran) can miss target in the last digit, and the entry gets the old strain and the
        // increment, not the target. Exact equality with the host needs the same rounding.
        const double eps[3] = {stran[0] + d0, stran[1] + d1, (gamma + d3) / sqrt2};
        stran[0] += d0;
        stran[1] += d1;
        gamma += d3;
        double sig[3], c[9];
        ASSERT_EQ(model.integrate(eps, state, state, sig, c, ws), rompoint::Status::converged);

        const auto s = numbers(out[3 * k], "stress");
        const auto xi = numbers(out[3 * k + 1], "xi");
        const auto dd = numbers(out[3 * k + 2], "ddsdde");
        ASSERT_EQ(s.size(), 4u);
        ASSERT_EQ(xi.size(), 5u);
        ASSERT_EQ(dd.size(), 16u);
        for (int m = 0; m < 5; ++m) EXPECT_EQ(xi[m], state[m]) << "step " << k << " mode " << m + 1;
        EXPECT_EQ(s[0], sig[0]);
        EXPECT_EQ(s[1], sig[1]);
        EXPECT_EQ(s[2], 0.0);
        EXPECT_EQ(s[3], sig[2] / sqrt2);
        // ddsdde(i, j) column-major; 11, 22, gamma12 against 11, 22, sqrt2 12.
        EXPECT_EQ(dd[0], c[0]);
        EXPECT_EQ(dd[1 + 4 * 0], c[1]);
        EXPECT_EQ(dd[3 + 4 * 0], c[2] / sqrt2);
        // A derivative by gamma: the model's shear strain is gamma / sqrt2, so the column gets one
        // factor 1 / sqrt2. c[6] is row 0, column 2 of the 3 x 3 tangent.
        EXPECT_EQ(dd[0 + 4 * 3], c[6] / sqrt2);
        // Row and column both convert here, and 1 / sqrt2 twice makes 0.5.
        EXPECT_EQ(dd[3 + 4 * 3], c[8] * 0.5);
        for (int j = 0; j < 4; ++j) {
            EXPECT_EQ(dd[2 + 4 * j], 0.0);
            EXPECT_EQ(dd[j + 4 * 2], 0.0);
        }
        // rompoint's own run: the stresses to the rounding of the conversion.
        for (int a = 0; a < 3; ++a) {
            const double ref = sigeps[3 * k + a] * (a == 2 ? 1 / sqrt2 : 1.0);
            // The allowance grows with the stress, for 200 about 2e-10, and the added 1 keeps it
            // above zero where the stress itself is zero.
            EXPECT_NEAR(s[a == 2 ? 3 : a], ref, 1e-12 * (std::fabs(ref) + 1.0)) << "step " << k;
        }
        bool same = true;
        for (int m = 0; m < 5; ++m) {
            EXPECT_NEAR(xi[m], xi_golden[5 * (k - 1) + m], 1e-14) << "step " << k;
            same = same && xi[m] == xi_golden[5 * (k - 1) + m];
        }
        // Counted for the printed summary only; a step that differs in the last digit does not
        // fail the test as long as it is within 1e-14.
        xi_same_as_rompoint += same;
    }
    std::printf("steps whose mode coefficients equal rompoint's to the last digit: %d of 80\n", xi_same_as_rompoint);
}

// Three setups the entry has to refuse: a model folder that does not exist, a props(1) that is not
// a whole number, and component counts that do not fit. Each must set pnewdt to -1, leave a
// message and write no state.
TEST(ApiUmat, SetupErrorsGoThroughPnewdtAndTheMessage) {
    ::setenv("ROMPOINT_MODEL_7", "/nonexistent/model", 1);
    double stress[4] = {}, statev[100] = {}, ddsdde[16] = {}, scalar = 0, stran[4] = {}, dstran[4] = {1e-3, 0, 0, 0};
    double props[1] = {7.0}, coords[3] = {}, drot[9] = {}, dfgrd[9] = {}, time[2] = {}, pnewdt = 1;
    int ndi = 3, nshr = 1, ntens = 4, nstatv = 100, nprops = 1, noel = 1, npt = 1, one = 1;
    const auto call = [&] {
        // Reset before each call, so a -1 left from the previous one cannot pass for a new
        // refusal. The lambda captures by reference and thus sees the props and ntens changed
        // between calls.
        pnewdt = 1;
        rompoint_umat_(stress, statev, ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar, stran,
                       dstran, time, &scalar, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens, &nstatv,
                       props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &noel, &npt, &one, &one, &one,
                       &one, 1);
    };
    call();
    EXPECT_EQ(pnewdt, -1.0);
    EXPECT_EQ(std::string(rompoint_message())
                  .rfind("rompoint_umat: the model of ROMPOINT_MODEL_7: /nonexistent/model: modes_micro.dat: ", 0),
              0u)
        << rompoint_message();
    props[0] = 2.5;
    call();
    EXPECT_EQ(pnewdt, -1.0);
    EXPECT_NE(std::string(rompoint_message()).find("props(1)"), std::string::npos);
    props[0] = 0;
    // nshr stays 1, so the counts contradict each other: 3 direct and 1 shear component make 4,
    // not 6.
    ntens = 6;
    call();
    EXPECT_EQ(pnewdt, -1.0);
    EXPECT_EQ(std::string(rompoint_message()),
              "rompoint_umat: plane strain only (ntens = 4, ndi = 3, nshr = 1); got ntens = 6, ndi = 3, nshr = 1");
    for (double v : statev) EXPECT_EQ(v, 0.0);
    EXPECT_EQ(rompoint_umat_nstatv(7), -1);
}

// Drives the entry along the path up to an increment that does not converge. The host's side of
// the contract is played here: stran holds the strain at the start, dstran the increment, and
// stran moves on after the call.
TEST(ApiUmat, DivergingIncrementAsksForASmallerOneAndKeepsTheState) {
    romtest::TempDir d;
    romtest::copy_folder(romtest::data_dir() / "golden" / "tiny3m" / "input", d.path());
    romtest::write_file(d / "modeldata.dat", "unstable\n4\n0.8888888888888888\n2\n-0.7\n");
    ::setenv("ROMPOINT_MODEL_3", d.path().c_str(), 1);
    const int nstatv = rompoint_umat_nstatv(3);
    ASSERT_EQ(nstatv, 3 + 4 * 7);
    std::vector<double> statev(static_cast<std::size_t>(nstatv));
    double stress[4] = {}, ddsdde[16] = {}, scalar = 0, stran[4] = {}, dstran[4] = {};
    double props[1] = {3.0}, coords[3] = {}, drot[9] = {}, dfgrd[9] = {}, time[2] = {}, pnewdt = 1;
    int ndi = 3, nshr = 1, ntens = 4, nprops = 1, noel = 1, npt = 1, one = 1;
    const auto path = rom::driver_strain_path();
    for (int k = 1; k <= 21; ++k) {
        const double target[4] = {path[k - 1][0], path[k - 1][1], 0, path[k - 1][2] * 1.4142135623730951};
        for (int i = 0; i < 4; ++i) dstran[i] = target[i] - stran[i];
        // Taken anew before each call, since statev is updated in place; the copy that gets
        // compared is the one from before increment 21.
        const std::vector<double> before = statev;
        const double stress_before = stress[0];
        pnewdt = 1;
        rompoint_umat_(stress, statev.data(), ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar,
                       stran, dstran, time, &scalar, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens,
                       &nstatv, props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &noel, &npt, &one, &one,
                       &one, &k, 1);
        if (k < 21) {
            ASSERT_EQ(pnewdt, 1.0) << k;
        } else {
            // Unlike the -1 of a setup error, 0.5 asks the host to repeat the increment with half
            // the step, and this works only if the state and the stress are those from before the
            // call.
            EXPECT_EQ(pnewdt, 0.5);
            EXPECT_EQ(statev, before);
            EXPECT_EQ(stress[0], stress_before);
            EXPECT_STREQ(rompoint_message(), "Stop: Newton not converging.");
        }
        for (int i = 0; i < 4; ++i) stran[i] += dstran[i];
    }
}

// Many threads of a host enter the entry at once, the first time for their
// model: it is loaded once, and every thread's path is the serial one.
TEST(ApiThreads, UserMaterialFromManyThreadsAtOnceAgreesWithOneThread) {
    const std::string model_dir = (romtest::data_dir() / "golden" / "g5" / "input").string();
    ::setenv("ROMPOINT_MODEL_8", model_dir.c_str(), 1);
    // Loaded through the C++ interface, so the state size is known without a call into the
    // user-material side before the threads start.
    const int nstatv = rompoint::Model::load(model_dir).state_size();
    const auto path = rom::driver_strain_path();
    // Stress and state variables after every increment of the path.
    const auto run_path = [&](std::vector<double>& out) {
        std::vector<double> statev(static_cast<std::size_t>(nstatv), 0.0);
        double stress[4] = {}, ddsdde[16] = {}, scalar = 0, stran[4] = {}, props[1] = {8.0}, coords[3] = {};
        double drot[9] = {}, dfgrd[9] = {}, time[2] = {}, pnewdt = 1;
        int ndi = 3, nshr = 1, ntens = 4, nprops = 1, noel = 1, npt = 1, one = 1;
        const double sqrt2 = 1.4142135623730951;
        for (const auto& e : path) {
            const double dstran[4] = {e[0] - stran[0], e[1] - stran[1], 0.0, e[2] * sqrt2 - stran[3]};
            rompoint_umat_(stress, statev.data(), ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar,
                           stran, dstran, time, &scalar, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens,
                           &nstatv, props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &noel, &npt, &one,
                           &one, &one, &one, 1);
            for (int j = 0; j < 4; ++j) stran[j] += dstran[j];
            // Each increment appends 4 stresses, the state variables and pnewdt, so a difference
            // at any increment shows and not just one at the end.
            out.insert(out.end(), stress, stress + 4);
            out.insert(out.end(), statev.begin(), statev.end());
            out.push_back(pnewdt);
        }
    };
    // All eight vectors exist before the first thread starts; growing runs later could move the
    // elements the threads write to.
    std::vector<std::vector<double>> runs(8);
    std::atomic<int> waiting{static_cast<int>(runs.size())};
    std::vector<std::thread> threads;
    for (auto& r : runs)
        threads.emplace_back([&] {
            // Each thread counts itself down and waits for zero, so the last to arrive releases
            // them all and their first calls fall close together.
            for (--waiting; waiting > 0;) std::this_thread::yield();  // all start together
            run_path(r);
        });
    for (auto& t : threads) t.join();
    // The serial run comes after the threads, so that it cannot load the model for them.
    std::vector<double> serial;
    run_path(serial);
    ASSERT_EQ(serial.size(), 80u * (4u + nstatv + 1u));
    for (const auto& r : runs) EXPECT_EQ(r, serial);
}

// A 3-D model through every interface: the C++ and C calls, the
// user-material entry in this process and from a Fortran host give the same
// bits along one path (the host's engineering shears converted as the entry
// converts them); the entry's 6 x 6 ddsdde against central differences of
// its stress.
TEST(ApiUmat, ThreeDimensionalModelGivesTheSameBitsInEveryInterface) {
    romtest::TempDir d;
    romtest::write_model3d(d.path(), false);
    const std::string model_dir = d.path().string();
    const rompoint::Model model = rompoint::Model::load(model_dir);
    ASSERT_EQ(model.component_count(), 6);
    rompoint_model* cm = nullptr;
    ASSERT_EQ(rompoint_model_load(model_dir.c_str(), &cm), ROMPOINT_CONVERGED);
    EXPECT_EQ(rompoint_model_components(cm), 6);
    const std::size_t k = model.state_size();
    ::setenv("ROMPOINT_MODEL_9", model_dir.c_str(), 1);
    ASSERT_EQ(rompoint_umat_nstatv(9), static_cast<int>(k));

    // The host's strains 11 22 33 gamma12 gamma13 gamma23: loading to step 20, then back.
    constexpr int steps = 30;
    // The last three are engineering shears. The factor sin(1.571 * t) peaks near 1 at t = 1, step
    // 20, and has come back to about 0.71 at step 30.
    const double dir[6] = {0.004, -0.001, 0.0015, 0.012, -0.01, 0.008};
    std::vector<std::array<double, 6>> path;
    std::string text;
    double t = 0.05;
    for (int s = 1; s <= steps; ++s, t += 0.05) {
        std::array<double, 6> h{};
        for (int c = 0; c < 6; ++c) h[static_cast<std::size_t>(c)] = dir[c] * std::sin(1.571 * t);
        path.push_back(h);
        char line[256];
        // 17 significant digits are enough to bring a double back exactly, so the Fortran host can
        // read the very strains used here.
        std::snprintf(line, sizeof line, "%.17g %.17g %.17g %.17g %.17g %.17g\n", h[0], h[1], h[2], h[3], h[4], h[5]);
        text += line;
    }
    romtest::write_file(d / "path6.dat", text);

    const double sqrt2 = 1.4142135623730951;
    // The model orders its shears 23, 13, 12 and the host 12, 13, 23, hence the reversed last
    // three.
    const int slot[6] = {0, 1, 2, 5, 4, 3};  // host component h at slot[h] of the model's six
    rompoint::Workspace ws(model);
    std::vector<double> state(k), cstate(k), statev(k);
    model.initial_state(state);
    cstate = state;
    statev = state;
    double stran[6] = {}, stress[6] = {}, ddsdde[36] = {}, scalar = 0, props[1] = {9.0}, coords[3] = {};
    double drot[9] = {}, dfgrd[9] = {}, time[2] = {}, dtime = 1, pnewdt = 1;
    int ndi = 3, nshr = 3, ntens = 6, nstatv = static_cast<int>(k), nprops = 1, one = 1;
    const auto umat = [&](double* s, double* sv, double* D, const double* st, const double* dst) {
        pnewdt = 1;
        rompoint_umat_(s, sv, D, &scalar, &scalar, &scalar, &scalar, s, s, &scalar, st, dst, time, &dtime, &scalar,
                       &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens, &nstatv, props, &nprops, coords, drot,
                       &pnewdt, &scalar, dfgrd, dfgrd, &one, &one, &one, &one, &one, &one, 1);
        return pnewdt;
    };
    std::vector<double> entry;  // the in-process entry's lines, as the host prints them
    double worst = 0;
    for (int s = 1; s <= steps; ++s) {
        const std::array<double, 6>& target = path[static_cast<std::size_t>(s - 1)];
        double dstran[6], eps[6], sig[6], ctan[36], csig[6], cctan[36];
        for (int h = 0; h < 6; ++h) dstran[h] = target[static_cast<std::size_t>(h)] - stran[h];
        for (int h = 0; h < 6; ++h) {
            const double e = stran[h] + dstran[h];
            // Shears lose one factor sqrt2: a gamma of 0.012 is 0.008485 in the model's component.
            eps[slot[h]] = h < 3 ? e : e / sqrt2;
        }
        ASSERT_EQ(model.integrate(eps, state, state, sig, ctan, ws), rompoint::Status::converged) << s;
        ASSERT_EQ(rompoint_integrate(cm, nullptr, eps, cstate.data(), cstate.data(), csig, cctan), ROMPOINT_CONVERGED);
        // memcmp is stricter than == on doubles: it tells -0.0 from 0.0.
        EXPECT_EQ(std::memcmp(sig, csig, sizeof sig), 0) << s;
        EXPECT_EQ(std::memcmp(ctan, cctan, sizeof ctan), 0) << s;
        EXPECT_EQ(cstate, state) << s;

        // The entry's tangent against central differences of its stress, from the step's start.
        if (s == 12 || s == 25) {
            double scale = 0;
            // The probes work on copies of statev and on stress arrays of their own, so the real
            // step below still starts from the untouched state. Step 12 is on the way up, step 25
            // on the way back.
            std::vector<double> sv0 = statev;
            double s0[6], D0[36];
            ASSERT_EQ(umat(s0, sv0.data(), D0, stran, dstran), 1.0);
            for (double v : D0) scale = std::max(scale, std::fabs(v));
            const double step = 1e-8;
            for (int j = 0; j < 6; ++j) {
                double dp[6], dm[6], sp[6], sm[6], D[36];
                std::copy(dstran, dstran + 6, dp);
                std::copy(dstran, dstran + 6, dm);
                dp[j] += step;
                dm[j] -= step;
                std::vector<double> svp = statev, svm = statev;
                ASSERT_EQ(umat(sp, svp.data(), D, stran, dp), 1.0);
                ASSERT_EQ(umat(sm, svm.data(), D, stran, dm), 1.0);
                // Column j of D0 is checked row by row against the stress difference over 2e-8.
                // Dividing by the largest entry of D0 gives one common measure, so that small
                // entries are not judged by their own size.
                for (int i = 0; i < 6; ++i)
                    worst = std::max(worst, std::fabs(D0[i + 6 * j] - (sp[i] - sm[i]) / (2 * step)) / scale);
            }
        }
        ASSERT_EQ(umat(stress, statev.data(), ddsdde, stran, dstran), 1.0) << rompoint_message();
        for (int h = 0; h < 6; ++h) stran[h] = stran[h] + dstran[h];
        for (int h = 0; h < 6; ++h) {
            const double expect = h < 3 ? sig[slot[h]] : sig[slot[h]] / sqrt2;
            EXPECT_EQ(std::memcmp(&stress[h], &expect, sizeof expect), 0) << s << " " << h;
        }
        EXPECT_EQ(statev, state) << s;
        // Same order as the host's three lines per step, since both sequences are compared as one
        // block at the end.
        entry.insert(entry.end(), stress, stress + 6);
        entry.insert(entry.end(), statev.begin(), statev.end());
        entry.insert(entry.end(), ddsdde, ddsdde + 36);
    }
    EXPECT_LT(worst, 1e-5);
    // An error of exactly zero would suggest that the differences were never taken.
    EXPECT_GT(worst, 0.0);
    // The plastic phase has flowed: the checks cover plastic steps.
    EXPECT_TRUE(std::any_of(statev.begin() + model.modes(), statev.end(), [](double v) { return v != 0.0; }));
    EXPECT_GT(ddsdde[3 + 6 * 3], 0.0);  // a shear entry: the host's 12 row and column
    rompoint_model_free(cm);

    // The Fortran host: the same numbers, printed to the last bit.
    ::setenv("ROMPOINT_MODEL", model_dir.c_str(), 1);
    const auto r = romtest::run("umat_path3d", d.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u + 3u * steps) << r.out;
    EXPECT_EQ(out[0], "nstatv " + std::to_string(k));
    std::vector<double> host;
    for (std::size_t i = 1; i < out.size(); ++i) {
        const char* head = i % 3 == 1 ? "stress" : i % 3 == 2 ? "statev" : "ddsdde";
        const std::vector<double> v = numbers(out[i], head);
        host.insert(host.end(), v.begin(), v.end());
    }
    // Has to stop the test on a mismatch, as memcmp below reads host.size() values from both.
    ASSERT_EQ(host.size(), entry.size());
    EXPECT_EQ(std::memcmp(host.data(), entry.data(), sizeof(double) * host.size()), 0);
}

// Model 10 is 3-D and model 11 plane strain. Each is first called with the other's component
// counts and refused; then model 10 gets the right ones and answers.
TEST(ApiUmat, ThePlaneAndTheSolidEntryRefuseTheOtherModel) {
    romtest::TempDir d;
    romtest::write_model3d(d.path(), true);
    ::setenv("ROMPOINT_MODEL_10", d.path().c_str(), 1);
    ::setenv("ROMPOINT_MODEL_11", (romtest::data_dir() / "golden" / "tiny3m" / "input").c_str(), 1);
    double stress[6] = {}, statev[100] = {}, ddsdde[36] = {}, scalar = 0, stran[6] = {}, dstran[6] = {1e-3};
    double props[1] = {10.0}, coords[3] = {}, drot[9] = {}, dfgrd[9] = {}, time[2] = {}, pnewdt = 1;
    int ndi = 3, nshr = 1, ntens = 4, nstatv = 100, nprops = 1, one = 1;
    const auto call = [&] {
        pnewdt = 1;
        rompoint_umat_(stress, statev, ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar, stran,
                       dstran, time, &scalar, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens, &nstatv,
                       props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &one, &one, &one, &one, &one,
                       &one, 1);
    };
    call();
    EXPECT_EQ(pnewdt, -1.0);
    EXPECT_EQ(std::string(rompoint_message()), "rompoint_umat: the model " + d.path().string() +
                                                   " is 3-D (ntens = 6, ndi = 3, nshr = 3); the material point has "
                                                   "ntens = 4, ndi = 3, nshr = 1");
    props[0] = 11.0;
    ntens = 6;
    nshr = 3;
    call();
    EXPECT_EQ(pnewdt, -1.0);
    EXPECT_EQ(std::string(rompoint_message()),
              "rompoint_umat: the model " + (romtest::data_dir() / "golden" / "tiny3m" / "input").string() +
                  " is plane strain (ntens = 4, ndi = 3, nshr = 1); the material point has ntens = 6, ndi = 3, "
                  "nshr = 3");
    for (double v : statev) EXPECT_EQ(v, 0.0);
    // The homogeneous model's entry: the law's stress, 22 and 33 alike.
    props[0] = 10.0;
    // ntens = 6 and nshr = 3 are still set from the call before, which is what this model needs.
    // Only the 11 strain is nonzero, so no shear stress arises either.
    call();
    EXPECT_EQ(pnewdt, 1.0);
    EXPECT_GT(stress[0], 0.0);
    EXPECT_EQ(stress[1], stress[2]);
    EXPECT_EQ(stress[3], 0.0);
}
