// The C interface: the same numbers as the C++ one, statuses and messages
// for every failure, null pointers refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "reduced/driver.h"
#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

namespace {

// The string is returned by value, so g5().c_str() stays valid only until the end of the full
// expression: enough for a load call, but not a pointer to keep.
std::string g5() { return (romtest::data_dir() / "golden" / "g5" / "input").string(); }

}  // namespace

// Three runs follow the same strains side by side: C with its own workspace (a), C with a null
// workspace (c) and C++ (b). Stresses and tangents are compared byte for byte, so even a
// last-digit difference fails.
TEST(ApiC, DriversPathEqualsTheCppInterface) {
    rompoint_model* m = nullptr;
    ASSERT_EQ(rompoint_model_load(g5().c_str(), &m), ROMPOINT_CONVERGED);
    const rompoint::Model model = rompoint::Model::load(g5());
    EXPECT_EQ(rompoint_model_modes(m), 5);
    EXPECT_EQ(rompoint_model_phases(m), 2);
    EXPECT_EQ(rompoint_model_sample_points(m, 1), 5);
    EXPECT_EQ(rompoint_model_sample_points(m, 2), 4);
    // Phases are numbered from 1; an index past the second yields 0 points.
    EXPECT_EQ(rompoint_model_sample_points(m, 3), 0);
    // The total is 40, the literal used below for buffer sizes and strides, so a mismatch must
    // stop the test here.
    ASSERT_EQ(rompoint_state_size(m), 5 + 7 * 5);

    rompoint_workspace* ws = nullptr;
    ASSERT_EQ(rompoint_workspace_new(m, &ws), ROMPOINT_CONVERGED);
    std::vector<double> a(40), b(40), c(40);
    rompoint_initial_state(m, a.data());
    rompoint_initial_state(m, c.data());
    model.initial_state(b);
    EXPECT_EQ(a, b);
    rompoint::Workspace cws(model);
    for (const auto& e : rom::driver_strain_path()) {
        double s1[3], t1[9], s2[3], t2[9], s3[3], t3[9];
        // The state is passed as both input and output, so each step starts from the result of the
        // one before.
        ASSERT_EQ(rompoint_integrate(m, ws, e.data(), a.data(), a.data(), s1, t1), ROMPOINT_CONVERGED);
        ASSERT_EQ(rompoint_integrate(m, nullptr, e.data(), c.data(), c.data(), s3, t3), ROMPOINT_CONVERGED);
        ASSERT_EQ(model.integrate(e, b, b, s2, t2, cws), rompoint::Status::converged);
        EXPECT_EQ(std::memcmp(s1, s2, sizeof s1), 0);
        EXPECT_EQ(std::memcmp(t1, t2, sizeof t1), 0);
        EXPECT_EQ(std::memcmp(s3, s2, sizeof s3), 0);
        EXPECT_EQ(a, b);
        EXPECT_EQ(c, b);
    }

    // The batch call: the serial results, statuses as ints.
    const long n = 300;
    // Arrays are packed point by point: point i starts at 3 * i for strains and stresses, 40 * i
    // for states and 9 * i for tangents.
    std::vector<double> eps(3 * n), st(40 * n), sig(3 * n), tan(9 * n);
    std::vector<int> status(n, -1);
    const auto path = rom::driver_strain_path();
    for (long i = 0; i < n; ++i) {
        const auto& e = path[static_cast<std::size_t>(i % 80)];
        // The path has 80 steps, so indices wrap; the factor keeps repeats distinct. Points 0 and
        // 80 share a step but are scaled by 1 and 1.08.
        for (int j = 0; j < 3; ++j) eps[3 * i + j] = e[j] * (1 + 0.001 * static_cast<double>(i));
        rompoint_initial_state(m, st.data() + 40 * i);
    }
    // This is the second component of point 17, which the message below, counting from 1, calls
    // component 2.
    eps[3 * 17 + 1] = NAN;
    // The states are copied before either run, because both update them in place and must start
    // alike.
    std::vector<double> serial_st = st, serial_sig(3 * n), serial_tan(9 * n);
    for (long i = 0; i < n; ++i) {
        const int s = rompoint_integrate(m, ws, &eps[3 * i], &serial_st[40 * i], &serial_st[40 * i], &serial_sig[3 * i],
                                         &serial_tan[9 * i]);
        EXPECT_EQ(s, i == 17 ? ROMPOINT_INVALID_ARGUMENT : ROMPOINT_CONVERGED);
    }
    // Points 18 to 299 have succeeded since the failure, so a successful call must leave the
    // earlier message standing.
    EXPECT_STREQ(rompoint_message(), "integrate: strain component 2 is nan, not a finite number");
    rompoint_pool* pool = nullptr;
    ASSERT_EQ(rompoint_pool_new(3, &pool), ROMPOINT_CONVERGED);
    EXPECT_EQ(rompoint_pool_threads(pool), 3);
    EXPECT_EQ(rompoint_integrate_batch(m, pool, n, eps.data(), st.data(), st.data(), sig.data(), tan.data(), status.data()),
              1);
    EXPECT_EQ(status[17], ROMPOINT_INVALID_ARGUMENT);
    EXPECT_EQ(status[16], ROMPOINT_CONVERGED);
    // Point 17 is included here: a NaN leaking into its state would fail, since NaN never equals
    // itself.
    EXPECT_EQ(st, serial_st);
    // These copies take point 17 out of the two byte comparisons, which then judge the other 299
    // points.
    for (int j = 0; j < 3; ++j) sig[3 * 17 + j] = serial_sig[3 * 17 + j];  // untouched either way
    for (int j = 0; j < 9; ++j) tan[9 * 17 + j] = serial_tan[9 * 17 + j];
    EXPECT_EQ(std::memcmp(sig.data(), serial_sig.data(), 8 * sig.size()), 0);
    EXPECT_EQ(std::memcmp(tan.data(), serial_tan.data(), 8 * tan.size()), 0);
    // A negative count returns -1, while an empty batch returns 0 even with null arrays.
    EXPECT_EQ(rompoint_integrate_batch(m, pool, -1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
    EXPECT_EQ(rompoint_integrate_batch(m, pool, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);

    rompoint_pool_free(pool);
    rompoint_workspace_free(ws);
    rompoint_model_free(m);
}

TEST(ApiC, FailuresAreStatusesWithMessages) {
    // A non-null junk value shows that a failed load resets the handle; starting from null would
    // prove nothing.
    rompoint_model* m = reinterpret_cast<rompoint_model*>(1);
    EXPECT_EQ(rompoint_model_load("/nonexistent/model", &m), ROMPOINT_LOAD_ERROR);
    EXPECT_EQ(m, nullptr);
    EXPECT_NE(std::string(rompoint_message()).find("modes_micro.dat"), std::string::npos) << rompoint_message();
    EXPECT_EQ(rompoint_model_load(nullptr, &m), ROMPOINT_INVALID_ARGUMENT);
    EXPECT_STREQ(rompoint_message(), "rompoint_model_load: a null pointer");
    double x[9] = {};
    EXPECT_EQ(rompoint_integrate(nullptr, nullptr, x, x, x, x, x), ROMPOINT_INVALID_ARGUMENT);
    rompoint_pool* pool = nullptr;
    EXPECT_EQ(rompoint_pool_new(-2, &pool), ROMPOINT_INVALID_ARGUMENT);
    EXPECT_EQ(pool, nullptr);
    EXPECT_STREQ(rompoint_status_name(ROMPOINT_CONVERGED), "converged");
    EXPECT_STREQ(rompoint_status_name(ROMPOINT_SINGULAR), "singular reduced matrix");
    EXPECT_STREQ(rompoint_status_name(ROMPOINT_LOAD_ERROR), "load error");
    EXPECT_STREQ(rompoint_status_name(99), "unknown status");
    rompoint_model_free(nullptr);  // as free() does
}

// Threads sharing one model handle, each with the workspace the library
// keeps for it; a failure in one thread is that thread's message alone.
TEST(ApiThreads, CInterfaceSharedModelAndMessagesPerThread) {
    rompoint_model* m = nullptr;
    ASSERT_EQ(rompoint_model_load(g5().c_str(), &m), ROMPOINT_CONVERGED);
    const std::size_t k = static_cast<std::size_t>(rompoint_state_size(m));
    // Appends 12 + k numbers per step. A failed step returns early and leaves the output short,
    // which the size check or the comparison with the serial run then exposes.
    const auto run_path = [&](std::vector<double>& out) {
        std::vector<double> state(k);
        rompoint_initial_state(m, state.data());
        for (const auto& e : rom::driver_strain_path()) {
            double sig[3], tan[9];
            if (rompoint_integrate(m, nullptr, e.data(), state.data(), state.data(), sig, tan) != ROMPOINT_CONVERGED)
                return;
            out.insert(out.end(), sig, sig + 3);
            out.insert(out.end(), tan, tan + 9);
            out.insert(out.end(), state.begin(), state.end());
        }
    };
    std::vector<double> serial;
    run_path(serial);
    // Without this check, runs that all stopped at the same step would still compare equal.
    ASSERT_EQ(serial.size(), 80 * (12 + k));
    // Both vectors get their full size before any thread starts, so each thread writes only its
    // own element and nothing reallocates.
    std::vector<std::vector<double>> runs(6);
    std::vector<std::string> messages(runs.size());
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < runs.size(); ++t)
        threads.emplace_back([&, t] {
            // Odd threads fail once before their run, which must still match the serial one, so
            // the failure may not disturb later steps.
            if (t % 2 == 1) {  // a strain that cannot converge first
                std::vector<double> state(k);
                rompoint_initial_state(m, state.data());
                const double bad[3] = {NAN, 0.0, 0.0};
                double sig[3], tan[9];
                EXPECT_EQ(rompoint_integrate(m, nullptr, bad, state.data(), state.data(), sig, tan),
                          ROMPOINT_INVALID_ARGUMENT);
            }
            run_path(runs[t]);
            // The message has to be read inside the thread that owns it; after the join, the main
            // thread would get its own.
            messages[t] = rompoint_message();
        });
    // Joining comes before the results are read and the shared model is freed.
    for (auto& t : threads) t.join();
    for (std::size_t t = 0; t < runs.size(); ++t) {
        EXPECT_EQ(runs[t], serial) << t;
        EXPECT_EQ(messages[t], t % 2 == 1 ? "integrate: strain component 1 is nan, not a finite number" : "") << t;
    }
    rompoint_model_free(m);
}
