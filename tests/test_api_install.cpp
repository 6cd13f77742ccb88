// The installed library as a host project sees it: `cmake --install` into a
// temporary prefix, the consumer project of tests/consumer configured with
// find_package(rompoint) and built (C++ shared, C static, Fortran), a C
// program built with pkg-config alone; every one follows the driver's path
// and prints what the C++ interface in this process computes.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "reduced/driver.h"
#include "rompoint/rompoint.hpp"
#include "testutil.h"

using romtest::lines_of;

namespace {

namespace fs = std::filesystem;

int sh(const std::string& cmd, std::string* out = nullptr) {
    romtest::TempDir d;
    const std::string full = "(" + cmd + ") >'" + (d / "log").string() + "' 2>&1";
    const int rc = std::system(full.c_str());
    if (out) *out = romtest::read_file(d / "log");
    return rc;
}

}  // namespace

TEST(ApiInstall, ConsumersBuiltAgainstAnInstallInATemporaryPrefix) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "an instrumented library needs instrumented hosts; the normal build runs this";
#endif
    romtest::TempDir prefix, work;
    const fs::path build = romtest::bin_dir().parent_path();
    std::string log;
    ASSERT_EQ(sh("cmake --install '" + build.string() + "' --prefix '" + prefix.path().string() + "'", &log), 0) << log;
    for (const char* f : {"include/rompoint/rompoint.hpp", "include/rompoint/rompoint.h", "include/rompoint/rompoint.f90",
                          "lib/librompoint.so", "lib/librompoint.a", "lib/cmake/rompoint/rompointConfig.cmake",
                          "lib/cmake/rompoint/rompointConfigVersion.cmake", "lib/pkgconfig/rompoint.pc",
                          "lib/pkgconfig/rompoint-static.pc"})
        EXPECT_TRUE(fs::exists(prefix / f)) << f;

    const fs::path src = fs::path(ROM_SOURCE_DIR) / "tests" / "consumer";
    const fs::path bdir = work / "build";
    ASSERT_EQ(sh("cmake -S '" + src.string() + "' -B '" + bdir.string() + "' -DCMAKE_PREFIX_PATH='" +
                     prefix.path().string() + "' && cmake --build '" + bdir.string() + "' -j2",
                 &log),
              0)
        << log;
    // pkg-config alone, as a Makefile would use it.
    ASSERT_EQ(sh("cd '" + work.path().string() + "' && PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() +
                     "' && export PKG_CONFIG_PATH && cc -o consumer_pc '" + (src / "consumer.c").string() +
                     "' $(pkg-config --cflags --libs rompoint) -Wl,-rpath,\"$(pkg-config --variable=libdir rompoint)\"",
                 &log),
              0)
        << log;
    // The static archive through pkg-config: no librompoint.so needed at run time.
    ASSERT_EQ(sh("cd '" + work.path().string() + "' && PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() +
                     "' && export PKG_CONFIG_PATH && cc -o consumer_static '" + (src / "consumer.c").string() +
                     "' $(pkg-config --static --cflags --libs rompoint-static)",
                 &log),
              0)
        << log;
    ASSERT_EQ(sh("readelf -d '" + (work / "consumer_static").string() + "'", &log), 0) << log;
    EXPECT_EQ(log.find("librompoint"), std::string::npos) << log;
    ASSERT_EQ(sh("PKG_CONFIG_PATH='" + (prefix / "lib/pkgconfig").string() + "' pkg-config --static --libs rompoint-static", &log), 0);
    EXPECT_NE(log.find("/librompoint.a -ltomlplusplus -lz -llapack -lblas -lpthread -lstdc++ -lm"), std::string::npos) << log;

    const std::string model_dir = (romtest::data_dir() / "golden" / "g5" / "input").string();
    const auto path = rom::driver_strain_path();
    const std::string input = romtest::strain_lines(path);
    // The reference: this process, through the in-tree library.
    const rompoint::Model model = rompoint::Model::load(model_dir);
    rompoint::Workspace ws(model);
    std::vector<double> state(model.state_size()), expected;
    model.initial_state(state);
    for (const auto& e : path) {
        double sig[3], tan[9];
        ASSERT_EQ(model.integrate(e, state, state, sig, tan, ws), rompoint::Status::converged);
        expected.insert(expected.end(), {sig[0], sig[1], sig[2], state[0]});
    }
    for (const fs::path& exe :
         {bdir / "consumer_cpp", bdir / "consumer_c", bdir / "consumer_f", work / "consumer_pc", work / "consumer_static"}) {
        const auto r = romtest::run(exe.string(), work.path(), input, "'" + model_dir + "'");
        ASSERT_EQ(r.status, 0) << exe << "\n" << r.out << r.err;
        EXPECT_EQ(lines_of(r.out).size(), 80u) << exe;
        EXPECT_EQ(romtest::numbers(r.out), expected) << exe;
        // Each interface's version query, the same text and number.
        EXPECT_EQ(lines_of(r.err).at(0), std::string("rompoint ") + ROM_TEST_VERSION + " (" +
                                              std::to_string(ROM_TEST_VERSION_NUMBER) + ")")
            << exe;
    }
    // The Python module from the install, found through the prefix alone.
    const fs::path site = prefix / ROM_PYTHON_INSTALL_DIR;
    char first[80];
    std::snprintf(first, sizeof first, "%.17g, %.17g, %.17g", path[0][0], path[0][1], path[0][2]);
    const auto py = romtest::run("/usr/bin/env", work.path(), "",
                                 "PYTHONPATH='" + site.string() + "' '" ROM_PYTHON "' -c 'import rompoint, numpy; "
                                 "m = rompoint.Model(\"" + model_dir + "\"); print(rompoint.__file__); " +
                                 "print(m.integrate(numpy.array([" + first + "]), m.initial_state())[0][0])'");
    ASSERT_EQ(py.status, 0) << py.err;
    const auto pl = lines_of(py.out);
    ASSERT_EQ(pl.size(), 2u) << py.out;
    EXPECT_EQ(pl[0].rfind(site.string(), 0), 0u) << pl[0];  // not the build's module
    EXPECT_EQ(std::stod(pl[1]), expected.at(0)) << "the first stress of the path";
    // romchain beside it, on the same installed librompoint.
    const auto chain = romtest::run("/usr/bin/env", work.path(), "",
                                    "PYTHONPATH='" + site.string() + "' '" ROM_PYTHON "' -c 'import romchain; "
                                    "print(romchain.__file__); print(romchain.mesh(cells=3).numel)'");
    ASSERT_EQ(chain.status, 0) << chain.err;
    const auto cl = lines_of(chain.out);
    ASSERT_EQ(cl.size(), 2u) << chain.out;
    EXPECT_EQ(cl[0].rfind(site.string(), 0), 0u) << cl[0];
    EXPECT_EQ(cl[1], "9");

    // A model that is not there: the message names the file, status 2.
    const auto r = romtest::run((bdir / "consumer_f").string(), work.path(), "", "/nonexistent");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("modes_micro.dat"), std::string::npos) << r.err;
}
