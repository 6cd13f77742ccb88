// The increment's time through every entry of the library: the C++ batch,
// the C calls and the user-material entry's state message, on a copy of the
// default model whose matrix has a backstress and a viscosity. Two time
// steps give two stresses; time 0 gives the calls without a time, bit for bit.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "laws/materials.h"
#include "rompoint/rompoint.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

namespace fs = std::filesystem;

namespace {

// The kinematic entry gives the matrix a backstress, and the viscosity with its exponent makes the
// stress depend on the time step. Phase 2 is elastic and adds nothing to the state.
const std::string viscous_laws =
    "[phase.1]\nlaw = \"vonmises\"\nE = 150000.0\nnu = 0.3\nhardening = \"linear\"\nyield_stress = 180.0\n"
    "modulus = 9000.0\nkinematic = [[20000.0, 100.0]]\nviscosity = 300.0\nrate_exponent = 2.0\n"
    "[phase.2]\nlaw = \"elastic\"\nE = 400000.0\nnu = 0.2\n";

// Makes a copy of the default model under dir and returns its folder, which lives only as long as
// the caller's temporary folder. Both law files get the same text after the copy, so the copied
// laws are not left in either.
fs::path viscous_model(const fs::path& dir) {
    const fs::path m = dir / "model";
    fs::create_directories(m);
    romtest::copy_folder(fs::path(ROM_SOURCE_DIR) / "models" / "default", m);
    romtest::write_file(m / "materials.toml", viscous_laws);
    romtest::write_file(m / rom::model_materials_file, viscous_laws);
    return m;
}

// Two points past the yield point, the second in shear.
const std::vector<double> strains = {0.004, -0.001, 0.002, -0.001, 0.003, 0.005};

}  // namespace

TEST(ApiTime, BatchAndCCallsTakeTheTimeStep) {
    romtest::TempDir d;
    const fs::path folder = viscous_model(d.path());
    const rompoint::Model model = rompoint::Model::load(folder.string());
    const std::size_t k = model.state_size();
    rompoint::ThreadPool pool(2);
    // Both initial states lie back to back in one vector, point i at k * i. It stays the unchanged
    // input of the calls below, so each run starts from rest.
    std::vector<double> rest(2 * k);
    model.initial_state(std::span(rest).first(k));
    model.initial_state(std::span(rest).last(k));

    // Results of two points in the batch layout: the stress of point i from 3 * i, its tangent
    // from 9 * i, its state from k * i. Filling each variant into the same layout lets whole
    // vectors be compared.
    struct Out {
        std::vector<double> sig, tan, state;
    };
    // The serial reference: one workspace told the time.
    const auto serial = [&](double dt) {
        Out o{std::vector<double>(6), std::vector<double>(18), rest};
        rompoint::Workspace ws(model);
        // One setting holds for both points, as the workspace keeps it.
        ws.set_time_step(dt);
        for (std::size_t i = 0; i < 2; ++i)
            EXPECT_EQ(model.integrate(std::span(strains).subspan(3 * i, 3), std::span(rest).subspan(k * i, k),
                                      std::span(o.state).subspan(k * i, k), std::span(o.sig).subspan(3 * i, 3),
                                      std::span(o.tan).subspan(9 * i, 9), ws),
                      rompoint::Status::converged);
        return o;
    };
    const auto batch = [&](double dt) {
        Out o{std::vector<double>(6), std::vector<double>(18), rest};
        std::vector<rompoint::Status> st(2);
        // The return value counts failed points, so 0 means that both converged.
        EXPECT_EQ(model.integrate_batch(strains, rest, o.state, o.sig, o.tan, st, {}, pool, dt), 0u);
        return o;
    };
    // Runs the same two points through the C interface with a model and a pool of its own, then
    // the second point again as a single call. with_dt chooses between the calls that take a time
    // and those that do not, so both families go through the same checks.
    const auto c_batch = [&](double dt, bool with_dt) {
        Out o{std::vector<double>(6), std::vector<double>(18), rest};
        rompoint_model* cm = nullptr;
        rompoint_pool* cp = nullptr;
        EXPECT_EQ(rompoint_model_load(folder.c_str(), &cm), 0);
        EXPECT_EQ(rompoint_pool_new(2, &cp), 0);
        int st[2] = {-1, -1};
        const long failed = with_dt ? rompoint_integrate_batch_dt(cm, cp, 2, dt, strains.data(), rest.data(), o.state.data(),
                                                                  o.sig.data(), o.tan.data(), st)
                                    : rompoint_integrate_batch(cm, cp, 2, strains.data(), rest.data(), o.state.data(),
                                                               o.sig.data(), o.tan.data(), st);
        EXPECT_EQ(failed, 0);
        // One point through rompoint_integrate_dt, with its own workspace and the thread's.
        rompoint_workspace* ws = nullptr;
        EXPECT_EQ(rompoint_workspace_new(cm, &ws), 0);
        std::vector<double> next(k);
        double s[3], c[9];
        // The second point has its strains from index 3 and its state from k, so its results must
        // equal the second half of the batch's. next is overwritten in each pass, rest is not.
        for (rompoint_workspace* w : {ws, static_cast<rompoint_workspace*>(nullptr)}) {
            const int r = with_dt ? rompoint_integrate_dt(cm, w, dt, &strains[3], &rest[k], next.data(), s, c)
                                  : rompoint_integrate(cm, w, &strains[3], &rest[k], next.data(), s, c);
            EXPECT_EQ(r, 0);
            EXPECT_EQ(std::vector<double>(s, s + 3), std::vector<double>(o.sig.begin() + 3, o.sig.end()));
            EXPECT_EQ(next, std::vector<double>(o.state.begin() + static_cast<std::ptrdiff_t>(k), o.state.end()));
        }
        rompoint_workspace_free(ws);
        rompoint_pool_free(cp);
        rompoint_model_free(cm);
        return o;
    };
    for (const double dt : {0.0, 0.01, 1000.0}) {
        const Out s = serial(dt), b = batch(dt), c = c_batch(dt, true);
        for (const Out* o : {&b, &c}) {
            // Exact equality of the doubles, not a tolerance: the way the time is handed over must
            // not change a single digit.
            EXPECT_EQ(o->sig, s.sig) << dt;
            EXPECT_EQ(o->tan, s.tan) << dt;
            EXPECT_EQ(o->state, s.state) << dt;
        }
    }
    // Without a time: the calls as they were, the time 0.
    Out old{std::vector<double>(6), std::vector<double>(18), rest};
    std::vector<rompoint::Status> st(2);
    EXPECT_EQ(model.integrate_batch(strains, rest, old.state, old.sig, old.tan, st, pool), 0u);
    EXPECT_EQ(old.sig, serial(0.0).sig);
    EXPECT_EQ(c_batch(0.0, false).sig, serial(0.0).sig);
    const double fast = serial(0.01).sig[0], slow = serial(1000.0).sig[0], timeless = serial(0.0).sig[0];
    // At the short time step the overstress lifts the stress by more than 5 over the long one; the
    // long one still stays above the rate-independent stress and does not fall to it.
    EXPECT_GT(fast, slow + 5.0);
    EXPECT_GT(slow, timeless);
    // A later batch without a time on the same pool is rate-independent again.
    batch(0.01);
    EXPECT_EQ(model.integrate_batch(strains, rest, old.state, old.sig, old.tan, st, pool), 0u);
    EXPECT_EQ(old.sig, serial(0.0).sig);
}

// The user-material entry's nstatv message counts the history of each law:
// a backstress adds six values to the matrix's seven.
TEST(ApiTime, UmatStateMessageCountsEachLawsHistory) {
    romtest::TempDir d;
    const fs::path folder = viscous_model(d.path());
    const rompoint::Model model = rompoint::Model::load(folder.string());
    ::setenv("ROMPOINT_MODEL_8", folder.c_str(), 1);
    // The number 8 ties three things together: the variable ROMPOINT_MODEL_8, this query and
    // props(1) = 8.0 below.
    const int nstatv = rompoint_umat_nstatv(8);
    ASSERT_EQ(static_cast<std::size_t>(nstatv), model.state_size());
    std::string said;
    // A C function pointer takes only a lambda without captures, so the handler reaches the test's
    // string through a static pointer, set before the handler is installed.
    static std::string* sink = nullptr;
    sink = &said;
    rompoint_set_message_handler([](const char* m, int, int) { *sink = m; });
    std::vector<double> statev(model.state_size());
    double stress[4] = {}, ddsdde[16] = {}, scalar = 0, stran[4] = {}, dstran[4] = {0.003, 0, 0, 0};
    double props[1] = {8.0}, coords[3] = {}, drot[9] = {}, dfgrd[9] = {}, time[2] = {}, dtime = 0.1, pnewdt = 1;
    // One state variable fewer than needed, while the vector itself has its full length: only the
    // declared count is wrong.
    int ndi = 3, nshr = 1, ntens = 4, nprops = 1, noel = 1, npt = 1, one = 1, short_nstatv = nstatv - 1;
    rompoint_umat_(stress, statev.data(), ddsdde, &scalar, &scalar, &scalar, &scalar, stress, stress, &scalar, stran,
                   dstran, time, &dtime, &scalar, &scalar, &scalar, &scalar, "X", &ndi, &nshr, &ntens, &short_nstatv,
                   props, &nprops, coords, drot, &pnewdt, &scalar, dfgrd, dfgrd, &noel, &npt, &one, &one, &one, &one, 1);
    // Taken out before said goes out of scope, since the handler would otherwise write through
    // sink into a string that no longer exists.
    rompoint_set_message_handler(nullptr);
    EXPECT_EQ(said, "rompoint_umat: the model " + folder.string() + " needs nstatv >= " + std::to_string(nstatv) + " (" +
                        std::to_string(model.modes()) + " mode coefficients and 13 history values per sample point of "
                        "phase 1); the material has nstatv = " + std::to_string(nstatv - 1));
    EXPECT_EQ(static_cast<std::size_t>(nstatv), static_cast<std::size_t>(model.modes()) + 13u * static_cast<std::size_t>(model.sample_points(1)));
}
