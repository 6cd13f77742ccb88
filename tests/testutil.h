#pragma once
// Helpers shared by the tests: temporary folders, whole files, running the
// real programs.
#include <array>
#include <filesystem>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "toolkit/error.h"
#include "laws/laws.h"

namespace romtest {

/// A fresh empty folder, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& p);
/// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
/// The numbers at the start of a text, up to the first word that is not one.
std::vector<double> numbers(const std::string& line);
/// The strains of a path as a host reads them: one "%.17g %.17g %.17g" line each.
std::string strain_lines(std::span<const std::array<double, 3>> path);
/// `text` as gtest takes it for the name of a case: every character but a
/// letter or digit made '_'.
std::string case_name(std::string text);
void write_file(const std::filesystem::path& p, const std::string& text);
/// The names of the entries of a folder.
std::set<std::string> files_in(const std::filesystem::path& dir);
/// Copies every regular file of `from` into `to`.
void copy_folder(const std::filesystem::path& from, const std::filesystem::path& to);

/// Test data folder (tests/data) and the folder of the built programs.
std::filesystem::path data_dir();
std::filesystem::path bin_dir();

struct RunResult {
    int status = -1;  ///< exit status, or -1 if it did not exit normally
    std::string out, err;
};
/// Runs `program` (a file in bin_dir(), or an absolute path) with `args` in
/// folder `cwd`, feeding `input` on standard input.
RunResult run(const std::string& program, const std::filesystem::path& cwd, const std::string& input = "",
              const std::string& args = "");

/// Runs f and returns the error it throws (kind and text are checked by the
/// caller); a call that throws nothing is a test failure.
template <class F>
rom::Error thrown(F&& f) {
    try {
        f();
    } catch (const rom::Error& e) {
        return e;
    }
    ADD_FAILURE() << "no error thrown";
    return rom::Error(rom::ErrorKind::Input, "");
}

/// A von Mises law of linear hardening from Young's modulus and Poisson's
/// ratio, as a materials file states it.
rom::PhaseLaw linear_hardening(double E, double nu, double sy0, double H);

}  // namespace romtest

namespace romtest {
/// Writes a 3-D reduced model (modeldata.dat marked "ndim=3 nen=8") into
/// `dir`: eight nodes of the unit cube and one hexahedron per phase.
/// `homogeneous`: one phase of one sample point (weight 1) and no modes, so
/// that the point is the phase's law itself; else two phases (vf 0.6, 0.4;
/// two and one points) and two modes whose six strain components at each
/// point are distinct fixed values.
void write_model3d(const std::filesystem::path& dir, bool homogeneous);
}  // namespace romtest
