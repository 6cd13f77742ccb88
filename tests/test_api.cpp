// The public C++ interface: the driver's run through it byte for byte, the
// state stored and restored, failures as statuses with the state kept, the
// batch call against the serial loop.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#include "toolkit/ffwrite.h"
#include "reduced/driver.h"
#include "rompoint/rompoint.hpp"
#include "rompoint/rompoint.h"
#include "testutil.h"

using romtest::lines_of;
using romtest::read_file;
using rompoint::Model;
using rompoint::Status;
using rompoint::Workspace;

namespace {

// Checks loading and integration against golden files, against serial runs and against fixed
// expectations. The caller's vector carries the state from step to step, mostly read and written
// in place; a model is const and can be shared, while a workspace goes with one model and holds
// the message of the last call. drive records a stretch of the driver's strain path for comparing
// whole, split and threaded runs, and make_points builds the batch that is compared with the
// serial loop. The global new and delete are replaced for the whole program, but count allocations
// just while a flag is on.
std::filesystem::path golden(const char* name) { return romtest::data_dir() / "golden" / name; }

// Flat arrays to which each step appends 3 stresses, 9 tangent entries and one whole state. In a
// run from step 1, step k has its stresses from 3 (k - 1) and its tangent from 9 (k - 1), so step
// 41 starts at 120 and 360.
struct Steps {
    std::vector<double> sig, ctan, states;  // per step
};

// The driver's 80 steps through Model::integrate, from `state`.
Steps drive(const Model& model, std::vector<double> state, int first = 1, int last = 80) {
    // Local to the call, so that several threads can run drive on one model at the same time.
    Workspace ws(model);
    const auto path = rom::driver_strain_path();
    Steps r;
    for (int k = first; k <= last; ++k) {
        double sig[3], ctan[9];
        // Steps count from 1 and the path from 0. This is EXPECT because ASSERT needs a function
        // returning void; after a failed step the loop goes on.
        EXPECT_EQ(model.integrate(path[k - 1], state, state, sig, ctan, ws), Status::converged) << ws.message();
        r.sig.insert(r.sig.end(), sig, sig + 3);
        r.ctan.insert(r.ctan.end(), ctan, ctan + 9);
        r.states.insert(r.states.end(), state.begin(), state.end());
    }
    return r;
}

// A copy of tiny3m whose elastic phase has a negative volume fraction: the
// reduced problem loses its solution at step 21.
struct Unstable {
    romtest::TempDir dir;
    Unstable() {
        romtest::copy_folder(golden("tiny3m") / "input", dir.path());
        // Written after the copy, so that this is the modeldata.dat that stays in the folder.
        romtest::write_file(dir / "modeldata.dat", "unstable\n4\n0.8888888888888888\n2\n-0.7\n");
    }
};

}  // namespace

class ApiGolden : public ::testing::TestWithParam<const char*> {};

// rompoint's whole output, but for its banner and clock, and its two result
// files, from the library with a sink.
TEST_P(ApiGolden, TheDriversRunThroughTheLibraryIsByteForByte) {
    const auto g = golden(GetParam());
    std::ostringstream out;
    const Model model = Model::load((g / "input").string(), &out);
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    // The length is one value per mode plus 7 for each point counted by sample_points(1). The
    // first modes() values are the ones the xi lines below take.
    EXPECT_EQ(model.state_size(), static_cast<std::size_t>(model.modes() + 7 * model.sample_points(1)));

    Workspace ws(model);
    // The stress-strain text opens with a line of zeros for the unloaded start, so it ends with 81
    // lines after 80 steps; xi starts empty and ends with 80.
    std::string sigeps = (rom::Line() << 0.0 << 0.0 << 0.0 << 0.0 << 0.0 << 0.0).str() + "\n", xi;
    out << (rom::Line() << "istp=" << 1).str() << "\n";
    const auto path = rom::driver_strain_path();
    for (int k = 1; k <= 80; ++k) {
        const auto& e = path[k - 1];
        double sig[3], ctan[9];
        ASSERT_EQ(model.integrate(e, state, state, sig, ctan, ws, &out), Status::converged);
        sigeps += (rom::Line() << e[0] << sig[0] << e[1] << sig[1] << e[2] << sig[2]).str() + "\n";
        xi += rom::Line().reals(std::span<const double>(state).first(model.modes())).str() + "\n";
        // Announces the next step, after the lines integrate wrote to the sink for this one. The
        // last pass writes istp=81 although no step 81 follows, and the expected text has to hold
        // that line too.
        out << (rom::Line() << "istp=" << k + 1).str() << "\n";
    }
    std::string expected;
    const auto lines = lines_of(read_file(g / "expected" / "rompoint.stdout"));
    for (std::size_t i = 8; i < lines.size(); ++i) expected += lines[i] + "\n";  // the banner apart
    EXPECT_EQ(out.str(), expected);
    EXPECT_EQ(sigeps, read_file(g / "expected" / "sigeps.dat"));
    EXPECT_EQ(xi, read_file(g / "expected" / "xi.dat"));
}

// Each name is a folder under golden. A new model needs its input folder and, under expected,
// rompoint.stdout, sigeps.dat and xi.dat.
INSTANTIATE_TEST_SUITE_P(Models, ApiGolden, ::testing::Values("tiny3m", "g5"));

TEST(Api, StateStoredAndRestoredHalfWayEqualsOneRun) {
    const Model model = Model::load((golden("g5") / "input").string());
    std::vector<double> start(model.state_size());
    model.initial_state(start);
    const Steps whole = drive(model, start);
    const Steps first = drive(model, start, 1, 40);
    // The state travels as plain doubles, through text and back.
    std::vector<double> stored(first.states.end() - static_cast<std::ptrdiff_t>(model.state_size()), first.states.end());
    std::ostringstream text;
    // 17 significant digits are enough to bring any finite double back exactly; with the default
    // of 6 the comparison below would fail.
    text.precision(17);
    for (double v : stored) text << v << "\n";
    std::istringstream back(text.str());
    std::vector<double> restored;
    for (double v; back >> v;) restored.push_back(v);
    ASSERT_EQ(restored, stored);
    // The model is loaded afresh, so the restored state is all that the second half takes over
    // from the first.
    const Steps second = drive(Model::load((golden("g5") / "input").string()), restored, 41, 80);
    // Leaves out the first 40 steps: 3 * 40 = 120 stresses and 9 * 40 = 360 tangent entries. The
    // states are counted from the end instead, as their length depends on the model.
    EXPECT_EQ(std::vector<double>(whole.sig.begin() + 120, whole.sig.end()), second.sig);
    EXPECT_EQ(std::vector<double>(whole.ctan.begin() + 360, whole.ctan.end()), second.ctan);
    EXPECT_EQ(std::vector<double>(whole.states.end() - static_cast<std::ptrdiff_t>(second.states.size()), whole.states.end()),
              second.states);
}

TEST(Api, DivergingIncrementReportsAndKeepsTheState) {
    Unstable u;
    const Model model = Model::load(u.dir.path().string());
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    Workspace ws(model);
    const auto path = rom::driver_strain_path();
    double sig[3], ctan[9];
    // Uses path[0] to path[19], so the failing step 21 is path[20] below.
    for (int k = 1; k <= 20; ++k) ASSERT_EQ(model.integrate(path[k - 1], state, state, sig, ctan, ws), Status::converged);
    EXPECT_STREQ(ws.message(), "");
    const std::vector<double> before = state;
    // Recognisable values, to show further down that a failed step leaves the caller's stress and
    // tangent as they were.
    double sig2[3] = {1, 2, 3}, ctan2[9] = {4, 4, 4, 4, 4, 4, 4, 4, 4};
    std::ostringstream lines;
    // In place and into another array: both keep the state at the start.
    EXPECT_EQ(model.integrate(path[20], state, state, sig2, ctan2, ws, &lines), Status::not_converged);
    EXPECT_EQ(state, before);
    // Filled with -1, so it can equal the starting state only if the failing call copied that
    // state into it.
    std::vector<double> other(state.size(), -1.0);
    EXPECT_EQ(model.integrate(path[20], state, other, sig2, ctan2, ws), Status::not_converged);
    EXPECT_EQ(other, before);
    EXPECT_STREQ(ws.message(), "Stop: Newton not converging.");
    EXPECT_EQ(sig2[0], 1.0);
    EXPECT_EQ(sig2[2], 3.0);
    EXPECT_EQ(ctan2[8], 4.0);
    // The sink was given to the first of the two failing calls only, so these 20 lines come from
    // one failed step.
    EXPECT_EQ(lines_of(lines.str()).size(), 20u);
    EXPECT_STREQ(rompoint::status_name(Status::not_converged), "not converged");
    // The workspace is fine afterwards: a smaller step converges.
    EXPECT_EQ(model.integrate(path[19], state, state, sig, ctan, ws), Status::converged);
    // A converged call clears the message the failure had left.
    EXPECT_STREQ(ws.message(), "");
}

TEST(Api, SingularReducedMatrixIsAStatus) {
    romtest::TempDir d;
    romtest::copy_folder(golden("tiny3m") / "input", d.path());
    // A mode that strains no sample point: a zero row and column in the matrix.
    romtest::write_file(d / "aa_1_003.dat", "0 0 0\n0 0 0\n0 0 0\n0 0 0\n");
    romtest::write_file(d / "aa_2_003.dat", "0 0 0\n0 0 0\n");
    const Model model = Model::load(d.path().string());
    std::vector<double> state(model.state_size());
    model.initial_state(state);
    // The call below works in place, so a copy is needed to tell whether the failure touched the
    // state.
    const std::vector<double> before = state;
    Workspace ws(model);
    double sig[3], ctan[9];
    EXPECT_EQ(model.integrate(rom::driver_strain_path()[0], state, state, sig, ctan, ws), Status::singular);
    EXPECT_STREQ(ws.message(), "ERROR: Problems in computing inverse. STOP3!");
    EXPECT_EQ(state, before);
}

TEST(Api, WrongLengthsAndAnotherModelsWorkspaceAreRefused) {
    const Model a = Model::load((golden("tiny3m") / "input").string());
    const Model b = Model::load((golden("g5") / "input").string());
    // One value short of the state this model needs.
    std::vector<double> state(a.state_size()), shorter(a.state_size() - 1);
    a.initial_state(state);
    Workspace wa(a), wb(b);
    double sig[3], ctan[9], eps[3] = {1e-3, 0, 0};
    EXPECT_EQ(a.integrate(eps, shorter, shorter, sig, ctan, wa), Status::invalid_argument);
    EXPECT_EQ(a.integrate(std::span<const double>(eps, 2), state, state, sig, ctan, wa), Status::invalid_argument);
    // The refusal is reported in the workspace that was passed, wb, even though it belongs to the
    // other model.
    EXPECT_EQ(a.integrate(eps, state, state, sig, ctan, wb), Status::invalid_argument);
    EXPECT_STREQ(wb.message(), "integrate: a workspace made for another model");
    EXPECT_EQ(a.integrate(eps, state, state, sig, ctan, wa), Status::converged);
}

TEST(Api, LoadErrorsAreExceptionsNamingTheFile) {
    romtest::TempDir d;
    try {
        Model::load(d.path().string());
        // Reached only if load returns. An exception of another type would not be caught below and
        // would fail the test as well.
        FAIL() << "loaded an empty folder";
    } catch (const rompoint::Error& e) {
        EXPECT_NE(std::string(e.what()).find("modes_micro.dat"), std::string::npos) << e.what();
    }
}

namespace {

// n points along several paths, each at its own stage: a mix of elastic,
// plastic and unloading increments from varied states, one NaN strain.
struct Points {
    // n is the number of points and k the length of one state: point i has its strain at eps[3 i]
    // and its state at states[k i].
    std::size_t n, k;
    std::vector<double> eps, states;
};

// Point i is taken through i % 37 converged or failed steps of a scaled path, and its strain is
// then the next one on that path. Point 40, for example, makes 3 steps at scale 0.9 and gets 0.9 *
// path[3]. As 37 and 101 share no factor, a pair of step count and scale comes back only after
// 3737 points. n must be at least 1 for the NaN entry.
Points make_points(const Model& model, std::size_t n) {
    Points p{n, model.state_size(), {}, {}};
    p.eps.resize(3 * n);
    p.states.resize(p.k * n);
    Workspace ws(model);
    const auto path = rom::driver_strain_path();
    std::vector<double> state(p.k);
    for (std::size_t i = 0; i < n; ++i) {
        model.initial_state(state);
        const int steps = static_cast<int>(i % 37);
        const double scale = 0.5 + 0.01 * static_cast<double>(i % 101);
        double sig[3], ctan[9];
        for (int s = 0; s < steps; ++s) {
            const double e[3] = {scale * path[s][0], scale * path[s][1], scale * path[s][2]};
            model.integrate(e, state, state, sig, ctan, ws);
        }
        std::copy(state.begin(), state.end(), p.states.begin() + static_cast<std::ptrdiff_t>(p.k * i));
        for (int j = 0; j < 3; ++j) p.eps[3 * i + j] = scale * path[steps][j];
    }
    // Replaces the first strain component of the middle point; with 1500 points that is point 750,
    // entry 2250.
    p.eps[3 * (n / 2)] = NAN;
    return p;
}

}  // namespace

TEST(ApiBatch, BitIdenticalToTheSerialLoopForAnyThreadCount) {
    const Model model = Model::load((golden("g5") / "input").string());
    const Points p = make_points(model, 1500);
    const std::size_t n = p.n, k = p.k;

    std::vector<double> sig(3 * n), ctan(9 * n), states(p.states);
    std::vector<Status> status(n);
    Workspace ws(model);
    std::size_t failed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // Input and output are the same span, so after the loop states holds the end states while
        // p.states still has the starting ones for the batch runs.
        const std::span<double> s(states.data() + k * i, k);
        status[i] = model.integrate(std::span(p.eps).subspan(3 * i, 3), s, s, std::span(sig).subspan(3 * i, 3),
                                    std::span(ctan).subspan(9 * i, 9), ws);
        failed += status[i] != Status::converged;
    }
    // The NaN point must be the only failure, or the comparisons below would cover fewer real
    // results than intended.
    ASSERT_EQ(failed, 1u);
    EXPECT_EQ(status[n / 2], Status::invalid_argument);

    for (int threads : {1, 2, 3, 8}) {
        rompoint::ThreadPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        // Filled with -7, so that an entry the batch does not write shows up as a difference.
        std::vector<double> bsig(3 * n, -7.0), bctan(9 * n, -7.0), bstates(k * n, -7.0);
        std::vector<Status> bstatus(n);
        EXPECT_EQ(model.integrate_batch(p.eps, p.states, bstates, bsig, bctan, bstatus, pool), 1u);
        EXPECT_EQ(bstatus, status) << threads;
        // Byte comparison: NaN-free, but signed zeros must match as well.
        bsig[3 * (n / 2)] = sig[3 * (n / 2)];
        // The stress and tangent of the refused NaN point are taken over from the serial run, so
        // what either run left there does not count in the comparison.
        for (int j = 0; j < 3; ++j) bsig[3 * (n / 2) + j] = sig[3 * (n / 2) + j];
        for (int j = 0; j < 9; ++j) bctan[9 * (n / 2) + j] = ctan[9 * (n / 2) + j];
        EXPECT_EQ(std::memcmp(bsig.data(), sig.data(), 8 * bsig.size()), 0) << threads;
        EXPECT_EQ(std::memcmp(bctan.data(), ctan.data(), 8 * bctan.size()), 0) << threads;
        // The states get no such exception: for the NaN point too, the batch must have replaced
        // the -7 with the starting state, as the serial call in place kept it.
        EXPECT_EQ(std::memcmp(bstates.data(), states.data(), 8 * states.size()), 0) << threads;
        // In place too, a second time on the same pool (its workspaces reused).
        std::vector<double> inplace(p.states);
        EXPECT_EQ(model.integrate_batch(p.eps, inplace, inplace, bsig, bctan, bstatus, pool), 1u);
        EXPECT_EQ(std::memcmp(inplace.data(), states.data(), 8 * states.size()), 0) << threads;
    }
}

TEST(ApiBatch, WrongLengthsAreRefusedForEveryPoint) {
    const Model model = Model::load((golden("tiny3m") / "input").string());
    rompoint::ThreadPool pool(2);
    // Two points need 18 tangent entries and get 17; the other arrays have the right length. The
    // statuses start as converged so that the refusal is seen to overwrite both.
    std::vector<double> eps(6), states(2 * model.state_size()), sig(6), ctan(17);
    std::vector<Status> status(2, Status::converged);
    EXPECT_EQ(model.integrate_batch(eps, states, states, sig, ctan, status, pool), 2u);
    EXPECT_EQ(status[0], Status::invalid_argument);
    EXPECT_EQ(status[1], Status::invalid_argument);
}

TEST(ApiThreads, OneModelSharedByThreadsEachWithItsWorkspace) {
    const Model model = Model::load((golden("g5") / "input").string());
    std::vector<double> start(model.state_size());
    model.initial_state(start);
    const Steps serial = drive(model, start);
    // Sized before the threads start, because each thread writes through a reference to its own
    // element and a growing vector would move the elements.
    std::vector<Steps> runs(4);
    std::vector<std::thread> threads;
    for (auto& r : runs) threads.emplace_back([&] { r = drive(model, start); });
    for (auto& t : threads) t.join();
    for (const Steps& r : runs) {
        EXPECT_EQ(r.sig, serial.sig);
        EXPECT_EQ(r.states, serial.states);
    }
}

// Every allocation of this test program while `counting` is on (the
// library's too: its operator new is this one).
namespace {
// Atomic because the pool's threads read the flag and raise the counter while the test thread sets
// and reads them.
std::atomic<bool> counting{false};
std::atomic<long> allocations{0};
}  // namespace

// Every form of new and delete but the aligned ones, so that what one form
// allocates any other may free (the sanitizers check the pairs).
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    // The other forms of new shown here end in this one, so an allocation is counted once
    // whichever form was called. Relaxed order will do, as the counter guards no other data.
    if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which a caller of new would take for a failure, so a size of 0
    // asks for one byte.
    return std::malloc(n ? n : 1);
}
// The ordinary form must not return null, so a failed malloc becomes bad_alloc here.
void* operator new(std::size_t n) {
    if (void* p = operator new(n, std::nothrow)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return operator new(n, std::nothrow); }
// (GCC takes free after an inlined new for a mismatch.)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
// The size is not needed, since free finds the block by its pointer alone.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
#pragma GCC diagnostic pop

TEST(Api, IntegrateAndBatchAllocateNothingOnceSetUp) {
    const Model model = Model::load((golden("g5") / "input").string());
    const std::size_t k = model.state_size();
    std::vector<double> state(k), states(4 * k), eps(12), sig(12), ctan(36);
    model.initial_state(state);
    for (std::size_t i = 0; i < 4; ++i) std::copy(state.begin(), state.end(), states.begin() + static_cast<std::ptrdiff_t>(k * i));
    const auto path = rom::driver_strain_path();
    // The four points get the strains of steps 1, 6, 11 and 16 (path[0], path[5], path[10],
    // path[15]), all from the initial state.
    for (std::size_t i = 0; i < 4; ++i) std::copy(path[5 * i].begin(), path[5 * i].end(), eps.begin() + static_cast<std::ptrdiff_t>(3 * i));
    std::vector<Status> status(4);
    Workspace ws(model);
    rompoint::ThreadPool pool(3);
    model.integrate_batch(eps, states, states, sig, ctan, status, pool);  // the pool's workspaces made
    allocations = 0;
    counting = true;
    for (int s = 0; s < 40; ++s)
        ASSERT_EQ(model.integrate(path[s], state, state, std::span(sig).first(3), std::span(ctan).first(9), ws),
                  Status::converged);
    // Takes the count of the 40 single calls and sets it back to 0 in one go, so that the batch
    // calls are counted apart.
    const long single = allocations.exchange(0);
    for (int r = 0; r < 5; ++r) model.integrate_batch(eps, states, states, sig, ctan, status, pool);
    // Switched off before the checks, so that allocations made by the test framework are not
    // counted.
    counting = false;
    EXPECT_EQ(single, 0);
    EXPECT_EQ(allocations.load(), 0);
    for (Status s : status) EXPECT_EQ(s, Status::converged);
}

// The per-point flag outside_training: none without accuracy.toml; with a
// trained range (training along 12 shear to 0.01) the points beyond its
// equivalent strain, one by one and counted in a batch, through C++ and C.
TEST(Api, OutsideTrainingFlagsThePointsBeyondTheTrainedRange) {
    romtest::TempDir dir;
    using romtest::run;
    // The three commands work in the same folder and build on each other, so their order matters
    // and a failure ends the test.
    ASSERT_EQ(run("rvereduce", dir.path(), "", "mesh --quiet --cells 8 --inclusion-elements 12").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "train --quiet --steps 8 --direction 0,0,0.01").status, 0);
    ASSERT_EQ(run("rvereduce", dir.path(), "", "reduce --quiet --modes 3 --points 6,6").status, 0);
    // Four strains of three components: shear 0.005, shear 0.03, 11 alone at 0.004, and 11 = -22 =
    // 0.02. With the limit near 0.00816 their equivalent strains are about 0.0041, 0.0245, 0.0027
    // and 0.0231, so the second and fourth lie outside.
    const std::vector<double> strains{0.0, 0.0, 0.005, 0.0, 0.0, 0.03, 0.004, 0.0, 0.0, 0.02, -0.02, 0.0};
    std::vector<unsigned char> flags(4, 7);
    {
        const rompoint::Model plain = rompoint::Model::load(dir.path().string());
        EXPECT_FALSE(plain.has_trained_range());
        EXPECT_STREQ(plain.accuracy_summary(), "");
        EXPECT_EQ(plain.outside_training(strains, flags), 0u);
        // Without a trained range the flags are still written, as 0, and do not keep the 7 they
        // started with.
        EXPECT_EQ(flags, (std::vector<unsigned char>{0, 0, 0, 0}));
    }
    // Comes after the block above, which needs the folder before validation; the model is then
    // loaded a second time to pick up the trained range.
    ASSERT_EQ(run("rvereduce", dir.path(), "", "validate --quiet --paths 1 --steps 8 --cycles 1 --threads 1").status, 0);
    const rompoint::Model m = rompoint::Model::load(dir.path().string());
    ASSERT_TRUE(m.has_trained_range());
    // Shear: eps_eq = sqrt(2/3) e3 at the peak 0.01 sin(1.571).
    EXPECT_NEAR(m.trained_equivalent_strain(), std::sqrt(2.0 / 3.0) * 0.01, 1e-9);
    // 11 alone: eps_eq = 2/3 e1 (0.0027 inside); 11 = -22 = 0.02: sqrt(2/3 * 2) 0.02 (outside).
    EXPECT_EQ(m.outside_training(strains, flags), 2u);
    EXPECT_EQ(flags, (std::vector<unsigned char>{0, 1, 0, 1}));
    EXPECT_FALSE(m.outside_training(std::span<const double>(strains).first(3)));
    EXPECT_TRUE(m.outside_training(std::span<const double>(strains).subspan(3, 3)));
    // Twelve strain values need four flags. With three the call reports 0 points, so a result of 0
    // does not by itself mean that the points are inside.
    EXPECT_EQ(m.outside_training(strains, std::span<unsigned char>(flags).first(3)), 0u);  // wrong length

    rompoint_model* cm = nullptr;
    ASSERT_EQ(rompoint_model_load(dir.path().string().c_str(), &cm), 0);
    double eq = 0;
    EXPECT_EQ(rompoint_trained_range(cm, &eq), 1);
    EXPECT_EQ(eq, m.trained_equivalent_strain());
    // The record's one line, as rompoint prints it on loading the model.
    EXPECT_EQ(std::string(m.accuracy_summary()).rfind("accuracy.toml: validated on 3 paths, largest error ", 0), 0u)
        << m.accuracy_summary();
    EXPECT_STREQ(rompoint_accuracy_summary(cm), m.accuracy_summary());
    const auto said = run("rompoint", dir.path(), "\n", "");
    EXPECT_NE(said.out.find(std::string(" ") + m.accuracy_summary() + "\n"), std::string::npos) << said.out;
    std::vector<unsigned char> cflags(4, 7);
    EXPECT_EQ(rompoint_outside_training(cm, 4, strains.data(), cflags.data()), 2);
    EXPECT_EQ(cflags, flags);
    // Unlike the C++ call with a wrong length, the C call answers a negative count with -1, which
    // cannot be mistaken for a number of points.
    EXPECT_EQ(rompoint_outside_training(cm, -1, strains.data(), cflags.data()), -1);
    rompoint_model_free(cm);
}

// The trained range of a 3-D model: the equivalent strain of all six
// components, eps_eq = sqrt(2/3 e':e') (shears sqrt(2) times the tensor
// component); arrays of the plane count refused.
TEST(Api, ThreeDimensionalTrainedRangeTakesSixComponents) {
    romtest::TempDir d;
    romtest::write_model3d(d.path(), true);
    // The limit is written by hand, so the expected flags follow from 0.01 without any training
    // run.
    romtest::write_file(d / "accuracy.toml", "[training]\nmax_equivalent_strain = 0.01\n");
    const Model m = Model::load(d.path().string());
    EXPECT_EQ(m.component_count(), 6);
    // The constant stays at the plane count of 3 even for this model; code that handles both kinds
    // has to size its arrays by component_count().
    EXPECT_EQ(Model::components, 3);
    // 11 alone: 2/3 e; 33 alone the same; sqrt(2) 23 alone: sqrt(2/3) x; a volume change: none.
    const std::vector<double> strains{0.014, 0, 0, 0, 0, 0,  0.016, 0, 0, 0, 0, 0,  0, 0, 0.016, 0, 0, 0,
                                      0, 0, 0, 0.012, 0, 0,  0, 0, 0, 0.013, 0, 0,  0.5, 0.5, 0.5, 0, 0, 0};
    std::vector<unsigned char> flags(6);
    // The equivalent strains are about 0.0093, 0.0107, 0.0107, 0.0098, 0.0106 and 0, of which
    // three exceed 0.01. The shears 0.012 and 0.013 lie close on either side of the limit, so a
    // wrong shear factor would change the flags.
    EXPECT_EQ(m.outside_training(strains, flags), 3u);
    EXPECT_EQ(flags, (std::vector<unsigned char>{0, 1, 1, 0, 1, 0}));
    EXPECT_TRUE(m.outside_training(std::vector<double>{0, 0, 0, 0, 0.013, 0}));
    EXPECT_FALSE(m.outside_training(std::vector<double>{0.016, 0, 0}));  // three values: not a strain of this model
    rompoint_model* c = nullptr;
    ASSERT_EQ(rompoint_model_load(d.path().c_str(), &c), ROMPOINT_CONVERGED);
    EXPECT_EQ(rompoint_model_components(c), 6);
    EXPECT_EQ(rompoint_outside_training(c, 6, strains.data(), flags.data()), 3);
    // Freed here because the load further down stores another model in the same pointer.
    rompoint_model_free(c);
    // A null model is accepted and has 0 components.
    EXPECT_EQ(rompoint_model_components(nullptr), 0);
    // A plane-strain model: three.
    ASSERT_EQ(rompoint_model_load((romtest::data_dir() / "golden" / "tiny3m" / "input").c_str(), &c), ROMPOINT_CONVERGED);
    EXPECT_EQ(rompoint_model_components(c), 3);
    rompoint_model_free(c);
}
